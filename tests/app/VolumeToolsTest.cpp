// The volume tools run from their "Run" buttons in the real window: each result against the direct
// call of its filter, the names, the refusals, and the crop of every buffer.
#include "WindowTest.h"

#include "filters/ImageFilters.h"
#include "filters/ImageFilters2.h"
#include "filters/Kx2Itk.h"

#include <itkMultiThreaderBase.h>

#include <QCheckBox>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

// ---- Allocation failures on demand ----
// Array allocations of the process go through these, so that a test can make one chosen new[] fail
// and see that a tool changes nothing. They must come as a set: memory from this new[] is freed by
// this delete[] only.
namespace
{
// Size in bytes of the new[] request that is to fail. Operator new[] sets it back to 0 as soon as
// it throws, so one arming gives at most one failure.
std::atomic<std::size_t> failingSize{0}; // 0: nothing fails
// Counts down only on requests of exactly failingSize bytes. With 2, the first two such arrays are
// made and the third throws.
std::atomic<int> failAfter{0};           // arrays of that size still made before the failure
} // namespace

// Replaces the global array new. The failure check comes before the real allocation, so a failed
// request takes no memory.
void* operator new[](std::size_t n)
{
    // Short-circuit order matters: failAfter is decremented only when the size matches, and the
    // post-decrement compares the old value. With failAfter 1, the first match sees 1 and goes on,
    // and the second sees 0 and fails. The n != 0 test keeps a zero-size request from matching the
    // disarmed value 0.
    if (n != 0 && n == failingSize.load() && failAfter-- == 0)
    {
        failingSize = 0;
        throw std::bad_alloc();
    }
    // A zero-size request still gets a distinct non-null block, because malloc(1) is asked
    // instead.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    // A real exhaustion throws like the standard operator instead of returning null.
    throw std::bad_alloc();
}
// The nothrow form never fails on demand; a null from malloc is its normal failure result.
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept { return std::malloc(n ? n : 1); }
// Every array delete form frees with std::free, matching the malloc above.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }

using namespace windowtest;

namespace
{
// The volume is 16 x 14 x 12, so each buffer holds 2688 voxels; tests index them as x + W * (y + H
// * z), x fastest, the same order voxels() returns them in.
constexpr unsigned W = 16, H = 14, D = 12;
// Per-axis voxel sizes given to every buffer addBuffer makes. The smallest, 0.8 along x, is the
// one the Gaussian refusal messages divide the kernel's limit by: 26.64 voxels times 0.8 gives the
// 21.31 bound.
const float spacing[3] = {0.8f, 1.0f, 1.25f};

// Square of a signed difference, used for the distance tests in greyVoxel.
int sq(int v) { return v * v; }

// A grey volume: a tube along x near one edge, a blob at the centre voxel (8, 7, 6), and a closed
// shell (255) around a dark cavity holding one brighter voxel; a faint ramp elsewhere. The three
// parts do not touch one another.
unsigned char greyVoxel(unsigned x, unsigned y, unsigned z)
{
    // Coordinates are turned into signed ints so that differences such as X - 8 may go below 0
    // before squaring.
    const int X = int(x), Y = int(y), Z = int(z);
    // The shell's box spans x 11..15 (up to the last column), y 9..13 and z 6..10; the cavity is
    // the box one voxel in from it on each side, x 12..14, y 10..12, z 7..9.
    const bool shell = X >= 11 && Y >= 9 && Y <= 13 && Z >= 6 && Z <= 10;
    const bool cavity = X >= 12 && X <= 14 && Y >= 10 && Y <= 12 && Z >= 7 && Z <= 9;
    // The cavity is tested before the shell because its box lies inside the shell's. Only (13, 11,
    // 8) gets 90; the rest of the cavity is 0.
    if (cavity)
        return X == 13 && Y == 11 && Z == 8 ? 90 : 0;
    if (shell)
        return 255;
    // Sphere of radius 2.5 around (8, 7, 6), kept in integers by scaling by 4. For example, (10,
    // 8, 6) gives 4 * (4 + 1) = 20, which is at most 25, so it is blob; (10, 9, 6) gives 32 and is
    // not.
    if (4 * (sq(X - 8) + sq(Y - 7) + sq(Z - 6)) <= 25)
        return 230;
    // For each x, the (y, z) pairs within squared distance 2 of (3, 2) form the 3 x 3 square y
    // 2..4, z 1..3. The tube therefore runs the whole length in x and reaches both x faces.
    if (sq(Y - 3) + sq(Z - 2) <= 2)
        return 200;
    // The ramp stays within 20..30, below both the mask's 200 and the flood fill's 128; (0, 0, 0)
    // gives 20.
    return static_cast<unsigned char>(20 + (X + 2 * Y + 3 * Z) % 11);
}

// The tube, the blob and the shell as 255 on 0.
unsigned char maskVoxel(unsigned x, unsigned y, unsigned z) { return greyVoxel(x, y, z) >= 200 ? 255 : 0; }

// Deleter for the rasters the direct filter calls return. It frees the voxel array with delete[]
// and then the record, and does nothing for a null record.
struct FreeRaster
{
    void operator()(Byte3DImage* r) const
    {
        if (r)
            delete[] r->data;
        delete r;
    }
};
using Raster = std::unique_ptr<Byte3DImage, FreeRaster>;

// The product is taken in std::size_t from its first factor on, so the voxel count is not formed
// in unsigned arithmetic.
std::vector<unsigned char> voxels(Byte3DImage const* r)
{
    return {r->data, r->data + std::size_t(r->size[0]) * r->size[1] * r->size[2]};
}

// The direct calls, with the tools' conversions.
using FF = ImageFilters<float>;
using UF = ImageFilters<unsigned char>;
// The direct calls go through these, so each expected result passes the same Kx2Itk conversions as
// the tools' results. A constant input comes back from stretched() as 255 everywhere (see the last
// test), but unchanged from copied().
FF::ImagePointer floats(Byte3DImage* b) { return Kx2Itk<float>::getItk(b); }
UF::ImagePointer bytes(Byte3DImage* b) { return Kx2Itk<unsigned char>::getItk(b); }
Byte3DImage* stretched(FF::ImagePointer i) { return Kx2Itk<float>::getKXNormalized(i); }
Byte3DImage* stretched(UF::ImagePointer i) { return Kx2Itk<unsigned char>::getKXNormalized(i); }
Byte3DImage* copied(UF::ImagePointer i) { return Kx2Itk<unsigned char>::getKX(i); }
// Seed index in x, y, z order, the order the seed rows are written in.
itk::Index<3> index(long x, long y, long z) { return {{x, y, z}}; }

using Parameters = std::vector<std::pair<char const*, char const*>>;

// One run of a tool from its button: what is set before, and what the user then sees.
struct ToolCase
{
    // Shown by SCOPED_TRACE when an expectation fails.
    char const* label;
    // Passed to runTool. On a refusal it is also expected as the box title and as the start of its
    // text, "<tool> failed".
    char const* tool;
    // Set before the run; check() restores each one's earlier value afterwards.
    Parameters parameters;
    int input;                 // buffer row: 0 grey volume, 1 mask, 2 constant 7
    // Added to the seed list and made current before the run, as "x y z".
    char const* seedRow;       // current seed row, or null for none
    // Expected text of the new buffer row. It is read only when message is null.
    char const* name;          // result name; null when the tool refuses
    // Called only when the run is expected to add a buffer. Its returned raster is owned by a
    // Raster and freed after the comparison.
    std::function<Byte3DImage*(Byte3DImage*)> expected; // the direct call on the input
    // Null means the run must succeed. Otherwise it must appear in the one critical box, and no
    // buffer may be added.
    char const* message;       // part of the refusal's message
    std::uint64_t checksum = 0; // when not 0, of the result as the tool made it before non-finite checks
};

// FNV-1a of a raster's voxels.
std::uint64_t checksum(Byte3DImage const* r)
{
    // The hash starts from the FNV-1a offset basis. Each byte is XORed in and then multiplied by
    // the FNV prime, so the value depends on voxel order as well as content.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char v : voxels(r))
        h = (h ^ v) * 1099511628211ull;
    return h;
}

class VolumeToolsTest : public WindowTest
{
protected:
    // The thread count is set before the base SetUp, so the window and every filter made
    // afterwards start with it.
    void SetUp() override
    {
        // One ITK thread: the float filters then sum in one fixed order, so that the tools and the
        // direct calls agree voxel for voxel.
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
        WindowTest::SetUp();
    }

