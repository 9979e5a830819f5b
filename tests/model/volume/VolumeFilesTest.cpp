// Reading NIfTI-1 and Analyze volumes into 8-bit buffers and writing buffers as NIfTI-1, through the
// volume file library's load and save, with files that the tests write through the NIfTI library.
#include "LoadedVolume.h"
#include "support/NiftiFiles.h"

#include "model/volume/VolumeFiles.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cmath>
#include <limits>
#include <memory>

using namespace niftitest;

namespace
{
// A quiet NaN and infinity for the float and double cases below, where values that are not finite
// must be left out of the stretch.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// A buffer as the window holds one.
struct Buffer
{
    // Holds the voxel pointer, the three extents and the three spacings; the constructor allocates
    // the voxels with new[] and the destructor frees them, so the buffer owns its raster for its
    // whole life.
    Byte3DImage raster;
    // Width, height and depth give both the allocation, w*h*d bytes computed in size_t so the
    // product cannot wrap in unsigned int, and the raster's extents; sx, sy and sz become its
    // voxel spacing.
    Buffer(unsigned int w, unsigned int h, unsigned int d, float sx, float sy, float sz)
        : raster{new unsigned char[std::size_t(w) * h * d], {w, h, d}, {sx, sy, sz}}
    {
        const std::size_t n = std::size_t(w) * h * d;
        // Noise, so that a compressed file is as large as a plain one.
        std::uint32_t state = w * 131u + h * 17u + d;
        // Each voxel takes the top byte of the next linear congruential step; the seed comes from
        // the extents, so the same shape always gives the same bytes and different shapes give
        // different ones.
        for (std::size_t i = 0; i < n; ++i)
            raster.data[i] = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    }
    // Releases the array the constructor allocated.
    ~Buffer() { delete[] raster.data; }
    // Copies the w*h*d voxel bytes into a vector, so they can be compared with what a load returns
    // or with bytes read back from a file.
    std::vector<unsigned char> voxels() const
    {
        return std::vector<unsigned char>(raster.data,
                                          raster.data + std::size_t(raster.size[0]) * raster.size[1] * raster.size[2]);
    }
};

// True only for a non-empty name whose first character is a dot, the form the tests treat as a
// leftover temporary; the empty string gives false.
bool isHiddenTemporary(std::string const& name)
{
    return !name.empty() && name[0] == '.';
}
} // namespace

// ---- Loading: conversion of each accepted type ----

