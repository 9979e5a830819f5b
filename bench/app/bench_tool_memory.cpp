// Memory given back by the window: rounds of volume tools on a 181 x 217 x 181 volume (gaussian,
// vesselness, multiscale vesselness, dilate, white top-hat and a 5-iteration level set, each on the
// volume), every buffer removed after each round; the resident size above start-up after each round,
// with the allocator set up as the program sets it up. Arguments: the number of rounds (default 3)
// and the ITK thread count (default 4). Needs a display (xvfb-run -a).
#include "app/Allocator.h"
#include "app/MainWindow.h"
#include "bench/common/ItkThreads.h"
#include "bench/common/Memory.h"
#include "bench/common/VesselVolume.h"


#include <QApplication>
#include <QListWidget>
#include <QAbstractButton>
#include <QTreeWidget>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
// Bytes in use through malloc, and free bytes the allocator holds (resident or not), in MiB.
double heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

double heapFreeMiB()
{
    return double(mallinfo2().fordblks) / 1048576.0;
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    keepFreedBlocksForReuse(); // as the program does
    QApplication app(argc, argv);
    bench::useItkThreads(threads);

    MainWindow window;
    window.show();
    app.processEvents();
    auto* buffers = window.findChild<QListWidget*>("listWidgetBuffers");
    auto* tools = window.findChild<QTreeWidget*>("treeWidget");
    for (QTreeWidgetItem* row : tools->findItems("levelSetChanVeseIterations", Qt::MatchExactly | Qt::MatchRecursive))
        row->setText(1, "5");
    const double start = bench::residentMiB();
    const double startInUse = heapInUseMiB();
    std::printf("start-up: resident %.0f MiB, heap in use %.0f MiB; ITK threads %d\n", start, startInUse, threads);
    std::printf("%6s %22s %16s %16s %14s\n", "round", "resident above start", "heap in use", "heap free", "tools s");

    const char* const toolSlots[] = {"gaussian", "vesselness", "multiscaleVesselness", "dilate", "whiteTopHat",
                                 "levelSetChanVese"};
    for (int round = 1; round <= rounds; ++round)
    {
        window.appendToImages(bench::makeVesselVolume(181, 217, 181), "brain");
        const auto t0 = std::chrono::steady_clock::now();
        for (const char* slot : toolSlots)
        {
            buffers->setCurrentRow(0);
            QMetaObject::invokeMethod(&window, slot);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (buffers->count() != 7)
        {
            std::fprintf(stderr, "round %d: %d buffers instead of 7\n", round, buffers->count());
            return 1;
        }
        while (buffers->count() > 0)
        {
            buffers->setCurrentRow(0);
            window.findChild<QAbstractButton*>("removeBuffer")->click();
        }
        app.processEvents();
        std::printf("%6d %18.0f MiB %12.0f MiB %12.0f MiB %14.1f\n", round, bench::residentMiB() - start,
                    heapInUseMiB() - startInUse, heapFreeMiB(), seconds);
        std::fflush(stdout);
    }
    return 0;
}
