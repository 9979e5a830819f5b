#include "skeleton/BuildTree.h"
#include "skeleton/itkBinaryThinningImageFilter3D.h"
#include "support/ItkImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Builder = BuildTree<unsigned char>;
using Image = Builder::ImageType;
using Voxel = std::array<long, 3>;

itk::Index<3> idx(long x, long y, long z)
{
    itk::Index<3> i;
    i[0] = x;
    i[1] = y;
    i[2] = z;
    return i;
}

Image::Pointer makeImage(unsigned long nx, unsigned long ny, unsigned long nz, std::vector<Voxel> const& on,
                         std::array<double, 3> spacing = {1, 1, 1})
{
    Image::Pointer image = testimage::make<unsigned char>(
        nx, ny, nz, [](int, int, int) { return 0; }, spacing[0], spacing[1], spacing[2]);
    for (Voxel const& v : on)
        image->SetPixel(idx(v[0], v[1], v[2]), 255);
    return image;
}

std::vector<Voxel> nodesOf(Tree const& tree, unsigned int branch)
{
    std::vector<Voxel> result;
    for (NodeIn3D const& n : tree.branch(branch))
        result.push_back(Voxel{long(n.x), long(n.y), long(n.z)});
    return result;
}

std::vector<Voxel> seedsOf(Image::Pointer image)
{
    std::vector<itk::Index<3>> seeds;
    Builder::findSeedsForTree(image, &seeds);
    std::vector<Voxel> result;
    for (auto const& s : seeds)
        result.push_back(Voxel{long(s[0]), long(s[1]), long(s[2])});
    return result;
}

std::vector<Voxel> line(Voxel from, Voxel step, int length)
{
    std::vector<Voxel> v;
    for (int i = 0; i < length; ++i)
        v.push_back(Voxel{from[0] + i * step[0], from[1] + i * step[1], from[2] + i * step[2]});
    return v;
}

std::vector<Voxel> concat(std::vector<Voxel> a, std::vector<Voxel> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int nonZeroCount(Image::Pointer image)
{
    int n = 0;
    const unsigned char* p = image->GetBufferPointer();
    for (std::size_t i = 0; i < image->GetBufferedRegion().GetNumberOfPixels(); ++i)
        n += p[i] != 0;
    return n;
}

// The Y: a stem entering the fork through a face, two arms leaving it through edges.
const std::vector<Voxel> yShape = {{2, 1, 2}, {2, 2, 2}, {2, 3, 2}, {3, 4, 2}, {4, 5, 2}, {1, 4, 2}, {0, 5, 2}};
} // namespace

TEST(SkeletonSeeds, YHasItsEndsAndTheForkInRasterOrder)
{
    EXPECT_EQ(seedsOf(makeImage(6, 7, 5, yShape)),
              (std::vector<Voxel>{{2, 1, 2}, {2, 3, 2}, {0, 5, 2}, {4, 5, 2}}));
}

TEST(SkeletonSeeds, GroupsAreCountedSeparately)
{
    struct Case
    {
        const char* name;
        std::vector<Voxel> on;
        bool centreIsSeed;
    };
    // The centre voxel is (3,3,3) in a 7x7x7 image.
    const std::vector<Case> cases = {
        {"one face neighbour", {{3, 3, 3}, {3, 3, 4}}, true},
        {"one face and two edge neighbours", {{3, 3, 3}, {3, 3, 4}, {3, 4, 2}, {4, 3, 2}}, true},
        {"two face and one edge neighbour", {{3, 3, 3}, {3, 3, 4}, {3, 3, 2}, {4, 4, 3}}, true},
        {"two face neighbours", {{3, 3, 3}, {3, 3, 4}, {3, 3, 2}}, false},
        {"one corner only", {{3, 3, 3}, {4, 4, 4}}, true},
        {"two edges and two corners", {{3, 3, 3}, {4, 4, 3}, {2, 2, 3}, {4, 4, 4}, {2, 2, 2}}, false},
        {"isolated voxel", {{3, 3, 3}}, false},
    };
    for (Case const& c : cases)
    {
        const std::vector<Voxel> seeds = seedsOf(makeImage(7, 7, 7, c.on));
        const bool found = std::find(seeds.begin(), seeds.end(), Voxel{3, 3, 3}) != seeds.end();
        EXPECT_EQ(found, c.centreIsSeed) << c.name;
    }
}