TEST(VolumeLoad, EachAcceptedTypeConverts)
{
    Scratch scratch;
    // One file per case: the type code it is written with, its raw voxel bytes and the 8-bit
    // values the load must give.
    struct Case
    {
        const char* name;
        int datatype;
        std::vector<unsigned char> voxels; // raw bytes, machine order
        std::vector<unsigned char> expected;
    };
    // Copies the object representation of any vector into bytes in the machine's order, so int16,
    // uint16, float and double values can all pass through one byte-vector field.
    auto bytesOf = [](auto const& values) {
        std::vector<unsigned char> b(values.size() * sizeof(values[0]));
        std::memcpy(b.data(), values.data(), b.size());
        return b;
    };
    // Each case holds four voxels in a 2x2x1 raster. The smallest value maps to 0 and the largest
    // to 255 through a divisor of (max - min) / 255.9, truncated: for uint16 the range is 65435,
    // the divisor 255.705, and (40000 - 100) / 255.705 = 156.04 gives 156; for float64, 1.5 / (4 /
    // 255.9) = 95.96 gives 95.
    const Case cases[] = {
        {"uint8 copied unchanged", DT_UINT8, {0, 7, 200, 255}, {0, 7, 200, 255}},
        // (1000 + 1000) / (4000 / 255.9) = 127.95
        {"int16", DT_INT16, bytesOf(std::vector<std::int16_t>{-1000, 1000, 3000, 1000}), {0, 127, 255, 127}},
        {"uint16", DT_UINT16, bytesOf(std::vector<std::uint16_t>{100, 40000, 65535, 100}), {0, 156, 255, 0}},
        // With the divisor rounded to float these give 1 and 2; in double they would give 0 and 1.
        {"float32", DT_FLOAT32, bytesOf(std::vector<float>{0.0f, 0.00390777644f, 0.00781555288f, 1.0f}),
         {0, 1, 2, 255}},
        {"float64", DT_FLOAT64, bytesOf(std::vector<double>{-1.5, 0.0, 2.5, 2.5}), {0, 95, 255, 255}},
        // Magnitudes 5, 0, 10, 5.
        {"complex64", DT_COMPLEX64, bytesOf(std::vector<float>{3, 4, 0, 0, -6, 8, 0, -5}), {127, 0, 255, 127}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // "float32" and "float64" share their first five characters, so the type code appended
        // after them keeps those two files apart.
        const std::string path = scratch.path(std::string(c.name).substr(0, 5) + std::to_string(c.datatype) + ".nii");
        writeVolume(path, {3, 2, 2, 1}, c.datatype, c.voxels);
        const Loaded l = load(path);
        ASSERT_TRUE(l.ok) << l.problem;
        EXPECT_TRUE(l.problem.empty());
        EXPECT_EQ(l.voxels, c.expected);
        // The fourth line of the report names the voxel type; the chain of conditionals maps each
        // case's code to the expected name, with complex64 as the last.
        EXPECT_EQ(line(l.report, 4), std::string("Voxel type: ") +
                                         (c.datatype == DT_UINT8     ? "uint8"
                                          : c.datatype == DT_INT16   ? "int16"
                                          : c.datatype == DT_UINT16  ? "uint16"
                                          : c.datatype == DT_FLOAT32 ? "float32"
                                          : c.datatype == DT_FLOAT64 ? "float64"
                                                                     : "complex64"));
    }
}

// A volume whose values are all equal has no range to stretch, so every type but uint8 loads as
// zeros; uint8 keeps its 9s because bytes are copied rather than stretched.
TEST(VolumeLoad, ConstantVolumeLoadsAsZeroExceptBytes)
{
    Scratch scratch;
    const std::vector<int> dims = {3, 2, 2, 2};
    // The dims give eight voxels; the complex file needs 16 floats, a real and an imaginary part
    // for each voxel.
    writeVolume(scratch.path("u8.nii"), dims, DT_UINT8, std::vector<std::uint8_t>(8, 9));
    writeVolume(scratch.path("i16.nii"), dims, DT_INT16, std::vector<std::int16_t>(8, -1234));
    writeVolume(scratch.path("u16.nii"), dims, DT_UINT16, std::vector<std::uint16_t>(8, 65535));
    writeVolume(scratch.path("f32.nii"), dims, DT_FLOAT32, std::vector<float>(8, 7.5f));
    // -1e300 lies far outside float's range, yet a constant double volume still loads as zeros.
    writeVolume(scratch.path("f64.nii"), dims, DT_FLOAT64, std::vector<double>(8, -1e300));
    writeVolume(scratch.path("c64.nii"), dims, DT_COMPLEX64, std::vector<float>(16, 2.0f));
    EXPECT_EQ(load(scratch.path("u8.nii")).voxels, std::vector<unsigned char>(8, 9));
    for (const char* name : {"i16.nii", "u16.nii", "f32.nii", "f64.nii", "c64.nii"})
    {
        const Loaded l = load(scratch.path(name));
        EXPECT_TRUE(l.ok) << name;
        EXPECT_EQ(l.voxels, std::vector<unsigned char>(8, 0)) << name;
    }
}

TEST(VolumeLoad, ValuesThatAreNotFiniteTakeNoPart)
{
    Scratch scratch;
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Values are held as double and narrowed to float for float32 files; the narrowing keeps NaN
    // and the infinities as they are and keeps ±3e38 and denorm_min finite.
    struct Case
    {
        const char* name;
        int datatype;
        std::vector<double> values; // written as the type
        std::vector<unsigned char> expected;
    };
    // Six voxels in a 3x2x1 raster. In the first two cases only 10, 20 and 15 are finite, so the
    // range is 10 and 15 maps to 5 / (10 / 255.9) = 127.95, truncated to 127; NaN and both
    // infinities load as 0.
    const Case cases[] = {
        // The first voxel is NaN: the others still stretch over 10..20.
        {"float32 NaN first", DT_FLOAT32, {NaN, 10, Inf, 20, -Inf, 15}, {0, 0, 0, 255, 0, 127}},
        {"float64 NaN first", DT_FLOAT64, {NaN, 10, Inf, 20, -Inf, 15}, {0, 0, 0, 255, 0, 127}},
        {"float32 nothing finite", DT_FLOAT32, {NaN, Inf, -Inf, NaN, NaN, NaN}, {0, 0, 0, 0, 0, 0}},
        // hi - lo overflows float (and double): the stretch is computed wider.
        {"float32 range overflows", DT_FLOAT32, {-3e38, 0, 3e38, 0, 0, 0}, {0, 127, 255, 127, 127, 127}},
        {"float64 range overflows", DT_FLOAT64, {-1.7e308, 0, 1.7e308, 0, 0, 0}, {0, 127, 255, 127, 127, 127}},
        // A range so small that its 255.9th part is no float.
        {"float32 subnormal range", DT_FLOAT32, {0, tiny, 0, tiny, 0, 0}, {0, 255, 0, 255, 0, 0}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Twelve characters keep all six names apart, since the two "NaN first" cases differ in
        // their type digits.
        const std::string path = scratch.path(std::string(c.name).substr(0, 12) + ".nii");
        std::remove(path.c_str());
        // A float32 file needs 4-byte elements, so the doubles are narrowed into a float vector
        // first; float64 files take the doubles as they are.
        if (c.datatype == DT_FLOAT32)
        {
            std::vector<float> v(c.values.begin(), c.values.end());
            writeVolume(path, {3, 3, 2, 1}, DT_FLOAT32, v);
        }
        else
            writeVolume(path, {3, 3, 2, 1}, DT_FLOAT64, c.values);
        const Loaded l = load(path);
        ASSERT_TRUE(l.ok) << l.problem;
        EXPECT_EQ(l.voxels, c.expected);
    }

    // A complex voxel with a NaN or infinite part takes no part either; large finite parts keep
    // their magnitude although their squares overflow float.
    writeVolume(scratch.path("c.nii"), {3, 4, 1, 1}, DT_COMPLEX64,
                std::vector<float>{NaN, 1, 3, 4, 1, Inf, 3e20f, 4e20f});
    // Four complex voxels: (NaN, 1) and (1, Inf) are left out, (3, 4) has magnitude 5 and becomes
    // 0, and (3e20, 4e20) has magnitude 5e20 and becomes 255, though its squares 9e40 and 1.6e41
    // exceed float's largest value.
    EXPECT_EQ(load(scratch.path("c.nii")).voxels, (std::vector<unsigned char>{0, 0, 0, 255}));
}

// ---- Loading: file forms, dimensions and the report ----

TEST(VolumeLoad, ReportListsTheHeader)
{
    Scratch scratch;
    const std::string path = scratch.path("head.nii");
    FileOptions o;
    o.pixdim[1] = o.pixdim[2] = 0.9765625f;
    o.pixdim[3] = 2.5f;
    o.xyzUnits = NIFTI_UNITS_MM;
    o.timeUnits = NIFTI_UNITS_SEC;
    o.slope = 2;
    o.intercept = -1024;
    o.calMin = 0.5f;
    o.calMax = 4095;
    writeVolume(path, {3, 4, 3, 2}, DT_INT16, std::vector<std::int16_t>(24, 5), o);
    const Loaded l = load(path);
    ASSERT_TRUE(l.ok) << l.problem;
    // The report is one line per header field, each ending in a newline; 0.9765625 prints as
    // 0.976562, with six significant digits, while the returned spacing below keeps the exact
    // float.
    EXPECT_EQ(l.report, "File: " + path +
                            "\n"
                            "Format: Nifti-1 (single file)\n"
                            "Raster: 4x3x2\n"
                            "Voxel type: int16\n"
                            "Voxel size: 0.976562x0.976562x2.5\n"
                            "Space units: mm\n"
                            "Time units: s\n"
                            "Slope: 2\n"
                            "Intercept: -1024\n"
                            "Calibration minimum : 0.5\n"
                            "Calibration maximum: 4095\n");
    EXPECT_EQ(l.size[0], 4u);
    EXPECT_EQ(l.size[1], 3u);
    EXPECT_EQ(l.size[2], 2u);
    EXPECT_EQ(l.spacing[0], 0.9765625f);
    EXPECT_EQ(l.spacing[2], 2.5f);
}

TEST(VolumeLoad, ReportNamesTheUnits)
{
    Scratch scratch;
    struct Case
    {
        int space, time;
        const char* spaceLine;
        const char* timeLine;
    };
    // Each case sets a space and a time unit code; codes outside the named ones, here unknown and
    // hertz, both show as "?".
    const Case cases[] = {
        {NIFTI_UNITS_MICRON, NIFTI_UNITS_USEC, "Space units: um", "Time units: us"},
        {NIFTI_UNITS_MM, NIFTI_UNITS_MSEC, "Space units: mm", "Time units: ms"},
        {NIFTI_UNITS_METER, NIFTI_UNITS_SEC, "Space units: m", "Time units: s"},
        {NIFTI_UNITS_UNKNOWN, NIFTI_UNITS_HZ, "Space units: ?", "Time units: ?"},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        FileOptions o;
        o.xyzUnits = c.space;
        o.timeUnits = c.time;
        const std::string path = scratch.path("units" + std::to_string(k++) + ".nii");
        writeVolume(path, {3, 1, 1, 1}, DT_UINT8, std::vector<std::uint8_t>{1}, o);
        const Loaded l = load(path);
        EXPECT_EQ(line(l.report, 6), c.spaceLine);
        EXPECT_EQ(line(l.report, 7), c.timeLine);
    }
}

TEST(VolumeLoad, EveryFileFormReadsTheSameVoxels)
{
    Scratch scratch;
    struct Case
    {
        const char* name;   // as written and as loaded
        int fileType;
        const char* format; // the report's format line
        std::vector<std::string> files;
    };
    // Each case gives the name passed to both the write and the load, the file type the library is
    // told to write, the format line the report must show and every file that must then exist:
    // pair forms add the image beside the header, and gzip forms add .gz to both.
    const Case cases[] = {
        {"single.nii", NIFTI_FTYPE_NIFTI1_1, "Format: Nifti-1 (single file)", {"single.nii"}},
        {"packed.nii.gz", NIFTI_FTYPE_NIFTI1_1, "Format: Nifti-1 (single file)", {"packed.nii.gz"}},
        {"pair.hdr", NIFTI_FTYPE_NIFTI1_2, "Format: Nifti-1 (two files)", {"pair.hdr", "pair.img"}},
        {"packedpair.hdr.gz", NIFTI_FTYPE_NIFTI1_2, "Format: Nifti-1 (two files)",
         {"packedpair.hdr.gz", "packedpair.img.gz"}},
        {"old.hdr", NIFTI_FTYPE_ANALYZE, "Format: Analyze", {"old.hdr", "old.img"}},
        {"text.nia", NIFTI_FTYPE_ASCII, "Format: Nifti-ASCII", {"text.nia"}},
    };
    // 60 voxels for a 5x4x3 raster; i*4 reaches 236 at the last voxel, so every value fits in a
    // byte and no two are alike.
    std::vector<std::uint8_t> voxels(5 * 4 * 3);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t(i * 4);
    // One set of options serves all cases; only fileType changes per case, so the spacing stays
    // 0.5, 0.75 and 3 throughout.
    FileOptions o;
    o.pixdim[1] = 0.5f;
    o.pixdim[2] = 0.75f;
    o.pixdim[3] = 3;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        o.fileType = c.fileType;
        writeVolume(scratch.path(c.name), {3, 5, 4, 3}, DT_UINT8, voxels, o);
        // access with F_OK checks that each expected file exists on disk before the load.
        for (std::string const& file : c.files)
            EXPECT_EQ(::access(scratch.path(file).c_str(), F_OK), 0) << file << " was not written";
        // For pair forms the load is given only the header name and must find the image beside it.
        const Loaded l = load(scratch.path(c.name));
        ASSERT_TRUE(l.ok) << l.problem;
        EXPECT_EQ(l.voxels, std::vector<unsigned char>(voxels.begin(), voxels.end()));
        EXPECT_EQ(line(l.report, 2), c.format);
        EXPECT_EQ(line(l.report, 3), "Raster: 5x4x3");
        EXPECT_EQ(line(l.report, 5), "Voxel size: 0.5x0.75x3");
        EXPECT_EQ(l.spacing[1], 0.75f);
    }
}

TEST(VolumeLoad, OtherByteOrderIsSwapped)
{
    Scratch scratch;
    // A header and int16 voxels written in the other byte order, as another machine would.
    const std::vector<std::int16_t> values = {-1000, 1000, 3000, 2000, 0, -1000};
    int dims[8] = {3, 3, 2, 1, 1, 1, 1, 1};
    // The library builds the header for a 3x2x1 int16 image; after the offset is set for a single
    // file, the header is converted to its on-disk struct and the image is freed.
    nifti_image* nim = nifti_make_new_nim(dims, DT_INT16, 0);
    ASSERT_NE(nim, nullptr);
    nim->dx = 0.5f;
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    nifti_set_iname_offset(nim);
    nifti_1_header h = nifti_convert_nim2nhdr(nim);
    nifti_image_free(nim);
    // Header and voxels are both swapped, so the whole file is in the other byte order from this
    // machine and the loader must detect that from the header and swap back.
    swap_nifti_header(&h, 1);
    std::vector<std::int16_t> swapped = values;
    nifti_swap_2bytes(swapped.size(), swapped.data());
    // The file is the 348-byte header, four zero bytes for the extension flag, then the 12 voxel
    // bytes starting at 352.
    std::string bytes(reinterpret_cast<char const*>(&h), sizeof h);
    bytes += std::string(4, '\0'); // no extensions
    bytes += std::string(reinterpret_cast<char const*>(swapped.data()), swapped.size() * 2);
    writeBytes(scratch.path("other.nii"), bytes);

    const Loaded l = load(scratch.path("other.nii"));
    ASSERT_TRUE(l.ok) << l.problem;
    EXPECT_EQ(l.voxels, (std::vector<unsigned char>{0, 127, 255, 191, 63, 0}));
    EXPECT_EQ(l.spacing[0], 0.5f);
    EXPECT_EQ(line(l.report, 3), "Raster: 3x2x1");
}

TEST(VolumeLoad, TwoDimensionalFile)
{
    Scratch scratch;
    FileOptions o;
    o.pixdim[1] = 0.5f;
    o.pixdim[2] = 2;
    o.pixdim[3] = 7; // beyond dim[0]: not used
    // dim[0] is 2, so pixdim[3] = 7 lies beyond the used dimensions: the load gives a third extent
    // of 1 and a third spacing of 1, and the report lists only two extents and two sizes.
    writeVolume(scratch.path("slice.nii"), {2, 5, 4}, DT_UINT8, std::vector<std::uint8_t>(20, 3), o);
    const Loaded l = load(scratch.path("slice.nii"));
    ASSERT_TRUE(l.ok) << l.problem;
    EXPECT_EQ(l.size[0], 5u);
    EXPECT_EQ(l.size[1], 4u);
    EXPECT_EQ(l.size[2], 1u);
    EXPECT_EQ(l.spacing[0], 0.5f);
    EXPECT_EQ(l.spacing[1], 2.0f);
    EXPECT_EQ(l.spacing[2], 1.0f);
    EXPECT_EQ(line(l.report, 3), "Raster: 5x4");
    EXPECT_EQ(line(l.report, 5), "Voxel size: 0.5x2");
}

TEST(VolumeLoad, FourDimensionalFileLoadsItsFirstVolume)
{
    Scratch scratch;
    // Volume t holds 100 t + i: only volume 0 (values 0..11) takes part in the stretch.
    std::vector<std::int16_t> values;
    // 36 values in three volumes of 12.
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 12; ++i)
            values.push_back(std::int16_t(100 * t + i));
    FileOptions o;
    o.pixdim[4] = 2.5f;
    // A 3x2x2 raster repeated three times, with pixdim[4] holding the time step.
    writeVolume(scratch.path("series.nii"), {4, 3, 2, 2, 3}, DT_INT16, values, o);
    // A compressed copy, so the first-volume read is checked for both the plain and the gzip form.
    gzipFile(scratch.path("series.nii"), scratch.path("series.nii.gz"));
    for (const char* name : {"series.nii", "series.nii.gz"})
    {
        SCOPED_TRACE(name);
        const Loaded l = load(scratch.path(name));
        ASSERT_TRUE(l.ok) << l.problem;
        // Only volume 0's 12 voxels come back, while the report lines below still list all four
        // extents and the time step.
        ASSERT_EQ(l.voxels.size(), 12u);
        EXPECT_EQ(l.voxels.front(), 0);
        EXPECT_EQ(l.voxels[6], 139); // 6 / (11 / 255.9) = 139.58
        EXPECT_EQ(l.voxels.back(), 255);
        EXPECT_EQ(line(l.report, 3), "Raster: 3x2x2x3");
        EXPECT_EQ(line(l.report, 5), "Voxel size: 1x1x1x2.5");
    }
}

