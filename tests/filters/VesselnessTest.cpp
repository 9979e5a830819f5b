/*
 * Tests the Hessian tube filter, Gaussian smoothing, multiscale merging and mipTwoImages of
 * ImageFilters<float> on small synthetic tubes. Several tests run ITK's own Gaussian operator and
 * filter beside ImageFilters. This pins maxGaussianVariance to the point where ITK's kernel turns
 * non-finite, and shows that an accepted sigma gives exactly ITK's output. Other tests check the
 * refusal messages text for text and rebuild the multiscale merge by hand from single-scale
 * results.
 */
#include "filters/ImageFilters.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <itkDiscreteGaussianImageFilter.h>
#include <itkGaussianOperator.h>
#include <itkMacro.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <stdexcept>
#include <vector>

namespace
{

using FloatImage = itk::Image<float, 3>;

// A bright (or dark) line along x through (y, z) = (7, 7) of a 12 x 15 x 15 volume, blurred across.
FloatImage::Pointer line(bool bright, double sx = 1, double sy = 1, double sz = 1)
{
    // Values follow exp(-r^2 / 4) of the squared distance r^2 from the axis y = z = 7: 1 on the
    // axis, about 0.37 two voxels off. The dark form is 1 minus that.
    return testvol::make<float>(12, 15, 15, [bright](int, int y, int z) {
        const float r2 = float((y - 7) * (y - 7) + (z - 7) * (z - 7));
        const float v = std::exp(-r2 / 4.f);
        return bright ? v : 1.f - v;
    }, sx, sy, sz);
}

// Tubes of three widths along x, side by side, values 0..1.
FloatImage::Pointer tubes()
{
    // Three Gaussian tubes along x, of widths 0.8, 1.6 and 3, centred at y = 3, 9 and 15 with z =
    // 6.
    return testvol::make<float>(10, 20, 12, [](int, int y, int z) {
        const float w[3] = {0.8f, 1.6f, 3.f};
        const int cy[3] = {3, 9, 15};
        float v = 0.f;
        for (int i = 0; i < 3; ++i)
        {
            const float r2 = float((y - cy[i]) * (y - cy[i]) + (z - 6) * (z - 6));
            // Taking the maximum keeps each tube's peak at 1 where the tails of its neighbours
            // overlap.
            v = std::max(v, std::exp(-r2 / (2.f * w[i] * w[i])));
        }
        return v;
    });
}

} // namespace

TEST(Hessian, PeaksOnBrightLineCentreAndIsZeroOnDarkLine)
{
    // Uneven voxel sizes check that the filter keeps geometry and still peaks on the axis.
    auto bright = line(true, 1.0, 0.8, 0.8);
    auto v = ImageFilters<float>::hessianFilter(bright, 1.5f);
    EXPECT_EQ(v->GetSpacing(), bright->GetSpacing());
    EXPECT_EQ(v->GetLargestPossibleRegion(), bright->GetLargestPossibleRegion());
    const float centre = testvol::at<float>(v, 6, 7, 7);
    EXPECT_GT(centre, 0.f);
    // A 9 x 9 window around the axis at x = 6: every voxel off the axis must respond less.
    for (int y = 3; y <= 11; ++y)
        for (int z = 3; z <= 11; ++z)
        {
            if (y != 7 || z != 7)
            {
                EXPECT_LT(testvol::at<float>(v, 6, y, z), centre) << y << "," << z;
            }
        }
    // The response is never negative anywhere.
    for (std::size_t i = 0; i < v->GetBufferedRegion().GetNumberOfPixels(); ++i)
        EXPECT_GE(v->GetBufferPointer()[i], 0.f);

    auto dark = ImageFilters<float>::hessianFilter(line(false), 1.5f);
    // On the axis of a dark line the response is exactly 0: only bright tubes score.
    EXPECT_EQ(testvol::at<float>(dark, 6, 7, 7), 0.f);

    auto flat = testvol::make<float>(6, 6, 6, [](int, int, int) { return 3.f; });
    // 216 = 6^3; a constant image has no curvature, so every voxel is 0.
    EXPECT_EQ(testvol::count<float>(ImageFilters<float>::hessianFilter(flat, 1.f), 0.f), 216u);
}

TEST(Hessian, ItkRefusesBadScaleAndShortAxis)
{
    auto image = line(true);
    // These refusals come from ITK itself, as itk::ExceptionObject, not from a parameter check of
    // ImageFilters.
    EXPECT_THROW(ImageFilters<float>::hessianFilter(image, 0.f), itk::ExceptionObject);
    EXPECT_THROW(ImageFilters<float>::hessianFilter(image, -1.f), itk::ExceptionObject);
    // A volume only 3 voxels deep along z is refused by ITK.
    auto thin = testvol::make<float>(10, 10, 3, [](int, int, int) { return 1.f; });
    EXPECT_THROW(ImageFilters<float>::hessianFilter(thin, 1.f), itk::ExceptionObject);
}

