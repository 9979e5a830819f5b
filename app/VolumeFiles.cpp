// Volume files: NIfTI-1 and Analyze volumes read into 8-bit buffers, buffers written as NIfTI-1.
#include "app/MainWindow.h"
#include "app/VolumeFiles.h"
#include "model/FileReplace.h"

#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <nifti/nifti1_io.h>
#include <zlib.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// ---- Conversion to 8 bits ----

namespace volumefiles
{
namespace
{
// The maximum maps to 255.9, truncated to 255.
constexpr double stretch = 255.9;

// Voxels that must be swapped or turned into magnitudes first are converted this many bytes at a
// time, and plain files are read in slabs of this size: small enough to stay in the processor's cache.
constexpr std::size_t slabBytes = std::size_t(1) << 20;

// A stretched value as a byte: truncated toward zero, kept within 0..255 (NaN gives 0).
template <typename T>
unsigned char toByte(T t)
{
    t = t > T(0) ? t : T(0);
    t = t < T(255) ? t : T(255);
    return static_cast<unsigned char>(static_cast<int>(t));
}

template <typename T>
bool finite(T v)
{
    return std::fabs(v) <= std::numeric_limits<T>::max(); // false for NaN and both infinities
}

// The stretches see the voxels twice: first for the minimum and maximum, then for the bytes. Their
// loops work on local copies of the members, which the voxels and bytes could alias.

// int16 and uint16: (v - lo) / ((hi - lo) / 255.9) in double, once per value through a table.
template <typename T>
class IntegerStretch
{
public:
    void take(T const* in, std::size_t n)
    {
        T l = lo, h = hi;
        for (std::size_t i = 0; i < n; ++i)
        {
            l = std::min(l, in[i]);
            h = std::max(h, in[i]);
        }
        lo = l;
        hi = h;
    }
    // False for a constant volume, which stays 0.
    bool prepare()
    {
        if (!(hi > lo))
            return false;
        const double low = lo;
        const double divisor = (double(hi) - low) / stretch;
        table.resize(std::size_t(int(hi) - int(lo)) + 1);
        for (std::size_t k = 0; k < table.size(); ++k)
            table[k] = toByte((double(int(lo) + int(k)) - low) / divisor);
        return true;
    }
    void write(T const* in, std::size_t n, unsigned char* out) const
    {
        unsigned char const* const t = table.data();
        const int low = int(lo);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = t[int(in[i]) - low];
    }

private:
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    std::vector<unsigned char> table;
};

// float32 (arithmetic in float, the divisor rounded to float) and float64 (in double). The minimum
// and maximum are taken over the finite voxels; the others become 0.
template <typename T>
class RealStretch
{
public:
    void take(T const* in, std::size_t n)
    {
        T l = lo, h = hi;
        for (std::size_t i = 0; i < n; ++i)
        {
            const T v = in[i];
            if (finite(v))
            {
                l = v < l ? v : l;
                h = v > h ? v : h;
            }
        }
        lo = l;
        hi = h;
    }
    // False for a constant volume, or one with nothing finite: all 0.
    bool prepare()
    {
        if (!(hi > lo))
            return false;
        const T range = hi - lo;
        divisor = static_cast<T>(static_cast<double>(range) / stretch);
        // hi - lo overflows T, or its 255.9th part is too small for T: stretch in wider arithmetic.
        narrow = finite(range) && divisor >= std::numeric_limits<T>::min();
        wide = (Wide(hi) - Wide(lo)) / Wide(stretch);
        return true;
    }
    void write(T const* in, std::size_t n, unsigned char* out) const
    {
        const T low = lo, d = divisor;
        if (narrow)
        {
            for (std::size_t i = 0; i < n; ++i)
            {
                const T v = in[i];
                const unsigned char byte = toByte((v - low) / d);
                out[i] = finite(v) ? byte : 0;
            }
            return;
        }
        const Wide wideLow = lo, w = wide;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = finite(in[i]) ? toByte((Wide(in[i]) - wideLow) / w) : 0;
    }

private:
    using Wide = std::conditional_t<std::is_same<T, float>::value, double, long double>;
    T lo = std::numeric_limits<T>::infinity(), hi = -std::numeric_limits<T>::infinity();
    T divisor = 1;
    Wide wide = 1;
    bool narrow = true;
};

// complex64: each (re, im) pair becomes its magnitude, written over the first n floats.
void magnitudes(float* f, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const float re = f[2 * i], im = f[2 * i + 1];
        float m = std::sqrt(re * re + im * im);
        // The squares of finite parts may overflow where the magnitude does not.
        if (std::isinf(m) && finite(re) && finite(im))
            m = float(std::min(std::hypot(double(re), double(im)), double(std::numeric_limits<float>::max())));
        f[i] = m; // pair i was read before slot i (i <= 2i) is written
    }
}

// Hands the first n voxels that `pieces` delivers to visit(values, count, first) as runs of T in the
// machine's byte order (complex voxels as their magnitudes), where `first` is the index of the run's
// first voxel. False when the pieces end early or could not all be had.
template <typename T, typename Visit>
bool eachRun(VoxelPieces const& pieces, std::size_t n, bool swapBytes, bool complex, Visit&& visit)
{
    const std::size_t parts = complex ? 2 : 1; // values of T per voxel
    const std::size_t voxelBytes = parts * sizeof(T);
    const std::size_t runVoxels = slabBytes / voxelBytes;
    std::vector<T> scratch;
    std::size_t done = 0;
    const bool delivered = pieces([&](unsigned char const* bytes, std::size_t length) {
        const std::size_t count = std::min(length / voxelBytes, n - done);
        if (!swapBytes && !complex && reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0)
        {
            visit(reinterpret_cast<T const*>(bytes), count, done);
            done += count;
            return;
        }
        scratch.resize(runVoxels * parts);
        for (std::size_t k = 0; k < count; k += runVoxels)
        {
            const std::size_t m = std::min(runVoxels, count - k);
            std::memcpy(scratch.data(), bytes + k * voxelBytes, m * voxelBytes);
            if (swapBytes)
                nifti_swap_Nbytes(int(m * parts), int(sizeof(T)), scratch.data());
            if (complex)
                magnitudes(reinterpret_cast<float*>(scratch.data()), m);
            visit(scratch.data(), m, done);
            done += m;
        }
    });
    return delivered && done == n;
}

// The two passes of a stretch: the range, then every voxel written.
template <typename T, template <typename> class Stretch>
bool stretchPieces(VoxelPieces const& pieces, std::size_t n, bool swapBytes, bool complex, unsigned char* out)
{
    Stretch<T> s;
    if (!eachRun<T>(pieces, n, swapBytes, complex, [&](T const* v, std::size_t m, std::size_t) { s.take(v, m); }))
        return false;
    if (!s.prepare())
    {
        std::memset(out, 0, n);
        return true;
    }
    return eachRun<T>(pieces, n, swapBytes, complex,
                      [&](T const* v, std::size_t m, std::size_t first) { s.write(v, m, out + first); });
}
} // namespace