TEST(VolumeLoad, VoxelSizesAreMadeUsable)
{
    Scratch scratch;
    // The library writes voxel sizes as positive numbers: the headers are changed afterwards.
    auto write = [&](const char* name, float x, float y, float z) {
        writeVolume(scratch.path(name), {3, 2, 2, 2}, DT_UINT8, std::vector<std::uint8_t>(8, 1));
        patchHeader(scratch.path(name), [&](nifti_1_header& h) {
            h.pixdim[1] = x;
            h.pixdim[2] = y;
            h.pixdim[3] = z;
        });
    };
    write("a.nii", -2.5f, 0, NaN);
    write("b.nii", Inf, -Inf, -0.0f);

    // A negative size keeps its magnitude, so -2.5 becomes 2.5; zero and NaN become 1, while the
    // report shows the raw values.
    const Loaded a = load(scratch.path("a.nii"));
    ASSERT_TRUE(a.ok) << a.problem;
    EXPECT_EQ(a.spacing[0], 2.5f);
    EXPECT_EQ(a.spacing[1], 1.0f);
    EXPECT_EQ(a.spacing[2], 1.0f);
    EXPECT_EQ(line(a.report, 5), "Voxel size: -2.5x0xnan"); // the file's own values

    // Infinite sizes of either sign and -0 also become 1; the report keeps "inf", "-inf" and "-0".
    const Loaded b = load(scratch.path("b.nii"));
    ASSERT_TRUE(b.ok) << b.problem;
    EXPECT_EQ(b.spacing[0], 1.0f);
    EXPECT_EQ(b.spacing[1], 1.0f);
    EXPECT_EQ(b.spacing[2], 1.0f);
    EXPECT_EQ(line(b.report, 5), "Voxel size: infx-infx-0");
}

