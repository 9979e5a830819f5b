/*
 * Tests how Tree builds and edits its branches. Each branch is a list of indices into one shared
 * node array, and each node keeps a connection count. addBranch merges a new end into an older
 * node when every axis is within the tolerance given to the constructor, and cuts a branch at a
 * joint whose count reaches 3. addBranchLoops can also attach a nearest neighbour. The helpers at,
 * indicesOf and countsOf build inputs and read back indices and counts, so each test can check
 * expandBranch, removeBranch, disconnectedNumber and the range checks against traced numbers.
 */
#include "model/Tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
NodeIn3D at(double x, double y, double z, float diameter = 0)
{
    return NodeIn3D{x, y, z, 0, diameter};
}

std::vector<unsigned int> indicesOf(Tree const& t, unsigned int b)
{
    std::vector<unsigned int> result;
    for (int p = 0; p < t.count(b); ++p)
        result.push_back(t.nodeIndex(b, static_cast<unsigned int>(p)));
    return result;
}

// Gives counts in node-number order, so one Indices literal checks every node.
std::vector<unsigned int> countsOf(Tree const& t)
{
    std::vector<unsigned int> result;
    for (unsigned int n = 0; n < t.nodeCount(); ++n)
        result.push_back(t.node(n).connections);
    return result;
}

using Indices = std::vector<unsigned int>;

// Every index of every branch must name an existing node.
void expectConsistent(Tree const& t)
{
    for (unsigned int b = 0; b < t.count(); ++b)
    {
        // An ASSERT in a helper returns only from the helper; the test body goes on.
        ASSERT_GT(t.count(b), 0) << "branch " << b << " is empty";
        for (unsigned int index : indicesOf(t, b))
            ASSERT_LT(index, t.nodeCount()) << "branch " << b;
    }
}
} // namespace

// Trace: nodes 0,1,2 get counts 1,2,1. The second branch's first end lies within 0.5 of node 2 on
// each axis, so it reuses node 2 and adds nodes 3 and 4.
TEST(TreeInsertion, WorkedSequenceMergesEndsAndCutsAtJoints)
{
    Tree t(0.5);
    ASSERT_TRUE(t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)}));
    EXPECT_EQ(countsOf(t), (Indices{1, 2, 1}));
    EXPECT_EQ(indicesOf(t, 0), (Indices{0, 1, 2}));

    ASSERT_TRUE(t.addBranch({at(2.3, 0.3, -0.3), at(2, 1, 0), at(2, 2, 0)}));
    EXPECT_EQ(indicesOf(t, 1), (Indices{2, 3, 4}));
    EXPECT_EQ(t.node(2).connections, 2u);
    EXPECT_DOUBLE_EQ(t.node(2).x, 2.3) << "a matched node takes the new end's position";
    EXPECT_DOUBLE_EQ(t.node(2).z, -0.3);

    // (1.2, 0.2, 0) matches node 1, raising it to 3. Branch 0 is then cut into {0,1} and {1,2},
    // the cut piece going after the new branch 2: 3+2+2 gives 7 nodes.
    ASSERT_TRUE(t.addBranch({at(1.2, 0.2, 0), at(1, -1, 0), at(1, -2, 0)}));
    EXPECT_EQ(t.node(1).connections, 3u);
    ASSERT_EQ(t.count(), 4u);
    EXPECT_EQ(indicesOf(t, 0), (Indices{0, 1}));
    EXPECT_EQ(indicesOf(t, 1), (Indices{2, 3, 4}));
    EXPECT_EQ(indicesOf(t, 2), (Indices{1, 5, 6}));
    EXPECT_EQ(indicesOf(t, 3), (Indices{1, 2}));
    EXPECT_EQ(t.nodeCount(), 7u);
}