TEST(Gaussian, SmoothsInPhysicalUnitsAndKeepsGeometry)
{
    // A unit spike in voxels of size 4 along z; sigma 1 in physical units spreads it along x far
    // more than along z.
    auto spike = testvol::make<float>(9, 9, 9, [](int x, int y, int z) { return x == 4 && y == 4 && z == 4 ? 1.f : 0.f; },
                                      1.0, 1.0, 4.0);
    auto out = ImageFilters<float>::gaussianFilter(spike, 1.f);
    EXPECT_EQ(out->GetSpacing(), spike->GetSpacing());
    const float c = testvol::at<float>(out, 4, 4, 4);
    EXPECT_LT(c, 1.f);
    EXPECT_GT(testvol::at<float>(out, 5, 4, 4), 0.05f);
    // Sigma 1 against a voxel size of 4 along z: little reaches the next slice.
    EXPECT_LT(testvol::at<float>(out, 4, 4, 5), testvol::at<float>(out, 5, 4, 4) / 10.f);
    // The input spike keeps its value.
    EXPECT_EQ(testvol::at<float>(spike, 4, 4, 4), 1.f);
}

namespace
{
// Whether every voxel of an image is finite, and whether none is.
bool allFinite(FloatImage::Pointer image)
{
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    return std::all_of(image->GetBufferPointer(), image->GetBufferPointer() + n, [](float v) { return std::isfinite(v); });
}
bool noneFinite(FloatImage::Pointer image)
{
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    return std::none_of(image->GetBufferPointer(), image->GetBufferPointer() + n, [](float v) { return std::isfinite(v); });
}

// ITK's own smoothing with the settings of gaussianFilter, unchecked.
FloatImage::Pointer itkGaussian(FloatImage::Pointer image, float sigma)
{
    // Smoothing through ITK directly, with the default variance measured in physical units.
    auto filter = itk::DiscreteGaussianImageFilter<FloatImage, FloatImage>::New();
    filter->SetInput(image);
    // The square is formed in float before widening, as voxelVariance below forms it, so both
    // sides meet the same limit.
    filter->SetVariance(static_cast<double>(sigma * sigma));
    filter->Update();
    return filter->GetOutput();
}
} // namespace

// The kernel limit is where ITK's kernel computation breaks down; should ITK change, this shows.
TEST(Gaussian, KernelOfTheLargestVarianceIsFiniteAndOfTheNextNaN)
{
    const double limit = ImageFilters<float>::maxGaussianVariance;
    auto kernel = [](double variance) {
        itk::GaussianOperator<float, 3> op; // the filter's defaults: maximum error 0.01, width 32
        op.SetDirection(0);
        op.SetVariance(variance);
        op.SetMaximumError(0.01);
        op.SetMaximumKernelWidth(32);
        op.CreateDirectional();
        return std::vector<float>(op.Begin(), op.End());
    };
    auto finite = [](float v) { return std::isfinite(v); };
    // 676 = 26^2; these variances, up to the limit itself, must give finite kernels that sum to 1.
    for (double variance : {1.0, 676.0, 709.0, limit})
    {
        SCOPED_TRACE(variance);
        const std::vector<float> k = kernel(variance);
        EXPECT_TRUE(std::all_of(k.begin(), k.end(), finite));
        EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-5);
    }
    // The next double above the limit, and 784 = 28^2, must give a kernel with no finite value.
    for (double variance : {std::nextafter(limit, 1e9), 784.0})
    {
        SCOPED_TRACE(variance);
        const std::vector<float> k = kernel(variance);
        EXPECT_TRUE(std::none_of(k.begin(), k.end(), finite));
    }
}