// ---- Loading: refusals ----

TEST(VolumeLoad, UnreadableFilesAndRefusedTypesAreIgnoredSilently)
{
    Scratch scratch;
    const std::vector<int> dims = {3, 2, 2, 1};
    // Four volumes of types the loader refuses, RGB24, INT32, INT8 and COMPLEX128, then three
    // files with no usable header: 600 bytes of 'x', only the 3 bytes "n+1", and a name never
    // written.
    writeVolume(scratch.path("rgb.nii"), dims, DT_RGB24, std::vector<std::uint8_t>(12, 50));
    writeVolume(scratch.path("int32.nii"), dims, DT_INT32, std::vector<std::int32_t>(4, 50));
    writeVolume(scratch.path("int8.nii"), dims, DT_INT8, std::vector<std::int8_t>(4, 50));
    writeVolume(scratch.path("c128.nii"), dims, DT_COMPLEX128, std::vector<double>(8, 50));
    writeBytes(scratch.path("text.nii"), std::string(600, 'x'));
    writeBytes(scratch.path("short.nii"), "n+1");
    for (const char* name : {"rgb.nii", "int32.nii", "int8.nii", "c128.nii", "text.nii", "short.nii", "missing.nii"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ignoredSilently(load(scratch.path(name))));
    }
}