TEST(SkeletonSeeds, BorderReadsTheNearestVoxel)
{
    // A single voxel on a face, an edge or a corner of the image sees itself in exactly one position of
    // one group; in a one-voxel-thick volume a line sees itself twice among its face neighbours.
    EXPECT_EQ(seedsOf(makeImage(5, 5, 5, {{2, 2, 0}})), (std::vector<Voxel>{{2, 2, 0}}));
    EXPECT_EQ(seedsOf(makeImage(5, 5, 5, {{2, 0, 0}})), (std::vector<Voxel>{{2, 0, 0}}));
    EXPECT_EQ(seedsOf(makeImage(5, 5, 5, {{4, 4, 4}})), (std::vector<Voxel>{{4, 4, 4}}));
    EXPECT_TRUE(seedsOf(makeImage(5, 5, 5, {{2, 2, 2}})).empty());
    EXPECT_TRUE(seedsOf(makeImage(8, 8, 1, line({1, 3, 0}, {1, 0, 0}, 5))).empty());
    // A line running into the border has no seed at its border end.
    EXPECT_EQ(seedsOf(makeImage(7, 7, 7, line({3, 3, 0}, {0, 0, 1}, 4))), (std::vector<Voxel>{{3, 3, 3}}));
}

TEST(SkeletonTracing, StraightLineIsOneBranchFromTheNearerEnd)
{
    const std::vector<Voxel> voxels = line({1, 3, 3}, {1, 0, 0}, 6);
    std::vector<Voxel> reversed(voxels.rbegin(), voxels.rend());
    for (bool fromHigh : {false, true})
    {
        Image::Pointer image = makeImage(9, 7, 7, voxels);
        const Tree tree = Builder::skeletonToTree(image, fromHigh ? idx(20, 3, 3) : idx(-5, 0, 0));
        ASSERT_EQ(tree.count(), 1u);
        EXPECT_EQ(tree.nodeCount(), 6u);
        EXPECT_EQ(nodesOf(tree, 0), fromHigh ? reversed : voxels);
        EXPECT_EQ(tree.node(0, 0).connections, 1u);
        EXPECT_EQ(tree.node(0, 2).connections, 2u);
        EXPECT_EQ(nonZeroCount(image), 0);
    }
}

TEST(SkeletonTracing, SecondTraceOfALineFindsTheOtherEndUsed)
{
    Image::Pointer image = makeImage(9, 7, 7, line({1, 3, 3}, {1, 0, 0}, 6));
    std::vector<itk::Index<3>> seeds;
    Builder::findSeedsForTree(image, &seeds);
    ASSERT_EQ(seeds.size(), 2u);
    Tree tree(0.5);
    EXPECT_TRUE(Builder::skeletonToTreeIntSpace(image, &tree, &seeds, idx(0, 3, 3)));
    EXPECT_EQ(seeds[0][0], -1);
    EXPECT_EQ(seeds[1][0], 6);
    EXPECT_EQ(tree.nodeCount(), 6u);
    EXPECT_FALSE(Builder::skeletonToTreeIntSpace(image, &tree, &seeds, idx(0, 3, 3)));
    EXPECT_EQ(seeds[1][0], -1);
    EXPECT_EQ(tree.nodeCount(), 6u);
    EXPECT_EQ(tree.count(), 1u);
}

TEST(SkeletonTracing, TwoLinesAreTracedNearestFirst)
{
    const std::vector<Voxel> a = line({1, 1, 2}, {1, 0, 0}, 4); // ends (1,1,2) and (4,1,2)
    const std::vector<Voxel> b = line({1, 6, 2}, {0, 0, 1}, 3); // ends (1,6,2) and (1,6,4)
    Image::Pointer image = makeImage(8, 9, 7, concat(a, b));
    const Tree tree = Builder::skeletonToTree(image, idx(1, 8, 5));
    ASSERT_EQ(tree.count(), 2u);
    EXPECT_EQ(nodesOf(tree, 0), (std::vector<Voxel>{{1, 6, 4}, {1, 6, 3}, {1, 6, 2}}));
    EXPECT_EQ(nodesOf(tree, 1), a);
    int groups[2];
    EXPECT_EQ(tree.disconnectedNumber(groups), 2u);
}