// The last sigma whose variance the kernel survives smooths; the next is refused, where ITK alone would
// give NaN in every voxel. Voxel sizes as the sample volume's, and uneven ones (the smallest counts).
TEST(Gaussian, SmoothsUpToTheKernelLimitAndRefusesBeyond)
{
    struct Case
    {
        double sx, sy, sz;
        char const* range; // named by the refusal
    };
    // The range grows with the smallest voxel size. The smallest size is 0.5 in the third case, so
    // it gets half the 26.64 of unit voxels.
    const Case cases[] = {
        {1.0, 1.0, 1.0, "-26.64 and 26.64"},
        {0.4, 0.4, 0.4, "-10.65 and 10.65"},
        {1.0, 0.5, 2.0, "-13.32 and 13.32"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy << " x " << c.sz);
        auto image = line(true, c.sx, c.sy, c.sz);
        const double smallest = std::min({c.sx, c.sy, c.sz});
        // Divides by the smallest spacing, because that axis has the largest variance in voxels.
        auto voxelVariance = [&](float sigma) { return static_cast<double>(sigma * sigma) / (smallest * smallest); };
        // The largest sigma whose variance in voxels, as the filter forms it, is within the limit.
        float good = static_cast<float>(std::sqrt(ImageFilters<float>::maxGaussianVariance) * smallest);
        // Steps down one float at a time until the variance is within the limit.
        while (voxelVariance(good) > ImageFilters<float>::maxGaussianVariance)
            good = std::nextafter(good, 0.f);
        // Steps up while the next float still stays within the limit, so good is the last accepted
        // float.
        while (voxelVariance(std::nextafter(good, 1e9f)) <= ImageFilters<float>::maxGaussianVariance)
            good = std::nextafter(good, 1e9f);
        const float bad = std::nextafter(good, 1e9f);

        auto smoothed = ImageFilters<float>::gaussianFilter(image, good);
        EXPECT_TRUE(allFinite(smoothed));
        // An accepted sigma must give exactly ITK's result, voxel for voxel.
        EXPECT_TRUE(testvol::sameVoxels<float>(smoothed, itkGaussian(image, good)));
        // Only the square of sigma enters, so -good is accepted too.
        EXPECT_TRUE(allFinite(ImageFilters<float>::gaussianFilter(image, -good)));
        // One float beyond, ITK alone yields no finite voxel, which shows the refusal sits exactly
        // where the kernel breaks.
        EXPECT_TRUE(noneFinite(itkGaussian(image, bad)));
        for (float sigma : {bad, -bad, 1e20f})
        {
            SCOPED_TRACE(sigma);
            const std::string start = std::string("sigma must lie between ") + c.range + " for this volume, not ";
            const std::string message = testvol::refusal([&] { ImageFilters<float>::gaussianFilter(image, sigma); });
            // rfind at position 0 tests that the message starts with the expected text.
            EXPECT_EQ(message.rfind(start, 0), 0u) << message;
        }
    }
}

TEST(Gaussian, RefusalNamesTheUsableRangeAndTheVoxelSize)
{
    auto image = line(true, 0.4, 0.4, 0.4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, char const*> cases[] = {
        {10.7f, "10.7"}, {nan, "nan"}, {inf, "inf"}, {-inf, "-inf"}};
    for (auto const& [sigma, text] : cases)
    {
        SCOPED_TRACE(text);
        // sigma is copied into its own capture because C++17 lambdas cannot capture structured
        // bindings.
        EXPECT_EQ(testvol::refusal([&, sigma = sigma] { ImageFilters<float>::gaussianFilter(image, sigma); }),
                  std::string("sigma must lie between -10.65 and 10.65 for this volume, not ") + text +
                      ": the smoothing kernel can be computed up to a sigma of 26.64 voxels (voxel size 0.4 along x).");
    }
    // The largest sigma the message names is accepted.
    EXPECT_TRUE(allFinite(ImageFilters<float>::gaussianFilter(image, 10.65f)));
}

TEST(Hessian, RefusesAScaleThatIsNotFinite)
{
    auto image = line(true);
    for (float sigma : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(sigma);
        const std::string message = testvol::refusal([&] { ImageFilters<float>::hessianFilter(image, sigma); });
        // Unlike a scale of 0 or below, which ITK refuses, non-finite scales are refused with this
        // message.
        EXPECT_EQ(message.rfind("sigma must be a finite number above 0, at most 3.40282e+38 in magnitude, not ", 0), 0u)
            << message;
    }
    // A scale so large that no structure shows is a result: zeros.
    EXPECT_TRUE(allFinite(ImageFilters<float>::hessianFilter(image, 1e30f)));
}

TEST(MultiscaleVesselness, OneScaleIsTheSingleScaleFilter)
{
    auto image = tubes();
    auto single = ImageFilters<float>::hessianFilter(image, 2.f);
    // With one scale, minStd alone is used and maxStd 8 plays no part.
    auto multi = ImageFilters<float>::multiscaleHessianAlgorithmG(image, 2.f, 8.f, 1);
    EXPECT_EQ(multi->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
    EXPECT_TRUE(testvol::sameVoxels<float>(single, multi));
}

TEST(MultiscaleVesselness, MergeMatchesHandCompositionOfSingleScales)
{
    struct Case
    {
        float minStd, maxStd;
        int scales;
        std::vector<float> sigmas;
    };
    // The sigmas run geometrically: 1 to 5 in 3 steps gives 1, sqrt 5 = 2.236068 and 5. A falling
    // series from 3 to 1 is also accepted.
    const std::vector<Case> cases = {
        {1.f, 5.f, 3, {1.f, 2.236068f, 5.f}},
        {1.f, 2.f, 2, {1.f, 2.f}},
        {3.f, 1.f, 2, {3.f, 1.f}}, // falling series
    };
    auto image = tubes();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minStd << ".." << c.maxStd << " x" << c.scales);
        FloatImage::Pointer expected;
        for (float sigma : c.sigmas)
        {
            auto v = ImageFilters<float>::hessianFilter(image, sigma);
            if (expected)
            {
                // Each new scale weighs the earlier merged value by its own sigma cubed.
                const float weight = sigma * sigma * sigma;
                float* m = expected->GetBufferPointer();
                float* n = v->GetBufferPointer();
                for (std::size_t i = 0; i < v->GetBufferedRegion().GetNumberOfPixels(); ++i)
                    n[i] = m[i] * weight > n[i] ? m[i] : n[i];
            }
            // The merged values now live in the newest scale's buffer, which becomes the base for
            // the next scale.
            expected = v;
        }
        auto merged = ImageFilters<float>::multiscaleHessianAlgorithmG(image, c.minStd, c.maxStd, c.scales);
        EXPECT_EQ(merged->GetSpacing(), image->GetSpacing());
        EXPECT_TRUE(testvol::sameVoxels<float>(merged, expected));
    }
}

