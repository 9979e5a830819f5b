// Benchmarks of the tree refinement tools:
//   diameters: microseconds per node for cylinders of several radii;
//   extension: time of growing tips against the number of tips and the number of tree nodes;
//   Hessian: time and peak memory of the Hessian at 128^3 and 256 x 256 x 100.
// Usage: bench_treeops [itk-threads]   (default: ITK's own default)
#include "bench/common/Memory.h"
#include "treeops/TreeDiameters.h"
#include "treeops/TreeExtend.h"

#include <itkMultiThreaderBase.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using ImageType = TreeExtend::ImageType;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The image is zero-filled and keeps ITK's default origin and spacing.
ImageType::Pointer makeImage(unsigned nx, unsigned ny, unsigned nz)
{
    ImageType::Pointer image = ImageType::New();
    ImageType::SizeType size;
    size[0] = nx;
    size[1] = ny;
    size[2] = nz;
    image->SetRegions(ImageType::RegionType(size));
    image->Allocate();
    image->FillBuffer(0.0);
    return image;
}

void benchDiameters()
{
    std::printf("== Diameters (256 x 128 x 128 mask, one cylinder along x, nodes on its axis)\n");
    std::printf("%8s %10s %12s %14s\n", "radius", "nodes", "seconds", "us per node");
    const unsigned nx = 256, ny = 128, nz = 128;
    // One byte per voxel; the same buffer is redrawn for each radius.
    std::vector<unsigned char> bytes(std::size_t(nx) * ny * nz);
    Byte3DImage image{bytes.data(), {nx, ny, nz}, {0.8f, 0.8f, 1.0f}};
    for (int radius : {1, 2, 4, 8, 16})
    {
        // Each (y, z) row along x is set whole, so the mask is a disc of the given radius around
        // (64, 64) in the y-z plane, extruded over all of x.
        for (unsigned z = 0; z < nz; ++z)
            for (unsigned y = 0; y < ny; ++y)
            {
                const int dy = int(y) - 64, dz = int(z) - 64;
                const unsigned char v = (dy * dy + dz * dz <= radius * radius) ? 255 : 0;
                std::fill_n(bytes.data() + std::size_t(nx) * (y + std::size_t(ny) * z), nx, v);
            }
        Tree tree(0.001);
        std::vector<NodeIn3D> nodes;
        const int count = 20000;
        for (int i = 0; i < count; ++i)
            nodes.push_back(NodeIn3D{(i % 256) * 0.8, 64 * 0.8 + (i / 256 % 3) * 0.1, 64.0, 0, 0});
        tree.addBranch(nodes);
        TreeDiameters diameters(&tree, &image, 0.3f, 0.7f);
        const Clock::time_point start = Clock::now();
        // Only getResult is timed; building the mask and the tree is not.
        const Tree result = diameters.getResult();
        const double seconds = secondsSince(start);
        // The diameter of node 100 is printed next to the timing as a check against the radius.
        std::printf("%8d %10u %12.4f %14.3f   (diameter %.3f)\n", radius, result.nodeCount(), seconds,
                    1e6 * seconds / result.nodeCount(), double(result.node(100).diameter));
    }
}

