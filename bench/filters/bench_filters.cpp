// Time and peak memory of every volume filter on synthetic vessel volumes of 128^3 and 256x256x100
// voxels, with a fixed ITK thread count (first argument, default 4).
//
// Peak memory is the process's peak resident set during one run, measured by resetting the kernel's
// high-water mark before the run (/proc/self/clear_refs) and reading VmHWM after it; "added" is that
// peak minus the resident set just before the run (inputs already allocated). Large blocks are always
// mapped and freed memory is trimmed before each run, so that one run's peak does not hide in memory
// left over by the previous one.
#include "bench/common/ItkThreads.h"
#include "bench/common/Memory.h"
#include "bench/common/VesselVolume.h"
#include "filters/ImageFilters.h"
#include "filters/ImageFilters2.h"
#include "filters/Kx2Itk.h"


#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace
{

void measure(const char* name, const std::function<void()>& run)
{
    malloc_trim(0);
    const bool reset = bench::resetPeak();
    const double before = bench::residentMiB();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    const double peak = bench::peakMiB();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("  %-44s %9.1f ms   peak %7.1f MB   added %7.1f MB%s\n", name, ms, peak,
                peak - before, reset ? "" : " (peak not reset)");
    std::fflush(stdout);
}

using bench::freeRaster;

void runAll(unsigned int nx, unsigned int ny, unsigned int nz)
{
    std::printf("%ux%ux%u (%.1f M voxels)\n", nx, ny, nz, double(nx) * ny * nz / 1e6);
    Byte3DImage* raster = bench::makeVesselVolume(nx, ny, nz);
    using UF = ImageFilters<unsigned char>;
    using FF = ImageFilters<float>;
    auto bytes = Kx2Itk<unsigned char>::getItk(raster);
    auto floats = Kx2Itk<float>::getItk(raster);
    auto scaled = Kx2Itk<float>::getItk(raster, 0.003921568);
    auto mask = UF::thresholdFilter(bytes, 128.f, 255.f);
    // A voxel inside the first tube, and a background corner.
    itk::Index<3> seed = {{0, static_cast<itk::IndexValueType>(ny * 0.1), static_cast<itk::IndexValueType>(nz * 0.2)}};
    itk::Index<3> corner = {{0, 0, 0}};

    measure("getItk<unsigned char>", [&] { Kx2Itk<unsigned char>::getItk(raster); });
    measure("getItk<float>", [&] { Kx2Itk<float>::getItk(raster); });
    measure("getItk<float> scaled", [&] { Kx2Itk<float>::getItk(raster, 0.003921568); });
    measure("getKXNormalized<float>", [&] { freeRaster(Kx2Itk<float>::getKXNormalized(floats)); });
    measure("getKXNormalized<unsigned char>", [&] { freeRaster(Kx2Itk<unsigned char>::getKXNormalized(bytes)); });
    measure("getKX<unsigned char>", [&] { freeRaster(Kx2Itk<unsigned char>::getKX(bytes)); });

    measure("gaussianFilter sigma 3", [&] { FF::gaussianFilter(floats, 3.f); });
    measure("hessianFilter sigma 2", [&] { FF::hessianFilter(floats, 2.f); });
    measure("whiteTopHat radius 2", [&] { FF::whiteTopHat(floats, 2.f); });
    measure("blackTopHat radius 2", [&] { FF::blackTopHat(floats, 2.f); });
    measure("multiscaleHessianAlgorithmG 1..5 x3", [&] { FF::multiscaleHessianAlgorithmG(scaled, 1.f, 5.f, 3); });
    measure("dilate radius 2", [&] { UF::dilate(bytes, 2.f); });
    measure("erode radius 2", [&] { UF::erode(bytes, 2.f); });
    measure("thresholdFilter 128..255", [&] { UF::thresholdFilter(bytes, 128.f, 255.f); });
    measure("regionGrowing 128..255 in a tube", [&] { UF::regionGrowing(bytes, 128.f, 255.f, seed); });
    measure("regionGrowing 0..127 in the background", [&] { UF::regionGrowing(bytes, 0.f, 127.f, corner); });
    measure("holeFill foreground 255", [&] { UF::holeFill(mask, 255.f); });
    measure("skeletonFromBinary (tubes mask)", [&] { UF::skeletonFromBinary(mask); });
    measure("levelSetChanVese tool defaults", [&] {
        ImageFilters2<float>::levelSetChanVese(floats, seed, 50, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1);
    });
    measure("levelSetChanVese 10 it., curvature 1, no stop", [&] {
        ImageFilters2<float>::levelSetChanVese(floats, seed, 10, 1, -1, 1, 1, 0, 0, 0, 0, 1, 1);
    });
    freeRaster(raster);
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    mallopt(M_MMAP_THRESHOLD, 128 * 1024); // fixed: large blocks go back to the system when freed
    bench::useItkThreads(threads);
    std::printf("ITK threads: %d\n", itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    runAll(128, 128, 128);
    runAll(256, 256, 100);
    return 0;
}
