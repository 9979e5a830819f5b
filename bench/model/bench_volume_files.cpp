// Benchmark of loading volume files: a 256^3 int16 .nii.gz and .nii, and a 512 x 512 x 300 float32 .nii
// (with NaN outside a cylinder, as resampled scans have). Each file is read by niftiio's own reader
// (nifti_image_read with its voxels) and by the whole load (loadVolumeFile: header, voxels,
// conversion, report), with the time and the peak memory of each beside the other, and the conversion
// of niftiio's voxels to bytes alone. Every measured call runs in a child process of its own, so that
// no memory left by an earlier call hides or adds to its peak. A checksum of the loaded bytes allows
// comparing the results of two versions of the loader. The files are written first (in TMPDIR, or
// the folder given).
// Usage: bench_volume_files [folder] [repetitions]   (defaults: TMPDIR or /tmp, 5)
#include "model/volume/VolumeFiles.h"
#include "bench/common/Memory.h"

#include <nifti/nifti1_io.h>

#include <sys/wait.h>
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

// FNV-1a over the bytes.
std::uint64_t checksum(unsigned char const* bytes, std::size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// One measured call: its time, the peak of the resident size above the size before it, and the
// checksum of what it produced (0 where that is not compared).
struct Run
{
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    std::uint64_t sum = 0;
};

// Runs `prepare` (not measured), then `call` in a child process, which returns the Run.
template <typename Prepare, typename Call>
Run inChild(Prepare prepare, Call call)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return Run();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        Run run;
        auto state = prepare();
        const double base = bench::residentMiB();
        bench::resetPeak();
        const Clock::time_point start = Clock::now();
        run.ok = call(state);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.peakMiB = bench::peakMiB() - base;
        run.sum = state.sum();
        const bool sent = ::write(channel[1], &run, sizeof run) == ssize_t(sizeof run);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Run run;
    if (child < 0 || ::read(channel[0], &run, sizeof run) != ssize_t(sizeof run))
        run = Run();
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return run;
}

// What the calls leave: niftiio's image, or the loader's raster.
struct LibraryImage
{
    std::unique_ptr<nifti_image, void (*)(nifti_image*)> nim{nullptr, nifti_image_free};
    std::vector<unsigned char> bytes; // the conversion's output, touched beforehand
    std::uint64_t sum() const { return bytes.empty() ? 0 : checksum(bytes.data(), bytes.size()); }
};

struct Loaded
{
    Byte3DImage raster{nullptr, {0, 0, 0}, {1, 1, 1}};
    char* info = nullptr;
    Loaded() = default;
    Loaded(Loaded&& other) noexcept : raster(other.raster), info(other.info)
    {
        other.raster.data = nullptr;
        other.info = nullptr;
    }
    ~Loaded()
    {
        delete[] raster.data;
        delete[] info;
    }
    std::uint64_t sum() const
    {
        return raster.data ? checksum(raster.data, std::size_t(raster.size[0]) * raster.size[1] * raster.size[2]) : 0;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void measure(std::string const& path, int repetitions)
{
    std::vector<double> library, conversion, load, libraryPeak, loadPeak;
    std::uint64_t sum = 0;
    bool ok = true;
    for (int r = 0; r < repetitions && ok; ++r)
    {
        const Run read = inChild([] { return LibraryImage(); },
                                 [&](LibraryImage& image) {
                                     image.nim.reset(nifti_image_read(path.c_str(), 1));
                                     return image.nim != nullptr;
                                 });
        // The conversion alone, of niftiio's voxels into bytes allocated and touched beforehand.
        const Run convert = inChild(
            [&] {
                LibraryImage image;
                image.nim.reset(nifti_image_read(path.c_str(), 1));
                if (image.nim)
                    image.bytes.assign(image.nim->nvox, 1);
                return image;
            },
            [](LibraryImage& image) {
                return image.nim && volumefiles::convertToBytes(image.nim->datatype, image.nim->data,
                                                                image.nim->nvox, image.bytes.data());
            });
        const Run whole = inChild([] { return Loaded(); },
                                  [&](Loaded& l) { return volumefiles::loadVolumeFile(path.c_str(), &l.raster, &l.info); });
        ok = read.ok && convert.ok && whole.ok;
        library.push_back(read.seconds);
        libraryPeak.push_back(read.peakMiB);
        conversion.push_back(convert.seconds);
        load.push_back(whole.seconds);
        loadPeak.push_back(whole.peakMiB);
        sum = whole.sum;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!ok)
    {
        std::printf("%-38s could not be read or loaded\n", name.c_str());
        return;
    }
    const double lib = median(library), whole = median(load);
    std::printf("%-38s %8.1f %8.0f %8.1f %8.0f %6.2f %8.1f  %016llx\n", name.c_str(), lib * 1e3, median(libraryPeak),
                whole * 1e3, median(loadPeak), whole / lib, median(conversion) * 1e3, (unsigned long long)sum);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string int16Packed = folder + "/bench-volume-256-int16.nii.gz";
    // Not of the compressed file's name: niftiio would read the voxels of x.nii.gz from an x.nii beside it.
    const std::string int16Plain = folder + "/bench-volume-256-int16-plain.nii";
    const std::string floatFile = folder + "/bench-volume-512x512x300-float32.nii";

    std::printf("Writing the test files in %s ...\n", folder.c_str());
    std::fflush(stdout);
    {
        const std::vector<std::int16_t> head = phantom<std::int16_t>(256, 256, 256, false);
        if (!writeFile(int16Packed, 256, 256, 256, DT_INT16, head) ||
            !writeFile(int16Plain, 256, 256, 256, DT_INT16, head) ||
            !writeFile(floatFile, 512, 512, 300, DT_FLOAT32, phantom<float>(512, 512, 300, true)))
        {
            std::printf("the test files could not be made\n");
            return 1;
        }
    }
    std::printf("Median of %d runs, each call in a process of its own (files in the page cache); peaks are\n"
                "the resident size's highest point above its size before the call.\n"
                "niftiio: nifti_image_read with voxels; load: loadVolumeFile (header, voxels, conversion, report);\n"
                "ratio: load / niftiio; convert: niftiio's voxels to bytes alone; checksum: of the loaded bytes.\n",
                repetitions);
    std::printf("%-38s %8s %8s %8s %8s %6s %8s  %-16s\n", "file", "niftiio", "niftiio", "load", "load", "ratio",
                "convert", "checksum");
    std::printf("%-38s %8s %8s %8s %8s %6s %8s\n", "", "ms", "MiB", "ms", "MiB", "", "ms");
    std::fflush(stdout);
    for (std::string const& file : {int16Packed, int16Plain, floatFile})
        measure(file, repetitions);
    for (std::string const& file : {int16Packed, int16Plain, floatFile})
        ::unlink(file.c_str());
    return 0;
}
