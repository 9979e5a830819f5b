/*
 * Estimates vessel diameters in a byte volume at tree nodes. For one voxel, findvectors casts rays
 * along the 26 neighbour directions through the run of non-zero voxels and stores their end points
 * in `points`. decompose takes the covariance of those 26 points, scales it per column by the
 * voxel spacing and runs an SVD; diameter_from_pca turns the two smaller singular values into a
 * diameter. getResult copies the tree, converts each node position to a voxel index and writes the
 * measured diameter back. `points`, `covariance`, `singularValues`, `u` and `vt` are shared by
 * every call and overwritten each time, and the two extra getResult overloads print their
 * intermediate matrices to standard output.
 */
#include "treeops/TreeDiameters.h"

#include <libalglib/linalg.h>
#include <libalglib/statistics.h>

#include <cmath>
#include <cstdio>

namespace
{
// The 26 ray directions: x outer, y middle, z inner, each through 0, -1, 1, without (0, 0, 0).
const int dx[26][3] = {
    {0, 0, -1},  {0, 0, 1},   {0, -1, 0},  {0, -1, -1}, {0, -1, 1},  {0, 1, 0},  {0, 1, -1},
    {0, 1, 1},   {-1, 0, 0},  {-1, 0, -1}, {-1, 0, 1},  {-1, -1, 0}, {-1, -1, -1}, {-1, -1, 1},
    {-1, 1, 0},  {-1, 1, -1}, {-1, 1, 1},  {1, 0, 0},   {1, 0, -1},  {1, 0, 1},  {1, -1, 0},
    {1, -1, -1}, {1, -1, 1},  {1, 1, 0},   {1, 1, -1},  {1, 1, 1}};

// A spacing of zero, a negative one, NaN or infinity makes every measurement of the volume return
// 0.
bool validSpacing(float s) { return std::isfinite(s) && s > 0.0f; }
} // namespace

// `first` and `second` bound the anisotropy ratio in diameter_from_pca: at or below `first` the
// diameter is circular, at or above `second` it is flat, and in between it is blended.
TreeDiameters::TreeDiameters(Tree* tree, Byte3DImage* image, float first, float second)
    : first(first), second(second), tree(tree), image(image)
{
    // Sized once here and reused by every measurement: one row per ray direction, with columns x,
    // y and z.
    points.setlength(26, 3);
    covariance.setlength(3, 3);
    singularValues.setlength(3);
    u.setlength(3, 3);
    vt.setlength(3, 3);
}

// The coordinates are unsigned, so only the upper bound needs checking; a volume without data also
// counts as outside.
bool TreeDiameters::inside(unsigned int const* voxel) const
{
    for (int k = 0; k < 3; ++k)
        if (voxel[k] >= image->size[k])
            return false;
    return image->data != nullptr;
}

void TreeDiameters::findvectors(unsigned int* voxel)
{
    for (int i = 0; i < 26; ++i)
    {
        int step = 0;
        int maxSteps = 0;
        // The walk below moves `p` by `step` and takes at most `maxSteps` steps, both as `pixel`
        // reports them for direction i.
        unsigned char const* p = image->pixel(voxel, dx[i], &step, &maxSteps);
        const bool onVessel = *p != 0;
        int j = 0;
        if (onVessel)
        {
            // Count the run of non-zero voxels along the ray, never moving beyond maxSteps.
            while (j < maxSteps)
            {
                p += step;
                if (*p == 0)
                    break;
                ++j;
            }
        }
        // The extra half voxel places the end point on the border between the last non-zero voxel
        // and the first zero one. For example, direction (1, 1, 0) with j = 2 gives (2.5, 2.5, 0),
        // in index units and not normalised. If the start voxel is zero, all 26 points are the
        // origin, the covariance is zero and the diameter comes out as 0.
        const double reach = onVessel ? j + 0.5 : 0.0;
        for (int c = 0; c < 3; ++c)
            points[i][c] = dx[i][c] * reach;
    }
}

