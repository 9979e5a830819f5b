/*
 * Checks that skeletonFromBinary thins a solid 3 x 3 bar to a one-voxel, gap-free line along its
 * centre. The output holds 0 and 1 only and keeps the input's voxel size and region. The input
 * keeps its voxels, and an all-zero volume stays all zero.
 */
#include "filters/ImageFilters.h"

#include "filters/TestVolumes.h"

#include <gtest/gtest.h>

TEST(SkeletonFromBinary, ThinsBarToItsCentreLineOfOnes)
{
    // A 3 x 3 bar of any non-zero value along x, with a gap of background around it.
    auto in = testvol::make<unsigned char>(14, 7, 7, [](int x, int y, int z) {
        // The bar runs x = 2..11 (10 voxels) with y, z = 2..4, 90 voxels in all. The value 255
        // shows that any non-zero voxel counts as foreground.
        return (unsigned char)(x >= 2 && x <= 11 && y >= 2 && y <= 4 && z >= 2 && z <= 4 ? 255 : 0);
    }, 0.5, 1.5, 2.0);
    auto out = ImageFilters<unsigned char>::skeletonFromBinary(in);
    EXPECT_EQ(out->GetSpacing(), in->GetSpacing());
    EXPECT_EQ(out->GetLargestPossibleRegion(), in->GetLargestPossibleRegion());
    // Every output voxel must be 0 or 1.
    EXPECT_EQ(testvol::count<unsigned char>(out, 0) + testvol::count<unsigned char>(out, 1), 14u * 7u * 7u);
    const std::size_t ones = testvol::count<unsigned char>(out, 1);
    // At least 6 of the 10 voxels along the bar's length must survive.
    EXPECT_GE(ones, 6u);
    for (int z = 0; z < 7; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 14; ++x)
                if (testvol::at<unsigned char>(out, x, y, z) == 1)
                {
                    // Each surviving voxel must lie on the bar's axis, y = z = 3.
                    EXPECT_EQ(y, 3);
                    EXPECT_EQ(z, 3);
                }
    // One voxel thick and unbroken along the centre line.
    int first = -1, last = -1;
    for (int x = 0; x < 14; ++x)
        if (testvol::at<unsigned char>(out, x, 3, 3) == 1)
        {
            if (first < 0)
                first = x;
            last = x;
        }
    // If the run from first to last holds exactly all the ones, the line has no gaps.
    EXPECT_EQ(std::size_t(last - first + 1), ones);
    EXPECT_EQ(testvol::count<unsigned char>(in, 255), 90u); // input untouched
}

TEST(SkeletonFromBinary, EmptyVolumeStaysEmpty)
{
    auto in = testvol::make<unsigned char>(5, 5, 5, [](int, int, int) { return (unsigned char)0; });
    // 125 = 5^3; no voxel may be turned on.
    EXPECT_EQ(testvol::count<unsigned char>(ImageFilters<unsigned char>::skeletonFromBinary(in), 0), 125u);
}
