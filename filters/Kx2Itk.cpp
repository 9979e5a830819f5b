#include "filters/Kx2Itk.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <type_traits>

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

// A new zero-filled raster with the image's size and voxel size. Refuses an image whose pixel array
// does not hold exactly its largest region, or that a raster cannot hold (2^32 voxels or more).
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
    raster->data = new unsigned char[n]();
    return raster.release();
}

} // namespace

template <typename T>
typename Kx2Itk<T>::ImagePointer Kx2Itk<T>::getItk(Byte3DImage* raster)
{
    ImagePointer image = makeImage<T>(raster);
    const std::size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
    std::unique_ptr<T[]> pixels(new T[n]);
    const unsigned char* in = raster->data;
    for (std::size_t i = 0; i < n; ++i)
        pixels[i] = static_cast<T>(in[i]);
    handOver<T>(image, pixels, n);
    return image;
}

template <typename T>
typename Kx2Itk<T>::ImagePointer Kx2Itk<T>::getItk(Byte3DImage* raster, double scale)
{
    static_assert(std::is_floating_point<T>::value, "the scaled conversion makes floating-point images");
    ImagePointer image = makeImage<T>(raster);
    const std::size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
    std::unique_ptr<T[]> pixels(new T[n]);
    const unsigned char* in = raster->data;
    for (std::size_t i = 0; i < n; ++i)
        pixels[i] = static_cast<T>(static_cast<double>(in[i]) * scale);
    handOver<T>(image, pixels, n);
    return image;
}

template <typename T>
Byte3DImage* Kx2Itk<T>::getKXNormalized(ImagePointer image)
{
    std::size_t n = 0;
    Byte3DImage* raster = makeRaster<T>(image.GetPointer(), n);
    if (n == 0)
        return raster;
    const T* in = image->GetBufferPointer();
    unsigned char* out = raster->data;

    if constexpr (std::is_floating_point<T>::value)
    {
        // Minimum and maximum over the finite voxels; the others end up 0.
        std::size_t first = 0;
        while (first < n && !std::isfinite(in[first]))
            ++first;
        if (first == n)
            return raster; // nothing finite: all 0
        T minimum = in[first];
        T maximum = in[first];
        for (std::size_t i = first + 1; i < n; ++i)
        {
            const T v = in[i];
            if (!std::isfinite(v))
                continue;
            if (v > maximum)
                maximum = v;
            if (v < minimum)
                minimum = v;
        }
        const T range = maximum - minimum;
        if (range > T(1e-6f))
        {
            if (std::isfinite(range))
            {
                for (std::size_t i = 0; i < n; ++i)
                {
                    const T v = in[i];
                    if (std::isfinite(v))
                        out[i] = static_cast<unsigned char>(
                            std::trunc(static_cast<double>(v - minimum) * 255.0 / static_cast<double>(range)));
                }
            }
            else
            {
                // The difference overflows the pixel type: stretch in double precision.
                const double lo = static_cast<double>(minimum);
                const double span = static_cast<double>(maximum) - lo;
                for (std::size_t i = 0; i < n; ++i)
                {
                    const T v = in[i];
                    if (std::isfinite(v))
                    {
                        const double s = std::trunc((static_cast<double>(v) - lo) * 255.0 / span);
                        out[i] = static_cast<unsigned char>(s < 0.0 ? 0.0 : (s > 255.0 ? 255.0 : s));
                    }
                }
            }
        }
        else
        {
            const unsigned char value = minimum != T(0) ? 255 : 0;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = std::isfinite(in[i]) ? value : 0;
        }
    }
    else
    {
        T minimum = in[0];
        T maximum = in[0];
        for (std::size_t i = 1; i < n; ++i)
        {
            const T v = in[i];
            if (v > maximum)
                maximum = v;
            if (v < minimum)
                minimum = v;
        }
        const int range = static_cast<int>(maximum) - static_cast<int>(minimum);
        if (range != 0)
        {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char>(std::trunc(
                    static_cast<double>(static_cast<int>(in[i]) - static_cast<int>(minimum)) * 255.0 / range));
        }
        else
        {
            const unsigned char value = minimum != 0 ? 255 : 0;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = value;
        }
    }
    return raster;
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
template Byte3DImage* Kx2Itk<unsigned char>::getKX(Kx2Itk<unsigned char>::ImagePointer);
