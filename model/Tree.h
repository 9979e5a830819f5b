#pragma once

#include <vector>

// One tree node. Positions are in physical units (voxel index times voxel size, no origin).
// `connections` counts the branch ends at the node plus two for every branch passing through it:
// below 2 a tip, above 2 a joint.
struct NodeIn3D
{
    double x;
    double y;
    double z;
    unsigned int connections;
    float diameter;
};

// One branch: indices into the tree's node list, in order along the branch.
struct BasicBranch
{
    std::vector<unsigned int> nodeIndices;
};

// A vessel tree: shared nodes stored once, branches as index lists. Held and passed by value.
class Tree
{
public:
    explicit Tree(double mergeTolerance);

    // Queries; none changes the tree.
    unsigned int nodeCount() const;
    unsigned int count() const;                  // number of branches
    int count(unsigned int branch) const;        // nodes in a branch, -1 when there is no such branch
    std::vector<NodeIn3D> branch(unsigned int branch) const;
    NodeIn3D node(unsigned int branch, unsigned int position) const;
    unsigned int nodeIndex(unsigned int branch, unsigned int position) const;
    NodeIn3D node(unsigned int node) const;
    double getMergeTolerance() const { return mergeTolerance; }

    // Setters; false and nothing changed when the node does not exist.
    bool setNode(NodeIn3D record, unsigned int node);
    bool setNode(unsigned int node, double x, double y, double z);
    bool setDiameter(unsigned int node, double diameter);

    // Number of groups of branches linked through shared end nodes. When groupOfBranch is not null
    // it receives, for each of the count() branches, its group number (0, 1, ... in order of first
    // appearance along the branch list).
    unsigned int disconnectedNumber(int* groupOfBranch) const;

    // Branch structure.
    bool addBranch(std::vector<NodeIn3D> nodeList);
    bool addBranchLoops(std::vector<NodeIn3D> nodeList);
    void cutBranches();
    bool expandBranch(unsigned int branch, unsigned int position, std::vector<NodeIn3D> extension);
    bool removeBranch(unsigned int branch);

    // Tree text file: format 0 "@TreeSkeleton2014_Internal", 1 "@TreeSkeleton2014_Simple".
    bool save(char const* fileName, unsigned int format) const;
    bool load(char const* fileName);

private:
    bool insertBranch(std::vector<NodeIn3D>& nodeList, bool closeLoops);
    bool matches(NodeIn3D const& a, NodeIn3D const& b) const;

    std::vector<NodeIn3D> nodes;
    std::vector<BasicBranch> branches;
    double mergeTolerance;
};