bool TreeDiameters::decompose(int vectorsNeeded)
{
    // The covariance of the 26 end points in index units, with the column means removed by covm.
    alglib::covm(points, 26, 3, covariance);
    // Only column c is multiplied, once, by spacing[c]. With spacing (1, 1, 2), for example, the
    // third column doubles and the other two stay as they are.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            covariance[r][c] *= static_cast<double>(image->spacing[c]);
    // uneeded and vtneeded are both `vectorsNeeded`: 0 gives the singular values alone, and 2
    // gives full 3x3 U and VT. A false return means the SVD did not converge, and callers then
    // return 0 or an empty tree.
    return alglib::rmatrixsvd(covariance, 3, 3, vectorsNeeded, vectorsNeeded, 2, singularValues, u, vt);
}

double TreeDiameters::diameter_from_pca(unsigned int* voxel)
{
    if (!inside(voxel))
        return 0.0;
    for (int k = 0; k < 3; ++k)
        if (!validSpacing(image->spacing[k]))
            return 0.0;

    findvectors(voxel);
    // Only the singular values are needed here, so no singular vectors are computed.
    if (!decompose(0))
        return 0.0;

    const double w1 = singularValues[1];
    const double w2 = singularValues[2];
    // The singular values come out in descending order, so span is at least 0, and it is 0 only
    // when all three are equal; r then has no meaning and the circular estimate is used.
    const double span = singularValues[0] - w2;
    const double circular = std::sqrt(w1 + w2);
    if (span <= 0)
        return circular;
    // Worked example: w = (9, 4, 1) gives span 8 and r = 0.375, circular sqrt(5) ≈ 2.236 and flat
    // sqrt(2) ≈ 1.414.
    const double r = (w1 - w2) / span; // 0 for a circular cross-section, towards 1 for a flat one
    const double flat = std::sqrt(2 * w2);
    if (r <= first)
        return circular;
    if (r >= second)
        return flat;
    // This point is reached only when first < r < second, so the divisor is positive. With first
    // 0.2 and second 0.6, the example gives e = 0.4375 and a diameter ≈ 0.4375 * 1.414 + 0.5625 *
    // 2.236 ≈ 1.877.
    const double e = (r - first) / (second - first);
    return e * flat + (1 - e) * circular;
}

// The spacing check is done once for the whole tree; an unusable spacing gives every node diameter
// 0.
Tree TreeDiameters::getResult()
{
    Tree result(*tree);
    bool spacingValid = true;
    for (int k = 0; k < 3; ++k)
        spacingValid = spacingValid && validSpacing(image->spacing[k]);

    for (unsigned int n = 0; n < result.nodeCount(); ++n)
    {
        const NodeIn3D node = result.node(n);
        const double position[3] = {node.x, node.y, node.z};
        unsigned int voxel[3] = {0, 0, 0};
        bool measurable = spacingValid;
        for (int k = 0; k < 3 && measurable; ++k)
        {
            // Truncation towards zero, as the unsigned conversion does; anything that would not be
            // an index inside the raster (negative, too large, NaN) is not measured.
            const double index = std::trunc(position[k] / static_cast<double>(image->spacing[k]) + 0.5);
            if (!(index >= 0.0 && index < static_cast<double>(image->size[k])))
                measurable = false;
            else
                voxel[k] = static_cast<unsigned int>(index);
        }
        // diameter_from_pca repeats the bounds and spacing checks before measuring.
        result.setDiameter(n, measurable ? diameter_from_pca(voxel) : 0.0);
    }
    return result;
}