    // The buffer gets the shared spacing and is appended to the window's list under the given
    // name. The returned raster can still be changed afterwards, as addFineGreyBuffer does.
    Byte3DImage* addBuffer(std::function<unsigned char(unsigned, unsigned, unsigned)> const& value,
                           char const* name, unsigned w = W, unsigned h = H, unsigned d = D)
    {
        Byte3DImage* raster = newBuffer(w, h, d, value);
        std::copy(spacing, spacing + 3, raster->spacing);
        win().appendToImages(raster, name);
        return raster;
    }
    // The order fixes the rows ToolCase::input refers to: 0 grey, 1 mask, 2 constant 7.
    void addTheThreeBuffers()
    {
        addBuffer(greyVoxel, "grey");
        addBuffer(maskVoxel, "mask");
        addBuffer([](unsigned, unsigned, unsigned) { return 7; }, "constant");
    }
    // A fourth buffer: the grey volume with the sample volume's voxel size, 0.4 on every axis.
    void addFineGreyBuffer()
    {
        // This becomes row 3. With voxels of 0.4, the Gaussian bound halves to 10.65, which the
        // refusal and acceptance cases at row 3 rely on.
        Byte3DImage* fine = addBuffer(greyVoxel, "fine");
        std::fill(fine->spacing, fine->spacing + 3, 0.4f);
    }

    QListWidget* bufferList() { return find<QListWidget>("listWidgetBuffers"); }
    // The text of a buffer row, which holds the name a tool gave its result.
    QString rowName(int row) { return bufferList()->item(row)->text(); }

    // Runs the case's tool on a window holding the three buffers and checks what it added, or that
    // it refused with its message and added nothing. Parameters and seed rows are set back after.
    void check(ToolCase const& c)
    {
        // Every expectation inside this call is reported with the case's label.
        SCOPED_TRACE(c.label);
        std::vector<QString> saved;
        for (auto const& [name, value] : c.parameters)
        {
            // The previous text is saved before the new one is set, so the restore loop at the end
            // can put each parameter back by index.
            saved.push_back(win().getParameter(name));
            setParameter(name, value);
        }
        auto* seeds = find<QListWidget>("listWidgetSeed");
        if (c.seedRow)
        {
            // The seed is added last and made current, since the tools read the current seed row.
            seeds->addItem(c.seedRow);
            seeds->setCurrentRow(seeds->count() - 1);
        }
        // The tools act on the current buffer, so the input row is selected before the run.
        selectBuffer(c.input);
        Byte3DImage* input = images()[std::size_t(c.input)];
        // A copy of the input's voxels, taken to catch a tool that writes into its input in place.
        const std::vector<unsigned char> before = voxels(input);
        // The number of buffers before the run. On success the result must be at index count.
        const std::size_t count = images().size();
        // The four display channels before the run. Neither a refusal nor a success may change
        // them.
        Byte3DImage* shown[4];
        for (unsigned k = 0; k < 4; ++k)
            shown[k] = view().getImage(k);

        Dialogs dialogs;
        // On a refusal the expected box is answered with OK. On success no dialog is queued, so
        // any box that appears is recorded and fails the empty check below.
        if (c.message)
            dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { runTool(c.tool); });

        // These hold for both outcomes: input untouched, the same current row, the normal cursor
        // back, and no channel switched to the result.
        EXPECT_EQ(voxels(input), before) << "the input changed";
        EXPECT_EQ(bufferList()->currentRow(), c.input);
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ(view().getImage(k), shown[k]) << "channel " << k << " changed";
        if (c.message)
        {
            // A refusal must leave the buffer count as it was.
            EXPECT_EQ(images().size(), count) << "a refused run added a buffer";
            ASSERT_EQ(dialogs.seen().size(), 1u);
            EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(dialogs.seen()[0].text.contains(c.message)) << dialogs.seen()[0].text.toStdString();
            // The message starts with the tool's name and "failed", and the box is titled with the
            // tool's name.
            EXPECT_TRUE(dialogs.seen()[0].text.startsWith(QString(c.tool) + " failed"));
            EXPECT_EQ(dialogs.seen()[0].title, c.tool);
        }
        else
        {
            // On failure, the texts of any unexpected boxes are printed.
            EXPECT_TRUE(dialogs.seen().empty()) << dialogs.texts().join('\n').toStdString();
            // ASSERT, not EXPECT: the lines below index the new row and the last record, which
            // would not exist if nothing was added.
            ASSERT_EQ(images().size(), count + 1);
            ASSERT_EQ(bufferList()->count(), int(count + 1));
            // A new result is appended, so it is the last record and sits at row count.
            Byte3DImage* result = images().back();
            EXPECT_EQ(rowName(int(count)), c.name);
            for (int a = 0; a < 3; ++a)
            {
                // The result keeps the input's grid, both in voxel counts and in voxel sizes.
                EXPECT_EQ(result->size[a], input->size[a]) << "axis " << a;
                EXPECT_EQ(result->spacing[a], input->spacing[a]) << "axis " << a;
            }
            // The direct call runs on the same, unchanged input. Its raster is freed when this
            // Raster leaves scope.
            const Raster expected(c.expected(input));
            EXPECT_EQ(voxels(result), voxels(expected.get()));
            if (c.checksum)
            {
                // The actual checksum is printed in hex on a mismatch, in the same form the cases
                // write it.
                EXPECT_EQ(checksum(result), c.checksum) << std::hex << checksum(result);
            }
        }

