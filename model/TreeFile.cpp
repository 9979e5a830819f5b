// The tree text file, in its Internal and Simple variants.
#include "FileReplace.h"
#include "Tree.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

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

// Reads through a wider signed type: a stream reading an unsigned type takes "-1" as 4294967295.
bool readUnsigned(std::istream& in, unsigned int& value)
{
    long long wide = 0;
    if (!(in >> wide) || wide < 0 || wide > std::numeric_limits<unsigned int>::max())
        return false;
    value = static_cast<unsigned int>(wide);
    return true;
}

bool readNode(std::istream& in, NodeIn3D& n)
{
    return (in >> n.x >> n.y >> n.z) && readUnsigned(in, n.connections) && (in >> n.diameter);
}

// Written as "inf" or "nan", such a value could not be read back.
bool isFinite(NodeIn3D const& n)
{
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && std::isfinite(n.diameter);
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

// Writes `text` as the file at `path`, replacing an existing file only once its successor is
// complete. False, with the reason in `why`, on failure.
bool replaceFile(char const* path, std::string const& text, std::string& why)
{
    FileReplace file;
    if (file.prepare(path) && file.write(text) && file.commit())
        return true;
    file.discard();
    why = file.problem();
    return false;
}
} // namespace

bool Tree::save(char const* fileName, unsigned int format, std::string* why) const
{
    std::string problem;
    bool saved = false;
    if (!fileName)
        problem = "no file name was given";
    else if (format > 1)
        problem = "there is no tree file format " + std::to_string(format);
    else if (!std::all_of(nodes.begin(), nodes.end(), isFinite))
        problem = "the tree holds a position or diameter that is not a finite number";
    else
    {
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
        saved = replaceFile(fileName, out.str(), problem);
    }
    if (why)
        *why = problem;
    return saved;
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
                if (!readUnsigned(in, index) || index >= static_cast<unsigned int>(nodeTotal))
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
