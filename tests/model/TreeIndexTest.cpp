// Branch insertion looks up nearby nodes through a grid and cuts only branches that may hold a joint.
// These tests replay random edit sequences on a Tree and on a plain reference that scans every node
// and every branch, and require identical trees after every step.

#include "model/Tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Linear-scan insertion and cutting, written out plainly.
struct Reference
{
    double tolerance;
    std::vector<NodeIn3D> nodes;
    std::vector<std::vector<unsigned int>> branches;

    bool matches(NodeIn3D const& a, NodeIn3D const& b) const
    {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
               std::fabs(a.z - b.z) <= tolerance;
    }

    void add(std::vector<NodeIn3D> v, bool loops)
    {
        if (v.empty())
            return;
        const std::size_t k = v.size();
        const unsigned int existing = static_cast<unsigned int>(nodes.size());
        for (std::size_t i = 0; i < k; ++i)
            v[i].connections = (i == 0 || i == k - 1) ? 1 : 2;
        double best = 100.0;
        auto scan = [&](NodeIn3D const& end, long& match, long& candidate) {
            match = -1;
            candidate = -1;
            for (unsigned int n = 0; n < existing; ++n)
            {
                NodeIn3D const& e = nodes[n];
                if (matches(end, e))
                {
                    match = n;
                    candidate = -1;
                    return;
                }
                if (loops && std::fabs(end.x - e.x) <= 1.1 && std::fabs(end.y - e.y) <= 1.1 &&
                    std::fabs(end.z - e.z) <= 1.1)
                {
                    const double d = (end.x - e.x) * (end.x - e.x) + (end.y - e.y) * (end.y - e.y) +
                                     (end.z - e.z) * (end.z - e.z);
                    if (d < best)
                    {
                        best = d;
                        candidate = n;
                    }
                }
            }
        };
        long firstMatch, firstCandidate, lastMatch = -1, lastCandidate = -1;
        scan(v[0], firstMatch, firstCandidate);
        if (k > 1)
            scan(v[k - 1], lastMatch, lastCandidate);

        std::vector<unsigned int> indices(k);
        unsigned int next = existing;
        if (firstMatch >= 0)
        {
            indices[0] = static_cast<unsigned int>(firstMatch);
            v[0].connections += nodes[firstMatch].connections;
        }
        else
            indices[0] = next++;
        for (std::size_t i = 1; i + 1 < k; ++i)
            indices[i] = next++;
        if (k > 1)
        {
            if (lastMatch >= 0)
            {
                indices[k - 1] = static_cast<unsigned int>(lastMatch);
                v[k - 1].connections += nodes[lastMatch].connections;
                if (lastMatch == firstMatch)
                    v[k - 1].connections += 1;
            }
            else
                indices[k - 1] = next++;
        }
        nodes.resize(next);
        for (std::size_t i = 0; i < k; ++i)
            nodes[indices[i]] = v[i];
        if (firstCandidate >= 0)
            indices.insert(indices.begin(), static_cast<unsigned int>(firstCandidate));
        if (lastCandidate >= 0)
            indices.push_back(static_cast<unsigned int>(lastCandidate));
        branches.push_back(indices);
        cut();
    }

    void cut()
    {
        const std::size_t existing = branches.size();
        for (std::size_t b = 0; b < existing; ++b)
            for (std::size_t p = 1; p + 1 < branches[b].size(); ++p)
                if (nodes[branches[b][p]].connections >= 3)
                {
                    std::vector<unsigned int> tail(branches[b].begin() + p, branches[b].end());
                    branches[b].resize(p + 1);
                    branches.push_back(tail);
                    break;
                }
    }

    void syncFrom(Tree const& tree)
    {
        tolerance = tree.getMergeTolerance();
        nodes.clear();
        for (unsigned int n = 0; n < tree.nodeCount(); ++n)
            nodes.push_back(tree.node(n));
        branches.assign(tree.count(), {});
        for (unsigned int b = 0; b < tree.count(); ++b)
            for (int p = 0; p < tree.count(b); ++p)
                branches[b].push_back(tree.nodeIndex(b, static_cast<unsigned int>(p)));
    }
};

bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

::testing::AssertionResult sameTree(Tree const& tree, Reference const& ref)
{
    if (tree.nodeCount() != ref.nodes.size())
        return ::testing::AssertionFailure() << "node count " << tree.nodeCount() << " vs " << ref.nodes.size();
    if (tree.count() != ref.branches.size())
        return ::testing::AssertionFailure() << "branch count " << tree.count() << " vs " << ref.branches.size();
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
    {
        const NodeIn3D a = tree.node(n), &b = ref.nodes[n];
        if (!sameNumber(a.x, b.x) || !sameNumber(a.y, b.y) || !sameNumber(a.z, b.z) ||
            a.connections != b.connections || !sameNumber(a.diameter, b.diameter))
            return ::testing::AssertionFailure() << "node " << n;
    }
    for (unsigned int b = 0; b < tree.count(); ++b)
    {
        if (tree.count(b) != static_cast<int>(ref.branches[b].size()))
            return ::testing::AssertionFailure() << "length of branch " << b;
        for (unsigned int p = 0; p < ref.branches[b].size(); ++p)
            if (tree.nodeIndex(b, p) != ref.branches[b][p])
                return ::testing::AssertionFailure() << "branch " << b << " position " << p;
    }
    return ::testing::AssertionSuccess();
}

// Random edit sequences over one kind of coordinates.
struct Scenario
{
    const char* name;
    double tolerance;
    bool voxelUnits;     // integer positions in a small box, loop closing on every insertion
    double noise;        // added to integer positions
    double special;      // probability of a non-finite or far coordinate
    double box;          // positions lie in [-box, box]
};

class Generator
{
public:
    explicit Generator(unsigned int seed) : random(seed) {}

    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }
    int below(int n) { return static_cast<int>(uniform() * n) % n; }

    double coordinate(Scenario const& s, double from)
    {
        if (uniform() < s.special)
        {
            const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       1e30,
                                       -1e30,
                                       4e7,
                                       // on and beside the boundaries of grid cells (size 2.75) and of the reach 1.1
                                       2.75,
                                       5.5 - 1.1,
                                       -5.5 + 1.1,
                                       1.1,
                                       std::nextafter(1.1, 2.0),
                                       0.5,
                                       std::nextafter(0.5, 0.0),
                                       // around the edge of the grid (2^24 cells of size 2.75)
                                       46137344.0 - 0.3,
                                       46137344.0 + 0.4,
                                       -46137344.0 - 0.2};
            return specials[below(sizeof(specials) / sizeof(specials[0]))];
        }
        double value = std::isfinite(from) && std::fabs(from) < s.box ? from + below(3) - 1
                                                                      : below(int(2 * s.box) + 1) - s.box;
        if (s.noise > 0)
            value += (uniform() * 2 - 1) * s.noise;
        return value;
    }

    std::vector<NodeIn3D> branch(Scenario const& s)
    {
        const int length = 1 + below(6);
        std::vector<NodeIn3D> list;
        NodeIn3D at{0, 0, 0, 0, 0};
        at.x = below(int(2 * s.box) + 1) - s.box;
        at.y = below(int(2 * s.box) + 1) - s.box;
        at.z = below(int(2 * s.box) + 1) - s.box;
        for (int i = 0; i < length; ++i)
        {
            at.x = coordinate(s, at.x);
            at.y = coordinate(s, at.y);
            at.z = coordinate(s, at.z);
            at.diameter = static_cast<float>(below(4));
            at.connections = static_cast<unsigned int>(below(5)); // overwritten by insertion
            list.push_back(at);
        }
        return list;
    }

private:
    std::mt19937 random;
};

