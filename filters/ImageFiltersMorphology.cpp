// Grey-scale morphology with a ball laid out in voxels: top-hats (float), dilation and erosion (bytes).
#include "filters/FilterParameters.h"
#include "filters/ImageFilters.h"

#include <itkBinaryBallStructuringElement.h>
#include <itkBlackTopHatImageFilter.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkWhiteTopHatImageFilter.h>

namespace
{

// The ball's radius is in voxels whatever the spacing, so a radius of 2 spans 5 voxels along each
// axis; toRadius also gets the image's extent.
template <typename TImage>
itk::BinaryBallStructuringElement<typename TImage::PixelType, 3> makeBall(const TImage* image, float radius)
{
    // The radius is checked before any filter is made.
    const unsigned int r = FilterParameters::toRadius(radius, image->GetLargestPossibleRegion().GetSize());
    itk::BinaryBallStructuringElement<typename TImage::PixelType, 3> ball;
    ball.SetRadius(r);
    // SetRadius only sizes the neighbourhood; this call marks the voxels that lie inside the ball.
    ball.CreateStructuringElement();
    return ball;
}

// TFilter takes input, output and kernel types, the shape the four ITK filters below share; input
// and output are one type, so pixels keep their type.
template <template <typename, typename, typename> class TFilter, typename TImage>
typename TImage::Pointer morphology(typename TImage::Pointer image, float radius)
{
    const auto ball = makeBall(image.GetPointer(), radius);
    using FilterType = TFilter<TImage, TImage, itk::BinaryBallStructuringElement<typename TImage::PixelType, 3>>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    filter->SetKernel(ball);
    filter->Update();
    return filter->GetOutput();
}

} // namespace

// Subtracts the opening from the image, keeping bright details smaller than the ball.
ImageFilters<float>::ImagePointer ImageFilters<float>::whiteTopHat(ImagePointer image, float radius)
{
    return morphology<itk::WhiteTopHatImageFilter, ImageType>(image, radius);
}

// Subtracts the image from its closing, keeping dark details smaller than the ball.
ImageFilters<float>::ImagePointer ImageFilters<float>::blackTopHat(ImagePointer image, float radius)
{
    return morphology<itk::BlackTopHatImageFilter, ImageType>(image, radius);
}

ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::dilate(ImagePointer image, float radius)
{
    return morphology<itk::GrayscaleDilateImageFilter, ImageType>(image, radius);
}

ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::erode(ImagePointer image, float radius)
{
    return morphology<itk::GrayscaleErodeImageFilter, ImageType>(image, radius);
}