        // Parameters go back in the order they were set, each to the text saved before this case.
        for (std::size_t i = 0; i < saved.size(); ++i)
            setParameter(c.parameters[i].first, saved[i]);
        // The seed list is emptied, so the next case starts with no current seed.
        seeds->clear();
    }

    std::vector<Byte3DImage*> snapshot() { return images(); }
};

// The 16 cases append rows 3..18 in order, so case i lands in row 3 + i: the flood fills in rows
// 11 and 12, the mask's hole fills in 15 and 16, and the grey hole fill in 17.
TEST_F(VolumeToolsTest, EachToolAddsItsFilterResult)
{
    addTheThreeBuffers();
    const ToolCase cases[] = {
        {"gaussian", "gaussian", {{"gaussianSigma", "1.5"}}, 0, nullptr, "gaussFiltered",
         [](Byte3DImage* b) { return stretched(FF::gaussianFilter(floats(b), 1.5f)); }, nullptr},
        {"vesselness", "vesselness", {{"vesselnessSigma", "1"}}, 0, nullptr, "vesselness",
         [](Byte3DImage* b) { return stretched(FF::hessianFilter(floats(b), 1.0f)); }, nullptr},
        // The stretch undoes the input's scale but for rounding, which shows here in one voxel.
        {"multiscale vesselness, input scaled", "multiscaleVesselness", {}, 0, nullptr, "multiscaleVesselness",
         [](Byte3DImage* b) {
             // The same conversion as floats(), but with a second argument to getItk, followed by
             // the scales 1 to 5 in 3 steps used by the later "form's values" case.
             return stretched(FF::multiscaleHessianAlgorithmG(Kx2Itk<float>::getItk(b, 0.003921568), 1.0f, 5.0f, 3));
         },
         nullptr},
        {"dilate 2.7 dilates by 2", "dilate", {{"dilateRadius", "2.7"}}, 0, nullptr, "dilated2.7",
         [](Byte3DImage* b) { return stretched(UF::dilate(bytes(b), 2.0f)); }, nullptr},
        {"erode 1.5", "erode", {{"erodeRadius", "1.5"}}, 0, nullptr, "eroded1.5",
         [](Byte3DImage* b) { return stretched(UF::erode(bytes(b), 1.0f)); }, nullptr},
        {"white top-hat reads its own row", "whiteTopHat", {{"whiteTopHatRadius", "2"}, {"blackTopHatRadius", "0"}},
         0, nullptr, "whiteTopHat", [](Byte3DImage* b) { return stretched(FF::whiteTopHat(floats(b), 2.0f)); },
         nullptr},
        {"black top-hat reads its own row", "blackTopHat", {{"blackTopHatRadius", "2"}, {"whiteTopHatRadius", "0"}},
         0, nullptr, "blackTopHat", [](Byte3DImage* b) { return stretched(FF::blackTopHat(floats(b), 2.0f)); },
         nullptr},
        {"threshold", "threshold", {{"thresholdMin", "100"}, {"thresholdMax", "210"}}, 0, nullptr, "threshold",
         [](Byte3DImage* b) { return stretched(UF::thresholdFilter(bytes(b), 100, 210)); }, nullptr},
        {"flood fill from the centre (the blob)", "floodFill", {}, 0, nullptr, "floodFill",
         [](Byte3DImage* b) { return stretched(UF::regionGrowing(bytes(b), 128, 255, index(8, 7, 6))); }, nullptr},
        {"flood fill from the seed row (the tube)", "floodFill", {{"floodFillMin", "150"}}, 0, "0 3 2", "floodFill",
         [](Byte3DImage* b) { return stretched(UF::regionGrowing(bytes(b), 150, 255, index(0, 3, 2))); }, nullptr},
        {"level set from the centre", "levelSetChanVese",
         {{"levelSetChanVeseIterations", "3"}, {"levelSetChanVeseInitialDistance", "2"}, {"levelSetChanVeseRms", "0"},
          {"levelSetChanVeseEpsilon", "1.5"}, {"levelSetChanVeseCurvatureWeight", "0.2"},
          {"levelSetChanVeseAreaWeight", "0.7"}, {"levelSetChanVeseReinitialization", "0.3"},
          {"levelSetChanVeseVolumeWeight", "0.1"}, {"levelSetChanVeseVolume", "50"},
          {"levelSetChanVeseLambda1", "1"}, {"levelSetChanVeseLambda2", "1.25"}},
         0, nullptr, "levelsetChanVese",
         [](Byte3DImage* b) {
             return stretched(ImageFilters2<float>::levelSetChanVese(floats(b), index(8, 7, 6), 3, 2, 0, 1.5, 0.2,
                                                                     0.7, 0.3, 0.1, 50, 1, 1.25));
         },
         nullptr},
        {"level set from the seed row", "levelSetChanVese", {{"levelSetChanVeseIterations", "2"}}, 0, "13 11 8",
         "levelsetChanVese",
         [](Byte3DImage* b) {
             return stretched(
                 ImageFilters2<float>::levelSetChanVese(floats(b), index(13, 11, 8), 2, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1));
         },
         nullptr},
        // Foreground 255 fills the cavity; foreground 0 fills the enclosed blob of the mask.
        {"white hole fill", "whiteForegroundHoleFill", {}, 1, nullptr, "whiteForegroundHoleFill",
         [](Byte3DImage* b) { return copied(UF::holeFill(bytes(b), 255)); }, nullptr},
        {"black hole fill", "blackForegroundHoleFill", {}, 1, nullptr, "blackForegroundHoleFill",
         [](Byte3DImage* b) { return copied(UF::holeFill(bytes(b), 0)); }, nullptr},
        {"white hole fill of the grey volume", "whiteForegroundHoleFill", {}, 0, nullptr, "whiteForegroundHoleFill",
         [](Byte3DImage* b) { return copied(UF::holeFill(bytes(b), 255)); }, nullptr},
        {"skeleton", "skeletonFromBinary", {}, 1, nullptr, "skeleton",
         [](Byte3DImage* b) { return stretched(UF::skeletonFromBinary(bytes(b))); }, nullptr},
    };
    // Each case adds its row after the previous one's, which fixes the row numbers used below.
    for (ToolCase const& c : cases)
        check(c);

    // The hand-made volume makes the results differ from their inputs where the tools' choices show.
    auto result = [&](int row) { return voxels(images()[std::size_t(row)]); };
    // The inputs' voxels, read after the runs; check() has already shown that no run changed them.
    const std::vector<unsigned char> grey = result(0), mask = result(1);
    // Linear index in the layout the buffers share: x fastest, then y, then z.
    auto at = [](unsigned x, unsigned y, unsigned z) { return x + W * (y + H * z); };
    // The centre (8, 7, 6) is the blob's voxel of 230, within the default range 128..255, so the
    // fill grows there. The ramp at 20..30 separates it from the tube.
    EXPECT_EQ(result(11)[at(8, 7, 6)], 255) << "the flood fill from the centre grows the blob";
    EXPECT_EQ(result(11)[at(0, 3, 2)], 0) << "... and not the tube";
    // The seed (0, 3, 2) lies on the tube's axis with value 200, inside the range 150..255 set for
    // this case.
    EXPECT_EQ(result(12)[at(0, 3, 2)], 255) << "the flood fill from the seed row grows the tube";
    EXPECT_EQ(result(12)[at(8, 7, 6)], 0);
    // With foreground 255, the cavity's 0 voxels are enclosed by the shell and are filled.
    EXPECT_EQ(result(15)[at(13, 11, 8)], 255) << "white hole fill: the cavity of the mask filled";
    EXPECT_EQ(result(16)[at(8, 7, 6)], 0) << "black hole fill: the enclosed blob of the mask filled with 0";
    // With foreground 0, the tube is 255 but reaches the volume's faces, so it is not enclosed and
    // keeps its value.
    EXPECT_EQ(result(16)[at(0, 3, 2)], 255) << "the tube touches the box and stays";
    EXPECT_EQ(result(17)[at(13, 11, 8)], 255) << "grey volume: the cavity and its brighter voxel filled";
    // (0, 0, 0) holds the ramp's 20; the hole fill keeps it at 20 instead of stretching the range.
    EXPECT_EQ(result(17)[at(0, 0, 0)], grey[at(0, 0, 0)]) << "copied, not stretched";
}

