// Byte filters with 8-bit settings: hole filling, seeded region growing and binary threshold.
#include "filters/FilterParameters.h"
#include "filters/ImageFilters.h"

#include <itkBinaryFillholeImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkConnectedThresholdImageFilter.h>

// The foreground byte comes from the float setting through toByteSetting; background regions
// enclosed by foreground, which cannot be reached from the image border, are filled with that
// value.
ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::holeFill(ImagePointer image, float foreground)
{
    const unsigned char value = FilterParameters::toByteSetting(foreground, "foreground value");
    using FilterType = itk::BinaryFillholeImageFilter<ImageType>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    filter->SetForegroundValue(value);
    filter->Update();
    return filter->GetOutput();
}

// Voxels connected to the seed whose bytes lie between lo and hi, both bounds included, become 1
// and all others 0; a seed outside that range gives an empty result.
ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::regionGrowing(ImagePointer image, float lower,
                                                                                  float upper, itk::Index<3> seed)
{
    const unsigned char lo = FilterParameters::toByteSetting(lower, "lower bound");
    const unsigned char hi = FilterParameters::toByteSetting(upper, "upper bound");
    using FilterType = itk::ConnectedThresholdImageFilter<ImageType, ImageType>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    filter->SetSeed(seed);
    filter->SetLower(lo);
    filter->SetUpper(hi);
    // The label is 1 here, whereas thresholdFilter marks its inside with 255.
    filter->SetReplaceValue(1);
    filter->Update();
    return filter->GetOutput();
}

ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::thresholdFilter(ImagePointer image, float lower,
                                                                                    float upper)
{
    const unsigned char lo = FilterParameters::toByteSetting(lower, "lower threshold");
    const unsigned char hi = FilterParameters::toByteSetting(upper, "upper threshold");
    using FilterType = itk::BinaryThresholdImageFilter<ImageType, ImageType>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    filter->SetLowerThreshold(lo);
    filter->SetUpperThreshold(hi);
    // Both thresholds are inclusive: with lo 50 and hi 100, a voxel of 100 becomes 255 and one of
    // 101 becomes 0.
    filter->SetInsideValue(255);
    filter->SetOutsideValue(0);
    filter->Update();
    return filter->GetOutput();
}