TEST(TreeInsertion, MergeTestIsPerAxisInclusiveAndNeverMatchesNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        NodeIn3D end;
        bool merges;
    };
    // The cases show the test is |difference| <= 0.5 on each axis. 0.5000001 fails, and a NaN
    // comparison is false, so a NaN end never merges.
    const Case cases[] = {
        {at(0.5, 0.5, 0.5), true},  // every axis at the tolerance
        {at(-0.5, 0.5, -0.5), true},
        {at(0.6, 0, 0), false},
        {at(0, 0, 0.5000001), false},
        {at(nan, 0, 0), false},
    };
    for (Case const& c : cases)
    {
        Tree t(0.5);
        t.addBranch({at(0, 0, 0), at(0, 0, -5)});
        t.addBranch({c.end, at(7, 7, 7)});
        // Merging adds one node (3 in all); a miss adds two (4), and the branch then starts at new
        // node 2.
        EXPECT_EQ(t.nodeCount(), c.merges ? 3u : 4u) << c.end.x << " " << c.end.y << " " << c.end.z;
        EXPECT_EQ(t.nodeIndex(1, 0), c.merges ? 0u : 2u);
    }
}

TEST(TreeInsertion, LowestNumberedMatchWinsAndLastEndSeesOnlyOlderNodes)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(0, 0, 5)});
    t.addBranch({at(0.3, 0, 0), at(0.3, 0, 9)}); // first end merges into node 0
    EXPECT_EQ(t.nodeCount(), 3u);

    Tree separate(0.5);
    // Both ends lie at one point, but the last end is compared only with nodes that existed before
    // the call, so it does not fold onto the first end.
    separate.addBranch({at(5, 5, 5), at(6, 5, 5), at(5, 5, 5)});
    EXPECT_EQ(separate.nodeCount(), 3u) << "a closed list in an empty tree keeps both ends";
    EXPECT_EQ(countsOf(separate), (Indices{1, 2, 1}));

    // (0.4, 0, 0) lies within 0.5 of both node 0 and node 2: the lower number wins.
    Tree two(0.5);
    two.addBranch({at(0, 0, 0), at(0, 0, 3)});
    two.addBranch({at(0.8, 0, 0), at(0.8, 0, 3)});
    // |0.4-0.0| and |0.4-0.8| are both 0.4, so nodes 0 and 2 both qualify.
    two.addBranch({at(0.4, 0, 0), at(0, 5, 0)});
    EXPECT_EQ(two.nodeIndex(2, 0), 0u);
    EXPECT_EQ(two.node(0).connections, 2u);
    EXPECT_EQ(two.node(2).connections, 1u);
}

TEST(TreeInsertion, OneNodeListsAndLoopsOntoOneNode)
{
    // A one-node list is a first end only.
    Tree single(0.5);
    // A one-node list counts 1 as a first end. A second one at (1.2,1,1) merges and adds no node,
    // but still adds a branch.
    ASSERT_TRUE(single.addBranch({at(1, 1, 1)}));
    EXPECT_EQ(single.nodeCount(), 1u);
    EXPECT_EQ(single.node(0).connections, 1u);
    ASSERT_TRUE(single.addBranch({at(1.2, 1, 1)}));
    EXPECT_EQ(single.nodeCount(), 1u);
    EXPECT_EQ(single.node(0).connections, 2u);
    EXPECT_EQ(single.count(), 2u);

    // Both ends on one existing node: its count rises by two.
    Tree loop(0.5);
    loop.addBranch({at(0, 0, 0), at(-3, 0, 0)});
    // Node 0 gets +1 for each end, 1+2=3. Its x ends at 0.2 because the last end's position is
    // applied last.
    loop.addBranch({at(0.1, 0, 0), at(1, 1, 0), at(0.2, 0, 0)});
    EXPECT_EQ(loop.nodeCount(), 3u);
    EXPECT_EQ(loop.node(0).connections, 3u);
    EXPECT_DOUBLE_EQ(loop.node(0).x, 0.2);
    EXPECT_EQ(indicesOf(loop, 1), (Indices{0, 2, 0}));

    Tree empty(0.5);
    // An empty list is refused for both insertion methods, and no branch is added.
    EXPECT_FALSE(empty.addBranch({}));
    EXPECT_FALSE(empty.addBranchLoops({}));
    EXPECT_EQ(empty.count(), 0u);
}

