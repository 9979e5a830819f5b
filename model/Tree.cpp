#include "Tree.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
const std::uint32_t noNode = 0xffffffffu;     // no node, branch position or occurrence
const std::uint32_t unusedSlot = 0xffffffffu; // Lookup::Cell::head of a free hash slot
const std::uint32_t chainEnd = 0xfffffffeu;   // end of a cell's chain of nodes
} // namespace

Tree::Tree(double mergeTolerance) : mergeTolerance(mergeTolerance) {}

unsigned int Tree::nodeCount() const { return static_cast<unsigned int>(nodes.size()); }

unsigned int Tree::count() const { return static_cast<unsigned int>(branches.size()); }

int Tree::count(unsigned int b) const
{
    if (b >= branches.size())
        return -1;
    return static_cast<int>(branches[b].nodeIndices.size());
}

std::vector<NodeIn3D> Tree::branch(unsigned int b) const
{
    std::vector<NodeIn3D> result;
    if (b >= branches.size())
        return result;
    result.reserve(branches[b].nodeIndices.size());
    for (unsigned int index : branches[b].nodeIndices)
        result.push_back(node(index));
    return result;
}

NodeIn3D Tree::node(unsigned int b, unsigned int position) const
{
    if (b >= branches.size() || position >= branches[b].nodeIndices.size())
        return NodeIn3D{0, 0, 0, 0, 0};
    return node(branches[b].nodeIndices[position]);
}

unsigned int Tree::nodeIndex(unsigned int b, unsigned int position) const
{
    return branches[b].nodeIndices[position];
}

NodeIn3D Tree::node(unsigned int n) const
{
    if (n >= nodes.size())
        return NodeIn3D{0, 0, 0, 0, 0};
    return nodes[n];
}

bool Tree::setNode(NodeIn3D record, unsigned int n)
{
    if (n >= nodes.size())
        return false;
    store(n, record);
    noteConnections(n);
    return true;
}

bool Tree::setNode(unsigned int n, double x, double y, double z)
{
    if (n >= nodes.size())
        return false;
    NodeIn3D moved = nodes[n];
    moved.x = x;
    moved.y = y;
    moved.z = z;
    store(n, moved);
    return true;
}

bool Tree::setDiameter(unsigned int n, double diameter)
{
    if (n >= nodes.size())
        return false;
    nodes[n].diameter = static_cast<float>(diameter);
    return true;
}

unsigned int Tree::disconnectedNumber(int* groupOfBranch) const
{
    // Label propagation over the branches' end nodes; interior nodes do not link branches.
    std::vector<unsigned int> label(nodes.size(), 0);
    for (std::size_t k = 0; k < branches.size(); ++k)
    {
        const unsigned int f = branches[k].nodeIndices.front();
        const unsigned int l = branches[k].nodeIndices.back();
        if (label[f] == 0 && label[l] == 0)
            label[f] = label[l] = static_cast<unsigned int>(k + 1);
        else if (label[f] == 0)
            label[f] = label[l];
        else if (label[l] == 0)
            label[l] = label[f];
        else if (label[f] != label[l])
        {
            const unsigned int from = label[f];
            const unsigned int to = label[l];
            for (unsigned int& value : label)
                if (value == from)
                    value = to;
        }
    }

    std::vector<unsigned int> used(branches.size() + 1, 0);
    for (unsigned int value : label)
        if (value != 0)
            ++used[value];
    unsigned int groups = 0;
    for (std::size_t v = 1; v < used.size(); ++v)
        if (used[v] > 0)
            ++groups;

    if (groupOfBranch)
    {
        // Renumber labels 0, 1, 2, ... in order of first appearance along the branch list.
        std::vector<int> renumbered(branches.size() + 1, -1);
        int next = 0;
        for (std::size_t k = 0; k < branches.size(); ++k)
        {
            const unsigned int value = label[branches[k].nodeIndices.front()];
            if (renumbered[value] < 0)
                renumbered[value] = next++;
            groupOfBranch[k] = renumbered[value];
        }
    }
    return groups;
}

