// Vesselness over a geometric series of scales, merged voxel by voxel.
#include "filters/FilterParameters.h"
#include "filters/ImageFilters.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>

#include <cmath>
#include <stdexcept>

// The scales form a geometric series from minStd to maxStd: with 1, 4 and 3 scales the base is 2
// and the sigmas are 1, 2 and 4. A minStd above maxStd gives a falling series.
ImageFilters<float>::ImagePointer ImageFilters<float>::multiscaleHessianAlgorithmG(ImagePointer image, float minStd,
                                                                                 float maxStd, int noOfScales)
{
    using FilterParameters::numberText;
    if (noOfScales < 1)
        throw std::invalid_argument("The number of scales must be at least 1, not " + numberText(noOfScales) + ".");
    if (!(std::isfinite(minStd) && minStd > 0.0f))
        throw std::invalid_argument("The smallest scale must be a finite number above 0, not " + numberText(minStd) +
                                    ".");
    if (!(std::isfinite(maxStd) && maxStd > 0.0f))
        throw std::invalid_argument("The largest scale must be a finite number above 0, not " + numberText(maxStd) +
                                    ".");

    // The merge starts from an image without voxels, which leaves the first scale's response as it is.
    ImagePointer merged = ImageType::New();
    // With one scale the base plays no part (base^0 = 1); 1 avoids dividing by 0 for its exponent.
    const double base = noOfScales == 1 ? 1.0
                                        : std::pow(static_cast<double>(maxStd) / static_cast<double>(minStd),
                                                   1.0 / static_cast<double>(noOfScales - 1));
    // At k = 0 merged has no voxels, so mipTwoImages returns that scale's response unchanged; from
    // then on the new response is the target and the merged result so far is the source, compared
    // with a weight of sigma cubed, which is 8 at sigma 2.
    for (int k = 0; k < noOfScales; ++k)
    {
        const float sigma = static_cast<float>(std::pow(base, static_cast<double>(k)) * static_cast<double>(minStd));
        ImagePointer current = hessianFilter(image, sigma);
        const float weight = sigma * sigma * sigma;
        merged = mipTwoImages(current, merged, weight);
    }
    return merged;
}

// Walks both requested regions side by side in iteration order, not by index, and writes into
// target in place; target voxels past the end of a smaller source are left as they are.
ImageFilters<float>::ImagePointer ImageFilters<float>::mipTwoImages(ImagePointer target, ImagePointer source,
                                                                  float weight)
{
    const auto sourceRegion = source->GetRequestedRegion();
    const auto targetRegion = target->GetRequestedRegion();
    if (sourceRegion.GetNumberOfPixels() > targetRegion.GetNumberOfPixels())
        throw std::invalid_argument("The image to merge holds more voxels than the merged image.");
    if (sourceRegion.GetNumberOfPixels() == 0)
        return target;

    itk::ImageRegionConstIterator<ImageType> s(source, sourceRegion);
    itk::ImageRegionIterator<ImageType> t(target, targetRegion);
    for (; !s.IsAtEnd(); ++s, ++t)
    {
        const float sv = s.Get();
        // The stored value is sv itself, not sv times weight; a NaN on either side fails the test
        // and leaves the target voxel as it is.
        if (sv * weight > t.Get())
            t.Set(sv);
    }
    return target;
}
