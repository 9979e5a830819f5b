/*
 * Converts a skeleton volume into a Tree by walking its non-zero voxels. findSeedsForTree scans
 * the buffer once and collects the voxels that have exactly one non-zero neighbour in their face,
 * edge or corner group. skeletonToTree orders those seeds by distance to the seed point and starts
 * traceFrom at each seed whose voxel is still non-zero. traceFrom walks depth-first on an explicit
 * stack, zeroing every voxel it reaches and handing each finished branch to the tree. The image is
 * shared state: zeroing a voxel is what marks it visited and what retires the seeds that lie on
 * it.
 */
#include "skeleton/BuildTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace
{
// Direct access to an image's buffer by voxel index, with the index's region start taken into account.
template <class TPixel>
struct Raster
{
    TPixel* data = nullptr;
    // Index of the buffered region's first voxel; offset subtracts it so that image indices map to
    // buffer positions counted from 0.
    std::int64_t start[3] = {0, 0, 0};
    std::int64_t size[3] = {0, 0, 0};

    explicit Raster(itk::Image<TPixel, 3>* image)
    {
        const auto region = image->GetBufferedRegion();
        for (int a = 0; a < 3; ++a)
        {
            start[a] = region.GetIndex()[a];
            size[a] = static_cast<std::int64_t>(region.GetSize()[a]);
        }
        data = image->GetBufferPointer();
    }

    // A null buffer or any zero extent leaves nothing to scan, and findSeedsForTree returns with
    // no seeds.
    bool empty() const { return data == nullptr || size[0] <= 0 || size[1] <= 0 || size[2] <= 0; }

    bool inside(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return x >= start[0] && x - start[0] < size[0] && y >= start[1] && y - start[1] < size[1] &&
               z >= start[2] && z - start[2] < size[2];
    }

    std::size_t offset(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        // x runs fastest: with start (10,0,0) and size 64 x 64 x 48, voxel (11,2,1) lies at 1 +
        // 64*(2 + 64*1) = 4225.
        return static_cast<std::size_t>((x - start[0]) + size[0] * ((y - start[1]) + size[1] * (z - start[2])));
    }

    // The voxel nearest to (x, y, z): every coordinate clamped into the image.
    TPixel clamped(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        x = std::min(std::max(x, start[0]), start[0] + size[0] - 1);
        y = std::min(std::max(y, start[1]), start[1] + size[1] - 1);
        z = std::min(std::max(z, start[2]), start[2] + size[2] - 1);
        return data[offset(x, y, z)];
    }
};

// A node at the voxel's integer index, in voxel units, with the last two fields zero;
// skeletonToTree multiplies positions by the spacing afterwards.
NodeIn3D voxelNode(itk::Index<3> const& index)
{
    return NodeIn3D{static_cast<double>(index[0]), static_cast<double>(index[1]), static_cast<double>(index[2]),
                    0u, 0.0f};
}

// Squared, because it only ranks seeds against each other; the differences and squares are
// computed in double.
double squaredDistance(itk::Index<3> const& a, itk::Index<3> const& b)
{
    const double dx = static_cast<double>(a[0]) - static_cast<double>(b[0]);
    const double dy = static_cast<double>(a[1]) - static_cast<double>(b[1]);
    const double dz = static_cast<double>(a[2]) - static_cast<double>(b[2]);
    return dx * dx + dy * dy + dz * dz;
}

// Written into a seed's x coordinate to mark it as used.
const itk::IndexValueType usedSeed = -1;
} // namespace

