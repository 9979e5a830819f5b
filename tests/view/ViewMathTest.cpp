/*
 * Exercises the viewmath helpers: zoom steps to camera distances, the facing axis of a model-view
 * matrix, the gray window map and table, power-of-two texture sizes and slice quads,
 * reference-image choice, cross-section texture filling, matrix inverses and products, drag turns
 * and pans, and voxel picking. Fixtures build small TestVolumes whose values encode their own
 * coordinates, so each texel can be traced back to its voxel. The picking tests compare pickVoxel
 * with projectToWidget, which projects model points the way the view draws them. Every pickVoxel
 * call is given an inverse from invert3 that matches the current matrix.
 */
#include "view/ViewMath.h"

#include "Projection.h"
#include "TestVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace viewmath;

// Steps are clamped to −256..256. The nearest step gives −30 exactly, the near plane, and the
// farthest about −2988, inside the depth limit of 3000 checked below.
TEST(Zoom, StepsMapToCameraDistances)
{
    struct Case
    {
        int step;
        int clamped;
        double distance;
        double tolerance;
    };
    const Case cases[] = {
        {-256, -256, -30.0, 0.0},      {-300, -256, -30.0, 0.0},
        {0, 0, -769.608, 1e-3},        {256, 256, -2988.43, 1e-2},
        {300, 256, -2988.43, 1e-2},    {1, 1, -775.4, 0.1},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(clampZoom(c.step), c.clamped) << c.step;
        // A zero tolerance selects exact comparison, which is used for the near end, where the
        // distance is exactly −30.
        if (c.tolerance == 0)
            EXPECT_EQ(cameraDistance(c.step), c.distance) << c.step;
        else
            EXPECT_NEAR(cameraDistance(c.step), c.distance, c.tolerance) << c.step;
    }
    // Inside the depth range at both ends.
    EXPECT_LT(-cameraDistance(256), 3000.0);
    EXPECT_GE(-cameraDistance(-256), 30.0);
}

// m[2], m[6] and m[10] form the third row of the column-major matrix. When x and y tie for
// largest, the result is still ±3 even though z is smaller, as {0.6, 0.6, 0.2} shows; the sign
// then follows m[10], and m[10] = 0 counts as negative.
TEST(Facing, DominantAxisWithTiesFallingToZ)
{
    struct Case
    {
        double m2, m6, m10;
        int facing;
    };
    const Case cases[] = {
        {0.9, 0.1, 0.1, 1},   {-0.9, 0.1, 0.1, -1}, {0.1, 0.8, -0.2, 2}, {0.1, -0.8, 0.2, -2},
        {0.1, 0.2, 0.9, 3},   {0.1, 0.2, -0.9, -3}, {0.6, 0.6, 0.2, 3},  {-0.6, 0.6, -0.2, -3},
        {0.5, 0.2, 0.5, 3},   {0.2, 0.5, -0.5, -3}, {0.0, 0.0, 0.0, -3}, {0.5, 0.5, 0.5, 3},
    };
    for (Case const& c : cases)
    {
        double m[16];
        setIdentityMatrix(m);
        m[2] = c.m2;
        m[6] = c.m6;
        m[10] = c.m10;
        EXPECT_EQ(facingDirection(m), c.facing) << c.m2 << " " << c.m6 << " " << c.m10;
    }
}

