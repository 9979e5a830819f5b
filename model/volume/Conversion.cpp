// Conversion of voxels of every loaded type to 8 bits.
#include "model/volume/VolumeFiles.h"
#include "model/volume/VoxelReading.h"

#include <nifti/nifti1_io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace volumefiles
{
namespace
{
// The maximum maps to 255.9, truncated to 255.
constexpr double stretch = 255.9;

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
        // Every value of T has its entry: a file that changed between the two passes may hold values
        // outside the range found, and those are held at 0 below it and 255 above it.
        table.assign(std::size_t(int(std::numeric_limits<T>::max()) - first) + 1, 0);
        for (int v = int(lo); v <= int(hi); ++v)
            table[std::size_t(v - first)] = toByte((double(v) - low) / divisor);
        std::fill(table.begin() + (int(hi) - first) + 1, table.end(), 255);
        return true;
    }
    void write(T const* in, std::size_t n, unsigned char* out) const
    {
        unsigned char const* const t = table.data();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = t[int(in[i]) - first];
    }

private:
    static constexpr int first = std::numeric_limits<T>::lowest(); // the value of the table's first entry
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
