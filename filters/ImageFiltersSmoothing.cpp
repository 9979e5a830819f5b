// Gaussian smoothing and single-scale Hessian vesselness.
#include "filters/ImageFilters.h"

#include <itkDiscreteGaussianImageFilter.h>
#include <itkHessian3DToVesselnessMeasureImageFilter.h>
#include <itkHessianRecursiveGaussianImageFilter.h>
#include <itkSymmetricSecondRankTensor.h>

ImageFilters<float>::ImagePointer ImageFilters<float>::gaussianFilter(ImagePointer image, float sigma)
{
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