// A constant volume has no holes. Both fills hand back the input as it is, which the direct call
// models as a plain copy.
TEST_F(VolumeToolsTest, HoleFillOfAConstantBufferAddsACopy)
{
    addTheThreeBuffers();
    auto constant = [](Byte3DImage* b) { return copied(bytes(b)); };
    check({"white", "whiteForegroundHoleFill", {}, 2, nullptr, "whiteForegroundHoleFill", constant, nullptr});
    check({"black", "blackForegroundHoleFill", {}, 2, nullptr, "blackForegroundHoleFill", constant, nullptr});
    // Row 3 is the white fill's result. A stretch would have turned the constant 7 into 255, as
    // the Gaussian of the constant does in a later test.
    EXPECT_EQ(voxels(images()[3]), std::vector<unsigned char>(W * H * D, 7)) << "7 stays 7: not stretched";
}

// The dilate radius is left at its form value, which gives the name "dilated2".
TEST_F(VolumeToolsTest, RunningATwiceAddsTwoRowsOfTheSameName)
{
    addTheThreeBuffers();
    selectBuffer(0);
    runTool("dilate");
    runTool("dilate");
    ASSERT_EQ(images().size(), 5u);
    EXPECT_EQ(rowName(3), "dilated2");
    EXPECT_EQ(rowName(4), "dilated2");
    // Two separate records with equal voxels: the second run does not reuse the first result.
    EXPECT_NE(images()[3], images()[4]);
    EXPECT_EQ(voxels(images()[3]), voxels(images()[4]));
    // No channel was set in this test, so all four stay null after both runs.
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(view().getImage(k), nullptr) << "a result is shown in no channel";
}

// A text that does not convert counts as 0: the tool runs with 0, or the filter's refusal of 0 is
// shown and nothing is added. Counts the filters cannot use are refused before any work.
TEST_F(VolumeToolsTest, ParameterTextsThatDoNotConvertAndCountsBelowRange)
{
    // Cases that convert to 0 and run come first, then refusals. A few refusal texts are matched
    // by a fragment such as "igma" or "hreshold", so either capitalisation passes.
    addTheThreeBuffers();
    const ToolCase cases[] = {
        {"gaussian sigma abc", "gaussian", {{"gaussianSigma", "abc"}}, 0, nullptr, "gaussFiltered",
         [](Byte3DImage* b) { return stretched(FF::gaussianFilter(floats(b), 0)); }, nullptr},
        {"dilate radius abc", "dilate", {{"dilateRadius", "abc"}}, 0, nullptr, "dilated0",
         [](Byte3DImage* b) { return stretched(UF::dilate(bytes(b), 0)); }, nullptr},
        {"threshold min abc", "threshold", {{"thresholdMin", "abc"}}, 0, nullptr, "threshold",
         [](Byte3DImage* b) { return stretched(UF::thresholdFilter(bytes(b), 0, 255)); }, nullptr},
        {"flood fill max abc", "floodFill", {{"floodFillMax", "abc"}}, 0, nullptr, "floodFill",
         [](Byte3DImage* b) { return stretched(UF::regionGrowing(bytes(b), 128, 0, index(8, 7, 6))); }, nullptr},
        {"level set iterations 2.5", "levelSetChanVese", {{"levelSetChanVeseIterations", "2.5"}}, 0, nullptr,
         "levelsetChanVese",
         [](Byte3DImage* b) {
             return stretched(
                 ImageFilters2<float>::levelSetChanVese(floats(b), index(8, 7, 6), 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1));
         },
         nullptr},
        {"vesselness sigma abc", "vesselness", {{"vesselnessSigma", "abc"}}, 0, nullptr, nullptr, nullptr, "igma"},
        {"threshold max abc", "threshold", {{"thresholdMax", "abc"}}, 0, nullptr, nullptr, nullptr, "hreshold"},
        {"multiscale min abc", "multiscaleVesselness", {{"vesselnessMinStd", "abc"}}, 0, nullptr, nullptr, nullptr,
         "The smallest scale must be a finite number above 0, not 0."},
        {"multiscale scales abc", "multiscaleVesselness", {{"vesselnessNoOfScales", "abc"}}, 0, nullptr, nullptr,
         nullptr, "The number of scales must be at least 1, not 0."},
        {"multiscale scales -2", "multiscaleVesselness", {{"vesselnessNoOfScales", "-2"}}, 0, nullptr, nullptr,
         nullptr, "The number of scales must be at least 1, not -2."},
        {"level set epsilon abc", "levelSetChanVese", {{"levelSetChanVeseEpsilon", "abc"}}, 0, nullptr, nullptr,
         nullptr, "psilon"},
        {"level set iterations -1", "levelSetChanVese", {{"levelSetChanVeseIterations", "-1"}}, 0, nullptr, nullptr,
         nullptr, "The number of iterations must not be negative, not -1."},
        {"dilate radius -3", "dilate", {{"dilateRadius", "-3"}}, 0, nullptr, nullptr, nullptr,
         "The radius must not be negative"},
    };
    // Accepted cases add rows, while refused cases leave the count as it was, so check() compares
    // each case against the count at its own start.
    for (ToolCase const& c : cases)
        check(c);
}

