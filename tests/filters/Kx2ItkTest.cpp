/*
 * Checks the conversion between a byte raster (sizes, float voxel sizes and a voxel array) and 3-D
 * ITK images in both directions. getKXNormalized stretches ITK values onto 0..255,
 * getKXNormalizedFinite refuses volumes with voxels that are not finite, getItk builds an ITK
 * image from a raster with an optional scale, and getKX copies an image back. Fixed tables, and
 * random volumes compared with a plain reference stretch at several ITK thread counts, fix the
 * exact bytes. Edge cases cover empty images, images buffered over part of their extent, a null
 * raster and voxel sizes that cannot be used.
 */
#include "filters/Kx2Itk.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Frees the voxel array with delete[] and then the struct. Every raster in these tests, made here
// or returned by Kx2Itk, is held in a RasterPtr with this deleter.
struct RasterDeleter
{
    void operator()(Byte3DImage* r) const
    {
        delete[] r->data;
        delete r;
    }
};
using RasterPtr = std::unique_ptr<Byte3DImage, RasterDeleter>;

// The caller must pass nx * ny * nz values. values.size() bytes are allocated and copied, and the
// sizes are never checked against that count.
RasterPtr makeRaster(unsigned int nx, unsigned int ny, unsigned int nz, const std::vector<unsigned char>& values,
                     float sx = 1, float sy = 1, float sz = 1)
{
    RasterPtr r(new Byte3DImage);
    r->size[0] = nx;
    r->size[1] = ny;
    r->size[2] = nz;
    r->spacing[0] = sx;
    r->spacing[1] = sy;
    r->spacing[2] = sz;
    r->data = new unsigned char[values.size()];
    std::copy(values.begin(), values.end(), r->data);
    return r;
}

// Builds an N x 1 x 1 image whose voxel x holds values[x], so a case's table reads in voxel order.
template <typename T>
typename itk::Image<T, 3>::Pointer row(const std::vector<T>& values)
{
    return testvol::make<T>(static_cast<unsigned int>(values.size()), 1, 1,
                            [&](int x, int, int) { return values[x]; });
}

// The product starts from a std::size_t, so the voxel count is multiplied in std::size_t rather
// than unsigned int.
std::vector<unsigned char> bytes(const Byte3DImage* r)
{
    return std::vector<unsigned char>(r->data, r->data + std::size_t(r->size[0]) * r->size[1] * r->size[2]);
}

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One fixed float case: the trace label, the voxel values along a row, and the bytes expected in
// the same order.
struct FloatCase
{
    const char* what;
    std::vector<float> in;
    std::vector<unsigned char> out;
};

} // namespace

