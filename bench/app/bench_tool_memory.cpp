// The memory kept for the next tool run: rounds of volume tools on a 181 x 217 x 181 volume (gaussian,
// multiscale vesselness and a 3-iteration level set, each on the first volume), with the allocator set
// up as the program sets it up. For every run: the fresh pages it faulted in (minor faults) and its
// time; after the buffers are removed: the resident size above start-up.
// Arguments: "with" (the program's hand-back of freed memory, the default) or "without" (the hand-back
// switched off); "every-round" (every buffer removed after each round, the default) or "at-end" (only
// after the last round); the number of rounds (default 3); the ITK thread count (default 4). The two
// modes run in separate processes, as each leaves the heap in its own state. Needs a display
// (xvfb-run -a).
#include "app/Allocator.h"
#include "app/MainWindow.h"
#include "bench/common/ItkThreads.h"
#include "bench/common/Memory.h"
#include "bench/common/VesselVolume.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTreeWidget>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
bool handBack = true;

// Whether argument `i` is absent or `first`; false, after saying so, when it is neither `first` nor `second`.
bool argumentIsFirst(int argc, char** argv, int i, const char* first, const char* second, bool& ok)
{
    if (argc <= i || std::strcmp(argv[i], first) == 0)
        return true;
    if (std::strcmp(argv[i], second) != 0)
    {
        std::fprintf(stderr, "%s: argument %d is \"%s\" or \"%s\", not %s\n", argv[0], i, first, second, argv[i]);
        ok = false;
    }
    return false;
}
} // namespace

// The allocator gives back the pages of free blocks inside its heaps only through malloc_trim; this
// definition takes the place of the C library's in the program, and with "without" does nothing.
extern "C" int malloc_trim(size_t pad) noexcept
{
    using Trim = int (*)(size_t);
    static const auto libraryTrim = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return handBack && libraryTrim ? libraryTrim(pad) : 0;
}

int main(int argc, char** argv)
{
    bool ok = true;
    handBack = argumentIsFirst(argc, argv, 1, "with", "without", ok);
    const bool everyRound = argumentIsFirst(argc, argv, 2, "every-round", "at-end", ok);
    if (!ok)
        return 2;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    keepFreedBlocksForReuse(); // as the program does
    QApplication app(argc, argv);
    bench::useItkThreads(threads);

    MainWindow window;
    window.show();
    app.processEvents();
    auto* buffers = window.findChild<QListWidget*>("listWidgetBuffers");
    auto* tools = window.findChild<QTreeWidget*>("treeWidget");
    for (QTreeWidgetItem* row : tools->findItems("levelSetChanVeseIterations", Qt::MatchExactly | Qt::MatchRecursive))
        row->setText(1, "3");
    const double start = bench::residentMiB();
    std::printf("hand-back %s; buffers removed %s; start-up resident %.0f MiB; ITK threads %d\n",
                handBack ? "on" : "off", everyRound ? "after every round" : "after the last round", start, threads);
    std::printf("%6s %-22s %14s %10s\n", "round", "tool", "fresh pages", "seconds");

    const char* const toolSlots[] = {"gaussian", "multiscaleVesselness", "levelSetChanVese"};
    long later = 0; // the fresh pages of the rounds after the first
    for (int round = 1; round <= rounds; ++round)
    {
        window.appendToImages(bench::makeVesselVolume(181, 217, 181), "brain");
        long roundFaults = 0;
        double roundSeconds = 0;
        for (const char* slot : toolSlots)
        {
            buffers->setCurrentRow(0);
            const long faults = bench::minorFaults();
            const auto t0 = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(&window, slot);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const long fresh = bench::minorFaults() - faults;
            roundFaults += fresh;
            roundSeconds += seconds;
            std::printf("%6d %-22s %14ld %10.2f\n", round, slot, fresh, seconds);
        }
        const int expected = everyRound ? 4 : 4 * round;
        if (buffers->count() != expected)
        {
            std::fprintf(stderr, "round %d: %d buffers instead of %d\n", round, buffers->count(), expected);
            return 1;
        }
        if (round > 1)
            later += roundFaults;
        std::printf("%6d %-22s %14ld %10.2f", round, "(round)", roundFaults, roundSeconds);
        if (everyRound || round == rounds)
        {
            while (buffers->count() > 0)
            {
                buffers->setCurrentRow(0);
                window.findChild<QAbstractButton*>("removeBuffer")->click();
            }
            app.processEvents();
            std::printf("   resident above start-up with every buffer removed: %.0f MiB",
                        bench::residentMiB() - start);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("fresh pages of the rounds after the first: %ld\n", later);
    return 0;
}