TEST(TreeInsertion, CutsOneJointPerBranchPerCall)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0), at(3, 0, 0), at(4, 0, 0)});
    // Raise two interior nodes to joints without a cut happening in between.
    NodeIn3D joint = t.node(1);
    joint.connections = 3;
    // setNode changes the count without cutting, so two joints wait for cutBranches.
    t.setNode(joint, 1);
    joint = t.node(3);
    joint.connections = 3;
    t.setNode(joint, 3);
    // Each call cuts a branch at one joint only: first node 1, then node 3 on the remainder.
    t.cutBranches();
    ASSERT_EQ(t.count(), 2u);
    EXPECT_EQ(indicesOf(t, 0), (Indices{0, 1}));
    EXPECT_EQ(indicesOf(t, 1), (Indices{1, 2, 3, 4}));
    t.cutBranches();
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(indicesOf(t, 1), (Indices{1, 2, 3}));
    EXPECT_EQ(indicesOf(t, 2), (Indices{3, 4}));
    EXPECT_EQ(countsOf(t), (Indices{1, 3, 2, 3, 1})) << "cutting changes no count";
}

TEST(TreeInsertion, LoopsAttachTheNearestNeighbour)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(0, 0, -1), at(0, 0, -2)});
    // (1,1,0) is within 0.5 of no node, yet node 0 (distance² 2) is prepended as the nearest. Node
    // 1 is 3 and node 2 is 6. Neither node's count changes.
    ASSERT_TRUE(t.addBranchLoops({at(1, 1, 0), at(2, 1, 0), at(3, 1, 0)}));
    EXPECT_EQ(indicesOf(t, 1), (Indices{0, 3, 4, 5}));
    EXPECT_EQ(t.node(0).connections, 1u);
    EXPECT_EQ(t.node(3).connections, 1u);

    // Candidates: strictly nearest wins, ties go to the lower number.
    Tree near(0.5);
    near.addBranch({at(1, 1, 1), at(1, 1, 5)});   // node 0, distance^2 3 from the new first end
    near.addBranch({at(1, 0, 0), at(9, 0, 0)});   // node 2, distance^2 1
    near.addBranch({at(0, 1, 0), at(-9, 0, 0)});  // node 4, distance^2 1: a tie with node 2
    near.addBranchLoops({at(0, 0, 0), at(0, 0, -3)});
    EXPECT_EQ(near.nodeIndex(near.count() - 1, 0), 2u);

    // The last end only gets a candidate strictly nearer than the best the first end saw.
    Tree carry(0.5);
    carry.addBranch({at(1, 0, 0), at(1, 0, 5)});   // node 0: distance^2 1 from the first end
    carry.addBranch({at(11, 1, 0), at(11, 1, 5)}); // node 2: distance^2 1 from the last end
    carry.addBranchLoops({at(0, 0, 0), at(5, 0, 0), at(10, 0, 0)});
    // Node 0 is prepended to the new nodes 4,5,6, and nothing is appended after them.
    EXPECT_EQ(indicesOf(carry, 2), (Indices{0, 4, 5, 6}));
    Tree nearer(0.5);
    nearer.addBranch({at(1, 0, 0), at(1, 0, 5)});       // node 0: distance^2 1 from the first end
    nearer.addBranch({at(10.6, 0.6, 0), at(12, 1, 5)}); // node 2: distance^2 0.72 from the last end
    nearer.addBranchLoops({at(0, 0, 0), at(5, 0, 0), at(10, 0, 0)});
    // 0.72 is below the first end's best of 1, so node 2 is appended at the tail.
    EXPECT_EQ(indicesOf(nearer, 2), (Indices{0, 4, 5, 6, 2}));
}

