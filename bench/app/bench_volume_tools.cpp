// What the window adds to a filter: the time of a whole volume-tool run (the slot as the "Run" button
// calls it: parameter reading, conversion into ITK, the filter, conversion back, adding the buffer)
// against the bare filter call on an image converted beforehand, on a 256 x 256 x 100 vessel volume.
// Each is run several times, alternating, and the median is reported, with the conversions into ITK
// and back timed alone. Needs a display (xvfb-run -a).
// The allocator is set up as the program sets it up.
// Arguments: the ITK thread count (default 4) and the number of runs (default 5).
#include "app/Allocator.h"
#include "app/MainWindow.h"
#include "bench/common/ItkThreads.h"
#include "bench/common/VesselVolume.h"
#include "filters/ImageFilters.h"
#include "filters/Kx2Itk.h"


#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
double milliseconds(std::function<void()> const& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    keepFreedBlocksForReuse(); // as the program does
    QApplication app(argc, argv);
    bench::useItkThreads(threads);

    MainWindow window;
    auto* buffers = window.findChild<QListWidget*>("listWidgetBuffers");
    Byte3DImage* volume = bench::makeVesselVolume(256, 256, 100);
    window.appendToImages(volume, "volume");
    const auto floats = Kx2Itk<float>::getItk(volume);
    const auto bytes = Kx2Itk<unsigned char>::getItk(volume);

    // The conversions the tools make, timed alone on the same volume and on a filter output.
    const auto smoothed = ImageFilters<float>::gaussianFilter(floats, 3.0f);
    const auto dilated = ImageFilters<unsigned char>::dilate(bytes, 2.0f);
    auto freeRaster = [](Byte3DImage* r) { bench::freeRaster(r); };
    struct Tool
    {
        char const* slot;
        char const* label; // with the form's default parameter
        std::function<void()> bare;
        std::function<void()> in, back; // the conversions alone
    };
    const Tool tools[] = {
        {"gaussian", "Gaussian, sigma 3", [&] { ImageFilters<float>::gaussianFilter(floats, 3.0f); },
         [&] { Kx2Itk<float>::getItk(volume); }, [&] { freeRaster(Kx2Itk<float>::getKXNormalized(smoothed)); }},
        {"vesselness", "vesselness, sigma 2", [&] { ImageFilters<float>::hessianFilter(floats, 2.0f); },
         [&] { Kx2Itk<float>::getItk(volume); }, [&] { freeRaster(Kx2Itk<float>::getKXNormalized(smoothed)); }},
        {"dilate", "dilate, radius 2", [&] { ImageFilters<unsigned char>::dilate(bytes, 2.0f); },
         [&] { Kx2Itk<unsigned char>::getItk(volume); },
         [&] { freeRaster(Kx2Itk<unsigned char>::getKXNormalized(dilated)); }},
    };

    std::printf("256x256x100 (6.6 M voxels), ITK threads %d, median of %d runs\n", threads, runs);
    std::printf("  %-22s %12s %12s %10s %12s %12s\n", "tool", "tool run ms", "filter ms", "wiring", "in ms",
                "back ms");
    for (Tool const& tool : tools)
    {
        std::vector<double> whole, bare, in, back;
        for (int i = 0; i < runs; ++i)
        {
            buffers->setCurrentRow(0);
            whole.push_back(milliseconds([&] { QMetaObject::invokeMethod(&window, tool.slot); }));
            if (buffers->count() != 2)
            {
                std::fprintf(stderr, "%s added no buffer\n", tool.slot);
                return 1;
            }
            buffers->setCurrentRow(1);
            window.on_removeBuffer_clicked();
            bare.push_back(milliseconds(tool.bare));
            in.push_back(milliseconds(tool.in));
            back.push_back(milliseconds(tool.back));
        }
        const double w = median(whole), b = median(bare);
        std::printf("  %-22s %12.1f %12.1f %9.1f%% %12.1f %12.1f\n", tool.label, w, b, 100.0 * (w - b) / b,
                    median(in), median(back));
        std::fflush(stdout);
    }
    return 0;
}