TEST(Kx2ItkNormalized, FloatImagesStretchToFullRangeTruncating)
{
    // Worked values: quarter steps give trunc(0.25 * 255) = 63, thirds trunc(1 * 255 / 3) = 85,
    // and -2..2 gives trunc(2 * 255 / 4) = 127. A constant row gives 255 unless it is exactly 0.
    // In the overflow case, (0 + 3e38) * 255 / 6e38 = 127.5 is computed in double and truncates to
    // 127.
    const std::vector<FloatCase> cases = {
        {"quarter steps", {0.f, 0.25f, 1.f}, {0, 63, 255}},
        {"thirds", {0.f, 1.f, 3.f}, {0, 85, 255}},
        {"negative minimum", {-2.f, 0.f, 2.f}, {0, 127, 255}},
        {"constant 7", {7.f, 7.f, 7.f}, {255, 255, 255}},
        {"constant 0", {0.f, 0.f}, {0, 0}},
        {"constant -1", {-1.f, -1.f}, {255, 255}},
        {"span below 1e-6 counts as constant", {1.f, 1.f + 5e-7f, 1.f}, {255, 255, 255}},
        {"span below 1e-6 from 0 gives 0", {0.f, 1e-7f, 5e-7f}, {0, 0, 0}},
        // Voxels that are not finite become 0 and do not take part in the minimum and maximum.
        {"NaN and infinities", {qnan, 0.f, 1.f, inf, -inf, 2.f}, {0, 0, 127, 0, 0, 255}},
        {"NaN first", {qnan, 4.f, 4.f}, {0, 255, 255}},
        {"nothing finite", {qnan, inf, -inf}, {0, 0, 0}},
        {"range overflows single precision", {-3e38f, 0.f, 3e38f}, {0, 127, 255}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The RasterPtr owns the returned raster, so it is freed even when the expectation fails.
        RasterPtr r(Kx2Itk<float>::getKXNormalized(row<float>(c.in)));
        EXPECT_EQ(bytes(r.get()), c.out);
    }
}

TEST(Kx2ItkNormalized, ByteImagesStretchToFullRangeTruncating)
{
    // For {3, 4, 5}, (4 - 3) * 255 / 2 = 127.5 truncates to 127. {255, 0, 128} already spans
    // 0..255, so it comes back unchanged.
    const std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> cases = {
        {{3, 4, 5}, {0, 127, 255}},
        {{0, 1, 1, 0}, {0, 255, 255, 0}},
        {{7, 7, 7}, {255, 255, 255}},
        {{0, 0}, {0, 0}},
        {{255, 0, 128}, {255, 0, 128}},
    };
    for (const auto& c : cases)
    {
        RasterPtr r(Kx2Itk<unsigned char>::getKXNormalized(row<unsigned char>(c.first)));
        EXPECT_EQ(bytes(r.get()), c.second);
    }
}

namespace
{

// The stretch in its plain form, voxel by voxel in memory order: what the conversion computes.
std::vector<unsigned char> plainStretch(const std::vector<float>& in)
{
    // Zero-filled, so voxels that are not finite, and every voxel when none is finite, stay 0.
    std::vector<unsigned char> out(in.size(), 0);
    std::size_t first = 0;
    while (first < in.size() && !std::isfinite(in[first]))
        ++first;
    if (first == in.size())
        return out;
    // Seeded from the first finite voxel, so a NaN never enters the comparisons. Starting from
    // in[0] could leave the minimum and maximum NaN.
    float minimum = in[first], maximum = in[first];
    for (float v : in)
        if (std::isfinite(v))
        {
            if (v > maximum)
                maximum = v;
            if (v < minimum)
                minimum = v;
        }
    // Finite extremes of opposite sign near the float maximum can make this difference overflow to
    // infinity. That is handled by the last branch.
    const float range = maximum - minimum;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float v = in[i];
        if (!std::isfinite(v))
            continue;
        // Spans of 1e-6 or less count as constant: 255 unless the minimum is 0. -0.0f compares
        // equal to 0.0f, so a volume of signed zeros gives 0.
        if (!(range > 1e-6f))
            out[i] = minimum != 0.0f ? 255 : 0;
        else if (std::isfinite(range))
            out[i] = static_cast<unsigned char>(
                std::trunc(static_cast<double>(v - minimum) * 255.0 / static_cast<double>(range)));
        else
        {
            // With an overflowed range, both subtractions are redone in double, where max - min
            // fits. The result is clamped to 0..255 before the narrowing cast.
            const double lo = minimum;
            const double s = std::trunc((static_cast<double>(v) - lo) * 255.0 / (static_cast<double>(maximum) - lo));
            out[i] = static_cast<unsigned char>(s < 0.0 ? 0.0 : (s > 255.0 ? 255.0 : s));
        }
    }
    return out;
}

std::vector<unsigned char> plainStretch(const std::vector<unsigned char>& in)
{
    // An empty input returns an empty result, so in[0] is only read when it exists.
    std::vector<unsigned char> out(in.size());
    if (in.empty())
        return out;
    unsigned char minimum = in[0], maximum = in[0];
    for (unsigned char v : in)
    {
        if (v > maximum)
            maximum = v;
        if (v < minimum)
            minimum = v;
    }
    // Computed in int so that maximum - minimum cannot wrap as an unsigned char. A zero range
    // means a constant volume: 255, or 0 when that constant is 0.
    const int range = int(maximum) - int(minimum);
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = range != 0 ? static_cast<unsigned char>(
                                  std::trunc(static_cast<double>(int(in[i]) - int(minimum)) * 255.0 / range))
                            : (minimum != 0 ? 255 : 0);
    return out;
}

// Sets ITK's default thread count for the length of a scope.
class ItkThreads
{
public:
    // Reads the current global default before changing it, so the destructor can restore it.
    explicit ItkThreads(unsigned int n) : saved(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
    {
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(n);
    }
    // Runs even when an ASSERT returns early from the enclosing function, so no thread count
    // carries over into later tests.
    ~ItkThreads() { itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved); }

private:
    unsigned int saved;
};

// Volume shapes from one voxel to images that the conversion splits into several blocks of uneven
// length.
const unsigned int shapes[][3] = {{1, 1, 1}, {7, 5, 3}, {97, 61, 53}, {131, 67, 61}};
// One thread, then counts that split the work in different ways.
const unsigned int threadCounts[] = {1, 3, 8};

// Compares getKXNormalized with the plain stretch on images of every shape, with values drawn by
// `draw` from voxel index and generator, at several ITK thread counts.
template <typename T>
void expectPlainStretch(const std::function<T(std::size_t, std::size_t, std::mt19937&)>& draw)
{
    // The fixed seed makes failures reproducible. The generator carries on across shapes, so each
    // shape draws fresh values.
    std::mt19937 random(12345);
    for (const auto& shape : shapes)
    {
        const std::size_t n = std::size_t(shape[0]) * shape[1] * shape[2];
        std::vector<T> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = draw(i, n, random);
        // Fills in memory order, x fastest, then y, then z. This matches the order the plain
        // stretch and bytes() use.
        auto image = testvol::make<T>(shape[0], shape[1], shape[2], [&](int x, int y, int z) {
            return values[x + shape[0] * (y + std::size_t(shape[1]) * z)];
        });
        // Computed once per shape and compared at every thread count, so the bytes must not depend
        // on how ITK splits the work.
        const std::vector<unsigned char> want = plainStretch(values);
        // For byte values std::isfinite is always true, so this stays 0. It is only used in the
        // float branch.
        const std::size_t notFinite =
            std::size_t(std::count_if(values.begin(), values.end(), [](T v) { return !std::isfinite(v); }));
        for (unsigned int threads : threadCounts)
        {
            ItkThreads scope(threads);
            RasterPtr r(Kx2Itk<T>::getKXNormalized(image));
            const std::vector<unsigned char> got = bytes(r.get());
            ASSERT_EQ(got.size(), n);
            // Finds the first differing voxel so the failure names one voxel. gtest only builds
            // the message on failure, when i < n, so values[i] stays in range.
            std::size_t i = 0;
            while (i < n && got[i] == want[i])
                ++i;
            EXPECT_EQ(i, n) << shape[0] << "x" << shape[1] << "x" << shape[2] << ", " << threads
                            << " threads: voxel " << i << " of value " << double(values[i]) << " gives "
                            << int(got[i]) << ", not " << int(want[i]);
            // Only float images are run through the refusing form here.
            if constexpr (std::is_same<T, float>::value)
            {
                // The refusing form: the same bytes, or, with any voxel not finite, a refusal counting them.
                if (notFinite == 0)
                {
                    // With every voxel finite, the refusing form must give exactly the plain
                    // stretch.
                    RasterPtr finite(Kx2Itk<float>::getKXNormalizedFinite(image));
                    EXPECT_EQ(bytes(finite.get()), want) << threads << " threads";
                    continue;
                }
                // Only std::domain_error is caught. A result returned instead is reported by
                // ADD_FAILURE and freed by its RasterPtr, and any other exception escapes and
                // fails the test.
                try
                {
                    RasterPtr refused(Kx2Itk<float>::getKXNormalizedFinite(image));
                    ADD_FAILURE() << threads << " threads: not refused";
                }
                catch (std::domain_error const& e)
                {
                    // The message must give the exact count of voxels that are not finite and the
                    // total voxel count.
                    EXPECT_EQ(std::string(e.what()), "The filter's result is not a usable volume: " +
                                                         std::to_string(notFinite) + " of its " + std::to_string(n) +
                                                         " voxels are not finite numbers.");
                }
            }
        }
    }
}

// std::memcpy reinterprets the 32 bits as a float without breaking aliasing rules. Any pattern can
// come out, including NaNs, infinities and subnormals.
float fromBits(std::uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace

TEST(Kx2ItkNormalized, RandomFloatImagesMatchThePlainStretch)
{
    using Draw = std::function<float(std::size_t, std::size_t, std::mt19937&)>;
    // Each factory returns a draw that ignores the voxel index and uses only the generator.
    auto uniform = [](float lo, float hi) {
        return [=](std::size_t, std::size_t, std::mt19937& g) {
            return std::uniform_real_distribution<float>(lo, hi)(g);
        };
    };
    // Uniform values with a share of NaNs and infinities of both signs.
    auto sprinkled = [](float lo, float hi, double share) {
        return [=](std::size_t, std::size_t, std::mt19937& g) {
            // -qnan is a NaN with its sign bit set, so NaNs of both signs are drawn.
            const float special[] = {qnan, -qnan, inf, -inf};
            // A uniform draw in [0, 1) is always below a share of 1.0, so that case makes every
            // voxel not finite.
            if (std::uniform_real_distribution<double>(0, 1)(g) < share)
                return special[g() % 4];
            return std::uniform_real_distribution<float>(lo, hi)(g);
        };
    };
    // ulp is 2^-23, about 1.19e-7. Eight steps span about 9.5e-7, below the 1e-6 threshold, and
    // nine span about 1.07e-6, above it, so the drawn span falls on either side.
    const float one = 1.0f, ulp = std::nextafter(one, 2.0f) - one;
    const std::vector<std::pair<const char*, Draw>> cases = {
        {"uniform -1..1", uniform(-1.f, 1.f)},
        {"negative only", uniform(-1000.f, -1.f)},
        {"huge, range overflows single precision", uniform(-3.4e38f, 3.4e38f)},
        {"huge positive", uniform(1e38f, 3.4e38f)},
        {"tiny, counts as constant", uniform(-1e-30f, 1e-30f)},
        {"a tenth not finite", sprinkled(-5.f, 300.f, 0.1)},
        {"almost nothing finite", sprinkled(2.f, 3.f, 0.999)},
        {"nothing finite", sprinkled(0.f, 1.f, 1.0)},
        {"constant 7 with NaNs and infinities",
         [](std::size_t i, std::size_t, std::mt19937&) { return i % 5 == 2 ? qnan : (i % 7 == 3 ? -inf : 7.f); }},
        {"zeros of both signs and infinities",
         [](std::size_t i, std::size_t, std::mt19937&) { return i % 3 == 0 ? -0.f : (i % 7 == 1 ? inf : 0.f); }},
        {"span about 1e-6", // up to 9 steps of 1.2e-7 above 1: sometimes constant, sometimes not
         [=](std::size_t, std::size_t, std::mt19937& g) { return one + float(g() % 10) * ulp; }},
        {"four levels", [](std::size_t, std::size_t, std::mt19937& g) { return float(g() % 4); }},
        {"first half NaN, minimum and maximum at the end",
         [](std::size_t i, std::size_t n, std::mt19937& g) {
             // The first finite voxel lies past the halfway point. -3 at n - 2 and 9 at n - 1 are
             // the extremes, since the other values lie in 0..4.995. A one-voxel image holds just
             // 9.
             return i < n / 2 ? qnan : (i + 1 == n ? 9.f : (i + 2 == n ? -3.f : float(g() % 1000) / 200.f));
         }},
        {"any bit pattern", [](std::size_t, std::size_t, std::mt19937& g) { return fromBits(std::uint32_t(g())); }},
        {"subnormals around 0 and one 1", [](std::size_t i, std::size_t n, std::mt19937& g) {
             // The mask keeps the sign and mantissa bits and clears the exponent, giving signed
             // zeros and subnormals. The single 1 gives a span of about 1.
             return i == n / 3 ? 1.f : fromBits(std::uint32_t(g()) & 0x807fffffu);
         }},
        {"one minus infinity, the last voxel", [](std::size_t i, std::size_t n, std::mt19937& g) {
             return i + 1 == n ? -inf : std::uniform_real_distribution<float>(-3.f, 3.f)(g);
         }},
        {"one negative NaN, the first voxel", [](std::size_t i, std::size_t, std::mt19937& g) {
             return i == 0 ? -qnan : std::uniform_real_distribution<float>(-3.f, 3.f)(g);
         }},
        {"extremes of single precision", [](std::size_t i, std::size_t, std::mt19937&) {
             // The float maximum and its negative make the range overflow single precision.
             // denorm_min and 0 sit inside that span.
             const float extremes[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::denorm_min(), 0.f};
             return extremes[i % 4];
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        expectPlainStretch<float>(c.second);
    }
}

TEST(Kx2ItkNormalized, RandomByteImagesMatchThePlainStretch)
{
    using Draw = std::function<unsigned char(std::size_t, std::size_t, std::mt19937&)>;
    // Draws bytes uniformly from lo..hi inclusive.
    auto between = [](int lo, int hi) {
        return [=](std::size_t, std::size_t, std::mt19937& g) {
            return static_cast<unsigned char>(std::uniform_int_distribution<int>(lo, hi)(g));
        };
    };
    const std::vector<std::pair<const char*, Draw>> cases = {
        {"0..255", between(0, 255)},
        {"17..18", between(17, 18)},
        {"100..229", between(100, 229)},
        {"constant 0", between(0, 0)},
        {"constant 201", between(201, 201)},
        {"extremes at the ends", [](std::size_t i, std::size_t n, std::mt19937& g) {
             // 250 first and 3 last bound values in 50..149. A one-voxel image holds just 250.
             return static_cast<unsigned char>(i == 0 ? 250 : (i + 1 == n ? 3 : 50 + g() % 100));
         }},
        {"extremes in the middle", [](std::size_t i, std::size_t n, std::mt19937& g) {
             // For a one-voxel image, n / 3 and 2 * n / 3 are both 0, so the single voxel holds 4.
             return static_cast<unsigned char>(i == n / 3 ? 4 : (i == 2 * n / 3 ? 240 : 50 + g() % 100));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        expectPlainStretch<unsigned char>(c.second);
    }
}

TEST(Kx2ItkNormalized, KeepsSizeAndSpacingAndDropsOrigin)
{
    // Voxel (x, y, z) holds x + 3y + 6z, 0..23, so the last voxel is the maximum and stretches to
    // 255.
    auto image = testvol::make<float>(3, 2, 4, [](int x, int y, int z) { return float(x + 3 * y + 6 * z); }, 0.3,
                                      1.0, 2.5);
    itk::Image<float, 3>::PointType origin;
    origin[0] = 10;
    origin[1] = -4;
    origin[2] = 1;
    // A non-zero origin, to show that the raster keeps only sizes and voxel sizes.
    image->SetOrigin(origin);
    RasterPtr r(Kx2Itk<float>::getKXNormalized(image));
    EXPECT_EQ(r->size[0], 3u);
    EXPECT_EQ(r->size[1], 2u);
    EXPECT_EQ(r->size[2], 4u);
    EXPECT_EQ(r->spacing[0], 0.3f);
    EXPECT_EQ(r->spacing[1], 1.0f);
    EXPECT_EQ(r->spacing[2], 2.5f);
    EXPECT_EQ(r->data[0], 0);
    EXPECT_EQ(r->data[23], 255);
    // voxel (1, 0, 1) holds 7 of 0..23: trunc(7 * 255 / 23) = 77
    EXPECT_EQ(r->data[1 + 3 * 2 * 1], 77);
}

TEST(Kx2ItkItk, FloatImageHasRasterGeometryAndValues)
{
    // Voxel sizes 0.5, 1 and 2 are exact in float and double, so they compare exactly after
    // widening.
    RasterPtr r = makeRaster(2, 1, 1, {10, 20}, 0.5f, 1.f, 2.f);
    auto image = Kx2Itk<float>::getItk(r.get());
    const auto region = image->GetLargestPossibleRegion();
    EXPECT_EQ(region.GetIndex()[0], 0);
    EXPECT_EQ(region.GetIndex()[1], 0);
    EXPECT_EQ(region.GetIndex()[2], 0);
    EXPECT_EQ(region.GetSize()[0], 2u);
    EXPECT_EQ(region.GetSize()[1], 1u);
    EXPECT_EQ(region.GetSize()[2], 1u);
    EXPECT_EQ(image->GetBufferedRegion(), region);
    EXPECT_EQ(image->GetRequestedRegion(), region);
    for (unsigned int a = 0; a < 3; ++a)
        EXPECT_EQ(image->GetOrigin()[a], 0.0);
    EXPECT_EQ(image->GetSpacing()[0], 0.5);
    EXPECT_EQ(image->GetSpacing()[1], 1.0);
    EXPECT_EQ(image->GetSpacing()[2], 2.0);
    EXPECT_EQ(testvol::at<float>(image, 0, 0, 0), 10.0f);
    EXPECT_EQ(testvol::at<float>(image, 1, 0, 0), 20.0f);
    // The raster is untouched and shares no memory with the image.
    EXPECT_EQ(bytes(r.get()), (std::vector<unsigned char>{10, 20}));
    // Overwriting the image after the conversion must leave the raster's bytes as they were.
    image->FillBuffer(0.f);
    EXPECT_EQ(bytes(r.get()), (std::vector<unsigned char>{10, 20}));
}

TEST(Kx2ItkItk, ByteAndDoubleImagesHoldTheRasterValues)
{
    RasterPtr r = makeRaster(2, 2, 1, {0, 1, 128, 255});
    auto b = Kx2Itk<unsigned char>::getItk(r.get());
    auto d = Kx2Itk<double>::getItk(r.get());
    const std::vector<double> want = {0, 1, 128, 255};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(b->GetBufferPointer()[i], static_cast<unsigned char>(want[i]));
        EXPECT_EQ(d->GetBufferPointer()[i], want[i]);
    }
}

TEST(Kx2ItkItk, ScaledFloatImage)
{
    RasterPtr r = makeRaster(3, 1, 1, {0, 255, 2});
    // 255 * 0.003921568 = 0.99999984, which rounds to the float 0.9999998, just under 1.
    auto image = Kx2Itk<float>::getItk(r.get(), 0.003921568);
    EXPECT_EQ(testvol::at<float>(image, 0, 0, 0), 0.0f);
    EXPECT_EQ(testvol::at<float>(image, 1, 0, 0), 0.9999998f);
    EXPECT_LT(testvol::at<float>(image, 1, 0, 0), 1.0f);
    // The expected value is multiplied in double and narrowed to float once.
    EXPECT_EQ(testvol::at<float>(image, 2, 0, 0), static_cast<float>(2 * 0.003921568));
}

TEST(Kx2ItkItk, LargeRasterConvertsEveryVoxelAtAnyThreadCount)
{
    // Large enough to be split over threads, in blocks of uneven length.
    const unsigned int nx = 131, ny = 67, nz = 61;
    // Random bytes from a fixed seed, filling a volume large enough to be split over threads.
    std::vector<unsigned char> values(std::size_t(nx) * ny * nz);
    std::mt19937 random(99);
    for (auto& v : values)
        v = static_cast<unsigned char>(random());
    RasterPtr r = makeRaster(nx, ny, nz, values);
    for (unsigned int threads : threadCounts)
    {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ItkThreads scope(threads);
        auto b = Kx2Itk<unsigned char>::getItk(r.get());
        auto f = Kx2Itk<float>::getItk(r.get());
        auto d = Kx2Itk<double>::getItk(r.get());
        // The scaled form is compared with the product taken in double and then narrowed.
        auto s = Kx2Itk<float>::getItk(r.get(), 0.003921568);
        std::size_t wrong = 0;
        // Mismatches are counted rather than reported one by one, which keeps a failure to a
        // single line.
        for (std::size_t i = 0; i < values.size(); ++i)
            wrong += b->GetBufferPointer()[i] != values[i] || f->GetBufferPointer()[i] != float(values[i]) ||
                     d->GetBufferPointer()[i] != double(values[i]) ||
                     s->GetBufferPointer()[i] != static_cast<float>(values[i] * 0.003921568);
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Kx2ItkRoundTrip, ByteImageReproducesRaster)
{
    std::vector<unsigned char> values(4 * 3 * 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<unsigned char>(i * 11);
    RasterPtr r = makeRaster(4, 3, 2, values, 0.3f, 0.7f, 1.9f);
    RasterPtr back(Kx2Itk<unsigned char>::getKX(Kx2Itk<unsigned char>::getItk(r.get())));
    for (unsigned int a = 0; a < 3; ++a)
    {
        EXPECT_EQ(back->size[a], r->size[a]);
        EXPECT_EQ(back->spacing[a], r->spacing[a]);
    }
    EXPECT_EQ(bytes(back.get()), values);
    // The round trip must give a raster with its own voxel array.
    EXPECT_NE(back->data, r->data);
}

TEST(Kx2ItkRoundTrip, ImageSpacingNarrowedToFloat)
{
    // The double voxel sizes 0.3 and 0.1 are not exact in float. The raster must hold their
    // narrowed values 0.3f and 0.1f.
    auto image = testvol::make<unsigned char>(2, 2, 2, [](int x, int, int) { return (unsigned char)x; }, 0.3, 0.1, 7);
    RasterPtr r(Kx2Itk<unsigned char>::getKX(image));
    EXPECT_EQ(r->spacing[0], 0.3f);
    EXPECT_EQ(r->spacing[1], 0.1f);
    EXPECT_EQ(r->spacing[2], 7.0f);
}

TEST(Kx2ItkEdge, ImageWithoutVoxelsGivesEmptyRaster)
{
    // A freshly created image has an empty region, so its raster has no voxels.
    auto image = itk::Image<float, 3>::New();
    RasterPtr r(Kx2Itk<float>::getKXNormalized(image));
    EXPECT_EQ(r->size[0] * r->size[1] * r->size[2], 0u);

    // A zero extent on one axis keeps the other two extents in the raster.
    auto flat = testvol::make<unsigned char>(3, 0, 2, [](int, int, int) { return (unsigned char)1; });
    RasterPtr f(Kx2Itk<unsigned char>::getKX(flat));
    EXPECT_EQ(f->size[0], 3u);
    EXPECT_EQ(f->size[1], 0u);
    EXPECT_EQ(f->size[2], 2u);
}

TEST(Kx2ItkEdge, RefusesImageWhoseVoxelsDoNotCoverItsExtent)
{
    using ImageType = itk::Image<unsigned char, 3>;
    auto image = ImageType::New();
    ImageType::RegionType large({{0, 0, 0}}, {{4, 4, 4}});
    ImageType::RegionType small({{0, 0, 0}}, {{2, 2, 2}});
    image->SetLargestPossibleRegion(large);
    // Only 2 x 2 x 2 voxels are buffered inside a 4 x 4 x 4 extent, so the buffer does not cover
    // the image.
    image->SetBufferedRegion(small);
    image->SetRequestedRegion(small);
    image->Allocate();
    image->FillBuffer(1);
    EXPECT_THROW(Kx2Itk<unsigned char>::getKX(image), std::invalid_argument);
    EXPECT_THROW(Kx2Itk<unsigned char>::getKXNormalized(image), std::invalid_argument);
    EXPECT_THROW(Kx2Itk<unsigned char>::getItk(nullptr), std::invalid_argument);
}

TEST(Kx2ItkEdge, RefusesVoxelSizeThatIsNotFiniteAndAboveZero)
{
    // Refused before ITK sees it: ITK throws on 0 and aborts the process on a value that is not finite.
    const float refused[] = {0.0f, -0.0f, -1.5f, qnan, inf, -inf};
    for (float s : refused)
        for (int axis = 0; axis < 3; ++axis)
        {
            SCOPED_TRACE(testing::Message() << "voxel size " << s << " on axis " << axis);
            // One axis is changed at a time, with the other two left at 1.
            float spacing[3] = {1, 1, 1};
            spacing[axis] = s;
            RasterPtr r = makeRaster(2, 2, 2, std::vector<unsigned char>(8, 1), spacing[0], spacing[1], spacing[2]);
            EXPECT_THROW(Kx2Itk<unsigned char>::getItk(r.get()), std::invalid_argument);
            EXPECT_THROW(Kx2Itk<float>::getItk(r.get()), std::invalid_argument);
            EXPECT_THROW(Kx2Itk<double>::getItk(r.get()), std::invalid_argument);
            // The scaled overload must check voxel sizes too.
            EXPECT_THROW(Kx2Itk<float>::getItk(r.get(), 2.0), std::invalid_argument);
        }
    RasterPtr r = makeRaster(2, 2, 2, std::vector<unsigned char>(8, 1), 1, 0, 1);
    try
    {
        Kx2Itk<float>::getItk(r.get());
        ADD_FAILURE() << "voxel size 0 accepted";
    }
    catch (std::invalid_argument const& e)
    {
        // The message names the offending value and its axis, here y.
        EXPECT_STREQ(e.what(), "The voxel size 0 along y cannot be used: a voxel size must be a finite number above 0.");
    }
    // A small positive voxel size is passed on unchanged.
    RasterPtr small = makeRaster(2, 2, 2, std::vector<unsigned char>(8, 1), 1e-3f, 1, 1);
    // The float 1e-3f is widened to double exactly, so the comparison is exact.
    EXPECT_EQ(Kx2Itk<float>::getItk(small.get())->GetSpacing()[0], double(1e-3f));
}