TEST(TreeExpand, AppendsBeyondATipAndRefusesElsewhere)
{
    auto base = [] {
        Tree t(0.5);
        t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)});
        return t;
    };
    {
        Tree t = base();
        // Extending the last end appends nodes 3 and 4, and the old tip's count rises from 1 to 2.
        ASSERT_TRUE(t.expandBranch(0, 2, {at(3, 0, 0), at(4, 0, 0)}));
        EXPECT_EQ(indicesOf(t, 0), (Indices{0, 1, 2, 3, 4}));
        EXPECT_EQ(countsOf(t), (Indices{1, 2, 2, 2, 1}));
    }
    {
        Tree t = base();
        ASSERT_TRUE(t.expandBranch(0, 0, {at(-1, 0, 0), at(-2, 0, 0)}));
        // Extending position 0 reverses the branch so the extended end comes last, then appends.
        EXPECT_EQ(indicesOf(t, 0), (Indices{2, 1, 0, 3, 4}));
        EXPECT_EQ(countsOf(t), (Indices{2, 2, 1, 2, 1}));
    }
    Tree joint = base();
    joint.addBranch({at(2, 0, 0), at(2, 1, 0)}); // node 2 now has count 2
    struct Refusal
    {
        Tree tree;
        unsigned int branch, position;
        std::vector<NodeIn3D> extension;
    };
    // An interior position, a missing branch, an empty extension and an end with count 2 are each
    // refused.
    std::vector<Refusal> refusals = {
        {base(), 0, 1, {at(5, 5, 5)}},  // not an end
        {base(), 1, 0, {at(5, 5, 5)}},  // no such branch
        {base(), 0, 2, {}},             // nothing to add
        {joint, 0, 2, {at(5, 5, 5)}},   // the end is no tip
    };
    for (Refusal& r : refusals)
    {
        // Comparing against a copy checks that a refused call leaves indices and counts unchanged.
        const Tree before = r.tree;
        EXPECT_FALSE(r.tree.expandBranch(r.branch, r.position, r.extension));
        EXPECT_EQ(r.tree.nodeCount(), before.nodeCount());
        EXPECT_EQ(countsOf(r.tree), countsOf(before));
        for (unsigned int b = 0; b < before.count(); ++b)
            EXPECT_EQ(indicesOf(r.tree, b), indicesOf(before, b));
    }
}

TEST(TreeRemove, RemovesTidiesAndJoinsAtTheFreedNode)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)});
    t.addBranch({at(2, 0, 0), at(3, 0, 0), at(4, 0, 0)});
    t.addBranch({at(2, 0, 0), at(2, 1, 0), at(2, 2, 0)});
    // Branches 1 and 2 both start on node 2. It is already an end of branch 0, so nothing is cut
    // and its count reaches 3.
    ASSERT_EQ(t.node(2).connections, 3u);

    // Nodes 3 and 4 are used only by branch 1 and are erased, so old nodes 5 and 6 become 3 and 4.
    // Node 2 drops to count 2, and its two remaining branches are joined into one.
    ASSERT_TRUE(t.removeBranch(1));
    ASSERT_EQ(t.count(), 1u);
    EXPECT_EQ(t.nodeCount(), 5u);
    EXPECT_EQ(indicesOf(t, 0), (Indices{0, 1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(t.node(3).y, 1.0) << "nodes after the erased ones move down";
    EXPECT_EQ(t.node(2).connections, 2u);
    EXPECT_FALSE(t.removeBranch(1));
}

TEST(TreeRemove, KeepsNodesOtherBranchesStillUse)
{
    // The loop candidate makes node 1, interior to branch 0, the first node of branch 1.
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)});
    // Nodes 0 and 2 go with branch 0; node 1 survives because branch 1 still starts on it.
    t.addBranchLoops({at(1, 1, 1), at(1, 2, 1), at(1, 3, 1)});
    ASSERT_EQ(indicesOf(t, 1), (Indices{1, 3, 4, 5}));

    ASSERT_TRUE(t.removeBranch(0));
    expectConsistent(t);
    ASSERT_EQ(t.count(), 1u);
    EXPECT_EQ(t.nodeCount(), 4u);
    EXPECT_DOUBLE_EQ(t.branch(0).front().x, 1.0);
    EXPECT_DOUBLE_EQ(t.branch(0).front().y, 0.0);
    EXPECT_EQ(t.branch(0).front().connections, 1u) << "recounted from the branch that keeps it";

    // Counts of 0 at the ends (possible in a loaded file) never wrap below zero.
    Tree zero(0.5);
    zero.addBranch({at(0, 0, 0), at(1, 0, 0)});
    zero.addBranch({at(5, 0, 0), at(6, 0, 0)});
    NodeIn3D end = zero.node(2);
    end.connections = 0;
    // A count of 0 on an end must not wrap when removal decrements it; the bound of 100 catches a
    // wrapped unsigned value.
    zero.setNode(end, 2);
    ASSERT_TRUE(zero.removeBranch(0));
    expectConsistent(zero);
    for (unsigned int n = 0; n < zero.nodeCount(); ++n)
        EXPECT_LT(zero.node(n).connections, 100u);
}

