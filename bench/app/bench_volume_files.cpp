// Benchmark of loading volume files: a 256^3 int16 .nii.gz and a 512 x 512 x 300 float32 .nii (with NaN
// outside a cylinder, as resampled scans have), each timed as niftiio's own read (nifti_image_read with
// its voxels), as the conversion of those voxels to bytes (alone, and with allocating the raster), and
// as the window's whole load (loadNifti: header, voxels, conversion, report), with the peak memory of
// niftiio's read and of the whole load. The files are written first (in TMPDIR, or the folder given).
// Usage: bench_volume_files [folder] [repetitions]   (defaults: TMPDIR or /tmp, 3)
#include "app/MainWindow.h"
#include "app/VolumeFiles.h"
#include "bench/common/Memory.h"

#include <nifti/nifti1_io.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A deterministic noise value in -0.5..0.5.
double noise(std::uint64_t i)
{
    i = (i ^ (i >> 31)) * 0x9e3779b97f4a7c15ull;
    i ^= i >> 29;
    return double(i % 10007) / 10007.0 - 0.5;
}

// A head-like phantom: air, a skull shell, soft tissue and a few bright vessels, with noise.
template <typename T>
std::vector<T> phantom(int nx, int ny, int nz, bool nanOutside)
{
    std::vector<T> v(std::size_t(nx) * ny * nz);
    std::size_t i = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x, ++i)
            {
                const double dx = (x - nx / 2.0) / (nx / 2.0), dy = (y - ny / 2.0) / (ny / 2.0),
                             dz = (z - nz / 2.0) / (nz / 2.0);
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                double value = r > 0.9 ? -1000 : r > 0.8 ? 1200 : 40;
                if (r < 0.8 && (std::fabs(dx - 0.2) < 0.02 || std::fabs(dy + 0.3) < 0.015))
                    value = 300;
                value += 20 * noise(i);
                if (nanOutside && dx * dx + dy * dy > 1.0)
                    v[i] = std::numeric_limits<T>::quiet_NaN();
                else
                    v[i] = T(value);
            }
    return v;
}

template <typename T>
bool writeFile(std::string const& path, int nx, int ny, int nz, int datatype, std::vector<T> const& voxels)
{
    const int dims[8] = {3, nx, ny, nz, 0, 0, 0, 0};
    nifti_image* nim = nifti_make_new_nim(dims, datatype, 1);
    if (!nim)
        return false;
    std::memcpy(nim->data, voxels.data(), voxels.size() * sizeof(T));
    nim->dx = nim->dy = 0.5f;
    nim->dz = 1.0f;
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    nifti_set_filenames(nim, path.c_str(), 0, 1);
    nifti_image_write(nim);
    nifti_image_free(nim);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measure(std::string const& path, int repetitions)
{
    std::vector<double> library, conversion, withRaster, whole;
    double peakLibrary = 0, peakWhole = 0;
    for (int r = 0; r < repetitions; ++r)
    {
        double base = bench::residentMiB();
        bench::resetPeak();
        Clock::time_point start = Clock::now();
        nifti_image* nim = nifti_image_read(path.c_str(), 1);
        library.push_back(secondsSince(start));
        peakLibrary = std::max(peakLibrary, bench::peakMiB() - base);
        if (!nim)
        {
            std::printf("%s could not be read\n", path.c_str());
            return;
        }
        // The conversion alone, into a raster allocated beforehand, and with the raster's allocation.
        std::vector<unsigned char> bytes(nim->nvox);
        start = Clock::now();
        volumefiles::convertToBytes(nim->datatype, nim->data, nim->nvox, bytes.data());
        conversion.push_back(secondsSince(start));
        start = Clock::now();
        std::unique_ptr<unsigned char[]> converted(new unsigned char[nim->nvox]());
        volumefiles::convertToBytes(nim->datatype, nim->data, nim->nvox, converted.get());
        withRaster.push_back(secondsSince(start));
        converted.reset();
        nifti_image_free(nim);

        Byte3DImage raster{nullptr, {0, 0, 0}, {1, 1, 1}};
        char* info = nullptr;
        std::string problem;
        base = bench::residentMiB();
        bench::resetPeak();
        start = Clock::now();
        const bool loaded = MainWindow::loadNifti(path.c_str(), &raster, &info, &problem);
        whole.push_back(secondsSince(start));
        peakWhole = std::max(peakWhole, bench::peakMiB() - base);
        if (!loaded)
            std::printf("loadNifti refused %s: %s\n", path.c_str(), problem.c_str());
        delete[] raster.data;
        delete[] info;
    }
    const double lib = median(library), conv = median(conversion), full = median(withRaster);
    std::printf("%-38s %8.1f %8.1f %6.2f %8.1f %6.2f %8.1f %8.0f %8.0f\n", path.substr(path.rfind('/') + 1).c_str(),
                lib * 1e3, conv * 1e3, conv / lib, full * 1e3, full / lib, median(whole) * 1e3, peakLibrary,
                peakWhole);
}
} // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string int16File = folder + "/bench-volume-256-int16.nii.gz";
    const std::string floatFile = folder + "/bench-volume-512x512x300-float32.nii";

    std::printf("Writing the test files in %s ...\n", folder.c_str());
    if (!writeFile(int16File, 256, 256, 256, DT_INT16, phantom<std::int16_t>(256, 256, 256, false)) ||
        !writeFile(floatFile, 512, 512, 300, DT_FLOAT32, phantom<float>(512, 512, 300, true)))
    {
        std::printf("the test files could not be made\n");
        return 1;
    }
    std::printf("Median of %d runs (files in the page cache after the first); peaks above the resident "
                "size before each call.\n",
                repetitions);
    std::printf("niftiio: nifti_image_read with voxels; convert: to bytes alone; +raster: with allocating the\n"
                "zeroed raster; ratios to niftiio; load: loadNifti (header, voxels, conversion, report).\n");
    std::printf("%-38s %8s %8s %6s %8s %6s %8s %8s %8s\n", "file", "niftiio", "convert", "ratio", "+raster",
                "ratio", "load", "niftiio", "load");
    std::printf("%-38s %8s %8s %6s %8s %6s %8s %8s %8s\n", "", "ms", "ms", "", "ms", "", "ms", "MiB", "MiB");
    measure(int16File, repetitions);
    measure(floatFile, repetitions);
    ::unlink(int16File.c_str());
    ::unlink(floatFile.c_str());
    return 0;
}
