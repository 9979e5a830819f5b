#pragma once

#include <cstdint>
#include <string>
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
    // save returns false, leaving any existing file as it was, for another format, for a tree holding a
    // position or diameter that is not finite, and when the file cannot be written in full; an existing
    // file gets the new content only once it is complete (see model/FileReplace.h). When `why` is not
    // null it receives the reason of a failure, with the system's error text, or else an empty text.
    // load returns false, leaving the tree as it was, for a file that cannot be opened or read.
    bool save(char const* fileName, unsigned int format, std::string* why = nullptr) const;
    bool load(char const* fileName);

private:
    // Search structures derived from the nodes and branches: a hash of grid cells over the node
    // positions, so that insertion looks only at the nodes near a branch end, and for every node the
    // branches that pass through it, so that cutting visits only branches that may hold a joint.
    // A copy of a tree starts without them; they are built when first needed and then kept up to date.
    struct Lookup
    {
        // Nodes linked through nextInCell in ascending index order, so that a walk meets them in the
        // order of a plain scan.
        struct Chain
        {
            std::uint32_t head, tail;
        };
        struct Cell
        {
            std::int32_t x, y, z;
            Chain chain; // chain.head is unusedSlot for an unused slot
        };
        struct Occurrence // an interior position of a node in a branch
        {
            std::uint32_t branch, position, next;
        };

        Lookup() = default;
        Lookup(Lookup const&) {}
        Lookup& operator=(Lookup const&)
        {
            Lookup empty;
            swap(empty);
            return *this;
        }
        Lookup(Lookup&& other) noexcept { swap(other); }
        Lookup& operator=(Lookup&& other) noexcept
        {
            Lookup empty;
            swap(empty);
            swap(other);
            return *this;
        }
        void swap(Lookup& other) noexcept;
        void insert(Chain& chain, std::uint32_t node);
        void remove(Chain& chain, std::uint32_t node);

        bool valid = false;
        // Grid over the node positions; not used when the tolerance gives no usable cell size.
        bool grid = false;
        double cellSize = 0;
        double gridBound = 0;                  // nodes with a coordinate beyond it stay out of the grid
        std::vector<Cell> cells;               // open addressing, size a power of two
        std::size_t usedCells = 0;
        std::vector<std::uint32_t> nextInCell; // per node
        Chain outside{};                       // nodes not in the grid (non-finite or far coordinates)
        // Interior occurrences of nodes in branches.
        std::vector<std::uint32_t> occurrenceHead; // per node
        std::vector<Occurrence> occurrences;
        std::uint32_t freeOccurrence = 0xffffffffu;
        // Per branch: the first interior position that may hold a joint (none when there is none), and
        // the branches that may hold one.
        std::vector<std::uint32_t> jointFrom;
        std::vector<std::uint32_t> pending;
    };

    bool insertBranch(std::vector<NodeIn3D>& nodeList, bool closeLoops);

    void ensureLookup();
    void invalidateLookup();
    bool cellOf(NodeIn3D const& node, std::int32_t cell[3]) const;
    std::size_t findCell(std::int32_t const cell[3]) const;
    void gridInsert(unsigned int node);
    void store(unsigned int node, NodeIn3D const& record);
    void gridRemove(unsigned int node);
    template <class Visit>
    unsigned int visitNear(NodeIn3D const& point, double reach, unsigned int existing, Visit visit) const;
    void addInterior(unsigned int node, unsigned int branch, unsigned int position);
    void removeInterior(unsigned int node, unsigned int branch, unsigned int position);
    void moveInterior(unsigned int node, unsigned int branch, unsigned int position, unsigned int newBranch,
                      unsigned int newPosition);
    void addBranchInteriors(unsigned int branch);
    void removeBranchInteriors(unsigned int branch);
    void noteConnections(unsigned int node);

    std::vector<NodeIn3D> nodes;
    std::vector<BasicBranch> branches;
    double mergeTolerance;
    Lookup lookup;
};

// Multiplies every node position by a per-axis factor, e.g. voxel indices by the voxel size.
void scaleNodePositions(Tree& tree, double const factor[3]);
