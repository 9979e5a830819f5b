// Thins reproducible test volumes with BinaryThinningImageFilter3D and prints time, throughput and
// peak memory.
//
//   bench_thinning                       balls and tubes, 128^3 and 256^3, on one thread and on all
//   bench_thinning --kind balls|tubes --size N [--seed S] [--threads T] [--write-input F] [--write-output F]
//   bench_thinning --kind file --size N --read-input F [--threads T] [--write-output F]
//
// The thread count is the filter's number of work units; all threads (ITK's default count) unless given.
//
// Volumes: "balls" is a seeded union of random balls covering about 30% of the voxels; "tubes" is a
// seeded set of random straight tubes 2 to 6 voxels thick; "file" is read from a raw file. The raw files
// read and written are N^3 bytes, x fastest, values 0/1 (input; any non-zero value is object) and 0/1
// (output).

#include "bench/common/Memory.h"
#include "skeleton/itkBinaryThinningImageFilter3D.h"

#include <itkImage.h>
#include <itkMultiThreaderBase.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{

using Image = itk::Image<unsigned char, 3>;

// Uniform number in [lo, hi) from the raw generator output, the same on every standard library.
double uniform(std::mt19937& rng, double lo, double hi)
{
  // rng() yields 32 bits; shifting by 8 keeps the top 24, 0..16777215, and scaling by 1/2^24 maps
  // them into [0, 1) without a library distribution.
  return lo + (hi - lo) * (rng() >> 8) * (1.0 / 16777216.0);
}

// Adds random balls until at least 30% of the voxels are set, so the loop runs a count of balls
// that depends on the seed.
std::vector<unsigned char> makeBalls(int n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(std::size_t(n) * n * n, 0);
  // For n = 128 there are 2097152 voxels and the target is 629145.
  std::size_t const target = v.size() * 3 / 10;
  std::size_t filled = 0;
  double const scale = n / 128.0;
  while (filled < target) {
    double const cx = uniform(rng, 0, n), cy = uniform(rng, 0, n), cz = uniform(rng, 0, n);
    // Radius 3..12 voxels at n = 128, and 6..24 at n = 256, so the shapes scale with the volume.
    double const r = uniform(rng, 3, 12) * scale;
    // The bounding box is clamped to the volume, so balls near an edge are cut off rather than
    // indexed out of range.
    int const x0 = std::max(0, int(std::floor(cx - r))), x1 = std::min(n - 1, int(std::ceil(cx + r)));
    int const y0 = std::max(0, int(std::floor(cy - r))), y1 = std::min(n - 1, int(std::ceil(cy + r)));
    int const z0 = std::max(0, int(std::floor(cz - r))), z1 = std::min(n - 1, int(std::ceil(cz + r)));
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          double const dx = x - cx, dy = y - cy, dz = z - cz;
          if (dx * dx + dy * dy + dz * dz <= r * r) {
            unsigned char& c = v[(std::size_t(z) * n + y) * n + x];
            // Only voxels set for the first time count, so overlapping balls do not reach the
            // target early. The last ball may overshoot it.
            filled += c == 0;
            c = 1;
          }
        }
  }
  return v;
}

// Draws n / 2 capsules, each a straight segment with a radius, so the count is fixed for a given n
// while the lengths and thicknesses come from the seed.
std::vector<unsigned char> makeTubes(int n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(std::size_t(n) * n * n, 0);
  int const count = n / 2;
  for (int t = 0; t < count; ++t) {
    double const ax = uniform(rng, 0, n), ay = uniform(rng, 0, n), az = uniform(rng, 0, n);
    double dx = uniform(rng, -1, 1), dy = uniform(rng, -1, 1), dz = uniform(rng, -1, 1);
    // The tiny addend keeps the division finite if all three direction components come out zero.
    double const len = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-9;
    // The direction is rescaled to a length of 0.25 n to n, so the far end may lie outside the
    // volume; the box below is clamped.
    double const length = uniform(rng, 0.25, 1.0) * n;
    dx *= length / len;
    dy *= length / len;
    dz *= length / len;
    double const r = uniform(rng, 2, 6) / 2; // thickness 2 to 6 voxels
    double const bx = ax + dx, by = ay + dy, bz = az + dz;
    int const x0 = std::max(0, int(std::floor(std::min(ax, bx) - r)));
    int const x1 = std::min(n - 1, int(std::ceil(std::max(ax, bx) + r)));
    int const y0 = std::max(0, int(std::floor(std::min(ay, by) - r)));
    int const y1 = std::min(n - 1, int(std::ceil(std::max(ay, by) + r)));
    int const z0 = std::max(0, int(std::floor(std::min(az, bz) - r)));
    int const z1 = std::min(n - 1, int(std::ceil(std::max(az, bz) + r)));
    double const ll = dx * dx + dy * dy + dz * dz;
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          double const px = x - ax, py = y - ay, pz = z - az;
          // s is the voxel's projection onto the segment as a fraction of its length. Clamping it
          // to 0..1 measures the distance to the nearest segment point, which gives the tubes
          // rounded ends.
          double s = (px * dx + py * dy + pz * dz) / ll;
          s = std::min(1.0, std::max(0.0, s));
          double const qx = px - s * dx, qy = py - s * dy, qz = pz - s * dz;
          if (qx * qx + qy * qy + qz * qz <= r * r)
            v[(std::size_t(z) * n + y) * n + x] = 1;
        }
  }
  return v;
}