TEST(GrayMap, WindowsIncludingInvertedAndThreshold)
{
    struct Case
    {
        double low, high;
        unsigned int value;
        int gray;
    };
    // Worked example: window 100..200 with value 150 gives (150 − 100) / 100 · 255 = 127.5, stored
    // as 127. Swapping the ends inverts the ramp, and equal ends act as a threshold: 0 at or below
    // the end and 255 above it.
    const Case cases[] = {
        {0, 255, 0, 0},       {0, 255, 77, 77},     {0, 255, 255, 255},
        {100, 200, 150, 127}, {100, 200, 100, 0},   {100, 200, 99, 0},    {100, 200, 201, 255},
        {100, 200, 200, 255}, {200, 100, 150, 127}, {200, 100, 50, 255},  {200, 100, 200, 0},
        {200, 100, 100, 255}, {200, 100, 99, 255},  {128, 128, 128, 0},   {128, 128, 129, 255},
        {99.9, 200.7, 99, 0}, {99.9, 200.7, 150, 128}, {99.9, 200.7, 201, 255},
        {-0.9, 255, 0, 0},    {-1000, 1000, 0, 127},
        // Ends beyond any int, or not a number, behave as clamped / zero and never overflow.
        {-1e300, 1e300, 255, 127}, {std::numeric_limits<double>::quiet_NaN(), 255, 10, 10},
    };
    for (Case const& c : cases)
        EXPECT_EQ(grayMap(c.low, c.high, c.value), c.gray)
            << c.low << ".." << c.high << " v=" << c.value;

    // grayTable precomputes the map for all 256 byte values; the loop checks each entry against
    // grayMap using an inverted window.
    unsigned char table[256];
    grayTable(200, 100, table);
    for (unsigned int v = 0; v < 256; ++v)
        EXPECT_EQ(table[v], grayMap(200, 100, v));
}

// The result is the smallest power of two not below n, with 0 giving 1; values past 32 bits show
// the computation is done in 64 bits.
TEST(Texture, PowersOfTwoInSixtyFourBits)
{
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {7, 8}, {8, 8}, {9, 16},
        {4294967295u, 4294967296u}, {4294967296u, 4294967296u},
    };
    for (auto const& [n, p] : cases)
        EXPECT_EQ(texturePower(n), p) << n;
}

TEST(Texture, SizesAndCoordinatesOfAThreeByFiveBySevenVolume)
{
    TestVolume v(3, 5, 7, 1.0f, [](int, int, int) { return 0; });
    // The spacings are set per axis to 1, 2 and 3, so the quad positions reveal which axis's
    // spacing is used.
    v.image.spacing[0] = 1;
    v.image.spacing[1] = 2;
    v.image.spacing[2] = 3;
    struct Case
    {
        unsigned int axis;
        std::uint64_t w, h, texW, texH;
        float S, T;
    };
    // For axis 3 the plane is x × y = 3 × 5 in a 4 × 8 texture, so S = 3/4 and T = 5/8 cover only
    // the filled texels.
    const Case cases[] = {
        {3, 3, 5, 4, 8, 0.75f, 0.625f},
        {1, 5, 7, 8, 8, 0.625f, 0.875f},
        {2, 3, 7, 4, 8, 0.75f, 0.875f},
    };
    for (Case const& c : cases)
    {
        std::uint64_t w, h;
        planeSize(v.get(), c.axis, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(texturePower(w), c.texW);
        EXPECT_EQ(texturePower(h), c.texH);
        SliceQuad q;
        sliceQuad(v.get(), c.axis, 1, c.texW, c.texH, &q);
        const float sExpected[4] = {0, c.S, c.S, 0};
        const float tExpected[4] = {0, 0, c.T, c.T};
        const unsigned int a = c.axis - 1;
        // Worked example for axis 3, slice 1: (1 − 3.5 + 0.5) · 3 = −6, the centre of that slice
        // with the volume centred on the origin.
        const float plane = (1 - v.image.size[a] * 0.5f + 0.5f) * v.image.spacing[a];
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_FLOAT_EQ(q.texCoord[k][0], sExpected[k]);
            EXPECT_FLOAT_EQ(q.texCoord[k][1], tExpected[k]);
            EXPECT_FLOAT_EQ(q.corner[k][a], plane);
        }
    }
    // The z quad spans the whole extent, corners in the drawing order.
    SliceQuad q;
    sliceQuad(v.get(), 3, 0, 4, 8, &q);
    // The half extents are 3 · 1 / 2 = 1.5 in x and 5 · 2 / 2 = 5 in y, and z slice 0 sits at (0 −
    // 3.5 + 0.5) · 3 = −9. The corners go round in the same order as the texture coordinates
    // (0,0), (S,0), (S,T), (0,T).
    const float expected[4][2] = {{-1.5f, -5}, {1.5f, -5}, {1.5f, 5}, {-1.5f, 5}};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(q.corner[k][0], expected[k][0]);
        EXPECT_FLOAT_EQ(q.corner[k][1], expected[k][1]);
        EXPECT_FLOAT_EQ(q.corner[k][2], -9.0f);
    }
}