// A parameter with which a filter would break down is refused, named as its row, with the range of
// usable values: one critical box titled with the tool, no buffer. Before, each of these added a
// buffer of one grey level. The multi-scale sigmas were refused already.
TEST_F(VolumeToolsTest, ParametersAFilterCannotComputeWithAreRefused)
{
    // Row 3, the fine grey buffer, is the input of the one case that checks the bound at voxel
    // size 0.4.
    addTheThreeBuffers();
    addFineGreyBuffer();
    struct Refusal
    {
        char const* tool;
        char const* parameter;
        char const* value;
        int input;
        // A QString so that the shared pieces below can be joined into it.
        QString message; // part of it
    };
    // The grey buffer's smallest voxel size is 0.8 (along x): the kernel's 26.64 voxels are 21.31 there.
    const QString range = "gaussianSigma must lie between -21.31 and 21.31 for this volume, not ";
    const QString kernel = ": the smoothing kernel can be computed up to a sigma of 26.64 voxels (voxel size 0.8 along x).";
    // Shared tail of the messages for parameters that only need to be finite.
    const QString finite = " must be a finite number, at most 3.40282e+38 in magnitude, not ";
    // Shared tail for parameters that must also be above 0.
    const QString positive = " must be a finite number above 0, at most 3.40282e+38 in magnitude, not ";
    const Refusal refusals[] = {
        {"gaussian", "gaussianSigma", "nan", 0, range + "nan" + kernel},
        {"gaussian", "gaussianSigma", "inf", 0, range + "inf" + kernel},
        {"gaussian", "gaussianSigma", "1e308", 0, range + "inf" + kernel},
        {"gaussian", "gaussianSigma", "-inf", 0, range + "-inf" + kernel},
        {"gaussian", "gaussianSigma", "21.32", 0, range + "21.32" + kernel},
        {"gaussian", "gaussianSigma", "10.7", 3,
         "gaussianSigma must lie between -10.65 and 10.65 for this volume, not 10.7: the smoothing kernel can be "
         "computed up to a sigma of 26.64 voxels (voxel size 0.4 along x)."},
        {"vesselness", "vesselnessSigma", "nan", 0, "vesselnessSigma" + positive + "nan."},
        {"vesselness", "vesselnessSigma", "1e308", 0, "vesselnessSigma" + positive + "inf."},
        {"multiscaleVesselness", "vesselnessMinStd", "nan", 0, "The smallest scale must be a finite number above 0"},
        {"multiscaleVesselness", "vesselnessMaxStd", "1e308", 0, "The largest scale must be a finite number above 0"},
        {"levelSetChanVese", "levelSetChanVeseInitialDistance", "nan", 0,
         "levelSetChanVeseInitialDistance" + finite + "nan."},
        {"levelSetChanVese", "levelSetChanVeseInitialDistance", "1e308", 0,
         "levelSetChanVeseInitialDistance" + finite + "inf."},
        {"levelSetChanVese", "levelSetChanVeseLambda1", "nan", 0, "levelSetChanVeseLambda1" + finite + "nan."},
        {"levelSetChanVese", "levelSetChanVeseLambda2", "-inf", 0, "levelSetChanVeseLambda2" + finite + "-inf."},
        {"levelSetChanVese", "levelSetChanVeseEpsilon", "inf", 0,
         "levelSetChanVeseEpsilon must be a finite number above 2.22045e-16, at most 3.40282e+38 in magnitude, not "
         "inf."},
        {"levelSetChanVese", "levelSetChanVeseCurvatureWeight", "inf", 0,
         "levelSetChanVeseCurvatureWeight" + finite + "inf."},
        {"levelSetChanVese", "levelSetChanVeseAreaWeight", "nan", 0, "levelSetChanVeseAreaWeight" + finite + "nan."},
        {"levelSetChanVese", "levelSetChanVeseReinitialization", "-inf", 0,
         "levelSetChanVeseReinitialization" + finite + "-inf."},
        {"levelSetChanVese", "levelSetChanVeseVolumeWeight", "nan", 0,
         "levelSetChanVeseVolumeWeight" + finite + "nan."},
        {"levelSetChanVese", "levelSetChanVeseVolume", "1e308", 0, "levelSetChanVeseVolume" + finite + "inf."},
    };
    // Each refusal is run through check() with no seed row, no name and no expected call, so only
    // the message path is checked.
    for (Refusal const& r : refusals)
    {
        // label and message live until the end of this iteration, so the c_str() pointers handed
        // to check() stay valid during the call.
        const std::string label = std::string(r.parameter) + " " + r.value;
        const std::string message = r.message.toStdString();
        check({label.c_str(), r.tool, {{r.parameter, r.value}}, r.input, nullptr, nullptr, nullptr, message.c_str()});
    }
}

