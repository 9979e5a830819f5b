#include "filters/ImageFilters2.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <itkMacro.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

bool inSphere(int x, int y, int z)
{
    return x >= 0 && y >= 0 && z >= 0 && x < N && y < N && z < N && dist(x, y, z) <= R;
}

// A voxel of the sphere whose 26 neighbours all lie in the sphere too.
bool sphereInterior(int x, int y, int z)
{
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!inSphere(x + dx, y + dy, z + dz))
                    return false;
    return true;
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
    // The level set settles on the sphere's surface in the first iteration. It is then re-initialised
    // to a signed distance that is 0 on the object's outermost voxels, and only negative voxels are
    // labelled, so the label is the sphere without that outer layer: its voxels whose 26 neighbours
    // all lie in the sphere (99 of 389).
    auto image = sphere();
    const std::size_t start = testvol::count<float>(run(image, {{C, C, C}}, 0, 1.0), 1.f);
    EXPECT_EQ(start, 1u); // the seed alone
    for (unsigned int iterations : {1u, 50u})
    {
        SCOPED_TRACE(testing::Message() << iterations << " iterations");
        auto out = run(image, {{C, C, C}}, iterations, 1.0);
        EXPECT_EQ(testvol::count<float>(out, 1.f) + testvol::count<float>(out, 0.f), std::size_t(N * N * N));
        std::size_t inside = 0;
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                {
                    const bool label = testvol::at<float>(out, x, y, z) == 1.f;
                    EXPECT_EQ(label, sphereInterior(x, y, z)) << x << "," << y << "," << z;
                    inside += label;
                }
        EXPECT_EQ(inside, 99u);
    }
    EXPECT_EQ(testvol::at<float>(image, C, C, C), 200.f); // input untouched
}

TEST(ChanVese, EachWeightActsOnItsOwnTerm)
{
    // Five iterations from the seed on the sphere; each case changes one or two settings from the tool
    // defaults, chosen so that a setting that reached the wrong term would give another outcome.
    enum Outcome
    {
        Nothing,
        SphereInterior,
        Everything
    };
    struct Case
    {
        const char* what;
        double reinitialization, areaWeight, volumeWeight, volume, lambda1, lambda2;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"no outside term: the region shrinks away", 0, 0, 0, 0, 1, 0, Nothing},
        {"no inside term: the background holds the front", 0, 0, 0, 0, 0, 1, SphereInterior},
        {"strong re-initialisation smoothing empties the region", 1000, 0, 0, 0, 1, 1, Nothing},
        {"a strong area term grows the region", 0, 5000, 0, 0, 1, 1, Everything},
        {"aiming at the whole volume grows the region", 0, 0, 1, N * N * N, 1, 1, Everything},
        {"aiming at one voxel with a heavy weight shrinks it", 0, 0, N * N * N, 1, 1, 1, Nothing},
    };
    auto image = sphere();
    std::size_t interior = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                interior += sphereInterior(x, y, z);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto out = ImageFilters2<float>::levelSetChanVese(image, {{C, C, C}}, 5, 1.0, 0.0, 1.0, 0.0, c.areaWeight,
                                                          c.reinitialization, c.volumeWeight, c.volume, c.lambda1,
                                                          c.lambda2);
        const std::size_t ones = testvol::count<float>(out, 1.f);
        EXPECT_EQ(ones + testvol::count<float>(out, 0.f), std::size_t(N * N * N));
        switch (c.outcome)
        {
        case Nothing:
            EXPECT_EQ(ones, 0u);
            break;
        case SphereInterior:
            EXPECT_EQ(ones, interior);
            for (int z = 0; z < N; ++z)
                for (int y = 0; y < N; ++y)
                    for (int x = 0; x < N; ++x)
                    {
                        if (sphereInterior(x, y, z))
                        {
                            EXPECT_EQ(testvol::at<float>(out, x, y, z), 1.f) << x << "," << y << "," << z;
                        }
                    }
            break;
        case Everything:
            EXPECT_EQ(ones, std::size_t(N * N * N));
            break;
        }
    }

    // Aiming at the whole volume grows the region step by step. A large RMS bound stops the evolution
    // after its first iteration, however many are allowed.
    auto grow = [&](unsigned int iterations, double rms) {
        return ImageFilters2<float>::levelSetChanVese(image, {{C, C, C}}, iterations, 1.0, rms, 1.0, 0.0, 0.0, 0.0, 1.0,
                                                      N * N * N, 1.0, 1.0);
    };
    auto once = grow(1, 0.0);
    EXPECT_GT(testvol::count<float>(once, 1.f), 0u);
    EXPECT_LT(testvol::count<float>(once, 1.f), std::size_t(N * N * N));
    EXPECT_TRUE(testvol::sameVoxels<float>(grow(5, 1e9), once));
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

// A real argument that is not finite would make the level set NaN and the result empty: refused, each
// under its name. The RMS error is only compared with, so NaN (never stop early) and infinity (stop
// before the first iteration) still compute.
TEST(ChanVese, RefusesRealArgumentsThatAreNotFinite)
{
    auto image = sphere();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    char const* const names[10] = {"initialDistance", "rms",          "epsilon",      "curvatureWeight", "areaWeight",
                                   "reinitialization", "volumeWeight", "volume",       "lambda1",         "lambda2"};
    const double ordinary[10] = {1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0};
    auto runWith = [&](int changed, double value) {
        double p[10];
        std::copy(ordinary, ordinary + 10, p);
        p[changed] = value;
        return ImageFilters2<float>::levelSetChanVese(image, {{C, C, C}}, 3, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                      p[7], p[8], p[9]);
    };
    for (int i = 0; i < 10; ++i)
    {
        if (i == 1)
            continue;
        for (double value : {nan, inf, -inf, 1e300})
        {
            SCOPED_TRACE(testing::Message() << names[i] << " " << value);
            const std::string message = testvol::refusal([&] { runWith(i, value); });
            EXPECT_EQ(message.rfind(std::string(names[i]) + " must be a finite number", 0), 0u) << message;
        }
    }
    auto ordinaryRun = runWith(1, 0.0);
    EXPECT_GT(testvol::count<float>(ordinaryRun, 1.f), 1u);
    EXPECT_TRUE(testvol::sameVoxels<float>(runWith(1, nan), ordinaryRun));
    EXPECT_TRUE(testvol::sameVoxels<float>(runWith(1, inf), run(image, {{C, C, C}}, 0, 1.0)));
}