template <class TPixel>
void BuildTree<TPixel>::findSeedsForTree(ImagePointer image, std::vector<itk::Index<3>>* seeds)
{
    if (!image || !seeds)
        return;
    const Raster<TPixel> raster(image.GetPointer());
    if (raster.empty())
        return;

    // Linear offsets of the neighbours, valid for voxels away from the border.
    std::ptrdiff_t step[27];
    // In a 64 x 64 region, {0,1,0} gives 64 and {0,0,-1} gives -4096. Near a face these offsets
    // would wrap into the next row or slice, or leave the buffer, so they are used only for
    // interior voxels.
    for (int p = 0; p < 27; ++p)
        step[p] = neighborhoodScanSequence[p][0] +
                  raster.size[0] * (neighborhoodScanSequence[p][1] + raster.size[1] * neighborhoodScanSequence[p][2]);

    const TPixel zero = TPixel(0);
    const TPixel* voxel = raster.data;
    for (std::int64_t k = 0; k < raster.size[2]; ++k)
        for (std::int64_t j = 0; j < raster.size[1]; ++j)
            for (std::int64_t i = 0; i < raster.size[0]; ++i, ++voxel)
            {
                if (*voxel == zero)
                    continue;
                // A voxel one step or more from every face can use the linear steps. On the
                // border, clamped reads repeat the nearest voxel, so at i == 0 the neighbour at x
                // - 1 reads the voxel itself, which is non-zero and counts.
                const bool interior = i > 0 && i + 1 < raster.size[0] && j > 0 && j + 1 < raster.size[1] && k > 0 &&
                                      k + 1 < raster.size[2];
                const std::int64_t x = raster.start[0] + i, y = raster.start[1] + j, z = raster.start[2] + k;
                auto nonZero = [&](int p) {
                    if (interior)
                        return voxel[step[p]] != zero;
                    return raster.clamped(x + neighborhoodScanSequence[p][0], y + neighborhoodScanSequence[p][1],
                                          z + neighborhoodScanSequence[p][2]) != zero;
                };
                auto countGroup = [&](int first, int last) {
                    int n = 0;
                    for (int p = first; p <= last; ++p)
                        n += nonZero(p) ? 1 : 0;
                    return n;
                };
                // Offsets 1-6, 7-18 and 19-26 are the face, edge and corner neighbours. A voxel
                // becomes a seed when any one group holds exactly one non-zero voxel, whatever the
                // other groups hold; offset 0, the voxel itself, is never counted.
                if (countGroup(1, 6) == 1 || countGroup(7, 18) == 1 || countGroup(19, 26) == 1)
                {
                    itk::Index<3> index;
                    index[0] = x;
                    index[1] = y;
                    index[2] = z;
                    seeds->push_back(index);
                }
            }
}

template <class TPixel>
void BuildTree<TPixel>::traceFrom(ImageType* image, Tree* tree, itk::Index<3> start)
{
    // The start must lie inside the buffered region, because its offset is used without a check.
    const Raster<TPixel> raster(image);
    const TPixel zero = TPixel(0);

    std::vector<Index3DNeighbor> stack;
    std::vector<NodeIn3D> branch;
    // The start is zeroed first so that no neighbour walks back into it; its record begins at 1 to
    // skip the centre offset.
    raster.data[raster.offset(start[0], start[1], start[2])] = zero;
    stack.push_back(Index3DNeighbor{start, 1});

    while (!stack.empty())
    {
        Index3DNeighbor& top = stack.back();
        // All 26 neighbours are consumed, so this voxel is a dead end or a fully explored fork.
        // Popping ends the current branch, so each branch runs from where it began to the first
        // dead end.
        if (top.nextNeighbor >= 27)
        {
            stack.pop_back();
            if (!branch.empty())
            {
                tree->addBranchLoops(branch);
                branch.clear();
            }
            continue;
        }

        const itk::Index<3> here = top.index;
        for (; top.nextNeighbor < 27; ++top.nextNeighbor)
        {
            const int* d = neighborhoodScanSequence[top.nextNeighbor];
            const std::int64_t x = here[0] + d[0], y = here[1] + d[1], z = here[2] + d[2];
            if (!raster.inside(x, y, z)) // background: the walk never leaves the image
                continue;
            TPixel& value = raster.data[raster.offset(x, y, z)];
            if (value == zero)
                continue;
            // `top.nextNeighbor` stays on this position; its voxel reads 0 from now on.
            value = zero;
            itk::Index<3> next;
            next[0] = x;
            next[1] = y;
            next[2] = z;
            // After popping back to a fork the branch is empty, so the new branch starts with the
            // fork voxel. On a straight run each step adds only the new voxel.
            if (branch.empty())
                branch.push_back(voxelNode(here));
            branch.push_back(voxelNode(next));
            stack.push_back(Index3DNeighbor{next, 1}); // invalidates `top`
            break;
        }
    }
}

