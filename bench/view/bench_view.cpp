// Frame and compile times of the 3-D view on the real widget, with memory use.
// Run on an X display (e.g. xvfb-run -a -s "-screen 0 1280x1024x24" bench_view). The argument
// "volume" or "trees" runs only that part; a part run alone starts from a fresh heap, so its
// resident growth is not hidden by memory that the other part freed.
#include "bench/common/Memory.h"
#include "model/Byte3DImage.h"
#include "model/Tree.h"
#include "view/ImageGl.h"
#include "view/ViewMath.h"

#include <QApplication>
#include <QtTest/QTest>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One full frame: paint, swap and wait until the GL work is done.
double frameMs(ImageGl& view)
{
    // Times one updateGL, then makes the context current and calls glFinish, so that queued GL
    // work is counted in the time.
    const auto start = Clock::now();
    view.updateGL();
    view.makeCurrent();
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes the process holds through malloc (heap and mapped blocks), in MiB: unlike the resident size
// it also counts what fills memory that an earlier list freed.
double heapInUseMiB()
{
    // mallinfo2 is glibc's: uordblks is bytes in use from the heap, hblkhd bytes held in mmapped
    // blocks.
    const struct mallinfo2 info = mallinfo2();
    return (info.uordblks + info.hblkhd) / 1048576.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // The vector is taken by value, so sorting leaves the caller's copy unchanged; for an even
    // count this returns the upper middle (element 10 of 20). The vector must not be empty.
    return v[v.size() / 2];
}

struct Volume
{
    // image.data points into bytes, so copying a Volume would leave the copy's image pointing at
    // the original's buffer.
    Byte3DImage image{};
    std::vector<unsigned char> bytes;
    explicit Volume(unsigned int n) : bytes(std::size_t(n) * n * n)
    {
        image.size[0] = image.size[1] = image.size[2] = n;
        // The volume spans 256 units whatever n is: n = 128 gives a spacing of 2.0.
        image.spacing[0] = image.spacing[1] = image.spacing[2] = 256.0f / n;
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> noise(0, 40);
        const double c = n / 2.0;
        for (unsigned int z = 0; z < n; ++z)
            for (unsigned int y = 0; y < n; ++y)
                for (unsigned int x = 0; x < n; ++x)
                {
                    const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                    // This is a centred blob plus noise of 0..40, clamped to 255; for n = 128 at r
                    // = 40, e^(-1600/1638.4) ≈ 0.38, giving about 75 plus noise.
                    const int value = int(200 * std::exp(-r * r / (0.1 * n * n))) + noise(rng);
                    bytes[x + std::size_t(n) * (y + std::size_t(n) * z)] =
                        static_cast<unsigned char>(std::min(255, value));
                }
        // The pointer is set only after the vector has its final size, so it stays valid for the
        // Volume's lifetime.
        image.data = bytes.data();
    }
};

void setTurn(ImageGl& view, double radians)
{
    double m[16];
    view.getMatrix(m);
    viewmath::setIdentityMatrix(m);
    // In OpenGL's column-major 4x4 layout, element 14 is the z translation.
    m[14] = viewmath::cameraDistance(0);
    viewmath::turnRows(radians, 0, 2, m);
    view.setMatrix(m);
}

void volumeBench(ImageGl& view, unsigned int n)
{
    const double before = bench::residentMiB();
    Volume volume(n);
    // All four channels show the same image.
    for (unsigned int c = 0; c < 4; ++c)
        view.setImage(c, &volume.image);
    for (int axis = 1; axis <= 3; ++axis)
    {
        // The first call puts each cross-section in the middle slice, and the second one shows it.
        view.setCrossSection(axis, n / 2);
        view.setCrossSection(axis, true);
    }
    view.setImageGrayWindowLow(20);
    view.setImageGrayWindowHigh(230);
    setTurn(view, 0.3);
    frameMs(view); // warm-up

    std::vector<double> cross;
    for (int i = 0; i < 20; ++i)
        cross.push_back(frameMs(view));

    // The cross-sections are turned off, so the volume frames measure the volume view alone.
    for (int axis = 1; axis <= 3; ++axis)
        view.setCrossSection(axis, false);
    view.setVolumeView(true);
    // Read after enabling the view but before its first frame, so that afterList - withVolume is
    // the growth during the first frame.
    const double withVolume = bench::residentMiB();
    const double first = frameMs(view);
    const double afterList = bench::residentMiB();
    std::vector<double> replay;
    for (int i = 0; i < 10; ++i)
        replay.push_back(frameMs(view));
    setTurn(view, 1.3); // the dominant axis changes from z to x
    const double rebuild = frameMs(view);
    std::vector<double> replayAfter;
    for (int i = 0; i < 5; ++i)
        replayAfter.push_back(frameMs(view));

    std::printf("%u^3: cross-sections only %.2f ms (median of 20); volume view: first frame %.1f ms, "
                "replay %.2f ms (median of 10), rebuild after facing change %.1f ms, replay %.2f ms\n",
                n, median(cross), first, median(replay), rebuild, median(replayAfter));
    std::printf("%u^3: memory: raster %.1f MiB; resident %.1f MiB before the volume list, %.1f MiB "
                "with it (list +%.1f MiB); peak %.1f MiB\n",
                n, volume.bytes.size() / 1048576.0, withVolume, afterList, afterList - withVolume,
                bench::peakMiB());

    // Removing the images and drawing one frame leaves the view empty before the next size is
    // loaded.
    view.setVolumeView(false);
    for (unsigned int c = 0; c < 4; ++c)
        view.setImage(c, nullptr);
    frameMs(view);
    (void)before;
}

// Builds branches of 100 nodes, each a random walk with unit normal steps from a random start in
// [-100, 100]³. A final branch with fewer than 2 nodes is dropped, so nodeCount can fall short of
// `nodes`; the sizes used here are multiples of 100.
Tree makeTree(unsigned int nodes, std::mt19937& rng)
{
    Tree tree(0.01);
    std::uniform_real_distribution<double> start(-100, 100);
    std::normal_distribution<double> step(0, 1);
    const unsigned int perBranch = 100;
    for (unsigned int made = 0; made < nodes; made += perBranch)
    {
        std::vector<NodeIn3D> branch;
        double x = start(rng), y = start(rng), z = start(rng);
        for (unsigned int k = 0; k < perBranch && made + k < nodes; ++k)
        {
            branch.push_back(NodeIn3D{x, y, z, 0, 1.5f});
            x += step(rng);
            y += step(rng);
            z += step(rng);
        }
        if (branch.size() >= 2)
            tree.addBranch(branch);
    }
    return tree;
}

// Compile time, memory growth and frame times of one tree list, compiled over an empty list.
struct TreeFigures
{
    double compileMs, residentMiB, heapMiB, firstFrameMs, frameMs;
};

TreeFigures treeFigures(ImageGl& view, std::vector<Tree*> const& trees, bool withNodes)
{
    const std::vector<unsigned int> colors = {0xFFFF0000};
    // The empty list is put in place and drawn before the readings, so the next setTreesView is
    // measured from that state.
    view.setTreesView({}, colors, withNodes);
    frameMs(view);
    const double before = bench::residentMiB();
    const double heapBefore = heapInUseMiB();
    const auto start = Clock::now();
    view.setTreesView(trees, colors, withNodes);
    // glFinish makes the compile time include GL work that the call left queued.
    glFinish();
    TreeFigures f;
    f.compileMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.residentMiB = bench::residentMiB() - before;
    f.heapMiB = heapInUseMiB() - heapBefore;
    f.firstFrameMs = frameMs(view);
    std::vector<double> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(frameMs(view));
    f.frameMs = median(frames);
    return f;
}

void treeBench(ImageGl& view)
{
    std::mt19937 rng(3);
    setTurn(view, 0.3);
    for (unsigned int nodes : {1000u, 10000u, 100000u})
    {
        // All sizes draw from one generator, so each tree differs but the whole run is
        // reproducible.
        Tree tree = makeTree(nodes, rng);
        std::vector<Tree*> trees = {&tree};
        view.makeCurrent();
        // Lines are measured first and then spheres, each compiled over the empty list.
        const TreeFigures lines = treeFigures(view, trees, false);
        const TreeFigures spheres = treeFigures(view, trees, true);
        std::printf("tree of %u nodes, lines only: compile %.1f ms, resident +%.1f MiB, heap +%.1f "
                    "MiB, frame %.1f ms\n",
                    tree.nodeCount(), lines.compileMs, lines.residentMiB, lines.heapMiB,
                    lines.frameMs);
        std::printf("tree of %u nodes, with spheres: compile %.1f ms, resident +%.1f MiB, heap +%.1f "
                    "MiB, first frame %.1f ms, frame %.1f ms (median of 5); peak %.1f MiB\n",
                    tree.nodeCount(), spheres.compileMs, spheres.residentMiB, spheres.heapMiB,
                    spheres.firstFrameMs, spheres.frameMs, bench::peakMiB());
    }
    view.setTreesView({}, {}, true);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ImageGl view(nullptr);
    view.resize(512, 512);
    view.show();
    // Without an exposed window and a valid context, no GL call below could run.
    if (!QTest::qWaitForWindowExposed(&view) || !view.isValid())
    {
        std::fprintf(stderr, "bench_view: no window with an OpenGL context could be made (needs an X "
                             "display with GLX, e.g. xvfb-run)\n");
        return 1;
    }
    view.setZoom(0);
    view.makeCurrent();
    std::printf("renderer: %s; view 512 x 512; resident at start %.1f MiB\n",
                reinterpret_cast<char const*>(glGetString(GL_RENDERER)), bench::residentMiB());
    // With no argument both parts run; "volume" skips the trees and "trees" skips the volume.
    char const* part = argc > 1 ? argv[1] : "";
    if (*part && std::strcmp(part, "volume") != 0 && std::strcmp(part, "trees") != 0)
    {
        std::fprintf(stderr, "bench_view: unknown part \"%s\" (volume or trees)\n", part);
        return 2;
    }
    if (std::strcmp(part, "trees") != 0)
        for (unsigned int n : {128u, 256u})
            volumeBench(view, n);
    if (std::strcmp(part, "volume") != 0)
        treeBench(view);
    return 0;
}
