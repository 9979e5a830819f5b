#pragma once

#include "model/Byte3DImage.h"

#include <itkImage.h>

// Copies between the 8-bit raster and three-dimensional ITK images. The two sides never share
// memory: the way in copies the raster into an array owned by the new image, the way back copies the
// image into a new raster that the caller owns. Inputs are only read. Large images are converted on
// ITK's thread pool, with up to ITK's global default number of threads; the result does not depend on it.
//
// Instantiated for: getItk with T = unsigned char, float, double; the scaled getItk for T = float;
// getKXNormalized for T = float and unsigned char; getKXNormalizedFinite for T = float; getKX for
// T = unsigned char.
template <typename T>
class Kx2Itk
{
public:
    using ImageType = itk::Image<T, 3>;
    using ImagePointer = typename ImageType::Pointer;

    // A new image with origin 0, the raster's voxel size as spacing and its voxels as T (0..255).
    static ImagePointer getItk(Byte3DImage* raster);
    // As getItk, every voxel multiplied by scale: (float)((double)byte * scale).
    static ImagePointer getItk(Byte3DImage* raster, double scale);

    // A new raster with the image's voxels stretched so that its minimum becomes 0 and its maximum
    // 255 (truncated, not rounded). A constant image gives 255 everywhere, or 0 when the constant is 0.
    // Voxels that are not finite become 0 and take no part in the minimum and maximum.
    static Byte3DImage* getKXNormalized(ImagePointer image);
    // As getKXNormalized, but an image holding a voxel that is not finite, the mark of a filter that
    // broke down, is refused with std::domain_error (its message counts them) and no raster is made.
    static Byte3DImage* getKXNormalizedFinite(ImagePointer image);
    // A new raster with the image's voxels copied unchanged.
    static Byte3DImage* getKX(ImagePointer image);
};
