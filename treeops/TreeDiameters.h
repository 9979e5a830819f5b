#pragma once

#include "model/Byte3DImage.h"
#include "model/Tree.h"

#include <libalglib/ap.h>

// Measures a diameter at every node of a tree in a binary volume: 26 rays from the node's voxel
// through the non-zero voxels, the covariance of their end points scaled by the voxel size, and the
// diameter from the two smaller singular values of that matrix (circular, flat, or a blend steered by
// the anisotropy ratio and the thresholds `first` and `second`). Tree and volume are only read.
class TreeDiameters
{
public:
    TreeDiameters(Tree* tree, Byte3DImage* image, float first, float second);

    // A copy of the tree with every node's diameter replaced.
    Tree getResult();
    // Diameter at one voxel (x, y, z); 0 for a voxel outside the raster.
    double diameter_from_pca(unsigned int* voxel);
    // Fills `points` with the 26 ray end points of one voxel inside the raster.
    void findvectors(unsigned int* voxel);

    // Diagnostics, printing to standard output: the principal axes at one voxel as three two-node
    // branches; a rotation test on a synthetic unit cylinder; that cylinder's ray end points.
    Tree getResult(unsigned int* voxel);
    Tree getResult(int passes);
    void findvectors2(alglib::real_2d_array& rotation);

    // The arrays of the last node measured.
    alglib::real_2d_array const& getPoints() const { return points; }
    alglib::real_2d_array const& getCovariance() const { return covariance; }
    alglib::real_1d_array const& getSingularValues() const { return singularValues; }

private:
    bool inside(unsigned int const* voxel) const;
    // Singular values of the covariance of `points`, scaled by the voxel size per column.
    bool decompose(int vectorsNeeded);

    alglib::real_2d_array points;
    alglib::real_2d_array covariance;
    alglib::real_1d_array singularValues;
    alglib::real_2d_array u;
    alglib::real_2d_array vt;
    double first;
    double second;
    Tree* tree;
    Byte3DImage* image;
};