TEST(SkeletonTracing, EqualDistanceSeedsStartAtTheEarlierInRasterOrder)
{
    // The ends (1,3,3) and (7,3,3) are both at squared distance 18 from the seed point.
    Image::Pointer image = makeImage(9, 7, 7, line({1, 3, 3}, {1, 0, 0}, 7));
    const Tree tree = Builder::skeletonToTree(image, idx(4, 0, 3));
    ASSERT_EQ(tree.count(), 1u);
    EXPECT_EQ(nodesOf(tree, 0).front(), (Voxel{1, 3, 3}));
}

TEST(SkeletonTracing, YGivesTwoBranchesInScanOrderAndAJoint)
{
    Image::Pointer image = makeImage(6, 7, 5, yShape);
    Tree tree(0.5);
    std::vector<itk::Index<3>> seeds;
    Builder::findSeedsForTree(image, &seeds);
    ASSERT_TRUE(Builder::skeletonToTreeIntSpace(image, &tree, &seeds, idx(2, 0, 2)));
    // The first branch ran into the arm at the earlier scan position and was cut at the fork when the
    // second branch joined it there.
    ASSERT_EQ(tree.count(), 3u);
    EXPECT_EQ(nodesOf(tree, 0), (std::vector<Voxel>{{2, 1, 2}, {2, 2, 2}, {2, 3, 2}}));
    EXPECT_EQ(nodesOf(tree, 1), (std::vector<Voxel>{{2, 3, 2}, {1, 4, 2}, {0, 5, 2}}));
    EXPECT_EQ(nodesOf(tree, 2), (std::vector<Voxel>{{2, 3, 2}, {3, 4, 2}, {4, 5, 2}}));
    EXPECT_EQ(tree.nodeCount(), 7u);
    const std::vector<unsigned int> expectedConnections = {1, 2, 3, 2, 1, 2, 1};
    for (unsigned int n = 0; n < 7; ++n)
        EXPECT_EQ(tree.node(n).connections, expectedConnections[n]) << n;
    EXPECT_FALSE(Builder::skeletonToTreeIntSpace(image, &tree, &seeds, idx(2, 0, 2)));
    EXPECT_EQ(nonZeroCount(image), 0);
}

TEST(SkeletonTracing, EmptyTrees)
{
    struct Case
    {
        const char* name;
        Image::Pointer image;
    };
    const std::vector<Voxel> ring = {{2, 2, 3}, {3, 2, 3}, {4, 2, 3}, {4, 3, 3},
                                     {4, 4, 3}, {3, 4, 3}, {2, 4, 3}, {2, 3, 3}};
    const std::vector<Case> cases = {
        {"all zero", makeImage(6, 6, 6, {})},
        {"square ring", makeImage(7, 7, 7, ring)},
        {"line in a one-voxel-thick volume", makeImage(9, 9, 1, line({1, 4, 0}, {1, 0, 0}, 6))},
        {"single voxel away from the border", makeImage(5, 5, 5, {{2, 2, 2}})},
    };
    for (Case const& c : cases)
    {
        const int before = nonZeroCount(c.image);
        const Tree tree = Builder::skeletonToTree(c.image, idx(0, 0, 0));
        EXPECT_EQ(tree.nodeCount(), 0u) << c.name;
        EXPECT_EQ(tree.count(), 0u) << c.name;
        EXPECT_EQ(nonZeroCount(c.image), before) << c.name; // nothing was traced
    }
}

TEST(SkeletonTracing, LineIntoTheBorderStartsAtItsInnerEnd)
{
    Image::Pointer image = makeImage(7, 7, 7, line({3, 3, 0}, {0, 0, 1}, 4));
    const Tree tree = Builder::skeletonToTree(image, idx(3, 3, -10));
    ASSERT_EQ(tree.count(), 1u);
    EXPECT_EQ(nodesOf(tree, 0), (std::vector<Voxel>{{3, 3, 3}, {3, 3, 2}, {3, 3, 1}, {3, 3, 0}}));
}