TEST(VolumeLoad, TruncatedFilesAreRefused)
{
    Scratch scratch;
    // Voxels that do not compress, so that a cut compressed file still holds its whole header.
    std::vector<std::uint8_t> noise(16 * 16 * 16);
    // The same linear congruential step as Buffer with a fixed seed, giving 4096 bytes for a
    // 16x16x16 raster.
    std::uint32_t state = 12345;
    for (std::uint8_t& v : noise)
        v = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    const std::vector<int> dims = {3, 16, 16, 16};

    writeVolume(scratch.path("cut.nii"), dims, DT_UINT8, noise);
    std::string whole = readBytes(scratch.path("cut.nii"));
    // One byte short of the whole file, so the single file loses its last voxel.
    writeBytes(scratch.path("cut.nii"), whole.substr(0, whole.size() - 1));

    writeVolume(scratch.path("cut.nii.gz"), dims, DT_UINT8, noise);
    whole = readBytes(scratch.path("cut.nii.gz"));
    // Cut to two thirds of its compressed size; because noise barely compresses, the header at the
    // start survives and only voxel data is lost.
    writeBytes(scratch.path("cut.nii.gz"), whole.substr(0, whole.size() * 2 / 3));

    // The pair form is written, then its 4096-byte image is cut to 100 bytes.
    writeVolume(scratch.path("cutpair.hdr"), dims, DT_UINT8, noise, [] {
        FileOptions o;
        o.fileType = NIFTI_FTYPE_NIFTI1_2;
        return o;
    }());
    whole = readBytes(scratch.path("cutpair.img"));
    writeBytes(scratch.path("cutpair.img"), whole.substr(0, 100));
    // A second pair whose image file is then deleted, so only the header remains.
    writeVolume(scratch.path("lonely.hdr"), dims, DT_UINT8, noise, [] {
        FileOptions o;
        o.fileType = NIFTI_FTYPE_NIFTI1_2;
        return o;
    }());
    ::unlink(scratch.path("lonely.img").c_str());

    // Four volumes of which the last lacks a byte: the first volume alone would read.
    std::vector<std::uint8_t> series(4 * noise.size());
    for (std::size_t i = 0; i < series.size(); ++i)
        series[i] = noise[i % noise.size()];
    // Four 4096-byte volumes; the cut takes one byte from the last volume, and the gzip copy
    // carries the same shortage.
    writeVolume(scratch.path("series.nii"), {4, 16, 16, 16, 4}, DT_UINT8, series);
    whole = readBytes(scratch.path("series.nii"));
    writeBytes(scratch.path("series.nii"), whole.substr(0, whole.size() - 1));
    gzipFile(scratch.path("series.nii"), scratch.path("series.nii.gz"));

    for (const char* name : {"cut.nii", "cut.nii.gz", "cutpair.hdr", "lonely.hdr", "series.nii", "series.nii.gz"})
    {
        SCOPED_TRACE(name);
        const Loaded l = load(scratch.path(name));
        // Every case must fail, name its path in the message, leave the record untouched and give
        // an empty report.
        EXPECT_FALSE(l.ok);
        EXPECT_NE(l.problem.find(scratch.path(name)), std::string::npos) << l.problem;
        EXPECT_TRUE(l.recordUntouched);
        EXPECT_EQ(l.report, "");
    }
    // The plain single-file cut must also name its cause in the message.
    EXPECT_NE(load(scratch.path("cut.nii")).problem.find("fewer voxel bytes"), std::string::npos);
}

TEST(VolumeLoad, ImpossibleExtentsAreRefused)
{
    Scratch scratch;
    struct Case
    {
        const char* name;
        short dim[4];
        const char* expected; // part of the message
    };
    // Each case's dim[0..3] are patched into a valid 8-voxel file. 2048*2048*1024 is exactly 2^32;
    // 32767*32767*4 = 4294705156 is 262140 short of it, so it passes the size check and fails only
    // because the file holds just 8 voxel bytes.
    const Case cases[] = {
        {"no dimensions", {0, 2, 2, 2}, "0 dimensions"},
        {"eight dimensions", {8, 2, 2, 2}, "8 dimensions"},
        {"negative dimensions", {-3, 2, 2, 2}, "-3 dimensions"},
        {"empty x", {3, 0, 2, 2}, "extent 0 along x"},
        {"negative y", {3, 2, -1, 2}, "extent -1 along y"},
        {"empty z", {3, 2, 2, 0}, "extent 0 along z"},
        // 2^32 voxels: refused from the header alone, before anything is read or allocated.
        {"2^32 voxels", {3, 2048, 2048, 1024}, "2^32"},
        // Just below 2^32: a buffer could hold it, but the file holds none of its voxels.
        {"below 2^32", {3, 32767, 32767, 4}, "fewer voxel bytes"},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path("dims" + std::to_string(k++) + ".nii");
        writeVolume(path, {3, 2, 2, 2}, DT_UINT8, std::vector<std::uint8_t>(8, 1));
        // Only dim[0] to dim[3] are replaced; the later dim fields keep what the write put there.
        patchHeader(path, [&](nifti_1_header& h) {
            for (int i = 0; i < 4; ++i)
                h.dim[i] = c.dim[i];
        });
        const Loaded l = load(path);
        EXPECT_FALSE(l.ok);
        EXPECT_NE(l.problem.find(path), std::string::npos) << l.problem;
        EXPECT_NE(l.problem.find(c.expected), std::string::npos) << l.problem;
        EXPECT_TRUE(l.recordUntouched);
    }

    // A 2-D file may leave its third extent at 0.
    const std::string flat = scratch.path("flat.nii");
    writeVolume(flat, {3, 2, 2, 1}, DT_UINT8, std::vector<std::uint8_t>(4, 1));
    patchHeader(flat, [](nifti_1_header& h) {
        h.dim[0] = 2;
        h.dim[3] = 0;
    });
    // With dim[0] = 2 the zero in dim[3] is never read as an extent.
    EXPECT_TRUE(load(flat).ok);
}