TEST(ReferenceImage, LastNonEmptyChannelGovernsAndSetsTheOffset)
{
    TestVolume a(2, 4, 6, 1.5f, [](int, int, int) { return 0; });
    TestVolume b(3, 3, 3, 1.0f, [](int, int, int) { return 0; });
    Byte3DImage* images[4] = {a.get(), nullptr, nullptr, nullptr};
    // The last non-null slot wins: b in slot 3 or slot 1 overrides a in slot 0, and an all-null
    // array gives null.
    EXPECT_EQ(referenceImage(images), a.get());
    images[3] = b.get();
    EXPECT_EQ(referenceImage(images), b.get());
    images[3] = nullptr;
    images[1] = b.get();
    EXPECT_EQ(referenceImage(images), b.get());

    float offset[3];
    // The offset is half of size times spacing on each axis: 2 · 1.5 / 2 = 1.5, 4 · 1.5 / 2 = 3, 6
    // · 1.5 / 2 = 4.5. A null image gives zero.
    sceneOffset(a.get(), offset);
    EXPECT_FLOAT_EQ(offset[0], 1.5f);
    EXPECT_FLOAT_EQ(offset[1], 3.0f);
    EXPECT_FLOAT_EQ(offset[2], 4.5f);
    sceneOffset(nullptr, offset);
    EXPECT_EQ(offset[0], 0.0f);
    Byte3DImage* none[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(referenceImage(none), nullptr);
}

// Voxel values encode their own coordinates, so every texel tells which voxel filled it.
class FillCrossSection : public ::testing::Test
{
protected:
    static constexpr unsigned int nx = 3, ny = 4, nz = 5;
    // code is the linear voxel index, 0..59 for 3 × 4 × 5, so it fits a byte and is unique within
    // red. Green stores 255 − code and alpha stores 100 + code.
    static int code(unsigned int x, unsigned int y, unsigned int z) { return x + nx * (y + ny * z); }

    TestVolume red{nx, ny, nz, 1.0f, [](int x, int y, int z) { return code(x, y, z); }};
    TestVolume green{nx, ny, nz, 1.0f, [](int x, int y, int z) { return 255 - code(x, y, z); }};
    TestVolume alpha{nx, ny, nz, 1.0f, [](int x, int y, int z) { return 100 + code(x, y, z); }};

    // Voxel of texel (k, j) of the slice `slice` along `axis`.
    static void voxelOf(unsigned int axis, unsigned int slice, unsigned int k, unsigned int j,
                        unsigned int* v)
    {
        // Axis 1 fixes x, so texel columns walk y and rows walk z. Axis 2 fixes y and walks x and
        // z; axis 3 fixes z and walks x and y.
        if (axis == 1)
            v[0] = slice, v[1] = k, v[2] = j;
        else if (axis == 2)
            v[0] = k, v[1] = slice, v[2] = j;
        else
            v[0] = k, v[1] = j, v[2] = slice;
    }
};

TEST_F(FillCrossSection, EveryAxisAndSliceTakesTheRightVoxels)
{
    // The blue slot is null so its texels must read 0, and slot 3 supplies alpha.
    Byte3DImage* images[4] = {red.get(), green.get(), nullptr, alpha.get()};
    for (unsigned int axis = 1; axis <= 3; ++axis)
    {
        const unsigned int n = axis == 1 ? nx : axis == 2 ? ny : nz;
        std::uint64_t w, h;
        planeSize(alpha.get(), axis, &w, &h);
        const std::uint64_t texW = texturePower(w), texH = texturePower(h);
        for (unsigned int slice = 0; slice < n; ++slice)
            for (bool opaque : {true, false})
            {
                // The 0xAB prefill marks untouched bytes, so any write beyond the w × h block
                // inside the power-of-two texture is caught.
                std::vector<unsigned char> buffer(texW * texH * 4, 0xAB);
                // The row pitch is texW · 4 bytes for RGBA, and the 0..255 window passes values
                // through unchanged.
                ASSERT_TRUE(fillCrossSection(buffer.data(), texW * 4, images, axis, slice, 0, 255,
                                             opaque));
                for (std::uint64_t j = 0; j < texH; ++j)
                    for (std::uint64_t k = 0; k < texW; ++k)
                    {
                        unsigned char const* t = &buffer[j * texW * 4 + k * 4];
                        if (j >= h || k >= w)
                        {
                            for (int c = 0; c < 4; ++c)
                                ASSERT_EQ(t[c], 0xAB) << "written outside the block";
                            continue;
                        }
                        unsigned int v[3];
                        voxelOf(axis, slice, k, j, v);
                        ASSERT_EQ(t[0], red.at(v[0], v[1], v[2])) << axis << " " << slice;
                        ASSERT_EQ(t[1], green.at(v[0], v[1], v[2]));
                        ASSERT_EQ(t[2], 0);
                        // opaque forces alpha to 255; otherwise alpha comes from channel 3.
                        ASSERT_EQ(t[3], opaque ? 255 : alpha.at(v[0], v[1], v[2]));
                    }
            }
    }
}

TEST_F(FillCrossSection, WindowAppliesToEveryChannel)
{
    // Red is also given as blue, so blue must equal red after the window.
    Byte3DImage* images[4] = {red.get(), green.get(), red.get(), alpha.get()};
    std::vector<unsigned char> buffer(4 * 4 * 4);
    // An inverted window 140..20 is applied to z slice 2, written into a 4 × 4 texture with
    // 16-byte rows.
    ASSERT_TRUE(fillCrossSection(buffer.data(), 16, images, 3, 2, 140, 20, false));
    for (unsigned int j = 0; j < ny; ++j)
        for (unsigned int k = 0; k < nx; ++k)
        {
            unsigned char const* t = &buffer[j * 16 + k * 4];
            EXPECT_EQ(t[0], grayMap(140, 20, red.at(k, j, 2)));
            EXPECT_EQ(t[1], grayMap(140, 20, green.at(k, j, 2)));
            EXPECT_EQ(t[2], t[0]);
            EXPECT_EQ(t[3], grayMap(140, 20, alpha.at(k, j, 2)));
        }
}

TEST_F(FillCrossSection, OnlyRedGivesZeroGreenBlueAndFullAlpha)
{
    // With only red present, green and blue are 0 and alpha is 255 even though opaque is false.
    Byte3DImage* images[4] = {red.get(), nullptr, nullptr, nullptr};
    std::vector<unsigned char> buffer(8 * 8 * 4);
    // Axis 1, slice 1 gives a y × z = 4 × 5 block in an 8 × 8 texture with 32-byte rows.
    ASSERT_TRUE(fillCrossSection(buffer.data(), 32, images, 1, 1, 0, 255, false));
    for (unsigned int j = 0; j < nz; ++j)
        for (unsigned int k = 0; k < ny; ++k)
        {
            unsigned char const* t = &buffer[j * 32 + k * 4];
            EXPECT_EQ(t[0], red.at(1, k, j));
            EXPECT_EQ(t[1], 0);
            EXPECT_EQ(t[2], 0);
            EXPECT_EQ(t[3], 255);
        }
}

TEST_F(FillCrossSection, OutsideSliceOrNoImageWritesNothing)
{
    Byte3DImage* images[4] = {red.get(), nullptr, nullptr, nullptr};
    std::vector<unsigned char> buffer(8 * 8 * 4, 0xAB);
    // A slice equal to the axis size is one past the end, 7 is not an axis, and a slice near the
    // unsigned limit must also be refused.
    const std::pair<unsigned int, unsigned int> outside[] = {{1, nx}, {2, ny}, {3, nz}, {7, nz},
                                                             {3, 4000000000u}};
    for (auto const& [axis, slice] : outside)
        EXPECT_FALSE(fillCrossSection(buffer.data(), 32, images, axis, slice, 0, 255, true));
    Byte3DImage* none[4] = {nullptr, nullptr, nullptr, nullptr};
    // With no image at all the call fails, and the buffer stays all 0xAB.
    EXPECT_FALSE(fillCrossSection(buffer.data(), 32, none, 3, 0, 0, 255, true));
    for (unsigned char b : buffer)
        ASSERT_EQ(b, 0xAB);
}

TEST_F(FillCrossSection, ChannelOfAnotherSizeIsTreatedAsEmpty)
{
    TestVolume other(2, 2, 2, 1.0f, [](int, int, int) { return 200; });
    // Red in slot 3 is the reference, so the 2 × 2 × 2 channel in the red slot does not match it
    // and reads as 0 over the whole block.
    Byte3DImage* images[4] = {other.get(), nullptr, nullptr, red.get()};
    std::vector<unsigned char> buffer(4 * 8 * 4, 0xAB);
    ASSERT_TRUE(fillCrossSection(buffer.data(), 16, images, 3, 4, 0, 255, true));
    for (unsigned int j = 0; j < ny; ++j)
        for (unsigned int k = 0; k < nx; ++k)
            EXPECT_EQ(buffer[j * 16 + k * 4], 0);
}

TEST(Matrix, InversesAndProducts)
{
    double m[16];
    // rotationMatrix gives an orthonormal block; doubling m[0..2], its first column, turns it into
    // a non-rotation with determinant 2.
    rotationMatrix(0.3, -1.1, 2.0, -500, 12, -7, m);
    // Scale the block so that it is not a rotation.
    for (int i : {0, 1, 2})
        m[i] *= 2.0;
    double inv[16];
    ASSERT_TRUE(invert3(inv, m));
    double block[16];
    // invert3 covers only the 3 × 3 block, so the translation of a copy is cleared before block ·
    // inv is compared with the identity.
    copy4to4(block, m);
    block[12] = block[13] = block[14] = 0;
    double product[16];
    multiply4x4(product, block, inv);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
    // The inverse carries no translation and keeps the homogeneous 1.
    EXPECT_EQ(inv[12], 0.0);
    EXPECT_EQ(inv[15], 1.0);

    // Full inverse and determinant.
    double full[16];
    ASSERT_TRUE(invert4(full, m));
    multiply4x4(product, m, full);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
    // The determinant is 2 · 1, the scale of the doubled column times the rotation's 1.
    EXPECT_NEAR(determinant(m), 2.0, 1e-12);
    double id[16];
    setIdentityMatrix(id);
    // Dropping index 0 and 0 from the identity leaves the identity minor, 1; dropping 0 and 1
    // leaves a minor with a zero line, 0.
    EXPECT_EQ(subdet3of4(id, 0, 0), 1.0);
    EXPECT_EQ(subdet3of4(id, 0, 1), 0.0);

    // 3 x 3 block product is b x a.
    double a[16], b[16], out[16];
    rotationMatrix(0.5, 0, 0, 0, 0, 0, a);
    rotationMatrix(0, 0.7, 0, 0, 0, 0, b);
    // multiply3x3(out, a, b) must match the block of the product b · a from multiply4x4. The 99 in
    // out[12] must survive, so only the block is written.
    multiply4x4(product, b, a);
    setIdentityMatrix(out);
    out[12] = 99;
    multiply3x3(out, a, b);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(out[c * 4 + r], product[c * 4 + r], 1e-12);
    EXPECT_EQ(out[12], 99.0);
}

TEST(Matrix, SingularBlockLeavesTheInverseUnchanged)
{
    double m[16];
    setIdentityMatrix(m);
    // m[5] is the only nonzero entry in the block's second row and column.
    m[5] = 0; // second row of the block is zero
    double inv[16];
    // Filling inv with 0..15 shows that failed inversions leave the output untouched.
    for (int i = 0; i < 16; ++i)
        inv[i] = i;
    EXPECT_FALSE(invert3(inv, m));
    EXPECT_FALSE(invert4(inv, m));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inv[i], i);
}