TEST(SkeletonTracing, StrayBorderSeedDoesNotEndTheTracing)
{
    // The corner voxel is a seed without neighbours and the nearest one: its trace adds nothing, and
    // tracing still goes on to the line.
    const std::vector<Voxel> voxels = concat({{0, 0, 0}}, line({2, 4, 4}, {1, 0, 0}, 4));
    Image::Pointer image = makeImage(8, 8, 8, voxels);
    const Tree tree = Builder::skeletonToTree(image, idx(0, 0, 0));
    ASSERT_EQ(tree.count(), 1u);
    EXPECT_EQ(nodesOf(tree, 0), line({2, 4, 4}, {1, 0, 0}, 4));
    EXPECT_EQ(nonZeroCount(image), 0); // the stray voxel was the start of a trace too
}

TEST(SkeletonTracing, FarSeedPointStillPicksTheNearestSeed)
{
    for (long far : {-300000000L, 2000000000L})
    {
        Image::Pointer image = makeImage(9, 7, 7, line({1, 3, 3}, {1, 0, 0}, 6));
        const Tree tree = Builder::skeletonToTree(image, idx(far, 3, 3));
        ASSERT_EQ(tree.count(), 1u) << far;
        EXPECT_EQ(nodesOf(tree, 0).front(), (Voxel{far < 0 ? 1 : 6, 3, 3})) << far;

        // A single trace makes the same choice.
        Image::Pointer again = makeImage(9, 7, 7, line({1, 3, 3}, {1, 0, 0}, 6));
        std::vector<itk::Index<3>> seeds;
        Builder::findSeedsForTree(again, &seeds);
        Tree single(0.5);
        EXPECT_TRUE(Builder::skeletonToTreeIntSpace(again, &single, &seeds, idx(far, 3, 3))) << far;
        ASSERT_EQ(single.count(), 1u) << far;
        EXPECT_EQ(nodesOf(single, 0), nodesOf(tree, 0)) << far;
    }
}

TEST(SkeletonTracing, PositionsAreScaledBySpacing)
{
    Image::Pointer image = makeImage(6, 7, 5, yShape, {0.5, 2.0, 3.0});
    const Tree tree = Builder::skeletonToTree(image, idx(2, 0, 2));
    ASSERT_EQ(tree.nodeCount(), 7u);
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
    {
        const NodeIn3D node = tree.node(n);
        EXPECT_EQ(node.diameter, 0.0f);
        // Every traced voxel appears once, at (i * 0.5, j * 2, k * 3).
        const Voxel v{long(node.x / 0.5), long(node.y / 2.0), long(node.z / 3.0)};
        EXPECT_EQ(node.x, v[0] * 0.5);
        EXPECT_EQ(node.y, v[1] * 2.0);
        EXPECT_EQ(node.z, v[2] * 3.0);
        EXPECT_NE(std::find(yShape.begin(), yShape.end(), v), yShape.end());
    }
    EXPECT_EQ(tree.node(2).connections, 3u);
    EXPECT_EQ(tree.getMergeTolerance(), 0.5);
}

TEST(SkeletonTracing, UntracedVoxelsKeepTheirValues)
{
    // The line is traced; the ring beside it has no seed and stays.
    const std::vector<Voxel> ring = {{2, 2, 5}, {3, 2, 5}, {4, 2, 5}, {4, 3, 5},
                                     {4, 4, 5}, {3, 4, 5}, {2, 4, 5}, {2, 3, 5}};
    Image::Pointer image = makeImage(8, 8, 8, concat(ring, line({1, 1, 1}, {1, 0, 0}, 5)));
    image->SetPixel(idx(3, 3, 5), 0);
    image->SetPixel(idx(2, 2, 5), 7);
    const Tree tree = Builder::skeletonToTree(image, idx(0, 0, 0));
    EXPECT_EQ(tree.nodeCount(), 5u);
    EXPECT_EQ(nonZeroCount(image), 8);
    EXPECT_EQ(image->GetPixel(idx(2, 2, 5)), 7);
    for (int x = 1; x <= 5; ++x)
        EXPECT_EQ(image->GetPixel(idx(x, 1, 1)), 0);
}