// Ordinary values add what they added before the checks, byte for byte (checksums taken then), the
// values at the edge of the Gaussian's range included; finite results of one value are still added.
TEST_F(VolumeToolsTest, OrdinaryValuesAndConstantResultsAreAddedAsBefore)
{
    // Four buffers, so row 3 is available for the 0.4 voxel size case. The results then start at
    // row 4.
    addTheThreeBuffers();
    addFineGreyBuffer();
    // Each call returns a lambda holding its own copy of sigma, so the cases do not share one
    // value.
    auto gaussian = [](float sigma) {
        return [sigma](Byte3DImage* b) { return stretched(FF::gaussianFilter(floats(b), sigma)); };
    };
    auto vesselness = [](float sigma) {
        return [sigma](Byte3DImage* b) { return stretched(FF::hessianFilter(floats(b), sigma)); };
    };
    // Cases with a checksum must match both the direct call and the fixed value. Cases without
    // one, including the constant results, are compared only with the direct call.
    const ToolCase cases[] = {
        {"gaussian 1.5", "gaussian", {{"gaussianSigma", "1.5"}}, 0, nullptr, "gaussFiltered", gaussian(1.5f), nullptr,
         0xaccadf44790b4c61},
        {"gaussian, the form's 3", "gaussian", {}, 0, nullptr, "gaussFiltered", gaussian(3.f), nullptr,
         0xf07d6c00210b48f8},
        {"gaussian -2", "gaussian", {{"gaussianSigma", "-2"}}, 0, nullptr, "gaussFiltered", gaussian(-2.f), nullptr,
         0x6339e18c73827c3d},
        {"gaussian 21.31, the largest the message names", "gaussian", {{"gaussianSigma", "21.31"}}, 0, nullptr,
         "gaussFiltered", gaussian(21.31f), nullptr, 0x1a361792b1cfd4ae},
        {"gaussian 10.65 on voxels of 0.4", "gaussian", {{"gaussianSigma", "10.65"}}, 3, nullptr, "gaussFiltered",
         gaussian(10.65f), nullptr, 0x8b1ddf9c237e96db},
        {"vesselness 1", "vesselness", {{"vesselnessSigma", "1"}}, 0, nullptr, "vesselness", vesselness(1.f), nullptr,
         0x70510687bd2e36e6},
        {"vesselness, the form's 2", "vesselness", {}, 0, nullptr, "vesselness", vesselness(2.f), nullptr,
         0xcdb4920c5e99b1b2},
        {"multiscale vesselness, the form's values", "multiscaleVesselness", {}, 0, nullptr, "multiscaleVesselness",
         [](Byte3DImage* b) {
             // The same call as in the first test. Here it is pinned to its checksum as well.
             return stretched(FF::multiscaleHessianAlgorithmG(Kx2Itk<float>::getItk(b, 0.003921568), 1.0f, 5.0f, 3));
         },
         nullptr, 0x9f052a1c53a5cc26},
        {"white top-hat 2", "whiteTopHat", {{"whiteTopHatRadius", "2"}}, 0, nullptr, "whiteTopHat",
         [](Byte3DImage* b) { return stretched(FF::whiteTopHat(floats(b), 2.0f)); }, nullptr, 0x7e070307782c54b1},
        {"black top-hat 2", "blackTopHat", {{"blackTopHatRadius", "2"}}, 0, nullptr, "blackTopHat",
         [](Byte3DImage* b) { return stretched(FF::blackTopHat(floats(b), 2.0f)); }, nullptr, 0xc132db3ba47fabb1},
        {"level set, the form's values", "levelSetChanVese", {}, 0, nullptr, "levelsetChanVese",
         [](Byte3DImage* b) {
             return stretched(
                 ImageFilters2<float>::levelSetChanVese(floats(b), index(8, 7, 6), 50, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1));
         },
         nullptr, 0xa0f35972411837c0},
        {"level set, RMS error nan: never stops early", "levelSetChanVese",
         {{"levelSetChanVeseRms", "nan"}, {"levelSetChanVeseIterations", "3"}}, 0, nullptr, "levelsetChanVese",
         [](Byte3DImage* b) {
             // The direct call uses an RMS of 0 with 3 iterations; the tool given nan must produce
             // the same voxels, so it too runs every iteration.
             return stretched(
                 ImageFilters2<float>::levelSetChanVese(floats(b), index(8, 7, 6), 3, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1));
         },
         nullptr},
        // One value everywhere: vesselness where nothing is tubular, a threshold that selects nothing, the
        // smoothing of a constant.
        {"vesselness of the constant buffer", "vesselness", {}, 2, nullptr, "vesselness", vesselness(2.f), nullptr},
        {"threshold selecting nothing", "threshold", {{"thresholdMin", "100"}, {"thresholdMax", "200"}}, 2, nullptr,
         "threshold", [](Byte3DImage* b) { return stretched(UF::thresholdFilter(bytes(b), 100, 200)); }, nullptr},
        {"gaussian of the constant buffer", "gaussian", {}, 2, nullptr, "gaussFiltered", gaussian(3.f), nullptr},
    };
    // Every case here is expected to add a row; none is a refusal.
    for (ToolCase const& c : cases)
        check(c);
    const std::size_t n = std::size_t(W) * H * D;
    // The 4 input buffers plus one row per case. The last three rows are the three constant-result
    // cases, in their listed order.
    const std::size_t added = 4 + std::size(cases);
    ASSERT_EQ(images().size(), added);
    // On the constant buffer, vesselness finds nothing tubular and gives 0 everywhere.
    EXPECT_EQ(voxels(images()[added - 3]), std::vector<unsigned char>(n, 0)) << "vesselness of a constant";
    EXPECT_EQ(voxels(images()[added - 2]), std::vector<unsigned char>(n, 0)) << "threshold selecting nothing";
    // A Gaussian of the constant 7 stays constant; the stretch then maps it to 255 everywhere.
    EXPECT_EQ(voxels(images()[added - 1]), std::vector<unsigned char>(n, 255)) << "smoothing of the constant 7";
}

// Every tool is tried in turn, with no current buffer.
TEST_F(VolumeToolsTest, WithoutACurrentBufferNoToolDoesAnything)
{
    addTheThreeBuffers();
    // Row -1 leaves no current buffer; the assertion below confirms that the window sees none.
    selectBuffer(-1);
    ASSERT_EQ(win().getCurrentImage(), nullptr);
    for (char const* tool : {"gaussian", "vesselness", "multiscaleVesselness", "dilate", "erode", "whiteTopHat",
                             "blackTopHat", "threshold", "floodFill", "levelSetChanVese", "whiteForegroundHoleFill",
                             "blackForegroundHoleFill", "skeletonFromBinary"})
    {
        SCOPED_TRACE(tool);
        Dialogs dialogs;
        // No box is queued, so any dialog a tool opened would be recorded and fail the check
        // below.
        dialogs.run([&] { runTool(tool); });
        EXPECT_TRUE(dialogs.seen().empty());
        EXPECT_EQ(images().size(), 3u);
        // The cursor must be the arrow again even though each tool returned early.
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
    }
}

// A buffer list whose buffers differ in size cannot come from the window itself, but should one
// appear, no tool adds a result whose size is not the first buffer's.
TEST_F(VolumeToolsTest, AResultOfAnotherSizeThanTheFirstBufferIsNotAdded)
{
    // The grey buffer in row 0 sets the reference size of 16 x 14 x 12.
    addBuffer(greyVoxel, "grey");
    // A 6 x 5 x 4 buffer made directly, which the window would not produce on its own.
    addBuffer(maskVoxel, "small", 6, 5, 4);
    // The small buffer is the input. Its threshold result has its own size, which differs from
    // that of the first buffer.
    selectBuffer(1);
    Dialogs dialogs;
    dialogs.button(QMessageBox::Ok);
    dialogs.run([&] { runTool("threshold"); });
    EXPECT_EQ(images().size(), 2u);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    // The message names both sizes, the result's first.
    EXPECT_TRUE(dialogs.seen()[0].text.contains("The result has 6 x 5 x 4 voxels, not the 16 x 14 x 12 of the buffers"))
        << dialogs.seen()[0].text.toStdString();
}

// ---- Crop ----

