#pragma once

#include <itkImage.h>
#include <itkIndex.h>

// Chan-Vese level-set segmentation of one region grown from a seed voxel.
template <typename T>
class ImageFilters2
{
public:
    using ImageType = itk::Image<T, 3>;
    using ImagePointer = typename ImageType::Pointer;

    // Starts from the voxels within initialDistance voxels of travel from `seed` (fast marching,
    // distances in voxels), evolves a dense single-phase Chan-Vese level set on the image's grey
    // values and returns a label image with the input's geometry: 1 inside, 0 outside. Refuses every
    // real argument but rms that is not a finite number; ITK refuses an epsilon of 2.2e-16 or less.
    static ImagePointer levelSetChanVese(ImagePointer image, itk::Index<3> seed, unsigned int iterations,
                                         double initialDistance, double rms, double epsilon,
                                         double curvatureWeight, double areaWeight, double reinitialization,
                                         double volumeWeight, double volume, double lambda1, double lambda2);
};