TEST(MultiscaleVesselness, RefusesBadScalesBeforeAnyWork)
{
    auto image = tubes();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float minStd, maxStd;
        int scales;
    };
    // Counts of zero or below, a bound of zero or below, NaN and infinity are all refused. The
    // last case refuses minStd 0 even with one scale, where maxStd plays no part.
    const std::vector<Case> cases = {{1.f, 5.f, 0},   {1.f, 5.f, -3},   {0.f, 5.f, 3},   {-1.f, 5.f, 3},
                                     {1.f, 0.f, 3},   {1.f, -2.f, 3},   {nan, 5.f, 3},   {1.f, nan, 3},
                                     {inf, 5.f, 3},   {1.f, inf, 3},    {0.f, 5.f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minStd << ".." << c.maxStd << " x" << c.scales);
        EXPECT_THROW(ImageFilters<float>::multiscaleHessianAlgorithmG(image, c.minStd, c.maxStd, c.scales),
                     std::invalid_argument);
    }
}

TEST(MipTwoImages, KeepsEarlierValueWhenItOutweighsTheNewOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // target holds the new response, source the earlier merged value; weight 8 (scale 2).
    // The last voxel: 0.03 * 8 = 0.24 > 0.2, so the earlier, smaller value wins.
    const std::vector<float> target = {0.7f, 0.9f, 0.5f, 0.f, 0.3f, nan, 0.2f};
    // Worked values with weight 8: 0.1*8 = 0.8 > 0.7 keeps 0.1, and 0.8 < 0.9 keeps 0.9. A NaN in
    // either image makes the comparison false, so the new value, 0.3 or NaN, stays.
    const std::vector<float> source = {0.1f, 0.1f, 0.f, 0.f, nan, 1.f, 0.03f};
    const std::vector<float> want = {0.1f, 0.9f, 0.5f, 0.f, 0.3f, nan, 0.03f};
    auto t = testvol::make<float>(7, 1, 1, [&](int x, int, int) { return target[x]; });
    auto s = testvol::make<float>(7, 1, 1, [&](int x, int, int) { return source[x]; });
    auto r = ImageFilters<float>::mipTwoImages(t, s, 8.f);
    // The merge writes into the target and returns it.
    EXPECT_EQ(r.GetPointer(), t.GetPointer());
    for (int i = 0; i < 7; ++i)
    {
        const float got = testvol::at<float>(r, i, 0, 0);
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got)) << i;
        else
            EXPECT_EQ(got, want[i]) << i;
    }
    // An empty source leaves the target as it is; a source larger than the target is refused.
    auto copy = testvol::make<float>(7, 1, 1, [&](int x, int, int) { return target[x]; });
    // A new image has an empty region, so no voxel is changed.
    ImageFilters<float>::mipTwoImages(copy, FloatImage::New(), 8.f);
    EXPECT_EQ(testvol::at<float>(copy, 0, 0, 0), 0.7f);
    auto big = testvol::make<float>(8, 1, 1, [](int, int, int) { return 1.f; });
    // Eight source voxels against seven target voxels are refused.
    EXPECT_THROW(ImageFilters<float>::mipTwoImages(copy, big, 8.f), std::invalid_argument);
}