class CropTest : public VolumeToolsTest
{
protected:
    // Writes all six crop bounds as integer text, in the order min and max for x, then y, then z.
    void setBox(int xmin, int xmax, int ymin, int ymax, int zmin, int zmax)
    {
        setParameter("cropXmin", QString::number(xmin));
        setParameter("cropXmax", QString::number(xmax));
        setParameter("cropYmin", QString::number(ymin));
        setParameter("cropYmax", QString::number(ymax));
        setParameter("cropZmin", QString::number(zmin));
        setParameter("cropZmax", QString::number(zmax));
    }

    // Everything a crop changes, to tell that a refused one changed nothing.
    struct State
    {
        // Buffer record pointers: a crop must keep the same records in the same places.
        std::vector<Byte3DImage*> records;
        // Voxel array pointers, so that a refused crop that swapped in new arrays would be caught
        // even with equal contents.
        std::vector<unsigned char*> arrays;
        std::vector<std::vector<unsigned char>> contents;
        std::vector<std::vector<unsigned int>> sizes;
        std::vector<Byte3DImage*> channels;
        // Slider maxima for x, y, z followed by spin box maxima for x, y, z: six entries.
        std::vector<int> sliderMaxima;
        bool operator==(State const& o) const
        {
            // Two states are equal only when every part matches, which is how a refused crop is
            // shown to have changed nothing.
            return records == o.records && arrays == o.arrays && contents == o.contents && sizes == o.sizes &&
                   channels == o.channels && sliderMaxima == o.sliderMaxima;
        }
    };
    // Takes the state of every buffer, every channel and all six slice controls.
    State state()
    {
        State s;
        for (Byte3DImage* b : images())
        {
            s.records.push_back(b);
            s.arrays.push_back(b->data);
            s.contents.push_back(voxels(b));
            s.sizes.push_back({b->size[0], b->size[1], b->size[2]});
        }
        for (unsigned k = 0; k < 4; ++k)
            s.channels.push_back(view().getImage(k));
        for (char const* name : {"horizontalSlider_X", "horizontalSlider_Y", "horizontalSlider_Z"})
            s.sliderMaxima.push_back(find<QSlider>(name)->maximum());
        for (char const* name : {"spinBox_X", "spinBox_Y", "spinBox_Z"})
            s.sliderMaxima.push_back(find<QSpinBox>(name)->maximum());
        return s;
    }

    // Three buffers as a loaded volume leaves the view: slice controls over the whole volume, the
    // first buffer in every channel but green, which shows the last.
    void loadThree()
    {
        // After this call, row 0 is grey, row 1 the mask and row 2 the constant.
        addTheThreeBuffers();
        const int maxima[3] = {W - 1, H - 1, D - 1};
        char const* axes[3] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; ++a)
        {
            // Each axis's slider and spin box span 0..size - 1, and the spin box stands at its top
            // value.
            find<QSlider>(qPrintable(QString("horizontalSlider_") + axes[a]))->setMaximum(maxima[a]);
            find<QSpinBox>(qPrintable(QString("spinBox_") + axes[a]))->setMaximum(maxima[a]);
            find<QSpinBox>(qPrintable(QString("spinBox_") + axes[a]))->setValue(maxima[a]);
        }
        // Grey goes to the red, blue and alpha channels and the constant to green. Row 1 is left
        // current, so the crop does not act on the current row only.
        selectBuffer(0);
        click("setAsRChannel");
        click("setAsBChannel");
        click("setAsAChannel");
        selectBuffer(2);
        click("setAsGChannel");
        selectBuffer(1);
    }

    QImage icon(int row)
    {
        // Renders the row's icon at 16 x 16 in one format, so it can be compared with the resource
        // images pixel for pixel.
        return bufferList()->item(row)->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
    }
    static QImage iconFile(char const* mark)
    {
        // The resource icon named by a mark. Two marks are used here: "1111" and "0000".
        return QImage(QString(":/icons/icons/rgba_icon_%1.png").arg(mark)).convertToFormat(QImage::Format_RGB32);
    }
    // Whether a pick at the centre of the view hits a shown cross-section.
    bool pickAtCentre()
    {
        // The centre of the view in widget pixels.
        const int position[2] = {view().width() / 2, view().height() / 2};
        int voxel[3];
        // True when the centre pixel maps to a voxel of a shown cross-section, which fills voxel.
        return view().Coordinates2Dto3D(position, voxel);
    }
};

TEST_F(CropTest, RefusedBoxesChangeNothing)
{
    // The six cases below are all run against this single setup, and each must leave it exactly as
    // before.
    loadThree();
    struct Case
    {
        char const* label;
        int box[6]; // x min, x max, y min, y max, z min, z max
    };
    // Each case has at least one bound wrong: a maximum equal to the size along an axis, a
    // negative minimum, or a minimum not below its maximum.
    const Case cases[] = {
        {"the start values, all 0", {0, 0, 0, 0, 0, 0}},
        {"maximum equal to the size along x", {0, W, 0, H - 1, 0, D - 1}},
        {"maximum equal to the size along z", {0, W - 1, 0, H - 1, 0, D}},
        {"negative minimum along y", {0, W - 1, -1, H - 1, 0, D - 1}},
        {"minimum equal to the maximum", {0, W - 1, 3, 3, 0, D - 1}},
        {"minimum above the maximum", {5, 4, 0, H - 1, 0, D - 1}},
    };
    // Taken once. Since no case may change anything, every case is compared against this one
    // state.
    const State before = state();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.label);
        setBox(c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
        Dialogs dialogs;
        dialogs.run([&] { runTool("crop"); });
        // A refused box gives no dialog at all, and state() must match the one taken before.
        EXPECT_TRUE(dialogs.seen().empty());
        EXPECT_TRUE(state() == before);
    }
    // The start values as the form has them, text and all.
    for (char const* name : {"cropXmin", "cropXmax", "cropYmin", "cropYmax", "cropZmin", "cropZmax"})
        setParameter(name, "0");
    // Not wrapped in Dialogs: this crop is expected to give no box either.
    runTool("crop");
    EXPECT_TRUE(state() == before);
}

TEST_F(CropTest, EveryBufferIsCheckedAgainstTheBox)
{
    // Row 0 is 16 voxels wide in x.
    addBuffer(greyVoxel, "grey");
    // Row 1 is only 10 voxels wide in x. A box up to x 12 fits the first buffer but not this one.
    addBuffer(maskVoxel, "narrower", 10, H, D);
    setBox(0, 12, 0, H - 1, 0, D - 1); // inside the first buffer, beyond the second
    // A refusal would change nothing, so the whole state is compared afterwards.
    const State before = state();
    Dialogs dialogs;
    dialogs.run([&] { runTool("crop"); });
    EXPECT_TRUE(dialogs.seen().empty());
    EXPECT_TRUE(state() == before);
}

