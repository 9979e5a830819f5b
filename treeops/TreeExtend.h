#pragma once

#include "model/Tree.h"

#include <itkFixedArray.h>
#include <itkHessianRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkIndex.h>
#include <itkSmartPointer.h>

#include <vector>

// Grows the tips of a tree along the bright tubular structures of a grey-level volume. The Hessian of
// the volume is computed once at scale `sigma`; every tip then walks voxel by voxel, each step taking
// the voxel of the 3x3x3 block one voxel ahead with the largest goal value (vesselness times the
// alignment of the step with the local vessel axis and with the direction of travel). The input tree
// is only read; getResult returns a copy with the grown branches.
class TreeExtend
{
public:
    using ImageType = itk::Image<double, 3>;
    using HessianFilterType = itk::HessianRecursiveGaussianImageFilter<ImageType>;
    using TensorImageType = HessianFilterType::OutputImageType;

    // Refuses (std::invalid_argument) a sigma that is not finite and a minCriterion, alpha1 or alpha2
    // that is NaN.
    TreeExtend(Tree* tree, itk::SmartPointer<ImageType> image, double minCriterion, int maxNodes,
               double sigma, bool normalize, double alpha1, double alpha2);

    Tree getResult();
    void computeTensorImage();
    Tree traverseTree();
    // Nodes grown from `tip`, whose branch comes from `before` (positions in voxel index units), in
    // order away from the tip. Growth ends on reaching a node of `tree` when it is not null.
    std::vector<NodeIn3D> extendTip(NodeIn3D& tip, NodeIn3D& before, Tree* tree);
    // Goal value of candidate voxel c for direction of travel d and offset s from the current position.
    double computeGoalFunction(itk::Index<3>& c, double* d, double* s);
    // Line measure for eigenvalues in ascending order.
    double vesselness(itk::FixedArray<double, 3>& eigenvalues);

    TensorImageType* getHessian() const { return hessian.GetPointer(); }

private:
    ImageType::Pointer image;
    TensorImageType::Pointer hessian;
    double spacing[3];
    HessianFilterType::Pointer tensorFilter;
    Tree* tree;
    double sigma;
    double minCriterion;
    double alpha1;
    double alpha2;
    bool normalize;
    int maxNodes;
};
