#pragma once

#include "model/Tree.h"

#include <itkImage.h>
#include <itkIndex.h>
#include <itkSmartPointer.h>

#include <vector>

// Turns a skeleton volume (every non-zero voxel is a skeleton voxel) into a vessel tree.
//
// The skeleton seeds are the voxels with exactly one non-zero neighbour among their face neighbours,
// else among their edge neighbours, else among their corner neighbours. Tracing walks the skeleton
// depth-first from the unused seed nearest to the seed point, cuts the walk into branches where it
// forks and inserts each branch with loop closing; traces are started while a seed whose voxel is
// still non-zero remains. The image is consumed: every traced voxel is set to 0.
template <class TPixel>
class BuildTree
{
public:
    using ImageType = itk::Image<TPixel, 3>;
    using ImagePointer = itk::SmartPointer<ImageType>;

    // One record of the depth-first stack: a voxel and the position in neighborhoodScanSequence at
    // which the search for its next unvisited neighbour resumes.
    struct Index3DNeighbor
    {
        itk::Index<3> index;
        int nextNeighbor;
    };

    // Neighbour offsets (x, y, z) in search order: the centre, the 6 face, the 12 edge and the
    // 8 corner neighbours.
    static constexpr int neighborhoodScanSequence[27][3] = {
        {0, 0, 0},   {0, 0, 1},   {0, 0, -1},  {0, 1, 0},   {0, -1, 0},  {1, 0, 0},   {-1, 0, 0},
        {0, 1, 1},   {0, 1, -1},  {0, -1, 1},  {0, -1, -1}, {1, 1, 0},   {1, -1, 0},  {-1, 1, 0},
        {-1, -1, 0}, {1, 0, 1},   {1, 0, -1},  {-1, 0, 1},  {-1, 0, -1}, {1, 1, 1},   {1, 1, -1},
        {1, -1, 1},  {1, -1, -1}, {-1, 1, 1},  {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};

    // Traces the whole skeleton reachable from the seeds and returns the tree in physical units
    // (voxel index times spacing, no origin). Consumes the image.
    static Tree skeletonToTree(ImagePointer image, itk::Index<3> seedPoint);

    // Appends the skeleton seeds in raster order (x fastest). Positions beyond the image border read
    // the nearest image voxel. Reads the image only.
    static void findSeedsForTree(ImagePointer image, std::vector<itk::Index<3>>* seeds);

    // One trace, in voxel-index units: starts at the nearest seed that is not used and whose voxel is
    // non-zero (seeds found at 0 are marked used on the way; a used seed has x == -1), marks it used,
    // consumes the voxels it reaches and inserts the traced branches. Returns false, with the tree
    // unchanged, when no such seed is left.
    static bool skeletonToTreeIntSpace(ImagePointer image, Tree* tree, std::vector<itk::Index<3>>* seeds,
                                       itk::Index<3> seedPoint);

private:
    static void traceFrom(ImageType* image, Tree* tree, itk::Index<3> start);
};

extern template class BuildTree<unsigned char>;