TEST(TreeGroups, CountsGroupsLinkedByEndNodes)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<NodeIn3D>> branches;
        unsigned int groups;
        std::vector<int> groupOfBranch;
    };
    const std::vector<Case> cases = {
        {"no branches", {}, 0, {}},
        {"shared end", {{at(0, 0, 0), at(1, 0, 0)}, {at(1, 0, 0), at(2, 0, 0)}}, 1, {0, 0}},
        {"first and third linked",
         {{at(0, 0, 0), at(1, 0, 0)}, {at(9, 9, 9), at(8, 8, 8)}, {at(1, 0, 0), at(1, 5, 0)}},
         2,
         {0, 1, 0}},
        {"closed branch", {{at(0, 0, 0), at(1, 0, 0), at(0, 0, 0)}}, 1, {0}},
    };
    for (Case const& c : cases)
    {
        Tree t(0.5);
        for (auto const& b : c.branches)
            t.addBranch(b);
        // Filling with -7 shows that every entry is written; groups are numbered in order of first
        // appearance.
        std::vector<int> groups(t.count(), -7);
        EXPECT_EQ(t.disconnectedNumber(groups.data()), c.groups) << c.name;
        EXPECT_EQ(groups, c.groupOfBranch) << c.name;
        // A null pointer is allowed and still returns the number of groups.
        EXPECT_EQ(t.disconnectedNumber(nullptr), c.groups) << c.name;
    }

    // A branch starting on another's interior node, sharing no end with it, is a group of its own.
    Tree inner(0.5);
    inner.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)});
    inner.addBranchLoops({at(1, 1, 1), at(1, 2, 2)});
    ASSERT_EQ(inner.nodeIndex(1, 0), 1u);
    std::vector<int> groups(2);
    // Only shared end nodes link branches, so starting on an interior node links nothing.
    EXPECT_EQ(inner.disconnectedNumber(groups.data()), 2u);
    EXPECT_EQ(groups, (std::vector<int>{0, 1}));

    // Merging two labelled groups through a later branch.
    Tree merged(0.5);
    merged.addBranch({at(0, 0, 0), at(1, 0, 0)});
    merged.addBranch({at(5, 0, 0), at(6, 0, 0)});
    merged.addBranch({at(1, 0, 0), at(5, 0, 0)});
    // Branch 2 joins groups first labelled 0 and 1, leaving one group.
    EXPECT_EQ(merged.disconnectedNumber(nullptr), 1u);
}

TEST(TreeQueries, OutOfRangeAndSetters)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0, 0.5f)});
    // Out of range, count gives -1, branch gives an empty list and node gives a zeroed node.
    EXPECT_EQ(t.count(1), -1);
    EXPECT_TRUE(t.branch(1).empty());
    EXPECT_EQ(t.node(5).connections, 0u);
    EXPECT_EQ(t.node(0, 9).x, 0.0);
    EXPECT_FLOAT_EQ(t.node(0, 2).diameter, 0.5f);
    EXPECT_FALSE(t.setNode(3, 1, 1, 1));
    EXPECT_FALSE(t.setDiameter(3, 1));
    // With 3 nodes, index 3 is refused by every setter.
    EXPECT_FALSE(t.setNode(NodeIn3D{1, 1, 1, 1, 1}, 3));

    ASSERT_TRUE(t.setDiameter(0, 2.25));
    EXPECT_EQ(t.node(0).diameter, 2.25f);
    ASSERT_TRUE(t.setDiameter(0, 0.1));
    EXPECT_EQ(t.node(0).diameter, 0.1f);

    ASSERT_TRUE(t.setNode(NodeIn3D{0, 0, 0, 3, 1.5f}, 1));
    ASSERT_TRUE(t.setNode(1, 7, 8, 9));
    EXPECT_EQ(t.node(1).connections, 3u);
    EXPECT_EQ(t.node(1).diameter, 1.5f);
    EXPECT_EQ(t.node(1).z, 9.0);

    Tree copy = t;
    // The copy shares no state: changes to it leave t at x 7 with one branch.
    copy.setNode(1, -1, -1, -1);
    copy.addBranch({at(50, 0, 0), at(51, 0, 0)});
    EXPECT_EQ(t.node(1).x, 7.0);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_EQ(copy.count(), 3u) << "the copy's insertion also cut its branch at joint 1";
}
