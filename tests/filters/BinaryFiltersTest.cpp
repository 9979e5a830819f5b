#include "filters/ImageFilters.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <itkMacro.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace
{

using ByteImage = itk::Image<unsigned char, 3>;

// Values 0..255 along a 16 x 16 x 1 plane, voxel (x, y) holding x + 16 y, spacing kept for checks.
ByteImage::Pointer ramp()
{
    return testvol::make<unsigned char>(16, 16, 1, [](int x, int y, int) { return (unsigned char)(x + 16 * y); },
                                        0.5, 0.25, 3.0);
}

std::size_t countInside(const ByteImage::Pointer& image, unsigned char value, int lo, int hi)
{
    std::size_t c = 0;
    for (int v = lo; v <= hi; ++v)
        c += testvol::at<unsigned char>(image, v % 16, v / 16, 0) == value;
    return c;
}

} // namespace

TEST(Threshold, MarksValuesWithinConvertedBounds)
{
    struct Case
    {
        float lower, upper;
        int lo, hi; // the voxel values that come out 255
    };
    const std::vector<Case> cases = {
        {100.f, 100.f, 100, 100},
        {128.f, 255.f, 128, 255},
        {10.9f, 20.9f, 10, 20},  // truncated
        {300.f, 255.f, 44, 255}, // 300 keeps its low 8 bits: 44
        {-1.f, -1.f, 255, 255},  // -1 -> 255
        {255.9f, 256.f + 255.f, 255, 255},
    };
    auto in = ramp();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lower << ".." << c.upper);
        auto out = ImageFilters<unsigned char>::thresholdFilter(in, c.lower, c.upper);
        EXPECT_EQ(testvol::count<unsigned char>(out, 255), std::size_t(c.hi - c.lo + 1));
        EXPECT_EQ(testvol::count<unsigned char>(out, 0), std::size_t(256 - (c.hi - c.lo + 1)));
        EXPECT_EQ(countInside(out, 255, c.lo, c.hi), std::size_t(c.hi - c.lo + 1));
        EXPECT_EQ(out->GetSpacing(), in->GetSpacing());
    }
    // 300 becomes 44, below the lower bound 200: ITK refuses.
    EXPECT_THROW(ImageFilters<unsigned char>::thresholdFilter(in, 200.f, 300.f), itk::ExceptionObject);
}

TEST(RegionGrowing, GrowsThroughFaceNeighboursWithinBounds)
{
    // Two bright blocks that touch only along an edge, and a bright voxel beyond a dim wall.
    auto in = testvol::make<unsigned char>(10, 10, 4, [](int x, int y, int) -> unsigned char {
        if (x < 3 && y < 3)
            return 200;
        if (x >= 3 && x < 6 && y >= 3 && y < 6)
            return 210;
        if (x == 8)
            return 90;
        return 20;
    });
    auto out = ImageFilters<unsigned char>::regionGrowing(in, 128.f, 255.f, {{1, 1, 2}});
    EXPECT_EQ(testvol::count<unsigned char>(out, 1), 3u * 3u * 4u); // the first block only
    EXPECT_EQ(testvol::count<unsigned char>(out, 0), 400u - 36u);
    EXPECT_EQ(testvol::at<unsigned char>(out, 3, 3, 2), 0);

    // The dim wall at x = 8 stops a region grown from the far side.
    auto beyond = ImageFilters<unsigned char>::regionGrowing(in, 0.f, 50.f, {{9, 9, 0}});
    EXPECT_EQ(testvol::count<unsigned char>(beyond, 1), 10u * 4u);
    EXPECT_EQ(testvol::at<unsigned char>(beyond, 9, 0, 3), 1);
    // ...and bounds 0..255 reach the whole image.
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::regionGrowing(in, 0.f, 255.f, {{0, 0, 0}}), 1),
              400u);
    // A seed whose own value is outside the bounds grows nothing; lower above upper grows nothing.
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::regionGrowing(in, 128.f, 255.f, {{9, 0, 0}}), 0),
              400u);
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::regionGrowing(in, 255.f, 0.f, {{1, 1, 1}}), 0),
              400u);
    // A seed outside the image grows nothing.
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::regionGrowing(in, 0.f, 255.f, {{10, 0, 0}}), 0),
              400u);
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::regionGrowing(in, 0.f, 255.f, {{0, -1, 0}}), 0),
              400u);
}

