#include "treeops/TreeExtend.h"

#include "filters/FilterParameters.h"

#include <itkMatrix.h>
#include <itkSymmetricEigenAnalysis.h>

#include <cmath>

namespace
{
// The block offsets: (0, 0, 0) first, then x outer, y middle, z inner, each through 0, -1, 1.
const int dxa[27][3] = {
    {0, 0, 0},    {0, 0, -1},  {0, 0, 1},   {0, -1, 0},  {0, -1, -1}, {0, -1, 1},  {0, 1, 0},
    {0, 1, -1},   {0, 1, 1},   {-1, 0, 0},  {-1, 0, -1}, {-1, 0, 1},  {-1, -1, 0}, {-1, -1, -1},
    {-1, -1, 1},  {-1, 1, 0},  {-1, 1, -1}, {-1, 1, 1},  {1, 0, 0},   {1, 0, -1},  {1, 0, 1},
    {1, -1, 0},   {1, -1, -1}, {1, -1, 1},  {1, 1, 0},   {1, 1, -1},  {1, 1, 1}};

// Reach test: squared distance below this (index units) means the new voxel lies on the tree.
const double reachDistance2 = 0.2;

// Positions farther than this from the origin (index units) lie outside any volume; they are never
// rounded to an integer index.
const double farAway = 1e12;

using EigenAnalysis =
    itk::SymmetricEigenAnalysis<itk::Matrix<double, 3, 3>, itk::FixedArray<double, 3>, itk::Matrix<double, 3, 3>>;

double norm(double const* v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

bool finitePosition(NodeIn3D const& n) { return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z); }

// A voxel size of 0 or one that is not finite turns positions into NaN or infinity on the way to
// voxel units and back (and ITK refuses it for the Hessian). A negative one converts like any other.
bool usableSpacing(double const* spacing)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(spacing[k]) || spacing[k] == 0)
            return false;
    return true;
}
} // namespace

TreeExtend::TreeExtend(Tree* tree, itk::SmartPointer<ImageType> image, double minCriterion, int maxNodes,
                       double sigma, bool normalize, double alpha1, double alpha2)
    : image(image), tree(tree), sigma(sigma), minCriterion(minCriterion), alpha1(alpha1), alpha2(alpha2),
      normalize(normalize), maxNodes(maxNodes)
{
    // A sigma that is not finite makes the Hessian, and so every goal value, NaN; a NaN alpha does so
    // wherever it applies. NaN never wins, and a NaN minCriterion stops every step: the tips would
    // silently stay as they are. ITK refuses a sigma of 0 or less itself. Infinite alphas and
    // criteria are their limits and are kept.
    FilterParameters::requireFinite(sigma, "sigma", " above 0");
    FilterParameters::requireNumber(minCriterion, "minCriterion");
    FilterParameters::requireNumber(alpha1, "alpha1");
    FilterParameters::requireNumber(alpha2, "alpha2");
    for (int k = 0; k < 3; ++k)
        spacing[k] = image ? image->GetSpacing()[k] : 0.0;
}

Tree TreeExtend::getResult()
{
    // Nothing can grow: the tree is returned as it is, without building a Hessian.
    if (!usableSpacing(spacing))
        return Tree(*tree);
    computeTensorImage();
    return traverseTree();
}

void TreeExtend::computeTensorImage()
{
    tensorFilter = HessianFilterType::New();
    tensorFilter->SetInput(image);
    tensorFilter->SetSigma(sigma);
    tensorFilter->SetNormalizeAcrossScale(normalize);
    tensorFilter->Update();
    hessian = tensorFilter->GetOutput();
}

double TreeExtend::vesselness(itk::FixedArray<double, 3>& l)
{
    const double u = std::min(-l[0], -l[1]);
    if (!(u > 0))
        return 0.0;
    const double a = (l[2] <= 0) ? alpha1 : alpha2;
    const double ratio = l[2] / (a * u);
    return u * std::exp(-0.5 * ratio * ratio);
}

double TreeExtend::computeGoalFunction(itk::Index<3>& c, double* d, double* s)
{
    const TensorImageType::PixelType& t = hessian->GetPixel(c);
    itk::Matrix<double, 3, 3> m;
    m(0, 0) = t[0];
    m(0, 1) = t[1];
    m(0, 2) = t[2];
    m(1, 0) = t[1];
    m(1, 1) = t[3];
    m(1, 2) = t[4];
    m(2, 0) = t[2];
    m(2, 1) = t[4];
    m(2, 2) = t[5];

    EigenAnalysis analysis;
    analysis.SetDimension(3);
    analysis.SetOrder(3);
    analysis.SetOrderEigenValues(true);
    itk::FixedArray<double, 3> l;
    itk::Matrix<double, 3, 3> vectors;
    analysis.ComputeEigenValuesAndVectors(m, l, vectors);
    const double e[3] = {vectors(2, 0), vectors(2, 1), vectors(2, 2)}; // axis of the largest eigenvalue

    const double nd = norm(d), ns = norm(s), ne = norm(e);
    if (nd < 1e-4 || ns < 1e-4 || ne < 1e-4)
        return 0.0;

    const double v = vesselness(l);
    const double es = e[0] * s[0] + e[1] * s[1] + e[2] * s[2];
    const double ds = d[0] * s[0] + d[1] * s[1] + d[2] * s[2];
    return std::atan(v) * (std::fabs(es) / (ne * ns)) * (ds / (nd * ns));
}

