// 3-D thinning of a binary volume.
#include "filters/ImageFilters.h"

#include "skeleton/itkBinaryThinningImageFilter3D.h"

// Thins the binary volume with the filter from the skeleton folder and returns its output, of the
// input's image type.
ImageFilters<unsigned char>::ImagePointer ImageFilters<unsigned char>::skeletonFromBinary(ImagePointer image)
{
    using FilterType = itk::BinaryThinningImageFilter3D<ImageType, ImageType>;
    auto filter = FilterType::New();
    filter->SetInput(image);
    filter->Update();
    return filter->GetOutput();
}