TEST(Matrix, DragsTurnAndPan)
{
    double m[16];
    setIdentityMatrix(m);
    m[12] = 3;
    m[13] = 4;
    m[14] = -500;
    turn(m, 100, 0); // one radian about the screen's vertical axis
    EXPECT_NEAR(m[0], std::cos(1.0), 1e-12);
    EXPECT_NEAR(m[8], std::sin(1.0), 1e-12);
    EXPECT_NEAR(m[2], -std::sin(1.0), 1e-12);
    EXPECT_NEAR(m[10], std::cos(1.0), 1e-12);
    // The turn changes only the block; the translation stays as it was.
    EXPECT_EQ(m[12], 3.0);
    EXPECT_EQ(m[14], -500.0);

    setIdentityMatrix(m);
    // 157 pixels is about 1.57 radians, hence the 1e-3 tolerances. The model y axis then points
    // away from the viewer (m[6] ≈ −1), so the facing axis is −2.
    turn(m, 0, 157); // about 90 degrees about the horizontal axis: z now points down the screen
    EXPECT_NEAR(m[5], 0.0, 1e-3);
    EXPECT_NEAR(m[9], 1.0, 1e-3);
    EXPECT_NEAR(m[6], -1.0, 1e-3);
    EXPECT_EQ(facingDirection(m), -2);

    setIdentityMatrix(m);
    m[14] = -1000;
    // With the camera at −1000, a drag of (10, −5) moves the pan by exactly (10, −5).
    shift(m, 10, -5);
    EXPECT_DOUBLE_EQ(m[12], 10.0);
    EXPECT_DOUBLE_EQ(m[13], -5.0);
}

