// Traces reproducible drawn skeletons (random trees of one-voxel-wide 26-connected paths, crossing
// each other here and there; voxels of 0.4 x 0.4 x 0.7) of growing size and prints the time and
// memory that tracing takes: seed search, traces and scaling to physical units.
//
//   bench_tracing [voxels ...]     default: 10000 20000 100000 200000 1000000 2000000
//
// Each size runs in a child process, so that its peak memory is its own.

#include "bench/common/Arguments.h"
#include "bench/common/Memory.h"
#include "skeleton/BuildTree.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Builder = BuildTree<unsigned char>;
using Image = Builder::ImageType;

// Grows a random tree: each path starts at a voxel already drawn and wanders for 4 to 24 steps.
Image::Pointer drawSkeleton(long target, unsigned int seed, long& drawn)
{
    // The cube side leaves room for about 30 voxels per voxel to draw, plus 2 for an empty border
    // layer; e.g. a target of 10000 gives cbrt(300000) ≈ 66.9, so 67 + 2 = 69.
    const long side = static_cast<long>(std::ceil(std::cbrt(30.0 * target))) + 2;
    Image::Pointer image = Image::New();
    Image::SizeType size;
    size.Fill(static_cast<Image::SizeValueType>(side));
    image->SetRegions(Image::RegionType(size));
    // Allocate(true) zero-fills the buffer, so a value of 0 below means a voxel not drawn yet.
    image->Allocate(true);
    Image::SpacingType spacing; // sub-millimetre voxels, as in angiography volumes
    spacing[0] = 0.4;
    spacing[1] = 0.4;
    spacing[2] = 0.7;
    image->SetSpacing(spacing);
    unsigned char* data = image->GetBufferPointer();
    // x runs fastest, then y, then z, which is the order of the image buffer.
    auto offset = [side](long x, long y, long z) { return static_cast<std::size_t>(x + side * (y + side * z)); };

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<std::array<long, 3>> voxels;
    // The tree grows from the centre voxel, and every voxel drawn is listed so that any of them
    // can start a later path.
    voxels.push_back({side / 2, side / 2, side / 2});
    data[offset(side / 2, side / 2, side / 2)] = 255;
    drawn = 1;
    while (drawn < target)
    {
        const std::array<long, 3> origin = voxels[random() % voxels.size()];
        double position[3] = {double(origin[0]), double(origin[1]), double(origin[2])};
        double direction[3] = {unit(random), unit(random), unit(random)};
        // random() % 21 lies in 0..20, giving 4 to 24 steps.
        const int steps = 4 + static_cast<int>(random() % 21);
        // Drawing stops as soon as the target is reached, even in the middle of a path, so drawn
        // ends equal to target.
        for (int s = 0; s < steps && drawn < target; ++s)
        {
            double length = 0;
            for (double& d : direction)
            {
                // The direction is jittered and then renormalised to length 1, so each step
                // changes each rounded coordinate by at most 1 and consecutive voxels are
                // 26-neighbours or the same voxel.
                d += 0.3 * unit(random);
                length += d * d;
            }
            length = std::sqrt(length);
            // A zero length would make the division below produce NaN; the path ends instead.
            if (length == 0)
                break;
            long v[3];
            bool inside = true;
            for (int a = 0; a < 3; ++a)
            {
                direction[a] /= length;
                position[a] += direction[a];
                v[a] = std::lround(position[a]);
                // Coordinates are kept within 1..side-2, so the outer layer of the volume stays
                // empty.
                inside = inside && v[a] >= 1 && v[a] <= side - 2;
            }
            // A path that reaches the border layer ends there, and the voxels it already drew
            // stay.
            if (!inside)
                break;
            unsigned char& value = data[offset(v[0], v[1], v[2])];
            // A voxel reached again (a crossing) is neither counted nor listed a second time.
            if (value == 0)
            {
                value = 255;
                ++drawn;
                voxels.push_back({v[0], v[1], v[2]});
            }
        }
    }
    return image;
}

void runOne(long target)
{
    long drawn = 0;
    // The seed depends on the size, so each size draws the same skeleton on every run.
    Image::Pointer image = drawSkeleton(target, 12345u + static_cast<unsigned int>(target), drawn);
    const long side = static_cast<long>(image->GetLargestPossibleRegion().GetSize()[0]);

    // Index (0,0,0) is a corner of the border layer, which drawSkeleton never fills.
    itk::Index<3> seed;
    seed.Fill(0);
    // The resident size is read after drawing, so the "+RSS" column counts tracing only, while the
    // peak also includes the drawn image.
    const double residentBefore = bench::residentMiB();
    const auto start = std::chrono::steady_clock::now();
    const Tree tree = Builder::skeletonToTree(image, seed);
    const auto end = std::chrono::steady_clock::now();
    const double peak = bench::peakMiB();
    const double seconds = std::chrono::duration<double>(end - start).count();

    std::printf("%9ld %5ld^3 %9u %8u %9.3f %10.0f %9.1f %9.1f\n", drawn, side, tree.nodeCount(), tree.count(), seconds,
                drawn / seconds, peak - residentBefore, peak);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    if (!bench::sizesFromArguments(argc, argv, {10000, 20000, 100000, 200000, 1000000, 2000000}, 50000000, "bench_tracing", "a voxel count", sizes))
        return 2;

    std::printf("%9s %7s %9s %8s %9s %10s %9s %9s\n", "voxels", "volume", "nodes", "branches", "time [s]",
                "voxels/s", "+RSS [MB]", "peak [MB]");
    std::fflush(stdout);
    for (long target : sizes)
    {
        // Each size runs in its own child process; the parent only waits for it and reports a
        // failure.
        const pid_t child = fork();
        if (child < 0)
        {
            std::perror("fork");
            return 1;
        }
        if (child == 0)
        {
            runOne(target);
            // _Exit ends the child without running exit handlers or flushing stdio, which is why
            // runOne flushes its own line first.
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child that crashed or exited with a non-zero status is reported, and the remaining
        // sizes still run.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "bench_tracing: the run for %ld voxels failed\n", target);
    }
    return 0;
}