void replay(Scenario const& s, unsigned int seed, int steps)
{
    Generator g(seed);
    Tree tree(s.tolerance);
    Reference ref{s.tolerance, {}, {}};
    const std::string file = ::testing::TempDir() + "tree_index_" + std::to_string(::getpid()) + ".txt";

    for (int step = 0; step < steps; ++step)
    {
        const double op = g.uniform();
        std::string what;
        if (op < 0.70 || tree.nodeCount() == 0)
        {
            const bool loops = s.voxelUnits || g.uniform() < 0.5;
            std::vector<NodeIn3D> list = g.branch(s);
            what = loops ? "addBranchLoops" : "addBranch";
            ASSERT_TRUE(loops ? tree.addBranchLoops(list) : tree.addBranch(list));
            ref.add(list, loops);
        }
        else if (op < 0.75)
        {
            what = "setNode(record)";
            const unsigned int n = static_cast<unsigned int>(g.below(int(tree.nodeCount())));
            NodeIn3D record = tree.node(n);
            record.connections = static_cast<unsigned int>(g.below(5));
            if (g.uniform() < 0.5)
                record.x = g.coordinate(s, record.x);
            ASSERT_TRUE(tree.setNode(record, n));
            ref.nodes[n] = record;
        }
        else if (op < 0.80)
        {
            what = "setNode(position)";
            const unsigned int n = static_cast<unsigned int>(g.below(int(tree.nodeCount())));
            NodeIn3D& r = ref.nodes[n];
            r.x = g.coordinate(s, r.x);
            r.y = g.coordinate(s, r.y);
            r.z = g.coordinate(s, r.z);
            ASSERT_TRUE(tree.setNode(n, r.x, r.y, r.z));
        }
        else if (op < 0.85 && tree.count() > 0)
        {
            what = "expandBranch";
            const unsigned int b = static_cast<unsigned int>(g.below(int(tree.count())));
            const unsigned int position = g.uniform() < 0.5 ? 0u : static_cast<unsigned int>(tree.count(b) - 1);
            tree.expandBranch(b, position, g.branch(s));
            ref.syncFrom(tree);
        }
        else if (op < 0.88 && tree.count() > 0)
        {
            what = "removeBranch";
            tree.removeBranch(static_cast<unsigned int>(g.below(int(tree.count()))));
            ref.syncFrom(tree);
        }
        else if (op < 0.91)
        {
            what = "copy";
            if (g.uniform() < 0.5)
            {
                Tree copy(tree);
                tree = Tree(s.tolerance); // the old tree's lookup goes, the copy's is built anew
                tree = copy;
            }
            else
            {
                Tree copy = tree;
                copy.addBranchLoops(g.branch(s)); // changing the copy leaves the tree as it was
            }
        }
        else if (op < 0.94)
        {
            what = "cutBranches";
            tree.cutBranches();
            ref.cut();
        }
        else if (op < 0.96 && tree.count() > 0)
        {
            what = "save and load";
            bool finite = true;
            for (NodeIn3D const& n : ref.nodes)
                finite = finite && std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z);
            ASSERT_EQ(tree.save(file.c_str(), 0), finite) << "only finite positions are saved";
            if (finite && tree.load(file.c_str()))
                ref.syncFrom(tree);
        }
        else
        {
            what = "insertion of a copy of a branch";
            if (tree.count() > 0)
            {
                std::vector<NodeIn3D> list = tree.branch(static_cast<unsigned int>(g.below(int(tree.count()))));
                ASSERT_TRUE(tree.addBranchLoops(list));
                ref.add(list, true);
            }
        }
        ASSERT_TRUE(sameTree(tree, ref)) << s.name << ", seed " << seed << ", step " << step << ": " << what;
    }
    std::remove(file.c_str());
}
} // namespace