TEST(VolumeLoad, RefusalLeavesRecordAndEarlierReport)
{
    Scratch scratch;
    writeVolume(scratch.path("rgb.nii"), {3, 1, 1, 1}, DT_RGB24, std::vector<std::uint8_t>(3, 1));
    writeVolume(scratch.path("ok.nii"), {3, 2, 1, 1}, DT_UINT8, std::vector<std::uint8_t>{4, 5});
    // 353 bytes keep the 352-byte header and extension flag plus one of the two voxels, so the
    // copy is truncated.
    writeBytes(scratch.path("cut.nii"), readBytes(scratch.path("ok.nii")).substr(0, 353));

    // Allocated with new[] so that the later successful load can release them; the failed loads
    // must leave the pointer, extents, spacing and text exactly as they are.
    unsigned char* earlierVoxels = new unsigned char[1]{42};
    Byte3DImage raster{earlierVoxels, {1, 1, 1}, {3, 3, 3}};
    char* info = new char[6];
    std::strcpy(info, "older");
    // Starts as "stale" so that the success below must clear it to empty.
    std::string problem = "stale";
    for (const char* name : {"rgb.nii", "cut.nii"})
    {
        // Both the refused type and the truncated file must return false.
        EXPECT_FALSE(volumefiles::loadVolumeFile(scratch.path(name).c_str(), &raster, &info, &problem)) << name;
        EXPECT_EQ(raster.data, earlierVoxels);
        EXPECT_EQ(raster.size[0], 1u);
        EXPECT_EQ(raster.spacing[0], 3.0f);
        EXPECT_STREQ(info, "older");
    }
    // A successful load replaces both and frees the earlier ones.
    EXPECT_TRUE(volumefiles::loadVolumeFile(scratch.path("ok.nii").c_str(), &raster, &info, &problem));
    EXPECT_EQ(problem, "");
    EXPECT_EQ(raster.size[0], 2u);
    EXPECT_EQ(raster.spacing[0], 1.0f);
    EXPECT_EQ(raster.data[1], 5);
    EXPECT_EQ(line(info, 1), "File: " + scratch.path("ok.nii"));
    // After the successful load the caller owns the new voxels and text and frees them with
    // delete[].
    delete[] raster.data;
    delete[] info;
}

// ---- Saving ----

TEST(VolumeSave, RoundTripThroughEveryForm)
{
    Scratch scratch;
    // A 7x5x3 buffer of 105 noise bytes with spacing 0.5, 1.25 and 3.
    Buffer buffer(7, 5, 3, 0.5f, 1.25f, 3.0f);
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // what is written
        const char* format;
    };
    // The form follows the extension; naming either half of a pair, .hdr or .img, writes both
    // files.
    const Case cases[] = {
        {"copy.nii", {"copy.nii"}, "Format: Nifti-1 (single file)"},
        {"copy2.nii.gz", {"copy2.nii.gz"}, "Format: Nifti-1 (single file)"},
        {"copy3.hdr", {"copy3.hdr", "copy3.img"}, "Format: Nifti-1 (two files)"},
        {"copy4.img", {"copy4.hdr", "copy4.img"}, "Format: Nifti-1 (two files)"},
        {"copy5.nia", {"copy5.nia"}, "Format: Nifti-ASCII"},
    };
    std::vector<std::string> expectedNames;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as "stale" so that a successful save must clear it.
        std::string problem = "stale";
        ASSERT_TRUE(volumefiles::saveVolumeFile(scratch.path(c.name).c_str(), &buffer.raster, &problem));
        EXPECT_EQ(problem, "");
        // Files accumulate across cases in one scratch folder; the sorted list must match its
        // names exactly, so no temporary or extra file may survive a save.
        expectedNames.insert(expectedNames.end(), c.files.begin(), c.files.end());
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(scratch.names(), expectedNames);

        const Loaded l = load(scratch.path(c.name));
        ASSERT_TRUE(l.ok) << l.problem;
        EXPECT_EQ(l.voxels, buffer.voxels());
        // Extents and spacing must survive the round trip exactly on all three axes.
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_EQ(l.size[a], buffer.raster.size[a]);
            EXPECT_EQ(l.spacing[a], buffer.raster.spacing[a]);
        }
        EXPECT_EQ(line(l.report, 2), c.format);
        EXPECT_EQ(line(l.report, 4), "Voxel type: uint8");
    }
}

