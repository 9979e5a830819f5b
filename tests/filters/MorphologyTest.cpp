/*
 * Checks dilation, erosion and the two top-hats of ImageFilters on small hand-made volumes. Each
 * test builds a volume with testvol::make and runs one filter, then counts voxels of a given value
 * in the result. The tests also check that the voxel size carries over and that the input keeps
 * its voxels. A last test checks that radii which are negative, not finite or too large for the
 * volume throw std::invalid_argument. The expected counts show that the radius is measured in
 * voxels and cut down to a whole number.
 */
#include "filters/ImageFilters.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace
{

using ByteImage = itk::Image<unsigned char, 3>;
using FloatImage = itk::Image<float, 3>;

// A 9 x 9 x 9 volume of zeros with a single voxel of 200 at the centre (4, 4, 4), at the given
// voxel size.
ByteImage::Pointer spike(double sx, double sy, double sz)
{
    return testvol::make<unsigned char>(
        9, 9, 9, [](int x, int y, int z) { return (unsigned char)(x == 4 && y == 4 && z == 4 ? 200 : 0); }, sx, sy,
        sz);
}

} // namespace

TEST(Dilate, OneVoxelGrowsToABallCountedInVoxels)
{
    struct Case
    {
        float radius;
        std::size_t voxels;
    };
    // Worked counts: 0.5 keeps the voxel alone. 1 gives the centre, 6 face and 12 edge neighbours,
    // 19 in all. 2 gives 81, the offsets whose squared length is at most 6. 3 gives 179, squared
    // length at most 12. 2.7 counts as 2, so a fractional radius is cut down.
    const std::vector<Case> cases = {{0.5f, 1}, {1.f, 19}, {2.f, 81}, {2.7f, 81}, {3.f, 179}};
    // The second spacing is uneven, yet it expects the same counts, so the ball does not stretch
    // with the voxel size.
    const double spacings[][3] = {{1, 1, 1}, {0.5, 2, 3}};
    for (const auto& s : spacings)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "radius " << c.radius << " spacing " << s[0] << "," << s[1] << ","
                                            << s[2]);
            auto in = spike(s[0], s[1], s[2]);
            auto out = ImageFilters<unsigned char>::dilate(in, c.radius);
            EXPECT_EQ(testvol::count<unsigned char>(out, 200), c.voxels);
            // 729 = 9^3; every voxel outside the ball must stay 0, so no third value appears.
            EXPECT_EQ(testvol::count<unsigned char>(out, 0), 729 - c.voxels);
            EXPECT_EQ(out->GetSpacing(), in->GetSpacing());
            EXPECT_EQ(testvol::count<unsigned char>(in, 200), 1u); // input untouched
        }
}

TEST(Erode, BlockShrinksAndImageBorderDoesNotErode)
{
    // A 5 x 5 x 5 block of 150 (indices 2..6) inside a background of 10.
    auto block = testvol::make<unsigned char>(9, 9, 9, [](int x, int y, int z) {
        return (unsigned char)(x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6 ? 150 : 10);
    });
    auto out = ImageFilters<unsigned char>::erode(block, 1.f);
    // A voxel survives when its ball of radius 1 (itself, 6 face and 12 edge neighbours) lies in the
    // block: the inner 3x3x3.
    EXPECT_EQ(testvol::count<unsigned char>(out, 150), 27u);
    // The block centre lies at least two voxels from the background, so it keeps 150.
    EXPECT_EQ(testvol::at<unsigned char>(out, 3, 3, 3), 150);
    // A voxel on the block face has a background neighbour at x = 1 in its ball, so it takes the
    // minimum, 10.
    EXPECT_EQ(testvol::at<unsigned char>(out, 2, 4, 4), 10);

    // Outside the image counts as 255 for erosion and 0 for dilation: a constant image stays as it is.
    auto flat = testvol::make<unsigned char>(6, 6, 6, [](int, int, int) { return (unsigned char)100; });
    EXPECT_TRUE(testvol::sameVoxels<unsigned char>(ImageFilters<unsigned char>::erode(flat, 2.f), flat));
    EXPECT_TRUE(testvol::sameVoxels<unsigned char>(ImageFilters<unsigned char>::dilate(flat, 2.f), flat));
    // A radius below 1 leaves the image as it is.
    EXPECT_TRUE(testvol::sameVoxels<unsigned char>(ImageFilters<unsigned char>::erode(block, 0.9f), block));
}