char const* voxelTypeName(int datatype)
{
    switch (datatype)
    {
    case DT_UINT8: return "uint8";
    case DT_INT16: return "int16";
    case DT_UINT16: return "uint16";
    case DT_FLOAT32: return "float32";
    case DT_FLOAT64: return "float64";
    case DT_COMPLEX64: return "complex64";
    default: return nullptr;
    }
}

bool convertToBytes(int datatype, bool swapBytes, std::size_t n, VoxelPieces const& pieces, unsigned char* out)
{
    if (!voxelTypeName(datatype))
        return false;
    if (n == 0)
        return true;
    switch (datatype)
    {
    case DT_UINT8:
        return eachRun<unsigned char>(pieces, n, false, false,
                                      [&](unsigned char const* v, std::size_t m, std::size_t first) {
                                          if (v != out + first)
                                              std::memcpy(out + first, v, m);
                                      });
    case DT_INT16: return stretchPieces<std::int16_t, IntegerStretch>(pieces, n, swapBytes, false, out);
    case DT_UINT16: return stretchPieces<std::uint16_t, IntegerStretch>(pieces, n, swapBytes, false, out);
    case DT_FLOAT32: return stretchPieces<float, RealStretch>(pieces, n, swapBytes, false, out);
    case DT_FLOAT64: return stretchPieces<double, RealStretch>(pieces, n, swapBytes, false, out);
    case DT_COMPLEX64: return stretchPieces<float, RealStretch>(pieces, n, swapBytes, true, out);
    }
    return false;
}

bool convertToBytes(int datatype, void const* voxels, std::size_t n, unsigned char* out)
{
    int voxelBytes = 0, swapSize = 0;
    nifti_datatype_sizes(datatype, &voxelBytes, &swapSize);
    const std::size_t length = n * std::size_t(voxelBytes);
    return convertToBytes(
        datatype, false, n,
        [&](PieceTaker const& take) {
            take(static_cast<unsigned char const*>(voxels), length);
            return true;
        },
        out);
}
} // namespace volumefiles

