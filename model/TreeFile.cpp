// The tree text file, in its Internal and Simple variants.
#include "Tree.h"

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace
{
const char* const internalKeyword = "@TreeSkeleton2014_Internal";
const char* const simpleKeyword = "@TreeSkeleton2014_Simple";
const char* const allNodesKeyword = "@NumberOfAllNodes";
const char* const branchesKeyword = "@NumberOfBranches";
const char* const nodesKeyword = "@NumberOfNodes";

// Numbers go through streams fixed to the classic locale, so the process locale never changes
// the decimal separator or adds digit grouping.
void writeNode(std::ostream& out, NodeIn3D const& n)
{
    out << '\t' << n.x << ' ' << n.y << ' ' << n.z << ' ' << n.connections << ' '
        << static_cast<double>(n.diameter) << '\n';
}

bool readNode(std::istream& in, NodeIn3D& n)
{
    return static_cast<bool>(in >> n.x >> n.y >> n.z >> n.connections >> n.diameter);
}

bool readKeyword(std::istream& in, const char* keyword)
{
    std::string token;
    return (in >> token) && token == keyword;
}

// A count that must be at least 1. Nothing is sized from it: records are appended as they are read,
// so a file announcing more than it holds fails at its end without a large allocation.
bool readCount(std::istream& in, int& value)
{
    return (in >> value) && value >= 1;
}
} // namespace

bool Tree::save(char const* fileName, unsigned int format) const
{
    if (format > 1)
        return false;

    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (format == 0)
    {
        out << internalKeyword << '\n' << allNodesKeyword << ' ' << nodes.size() << '\n';
        for (NodeIn3D const& n : nodes)
            writeNode(out, n);
        out << branchesKeyword << ' ' << branches.size() << '\n';
        for (BasicBranch const& b : branches)
        {
            out << '\t' << b.nodeIndices.size();
            for (unsigned int index : b.nodeIndices)
                out << ' ' << index;
            out << '\n';
        }
    }
    else
    {
        out << simpleKeyword << '\n' << branchesKeyword << ' ' << branches.size() << '\n';
        for (BasicBranch const& b : branches)
        {
            out << nodesKeyword << ' ' << b.nodeIndices.size() << '\n';
            for (unsigned int index : b.nodeIndices)
                writeNode(out, node(index));
        }
    }

    const std::string text = out.str();
    std::FILE* file = std::fopen(fileName, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool Tree::load(char const* fileName)
{
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in)
        return false;
    in.imbue(std::locale::classic());

    std::string variant;
    if (!(in >> variant))
        return false;

    if (variant == internalKeyword)
    {
        int nodeTotal = 0;
        if (!readKeyword(in, allNodesKeyword) || !readCount(in, nodeTotal))
            return false;
        std::vector<NodeIn3D> readNodes;
        for (int i = 0; i < nodeTotal; ++i)
        {
            NodeIn3D n;
            if (!readNode(in, n))
                return false;
            readNodes.push_back(n);
        }

        int branchTotal = 0;
        if (!readKeyword(in, branchesKeyword) || !readCount(in, branchTotal))
            return false;
        std::vector<BasicBranch> readBranches;
        for (int b = 0; b < branchTotal; ++b)
        {
            int length = 0;
            if (!readCount(in, length))
                return false;
            BasicBranch branch;
            for (int p = 0; p < length; ++p)
            {
                unsigned int index;
                if (!(in >> index) || index >= static_cast<unsigned int>(nodeTotal))
                    return false;
                branch.nodeIndices.push_back(index);
            }
            readBranches.push_back(std::move(branch));
        }

        nodes = std::move(readNodes);
        branches = std::move(readBranches);
        invalidateLookup();
        return true;
    }

    if (variant == simpleKeyword)
    {
        int branchTotal = 0;
        if (!readKeyword(in, branchesKeyword) || !readCount(in, branchTotal))
            return false;
        // Rebuilt through branch insertion, always with tolerance 0.5; counts in the file are ignored.
        Tree working(0.5);
        for (int b = 0; b < branchTotal; ++b)
        {
            int length = 0;
            if (!readKeyword(in, nodesKeyword) || !readCount(in, length))
                return false;
            std::vector<NodeIn3D> list;
            for (int p = 0; p < length; ++p)
            {
                NodeIn3D n;
                if (!readNode(in, n))
                    return false;
                list.push_back(n);
            }
            working.addBranch(std::move(list));
        }
        nodes = std::move(working.nodes);
        branches = std::move(working.branches);
        invalidateLookup();
        return true;
    }

    return false;
}