std::vector<NodeIn3D> TreeExtend::extendTip(NodeIn3D& tip, NodeIn3D& before, Tree* tree)
{
    std::vector<NodeIn3D> grown;
    if (maxNodes <= 0 || !hessian || !finitePosition(tip) || !finitePosition(before))
        return grown;

    const TensorImageType::SizeType size = hessian->GetLargestPossibleRegion().GetSize();
    double cur[3] = {tip.x, tip.y, tip.z};
    double prev[3] = {before.x, before.y, before.z};
    for (;;)
    {
        double d[3] = {cur[0] - prev[0], cur[1] - prev[1], cur[2] - prev[2]};
        const double h = norm(d);
        if (!(h > 0) || !std::isfinite(h))
            break;

        // Components -1, 0 or 1, at least one non-zero: the largest |d_k| / h is at least 1/sqrt(3).
        int step[3];
        for (int k = 0; k < 3; ++k)
            step[k] = static_cast<int>(d[k] * 1.8 / h);

        // Block centre one voxel ahead. The walk ends when any voxel of the block lies outside the
        // volume; far-away positions end it before they are rounded.
        itk::Index<3> c0;
        bool blockInside = true;
        for (int k = 0; k < 3; ++k)
        {
            if (!(std::fabs(cur[k]) < farAway))
                return grown;
            c0[k] = std::lround(cur[k]) + step[k];
            if (c0[k] - 1 < 0 || c0[k] + 1 >= static_cast<itk::IndexValueType>(size[k]))
                blockInside = false;
        }
        if (!blockInside)
            return grown;

        double best = 0;
        int bestEntry = -1;
        for (int i = 0; i < 27; ++i)
        {
            if (dxa[i][0] == step[0] && dxa[i][1] == step[1] && dxa[i][2] == step[2])
                continue; // the current voxel itself
            itk::Index<3> c;
            double s[3];
            for (int k = 0; k < 3; ++k)
            {
                c[k] = c0[k] - dxa[i][k];
                s[k] = static_cast<double>(c[k]) - cur[k];
            }
            const double g = computeGoalFunction(c, d, s);
            if (g > best)
            {
                best = g;
                bestEntry = i;
            }
        }
        if (bestEntry < 0 || !(best >= minCriterion))
            break;

        NodeIn3D added{static_cast<double>(c0[0] - dxa[bestEntry][0]), static_cast<double>(c0[1] - dxa[bestEntry][1]),
                       static_cast<double>(c0[2] - dxa[bestEntry][2]), 0, 0.0f};

        if (tree)
        {
            bool reached = false;
            for (unsigned int n = 0; n < tree->nodeCount() && !reached; ++n)
            {
                const NodeIn3D other = tree->node(n);
                const double ex = added.x - other.x, ey = added.y - other.y, ez = added.z - other.z;
                reached = (ex * ex + ey * ey) + ez * ez < reachDistance2;
            }
            if (reached)
            {
                grown.push_back(added);
                return grown;
            }
        }

        grown.push_back(added);
        prev[0] = cur[0];
        prev[1] = cur[1];
        prev[2] = cur[2];
        cur[0] = added.x;
        cur[1] = added.y;
        cur[2] = added.z;
        if (static_cast<int>(grown.size()) >= maxNodes)
            break;
    }
    return grown;
}

Tree TreeExtend::traverseTree()
{
    Tree result(*tree);
    // Nothing grows and the positions are returned untouched.
    if (!usableSpacing(spacing))
        return result;

    auto toIndex = [this](NodeIn3D n) {
        n.x /= spacing[0];
        n.y /= spacing[1];
        n.z /= spacing[2];
        return n;
    };
    for (unsigned int n = 0; n < result.nodeCount(); ++n)
        result.setNode(toIndex(result.node(n)), n);

    const unsigned int branches = tree->count();
    for (unsigned int b = 0; b < branches; ++b)
    {
        const std::vector<NodeIn3D> records = tree->branch(b);
        const std::size_t m = records.size();
        if (m < 2)
            continue;
        if (records[m - 1].connections == 1)
        {
            NodeIn3D tip = toIndex(records[m - 1]);
            NodeIn3D before = toIndex(records[m - 2]);
            result.expandBranch(b, static_cast<unsigned int>(m - 1), extendTip(tip, before, &result));
        }
        if (records[0].connections == 1)
        {
            NodeIn3D tip = toIndex(records[0]);
            NodeIn3D before = toIndex(records[1]);
            result.expandBranch(b, 0, extendTip(tip, before, &result));
        }
    }

    scaleNodePositions(result, spacing);
    return result;
}