TEST(SkeletonTracing, RingBetweenTwoTailsStaysOpen)
{
    // The walk runs up the first tail, round one side of the ring and out along the second tail; backing
    // out, the other side of the ring is the next branch, from the second tail's first voxel. Its last
    // end lies beside the first tail's joint node, but no nearer than a node that its first end's scan
    // met before its match, so it is not attached and the ring stays open.
    const std::vector<Voxel> ring = {{2, 4, 3}, {3, 4, 3}, {4, 4, 3}, {4, 5, 3},
                                     {4, 6, 3}, {3, 6, 3}, {2, 6, 3}, {2, 5, 3}};
    const std::vector<Voxel> tail1 = line({3, 1, 3}, {0, 1, 0}, 3);
    const std::vector<Voxel> tail2 = line({3, 7, 3}, {0, 1, 0}, 3);
    Image::Pointer image = makeImage(7, 11, 7, concat(concat(ring, tail1), tail2));
    const Tree tree = Builder::skeletonToTree(image, idx(3, 0, 3));
    ASSERT_EQ(tree.count(), 3u);
    EXPECT_EQ(nodesOf(tree, 0), concat(tail1, {{3, 4, 3}, {4, 4, 3}, {4, 5, 3}, {4, 6, 3}, {3, 6, 3}, {3, 7, 3}}));
    EXPECT_EQ(nodesOf(tree, 1), (std::vector<Voxel>{{3, 7, 3}, {2, 6, 3}, {2, 5, 3}, {2, 4, 3}}));
    EXPECT_EQ(nodesOf(tree, 2), tail2);
    EXPECT_EQ(tree.nodeCount(), 14u);
    EXPECT_EQ(tree.disconnectedNumber(nullptr), 1u);
    EXPECT_EQ(nonZeroCount(image), 0);
}

namespace
{
// Sets every voxel within `radius` of the segment from a to b.
void drawTube(Image::Pointer image, std::array<double, 3> a, std::array<double, 3> b, double radius)
{
    const auto size = image->GetLargestPossibleRegion().GetSize();
    for (long z = 0; z < long(size[2]); ++z)
        for (long y = 0; y < long(size[1]); ++y)
            for (long x = 0; x < long(size[0]); ++x)
            {
                const double p[3] = {double(x), double(y), double(z)};
                double ab2 = 0, t = 0;
                for (int i = 0; i < 3; ++i)
                {
                    ab2 += (b[i] - a[i]) * (b[i] - a[i]);
                    t += (p[i] - a[i]) * (b[i] - a[i]);
                }
                t = std::min(1.0, std::max(0.0, t / ab2));
                double d2 = 0;
                for (int i = 0; i < 3; ++i)
                {
                    const double c = a[i] + t * (b[i] - a[i]) - p[i];
                    d2 += c * c;
                }
                if (d2 <= radius * radius)
                    image->SetPixel(idx(x, y, z), 255);
            }
}
} // namespace

TEST(SkeletonTracing, ThinnedYVesselIsOneTreeWithThreeTipsAndAJoint)
{
    Image::Pointer vessel = makeImage(23, 26, 13, {});
    drawTube(vessel, {11, 3, 6}, {11, 13, 6}, 1.8);
    drawTube(vessel, {11, 13, 6}, {4, 22, 6}, 1.5);
    drawTube(vessel, {11, 13, 6}, {18, 22, 6}, 1.5);

    using Thinning = itk::BinaryThinningImageFilter3D<Image, Image>;
    Thinning::Pointer thinning = Thinning::New();
    thinning->SetInput(vessel);
    thinning->Update();
    Image::Pointer skeleton = thinning->GetOutput();
    skeleton->DisconnectPipeline();
    const int skeletonVoxels = nonZeroCount(skeleton);
    ASSERT_GT(skeletonVoxels, 20);

    const Tree tree = Builder::skeletonToTree(skeleton, idx(11, 0, 6));
    EXPECT_EQ(int(tree.nodeCount()), skeletonVoxels);
    EXPECT_EQ(nonZeroCount(skeleton), 0);
    EXPECT_EQ(tree.disconnectedNumber(nullptr), 1u);
    unsigned int tips = 0, joints = 0;
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
    {
        tips += tree.node(n).connections < 2 ? 1 : 0;
        joints += tree.node(n).connections > 2 ? 1 : 0;
    }
    EXPECT_EQ(tips, 3u);
    EXPECT_GE(joints, 1u);
    EXPECT_EQ(tree.count(), 3u);
    // The first branch starts at the tip nearest to the seed point, the end of the stem.
    const NodeIn3D stemEnd = tree.node(0, 0);
    EXPECT_NEAR(stemEnd.x, 11, 1.5);
    EXPECT_LE(stemEnd.y, 6);
}