TEST(TreeIndex, RandomEditsGiveTheTreeOfPlainScans)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Scenario> scenarios = {
        {"voxel units", 0.5, true, 0.0, 0.0, 4},
        {"voxel units, wide box", 0.5, true, 0.0, 0.0, 12},
        {"noisy positions", 0.5, false, 0.45, 0.0, 4},
        {"tight tolerance", 0.001, false, 0.0005, 0.0, 3},
        {"wide tolerance", 2.0, false, 0.7, 0.0, 5},
        {"tolerance equal to the loop reach", 1.1, false, 0.2, 0.0, 4},
        {"zero tolerance", 0.0, true, 0.0, 0.0, 3},
        {"negative tolerance", -1.0, false, 0.3, 0.0, 3},
        {"special coordinates", 0.5, false, 0.3, 0.15, 4},
        {"special coordinates, voxel units", 0.5, true, 0.0, 0.1, 3},
        {"tolerance not a number", nan, false, 0.3, 0.05, 3},
        {"infinite tolerance", inf, false, 0.3, 0.05, 3},
        {"huge tolerance", 1e300, false, 0.3, 0.05, 3},
        {"far positions", 0.5, false, 0.0, 0.0, 6e7},
        // Every node in one grid cell, or in the eight cells around one cell corner.
        {"one point", 0.5, true, 0.0, 0.0, 0},
        {"around a cell corner", 0.5, false, 1.2, 0.0, 0},
        {"around a cell corner, special coordinates", 0.5, false, 0.8, 0.1, 0},
    };
    int sets = 0;
    for (Scenario const& s : scenarios)
        for (unsigned int seed = 1; seed <= 24; ++seed, ++sets)
        {
            replay(s, seed * 7919u + static_cast<unsigned int>(sets), 60);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    EXPECT_EQ(sets, 17 * 24);
}

TEST(TreeIndex, EndsAtTheReachAcrossCellBoundariesMatchPlainScans)
{
    // Existing nodes on, just below and just above the boundaries of the grid's cells, and branch ends
    // exactly at the reach of the tests (and one step of rounding either side) from them.
    for (bool loops : {false, true})
    {
        const double reach = loops ? 1.1 : 0.5;
        const double cell = 2.75; // the grid's cell size for tolerances up to 1.1
        int cases = 0;
        for (int k = -3; k <= 3; ++k)
            for (double q : {std::nextafter(k * cell, -10.0), k * cell, std::nextafter(k * cell, 10.0),
                             k * cell - 1e-300, k * cell + 1e-300})
                for (double sign : {-1.0, 1.0})
                {
                    const double p = q + sign * reach;
                    for (double end : {std::nextafter(p, -10.0), p, std::nextafter(p, 10.0)})
                    {
                        Tree tree(0.5);
                        Reference ref{0.5, {}, {}};
                        const std::vector<NodeIn3D> existing = {{q, 0, 0, 0, 0}, {q + 5, 0, 0, 0, 0}};
                        tree.addBranch(existing);
                        ref.add(existing, false);
                        const std::vector<NodeIn3D> added = {{end, 0, 0, 0, 0}, {end, 3, 0, 0, 0}};
                        if (loops)
                            tree.addBranchLoops(added);
                        else
                            tree.addBranch(added);
                        ref.add(added, loops);
                        ASSERT_TRUE(sameTree(tree, ref)) << "q " << q << " end " << end << " loops " << loops;
                        cases += tree.nodeCount() < 4 || tree.count(1) > 2 ? 1 : 0;
                    }
                }
        EXPECT_GT(cases, 0); // some ends were joined to the existing node
    }
}

TEST(TreeIndex, LongTraceLikeSequenceMatchesPlainScans)
{
    // A comb: a long branch, then side branches joining it from its far end back to its start, as the
    // skeleton tracer inserts them; each joins an interior node and cuts the branch there.
    Tree tree(0.5);
    Reference ref{0.5, {}, {}};
    std::vector<NodeIn3D> spine;
    for (int i = 0; i < 200; ++i)
        spine.push_back(NodeIn3D{double(i), 0, 0, 0, 0});
    tree.addBranchLoops(spine);
    ref.add(spine, true);
    for (int i = 198; i >= 2; i -= 3)
    {
        std::vector<NodeIn3D> side = {{double(i), 0, 0, 0, 0}, {double(i), 1, 0, 0, 0}, {double(i), 2, 0, 0, 0}};
        tree.addBranchLoops(side);
        ref.add(side, true);
        ASSERT_TRUE(sameTree(tree, ref)) << i;
    }
    EXPECT_GT(tree.count(), 100u);
}

