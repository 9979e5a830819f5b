#pragma once

#include <itkImage.h>
#include <itkIndex.h>

// One function per single-pass volume filter: each builds one short ITK pipeline on its input, runs
// it and returns the output image, which has the input's regions, origin, spacing and direction. No
// filter runs in place; the input keeps its voxels. Parameters that cannot be converted safely are
// refused with std::invalid_argument; settings that ITK refuses raise itk::ExceptionObject.
template <typename T>
class ImageFilters;

template <>
class ImageFilters<float>
{
public:
    using ImageType = itk::Image<float, 3>;
    using ImagePointer = ImageType::Pointer;

    // ITK builds the discrete Gaussian kernel for a variance v (in squared voxels) from e^-v times
    // modified Bessel functions of v, computed through e^v, which overflows beyond ln(DBL_MAX). Measured
    // with ITK 5.2, whatever the maximum error and kernel width: the kernel is finite up to this
    // variance and all NaN from the next double on, and so is every voxel of the smoothed image.
    static constexpr double maxGaussianVariance = 0x1.62e42fefa39efp+9; // 709.782712893384

    // Discrete Gaussian with the variance sigma*sigma (physical units) on every axis. Refuses a sigma
    // that is not finite or whose variance exceeds maxGaussianVariance squared voxels on some axis.
    static ImagePointer gaussianFilter(ImagePointer image, float sigma);
    // Vesselness of the Hessian at scale sigma (physical units): bright tubes on a dark background.
    // Refuses a sigma that is not finite; ITK refuses one of 0 or less.
    static ImagePointer hessianFilter(ImagePointer image, float sigma);
    // Input minus its grey-scale opening by a ball of `radius` voxels (truncated).
    static ImagePointer whiteTopHat(ImagePointer image, float radius);
    // Grey-scale closing by a ball of `radius` voxels (truncated) minus the input.
    static ImagePointer blackTopHat(ImagePointer image, float radius);

    // Vesselness over noOfScales scales, geometrically spaced from minStd to maxStd, merged voxel by
    // voxel: the earlier merged value M survives against the new response V when M * sigma^3 > V.
    static ImagePointer multiscaleHessianAlgorithmG(ImagePointer image, float minStd, float maxStd, int noOfScales);
    // Walks both requested regions together in memory order until `source`'s ends and sets a target
    // voxel to the source value s wherever s * weight exceeds it. Returns `target`.
    static ImagePointer mipTwoImages(ImagePointer target, ImagePointer source, float weight);
};

template <>
class ImageFilters<unsigned char>
{
public:
    using ImageType = itk::Image<unsigned char, 3>;
    using ImagePointer = ImageType::Pointer;

    // Fills every face-connected region of non-foreground voxels that touches no face of the box.
    static ImagePointer holeFill(ImagePointer image, float foreground);
    // Grey-scale dilation and erosion by a ball of `radius` voxels (truncated).
    static ImagePointer dilate(ImagePointer image, float radius);
    static ImagePointer erode(ImagePointer image, float radius);
    // 1 on the voxels reached from `seed` through face neighbours with lower <= v <= upper, else 0.
    static ImagePointer regionGrowing(ImagePointer image, float lower, float upper, itk::Index<3> seed);
    // 255 where lower <= v <= upper, 0 elsewhere.
    static ImagePointer thresholdFilter(ImagePointer image, float lower, float upper);
    // 1 on the skeleton of the non-zero voxels, 0 elsewhere.
    static ImagePointer skeletonFromBinary(ImagePointer image);
};