TEST(SkeletonTracing, BranchEndingBesideTheStartIsAttachedToIt)
{
    // From the start S the walk first runs up a short arm; backing out to S it runs round a loop whose
    // last voxel lies diagonally beside S, and that end is attached to S.
    const std::vector<Voxel> voxels = {{3, 5, 3}, {3, 6, 3}, {3, 7, 3}, {4, 4, 3}, {4, 3, 3},
                                       {3, 2, 3}, {2, 3, 3}, {2, 4, 3}};
    Image::Pointer image = makeImage(7, 10, 7, voxels);
    const Tree tree = Builder::skeletonToTree(image, idx(3, 5, 3));
    ASSERT_EQ(tree.count(), 2u);
    EXPECT_EQ(nodesOf(tree, 0), (std::vector<Voxel>{{3, 5, 3}, {3, 6, 3}, {3, 7, 3}}));
    EXPECT_EQ(nodesOf(tree, 1), (std::vector<Voxel>{{3, 5, 3}, {4, 4, 3}, {4, 3, 3}, {3, 2, 3}, {2, 3, 3},
                                                   {2, 4, 3}, {3, 5, 3}}));
    EXPECT_EQ(tree.nodeIndex(1, 0), 0u);
    EXPECT_EQ(tree.nodeIndex(1, 6), 0u);
    EXPECT_EQ(tree.nodeCount(), 8u);
    // The attachment changes no count: S has its two branch ends, the loop's last voxel stays at 1.
    EXPECT_EQ(tree.node(0).connections, 2u);
    EXPECT_EQ(tree.node(7).connections, 1u);
}

TEST(SkeletonTracing, WholeTracingEqualsRepeatedSingleTraces)
{
    // skeletonToTree visits the seeds once in order of distance; starting every trace with a fresh
    // search of the seed list must give the same tree, on random scattered skeletons with many parts.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round)
    {
        const unsigned long n = 6 + random() % 7;
        std::vector<Voxel> on;
        const unsigned int density = 5 + random() % 20; // percent
        for (unsigned long z = 0; z < n; ++z)
            for (unsigned long y = 0; y < n; ++y)
                for (unsigned long x = 0; x < n; ++x)
                    if (random() % 100 < density)
                        on.push_back(Voxel{long(x), long(y), long(z)});
        const std::array<double, 3> spacing = {0.5 + (random() % 4) * 0.25, 1.0, 2.5};
        const itk::Index<3> seedPoint = idx(long(random() % 20) - 5, long(random() % 20) - 5, long(random() % n));

        Image::Pointer whole = makeImage(n, n, n, on, spacing);
        const Tree traced = Builder::skeletonToTree(whole, seedPoint);

        Image::Pointer stepwise = makeImage(n, n, n, on, spacing);
        Tree expected(0.5);
        std::vector<itk::Index<3>> seeds;
        Builder::findSeedsForTree(stepwise, &seeds);
        int traces = 0;
        while (Builder::skeletonToTreeIntSpace(stepwise, &expected, &seeds, seedPoint))
            ++traces;
        for (unsigned int i = 0; i < expected.nodeCount(); ++i)
        {
            NodeIn3D node = expected.node(i);
            node.x *= spacing[0];
            node.y *= spacing[1];
            node.z *= spacing[2];
            expected.setNode(node, i);
        }

        ASSERT_EQ(traced.nodeCount(), expected.nodeCount()) << round;
        ASSERT_EQ(traced.count(), expected.count()) << round;
        for (unsigned int i = 0; i < traced.nodeCount(); ++i)
        {
            EXPECT_EQ(traced.node(i).x, expected.node(i).x);
            EXPECT_EQ(traced.node(i).y, expected.node(i).y);
            EXPECT_EQ(traced.node(i).z, expected.node(i).z);
            EXPECT_EQ(traced.node(i).connections, expected.node(i).connections);
        }
        for (unsigned int b = 0; b < traced.count(); ++b)
        {
            ASSERT_EQ(traced.count(b), expected.count(b));
            for (unsigned int p = 0; p < unsigned(traced.count(b)); ++p)
                EXPECT_EQ(traced.nodeIndex(b, p), expected.nodeIndex(b, p));
        }
        for (unsigned long i = 0; i < n * n * n; ++i)
            EXPECT_EQ(whole->GetBufferPointer()[i], stepwise->GetBufferPointer()[i]);
        if (::testing::Test::HasFailure())
            return;
    }
}
