#include "filters/Kx2Itk.h"

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace
{

template <typename T>
typename itk::Image<T, 3>::Pointer makeImage(const Byte3DImage* raster)
{
    if (raster == nullptr)
        throw std::invalid_argument("No volume buffer to convert.");
    // ITK throws on a spacing of 0 and aborts the whole process on one that is not finite.
    for (unsigned int a = 0; a < 3; ++a)
    {
        const float s = raster->spacing[a];
        if (!(s > 0.0f && s <= std::numeric_limits<float>::max()))
        {
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text << "The voxel size " << s << " along " << "xyz"[a]
                 << " cannot be used: a voxel size must be a finite number above 0.";
            throw std::invalid_argument(text.str());
        }
    }
    using ImageType = itk::Image<T, 3>;
    typename ImageType::Pointer image = ImageType::New();
    typename ImageType::IndexType start;
    start.Fill(0);
    typename ImageType::SizeType size;
    typename ImageType::SpacingType spacing;
    for (unsigned int a = 0; a < 3; ++a)
    {
        size[a] = raster->size[a];
        spacing[a] = static_cast<double>(raster->spacing[a]);
    }
    image->SetRegions(typename ImageType::RegionType(start, size));
    typename ImageType::PointType origin;
    origin.Fill(0.0);
    image->SetOrigin(origin);
    image->SetSpacing(spacing);
    return image;
}

template <typename T>
void handOver(typename itk::Image<T, 3>::Pointer& image, std::unique_ptr<T[]>& pixels, std::size_t n)
{
    image->GetPixelContainer()->SetImportPointer(pixels.release(), n, true);
}

// A new raster with the image's size and voxel size, its n voxels left for the caller to write.
// Refuses an image whose pixel array does not hold exactly its largest region, or that a raster
// cannot hold (2^32 voxels or more).
template <typename T>
Byte3DImage* makeRaster(const itk::Image<T, 3>* image, std::size_t& n)
{
    if (image == nullptr)
        throw std::invalid_argument("No image to convert.");
    const auto size = image->GetLargestPossibleRegion().GetSize();
    std::uint64_t count = 1;
    for (unsigned int a = 0; a < 3; ++a)
    {
        if (size[a] > std::numeric_limits<unsigned int>::max())
            throw std::length_error("The image is too large for a volume buffer.");
        count *= size[a];
        if (count > std::numeric_limits<unsigned int>::max())
            throw std::length_error("The image is too large for a volume buffer (2^32 voxels or more).");
    }
    const auto* container = image->GetPixelContainer();
    const std::uint64_t held = container ? container->Size() : 0;
    if (count > 0 && (held != count || image->GetBufferPointer() == nullptr))
        throw std::invalid_argument("The image's voxels do not cover its whole extent; it cannot be converted.");
    n = static_cast<std::size_t>(count);

    std::unique_ptr<Byte3DImage> raster(new Byte3DImage);
    raster->data = nullptr;
    const auto spacing = image->GetSpacing();
    for (unsigned int a = 0; a < 3; ++a)
    {
        raster->size[a] = static_cast<unsigned int>(size[a]);
        raster->spacing[a] = static_cast<float>(spacing[a]);
    }
    raster->data = new unsigned char[n];
    return raster.release();
}

// Below this many voxels a conversion runs on the calling thread alone; above it, every thread gets
// at least this many, enough that handing the work to the thread pool costs little beside it.
constexpr std::size_t voxelsPerThread = std::size_t(1) << 17;

// How many blocks a pass over n voxels is split into: one per ITK thread, fewer for small images.
std::size_t blockCount(std::size_t n)
{
    const std::size_t threads = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
    return std::max<std::size_t>(1, std::min(threads, n / voxelsPerThread));
}

// Runs work(block, begin, end) on each of `blocks` contiguous, nearly equal blocks of [0, n), on ITK's
// threads when there is more than one block. The work must not throw.
template <typename Work>
void forEachBlock(std::size_t n, std::size_t blocks, const Work& work)
{
    auto bound = [&](std::uint64_t b) { return static_cast<std::size_t>(std::uint64_t(n) * b / blocks); };
    auto block = [&](itk::SizeValueType b) { work(std::size_t(b), bound(b), bound(b + 1)); };
    if (blocks <= 1)
    {
        block(0);
        return;
    }
    auto threader = itk::MultiThreaderBase::New();
    threader->SetNumberOfWorkUnits(static_cast<itk::ThreadIdType>(blocks));
    threader->ParallelizeArray(0, blocks, block, nullptr);
}

// out[i] = convert(in[i]) over [begin, end). The pointers are parameters, not captured references, so
// that the compiler knows the stores do not change them and keeps them in registers.
template <typename In, typename Out, typename Convert>
void convertBlock(const In* in, Out* out, std::size_t begin, std::size_t end, Convert convert)
{
    for (std::size_t i = begin; i < end; ++i)
        out[i] = convert(in[i]);
}

// A new image with the raster's geometry whose voxels are convert(byte) of the raster's.
template <typename T, typename Convert>
typename itk::Image<T, 3>::Pointer convertedImage(const Byte3DImage* raster, Convert convert)
{
    typename itk::Image<T, 3>::Pointer image = makeImage<T>(raster);
    const std::size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
    std::unique_ptr<T[]> pixels(new T[n]);
    const unsigned char* in = raster->data;
    T* out = pixels.get();
    forEachBlock(n, blockCount(n), [&](std::size_t, std::size_t begin, std::size_t end) {
        convertBlock(in, out, begin, end, convert);
    });
    handOver<T>(image, pixels, n);
    return image;
}

std::uint32_t floatBits(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

float bitsFloat(std::uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

constexpr std::uint32_t signBit = 0x80000000u;

bool isFiniteBits(std::uint32_t bits)
{
    return (bits & ~signBit) < 0x7f800000u; // exponent not all ones
}

// A float's bits as an unsigned key that orders like the values: the negative floats have their other
// bits reversed, then all is shifted so that -FLT_MAX gets key 0 and FLT_MAX 0xfeffffff (-0 lies just
// below +0). Infinities and NaNs get keys from finiteKeyEnd up, so a minimum over keys skips them
// without a branch, which lets the compiler vectorize the loop.
constexpr std::uint32_t keyShift = 0x7f800000u;
constexpr std::uint32_t finiteKeyEnd = 0xff000000u;

std::uint32_t orderKey(std::uint32_t bits)
{
    return (bits ^ ((0u - (bits >> 31)) & ~signBit)) + keyShift;
}

float keyFloat(std::uint32_t key)
{
    const std::uint32_t bits = key - keyShift;
    return bitsFloat(bits ^ ((0u - (bits >> 31)) & ~signBit));
}

// Writes map(v) for every finite voxel v of in[begin, end) and 0 for the others. The others go through
// map as the minimum, a finite value, and are masked to 0 after: the loop has no branch, so the compiler
// vectorizes it.
template <typename Map>
void stretchFinite(const float* in, unsigned char* out, std::size_t begin, std::size_t end, float minimum, Map map)
{
    const std::uint32_t minimumBits = floatBits(minimum);
    for (std::size_t i = begin; i < end; ++i)
    {
        const std::uint32_t bits = floatBits(in[i]);
        const bool finite = isFiniteBits(bits);
        out[i] = static_cast<unsigned char>(map(bitsFloat(finite ? bits : minimumBits)) & (0u - finite));
    }
}

// Stretches the finite voxels to 0..255 (see getKXNormalized). Two passes, each split over the threads:
// the minimum and maximum, then the stretch. The minimum and maximum do not depend on the order in
// which voxels are visited (but for the sign of a zero, which changes no output byte). With
// `refuseNonFinite`, an image that holds a voxel that is not finite is refused after the first pass,
// with std::domain_error, and nothing is written.
void stretchToBytes(const float* in, unsigned char* out, std::size_t n, bool refuseNonFinite)
{
    // The maximum is found as minus the minimum of the negated voxels; the largest key tells whether
    // any voxel is not finite.
    const std::size_t blocks = blockCount(n);
    std::vector<std::uint32_t> lowKeys(blocks), negatedLowKeys(blocks), highKeys(blocks);
    forEachBlock(n, blocks, [&](std::size_t b, std::size_t begin, std::size_t end) {
        std::uint32_t low = ~0u, negatedLow = ~0u, high = 0;
        for (std::size_t i = begin; i < end; ++i)
        {
            const std::uint32_t bits = floatBits(in[i]);
            const std::uint32_t key = orderKey(bits);
            low = std::min(low, key);
            high = std::max(high, key);
            negatedLow = std::min(negatedLow, orderKey(bits ^ signBit));
        }
        lowKeys[b] = low;
        negatedLowKeys[b] = negatedLow;
        highKeys[b] = high;
    });
    const std::uint32_t low = *std::min_element(lowKeys.begin(), lowKeys.end());
    const std::uint32_t negatedLow = *std::min_element(negatedLowKeys.begin(), negatedLowKeys.end());
    if (refuseNonFinite && *std::max_element(highKeys.begin(), highKeys.end()) >= finiteKeyEnd)
    {
        const auto notFinite = std::count_if(in, in + n, [](float v) { return !std::isfinite(v); });
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << "The filter's result is not a usable volume: " << notFinite << " of its " << n
             << " voxels are not finite numbers.";
        throw std::domain_error(text.str());
    }
    if (low >= finiteKeyEnd)
    {
        std::fill(out, out + n, 0); // nothing finite
        return;
    }
    const float minimum = keyFloat(low);
    const float maximum = -keyFloat(negatedLow);

    auto stretchWith = [&](auto map) {
        forEachBlock(n, blocks, [&](std::size_t, std::size_t begin, std::size_t end) {
            stretchFinite(in, out, begin, end, minimum, map);
        });
    };
    const float range = maximum - minimum;
    if (!(range > 1e-6f))
    {
        // Constant: the finite voxels all get one value.
        const unsigned char value = minimum != 0.0f ? 255 : 0;
        stretchWith([value](float) { return value; });
    }
    else if (std::isfinite(range))
    {
        // (v - minimum) lies in 0..range, so the quotient lies in 0..255 and the conversion truncates it
        // as std::trunc would.
        const double span = static_cast<double>(range);
        stretchWith([span, minimum](float v) {
            return static_cast<unsigned char>(static_cast<double>(v - minimum) * 255.0 / span);
        });
    }
    else
    {
        // The difference overflows single precision: stretch in double precision.
        const double lo = static_cast<double>(minimum);
        const double span = static_cast<double>(maximum) - lo;
        stretchWith([span, lo](float v) {
            const double s = (static_cast<double>(v) - lo) * 255.0 / span;
            return static_cast<unsigned char>(s <= 0.0 ? 0.0 : (s >= 255.0 ? 255.0 : s));
        });
    }
}

// Stretches bytes to 0..255 (see getKXNormalized) through a table of the 256 possible results. Bytes
// are always finite.
void stretchToBytes(const unsigned char* in, unsigned char* out, std::size_t n, bool)
{
    const std::size_t blocks = blockCount(n);
    std::vector<unsigned char> lows(blocks), highs(blocks);
    forEachBlock(n, blocks, [&](std::size_t b, std::size_t begin, std::size_t end) {
        unsigned char low = 255, high = 0;
        for (std::size_t i = begin; i < end; ++i)
        {
            low = std::min(low, in[i]);
            high = std::max(high, in[i]);
        }
        lows[b] = low;
        highs[b] = high;
    });
    const int minimum = *std::min_element(lows.begin(), lows.end());
    const int maximum = *std::max_element(highs.begin(), highs.end());
    const int range = maximum - minimum;

    unsigned char table[256] = {};
    for (int v = minimum; v <= maximum; ++v)
        table[v] = range != 0 ? static_cast<unsigned char>(std::trunc(static_cast<double>(v - minimum) * 255.0 / range))
                              : (minimum != 0 ? 255 : 0);
    forEachBlock(n, blocks, [&](std::size_t, std::size_t begin, std::size_t end) {
        convertBlock(in, out, begin, end, [&table](unsigned char v) { return table[v]; });
    });
}

// The stretched raster of getKXNormalized and getKXNormalizedFinite.
template <typename T>
Byte3DImage* normalized(const itk::Image<T, 3>* image, bool refuseNonFinite)
{
    static_assert(std::is_same<T, float>::value || std::is_same<T, unsigned char>::value,
                  "getKXNormalized stretches float and byte images");
    std::size_t n = 0;
    std::unique_ptr<Byte3DImage> raster(makeRaster<T>(image, n));
    std::unique_ptr<unsigned char[]> voxels(raster->data); // freed with the record unless returned
    if (n > 0)
        stretchToBytes(image->GetBufferPointer(), raster->data, n, refuseNonFinite);
    voxels.release();
    return raster.release();
}

} // namespace

template <typename T>
typename Kx2Itk<T>::ImagePointer Kx2Itk<T>::getItk(Byte3DImage* raster)
{
    return convertedImage<T>(raster, [](unsigned char byte) { return static_cast<T>(byte); });
}

template <typename T>
typename Kx2Itk<T>::ImagePointer Kx2Itk<T>::getItk(Byte3DImage* raster, double scale)
{
    static_assert(std::is_floating_point<T>::value, "the scaled conversion makes floating-point images");
    return convertedImage<T>(
        raster, [scale](unsigned char byte) { return static_cast<T>(static_cast<double>(byte) * scale); });
}

template <typename T>
Byte3DImage* Kx2Itk<T>::getKXNormalized(ImagePointer image)
{
    return normalized<T>(image.GetPointer(), false);
}

template <typename T>
Byte3DImage* Kx2Itk<T>::getKXNormalizedFinite(ImagePointer image)
{
    return normalized<T>(image.GetPointer(), true);
}

template <typename T>
Byte3DImage* Kx2Itk<T>::getKX(ImagePointer image)
{
    static_assert(std::is_same<T, unsigned char>::value, "getKX copies byte images");
    std::size_t n = 0;
    Byte3DImage* raster = makeRaster<T>(image.GetPointer(), n);
    if (n > 0)
        std::copy(image->GetBufferPointer(), image->GetBufferPointer() + n, raster->data);
    return raster;
}

template Kx2Itk<unsigned char>::ImagePointer Kx2Itk<unsigned char>::getItk(Byte3DImage*);
template Kx2Itk<float>::ImagePointer Kx2Itk<float>::getItk(Byte3DImage*);
template Kx2Itk<double>::ImagePointer Kx2Itk<double>::getItk(Byte3DImage*);
template Kx2Itk<float>::ImagePointer Kx2Itk<float>::getItk(Byte3DImage*, double);
template Byte3DImage* Kx2Itk<float>::getKXNormalized(Kx2Itk<float>::ImagePointer);
template Byte3DImage* Kx2Itk<unsigned char>::getKXNormalized(Kx2Itk<unsigned char>::ImagePointer);
template Byte3DImage* Kx2Itk<float>::getKXNormalizedFinite(Kx2Itk<float>::ImagePointer);
template Byte3DImage* Kx2Itk<unsigned char>::getKX(Kx2Itk<unsigned char>::ImagePointer);