template <class TPixel>
bool BuildTree<TPixel>::skeletonToTreeIntSpace(ImagePointer image, Tree* tree, std::vector<itk::Index<3>>* seeds,
                                               itk::Index<3> seedPoint)
{
    if (!image || !tree || !seeds || seeds->empty())
        return false;
    const Raster<TPixel> raster(image.GetPointer());

    bool found = false;
    double best = 0;
    std::size_t chosen = 0;
    for (std::size_t s = 0; s < seeds->size(); ++s)
    {
        itk::Index<3>& seed = (*seeds)[s];
        if (seed[0] == usedSeed)
            continue;
        if (!raster.inside(seed[0], seed[1], seed[2]) ||
            raster.data[raster.offset(seed[0], seed[1], seed[2])] == TPixel(0))
        {
            seed[0] = usedSeed; // traced by an earlier trace
            continue;
        }
        const double d = squaredDistance(seed, seedPoint);
        // The strict < keeps the earliest seed in the list among equally near ones.
        if (!found || d < best)
        {
            found = true;
            best = d;
            chosen = s;
        }
    }
    if (!found)
        return false;

    // Copied before marking, because marking overwrites x with -1.
    const itk::Index<3> start = (*seeds)[chosen];
    (*seeds)[chosen][0] = usedSeed;
    traceFrom(image.GetPointer(), tree, start);
    return true;
}

template <class TPixel>
Tree BuildTree<TPixel>::skeletonToTree(ImagePointer image, itk::Index<3> seedPoint)
{
    // A null image yields this empty tree.
    Tree tree(0.5);
    if (!image)
        return tree;
    const auto spacing = image->GetSpacing();

    std::vector<itk::Index<3>> seeds;
    findSeedsForTree(image, &seeds);

    // Each trace starts at the nearest seed whose voxel is still non-zero, the earlier one in raster
    // order among equally near seeds. The distances do not change between traces and traced voxels
    // stay 0, so visiting the seeds once in that order starts the same traces as searching the seed
    // list anew before every trace.
    std::vector<double> distance(seeds.size());
    for (std::size_t s = 0; s < seeds.size(); ++s)
        distance[s] = squaredDistance(seeds[s], seedPoint);
    // With the seed point at (0,0,0), the seeds (5,0,0) and (3,4,0) both lie at 25. The stable
    // sort keeps (5,0,0) first because it comes earlier in raster order.
    std::vector<std::size_t> order(seeds.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return distance[a] < distance[b]; });

    const Raster<TPixel> raster(image.GetPointer());
    for (std::size_t s : order)
    {
        const itk::Index<3>& seed = seeds[s];
        // Seeds whose voxel an earlier trace has zeroed are skipped. Skeleton voxels that no seed
        // reaches stay non-zero in the image.
        if (raster.data[raster.offset(seed[0], seed[1], seed[2])] != TPixel(0))
            traceFrom(image.GetPointer(), &tree, seed);
    }

    const double factor[3] = {spacing[0], spacing[1], spacing[2]};
    // The traces run in index units; the spacing is applied once, after all of them.
    scaleNodePositions(tree, factor);
    return tree;
}

// Only unsigned char is instantiated, here; the header declares it extern so that other units use
// this instantiation.
template class BuildTree<unsigned char>;