namespace
{
const double loopReach = 1.1;
const double loopStartDistance = 100.0;
// Walks of the grid that have visited this many nodes, more than a quarter of all nodes up to there,
// go on as a plain scan, which reads the node list in order and is then as quick or quicker.
const std::uint32_t denseWalk = 1024;

struct EndScan
{
    long match = -1;      // first existing node that matches the end, -1 for none
    long candidate = -1;  // nearest neighbouring node seen before the scan ended, -1 for none
};

// The merge test and the loop candidate test: per axis and inclusive; NaN never compares true.
bool withinOnEveryAxis(NodeIn3D const& a, NodeIn3D const& b, double limit)
{
    return std::fabs(a.x - b.x) <= limit && std::fabs(a.y - b.y) <= limit && std::fabs(a.z - b.z) <= limit;
}

double squaredDistance(NodeIn3D const& a, NodeIn3D const& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
} // namespace

bool Tree::addBranch(std::vector<NodeIn3D> nodeList) { return insertBranch(nodeList, false); }

bool Tree::addBranchLoops(std::vector<NodeIn3D> nodeList) { return insertBranch(nodeList, true); }

// Shared body of addBranch and addBranchLoops.
//
// A one-node list is treated as a first end only: it is matched like a first end, gets count 1
// (plus the matched node's count) and, with loop closing, only a first-end candidate.
// When both ends of a longer list match the same existing node, that node takes the last end's
// position and diameter and its count rises by two, one for each branch end that meets it.
bool Tree::insertBranch(std::vector<NodeIn3D>& v, bool closeLoops)
{
    if (v.empty())
        return false;
    const std::size_t k = v.size();
    const unsigned int existing = nodeCount();

    for (std::size_t i = 0; i < k; ++i)
        v[i].connections = (i == 0 || i == k - 1) ? 1 : 2;

    ensureLookup();

    // Scan the existing nodes for one end, in index order; bestDistance carries over from the first
    // end's scan to the last end's. Only nodes within the reach of the tests can change the result,
    // so where the grid can list them, the scan visits just those, still in index order.
    const double reach = closeLoops ? std::max(mergeTolerance, loopReach) : mergeTolerance;
    // Everything the tests read is copied into locals, so that the compiler may keep it in registers;
    // loop closing is a constant of each of the scan's two instances.
    auto scan = [&](NodeIn3D const& endNode, double& bestDistance, auto loops) {
        const NodeIn3D end = endNode;
        const double tolerance = mergeTolerance;
        NodeIn3D const* const all = nodes.data();
        double best = bestDistance;
        EndScan result;
        auto visit = [&](unsigned int n) {
            if (withinOnEveryAxis(end, all[n], tolerance))
            {
                result.match = n;
                result.candidate = -1;
                return true;
            }
            if (decltype(loops)::value && withinOnEveryAxis(end, all[n], loopReach))
            {
                const double d = squaredDistance(end, all[n]);
                if (d < best)
                {
                    best = d;
                    result.candidate = n;
                }
            }
            return false;
        };
        for (unsigned int n = visitNear(end, reach, existing, visit); n < existing; ++n)
            if (visit(n))
                break;
        bestDistance = best;
        return result;
    };
    auto scanEnd = [&](NodeIn3D const& end, double& bestDistance) {
        return closeLoops ? scan(end, bestDistance, std::true_type()) : scan(end, bestDistance, std::false_type());
    };

    double bestDistance = loopStartDistance;
    const EndScan first = scanEnd(v[0], bestDistance);
    EndScan last;
    if (k > 1)
        last = scanEnd(v[k - 1], bestDistance);

    std::vector<unsigned int> indices(k);
    unsigned int next = existing;
    if (first.match >= 0)
    {
        indices[0] = static_cast<unsigned int>(first.match);
        v[0].connections += nodes[first.match].connections;
    }
    else
        indices[0] = next++;
    for (std::size_t i = 1; i + 1 < k; ++i)
        indices[i] = next++;
    if (k > 1)
    {
        if (last.match >= 0)
        {
            indices[k - 1] = static_cast<unsigned int>(last.match);
            v[k - 1].connections += nodes[last.match].connections;
            if (last.match == first.match)
                v[k - 1].connections += 1; // the first end met this node too
        }
        else
            indices[k - 1] = next++;
    }

    nodes.resize(next);
    lookup.nextInCell.resize(next, noNode);
    lookup.occurrenceHead.resize(next, noNode);
    for (std::size_t i = 0; i < k; ++i)
    {
        if (indices[i] < existing)
            store(indices[i], v[i]);
        else
        {
            nodes[indices[i]] = v[i];
            gridInsert(indices[i]);
        }
    }

    if (first.candidate >= 0)
        indices.insert(indices.begin(), static_cast<unsigned int>(first.candidate));
    if (last.candidate >= 0)
        indices.push_back(static_cast<unsigned int>(last.candidate));

    branches.push_back(BasicBranch{std::move(indices)});
    lookup.jointFrom.push_back(noNode);
    addBranchInteriors(count() - 1);
    if (first.match >= 0)
        noteConnections(static_cast<unsigned int>(first.match));
    if (last.match >= 0)
        noteConnections(static_cast<unsigned int>(last.match));
    cutBranches();
    return true;
}

// Cuts every branch that holds an interior joint at its first one. Only the branches that may hold
// one (see Lookup::pending) are looked at, in branch order, which cuts the same branches at the same
// positions and appends the pieces in the same order as a pass over all branches.
void Tree::cutBranches()
{
    ensureLookup();
    std::vector<std::uint32_t> work;
    work.swap(lookup.pending);
    std::sort(work.begin(), work.end());
    work.erase(std::unique(work.begin(), work.end()), work.end());

    for (std::uint32_t b : work)
    {
        const std::uint32_t from = lookup.jointFrom[b];
        if (from == noNode)
            continue;
        lookup.jointFrom[b] = noNode;
        std::vector<unsigned int>& list = branches[b].nodeIndices;
        std::size_t p = std::max<std::size_t>(from, 1);
        while (p + 1 < list.size() && nodes[list[p]].connections < 3)
            ++p;
        if (p + 1 >= list.size())
            continue;

        // Positions p to the end become a new branch; the joint at p is an end of both pieces.
        const unsigned int tailNumber = count();
        std::uint32_t tailJoint = noNode;
        removeInterior(list[p], b, static_cast<unsigned int>(p));
        for (std::size_t q = p + 1; q + 1 < list.size(); ++q)
        {
            moveInterior(list[q], b, static_cast<unsigned int>(q), tailNumber, static_cast<unsigned int>(q - p));
            if (tailJoint == noNode && nodes[list[q]].connections >= 3)
                tailJoint = static_cast<std::uint32_t>(q - p);
        }
        BasicBranch tail{std::vector<unsigned int>(list.begin() + p, list.end())};
        list.resize(p + 1);
        branches.push_back(std::move(tail)); // may reallocate: `list` is not used after this
        lookup.jointFrom.push_back(tailJoint);
        if (tailJoint != noNode)
            lookup.pending.push_back(tailNumber);
    }
}

bool Tree::expandBranch(unsigned int b, unsigned int position, std::vector<NodeIn3D> extension)
{
    if (b >= branches.size() || extension.empty())
        return false;
    std::vector<unsigned int>& list = branches[b].nodeIndices;
    const unsigned int lastPosition = static_cast<unsigned int>(list.size() - 1);
    if (position != 0 && position != lastPosition)
        return false;
    const unsigned int tip = list[position];
    if (nodes[tip].connections != 1)
        return false;

    ensureLookup();
    removeBranchInteriors(b);
    if (position == 0 && lastPosition != 0)
        std::reverse(list.begin(), list.end());
    nodes[tip].connections += 1;

    const unsigned int first = nodeCount();
    for (std::size_t j = 0; j < extension.size(); ++j)
    {
        NodeIn3D added = extension[j];
        added.connections = (j + 1 == extension.size()) ? 1 : 2;
        nodes.push_back(added);
        lookup.nextInCell.push_back(noNode);
        lookup.occurrenceHead.push_back(noNode);
        gridInsert(static_cast<unsigned int>(nodes.size() - 1));
        list.push_back(static_cast<unsigned int>(first + j));
    }
    addBranchInteriors(b);
    noteConnections(tip);
    return true;
}

bool Tree::removeBranch(unsigned int b)
{
    if (b >= branches.size())
        return false;
    // Node and branch numbers change throughout; the lookup is built again when next needed.
    invalidateLookup();

    auto lower = [](unsigned int& c) {
        if (c > 0)
            --c;
    };
    {
        const std::vector<unsigned int>& list = branches[b].nodeIndices;
        for (std::size_t p = 1; p + 1 < list.size(); ++p)
            nodes[list[p]].connections = 0;
        lower(nodes[list.front()].connections);
        if (list.size() > 1)
            lower(nodes[list.back()].connections);
    }
    branches.erase(branches.begin() + b);

    // Erase the nodes whose count fell to 0, except those a remaining branch still uses: such a node
    // gets the count those branches give it (1 per branch end, 2 per pass).
    std::vector<unsigned int> uses(nodes.size(), 0);
    for (BasicBranch const& branch : branches)
    {
        const std::vector<unsigned int>& list = branch.nodeIndices;
        for (std::size_t p = 0; p < list.size(); ++p)
            uses[list[p]] += (p == 0 || p + 1 == list.size()) ? 1 : 2;
    }
    std::vector<unsigned int> renumber(nodes.size());
    std::size_t kept = 0;
    for (std::size_t n = 0; n < nodes.size(); ++n)
    {
        if (nodes[n].connections == 0)
        {
            if (uses[n] == 0)
                continue;
            nodes[n].connections = uses[n];
        }
        renumber[n] = static_cast<unsigned int>(kept);
        nodes[kept++] = nodes[n];
    }
    nodes.resize(kept);
    for (BasicBranch& branch : branches)
        for (unsigned int& index : branch.nodeIndices)
            index = renumber[index];

    // Join one pair of branches that meet at a node where exactly two branch ends remain.
    for (std::size_t i = 0; i < branches.size(); ++i)
    {
        const std::vector<unsigned int>& bi = branches[i].nodeIndices;
        bool pIsFirstOfI;
        if (nodes[bi.front()].connections == 2)
            pIsFirstOfI = true;
        else if (nodes[bi.back()].connections == 2)
            pIsFirstOfI = false;
        else
            continue;
        const unsigned int p = pIsFirstOfI ? bi.front() : bi.back();

        for (std::size_t j = i + 1; j < branches.size(); ++j)
        {
            const std::vector<unsigned int>& bj = branches[j].nodeIndices;
            bool pIsFirstOfJ;
            if (bj.front() == p)
                pIsFirstOfJ = true;
            else if (bj.back() == p)
                pIsFirstOfJ = false;
            else
                continue;

            std::vector<unsigned int> joined;
            joined.reserve(bi.size() + bj.size() - 1);
            if (pIsFirstOfI && pIsFirstOfJ)
            {
                joined.assign(bj.rbegin(), bj.rend() - 1);
                joined.insert(joined.end(), bi.begin(), bi.end());
            }
            else if (!pIsFirstOfI && pIsFirstOfJ)
            {
                joined.assign(bi.begin(), bi.end());
                joined.insert(joined.end(), bj.begin() + 1, bj.end());
            }
            else if (pIsFirstOfI && !pIsFirstOfJ)
            {
                joined.assign(bj.begin(), bj.end());
                joined.insert(joined.end(), bi.begin() + 1, bi.end());
            }
            else
            {
                joined.assign(bi.begin(), bi.end());
                joined.insert(joined.end(), bj.rbegin() + 1, bj.rend());
            }
            branches.erase(branches.begin() + j);
            branches.erase(branches.begin() + i);
            branches.push_back(BasicBranch{std::move(joined)});
            return true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lookup structures

void Tree::Lookup::swap(Lookup& other) noexcept
{
    std::swap(valid, other.valid);
    std::swap(grid, other.grid);
    std::swap(cellSize, other.cellSize);
    std::swap(gridBound, other.gridBound);
    cells.swap(other.cells);
    std::swap(usedCells, other.usedCells);
    nextInCell.swap(other.nextInCell);
    std::swap(outside, other.outside);
    occurrenceHead.swap(other.occurrenceHead);
    occurrences.swap(other.occurrences);
    std::swap(freeOccurrence, other.freeOccurrence);
    jointFrom.swap(other.jointFrom);
    pending.swap(other.pending);
}

void Tree::invalidateLookup()
{
    Lookup empty;
    lookup.swap(empty);
}

void Tree::ensureLookup()
{
    if (lookup.valid)
        return;
    invalidateLookup();
    // Cells wider than twice the widest reach of the insertion tests, so that the nodes within reach
    // of a point lie in at most 2 cells per axis. Cell indices must fit in 32 bits: nodes beyond
    // 2^24 cells from the origin are kept in a plain list instead.
    const double cell = std::max(mergeTolerance, loopReach) * 2.5;
    const double bound = cell * 16777216.0;
    lookup.grid = std::isfinite(mergeTolerance) && std::isfinite(bound);
    if (lookup.grid)
    {
        lookup.cellSize = cell;
        lookup.gridBound = bound;
    }
    lookup.valid = true;
    lookup.outside = Lookup::Chain{chainEnd, chainEnd};
    lookup.nextInCell.assign(nodes.size(), chainEnd);
    lookup.occurrenceHead.assign(nodes.size(), noNode);
    for (unsigned int n = 0; n < nodeCount(); ++n)
        gridInsert(n);
    lookup.jointFrom.assign(branches.size(), noNode);
    for (unsigned int b = 0; b < count(); ++b)
        addBranchInteriors(b);
}

bool Tree::cellOf(NodeIn3D const& node, std::int32_t cell[3]) const
{
    const double position[3] = {node.x, node.y, node.z};
    for (int a = 0; a < 3; ++a)
    {
        if (!(std::fabs(position[a]) <= lookup.gridBound)) // also false for NaN
            return false;
        cell[a] = static_cast<std::int32_t>(std::floor(position[a] / lookup.cellSize));
    }
    return true;
}

std::size_t Tree::findCell(std::int32_t const cell[3]) const
{
    std::uint64_t h = static_cast<std::uint32_t>(cell[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint32_t>(cell[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint32_t>(cell[2]) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    const std::size_t mask = lookup.cells.size() - 1;
    std::size_t slot = static_cast<std::size_t>(h) & mask;
    while (true)
    {
        Lookup::Cell const& c = lookup.cells[slot];
        if (c.chain.head == unusedSlot || (c.x == cell[0] && c.y == cell[1] && c.z == cell[2]))
            return slot;
        slot = (slot + 1) & mask;
    }
}

// Links a node into a chain at its place in index order. New nodes have the highest index so far and
// go to the tail at once; a node that moved walks from the head.
void Tree::Lookup::insert(Chain& chain, std::uint32_t n)
{
    if (chain.head == chainEnd || chain.tail < n)
    {
        nextInCell[n] = chainEnd;
        (chain.head == chainEnd ? chain.head : nextInCell[chain.tail]) = n;
        chain.tail = n;
        return;
    }
    std::uint32_t* link = &chain.head;
    while (*link < n)
        link = &nextInCell[*link];
    nextInCell[n] = *link;
    *link = n;
}

void Tree::Lookup::remove(Chain& chain, std::uint32_t n)
{
    std::uint32_t previous = chainEnd;
    for (std::uint32_t* link = &chain.head; *link != chainEnd && *link <= n; link = &nextInCell[*link])
    {
        if (*link == n)
        {
            *link = nextInCell[n];
            if (chain.tail == n)
                chain.tail = previous;
            return;
        }
        previous = *link;
    }
}

void Tree::gridInsert(unsigned int n)
{
    if (!lookup.valid || !lookup.grid)
        return;
    std::int32_t cell[3];
    if (!cellOf(nodes[n], cell))
    {
        lookup.insert(lookup.outside, n);
        return;
    }
    if ((lookup.usedCells + 1) * 2 > lookup.cells.size())
    {
        std::vector<Lookup::Cell> old;
        old.swap(lookup.cells);
        lookup.cells.assign(std::max<std::size_t>(64, old.size() * 2), Lookup::Cell{0, 0, 0, {unusedSlot, unusedSlot}});
        for (Lookup::Cell const& c : old)
            if (c.chain.head != unusedSlot)
            {
                const std::int32_t key[3] = {c.x, c.y, c.z};
                lookup.cells[findCell(key)] = c;
            }
    }
    Lookup::Cell& c = lookup.cells[findCell(cell)];
    if (c.chain.head == unusedSlot)
    {
        c = Lookup::Cell{cell[0], cell[1], cell[2], {chainEnd, chainEnd}};
        ++lookup.usedCells;
    }
    lookup.insert(c.chain, n);
}

// Replaces an existing node's record, moving the node in the grid only when its cell changes.
void Tree::store(unsigned int n, NodeIn3D const& record)
{
    if (lookup.valid && lookup.grid)
    {
        std::int32_t from[3], to[3];
        const bool wasInGrid = cellOf(nodes[n], from);
        const bool isInGrid = cellOf(record, to);
        if (wasInGrid != isInGrid || (wasInGrid && !std::equal(from, from + 3, to)))
        {
            gridRemove(n);
            nodes[n] = record;
            gridInsert(n);
            return;
        }
    }
    nodes[n] = record;
}

void Tree::gridRemove(unsigned int n)
{
    if (!lookup.valid || !lookup.grid)
        return;
    std::int32_t cell[3];
    if (!cellOf(nodes[n], cell))
    {
        lookup.remove(lookup.outside, n);
        return;
    }
    if (lookup.cells.empty())
        return;
    Lookup::Cell& c = lookup.cells[findCell(cell)];
    if (c.chain.head != unusedSlot)
        lookup.remove(c.chain, n);
}

// Visits, in ascending index order, the nodes below `existing` that may lie within `reach` of `point`
// on every axis (a superset: the visitor applies the exact tests), until the visitor returns true.
// The chains of the cells in reach and of the nodes outside the grid are merged as they are walked,
// so the work stops with the first match, as a plain scan does.
// Returns the node from which the caller carries on with a plain scan: `existing` when nothing is
// left to visit, 0 when the grid cannot answer, and the node after the last one visited when nodes
// in reach turn out to be so dense among the lower indices that a plain scan is the cheaper walk.
template <class Visit>
unsigned int Tree::visitNear(NodeIn3D const& point, double reach, unsigned int existing, Visit visit) const
{
    if (!lookup.grid)
        return 0;
    const double position[3] = {point.x, point.y, point.z};
    std::int64_t low[3], high[3];
    for (int a = 0; a < 3; ++a)
    {
        const double v = position[a];
        if (!(std::fabs(v) <= lookup.gridBound))
            return 0;
        // The margin covers the rounding of the per-axis test and of these sums, so that every node
        // that passes the test lies in a listed cell.
        const double margin = 1e-9 * (std::fabs(v) + std::fabs(reach));
        low[a] = static_cast<std::int64_t>(std::floor(((v - reach) - margin) / lookup.cellSize));
        high[a] = static_cast<std::int64_t>(std::floor(((v + reach) + margin) / lookup.cellSize));
        // Cells are wider than twice the reach: at most two per axis.
        if (high[a] - low[a] > 1)
            return 0;
    }

    // Current position in each chain; chainEnd sorts above every node index.
    std::uint32_t at[9];
    int chains = 0;
    if (!lookup.cells.empty())
        for (std::int64_t x = low[0]; x <= high[0]; ++x)
            for (std::int64_t y = low[1]; y <= high[1]; ++y)
                for (std::int64_t z = low[2]; z <= high[2]; ++z)
                {
                    const std::int32_t key[3] = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                 static_cast<std::int32_t>(z)};
                    Lookup::Cell const& c = lookup.cells[findCell(key)];
                    if (c.chain.head != unusedSlot && c.chain.head != chainEnd)
                        at[chains++] = c.chain.head;
                }
    if (lookup.outside.head != chainEnd)
        at[chains++] = lookup.outside.head;

    // Walk the chain with the lowest node while it stays below the lowest node of the others.
    std::uint32_t visited = 0;
    while (true)
    {
        int current = 0;
        std::uint32_t limit = chainEnd;
        for (int i = 1; i < chains; ++i)
        {
            if (at[i] < at[current])
            {
                limit = at[current];
                current = i;
            }
            else
                limit = std::min(limit, at[i]);
        }
        if (chains == 0 || at[current] >= existing)
            return existing;
        std::uint32_t n = at[current];
        do
        {
            if (visit(n))
                return existing;
            if (++visited >= denseWalk && visited > (n + 1) / 4)
                return n + 1;
            n = lookup.nextInCell[n];
        } while (n < limit && n < existing);
        at[current] = n;
    }
}

void Tree::addInterior(unsigned int node, unsigned int branch, unsigned int position)
{
    std::uint32_t id;
    if (lookup.freeOccurrence != noNode)
    {
        id = lookup.freeOccurrence;
        lookup.freeOccurrence = lookup.occurrences[id].next;
    }
    else
    {
        id = static_cast<std::uint32_t>(lookup.occurrences.size());
        lookup.occurrences.push_back(Lookup::Occurrence{});
    }
    lookup.occurrences[id] = Lookup::Occurrence{branch, position, lookup.occurrenceHead[node]};
    lookup.occurrenceHead[node] = id;
}

void Tree::removeInterior(unsigned int node, unsigned int branch, unsigned int position)
{
    for (std::uint32_t* link = &lookup.occurrenceHead[node]; *link != noNode;
         link = &lookup.occurrences[*link].next)
    {
        Lookup::Occurrence& o = lookup.occurrences[*link];
        if (o.branch == branch && o.position == position)
        {
            const std::uint32_t id = *link;
            *link = o.next;
            o.next = lookup.freeOccurrence;
            lookup.freeOccurrence = id;
            return;
        }
    }
}

void Tree::moveInterior(unsigned int node, unsigned int branch, unsigned int position, unsigned int newBranch,
                        unsigned int newPosition)
{
    for (std::uint32_t id = lookup.occurrenceHead[node]; id != noNode; id = lookup.occurrences[id].next)
    {
        Lookup::Occurrence& o = lookup.occurrences[id];
        if (o.branch == branch && o.position == position)
        {
            o.branch = newBranch;
            o.position = newPosition;
            return;
        }
    }
}

// Records the interior positions of a branch and where its first joint is.
void Tree::addBranchInteriors(unsigned int b)
{
    std::vector<unsigned int> const& list = branches[b].nodeIndices;
    std::uint32_t joint = noNode;
    for (std::size_t p = 1; p + 1 < list.size(); ++p)
    {
        addInterior(list[p], b, static_cast<unsigned int>(p));
        if (joint == noNode && nodes[list[p]].connections >= 3)
            joint = static_cast<std::uint32_t>(p);
    }
    if (joint != noNode && lookup.jointFrom[b] == noNode)
        lookup.pending.push_back(b);
    lookup.jointFrom[b] = joint;
}

void Tree::removeBranchInteriors(unsigned int b)
{
    std::vector<unsigned int> const& list = branches[b].nodeIndices;
    for (std::size_t p = 1; p + 1 < list.size(); ++p)
        removeInterior(list[p], b, static_cast<unsigned int>(p));
}

// A node whose count is now 3 or more is a joint inside every branch that passes through it.
void Tree::noteConnections(unsigned int n)
{
    if (!lookup.valid || nodes[n].connections < 3)
        return;
    for (std::uint32_t id = lookup.occurrenceHead[n]; id != noNode; id = lookup.occurrences[id].next)
    {
        Lookup::Occurrence const& o = lookup.occurrences[id];
        if (lookup.jointFrom[o.branch] == noNode)
            lookup.pending.push_back(o.branch);
        lookup.jointFrom[o.branch] = std::min(lookup.jointFrom[o.branch], o.position);
    }
}

void scaleNodePositions(Tree& tree, double const factor[3])
{
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
    {
        const NodeIn3D node = tree.node(n);
        tree.setNode(n, node.x * factor[0], node.y * factor[1], node.z * factor[2]);
    }
}