// The caller sizes data beforehand. The read succeeds only if exactly that many bytes were read
// and the file holds nothing more, so a file of the wrong size is rejected.
bool readRaw(const std::string& path, std::vector<unsigned char>& data)
{
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  return in.gcount() == std::streamsize(data.size()) && in.peek() == std::ifstream::traits_type::eof();
}

bool writeRaw(const std::string& path, const unsigned char* data, std::size_t size)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return bool(out);
}

// Returns 0 on success and 1 on a file error; in the default suite this becomes the child
// process's exit status.
int runOne(const std::string& kind, int n, unsigned seed, unsigned threads, const std::string& readPath,
           const std::string& inPath, const std::string& outPath)
{
  std::vector<unsigned char> volume;
  if (kind == "file") {
    volume.resize(std::size_t(n) * n * n);
    if (!readRaw(readPath, volume)) {
      std::fprintf(stderr, "cannot read %d^3 bytes from %s\n", n, readPath.c_str());
      return 1;
    }
  } else {
    // Any kind other than "balls" makes tubes; main accepts only balls, tubes or file.
    volume = kind == "balls" ? makeBalls(n, seed) : makeTubes(n, seed);
  }
  std::size_t object = 0;
  for (unsigned char c : volume)
    object += c != 0;
  if (!inPath.empty() && !writeRaw(inPath, volume.data(), volume.size())) {
    std::fprintf(stderr, "cannot write %s\n", inPath.c_str());
    return 1;
  }

  Image::Pointer image = Image::New();
  Image::RegionType region;
  region.SetSize({ { Image::SizeValueType(n), Image::SizeValueType(n), Image::SizeValueType(n) } });
  image->SetRegions(region);
  image->Allocate();
  // The vector and the ITK buffer both put x fastest, so a plain copy keeps every voxel in place.
  std::copy(volume.begin(), volume.end(), image->GetBufferPointer());
  // The generated copy is released, so only the ITK image holds the volume while the filter runs.
  volume.clear();
  volume.shrink_to_fit();

  using Filter = itk::BinaryThinningImageFilter3D<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetNumberOfWorkUnits(threads);
  // The timing covers only Update, not generation, copying or writing.
  auto const start = std::chrono::steady_clock::now();
  filter->Update();
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Image::Pointer out = filter->GetOutput();
  std::size_t const total = std::size_t(n) * n * n;
  std::size_t skeleton = 0;
  // Summing the output counts the skeleton voxels, since the output holds 0 or 1.
  for (std::size_t i = 0; i < total; ++i)
    skeleton += out->GetBufferPointer()[i];
  if (!outPath.empty() && !writeRaw(outPath, out->GetBufferPointer(), total)) {
    std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
    return 1;
  }
  // Throughput is all n^3 voxels over the filter time. The peak is the process's high-water mark
  // since it started, so it also includes making and copying the volume.
  std::printf("%-6s %4d^3  threads %2u  object %9zu  skeleton %7zu  %8.3f s  %7.2f Mvoxel/s  peak %7.1f MiB\n",
              kind.c_str(), n, threads, object, skeleton, seconds, total / seconds / 1e6,
              bench::peakMiB());
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  std::string kind, readPath, inPath, outPath;
  int n = 0;
  unsigned seed = 12345;
  // ITK's global default is the "all threads" count, used both as the default and as the second
  // count of the default suite.
  unsigned const allThreads = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  unsigned threads = allThreads;
  for (int i = 1; i < argc; ++i) {
    std::string const a = argv[i];
    // Every option takes a value, so an option in last place is an error.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "missing value after %s\n", a.c_str());
      return 2;
    }
    std::string const value = argv[++i];
    if (a == "--kind")
      kind = value;
    else if (a == "--size")
      n = std::atoi(value.c_str());
    else if (a == "--seed")
      seed = unsigned(std::strtoul(value.c_str(), nullptr, 10));
    else if (a == "--threads")
      threads = unsigned(std::strtoul(value.c_str(), nullptr, 10));
    else if (a == "--read-input")
      readPath = value;
    else if (a == "--write-input")
      inPath = value;
    else if (a == "--write-output")
      outPath = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }

  // Without --kind and --size, the suite runs 2 kinds × 2 sizes × 2 thread counts = 8 runs, each
  // with the default seed.
  if (kind.empty() && n == 0) {
    // Every run in its own process, so that each reports its own peak memory.
    for (const char* k : { "balls", "tubes" })
      for (int size : { 128, 256 })
        for (unsigned t : { 1u, allThreads }) {
          pid_t const pid = fork();
          if (pid == 0)
            _exit(runOne(k, size, seed, t, "", "", ""));
          int status = 0;
          waitpid(pid, &status, 0);
          // The first run that fails or ends abnormally stops the suite with status 1.
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
        }
    return 0;
  }
  // The last test is true for kind file without --read-input, and also for --read-input with
  // another kind.
  if ((kind != "balls" && kind != "tubes" && kind != "file") || n < 1 || n > 1024 || threads < 1 ||
      (kind == "file") != !readPath.empty()) {
    std::fprintf(stderr, "need --kind balls|tubes|file, --size 1..1024, --threads of at least 1, and --read-input "
                         "with kind file only\n");
    // Status 2 marks usage errors, and 1 marks errors while running.
    return 2;
  }
  return runOne(kind, n, seed, threads, readPath, inPath, outPath);
}