Tree TreeDiameters::getResult(unsigned int* voxel)
{
    // An empty tree is returned whenever the voxel, the spacing or the SVD fails.
    Tree result(0.0);
    if (!inside(voxel))
        return result;
    for (int k = 0; k < 3; ++k)
        if (!validSpacing(image->spacing[k]))
            return result;

    std::printf("Node:");
    std::printf("%i %i %i\n", static_cast<int>(voxel[0]), static_cast<int>(voxel[1]), static_cast<int>(voxel[2]));
    std::printf("Pts:");
    findvectors(voxel);
    alglib::covm(points, 26, 3, covariance);
    std::printf("Covr:");
    for (int r = 0; r < 3; ++r)
        std::printf("%f %f %f\n", covariance[r][0], covariance[r][1], covariance[r][2]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            covariance[r][c] *= static_cast<double>(image->spacing[c]);
    std::printf("Covr_VoxelSize:");
    for (int r = 0; r < 3; ++r)
        std::printf("%f %f %f\n", covariance[r][0], covariance[r][1], covariance[r][2]);
    // Full U and VT are requested here because the axes are drawn below.
    if (!alglib::rmatrixsvd(covariance, 3, 3, 2, 2, 2, singularValues, u, vt))
        return result;

    std::printf("U:");
    for (int r = 0; r < 3; ++r)
        std::printf("%f %f %f\n", u[r][0], u[r][1], u[r][2]);
    std::printf("VT:");
    for (int r = 0; r < 3; ++r)
        std::printf("%f %f %f\n", vt[r][0], vt[r][1], vt[r][2]);
    std::printf("W:");
    std::printf("%f %f %f\n", singularValues[0], singularValues[1], singularValues[2]);
    std::fflush(stdout);

    // The voxel position in physical units, which is the centre of the three drawn axes.
    float p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = static_cast<float>(voxel[k]) * image->spacing[k];
    for (int i = 0; i < 3; ++i)
    {
        // Each branch runs through p along column i of U, sqrt(w_i) to either side, so its total
        // length is 2 * sqrt(w_i).
        const double half = std::sqrt(singularValues[i]);
        NodeIn3D a{p[0] + half * u[0][i], p[1] + half * u[1][i], p[2] + half * u[2][i], 1, 0.0f};
        NodeIn3D b{p[0] - half * u[0][i], p[1] - half * u[1][i], p[2] - half * u[2][i], 1, 0.0f};
        result.addBranch({a, b});
    }
    return result;
}

// The 26 directions are rotated and then scaled so that their distance from the z axis is 1, which
// puts them on a unit cylinder around z. Directions within 0.1 of the axis are scaled by 10
// instead: identity and (0, 0, 1) give (0, 0, 10), while (1, 1, 0) gives about (0.707, 0.707, 0).
void TreeDiameters::findvectors2(alglib::real_2d_array& rotation)
{
    for (int i = 0; i < 26; ++i)
    {
        double g[3];
        for (int r = 0; r < 3; ++r)
            g[r] = rotation[r][0] * dx[i][0] + rotation[r][1] * dx[i][1] + rotation[r][2] * dx[i][2];
        const double a = std::sqrt(g[0] * g[0] + g[1] * g[1]);
        const double scale = (a < 0.1) ? 10.0 : 1.0 / a;
        for (int c = 0; c < 3; ++c)
            points[i][c] = g[c] * scale;
    }
}

// The first pass uses the unrotated cylinder, and every later pass uses a random orthogonal matrix
// from rmatrixrndorthogonal. A line is printed each time b = sqrt(w1 + w2) sets a new minimum or
// maximum, with the values shown as reciprocals. The returned tree does not depend on the passes.
Tree TreeDiameters::getResult(int passes)
{
    alglib::real_2d_array rotation;
    rotation.setlength(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation[r][c] = (r == c) ? 1.0 : 0.0;

    // The starting value is high enough that the first converged pass becomes the minimum.
    double smallest = 100000;
    double largest = 0;
    for (int pass = 0; pass < passes; ++pass)
    {
        findvectors2(rotation);
        alglib::covm(points, 26, 3, covariance);
        if (alglib::rmatrixsvd(covariance, 3, 3, 2, 2, 2, singularValues, u, vt))
        {
            const double b = std::sqrt(singularValues[1] + singularValues[2]);
            if (b < smallest)
            {
                std::printf("%i %f %f\n", pass, 1 / b, 1 / largest);
                smallest = b;
            }
            if (b > largest)
            {
                std::printf("%i %f %f\n", pass, 1 / smallest, 1 / b);
                largest = b;
            }
        }
        alglib::rmatrixrndorthogonal(3, rotation);
    }
    std::fflush(stdout);
    return Tree(0.5);
}
