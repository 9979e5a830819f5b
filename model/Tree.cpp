#include "Tree.h"

#include <algorithm>
#include <cmath>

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
    nodes[n] = record;
    return true;
}

bool Tree::setNode(unsigned int n, double x, double y, double z)
{
    if (n >= nodes.size())
        return false;
    nodes[n].x = x;
    nodes[n].y = y;
    nodes[n].z = z;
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

bool Tree::matches(NodeIn3D const& a, NodeIn3D const& b) const
{
    // Per axis and inclusive; NaN never compares true.
    return std::fabs(a.x - b.x) <= mergeTolerance && std::fabs(a.y - b.y) <= mergeTolerance &&
           std::fabs(a.z - b.z) <= mergeTolerance;
}

namespace
{
const double loopReach = 1.1;
const double loopStartDistance = 100.0;

struct EndScan
{
    long match = -1;      // first existing node that matches the end, -1 for none
    long candidate = -1;  // nearest neighbouring node seen before the scan ended, -1 for none
};

bool inLoopReach(NodeIn3D const& a, NodeIn3D const& b)
{
    return std::fabs(a.x - b.x) <= loopReach && std::fabs(a.y - b.y) <= loopReach &&
           std::fabs(a.z - b.z) <= loopReach;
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

    // Scan the existing nodes for one end; bestDistance carries over from the first end's scan to
    // the last end's.
    auto scan = [&](NodeIn3D const& end, double& bestDistance) {
        EndScan result;
        for (unsigned int n = 0; n < existing; ++n)
        {
            if (matches(end, nodes[n]))
            {
                result.match = n;
                result.candidate = -1;
                break;
            }
            if (closeLoops && inLoopReach(end, nodes[n]))
            {
                const double d = squaredDistance(end, nodes[n]);
                if (d < bestDistance)
                {
                    bestDistance = d;
                    result.candidate = n;
                }
            }
        }
        return result;
    };

    double bestDistance = loopStartDistance;
    const EndScan first = scan(v[0], bestDistance);
    EndScan last;
    if (k > 1)
        last = scan(v[k - 1], bestDistance);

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
    for (std::size_t i = 0; i < k; ++i)
        nodes[indices[i]] = v[i];

    if (first.candidate >= 0)
        indices.insert(indices.begin(), static_cast<unsigned int>(first.candidate));
    if (last.candidate >= 0)
        indices.push_back(static_cast<unsigned int>(last.candidate));

    branches.push_back(BasicBranch{std::move(indices)});
    cutBranches();
    return true;
}

void Tree::cutBranches()
{
    const std::size_t existing = branches.size();
    for (std::size_t b = 0; b < existing; ++b)
    {
        std::vector<unsigned int>& list = branches[b].nodeIndices;
        for (std::size_t p = 1; p + 1 < list.size(); ++p)
        {
            if (nodes[list[p]].connections >= 3)
            {
                BasicBranch tail{std::vector<unsigned int>(list.begin() + p, list.end())};
                list.resize(p + 1);
                branches.push_back(std::move(tail)); // may reallocate: `list` is not used after this
                break;
            }
        }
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

    if (position == 0 && lastPosition != 0)
        std::reverse(list.begin(), list.end());
    nodes[tip].connections += 1;

    const unsigned int first = nodeCount();
    for (std::size_t j = 0; j < extension.size(); ++j)
    {
        NodeIn3D added = extension[j];
        added.connections = (j + 1 == extension.size()) ? 1 : 2;
        nodes.push_back(added);
        list.push_back(static_cast<unsigned int>(first + j));
    }
    return true;
}

bool Tree::removeBranch(unsigned int b)
{
    if (b >= branches.size())
        return false;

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