// A save writes through temporaries, yet every file holds exactly what the library writes when told
// the final name at once: above all the text form, whose header names its own file.
TEST(VolumeSave, FilesHoldWhatTheLibraryWritesUnderTheirOwnNames)
{
    Scratch scratch;
    Buffer buffer(5, 4, 3, 0.5f, 1.25f, 3.0f);
    // Each case lists the files one save produces, with the name passed to the save first.
    const std::vector<std::string> cases[] = {
        {"a.nia"}, {"b.nii"}, {"c.nii.gz"}, {"d.hdr", "d.img"}, {"e.hdr.gz", "e.img.gz"}};
    for (std::vector<std::string> const& files : cases)
    {
        const std::string path = scratch.path(files[0]);
        SCOPED_TRACE(path);
        // Twice: a new file, then one replacing it.
        std::vector<std::string> saved;
        for (int round = 0; round < 2; ++round)
        {
            std::string problem;
            ASSERT_TRUE(volumefiles::saveVolumeFile(path.c_str(), &buffer.raster, &problem)) << problem;
            // Only the second round's bytes are kept, the ones written over an existing file.
            saved.clear();
            for (std::string const& f : files)
                saved.push_back(readBytes(scratch.path(f)));
        }
        // Removing the saved files lets the library write the same names afresh.
        for (std::string const& f : files)
            ASSERT_EQ(::unlink(scratch.path(f).c_str()), 0);

        // A 5x4x3 uint8 image with the buffer's spacing; the last argument makes the library
        // allocate voxel storage, which then receives the buffer's 60 bytes.
        const int dims[8] = {3, 5, 4, 3, 0, 0, 0, 0};
        nifti_image* nim = nifti_make_new_nim(dims, DT_UINT8, 1);
        ASSERT_NE(nim, nullptr);
        nim->dx = 0.5f;
        nim->dy = 1.25f;
        nim->dz = 3.0f;
        nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
        // The library takes its file names from the final path; a return of 0 means the names were
        // set.
        ASSERT_EQ(nifti_set_filenames(nim, path.c_str(), 0, 1), 0);
        std::memcpy(nim->data, buffer.raster.data, 60);
        nifti_image_write(nim);
        nifti_image_free(nim);
        // Each file from the save must equal the library's own output byte for byte.
        for (std::size_t k = 0; k < files.size(); ++k)
            EXPECT_TRUE(readBytes(scratch.path(files[k])) == saved[k]) << files[k];
    }
    // The text form writes file names into its header, and both fields must hold the final path.
    const std::string text = readBytes(scratch.path("a.nia"));
    EXPECT_NE(text.find("header_filename = '" + scratch.path("a.nia") + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("image_filename = '" + scratch.path("a.nia") + "'"), std::string::npos) << text;
}

TEST(VolumeSave, NameWithoutKnownExtensionIsWrittenExactly)
{
    Scratch scratch;
    Buffer buffer(4, 3, 2, 0.5f, 0.5f, 2.0f);
    for (const char* name : {"volume", "volume.nifti"})
    {
        SCOPED_TRACE(name);
        // Neither name has an extension the save recognises, yet each is written under exactly
        // that name with no suffix added or replaced.
        ASSERT_TRUE(volumefiles::saveVolumeFile(scratch.path(name).c_str(), &buffer.raster));
    }
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"volume", "volume.nifti"}));
    for (const char* name : {"volume", "volume.nifti"})
    {
        SCOPED_TRACE(name);
        // One NIfTI-1 file: header, 4-byte extender, then the 24 voxels at offset 352.
        const std::string bytes = readBytes(scratch.path(name));
        // The 352 bytes before the voxels are the header plus its extension flag, followed by the
        // 24 voxels of a 4x3x2 raster.
        ASSERT_EQ(bytes.size(), 352u + 24u);
        nifti_1_header h;
        std::memcpy(&h, bytes.data(), sizeof h);
        EXPECT_EQ(h.sizeof_hdr, 348);
        EXPECT_STREQ(h.magic, "n+1");
        EXPECT_EQ(h.datatype, DT_UINT8);
        EXPECT_EQ(h.dim[0], 3);
        EXPECT_EQ(h.dim[1], 4);
        EXPECT_EQ(h.dim[3], 2);
        EXPECT_EQ(h.pixdim[3], 2.0f);
        // vox_offset says where the voxels start, and the bytes from 352 on must equal the buffer
        // exactly.
        EXPECT_EQ(h.vox_offset, 352.0f);
        const std::vector<unsigned char> voxels = buffer.voxels();
        EXPECT_EQ(bytes.substr(352), std::string(voxels.begin(), voxels.end()));
    }
}

TEST(VolumeSave, ExtentBeyondTheHeaderIsRefused)
{
    Scratch scratch;
    // The header's dim fields are short, so 32767 is the largest extent they hold: a 32768-wide
    // buffer must be refused with that limit named and nothing written, while a 32767-wide one
    // saves.
    Buffer wide(32768, 1, 2, 1, 1, 1);
    std::string problem;
    EXPECT_FALSE(volumefiles::saveVolumeFile(scratch.path("wide.nii").c_str(), &wide.raster, &problem));
    EXPECT_NE(problem.find(scratch.path("wide.nii")), std::string::npos) << problem;
    EXPECT_NE(problem.find("32767"), std::string::npos) << problem;
    EXPECT_TRUE(scratch.names().empty());

    Buffer largest(32767, 1, 2, 1, 1, 1);
    EXPECT_TRUE(volumefiles::saveVolumeFile(scratch.path("largest.nii").c_str(), &largest.raster, &problem)) << problem;
}