namespace
{
using NiftiImage = std::unique_ptr<nifti_image, void (*)(nifti_image*)>;

struct FreeWithFree
{
    void operator()(void* p) const { std::free(p); }
};

struct CloseZnz
{
    void operator()(znzFile f) const { znzclose(f); }
};
using ZnzFile = std::unique_ptr<std::remove_pointer_t<znzFile>, CloseZnz>;

// ---- Reading ----

// What the loader takes from a binary header as the file states it.
struct Geometry
{
    int dim[8];
    float pixdim[8];
};

// The geometry of a binary header exactly as written in the file, before the library checks or
// mends it. False when the file has no binary NIfTI-1 or Analyze header (or none at all).
bool fileGeometry(char const* path, Geometry& g)
{
    std::unique_ptr<nifti_1_header, FreeWithFree> read(nifti_read_header(path, nullptr, 0));
    if (!read)
        return false;
    // The library has put the header in the machine's byte order as its reader does: by dim[0],
    // whatever sizeof_hdr says (by sizeof_hdr when dim[0] is 0). Where dim[0] is impossible either
    // way it left the bytes alone, and only sizeof_hdr shows a header and its byte order.
    nifti_1_header h = *read;
    if (h.dim[0] < 1 || h.dim[0] > 7)
    {
        const int headerSize = int(sizeof(nifti_1_header));
        int size = h.sizeof_hdr;
        nifti_swap_4bytes(1, &size);
        if (h.sizeof_hdr != headerSize && size != headerSize)
            return false;
        if (size == headerSize)
        {
            nifti_swap_2bytes(8, h.dim);
            nifti_swap_4bytes(8, h.pixdim);
        }
    }
    for (int k = 0; k < 8; ++k)
    {
        g.dim[k] = h.dim[k];
        g.pixdim[k] = h.pixdim[k];
    }
    return true;
}

Geometry imageGeometry(nifti_image const& nim)
{
    Geometry g;
    for (int k = 0; k < 8; ++k)
    {
        g.dim[k] = nim.dim[k];
        g.pixdim[k] = nim.pixdim[k];
    }
    return g;
}

// Refuses a number of dimensions outside 1..7 and an extent below 1 on the first three axes.
bool checkExtents(char const* path, Geometry const& g, std::string& why)
{
    if (g.dim[0] < 1 || g.dim[0] > 7)
    {
        why = std::string(path) + " cannot be loaded: its header gives " + std::to_string(g.dim[0]) +
              " dimensions, where 1 to 7 are possible.";
        return false;
    }
    for (int a = 0; a < std::min(g.dim[0], 3); ++a)
        if (g.dim[a + 1] < 1)
        {
            why = std::string(path) + " cannot be loaded: its header gives the extent " +
                  std::to_string(g.dim[a + 1]) + " along " + "xyz"[a] + ", where at least 1 is needed.";
            return false;
        }
    return true;
}

// Voxels of a binary header's single file never start inside the header: a header without the "n+1"
// magic of a single NIfTI-1 file (of Analyze, or "ni1") in a .nii file gives its offset as it
// stands, where the library raises the offset of a "n+1" header to the header's end.
bool voxelsAfterHeader(char const* path, nifti_image const& nim, std::uint64_t offset, std::string& why)
{
    const std::uint64_t headerBytes = sizeof(nifti_1_header);
    if (nim.nifti_type == NIFTI_FTYPE_ASCII || !nim.fname || std::strcmp(nim.fname, nim.iname) != 0 ||
        offset >= headerBytes)
        return true;
    why = std::string(path) + " cannot be loaded: its header places the voxels at byte " + std::to_string(offset) +
          " of the same file, inside the header's own " + std::to_string(headerBytes) + " bytes.";
    return false;
}

// A voxel size that filters and view can use: its absolute value, 1 for 0 or a value that is not
// finite.
float usableSpacing(float v)
{
    v = std::fabs(v);
    return v > 0 && v <= std::numeric_limits<float>::max() ? v : 1.0f;
}

std::string truncatedMessage(char const* path)
{
    return std::string(path) +
           " holds fewer voxel bytes than its header announces: the file is damaged or incomplete and was not "
           "loaded.";
}

std::string unopenedMessage(char const* path, char const* voxelFile)
{
    return std::string(path) + " cannot be loaded: its voxel file " + voxelFile + " cannot be opened.";
}

// Product of a and b, held at the largest value instead of wrapping.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                        : a * b;
}

// A new array for voxels, not zeroed. A large one is offered to the kernel for huge pages: faulting
// a fresh block in 4 KiB pages costs more than reading and converting the volume.
std::unique_ptr<unsigned char[]> newVoxelBlock(std::size_t n)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
#ifdef MADV_HUGEPAGE
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block.get()) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block.get()) + n) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only a hint
#endif
    return block;
}

