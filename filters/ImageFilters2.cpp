// Chan-Vese level set seeded by fast marching.
#include "filters/ImageFilters2.h"

#include "filters/FilterParameters.h"

#include <itkAtanRegularizedHeavisideStepFunction.h>
#include <itkConstrainedRegionBasedLevelSetFunctionSharedData.h>
#include <itkFastMarchingImageFilter.h>
#include <itkLevelSetNode.h>
#include <itkScalarChanAndVeseDenseLevelSetImageFilter.h>
#include <itkScalarChanAndVeseLevelSetFunction.h>
#include <itkScalarChanAndVeseLevelSetFunctionData.h>
#include <itkVectorContainer.h>

template <typename T>
typename ImageFilters2<T>::ImagePointer ImageFilters2<T>::levelSetChanVese(
    ImagePointer image, itk::Index<3> seed, unsigned int iterations, double initialDistance, double rms, double epsilon,
    double curvatureWeight, double areaWeight, double reinitialization, double volumeWeight, double volume,
    double lambda1, double lambda2)
{
    using DataType = itk::ScalarChanAndVeseLevelSetFunctionData<ImageType, ImageType>;
    using SharedDataType = itk::ConstrainedRegionBasedLevelSetFunctionSharedData<ImageType, ImageType, DataType>;
    using FunctionType = itk::ScalarChanAndVeseLevelSetFunction<ImageType, ImageType, SharedDataType>;
    using LevelSetFilterType =
        itk::ScalarChanAndVeseDenseLevelSetImageFilter<ImageType, ImageType, ImageType, FunctionType, SharedDataType>;
    using HeavisideType = itk::AtanRegularizedHeavisideStepFunction<T, T>;
    using FastMarchingType = itk::FastMarchingImageFilter<ImageType, ImageType>;
    using NodeType = itk::LevelSetNode<T, 3>;
    using NodeContainerType = itk::VectorContainer<unsigned int, NodeType>;

    // A value that is not finite makes the level set NaN (an initial distance at the seed from the
    // start, the others everywhere from the first iteration on; a weight of 0 does not help, as 0 times
    // infinity is NaN), and the result comes out empty. The RMS error is only compared with: NaN never
    // stops the evolution early, infinity stops it before the first iteration.
    using FilterParameters::requireFinite;
    requireFinite(initialDistance, "initialDistance");
    requireFinite(epsilon, "epsilon", " above 2.22045e-16");
    requireFinite(curvatureWeight, "curvatureWeight");
    requireFinite(areaWeight, "areaWeight");
    requireFinite(reinitialization, "reinitialization");
    requireFinite(volumeWeight, "volumeWeight");
    requireFinite(volume, "volume");
    requireFinite(lambda1, "lambda1");
    requireFinite(lambda2, "lambda2");

    // Refuses an epsilon too small before any other work.
    auto heaviside = HeavisideType::New();
    heaviside->SetEpsilon(epsilon);

    // The initial level set: arrival time of a unit-speed front from the seed, starting at
    // -initialDistance. It has no input image, so its distances count voxels.
    auto fastMarching = FastMarchingType::New();
    auto trialPoints = NodeContainerType::New();
    trialPoints->Initialize();
    NodeType node;
    node.SetValue(static_cast<T>(-initialDistance));
    node.SetIndex(seed);
    trialPoints->InsertElement(0, node);
    fastMarching->SetTrialPoints(trialPoints);
    fastMarching->SetSpeedConstant(1.0);
    fastMarching->SetOutputSize(image->GetBufferedRegion().GetSize());
    fastMarching->Update();

    auto levelSet = LevelSetFilterType::New();
    levelSet->SetFunctionCount(1);
    levelSet->SetFeatureImage(image);
    levelSet->SetLevelSet(0, fastMarching->GetOutput());
    levelSet->SetNumberOfIterations(iterations);
    levelSet->SetMaximumRMSError(rms);
    levelSet->SetUseImageSpacing(true);
    levelSet->SetInPlace(false);

    FunctionType* function = levelSet->GetDifferenceFunction(0);
    function->SetDomainFunction(heaviside);
    function->SetCurvatureWeight(static_cast<float>(curvatureWeight));
    function->SetAreaWeight(static_cast<float>(areaWeight));
    function->SetReinitializationSmoothingWeight(static_cast<float>(reinitialization));
    function->SetVolumeMatchingWeight(static_cast<float>(volumeWeight));
    function->SetVolume(static_cast<float>(volume));
    function->SetLambda1(static_cast<float>(lambda1));
    function->SetLambda2(static_cast<float>(lambda2));

    levelSet->Update();
    return levelSet->GetOutput();
}

template class ImageFilters2<float>;
