/*
 * Helpers for the filter tests that read 3-D ITK images directly. make is re-exported to build a
 * volume, at reads a voxel, and count tallies the voxels equal to a value. sameVoxels compares two
 * buffers byte for byte. refusal turns a parameter error into its message text.
 */
#pragma once

// Small hand-made volumes for the filter tests.
#include "filters/FilterParameters.h"
#include "support/ItkImages.h"

#include <itkImage.h>

#include <cstring>
#include <functional>
#include <string>

namespace testvol
{

using testimage::make;

template <typename T>
T at(const typename itk::Image<T, 3>::Pointer& image, int x, int y, int z)
{
    return image->GetPixel({{x, y, z}});
}

template <typename T>
std::size_t count(const typename itk::Image<T, 3>::Pointer& image, T value)
{
    // Reads the buffered region directly. The equality is exact, so float counts depend on exact
    // results such as 8.f or 0.f.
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
    // Only the pixel counts are compared, not the extents. After that, memcmp makes equal NaN bit
    // patterns match, while 0.0 and -0.0 differ.
    const std::size_t n = a->GetBufferedRegion().GetNumberOfPixels();
    if (n != b->GetBufferedRegion().GetNumberOfPixels())
        return false;
    return std::memcmp(a->GetBufferPointer(), b->GetBufferPointer(), n * sizeof(T)) == 0;
}

// The message with which `call` refuses a parameter, or "not refused".
inline std::string refusal(std::function<void()> const& call)
{
    // Only FilterParameters::ParameterError is caught; any other exception passes through to the
    // test.
    try
    {
        call();
    }
    catch (FilterParameters::ParameterError const& e)
    {
        return e.what();
    }
    return "not refused";
}

} // namespace testvol
