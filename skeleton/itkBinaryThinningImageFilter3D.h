#pragma once

#include "skeleton/Thinning.h"

#include <itkImageToImageFilter.h>

namespace itk
{

// Thins a binary volume (object = non-zero) towards a curve skeleton one voxel thick by directional
// thinning: object 26-connected, background 6-connected; in each of six sub-iterations only voxels
// open towards one axis direction may go, and a voxel goes only if it is not the end of a curve, its
// removal keeps the Euler characteristic and it is a simple point. The output holds 1 on the skeleton
// and 0 elsewhere, with the input's geometry. The work is shared out among as many threads as the
// filter's number of work units (at most its threader's maximum); the output does not depend on it.
template <typename TInputImage, typename TOutputImage>
class BinaryThinningImageFilter3D : public ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(BinaryThinningImageFilter3D);

  using Self = BinaryThinningImageFilter3D;
  using Superclass = ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(BinaryThinningImageFilter3D, ImageToImageFilter);

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using OutputImagePointer = typename OutputImageType::Pointer;

  static_assert(TInputImage::ImageDimension == 3 && TOutputImage::ImageDimension == 3,
                "BinaryThinningImageFilter3D works on 3-D images");

  // A copy of the 27 values of a 3 x 3 x 3 block, x fastest, centre at 13.
  using NeighborhoodType = thinning::Neighborhood;

  // The point tests; they read only their arguments.
  static void fillEulerLUT(int* LUT) { thinning::fillEulerLUT(LUT); }
  static bool isEulerInvariant(NeighborhoodType n, int* LUT) { return thinning::isEulerInvariant(n, LUT); }
  static bool isSimplePoint(NeighborhoodType n) { return thinning::isSimplePoint(n); }
  static void Octree_labeling(int octant, int label, int* cube) { thinning::Octree_labeling(octant, label, cube); }

protected:
  BinaryThinningImageFilter3D();
  ~BinaryThinningImageFilter3D() override {}

  void PrintSelf(std::ostream& os, Indent indent) const override;
  void GenerateData() override;

  // Allocates the output and copies the input into it as 0 and 1.
  void PrepareData();
  // Thins the output in place.
  void ComputeThinImage();
};

} // namespace itk

#include "skeleton/itkBinaryThinningImageFilter3D.hxx"