TEST(HoleFill, FillsEnclosedCavitiesAndKeepsBorderTouchingBackground)
{
    // A hollow 0/255 cube with a one-voxel-wide tunnel to the box face from a second cavity.
    auto in = testvol::make<unsigned char>(12, 9, 9, [](int x, int y, int z) -> unsigned char {
        const bool shell = x >= 1 && x <= 7 && y >= 1 && y <= 7 && z >= 1 && z <= 7;
        const bool cavity = x >= 3 && x <= 5 && y >= 3 && y <= 5 && z >= 3 && z <= 5;
        const bool shell2 = x >= 8 && x <= 11 && y >= 2 && y <= 6 && z >= 2 && z <= 6;
        const bool cavity2 = x >= 9 && x <= 10 && y >= 3 && y <= 5 && z >= 3 && z <= 5;
        const bool tunnel = x == 11 && y == 4 && z == 4;
        if ((shell && !cavity) || (shell2 && !cavity2 && !tunnel))
            return 255;
        return 0;
    }, 2.0, 1.0, 0.5);
    auto out = ImageFilters<unsigned char>::holeFill(in, 255.f);
    EXPECT_EQ(testvol::at<unsigned char>(out, 4, 4, 4), 255);  // enclosed cavity filled
    EXPECT_EQ(testvol::at<unsigned char>(out, 3, 5, 3), 255);
    EXPECT_EQ(testvol::at<unsigned char>(out, 0, 0, 0), 0);    // outside stays
    EXPECT_EQ(testvol::at<unsigned char>(out, 9, 4, 4), 0);    // cavity open to the box face stays
    EXPECT_EQ(testvol::count<unsigned char>(out, 255), testvol::count<unsigned char>(in, 255) + 27u);
    EXPECT_EQ(out->GetSpacing(), in->GetSpacing());
    EXPECT_EQ(testvol::at<unsigned char>(in, 4, 4, 4), 0); // input untouched

    // An image holding one value comes out unchanged, whatever the foreground.
    auto flat = testvol::make<unsigned char>(5, 5, 5, [](int, int, int) { return (unsigned char)7; });
    EXPECT_TRUE(testvol::sameVoxels<unsigned char>(ImageFilters<unsigned char>::holeFill(flat, 7.f), flat));
    EXPECT_TRUE(testvol::sameVoxels<unsigned char>(ImageFilters<unsigned char>::holeFill(flat, 0.f), flat));
}

TEST(ByteSettings, NonFiniteOrOutOfRangeValuesAreRefused)
{
    auto in = ramp();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 1e30f};
    for (float v : bad)
    {
        SCOPED_TRACE(v);
        EXPECT_THROW(ImageFilters<unsigned char>::thresholdFilter(in, v, 255.f), std::invalid_argument);
        EXPECT_THROW(ImageFilters<unsigned char>::thresholdFilter(in, 0.f, v), std::invalid_argument);
        EXPECT_THROW(ImageFilters<unsigned char>::regionGrowing(in, v, 255.f, {{0, 0, 0}}), std::invalid_argument);
        EXPECT_THROW(ImageFilters<unsigned char>::regionGrowing(in, 0.f, v, {{0, 0, 0}}), std::invalid_argument);
        EXPECT_THROW(ImageFilters<unsigned char>::holeFill(in, v), std::invalid_argument);
    }
    // The largest values that truncate into 32 bits are still converted (low 8 bits).
    auto out = ImageFilters<unsigned char>::thresholdFilter(in, 2147483520.f, 255.f); // 0x7fffff80 -> 128
    EXPECT_EQ(testvol::count<unsigned char>(out, 255), 128u);
}