void benchExtension()
{
    // Bright tubes along x on a grid of (y, z) every 8 voxels; each tip starts 3 voxels into a tube
    // and grows along it. Extra nodes sit in a dark corner on a branch without tips.
    const unsigned n = 128;
    ImageType::Pointer image = makeImage(n, n, n);
    double* buffer = image->GetBufferPointer();
    std::vector<std::pair<int, int>> tubes;
    for (int y = 8; y < int(n) - 8; y += 8)
        for (int z = 8; z < int(n) - 8; z += 8)
            tubes.push_back({y, z});
    for (unsigned z = 0; z < n; ++z)
        for (unsigned y = 0; y < n; ++y)
        {
            // This is the nearest multiple of 8: y = 13 gives lround(1.625) = 2, so 16 and a
            // distance of 3. The intensity is then 200 e^(-d²/2) across the tube and is constant
            // along x.
            const int ty = int(std::lround(y / 8.0)) * 8, tz = int(std::lround(z / 8.0)) * 8;
            const double d2 = double((int(y) - ty) * (int(y) - ty) + (int(z) - tz) * (int(z) - tz));
            const double v = 200.0 * std::exp(-d2 / 2.0);
            for (unsigned x = 0; x < n; ++x)
                buffer[x + n * (y + n * z)] = v;
        }

    std::printf("\n== Extension (128^3 volume, sigma 1, maxNodes 60; Hessian excluded)\n");
    std::printf("%6s %12s %12s %12s %14s\n", "tips", "tree nodes", "added", "seconds", "us per added");
    // With n = 128, tubes hold y and z in 8..112, so the largest case has 14 × 14 = 196 tips.
    for (std::size_t tips : {std::size_t(1), std::size_t(16), std::size_t(64), tubes.size()})
        for (int extra : {0, 2000, 20000})
        {
            Tree tree(0.001);
            for (std::size_t t = 0; t < tips; ++t)
            {
                const double y = tubes[t].first, z = tubes[t].second;
                tree.addBranch({NodeIn3D{3, y, z, 0, 0}, NodeIn3D{4, y, z, 0, 0}, NodeIn3D{5, y, z, 0, 0}});
                // nodeCount() - 3 is the index of the branch's first node (x = 3), which was just
                // appended.
                tree.setNode(NodeIn3D{3, y, z, 3, 0}, tree.nodeCount() - 3); // only the last end grows
            }
            if (extra > 0)
            {
                std::vector<NodeIn3D> dark;
                for (int i = 0; i < extra; ++i)
                    dark.push_back(NodeIn3D{1.0 + (i % 100) * 0.01, 1.0 + (i / 100) * 0.01, 1.0, 0, 0});
                tree.addBranch(dark);
                // The first and last nodes of the extra branch are both marked with 3 connections,
                // so neither end counts as a tip.
                const unsigned first = tree.nodeIndex(tree.count() - 1, 0);
                const unsigned last = tree.nodeIndex(tree.count() - 1, unsigned(tree.count(tree.count() - 1) - 1));
                for (unsigned e : {first, last})
                {
                    NodeIn3D node = tree.node(e);
                    node.connections = 3;
                    tree.setNode(node, e);
                }
            }
            // The header gives this case as sigma 1 and maxNodes 60.
            TreeExtend extend(&tree, image, 0.05, 60, 1.0, false, 0.5, 0.5);
            // The tensor image is built before the clock starts, so only the traversal is timed.
            extend.computeTensorImage();
            const Clock::time_point start = Clock::now();
            const Tree result = extend.traverseTree();
            const double seconds = secondsSince(start);
            const unsigned added = result.nodeCount() - tree.nodeCount();
            std::printf("%6zu %12u %12u %12.4f %14.2f\n", tips, tree.nodeCount(), added, seconds,
                        added ? 1e6 * seconds / added : 0.0);
        }
}

void benchHessian(unsigned nx, unsigned ny, unsigned nz)
{
    ImageType::Pointer image = makeImage(nx, ny, nz);
    double* buffer = image->GetBufferPointer();
    for (std::size_t i = 0; i < std::size_t(nx) * ny * nz; ++i)
        buffer[i] = double((i * 2654435761u) % 256);
    Tree tree(0.5);
    const double before = bench::residentMiB();
    bench::resetPeak();
    double seconds;
    double peak;
    {
        TreeExtend extend(&tree, image, 0.05, 10, 2.0, false, 0.5, 0.5);
        const Clock::time_point start = Clock::now();
        extend.computeTensorImage();
        seconds = secondsSince(start);
        peak = bench::peakMiB();
    }
    const double voxels = double(nx) * ny * nz;
    // Sizes for comparison: 48 bytes per voxel for the tensor image and 8 for the input; e.g. 128³
    // = 2097152 voxels gives 96 MiB and 16 MiB.
    std::printf("%4u x %4u x %4u %10.3f s %14.1f MiB %16.1f MiB %14.1f MiB\n", nx, ny, nz, seconds,
                peak - before, voxels * 48 / (1 << 20), voxels * 8 / (1 << 20));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(std::atoi(argv[1]));
    std::printf("ITK threads: %u\n", itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    benchDiameters();
    benchExtension();
    std::printf("\n== Hessian (sigma 2)\n");
    std::printf("%18s %12s %18s %20s %18s\n", "size", "time", "peak RSS rise", "tensor image (48 B)", "input (8 B)");
    benchHessian(128, 128, 128);
    benchHessian(256, 256, 100);
    return 0;
}
