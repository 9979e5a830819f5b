#include "model/Byte3DImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A raster whose voxel values encode their own position (x + 10*y + 100*z, truncated to a byte).
struct Raster
{
    Byte3DImage image{};
    Raster(unsigned int nx, unsigned int ny, unsigned int nz)
    {
        image.size[0] = nx;
        image.size[1] = ny;
        image.size[2] = nz;
        image.spacing[0] = 0.5f;
        image.spacing[1] = 1.0f;
        image.spacing[2] = 2.0f;
        image.data = new unsigned char[std::size_t(nx) * ny * nz];
        for (unsigned int z = 0; z < nz; ++z)
            for (unsigned int y = 0; y < ny; ++y)
                for (unsigned int x = 0; x < nx; ++x)
                    image.data[x + nx * (y + ny * z)] = static_cast<unsigned char>(x + 10 * y + 100 * z);
    }
    ~Raster() { delete[] image.data; }
    unsigned char at(unsigned int x, unsigned int y, unsigned int z) const
    {
        return image.data[x + image.size[0] * (y + image.size[1] * z)];
    }
};
} // namespace

TEST(ByteImageCrop, KeepsTheBoxInclusiveWithXFastest)
{
    struct Case
    {
        unsigned int lower[3], upper[3];
    };
    const Case cases[] = {
        {{0, 0, 0}, {3, 2, 1}}, // the whole raster
        {{1, 1, 0}, {2, 2, 1}}, // an inner box
        {{2, 0, 1}, {2, 2, 1}}, // one voxel along x and z
        {{3, 2, 1}, {3, 2, 1}}, // a single voxel
    };
    for (Case c : cases)
    {
        Raster r(4, 3, 2);
        const unsigned char* before = r.image.data;
        ASSERT_TRUE(r.image.crop(c.lower, c.upper));
        EXPECT_NE(before, r.image.data) << "crop allocates a new array";
        const unsigned int n[3] = {c.upper[0] - c.lower[0] + 1, c.upper[1] - c.lower[1] + 1,
                                   c.upper[2] - c.lower[2] + 1};
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(r.image.size[a], n[a]);
        for (unsigned int z = 0; z < n[2]; ++z)
            for (unsigned int y = 0; y < n[1]; ++y)
                for (unsigned int x = 0; x < n[0]; ++x)
                    EXPECT_EQ(r.at(x, y, z),
                              static_cast<unsigned char>((x + c.lower[0]) + 10 * (y + c.lower[1]) +
                                                         100 * (z + c.lower[2])));
        EXPECT_FLOAT_EQ(r.image.spacing[0], 0.5f);
        EXPECT_FLOAT_EQ(r.image.spacing[2], 2.0f);
    }
}

TEST(ByteImageCrop, RefusesABoxOutsideTheRasterAndChangesNothing)
{
    struct Case
    {
        unsigned int lower[3], upper[3];
    };
    const Case cases[] = {
        {{2, 0, 0}, {1, 2, 1}}, // lower above upper on x
        {{0, 0, 0}, {4, 2, 1}}, // upper equal to the size on x
        {{0, 0, 0}, {3, 3, 1}}, // upper equal to the size on y
        {{0, 0, 0}, {3, 2, 7}}, // upper beyond the size on z
        {{0, 0, 1}, {3, 2, 0}}, // lower above upper on z
    };
    for (Case c : cases)
    {
        Raster r(4, 3, 2);
        unsigned char* before = r.image.data;
        EXPECT_FALSE(r.image.crop(c.lower, c.upper));
        EXPECT_EQ(before, r.image.data);
        EXPECT_EQ(r.image.size[0], 4u);
        EXPECT_EQ(r.image.size[1], 3u);
        EXPECT_EQ(r.image.size[2], 2u);
        EXPECT_EQ(r.at(3, 2, 1), 123);
    }
}

TEST(ByteImagePixel, StepAndBoundStayInsideTheRaster)
{
    struct Case
    {
        unsigned int size[3];
        unsigned int v[3];
        int d[3];
        int step;
        int bound;
    };
    const Case cases[] = {
        {{10, 10, 10}, {9, 5, 5}, {1, 0, 0}, 1, 0},         // upper x border
        {{100, 100, 100}, {5, 5, 3}, {0, 0, -1}, -10000, 3}, // close to z = 0
        {{100, 100, 100}, {5, 5, 90}, {0, 0, -1}, -10000, 50}, // half the smallest extent
        {{100, 100, 100}, {5, 5, 90}, {0, 0, 1}, 10000, 9},
        {{20, 30, 40}, {3, 4, 5}, {0, 0, 0}, 0, 10},        // no direction: half-extent bound
        {{20, 30, 40}, {3, 4, 5}, {-1, 1, 1}, -1 + 20 * (1 + 30), 3},
        {{20, 30, 1}, {10, 10, 0}, {1, 0, 0}, 1, 0},         // an extent of 1 gives bound 0
        {{20, 30, 1}, {10, 10, 0}, {0, 0, 0}, 0, 0},
    };
    for (Case const& c : cases)
    {
        Byte3DImage image{};
        image.size[0] = c.size[0];
        image.size[1] = c.size[1];
        image.size[2] = c.size[2];
        std::vector<unsigned char> buffer(std::size_t(c.size[0]) * c.size[1] * c.size[2]);
        image.data = buffer.data();
        int step = 99, bound = 99;
        unsigned char* address = image.pixel(c.v, c.d, &step, &bound);
        EXPECT_EQ(address - image.data, long(c.v[0] + c.size[0] * (c.v[1] + c.size[1] * c.v[2])));
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(bound, c.bound);
        // Walking the whole bound never leaves the buffer.
        const long last = (address - image.data) + long(step) * bound;
        EXPECT_GE(last, 0);
        EXPECT_LT(last, long(buffer.size()));
    }
}

TEST(ByteImagePixel, StepsOfHugeRastersDoNotOverflow)
{
    // Extents whose products pass 2^31; no voxel is read, so one byte stands in for the raster. A step
    // that an int cannot hold comes with bound 0, so that it is never taken.
    struct Case
    {
        unsigned int size[3];
        int d[3];
        int step;
        int bound;
    };
    const Case cases[] = {
        {{50000, 50000, 1}, {0, 1, 0}, 50000, 0},
        {{50000, 50000, 1}, {1, 1, 0}, 50001, 0},
        {{50000, 50000, 1}, {0, 0, 1}, 0, 0},
        {{46341, 46340, 2}, {0, 0, 1}, 2147441940, 1}, // the largest step an int holds here
        {{46341, 46340, 2}, {1, 1, 1}, 0, 0},          // 2147488282 does not fit
        {{3000000000u, 1, 1}, {1, 0, 0}, 1, 0},
        {{3000000000u, 1, 1}, {0, 1, 0}, 0, 0},
    };
    unsigned char voxel = 0;
    const unsigned int origin[3] = {0, 0, 0};
    for (Case const& c : cases)
    {
        Byte3DImage image{};
        for (int a = 0; a < 3; ++a)
            image.size[a] = c.size[a];
        image.data = &voxel;
        int step = 99, bound = 99;
        EXPECT_EQ(image.pixel(origin, c.d, &step, &bound), &voxel);
        EXPECT_EQ(step, c.step) << c.size[0] << " x " << c.size[1] << " x " << c.size[2];
        EXPECT_EQ(bound, c.bound) << c.size[0] << " x " << c.size[1] << " x " << c.size[2];
    }
}