TEST(TopHat, WhiteKeepsThinBrightLineBlackKeepsThinDarkLine)
{
    // A one-voxel-thick line of 9 along x at (y, z) = (5, 5) on a background of 1, with uneven
    // voxels.
    auto bright = testvol::make<float>(11, 11, 11, [](int, int y, int z) { return y == 5 && z == 5 ? 9.f : 1.f; },
                                       0.5, 0.5, 2.0);
    // The opening removes the thin line, leaving 1 there; the image minus its opening gives 9 - 1
    // = 8 on the line and 0 elsewhere.
    auto white = ImageFilters<float>::whiteTopHat(bright, 2.f);
    EXPECT_FLOAT_EQ(testvol::at<float>(white, 5, 5, 5), 8.f);
    EXPECT_FLOAT_EQ(testvol::at<float>(white, 5, 4, 5), 0.f);
    // The line crosses the 11 voxels of x.
    EXPECT_EQ(testvol::count<float>(white, 8.f), 11u);
    // 1331 = 11^3; no voxel off the line may keep any residue.
    EXPECT_EQ(testvol::count<float>(white, 0.f), 1331u - 11u);
    EXPECT_EQ(white->GetSpacing(), bright->GetSpacing());

    // A dark line of 1 along z at (x, y) = (5, 5) on a background of 9. The closing fills it to 9,
    // so closing minus image gives 8 on the line.
    auto dark = testvol::make<float>(11, 11, 11, [](int x, int y, int) { return x == 5 && y == 5 ? 1.f : 9.f; });
    auto black = ImageFilters<float>::blackTopHat(dark, 2.f);
    EXPECT_FLOAT_EQ(testvol::at<float>(black, 5, 5, 3), 8.f);
    EXPECT_EQ(testvol::count<float>(black, 8.f), 11u);
    EXPECT_EQ(testvol::count<float>(black, 0.f), 1331u - 11u);

    // A one-voxel ball: both top-hats give zeros.
    EXPECT_EQ(testvol::count<float>(ImageFilters<float>::whiteTopHat(bright, 0.99f), 0.f), 1331u);
    // A radius of 0 is accepted here, unlike any negative radius in the next test.
    EXPECT_EQ(testvol::count<float>(ImageFilters<float>::blackTopHat(dark, 0.f), 0.f), 1331u);
}

TEST(MorphologyRadius, UnusableRadiusIsRefusedBeforeAnyWork)
{
    auto bytes = spike(1, 1, 1); // 9^3 = 729 voxels: a ball of 9^3 fits, one of 11^3 does not
    auto floats = testvol::make<float>(9, 9, 9, [](int, int, int) { return 1.f; });
    // Negative radii, 5 (a ball 11 voxels wide, 1331 > 729), huge values and the three non-finite
    // floats must all be refused.
    const float bad[] = {-1.f,
                         -0.5f,
                         -1e9f,
                         5.f,
                         1e9f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float r : bad)
    {
        SCOPED_TRACE(r);
        EXPECT_THROW(ImageFilters<unsigned char>::dilate(bytes, r), std::invalid_argument);
        EXPECT_THROW(ImageFilters<unsigned char>::erode(bytes, r), std::invalid_argument);
        EXPECT_THROW(ImageFilters<float>::whiteTopHat(floats, r), std::invalid_argument);
        EXPECT_THROW(ImageFilters<float>::blackTopHat(floats, r), std::invalid_argument);
    }
    // 4.9 counts as 4, a ball 9 voxels wide, which just fits the 9^3 volume.
    EXPECT_NO_THROW(ImageFilters<unsigned char>::dilate(bytes, 4.9f));
    // The limit is the voxel count, not the shortest axis: a single 20 x 20 slice (400 voxels) takes a
    // ball of 7^3 = 343 voxels and works in its plane, and refuses one of 9^3.
    auto slice = testvol::make<unsigned char>(20, 20, 1, [](int x, int y, int) {
        return (unsigned char)(x == 10 && y == 10 ? 200 : 0);
    });
    // Only the z = 0 plane exists, so only in-plane offsets land. Those with squared length at
    // most 12 number 1+4+4+4+8+4+4+8 = 37.
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::dilate(slice, 3.f), 200), 37u);
    // Radius 4 needs 9^3 = 729 voxels, more than the 400 of the slice.
    EXPECT_THROW(ImageFilters<unsigned char>::dilate(slice, 4.f), std::invalid_argument);
    try
    {
        ImageFilters<unsigned char>::dilate(bytes, 5.f);
    }
    catch (const std::invalid_argument& e)
    {
        // The refusal message must name the radius.
        EXPECT_NE(std::string(e.what()).find("radius"), std::string::npos) << e.what();
    }
}