// The parameters of reading one volume: its voxel count and type, its bytes, and the bytes of all
// volumes of the file.
struct VolumeClaim
{
    std::size_t count;
    int datatype;
    bool swapBytes;
    std::uint64_t volumeBytes;
    std::uint64_t totalBytes;
};

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Reads `length` bytes at `offset`; false when the file ends first or cannot be read.
bool readAt(int fd, unsigned char* into, std::size_t length, std::uint64_t offset)
{
    while (length > 0)
    {
        const ssize_t got = ::pread(fd, into, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        length -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

// An uncompressed voxel file: its length shows at once whether the voxels are all there, and they
// are converted slab by slab as they are read, so no copy of the file's voxels is held.
std::unique_ptr<unsigned char[]> readPlain(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                           std::string& why)
{
    // Not blocking: a pipe of that name has no length and is refused as short instead of waited on.
    FileDescriptor file(::open(nim.iname, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
    {
        why = unopenedMessage(path, nim.iname);
        return nullptr;
    }
    const std::uint64_t length = S_ISREG(info.st_mode) ? std::uint64_t(info.st_size) : 0;
    std::uint64_t offset = std::uint64_t(nim.iname_offset);
    if (nim.iname_offset < 0) // the voxels end the file
        offset = length > claim.totalBytes ? length - claim.totalBytes : 0;
    if (length < offset || length - offset < claim.totalBytes)
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    if (nim.iname_offset < 0 && !voxelsAfterHeader(path, nim, offset, why))
        return nullptr;
    ::posix_fadvise(file.get(), off_t(offset), off_t(claim.volumeBytes), POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<unsigned char[]> bytes = newVoxelBlock(claim.count);
    // Doubles, so that the slab is aligned for every voxel type.
    std::unique_ptr<double[]> slab(new double[volumefiles::slabBytes / sizeof(double)]);
    unsigned char* const buffer = reinterpret_cast<unsigned char*>(slab.get());
    const auto pieces = [&](volumefiles::PieceTaker const& take) {
        for (std::uint64_t done = 0; done < claim.volumeBytes;)
        {
            const std::size_t part =
                std::size_t(std::min<std::uint64_t>(volumefiles::slabBytes, claim.volumeBytes - done));
            if (!readAt(file.get(), buffer, part, offset + done))
                return false;
            take(buffer, part);
            done += part;
        }
        return true;
    };
    // The file may have been cut or have failed since its length was seen.
    if (!volumefiles::convertToBytes(claim.datatype, claim.swapBytes, claim.count, pieces, bytes.get()))
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    return bytes;
}

struct CloseGz
{
    void operator()(gzFile f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, CloseGz>;

// Decompresses `length` bytes into `into`; false when the stream ends first or cannot be read on.
bool readGz(gzFile file, unsigned char* into, std::size_t length)
{
    while (length > 0)
    {
        const unsigned part = unsigned(std::min<std::size_t>(length, std::size_t(1) << 30));
        const int got = gzread(file, into, part);
        if (got <= 0)
            return false;
        into += got;
        length -= std::size_t(got);
    }
    return true;
}

// Decompresses and drops up to `bytes` bytes; returns how many there were. `damaged`: the stream could
// not be read on.
std::uint64_t dropBytes(gzFile file, std::uint64_t bytes, bool& damaged)
{
    std::vector<unsigned char> part(std::size_t(1) << 20);
    std::uint64_t dropped = 0;
    while (dropped < bytes)
    {
        const unsigned want = unsigned(std::min<std::uint64_t>(bytes - dropped, part.size()));
        const int got = gzread(file, part.data(), want);
        damaged = got < 0;
        if (got <= 0)
            break;
        dropped += unsigned(got);
    }
    return dropped;
}

// A compressed voxel file: only decompressing shows how much it holds. The voxels are kept in blocks
// taken as the data arrives, so that a short file is found before memory for all that its header
// claims is taken.
std::unique_ptr<unsigned char[]> readCompressed(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                                std::string& why)
{
    GzFile file(gzopen(nim.iname, "rb"));
    if (!file)
    {
        why = unopenedMessage(path, nim.iname);
        return nullptr;
    }
    // A larger input buffer than zlib's own 8 KiB decompresses a sixth faster.
    gzbuffer(file.get(), 128u << 10);
    std::uint64_t offset = std::uint64_t(nim.iname_offset);
    if (nim.iname_offset < 0)
    {
        // The voxels end the file: its decompressed length shows where they start.
        bool damaged = false;
        const std::uint64_t length = dropBytes(file.get(), std::numeric_limits<std::uint64_t>::max(), damaged);
        if (damaged || length < claim.totalBytes)
        {
            why = truncatedMessage(path);
            return nullptr;
        }
        offset = length - claim.totalBytes;
        if (!voxelsAfterHeader(path, nim, offset, why))
            return nullptr;
    }

    struct Block
    {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t length;
    };
    std::vector<Block> blocks;
    // A multiple of every voxel size, so that each block holds whole voxels.
    const std::size_t blockBytes = std::size_t(8) << 20;
    bool complete = gzseek(file.get(), z_off_t(offset), SEEK_SET) == z_off_t(offset);
    for (std::uint64_t done = 0; complete && done < claim.volumeBytes;)
    {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(blockBytes, claim.volumeBytes - done));
        blocks.push_back(Block{newVoxelBlock(part), part});
        complete = readGz(file.get(), blocks.back().bytes.get(), part);
        done += part;
    }
    // The later volumes are decompressed only to see that they are complete.
    const std::uint64_t later = claim.totalBytes - claim.volumeBytes;
    bool damaged = false;
    if (complete && later > 0)
        complete = dropBytes(file.get(), later, damaged) == later && !damaged;
    if (!complete)
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    file.reset();

    std::unique_ptr<unsigned char[]> bytes = newVoxelBlock(claim.count);
    const auto pieces = [&](volumefiles::PieceTaker const& take) {
        for (Block const& b : blocks)
            take(b.bytes.get(), b.length);
        return true;
    };
    volumefiles::convertToBytes(claim.datatype, claim.swapBytes, claim.count, pieces, bytes.get());
    return bytes;
}

char const* formatName(int type)
{
    switch (type)
    {
    case NIFTI_FTYPE_ANALYZE: return "Analyze";
    case NIFTI_FTYPE_NIFTI1_1: return "Nifti-1 (single file)";
    case NIFTI_FTYPE_NIFTI1_2: return "Nifti-1 (two files)";
    case NIFTI_FTYPE_ASCII: return "Nifti-ASCII";
    default: return "?";
    }
}

char const* spaceUnitName(int units)
{
    switch (units)
    {
    case NIFTI_UNITS_MICRON: return "um";
    case NIFTI_UNITS_MM: return "mm";
    case NIFTI_UNITS_METER: return "m";
    default: return "?";
    }
}

char const* timeUnitName(int units)
{
    switch (units)
    {
    case NIFTI_UNITS_USEC: return "us";
    case NIFTI_UNITS_MSEC: return "ms";
    case NIFTI_UNITS_SEC: return "s";
    default: return "?";
    }
}

// The eleven-line header report; numbers as a stream in the classic locale writes them.
std::string headerReport(char const* path, nifti_image const& nim, Geometry const& g)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "File: " << path << '\n';
    out << "Format: " << formatName(nim.nifti_type) << '\n';
    out << "Raster: ";
    for (int k = 1; k <= g.dim[0]; ++k)
        out << (k > 1 ? "x" : "") << g.dim[k];
    out << '\n';
    out << "Voxel type: " << volumefiles::voxelTypeName(nim.datatype) << '\n';
    out << "Voxel size: ";
    for (int k = 1; k <= g.dim[0]; ++k)
        out << (k > 1 ? "x" : "") << double(g.pixdim[k]);
    out << '\n';
    out << "Space units: " << spaceUnitName(nim.xyz_units) << '\n';
    out << "Time units: " << timeUnitName(nim.time_units) << '\n';
    out << "Slope: " << double(nim.scl_slope) << '\n';
    out << "Intercept: " << double(nim.scl_inter) << '\n';
    out << "Calibration minimum : " << double(nim.cal_min) << '\n';
    out << "Calibration maximum: " << double(nim.cal_max) << '\n';
    return out.str();
}

bool loadVolume(char const* path, Byte3DImage& raster, char** info, std::string& why)
{
    // The file's own header first: the library silently mends or refuses some impossible extents,
    // and mends voxel sizes that the report shows as written.
    Geometry g;
    const bool binary = fileGeometry(path, g);
    if (binary && !checkExtents(path, g, why))
        return false;
    NiftiImage nim(nifti_image_read(path, 0), nifti_image_free);
    // A text header that names no voxel file cannot be read by the library either: ignored like a
    // file that it cannot read at all.
    if (!nim || !nim->iname)
        return false;
    if (!binary)
    {
        g = imageGeometry(*nim);
        if (!checkExtents(path, g, why))
            return false;
    }
    if (!volumefiles::voxelTypeName(nim->datatype))
        return false; // a refused voxel type: ignored without a message
    // A negative offset means that the voxels end the file (the library's text header form, and the
    // library's reading of any plain file): where they start is known once the file's length is.
    if (nim->iname_offset >= 0 && !voxelsAfterHeader(path, *nim, std::uint64_t(nim->iname_offset), why))
        return false;

    unsigned int size[3];
    float spacing[3];
    std::uint64_t count = 1;
    for (int a = 0; a < 3; ++a)
    {
        size[a] = a < g.dim[0] ? unsigned(g.dim[a + 1]) : 1u;
        spacing[a] = a < g.dim[0] ? usableSpacing(g.pixdim[a + 1]) : 1.0f;
        count *= size[a];
    }
    if (count > std::numeric_limits<unsigned int>::max())
    {
        why = std::string(path) + " cannot be loaded: it has " + std::to_string(count) +
              " voxels per volume, and a buffer holds fewer than 2^32.";
        return false;
    }
    VolumeClaim claim;
    claim.count = std::size_t(count);
    claim.datatype = nim->datatype;
    claim.swapBytes = nim->swapsize > 1 && nim->byteorder != nifti_short_order();
    claim.volumeBytes = count * std::uint64_t(nim->nbyper);
    claim.totalBytes = claim.volumeBytes;
    for (int k = 4; k <= nim->dim[0] && k <= 7; ++k)
        claim.totalBytes = saturatingProduct(claim.totalBytes, std::uint64_t(std::max(nim->dim[k], 1)));

    std::unique_ptr<unsigned char[]> bytes = nifti_is_gzfile(nim->iname) ? readCompressed(path, *nim, claim, why)
                                                                         : readPlain(path, *nim, claim, why);
    if (!bytes)
        return false;

    const std::string report = headerReport(path, *nim, g);
    if (info)
    {
        char* text = new char[report.size() + 1];
        std::memcpy(text, report.c_str(), report.size() + 1);
        delete[] *info;
        *info = text;
    }
    delete[] raster.data;
    raster.data = bytes.release();
    for (int a = 0; a < 3; ++a)
    {
        raster.size[a] = size[a];
        raster.spacing[a] = spacing[a];
    }
    return true;
}

// ---- Writing ----

void setName(char*& field, std::string const& name)
{
    char* copy = nifti_strdup(name.c_str());
    if (!copy)
        throw std::bad_alloc();
    std::free(field);
    field = copy;
}

// Whether the file holds exactly `voxels` from `offset` on.
bool holdsVoxels(char const* name, std::int64_t offset, unsigned char const* voxels, std::size_t n)
{
    ZnzFile file(znzopen(name, "rb", nifti_is_gzfile(name)));
    if (!file || znzseek(file.get(), offset, SEEK_SET) < 0)
        return false;
    std::vector<unsigned char> part(std::min<std::size_t>(n, std::size_t(1) << 20));
    for (std::size_t done = 0; done < n;)
    {
        const std::size_t length = std::min(part.size(), n - done);
        if (znzread(part.data(), 1, length, file.get()) != length ||
            std::memcmp(part.data(), voxels + done, length) != 0)
            return false;
        done += length;
    }
    return true;
}

// Compares what the library wrote with what it was given: the header's geometry and every voxel.
// The file found wrong: 0 for the header's (or the only) file, 1 for the image file of a pair; -1
// when both are right.
int wrongFile(nifti_image const& nim, unsigned char const* voxels, std::size_t n)
{
    if (nim.nifti_type == NIFTI_FTYPE_ASCII)
    {
        // A text header, and the voxels at the end of the same file.
        NiftiImage back(nifti_image_read(nim.fname, 0), nifti_image_free);
        struct stat info;
        const bool right = back && back->nx == nim.nx && back->ny == nim.ny && back->nz == nim.nz &&
                           back->datatype == DT_UINT8 && back->nvox == n && ::stat(nim.fname, &info) == 0 &&
                           std::uint64_t(info.st_size) >= n &&
                           holdsVoxels(nim.fname, info.st_size - std::int64_t(n), voxels, n);
        return right ? -1 : 0;
    }
    {
        ZnzFile file(znzopen(nim.fname, "rb", nifti_is_gzfile(nim.fname)));
        nifti_1_header h;
        if (!file || znzread(&h, 1, sizeof h, file.get()) != sizeof h)
            return 0;
        const nifti_1_header expected = nifti_convert_nim2nhdr(&nim);
        if (h.sizeof_hdr != expected.sizeof_hdr || h.datatype != DT_UINT8 ||
            std::memcmp(h.dim, expected.dim, sizeof h.dim) != 0 ||
            std::memcmp(h.pixdim + 1, expected.pixdim + 1, 3 * sizeof(float)) != 0 ||
            std::memcmp(h.magic, expected.magic, sizeof h.magic) != 0)
            return 0;
    }
    const bool single = nim.nifti_type == NIFTI_FTYPE_NIFTI1_1;
    return holdsVoxels(single ? nim.fname : nim.iname, nim.iname_offset, voxels, n) ? -1 : single ? 0 : 1;
}

// The part of a file name that the library takes the file form from: the extension it recognises
// (".nii", ".hdr.gz", ...), or else a final ".gz", which makes it compress.
std::string writerEnding(char const* name)
{
    if (char const* extension = nifti_find_file_extension(name))
        return extension;
    const std::size_t length = std::strlen(name);
    return nifti_is_gzfile(name) && length >= 3 ? std::string(name + length - 3) : std::string();
}

// Writes the record under the names it holds without destroying a file of those names on failure
// (model/FileReplace): each file is written beside its destination, or in place where that would
// change more than the content, and takes its place only once everything was written, read back and
// flushed. False, with the reason in `why`, on failure; `changed` then tells whether a file of those
// names was left without its old content (`why` says where it is kept).
bool writeReplacing(nifti_image& nim, unsigned char const* voxels, std::size_t n, std::string& why, bool& changed)
{
    const bool pair = nim.nifti_type == NIFTI_FTYPE_NIFTI1_2 || nim.nifti_type == NIFTI_FTYPE_ANALYZE;
    const int count = pair ? 2 : 1;
    FileReplace files[2];
    FileReplace* const order[2] = {&files[0], &files[1]};
    // The temporaries' names end as the final names do, in what the library reads the file form from.
    bool done = files[0].prepare(nim.fname, writerEnding(nim.fname)) &&
                (!pair || files[1].prepare(nim.iname, writerEnding(nim.iname)));
    if (done)
    {
        // A text header (one file) records the name of the file that holds its voxels: that name, the
        // image name, stays the final one.
        setName(nim.fname, files[0].writtenName());
        if (pair)
            setName(nim.iname, files[1].writtenName());

        // The library reports nothing: the result is checked by reading it back, and a failed write
        // leaves the error of its failing call.
        errno = 0;
        nifti_image_write(&nim);
        const int error = errno;
        const int wrong = wrongFile(nim, voxels, n);
        if (wrong >= 0)
            files[wrong].writeFailed(error);
        // The image file takes its place first, so that a header never announces voxels that are
        // not there yet.
        done = wrong < 0 && FileReplace::commitAll(order, count);
    }
    if (!done)
    {
        changed = false;
        for (FileReplace& file : files)
            changed = !file.discard() || changed;
        why = FileReplace::problemOf(order, count);
    }
    return done;
}

bool saveVolume(char const* path, Byte3DImage const& raster, std::string& why)
{
    const std::size_t n = std::size_t(raster.size[0]) * raster.size[1] * raster.size[2];
    if (n == 0 || !raster.data)
    {
        why = std::string(path) + " was not saved: the buffer holds no voxels.";
        return false;
    }
    // A NIfTI-1 header holds each extent in a signed 16-bit field.
    const unsigned int largest = std::numeric_limits<short>::max();
    for (int a = 0; a < 3; ++a)
        if (raster.size[a] > largest)
        {
            why = std::string(path) + " was not saved: its extent of " + std::to_string(raster.size[a]) +
                  " voxels along " + "xyz"[a] + " exceeds the " + std::to_string(largest) +
                  " that a NIfTI-1 header can hold.";
            return false;
        }

    const int dims[8] = {3, int(raster.size[0]), int(raster.size[1]), int(raster.size[2]), 0, 0, 0, 0};
    NiftiImage nim(nifti_make_new_nim(dims, DT_UINT8, 1), nifti_image_free);
    if (!nim)
    {
        why = std::string(path) + " was not saved: the file record could not be made.";
        return false;
    }
    nim->dx = raster.spacing[0];
    nim->dy = raster.spacing[1];
    nim->dz = raster.spacing[2];
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    if (nifti_set_filenames(nim.get(), path, 0, 1) != 0)
    {
        why = std::string(path) + " was not saved: the file record could not be made.";
        return false;
    }
    // A name to which the library would add an extension is written exactly as chosen, as one file.
    if (std::strlen(nim->fname) > std::strlen(path))
        std::strcpy(nim->fname, path);
    std::memcpy(nim->data, raster.data, n);

    std::string problem;
    bool changed = false;
    if (!writeReplacing(*nim, raster.data, n, problem, changed))
    {
        why = std::string(path) + " could not be saved: " + problem +
              (changed ? "." : ". A file of that name was left as it was.");
        return false;
    }
    return true;
}

// A refusal: modal, without parent, critical icon, OK.
void showProblem(std::string const& text)
{
    QMessageBox(QMessageBox::Critical, "Image info", QString::fromStdString(text), QMessageBox::Ok).exec();
}

const char* const volumeFilter = "Nifti (*.nii *.nifti *.hdr *.nii.gz);;All files (*)";
} // namespace

bool MainWindow::loadNifti(char const* path, Byte3DImage* raster, char** info, std::string* problem)
{
    std::string why;
    bool loaded = false;
    if (path && raster)
    {
        try
        {
            loaded = loadVolume(path, *raster, info, why);
        }
        catch (std::bad_alloc const&)
        {
            why = std::string("There is not enough memory to load ") + path + ".";
        }
        catch (std::exception const& error)
        {
            why = std::string(path) + " cannot be loaded: " + error.what();
        }
    }
    if (problem)
        *problem = loaded ? std::string() : why;
    return loaded;
}

bool MainWindow::saveNifti(char const* path, Byte3DImage* raster, std::string* problem)
{
    std::string why;
    bool saved = false;
    if (path && raster)
    {
        try
        {
            saved = saveVolume(path, *raster, why);
        }
        catch (std::bad_alloc const&)
        {
            why = std::string(path) + " was not saved: there is not enough memory to write it.";
        }
    }
    else
        why = "Nothing to save.";
    if (problem)
        *problem = saved ? std::string() : why;
    return saved;
}

void MainWindow::on_actionLoad_triggered()
{
    const QString name = QFileDialog::getOpenFileName(this, "Load image", QString(), volumeFilter);
    if (name.isEmpty())
        return;

    auto discard = [](Byte3DImage* r) {
        delete[] r->data;
        delete r;
    };
    std::unique_ptr<Byte3DImage, decltype(discard)> raster(new Byte3DImage{nullptr, {0, 0, 0}, {1, 1, 1}},
                                                            discard);
    char* info = nullptr;
    std::string problem;
    const bool loaded = loadNifti(name.toUtf8().constData(), raster.get(), &info, &problem);
    std::unique_ptr<char[]> report(info);
    if (!loaded)
    {
        if (!problem.empty())
            showProblem(problem);
        return;
    }

    QMessageBox(QMessageBox::Information, "Image info", QString::fromUtf8(report.get()), QMessageBox::Ok).exec();

    if (!images.empty())
    {
        Byte3DImage const* first = images.front();
        for (int a = 0; a < 3; ++a)
            if (raster->size[a] != first->size[a])
            {
                QMessageBox(QMessageBox::Critical, "Image info", "Incorrect size", QMessageBox::Ok).exec();
                return;
            }
        bool sameSpacing = true;
        for (int a = 0; a < 3; ++a)
            sameSpacing = sameSpacing && raster->spacing[a] == first->spacing[a]; // NaN counts as different
        if (!sameSpacing)
        {
            const int answer = QMessageBox(QMessageBox::Warning, "Image info", "Voxel size mismatch. Fix it?",
                                           QMessageBox::Yes | QMessageBox::Abort | QMessageBox::Ignore)
                                   .exec();
            if (answer == QMessageBox::Abort)
                return;
            if (answer == QMessageBox::Yes)
                std::copy(first->spacing, first->spacing + 3, raster->spacing);
        }
    }

    QSlider* const sliders[3] = {ui->horizontalSlider_X, ui->horizontalSlider_Y, ui->horizontalSlider_Z};
    QSpinBox* const spins[3] = {ui->spinBox_X, ui->spinBox_Y, ui->spinBox_Z};
    for (int a = 0; a < 3; ++a)
    {
        const int last = int(raster->size[a]) - 1;
        sliders[a]->setMaximum(last);
        spins[a]->setMaximum(last);
        spins[a]->setValue(int(raster->size[a] / 2));
    }

    Byte3DImage* buffer = raster.release();
    appendToImages(buffer, QFileInfo(name).fileName());
    for (unsigned int channel = 0; channel < 4; ++channel)
        renderer->setImage(channel, buffer);
    updateImageIcons();
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::on_actionSave_triggered()
{
    const int row = ui->listWidgetBuffers->currentRow();
    if (images.empty() || row < 0 || std::size_t(row) >= images.size() || !ui->listWidgetBuffers->currentItem())
        return;
    // A tool result's name ("threshold", "dilated2.7") has no extension that the library opens: saved as
    // it stands, "Load raster" would ignore the file. The proposal gets ".nii"; a typed name is kept.
    QString proposed = ui->listWidgetBuffers->currentItem()->text();
    if (!nifti_find_file_extension(proposed.toUtf8().constData()))
        proposed += ".nii";
    const QString name = QFileDialog::getSaveFileName(this, "Save image", proposed, volumeFilter);
    if (name.isEmpty())
        return;
    std::string problem;
    if (!saveNifti(name.toUtf8().constData(), images[std::size_t(row)], &problem))
        showProblem(problem);
}