TEST(TreeIndex, CrowdedCellsGiveTheTreeOfPlainScans)
{
    // Thousands of nodes in the grid cells around the branch ends (at one point, or on a lattice
    // around a cell corner), alone or before or after as many nodes far away: walks through the grid
    // meet long stretches of nodes in reach, take the lowest-numbered match among them and the
    // nearest loop candidate before it, and some go on as plain scans.
    struct Layout
    {
        const char* name;
        double spread; // crowded nodes lie within it of the origin on every axis
        int crowd;
        int far;
        bool farFirst;
    };
    const Layout layouts[] = {
        {"one point", 0.0, 3000, 0, false},
        {"one point, then far nodes", 0.0, 1500, 3000, false},
        {"around a corner", 1.25, 3000, 0, false},
        {"around a corner, then far nodes", 1.25, 1500, 3000, false},
        {"far nodes, then around a corner", 1.25, 1500, 3000, true},
    };
    for (Layout const& layout : layouts)
    {
        std::mt19937 random(7);
        // Lattice positions a quarter apart, so that distances tie and ends fall on nodes.
        auto lattice = [&](double spread) {
            const int steps = static_cast<int>(spread * 4);
            return (static_cast<int>(random() % (2 * steps + 1)) - steps) / 4.0;
        };
        auto crowded = [&](double spread) {
            return NodeIn3D{lattice(spread), lattice(spread), lattice(spread), 0, 1};
        };
        std::vector<NodeIn3D> crowd, far;
        for (int i = 0; i < layout.crowd; ++i)
            crowd.push_back(crowded(layout.spread));
        for (int i = 0; i < layout.far; ++i)
            far.push_back(NodeIn3D{1000.0 + i, 0, 0, 0, 1});

        Tree tree(0.5);
        Reference ref{0.5, {}, {}};
        for (std::vector<NodeIn3D> const* list : layout.farFirst ? std::vector<std::vector<NodeIn3D> const*>{&far, &crowd}
                                                                   : std::vector<std::vector<NodeIn3D> const*>{&crowd, &far})
            if (!list->empty())
            {
                tree.addBranch(*list);
                ref.add(*list, false);
            }
        for (int step = 0; step < 300; ++step)
        {
            if (random() % 4 == 0)
            {
                // Moving a node changes its cell and its place in the cell's order.
                const unsigned int n = static_cast<unsigned int>(random() % tree.nodeCount());
                const NodeIn3D to = crowded(1.25);
                ASSERT_TRUE(tree.setNode(n, to.x, to.y, to.z));
                ref.nodes[n].x = to.x;
                ref.nodes[n].y = to.y;
                ref.nodes[n].z = to.z;
            }
            else
            {
                const bool loops = random() % 2 == 0;
                std::vector<NodeIn3D> list = {crowded(1.25), crowded(1.25)};
                if (random() % 2 == 0)
                    list.insert(list.begin() + 1, NodeIn3D{0.1, 0.2, 0.3, 0, 2});
                ASSERT_TRUE(loops ? tree.addBranchLoops(list) : tree.addBranch(list));
                ref.add(list, loops);
            }
            ASSERT_TRUE(sameTree(tree, ref)) << layout.name << ", step " << step;
        }
    }
}

TEST(TreeIndex, LoneNodeInACrowdIsFoundAtEveryPlaceInTheNodeList)
{
    // 1200 nodes at one point (more than a walk through the grid visits before it goes on as a plain
    // scan), 0.75 from a branch end (in loop reach, not within tolerance), and one node moved beside
    // the end, at each place of the node list in turn: the end matches that node, or with loop closing
    // takes it as its candidate when it is nearer than the crowd but no match.
    Tree crowd(0.5);
    crowd.addBranch(std::vector<NodeIn3D>(1200, NodeIn3D{0, 0, 0, 0, 0}));
    const std::vector<NodeIn3D> added = {{0.75, 0, 0, 0, 0}, {0.75, 5, 0, 0, 0}};
    for (unsigned int lone = 0; lone < crowd.nodeCount(); ++lone)
        for (bool loops : {false, true})
        {
            Tree tree = crowd;
            ASSERT_TRUE(tree.setNode(lone, loops ? 1.35 : 1.0, 0, 0));
            ASSERT_TRUE(loops ? tree.addBranchLoops(added) : tree.addBranch(added));
            ASSERT_EQ(tree.nodeIndex(1, 0), lone) << "loops " << loops;
            ASSERT_EQ(tree.count(1), loops ? 3 : 2) << "node " << lone;
        }
}
