#pragma once

// Small hand-made ITK images for the tests.
#include <itkImage.h>

#include <functional>

namespace testimage
{
// An nx x ny x nz image at origin 0 with the given voxel size, each voxel set to value(x, y, z).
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
    T* voxel = image->GetBufferPointer();
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x)
                *voxel++ = value(int(x), int(y), int(z));
    return image;
}
} // namespace testimage