class Pick : public ::testing::Test
{
protected:
    TestVolume volume{64, 64, 20, 1.0f, [](int, int, int) { return 0; }};
    double m[16];
    double inv[16];
    // Indexed by axis x, y, z: at first only the z plane at slice 5 is shown.
    unsigned int slices[3] = {0, 0, 5};
    bool visible[3] = {false, false, true};

    void SetUp() override
    {
        setIdentityMatrix(m);
        // This is the step-0 distance, about −769.6 according to the Zoom test.
        m[14] = cameraDistance(0);
        refreshInverse();
    }
    // Called after every change to m, because pickVoxel is given both m and inv.
    void refreshInverse() { ASSERT_TRUE(invert3(inv, m)); }
    bool pick(int x, int y, int* voxel, int w = 400, int h = 400)
    {
        return pickVoxel(m, inv, w, h, x, y, volume.get(), slices, visible, voxel);
    }
};

TEST_F(Pick, WorkedExample)
{
    int voxel[3] = {-7, -7, -7};
    // The centre pixel looks straight down the view axis through the origin, meeting z slice 5 at
    // x = y = 0; with 64 unit voxels centred on the origin that is index 0 + 32 = 32.
    ASSERT_TRUE(pick(200, 200, voxel));
    EXPECT_EQ(voxel[0], 32);
    EXPECT_EQ(voxel[1], 32);
    EXPECT_EQ(voxel[2], 5);
    // The corner ray meets the plane about 129 units off the centre: outside, nothing written.
    int untouched[3] = {-7, -7, -7};
    EXPECT_FALSE(pick(0, 0, untouched));
    EXPECT_EQ(untouched[0], -7);
}

