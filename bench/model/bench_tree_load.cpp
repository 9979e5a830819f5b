// Loads generated trees in the Simple variant of the tree file, which rebuilds them through branch
// insertion, and prints the time a load takes. Three layouts:
//   one point: a branch of n nodes all at one point, then n two-node branches at that point, so that
//              every node lies in one cell of the insertion grid;
//   corner:    a branch of n nodes taking turns among the eight grid cells around one cell corner,
//              0.8 from it on every axis, then n / 40 two-node branches at the corner, whose ends
//              after the first match nodes added after the crowd: every lookup passes the whole crowd;
//   spread:    n nodes in random-walk branches of 2 to 12 nodes one unit apart, each starting at a
//              node of an earlier branch, as traced vessel trees are.
//
//   bench_tree_load [n ...]     default: 10000 20000 40000 80000

#include "bench/common/Arguments.h"
#include "bench/common/Memory.h"
#include "model/Tree.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
void writeNode(std::ofstream& out, double x, double y, double z) { out << '\t' << x << ' ' << y << ' ' << z << " 1 1\n"; }

void writeOnePoint(std::string const& path, long n)
{
    std::ofstream out(path);
    out << "@TreeSkeleton2014_Simple\n@NumberOfBranches " << n + 1 << "\n@NumberOfNodes " << n << '\n';
    for (long i = 0; i < n; ++i)
        writeNode(out, 7, 7, 7);
    for (long b = 0; b < n; ++b)
    {
        out << "@NumberOfNodes 2\n";
        writeNode(out, 7, 7, 7);
        writeNode(out, 7, 7, 7);
    }
}

void writeCorner(std::string const& path, long n)
{
    std::ofstream out(path);
    out << "@TreeSkeleton2014_Simple\n@NumberOfBranches " << n / 40 + 1 << "\n@NumberOfNodes " << n << '\n';
    for (long i = 0; i < n; ++i)
        writeNode(out, (i & 1) ? 0.8 : -0.8, (i & 2) ? 0.8 : -0.8, (i & 4) ? 0.8 : -0.8);
    for (long b = 0; b < n / 40; ++b)
    {
        out << "@NumberOfNodes 2\n";
        writeNode(out, 0, 0, 0);
        writeNode(out, 0.01, 0, 0);
    }
}

void writeSpread(std::string const& path, long n)
{
    std::mt19937 random(12345u + static_cast<unsigned int>(n));
    std::vector<std::vector<long>> branches; // positions as integer triples, one unit apart
    std::vector<std::vector<long>> starts = {{0, 0, 0}};
    long written = 0;
    while (written < n)
    {
        std::vector<long> at = starts[random() % starts.size()];
        const int length = 2 + static_cast<int>(random() % 11);
        std::vector<long> branch(at);
        for (int i = 1; i < length; ++i)
        {
            at[random() % 3] += (random() % 2) ? 1 : -1;
            branch.insert(branch.end(), at.begin(), at.end());
            starts.push_back(at);
        }
        written += length;
        branches.push_back(branch);
    }
    std::ofstream out(path);
    out << "@TreeSkeleton2014_Simple\n@NumberOfBranches " << branches.size() << '\n';
    for (std::vector<long> const& b : branches)
    {
        out << "@NumberOfNodes " << b.size() / 3 << '\n';
        for (std::size_t i = 0; i < b.size(); i += 3)
            writeNode(out, double(b[i]), double(b[i + 1]), double(b[i + 2]));
    }
}

// The fastest of three loads, which is the least disturbed by other work on the machine.
void runOne(char const* layout, std::string const& path)
{
    Tree tree(0.5);
    bool loaded = true;
    double seconds = 0;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        loaded = tree.load(path.c_str()) && loaded;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds = run == 0 ? took : std::min(seconds, took);
    }
    std::printf("%-10s %9u %9u %10.3f %9.1f%s\n", layout, tree.nodeCount(), tree.count(), seconds, bench::peakMiB(),
                loaded ? "" : "  (load failed)");
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    if (!bench::sizesFromArguments(argc, argv, {10000, 20000, 40000, 80000}, 10000000, "bench_tree_load", "a size", sizes))
        return 2;

    char folder[] = "/tmp/bench-tree-load-XXXXXX";
    if (!mkdtemp(folder))
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/tree.txt";
    std::printf("%-10s %9s %9s %10s %9s\n", "layout", "nodes", "branches", "load [s]", "peak [MB]");
    for (long n : sizes)
    {
        writeOnePoint(path, n);
        runOne("one point", path);
        writeCorner(path, n);
        runOne("corner", path);
        writeSpread(path, n);
        runOne("spread", path);
    }
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
