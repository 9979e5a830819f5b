#pragma once

// Small hand-made volumes for the filter tests.
#include <itkImage.h>

#include <cstring>
#include <functional>

namespace testvol
{

template <typename T>
typename itk::Image<T, 3>::Pointer make(unsigned int nx, unsigned int ny, unsigned int nz,
                                        const std::function<T(int, int, int)>& value,
                                        double sx = 1.0, double sy = 1.0, double sz = 1.0)
{
    using ImageType = itk::Image<T, 3>;
    auto image = ImageType::New();
    typename ImageType::SizeType size = {{nx, ny, nz}};
    image->SetRegions(size);
    typename ImageType::SpacingType spacing;
    spacing[0] = sx;
    spacing[1] = sy;
    spacing[2] = sz;
    image->SetSpacing(spacing);
    image->Allocate();
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x)
                image->SetPixel({{x, y, z}}, value(int(x), int(y), int(z)));
    return image;
}

template <typename T>
T at(const typename itk::Image<T, 3>::Pointer& image, int x, int y, int z)
{
    return image->GetPixel({{x, y, z}});
}

template <typename T>
std::size_t count(const typename itk::Image<T, 3>::Pointer& image, T value)
{
    const T* p = image->GetBufferPointer();
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i)
        c += p[i] == value;
    return c;
}

template <typename T>
bool sameVoxels(const typename itk::Image<T, 3>::Pointer& a, const typename itk::Image<T, 3>::Pointer& b)
{
    const std::size_t n = a->GetBufferedRegion().GetNumberOfPixels();
    if (n != b->GetBufferedRegion().GetNumberOfPixels())
        return false;
    return std::memcmp(a->GetBufferPointer(), b->GetBufferPointer(), n * sizeof(T)) == 0;
}

} // namespace testvol