TEST_F(Pick, NearestVisiblePlaneInsideTheBoxWins)
{
    // Turned by 1.05 radians about the vertical axis: the centre ray crosses the x and z planes.
    turn(m, 105, 0);
    refreshInverse();
    visible[0] = visible[1] = visible[2] = true;
    struct Case
    {
        unsigned int xSlice;
        int expected[3];
    };
    const Case cases[] = {
        {40, {39, 32, 5}}, // the z plane is met first
        {20, {20, 32, 16}}, // now the x plane is nearer
        {0, {39, 32, 5}},  // the x plane is met outside the box: the z plane is next
    };
    for (Case const& c : cases)
    {
        slices[0] = c.xSlice;
        int voxel[3];
        ASSERT_TRUE(pick(200, 200, voxel)) << c.xSlice;
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(voxel[b], c.expected[b]) << "x slice " << c.xSlice << " axis " << b;
    }
    // With no plane visible nothing is picked.
    visible[0] = visible[1] = visible[2] = false;
    int voxel[3];
    EXPECT_FALSE(pick(200, 200, voxel));
}

TEST_F(Pick, UnusableInputPicksNothing)
{
    int voxel[3];
    // A zero width, a negative height and a null volume are each refused.
    EXPECT_FALSE(pick(200, 200, voxel, 0, 400));
    EXPECT_FALSE(pick(200, 200, voxel, 400, -1));
    EXPECT_FALSE(pickVoxel(m, inv, 400, 400, 200, 200, nullptr, slices, visible, voxel));

    // Slice 20 equals the z size.
    slices[2] = 20; // beyond the volume: nothing drawn, nothing picked
    EXPECT_FALSE(pick(200, 200, voxel));
    slices[2] = 5;

    // Zero or infinite spacing leaves no usable box.
    volume.image.spacing[0] = 0;
    EXPECT_FALSE(pick(200, 200, voxel));
    volume.image.spacing[0] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(pick(200, 200, voxel));
    volume.image.spacing[0] = 1;

    // A NaN or infinity, either in the matrix translation or in an inverse entry, is refused;
    // refreshInverse then restores inv.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        double saved = m[12];
        m[12] = bad;
        EXPECT_FALSE(pick(200, 200, voxel));
        m[12] = saved;
        inv[5] = bad;
        EXPECT_FALSE(pick(200, 200, voxel));
        refreshInverse();
    }

    // Positions far outside the widget pick nothing and do not overflow.
    EXPECT_FALSE(pick(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), voxel));

    // Huge pan: the hit is far outside and must not be converted.
    m[12] = 1e300;
    EXPECT_FALSE(pick(200, 200, voxel));
    m[12] = 0;

    // Ray (nearly) parallel to the only visible plane.
    rotationMatrix(0, M_PI / 2, 0, -600, 0, 0, m);
    refreshInverse();
    EXPECT_FALSE(pick(200, 200, voxel));
    rotationMatrix(0, M_PI / 2 - 1e-13, 0, -600, 0, 0, m);
    refreshInverse();
    EXPECT_FALSE(pick(200, 200, voxel));
}