TEST_F(CropTest, CutsEveryBufferAndSetsTheControlsAndTheView)
{
    struct Case
    {
        char const* label;
        int box[6];
    };
    // Sizes after each crop: 2 x 14 x 12, the whole 16 x 14 x 12, and 9 x 11 x 5.
    const Case cases[] = {
        {"x 0..1, the rest whole", {0, 1, 0, H - 1, 0, D - 1}},
        {"the largest box", {0, W - 1, 0, H - 1, 0, D - 1}},
        {"an inner box", {3, 11, 2, 12, 5, 9}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Each case starts from a fresh window, since a crop shrinks every buffer of the one
        // before it.
        window.reset();
        WindowTest::SetUp();
        loadThree();
        // The cross-sections hidden by the user, and a seed row.
        for (char const* box : {"checkBox_X", "checkBox_Y", "checkBox_Z"})
            click(box);
        // The seed row must survive the crop unchanged.
        find<QListWidget>("listWidgetSeed")->addItem("1 2 3");
        // With all three check boxes cleared, nothing is hit at the centre. This shows the crop
        // turns them back on.
        EXPECT_FALSE(pickAtCentre()) << "every cross-section hidden";
        // Draws once from the full-size records before the crop.
        view().updateGL();

        // Record pointers before the crop. After it, images() must hold these same pointers.
        const std::vector<Byte3DImage*> records = images();
        // The expected contents after the crop: each buffer's voxels inside the box, gathered in
        // x-fastest order from the full-size layout.
        std::vector<std::vector<unsigned char>> boxes;
        for (Byte3DImage* b : records)
        {
            std::vector<unsigned char> inside;
            for (int z = c.box[4]; z <= c.box[5]; ++z)
                for (int y = c.box[2]; y <= c.box[3]; ++y)
                    for (int x = c.box[0]; x <= c.box[1]; ++x)
                        inside.push_back(b->data[x + W * (y + H * z)]);
            boxes.push_back(inside);
        }
        setBox(c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
        Dialogs dialogs;
        dialogs.run([&] { runTool("crop"); });
        EXPECT_TRUE(dialogs.seen().empty());
        // The cursor must be the arrow again once the crop has run.
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);

        ASSERT_EQ(images(), records) << "the same records in the same places";
        // Box lengths per axis, max minus min plus 1. The inner box 3..11 gives 9.
        const unsigned n[3] = {unsigned(c.box[1] - c.box[0] + 1), unsigned(c.box[3] - c.box[2] + 1),
                               unsigned(c.box[5] - c.box[4] + 1)};
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            for (int a = 0; a < 3; ++a)
            {
                // Each buffer now has the box's size, and its voxel sizes are unchanged.
                EXPECT_EQ(records[i]->size[a], n[a]) << "buffer " << i << " axis " << a;
                EXPECT_EQ(records[i]->spacing[a], spacing[a]);
            }
            EXPECT_EQ(voxels(records[i]), boxes[i]) << "buffer " << i;
        }
        char const* axes[3] = {"X", "Y", "Z"};
        for (int a = 0; a < 3; ++a)
        {
            auto* slider = find<QSlider>(qPrintable(QString("horizontalSlider_") + axes[a]));
            auto* spinBox = find<QSpinBox>(qPrintable(QString("spinBox_") + axes[a]));
            EXPECT_EQ(slider->maximum(), int(n[a]) - 1) << axes[a];
            EXPECT_EQ(spinBox->maximum(), int(n[a]) - 1) << axes[a];
            // Controls are set to the middle slice, n / 2. For x 0..1, n = 2 gives 1, which is the
            // maximum; for the inner box, 9 gives 4.
            EXPECT_EQ(spinBox->value(), int(n[a] / 2)) << axes[a];
            EXPECT_EQ(slider->value(), int(n[a] / 2)) << axes[a];
            // The crop checks every cross-section box again, even those the user had hidden.
            EXPECT_TRUE(find<QCheckBox>(qPrintable(QString("checkBox_") + axes[a]))->isChecked()) << axes[a];
        }
        EXPECT_TRUE(pickAtCentre()) << "the view shows the cross-sections the boxes say";
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ(view().getImage(k), records[0]) << "channel " << k;
        // Row 0's icon shows all four channels set. The other rows show none.
        EXPECT_EQ(icon(0), iconFile("1111"));
        EXPECT_EQ(icon(1), iconFile("0000"));
        EXPECT_EQ(icon(2), iconFile("0000"));
        EXPECT_EQ(find<QListWidget>("listWidgetSeed")->item(0)->text(), "1 2 3");
        // The view draws from the cropped records (the sanitizer build checks every read).
        view().updateGL();
        // Lets any queued repaint run while the cropped records are in place.
        QCoreApplication::processEvents();
    }
    {
        // The x 0..1 case as the user reads it.
        window.reset();
        WindowTest::SetUp();
        loadThree();
        setBox(0, 1, 0, H - 1, 0, D - 1);
        runTool("crop");
        EXPECT_EQ(find<QSlider>("horizontalSlider_X")->maximum(), 1);
        EXPECT_EQ(find<QSpinBox>("spinBox_X")->maximum(), 1);
        // With 2 voxels along x, the middle slice 2 / 2 = 1 is also the top value.
        EXPECT_EQ(find<QSpinBox>("spinBox_X")->value(), 1);
        for (Byte3DImage* b : images())
            EXPECT_EQ(b->size[0], 2u);
    }
}

TEST_F(CropTest, AFailedAllocationLeavesEveryBufferAsItWas)
{
    loadThree();
    // Every buffer's new array has this size, and it differs from the sizes the test's other
    // arrays use.
    setBox(1, 3, 2, 12, 1, 10); // 3 x 11 x 10 = 330 voxels per new array
    for (int made = 0; made < 3; ++made)
    {
        // made is the number of buffers whose new arrays are made before the failing one: 0, 1 or
        // 2.
        SCOPED_TRACE(made);
        const State before = state();
        // The count is set before the size, so no request of 330 bytes can meet the new size with
        // a stale count.
        failAfter = made; // the new arrays of the earlier buffers are made, then one fails
        failingSize = 330;
        Dialogs dialogs;
        dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { runTool("crop"); });
        // Disarms the failure in case no request of that size happened, so it cannot fire in a
        // later run.
        failingSize = 0;
        ASSERT_EQ(dialogs.seen().size(), 1u);
        // The whole box text: the tool's name, "failed" and the memory message on the next line.
        EXPECT_EQ(dialogs.seen()[0].text, "crop failed:\nThere is not enough memory for this tool.");
        // Even when one or two new arrays were already made, every buffer keeps its old array,
        // size and voxels, and the controls and channels stay as they were.
        EXPECT_TRUE(state() == before);
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
    }
    // Without a failure the same crop goes through.
    runTool("crop");
    // The box spans x 1..3, so row 2 is now 3 voxels wide.
    EXPECT_EQ(images()[2]->size[0], 3u);
}
} // namespace
