/*
 * Runs the filter in two steps that must come in this order: PrepareData allocates the output over
 * its requested region and writes 1 where the input is non-zero and 0 elsewhere; ComputeThinImage
 * then thins that output in place with thinning::thinVolume. Only the value 1 counts as object in
 * the thinning, which is why the input is first reduced to 0 and 1. The thread count comes from
 * the filter's work units and its threader.
 */
#pragma once

#include "skeleton/itkBinaryThinningImageFilter3D.h"

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>

#include <new>
#include <type_traits>
#include <vector>

namespace itk
{

template <typename TInputImage, typename TOutputImage>
BinaryThinningImageFilter3D<TInputImage, TOutputImage>::BinaryThinningImageFilter3D()
{
  this->SetNumberOfRequiredOutputs(1);
  OutputImagePointer thinImage = OutputImageType::New();
  this->SetNthOutput(0, thinImage.GetPointer());
}

template <typename TInputImage, typename TOutputImage>
void
BinaryThinningImageFilter3D<TInputImage, TOutputImage>::GenerateData()
{
  this->PrepareData();
  itkDebugMacro(<< "GenerateData: Computing Thinning Image");
  this->ComputeThinImage();
}

template <typename TInputImage, typename TOutputImage>
void
BinaryThinningImageFilter3D<TInputImage, TOutputImage>::PrepareData()
{
  itkDebugMacro(<< "PrepareData Start");
  OutputImageType* thinImage = this->GetOutput();
  const InputImageType* input = this->GetInput();

  // The buffer is made to cover exactly the requested region, so the region's pixels can later be
  // treated as one contiguous raster.
  thinImage->SetBufferedRegion(thinImage->GetRequestedRegion());
  thinImage->Allocate();

  itkDebugMacro(<< "PrepareData: Copy input to output");
  using OutputPixel = typename OutputImageType::PixelType;
  using InputPixel = typename InputImageType::PixelType;
  auto const region = thinImage->GetRequestedRegion();
  // With equal regions both buffers list the same pixels in the same order, so index i matches in
  // both; otherwise the two iterators walk the region in the same order.
  if (input->GetBufferedRegion() == region) {
    // Both buffers hold exactly the region in the same order.
    const InputPixel* in = input->GetBufferPointer();
    OutputPixel* out = thinImage->GetBufferPointer();
    std::size_t const count = region.GetNumberOfPixels();
    // Any non-zero input becomes 1, for example 255 or -3 both give 1.
    for (std::size_t i = 0; i < count; ++i)
      out[i] = in[i] != InputPixel{} ? OutputPixel(1) : OutputPixel(0);
  } else {
    ImageRegionIterator<OutputImageType> out(thinImage, region);
    ImageRegionConstIterator<InputImageType> in(input, region);
    for (; !out.IsAtEnd(); ++out, ++in)
      out.Set(in.Get() != InputPixel{} ? OutputPixel(1) : OutputPixel(0));
  }

  itkDebugMacro(<< "PrepareData End");
}

template <typename TInputImage, typename TOutputImage>
void
BinaryThinningImageFilter3D<TInputImage, TOutputImage>::ComputeThinImage()
{
  itkDebugMacro(<< "ComputeThinImage Start");
  OutputImageType* thinImage = this->GetOutput();
  auto const region = thinImage->GetRequestedRegion();
  auto const size = region.GetSize();

  // The thinning runs on a plain 0/1 byte raster of the region (x fastest): for a byte image that is
  // the output's own buffer, which holds exactly the region. It uses the filter's share of the toolkit's
  // threads. Working memory that cannot be had is reported like the toolkit's own allocation failures.
  using OutputPixel = typename OutputImageType::PixelType;
  // The smaller of the work units and the threader's maximum, at least 1: for example 16 work
  // units with a maximum of 8 gives 8 threads.
  unsigned const threads =
    std::max(1u, unsigned(std::min(this->GetNumberOfWorkUnits(), this->GetMultiThreader()->GetMaximumNumberOfThreads())));
  try {
    if constexpr (std::is_same_v<OutputPixel, unsigned char>) {
      // size[0] is x, the fastest axis, as thinVolume expects.
      thinning::thinVolume(thinImage->GetBufferPointer(), size[0], size[1], size[2], threads);
    } else {
      // Other pixel types go through a byte copy; after PrepareData every pixel is 0 or 1, so the
      // copy loses nothing and is written back unchanged where not thinned.
      std::vector<unsigned char> voxels(region.GetNumberOfPixels());
      ImageRegionConstIterator<OutputImageType> in(thinImage, region);
      for (std::size_t i = 0; !in.IsAtEnd(); ++in, ++i)
        voxels[i] = in.Get() == OutputPixel(1) ? 1 : 0;
      thinning::thinVolume(voxels.data(), size[0], size[1], size[2], threads);
      ImageRegionIterator<OutputImageType> out(thinImage, region);
      for (std::size_t i = 0; !out.IsAtEnd(); ++out, ++i)
        out.Set(OutputPixel(voxels[i]));
    }
  } catch (const std::bad_alloc&) {
    // A std::bad_alloc from the byte copy or from thinVolume's working memory is rethrown as the
    // toolkit's allocation error.
    throw MemoryAllocationError(__FILE__, __LINE__, "Not enough memory to thin the image", ITK_LOCATION);
  }

  itkDebugMacro(<< "ComputeThinImage End");
}

template <typename TInputImage, typename TOutputImage>
void
BinaryThinningImageFilter3D<TInputImage, TOutputImage>::PrintSelf(std::ostream& os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "Thinning image: " << std::endl;
}

} // namespace itk