// A pick at the drawn centre of a voxel returns that voxel, for even and odd sizes, any rotation,
// pan and voxel size.
TEST(PickAgreesWithDrawing, RandomViews)
{
    // The fixed seed keeps the random views reproducible.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> pan(-30, 30);
    const unsigned int sizes[][3] = {{8, 8, 8}, {7, 9, 6}, {10, 5, 11}};
    int picked = 0;
    for (auto const& size : sizes)
    {
        TestVolume volume(size[0], size[1], size[2], 9.0f, [](int, int, int) { return 0; });
        // Spacing is 9 on x and z but 11 on y, so voxels are not cubes.
        volume.image.spacing[1] = 11;
        for (int trial = 0; trial < 40; ++trial)
        {
            double m[16], inv[16];
            rotationMatrix(angle(rng), angle(rng), angle(rng), cameraDistance(0), pan(rng), pan(rng), m);
            ASSERT_TRUE(invert3(inv, m));
            // a is the index 0..2 of the axis that faces the viewer, and only that plane is made
            // visible, giving the least oblique view.
            const int a = std::abs(facingDirection(m)) - 1;
            unsigned int slices[3] = {size[0] / 2, size[1] / 3, size[2] - 1};
            bool visible[3] = {false, false, false};
            visible[a] = true;
            for (unsigned int k = 0; k < size[(a + 1) % 3]; ++k)
                for (unsigned int j = 0; j < size[(a + 2) % 3]; ++j)
                {
                    unsigned int v[3];
                    v[a] = slices[a];
                    v[(a + 1) % 3] = k;
                    v[(a + 2) % 3] = j;
                    double p[3];
                    for (int b = 0; b < 3; ++b)
                        p[b] = (v[b] + 0.5 - size[b] * 0.5) * volume.image.spacing[b];
                    double x, y;
                    // The point is projected into a 300 × 200 widget as drawn, rounded to the
                    // nearest pixel, and picking there must return the same voxel.
                    ASSERT_TRUE(projectToWidget(m, 300, 200, p, &x, &y));
                    int voxel[3];
                    ASSERT_TRUE(pickVoxel(m, inv, 300, 200, int(std::lround(x)), int(std::lround(y)),
                                          volume.get(), slices, visible, voxel));
                    for (int b = 0; b < 3; ++b)
                        ASSERT_EQ(voxel[b], int(v[b])) << "axis " << b << " trial " << trial;
                    ++picked;
                }
        }
    }
    // A count above 1000 confirms the loops visited many voxels across all sizes and trials.
    EXPECT_GT(picked, 1000);
}