// A failed save returns false with a message naming the file, leaves an existing file byte for
// byte as it was, and leaves no temporary file behind.
TEST(VolumeSave, FailedSaveKeepsTheExistingFile)
{
    Scratch scratch;
    // 8000 voxel bytes, so every form needs more than the 2000-byte limit set below.
    Buffer buffer(20, 20, 20, 1, 1, 1);
    const std::string old = "an older file, not to be lost";
    // Each failure must return false and mention the path it was given.
    auto expectFailure = [&](std::string const& path) {
        std::string problem;
        EXPECT_FALSE(volumefiles::saveVolumeFile(path.c_str(), &buffer.raster, &problem));
        EXPECT_NE(problem.find(path), std::string::npos) << problem;
    };

    {
        SCOPED_TRACE("disk full");
        // Each target already holds the old text, including the image beside full.hdr.
        for (const char* name : {"full.nii", "full.nii.gz", "full.hdr"})
            writeBytes(scratch.path(name), old);
        writeBytes(scratch.path("full.img"), old);
        // Files may grow to 2000 bytes only: every write stops short, as on a full disk.
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the
        // process; only the soft limit is lowered.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = 2000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        for (const char* name : {"full.nii", "full.nii.gz", "full.hdr"})
            expectFailure(scratch.path(name));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        // All four files keep their old bytes, and no other name appears.
        for (const char* name : {"full.nii", "full.nii.gz", "full.hdr", "full.img"})
            EXPECT_EQ(readBytes(scratch.path(name)), old) << name;
        EXPECT_EQ(scratch.names(), (std::vector<std::string>{"full.hdr", "full.img", "full.nii", "full.nii.gz"}));
    }
    {
        SCOPED_TRACE("device");
        // Every write to /dev/full fails for lack of space; the stat afterwards shows it is still
        // a character device, not replaced by a file.
        expectFailure("/dev/full");
        struct stat info;
        ASSERT_EQ(::stat("/dev/full", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    {
        SCOPED_TRACE("no such folder");
        writeBytes(scratch.path("plain"), old);
        // plain is a regular file, so plain/inside.nii has a file where its folder should be, and
        // absent does not exist; neither save may change plain.
        expectFailure(scratch.path("plain/inside.nii"));
        expectFailure(scratch.path("absent/inside.nii"));
        EXPECT_EQ(readBytes(scratch.path("plain")), old);
    }
    {
        SCOPED_TRACE("a folder of that name");
        // A directory holds the name, so no file can be written there.
        ASSERT_EQ(::mkdir(scratch.path("folder.nii").c_str(), 0700), 0);
        expectFailure(scratch.path("folder.nii"));
    }
    {
        SCOPED_TRACE("a pipe of that name"); // opening it would wait for a reader
        ASSERT_EQ(::mkfifo(scratch.path("pipe.nii").c_str(), 0600), 0);
        // The save must return with a failure, not wait on the pipe.
        expectFailure(scratch.path("pipe.nii"));
    }
    // Permissions bind only users without the power to override them.
    auto bindingFor = [](std::string const& path) {
        // access with W_OK succeeds when this user may write despite the mode bits; the case is
        // then reported and skipped.
        const bool binds = ::access(path.c_str(), W_OK) != 0;
        if (!binds)
            std::printf("permissions do not bind this user: the case of %s is skipped\n", path.c_str());
        return binds;
    };
    {
        SCOPED_TRACE("folder that may not be written");
        ASSERT_EQ(::mkdir(scratch.path("locked").c_str(), 0700), 0);
        writeBytes(scratch.path("locked/kept.nii"), old);
        ::chmod(scratch.path("locked").c_str(), 0500);
        if (bindingFor(scratch.path("locked")))
        {
            // A file already there is rewritten in place (VolumeSaveTest); a new one cannot be made.
            expectFailure(scratch.path("locked/new.nii"));
            EXPECT_EQ(readBytes(scratch.path("locked/kept.nii")), old);
        }
        ::chmod(scratch.path("locked").c_str(), 0700);
        // Only kept.nii remains: the failed save left no temporary inside the locked folder.
        EXPECT_EQ(Scratch::namesIn(scratch.path("locked")), std::vector<std::string>{"kept.nii"});
    }
    {
        SCOPED_TRACE("file that may not be written");
        writeBytes(scratch.path("readonly.nii"), old);
        ::chmod(scratch.path("readonly.nii").c_str(), 0400);
        if (bindingFor(scratch.path("readonly.nii")))
        {
            expectFailure(scratch.path("readonly.nii"));
            EXPECT_EQ(readBytes(scratch.path("readonly.nii")), old);
        }
    }
    // No name beginning with a dot may remain in the scratch folder after all these failures.
    for (std::string const& name : scratch.names())
        EXPECT_FALSE(isHiddenTemporary(name)) << "left behind: " << name;
}

TEST(VolumeSave, ReplacingKeepsLinkAndPermissions)
{
    Scratch scratch;
    Buffer buffer(3, 3, 3, 1, 1, 1);
    // The target holds 3 bytes of text with mode 0640, and link.nii points to it by a relative
    // name.
    writeBytes(scratch.path("target.nii"), "old");
    ::chmod(scratch.path("target.nii").c_str(), 0640);
    ASSERT_EQ(::symlink("target.nii", scratch.path("link.nii").c_str()), 0);
    ASSERT_TRUE(volumefiles::saveVolumeFile(scratch.path("link.nii").c_str(), &buffer.raster));

    struct stat info;
    // lstat sees the link itself and stat sees its target: the link must stay a link, and the
    // target must keep mode 0640 while holding the new voxels.
    ASSERT_EQ(::lstat(scratch.path("link.nii").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(scratch.path("target.nii").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(load(scratch.path("target.nii")).voxels, buffer.voxels());
    // No extra file appears beside the link and its target.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"link.nii", "target.nii"}));

    // A link to a file not there yet is written through as well; a chain of links that does not end
    // is refused and stays.
    ASSERT_EQ(::symlink("new.nii", scratch.path("dangling.nii").c_str()), 0);
    // The save writes through the link and creates new.nii, and dangling.nii stays a link.
    ASSERT_TRUE(volumefiles::saveVolumeFile(scratch.path("dangling.nii").c_str(), &buffer.raster));
    ASSERT_EQ(::lstat(scratch.path("dangling.nii").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(load(scratch.path("new.nii")).voxels, buffer.voxels());
    // A link to itself never resolves, so the save fails and the link is left as it was.
    ASSERT_EQ(::symlink("loop.nii", scratch.path("loop.nii").c_str()), 0);
    EXPECT_FALSE(volumefiles::saveVolumeFile(scratch.path("loop.nii").c_str(), &buffer.raster));
    ASSERT_EQ(::lstat(scratch.path("loop.nii").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(scratch.names(),
              (std::vector<std::string>{"dangling.nii", "link.nii", "loop.nii", "new.nii", "target.nii"}));
}
