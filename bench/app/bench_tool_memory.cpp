// The memory kept for the next tool run: rounds of volume tools on a 181 x 217 x 181 volume (gaussian,
// multiscale vesselness and a 3-iteration level set, each on the first volume), with the allocator set
// up as the program sets it up. For every run: the fresh pages it faulted in (minor faults) and its
// time; after the buffers are removed: the resident size above start-up.
// Arguments: "with" (the program's hand-back of freed memory, the default) or "without" (the hand-back
// switched off); "every-round" (every buffer removed after each round, the default), "at-end" (only
// after the last round) or "load-remove" (after the last round the volume is loaded again through
// "Load raster" and one tool result removed, with the resident size after that one removal, before
// every buffer is removed); the number of rounds (default 3); the ITK thread count (default 4). The
// modes run in separate processes, as each leaves the heap in its own state. Needs a display
// (xvfb-run -a).
#include "app/Allocator.h"
#include "app/MainWindow.h"
#include "bench/common/ItkThreads.h"
#include "bench/common/Memory.h"
#include "bench/common/VesselVolume.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace
{
bool handBack = true;

// The position of argument `i` among `choices`, 0 when it is absent; after saying so, `ok` false when it
// is none of them.
int argumentChoice(int argc, char** argv, int i, std::initializer_list<const char*> choices, bool& ok)
{
    if (argc <= i)
        return 0;
    int position = 0;
    for (const char* choice : choices)
    {
        if (std::strcmp(argv[i], choice) == 0)
            return position;
        ++position;
    }
    std::fprintf(stderr, "%s: argument %d is one of", argv[0], i);
    for (const char* choice : choices)
        std::fprintf(stderr, " \"%s\"", choice);
    std::fprintf(stderr, ", not %s\n", argv[i]);
    ok = false;
    return 0;
}

// Loads `path` through the window's "Load raster", as the user would: the file dialog gets the name and
// the header report its OK.
void loadThroughWindow(MainWindow& window, QString const& path)
{
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal))
        {
            files->selectFile(path);
            static_cast<QDialog*>(files)->accept();
        }
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
        {
            if (QAbstractButton* okButton = box->button(QMessageBox::Ok))
                okButton->click();
            else
                box->reject();
        }
    });
    answer.start();
    window.findChild<QAction*>("actionLoad")->trigger();
}

void removeBuffer(MainWindow& window, QListWidget* buffers, int row)
{
    buffers->setCurrentRow(row);
    window.findChild<QAbstractButton*>("removeBuffer")->click();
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
    handBack = argumentChoice(argc, argv, 1, {"with", "without"}, ok) == 0;
    const int removal = argumentChoice(argc, argv, 2, {"every-round", "at-end", "load-remove"}, ok);
    if (!ok)
        return 2;
    const bool everyRound = removal == 0;
    const bool loadAgain = removal == 2;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int threads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    keepFreedBlocksForReuse(); // as the program does
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    bench::useItkThreads(threads);

    // The volume file that "Load raster" reads, written before start-up is measured.
    QTemporaryDir folder;
    const QString volumePath = folder.path() + "/brain.nii";
    if (loadAgain)
    {
        Byte3DImage* volume = bench::makeVesselVolume(181, 217, 181);
        std::string problem;
        const bool saved =
            folder.isValid() && MainWindow::saveNifti(volumePath.toUtf8().constData(), volume, &problem);
        bench::freeRaster(volume);
        if (!saved)
        {
            std::fprintf(stderr, "cannot write %s: %s\n", volumePath.toUtf8().constData(), problem.c_str());
            return 1;
        }
    }

    MainWindow window;
    window.show();
    app.processEvents();
    auto* buffers = window.findChild<QListWidget*>("listWidgetBuffers");
    auto* tools = window.findChild<QTreeWidget*>("treeWidget");
    for (QTreeWidgetItem* row : tools->findItems("levelSetChanVeseIterations", Qt::MatchExactly | Qt::MatchRecursive))
        row->setText(1, "3");
    const double start = bench::residentMiB();
    std::printf("hand-back %s; buffers removed %s; start-up resident %.0f MiB; ITK threads %d\n",
                handBack ? "on" : "off",
                everyRound ? "after every round"
                           : loadAgain ? "after the last round and a load" : "after the last round",
                start, threads);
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
        if (loadAgain && round == rounds)
        {
            loadThroughWindow(window, volumePath);
            if (buffers->count() != expected + 1)
            {
                std::fprintf(stderr, "the volume was not loaded again: %d buffers\n", buffers->count());
                return 1;
            }
            removeBuffer(window, buffers, 1); // the first tool result
            app.processEvents();
            std::printf("\n%6s loaded again, one result removed: resident above start-up %.0f MiB\n", "",
                        bench::residentMiB() - start);
        }
        if (everyRound || round == rounds)
        {
            while (buffers->count() > 0)
                removeBuffer(window, buffers, 0);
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
