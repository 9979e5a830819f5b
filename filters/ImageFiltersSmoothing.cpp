// Gaussian smoothing and single-scale Hessian vesselness.
#include "filters/FilterParameters.h"
#include "filters/ImageFilters.h"

#include <itkDiscreteGaussianImageFilter.h>
#include <itkHessian3DToVesselnessMeasureImageFilter.h>
#include <itkHessianRecursiveGaussianImageFilter.h>
#include <itkSymmetricSecondRankTensor.h>

#include <cmath>
#include <limits>

namespace
{
using FilterParameters::numberText;

// The largest |sigma|, written with four significant digits and rounded down, that the check below
// passes with a voxel size of `spacing`.
double largestSigmaText(double spacing)
{
    const double sigma = std::sqrt(ImageFilters<float>::maxGaussianVariance) * spacing * (1 - 1e-6);
    const double unit = std::pow(10.0, std::floor(std::log10(sigma)) - 3);
    return std::floor(sigma / unit) * unit;
}

// Refuses a sigma that is not finite, or whose variance on some axis, in squared voxels as the filter
// computes it, lies beyond what the kernel computation survives. An axis of voxel size 0 is left to
// ITK, which refuses it.
void checkGaussianSigma(float sigma, ImageFilters<float>::ImageType::SpacingType const& spacing)
{
    const double variance = static_cast<double>(sigma * sigma);
    int worst = -1; // the axis of the smallest voxel size, where the variance in voxels is largest
    bool usable = std::isfinite(sigma);
    for (int a = 0; a < 3; ++a)
    {
        const double s = spacing[a];
        if (s == 0)
            continue;
        if (worst < 0 || std::fabs(s) < std::fabs(spacing[worst]))
            worst = a;
        if (!(variance / (s * s) <= ImageFilters<float>::maxGaussianVariance))
            usable = false;
    }
    if (usable || worst < 0)
        return;
    const double largest = largestSigmaText(std::fabs(spacing[worst]));
    throw FilterParameters::ParameterError(
        "sigma", "must lie between " + numberText(-largest) + " and " + numberText(largest) + " for this volume, not " +
                     numberText(sigma) + ": the smoothing kernel can be computed up to a sigma of " +
                     numberText(largestSigmaText(1.0)) + " voxels (voxel size " + numberText(spacing[worst]) +
                     " along " + "xyz"[worst] + ").");
}
} // namespace

ImageFilters<float>::ImagePointer ImageFilters<float>::gaussianFilter(ImagePointer image, float sigma)
{
    checkGaussianSigma(sigma, image->GetSpacing());
    using FilterType = itk::DiscreteGaussianImageFilter<ImageType, ImageType>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    const float variance = sigma * sigma; // formed in single precision, then widened
    filter->SetVariance(static_cast<double>(variance));
    filter->Update();
    return filter->GetOutput();
}

ImageFilters<float>::ImagePointer ImageFilters<float>::hessianFilter(ImagePointer image, float sigma)
{
    // ITK refuses a scale of 0 or less itself, but computes with one that is not finite.
    FilterParameters::requireFinite(sigma, "sigma", " above 0");
    using HessianImageType = itk::Image<itk::SymmetricSecondRankTensor<double, 3>, 3>;
    using HessianType = itk::HessianRecursiveGaussianImageFilter<ImageType, HessianImageType>;
    using VesselnessType = itk::Hessian3DToVesselnessMeasureImageFilter<float>;

    auto hessian = HessianType::New();
    hessian->SetInput(image);
    hessian->SetSigma(static_cast<double>(sigma));
    hessian->Update();

    auto vesselness = VesselnessType::New();
    vesselness->SetInput(hessian->GetOutput());
    vesselness->Update();
    return vesselness->GetOutput();
}
