#include "filters/ImageFilters2.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <itkMacro.h>

#include <cmath>

namespace
{

using FloatImage = itk::Image<float, 3>;

constexpr int N = 16;
constexpr int C = 8;
constexpr double R = 4.5;

double dist(int x, int y, int z)
{
    return std::sqrt(double((x - C) * (x - C) + (y - C) * (y - C) + (z - C) * (z - C)));
}

FloatImage::Pointer sphere(double sx = 1, double sy = 1, double sz = 1)
{
    return testvol::make<float>(N, N, N, [](int x, int y, int z) { return dist(x, y, z) <= R ? 200.f : 20.f; },
                                sx, sy, sz);
}

// Default tool settings, with the iterations and the initial distance given.
FloatImage::Pointer run(FloatImage::Pointer image, itk::Index<3> seed, unsigned int iterations,
                        double initialDistance, double epsilon = 1.0)
{
    return ImageFilters2<float>::levelSetChanVese(image, seed, iterations, initialDistance, 0.0, epsilon, 0.0, 0.0,
                                                  0.0, 0.0, 0.0, 1.0, 1.0);
}

} // namespace

TEST(ChanVese, SegmentsBrightSphereFromItsCentre)
{
    auto image = sphere();
    auto out = run(image, {{C, C, C}}, 50, 1.0);
    std::size_t inside = 0, ones = 0, zeros = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                const float v = testvol::at<float>(out, x, y, z);
                ones += v == 1.f;
                zeros += v == 0.f;
                if (v == 1.f)
                {
                    EXPECT_LE(dist(x, y, z), R) << x << "," << y << "," << z;
                    ++inside;
                }
            }
    EXPECT_EQ(ones + zeros, std::size_t(N * N * N)); // labels only
    // The region has grown beyond its start (the seed alone) and stays inside the sphere.
    const std::size_t start = testvol::count<float>(run(image, {{C, C, C}}, 0, 1.0), 1.f);
    EXPECT_EQ(start, 1u);
    EXPECT_GT(inside, 7u * start);
    EXPECT_EQ(testvol::at<float>(image, C, C, C), 200.f); // input untouched
}

TEST(ChanVese, ZeroIterationsGiveTheStartRegionCountedInVoxels)
{
    auto image = sphere(0.5, 0.5, 2.0);
    auto out = run(image, {{C, C, C}}, 0, 2.5);
    EXPECT_EQ(out->GetSpacing(), image->GetSpacing());
    EXPECT_EQ(out->GetLargestPossibleRegion(), image->GetLargestPossibleRegion());
    EXPECT_EQ(testvol::count<float>(out, 1.f) + testvol::count<float>(out, 0.f), std::size_t(N * N * N));
    // Within 2.5 voxels of travel along every axis, whatever the voxel size; not 3 voxels away.
    for (int d = 0; d <= 2; ++d)
    {
        EXPECT_EQ(testvol::at<float>(out, C + d, C, C), 1.f) << d;
        EXPECT_EQ(testvol::at<float>(out, C, C - d, C), 1.f) << d;
        EXPECT_EQ(testvol::at<float>(out, C, C, C + d), 1.f) << d;
    }
    EXPECT_EQ(testvol::at<float>(out, C + 3, C, C), 0.f);
    EXPECT_EQ(testvol::at<float>(out, C, C, C - 3), 0.f);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                if (testvol::at<float>(out, x, y, z) == 1.f)
                {
                    EXPECT_LT(dist(x, y, z), 3.0);
                }
            }
}

TEST(ChanVese, EmptyStartWhenSeedOutsideOrNoInitialDistance)
{
    auto image = sphere();
    EXPECT_EQ(testvol::count<float>(run(image, {{C, C, C}}, 0, 0.0), 0.f), std::size_t(N * N * N));
    EXPECT_EQ(testvol::count<float>(run(image, {{N + 3, C, C}}, 0, 2.0), 0.f), std::size_t(N * N * N));
}

TEST(ChanVese, ItkRefusesEpsilonZero)
{
    auto image = sphere();
    EXPECT_THROW(run(image, {{C, C, C}}, 5, 1.0, 0.0), itk::ExceptionObject);
    EXPECT_THROW(run(image, {{C, C, C}}, 5, 1.0, 1e-17), itk::ExceptionObject);
}
