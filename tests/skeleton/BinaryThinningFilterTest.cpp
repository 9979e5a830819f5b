// The 3-D thinning filter: hand-made volumes with known skeletons, pipeline behaviour, and the
// filter's output, on one thread and on several, against a plain, voxel-by-voxel run of the thinning
// procedure on random volumes.

#include "ThinningReference.h"
#include "skeleton/itkBinaryThinningImageFilter3D.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkOutputWindow.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Image = itk::Image<unsigned char, 3>;
using Filter = itk::BinaryThinningImageFilter3D<Image, Image>;
using Voxel = std::array<int, 3>;

// A dense box of bytes stored with x fastest, then y, then z. This is the layout of the toolkit's
// image buffer, so toImage and fromImage copy it straight across.
struct Volume
{
  int nx = 0, ny = 0, nz = 0;
  std::vector<unsigned char> v;

  Volume(int x, int y, int z) : nx(x), ny(y), nz(z), v(std::size_t(x) * y * z, 0) {}
  // Writes without a bounds check, so callers must pass in-range coordinates. Example: in a 5x5x5
  // volume, (2, 1, 3) maps to index (3*5 + 1)*5 + 2 = 82.
  unsigned char& operator()(int x, int y, int z) { return v[(std::size_t(z) * ny + y) * nx + x]; }
  // Value at (x, y, z); 0 outside the volume.
  unsigned char at(int x, int y, int z) const
  {
    // Out-of-range reads give background, so a voxel on the image border sees 0 beyond it. The
    // "filling the image" shape cases rely on this.
    if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
      return 0;
    return v[(std::size_t(z) * ny + y) * nx + x];
  }
  // Lists object voxels in z, then y, then x order. The expected skeletons are written in this
  // same order, so tests compare the vectors directly with EXPECT_EQ.
  std::vector<Voxel> object() const
  {
    std::vector<Voxel> result;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          if (at(x, y, z))
            result.push_back({ x, y, z });
    return result;
  }
};

// Lists the voxels of an sx by sy by sz block whose low corner is (x0, y0, z0), in the same z-y-x
// order. Any size of zero or less gives an empty list.
std::vector<Voxel> box(int x0, int y0, int z0, int sx, int sy, int sz)
{
  std::vector<Voxel> result;
  for (int z = z0; z < z0 + sz; ++z)
    for (int y = y0; y < y0 + sy; ++y)
      for (int x = x0; x < x0 + sx; ++x)
        result.push_back({ x, y, z });
  return result;
}

// The region index stays at its default of zero. The bytes are copied unchanged, so values other
// than 0 and 1 reach the filter as they are.
Image::Pointer toImage(const Volume& vol)
{
  Image::Pointer image = Image::New();
  Image::RegionType region;
  region.SetSize({ { Image::SizeValueType(vol.nx), Image::SizeValueType(vol.ny), Image::SizeValueType(vol.nz) } });
  image->SetRegions(region);
  image->Allocate();
  std::copy(vol.v.begin(), vol.v.end(), image->GetBufferPointer());
  return image;
}

// Reads only the size of the buffered region and ignores its index. It copies exactly nx*ny*nz
// bytes from the start of the buffer.
Volume fromImage(const Image* image)
{
  auto const size = image->GetBufferedRegion().GetSize();
  Volume vol{ int(size[0]), int(size[1]), int(size[2]) };
  std::copy(image->GetBufferPointer(), image->GetBufferPointer() + vol.v.size(), vol.v.begin());
  return vol;
}

// Thins with the filter, on `threads` threads (0: the toolkit's default, all of them).
Volume thin(const Volume& in, unsigned threads = 0)
{
  // A new filter is made on each call, so no pipeline state carries over between runs.
  Filter::Pointer filter = Filter::New();
  filter->SetInput(toImage(in));
  if (threads > 0)
    filter->SetNumberOfWorkUnits(threads);
  filter->Update();
  return fromImage(filter->GetOutput());
}

struct ReferenceCounts
{
  int setBacks = 0;         // candidates set back to 1 in the re-check
  long checked = 0;         // simple-point tests made
  long disagreements = 0;   // of them, those where the filter's own test answers otherwise
};

// The thinning procedure run voxel by voxel on the whole volume, with the point tests on 27-byte
// neighbourhoods, the simple-point test by labelling: six directions per pass, candidates collected on
// the volume as it stands at the start of a direction, then removed in order if still simple. Every
// neighbourhood is also put to the filter's simple-point test, whose answers must agree.
Volume referenceThin(const Volume& in, ReferenceCounts& counts)
{
  // Input values are first reduced to 0 and 1. The point tests look for entries equal to 1, and
  // the result is compared byte for byte with the filter's 0/1 output.
  Volume vol = in;
  for (auto& c : vol.v)
    c = c ? 1 : 0;
  int lut[256];
  Filter::fillEulerLUT(lut);
  // Offset (dx, dy, dz) goes to entry (dx+1) + 3(dy+1) + 9(dz+1). So (-1,-1,-1) is entry 0, the
  // centre is entry 13, and (1,1,1) is entry 26.
  auto neighbourhood = [&vol](int x, int y, int z) {
    Filter::NeighborhoodType n;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          n[(dx + 1) + 3 * (dy + 1) + 9 * (dz + 1)] = vol.at(x + dx, y + dy, z + dz);
    return n;
  };
  // Only the labelling answer decides. The filter's test is run on the same neighbourhood just to
  // be counted against it.
  auto simple = [&counts](const Filter::NeighborhoodType& n) {
    bool const result = thinningtest::simpleByLabelling(n);
    ++counts.checked;
    counts.disagreements += Filter::isSimplePoint(n) != result;
    return result;
  };
  // The order is -y, +y, +x, -x, +z, -z. Removals in one direction change the border points of the
  // next, and the output must match the filter's exactly, so this order matters.
  Voxel const directions[6] = { { 0, -1, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { -1, 0, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
  // unchanged counts the directions in one pass that removed nothing. The loop stops only when all
  // six directions of a pass removed nothing.
  int unchanged = 0;
  do {
    unchanged = 0;
    for (auto const& d : directions) {
      std::vector<Voxel> candidates;
      for (int z = 0; z < vol.nz; ++z)
        for (int y = 0; y < vol.ny; ++y)
          for (int x = 0; x < vol.nx; ++x) {
            // A candidate is an object voxel whose neighbour in direction d is background. A
            // neighbour outside the volume counts as background.
            if (vol.at(x, y, z) != 1 || vol.at(x + d[0], y + d[1], z + d[2]) != 0)
              continue;
            Filter::NeighborhoodType const n = neighbourhood(x, y, z);
            int neighbours = 0;
            // Counts the object voxels among the 26 around the centre. A count of exactly one
            // marks an end point, which is kept; this is why lines and single-neighbour ends
            // survive whole.
            for (int i = 0; i < 27; ++i)
              neighbours += i != 13 && n[i] == 1;
            // Short-circuiting means simple(), and so the counts, run only on voxels that are not
            // end points and that pass Euler invariance.
            if (neighbours == 1 || !Filter::isEulerInvariant(n, lut) || !simple(n))
              continue;
            candidates.push_back({ x, y, z });
          }
      // Each candidate is removed on the live volume and tested again after the removals before
      // it. If it is no longer simple it goes back to 1, and the set-back is counted. Euler
      // invariance is not tested again here.
      bool noChange = true;
      for (auto const& c : candidates) {
        vol(c[0], c[1], c[2]) = 0;
        if (simple(neighbourhood(c[0], c[1], c[2]))) {
          noChange = false;
        } else {
          vol(c[0], c[1], c[2]) = 1;
          ++counts.setBacks;
        }
      }
      // A direction whose candidates were all set back still counts as unchanged.
      unchanged += noChange;
    }
  } while (unchanged < 6);
  return vol;
}

// ---------------------------------------------------------------------------------------------------

struct ShapeCase
{
  // size is the volume's extent; input lists the voxels set to 1; skeleton lists the expected
  // output voxels in the order object() returns them.
  const char* name;
  Voxel size;
  std::vector<Voxel> input;
  std::vector<Voxel> skeleton;
};

// Gives count voxels starting at from, moving by step each time. A step of (1, 1, 1) makes a line
// whose voxels touch only at corners.
std::vector<Voxel> line(Voxel from, Voxel step, int count)
{
  std::vector<Voxel> result;
  for (int i = 0; i < count; ++i)
    result.push_back({ from[0] + i * step[0], from[1] + i * step[1], from[2] + i * step[2] });
  return result;
}

// Each volume is thinned with the default number of threads. The output must equal the listed
// skeleton exactly and hold no value above 1.
TEST(BinaryThinning, ShapesThinToKnownSkeletons)
{
  std::vector<ShapeCase> const cases = {
    { "3x3x3 block", { 5, 5, 5 }, box(1, 1, 1, 3, 3, 3), { { 2, 2, 1 }, { 2, 2, 2 }, { 2, 2, 3 } } },
    { "3x3x3 block filling the image", { 3, 3, 3 }, box(0, 0, 0, 3, 3, 3), { { 1, 1, 0 }, { 1, 1, 1 }, { 1, 1, 2 } } },
    { "5x5x1 plate", { 7, 7, 3 }, box(1, 1, 1, 5, 5, 1), { { 3, 3, 1 } } },
    { "5x5x1 plate filling the image", { 5, 5, 1 }, box(0, 0, 0, 5, 5, 1), { { 2, 2, 0 } } },
    { "L of three voxels", { 4, 4, 3 }, { { 1, 1, 1 }, { 2, 1, 1 }, { 2, 2, 1 } }, { { 2, 2, 1 } } },
    { "2x2x2 block", { 4, 4, 4 }, box(1, 1, 1, 2, 2, 2), {} },
    { "2x2x7 bar along z", { 4, 4, 9 }, box(1, 1, 1, 2, 2, 7), {} },
    { "2x2x7 bar along x", { 9, 4, 4 }, box(1, 1, 1, 7, 2, 2), {} },
    { "4x4x4 block", { 6, 6, 6 }, box(1, 1, 1, 4, 4, 4), {} },
    { "single voxel", { 3, 3, 3 }, { { 1, 1, 1 } }, { { 1, 1, 1 } } },
    { "single voxel in the image corner", { 3, 3, 3 }, { { 0, 0, 0 } }, { { 0, 0, 0 } } },
    { "two face-adjacent voxels", { 4, 3, 3 }, { { 1, 1, 1 }, { 2, 1, 1 } }, { { 1, 1, 1 }, { 2, 1, 1 } } },
    { "line along x across the image", { 7, 3, 3 }, line({ 0, 1, 1 }, { 1, 0, 0 }, 7), line({ 0, 1, 1 }, { 1, 0, 0 }, 7) },
    { "line along y", { 3, 8, 3 }, line({ 1, 1, 1 }, { 0, 1, 0 }, 6), line({ 1, 1, 1 }, { 0, 1, 0 }, 6) },
    { "line along z", { 3, 3, 8 }, line({ 1, 1, 1 }, { 0, 0, 1 }, 6), line({ 1, 1, 1 }, { 0, 0, 1 }, 6) },
    { "diagonal line", { 7, 7, 7 }, line({ 1, 1, 1 }, { 1, 1, 1 }, 5), line({ 1, 1, 1 }, { 1, 1, 1 }, 5) },
    { "empty volume", { 4, 5, 6 }, {}, {} },
  };
  for (auto const& c : cases) {
    Volume in(c.size[0], c.size[1], c.size[2]);
    for (auto const& p : c.input)
      in(p[0], p[1], p[2]) = 1;
    Volume const out = thin(in);
    EXPECT_EQ(out.object(), c.skeleton) << c.name;
    for (unsigned char value : out.v)
      ASSERT_LE(value, 1) << c.name;
  }
}

TEST(BinaryThinning, AnyNonZeroValueIsObjectAndOutputIsZeroOrOne)
{
  // Voxels alternate between 2 and 255 in box order, starting with 2, to show that every non-zero
  // value is treated as object.
  Volume in(5, 5, 5);
  int k = 0;
  for (auto const& p : box(1, 1, 1, 3, 3, 3))
    in(p[0], p[1], p[2]) = (k++ % 2) ? 255 : 2;
  Volume const out = thin(in);
  // This is the same column as a 3x3x3 block of ones gives.
  EXPECT_EQ(out.object(), (std::vector<Voxel>{ { 2, 2, 1 }, { 2, 2, 2 }, { 2, 2, 3 } }));
  for (unsigned char value : out.v)
    EXPECT_LE(value, 1);
  // The line keeps its voxels as 1 whatever their input value.
  Volume lineIn(6, 3, 3);
  // The line spans the whole x extent, so both ends rely on outside voxels counting as background.
  for (int x = 0; x < 6; ++x)
    lineIn(x, 1, 1) = 200;
  Volume const lineOut = thin(lineIn);
  for (int x = 0; x < 6; ++x)
    EXPECT_EQ(lineOut.at(x, 1, 1), 1);
}

// The input has a non-zero region index, unequal spacing, an origin and a direction matrix that is
// not the identity. The output must carry all of them unchanged.
TEST(BinaryThinning, OutputKeepsInputGeometry)
{
  Image::Pointer image = Image::New();
  Image::RegionType region;
  // With this index, block voxel (x, y, z) lives at image index (2+x, -3+y, 4+z).
  region.SetIndex({ { 2, -3, 4 } });
  region.SetSize({ { 5, 6, 7 } });
  image->SetRegions(region);
  image->Allocate(true);
  Image::SpacingType spacing;
  spacing[0] = 0.5;
  spacing[1] = 1.25;
  spacing[2] = 2.0;
  image->SetSpacing(spacing);
  Image::PointType origin;
  origin[0] = 10;
  origin[1] = -5;
  origin[2] = 3.5;
  image->SetOrigin(origin);
  Image::DirectionType direction;
  direction.Fill(0);
  // The matrix is [[0,1,0],[-1,0,0],[0,0,1]], with determinant 1: a quarter turn about z.
  direction[0][1] = 1;
  direction[1][0] = -1;
  direction[2][2] = 1;
  image->SetDirection(direction);
  for (auto const& p : box(1, 1, 1, 3, 3, 3))
    image->SetPixel({ { 2 + p[0], -3 + p[1], 4 + p[2] } }, 1);

  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->Update();
  Image::Pointer out = filter->GetOutput();
  // Only the SmartPointer named out still holds the output image after this.
  filter = nullptr; // the output outlives the filter

  EXPECT_EQ(out->GetLargestPossibleRegion(), region);
  EXPECT_EQ(out->GetBufferedRegion(), region);
  EXPECT_EQ(out->GetSpacing(), spacing);
  EXPECT_EQ(out->GetOrigin(), origin);
  EXPECT_EQ(out->GetDirection(), direction);
  int count = 0;
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 5; ++x) {
        unsigned char const v = out->GetPixel({ { 2 + x, -3 + y, 4 + z } });
        // The expected column x = y = 2, z = 1..3 is the one found without geometry, so spacing,
        // origin and direction leave the thinning untouched.
        bool const onColumn = x == 2 && y == 2 && z >= 1 && z <= 3;
        EXPECT_EQ(v, onColumn ? 1 : 0) << x << "," << y << "," << z;
        count += v;
      }
  EXPECT_EQ(count, 3);
  // The input keeps its voxels.
  EXPECT_EQ(image->GetPixel({ { 3, -2, 5 } }), 1);
}

// The same filter and the same input image are reused, and the image's buffer is rewritten between
// the two updates.
TEST(BinaryThinning, RerunStartsFromTheInputAgain)
{
  Volume in(5, 5, 5);
  for (auto const& p : box(1, 1, 1, 3, 3, 3))
    in(p[0], p[1], p[2]) = 1;
  Image::Pointer image = toImage(in);
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->Update();
  EXPECT_EQ(fromImage(filter->GetOutput()).object().size(), 3u);

  // A plate replaces the block: the second run thins the new input, not the old output.
  std::fill(image->GetBufferPointer(), image->GetBufferPointer() + 125, 0);
  // A 5x5x1 plate at z = 2 that fills the slice thins to its centre voxel, as in the plate shape
  // cases.
  for (auto const& p : box(0, 0, 2, 5, 5, 1))
    image->SetPixel({ { p[0], p[1], p[2] } }, 1);
  // Writing through the buffer pointer and SetPixel does not change the image's modified time.
  // Modified() raises it so that Update() runs the filter again.
  image->Modified();
  filter->Update();
  EXPECT_EQ(fromImage(filter->GetOutput()).object(), (std::vector<Voxel>{ { 2, 2, 2 } }));
}

// With no input set, the pipeline throws itk::ExceptionObject instead of producing an output.
TEST(BinaryThinning, UpdateWithoutInputThrows)
{
  Filter::Pointer filter = Filter::New();
  EXPECT_THROW(filter->Update(), itk::ExceptionObject);
}

// The printed report must contain the line "Thinning image: " followed by a newline. CreateAnother
// must return an object of this same filter type.
TEST(BinaryThinning, NameAndPrintedReport)
{
  Filter::Pointer filter = Filter::New();
  EXPECT_STREQ(filter->GetNameOfClass(), "BinaryThinningImageFilter3D");
  std::ostringstream os;
  filter->Print(os);
  EXPECT_NE(os.str().find("Thinning image: \n"), std::string::npos) << os.str();
  itk::LightObject::Pointer another = filter->CreateAnother();
  EXPECT_NE(dynamic_cast<Filter*>(another.GetPointer()), nullptr);
}

// Collects the texts of the toolkit's debug channel.
class DebugCapture : public itk::OutputWindow
{
public:
  // Once installed as the process-wide output window, it keeps every debug text in order.
  ITK_DISALLOW_COPY_AND_MOVE(DebugCapture);
  using Self = DebugCapture;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(DebugCapture, itk::OutputWindow);
  // Only debug texts are overridden; other kinds of text go through the base class unchanged.
  void DisplayDebugText(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;

protected:
  DebugCapture() = default;
};

TEST(BinaryThinning, DebugTextsOnlyWhenDebugIsOn)
{
#ifdef NDEBUG
  GTEST_SKIP() << "the toolkit's debug texts are compiled out in release builds";
#else
  // The output window is global to the process, so the old one is kept and put back before any
  // check runs.
  itk::OutputWindow::Pointer previous = itk::OutputWindow::GetInstance();
  DebugCapture::Pointer capture = DebugCapture::New();
  itk::OutputWindow::SetInstance(capture);
  // The toolkit prints debug texts only when global warning display is on as well as the object's
  // debug flag.
  itk::Object::GlobalWarningDisplayOn();

  Volume in(4, 4, 4);
  in(1, 1, 1) = 1;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(toImage(in));
  filter->Update();
  // These are the texts seen from a filter without DebugOn. None are expected.
  std::size_t const silent = capture->texts.size();

  Filter::Pointer debugged = Filter::New();
  debugged->SetInput(toImage(in));
  debugged->DebugOn();
  debugged->Update();
  // Only the texts that the debugged filter added are kept.
  std::vector<std::string> const texts(capture->texts.begin() + std::ptrdiff_t(silent), capture->texts.end());
  itk::OutputWindow::SetInstance(previous);

  EXPECT_EQ(silent, 0u);
  char const* const expected[] = { "PrepareData Start", "PrepareData: Copy input to output", "PrepareData End",
                                   "GenerateData: Computing Thinning Image", "ComputeThinImage Start",
                                   "ComputeThinImage End" };
  // The expected texts must appear as an ordered subsequence, and other texts may come between
  // them. Each matched text must name the class.
  std::size_t next = 0;
  for (auto const& text : texts)
    if (next < 6 && text.find(expected[next]) != std::string::npos) {
      EXPECT_NE(text.find("BinaryThinningImageFilter3D"), std::string::npos) << text;
      ++next;
    }
  EXPECT_EQ(next, 6u) << "missing or out of order: " << (next < 6 ? expected[next] : "");
#endif
}

// ---------------------------------------------------------------------------------------------------

struct RandomCase
{
  const char* name;
  Voxel size;
  const char* kind; // "noise": each voxel object with the given density; "balls": union of balls
  double density;
  unsigned seed;
};

// The same seed always gives the same volume. uniform takes the top 24 bits of each 32-bit draw
// and divides by 2^24, giving values in [lo, hi).
Volume randomVolume(const RandomCase& c)
{
  std::mt19937 rng(c.seed);
  auto uniform = [&rng](double lo, double hi) { return lo + (hi - lo) * (rng() >> 8) / 16777216.0; };
  Volume vol(c.size[0], c.size[1], c.size[2]);
  if (std::string(c.kind) == "noise") {
    for (auto& v : vol.v)
      v = uniform(0, 1) < c.density ? 1 : 0;
    return vol;
  }
  // Balls of radius 1.5 to 4.5 are added at random centres until the newly set voxels reach
  // density times the volume size. Example: a 20x20x20 volume at 0.6 stops once 4800 voxels are
  // set. The last ball can push the total over that.
  std::size_t filled = 0;
  while (filled < vol.v.size() * c.density) {
    double const cx = uniform(0, vol.nx), cy = uniform(0, vol.ny), cz = uniform(0, vol.nz), r = uniform(1.5, 4.5);
    // The scan range is clamped to the volume, so balls near an edge are cut off.
    for (int z = std::max(0, int(cz - r)); z <= std::min(vol.nz - 1, int(cz + r)); ++z)
      for (int y = std::max(0, int(cy - r)); y <= std::min(vol.ny - 1, int(cy + r)); ++y)
        for (int x = std::max(0, int(cx - r)); x <= std::min(vol.nx - 1, int(cx + r)); ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r && !vol(x, y, z)) {
            vol(x, y, z) = 1;
            ++filled;
          }
  }
  return vol;
}

// Each volume is thinned once by the voxel-by-voxel procedure. The filter on 1, 2 and the default
// number of threads must then match it byte for byte.
TEST(BinaryThinning, MatchesVoxelByVoxelProcedureOnRandomVolumesOnAnyThreadCount)
{
  // The filter takes rows 56 voxels at a time: longer rows, and rows of 56 and 57, cross that.
  RandomCase const cases[] = {
    { "sparse noise", { 12, 11, 10 }, "noise", 0.2, 1 },
    { "half noise", { 12, 11, 10 }, "noise", 0.5, 2 },
    { "dense noise", { 12, 11, 10 }, "noise", 0.8, 3 },
    { "nearly full", { 9, 10, 11 }, "noise", 0.95, 4 },
    { "balls", { 22, 20, 18 }, "balls", 0.3, 5 },
    { "dense balls", { 20, 20, 20 }, "balls", 0.6, 6 },
    { "one slice thick", { 16, 15, 1 }, "noise", 0.6, 7 },
    { "one row thick", { 20, 1, 1 }, "noise", 0.7, 8 },
    { "one column thick", { 1, 14, 9 }, "noise", 0.6, 9 },
    { "two slices thick", { 14, 2, 13 }, "noise", 0.7, 10 },
    { "long rows, sparse noise", { 130, 7, 6 }, "noise", 0.15, 11 },
    { "long rows, dense balls", { 75, 16, 14 }, "balls", 0.5, 12 },
    { "rows of 56", { 56, 9, 8 }, "noise", 0.6, 13 },
    { "rows of 57", { 57, 8, 9 }, "balls", 0.4, 14 },
  };
  // One set of counts gathers across all cases, so the checks at the end apply to the whole run.
  ReferenceCounts counts;
  std::size_t removed = 0;
  for (auto const& c : cases) {
    Volume const in = randomVolume(c);
    Volume const expected = referenceThin(in, counts);
    for (unsigned threads : { 1u, 2u, 0u }) {
      Volume const out = thin(in, threads);
      EXPECT_EQ(out.v, expected.v) << c.name << ", threads " << threads << " (0: all)";
    }
    removed += in.object().size() - expected.object().size();
  }
  // The volumes exercise removals and the case of a candidate that is no longer simple when its
  // turn comes; the filter's simple-point test agrees with labelling on every neighbourhood met.
  EXPECT_GT(removed, 1000u);
  EXPECT_GT(counts.setBacks, 0);
  EXPECT_GT(counts.checked, 10000);
  EXPECT_EQ(counts.disagreements, 0);
}

// Only the single-thread result is compared here; the other thread counts must reproduce it byte
// for byte.
TEST(BinaryThinning, ThreadsSharingLargeVolumesGiveTheSameOutput)
{
  // Large enough for the work of each step to be shared out among the threads; the output on one thread
  // is checked against the plain procedure above.
  RandomCase const cases[] = {
    { "dense balls", { 256, 128, 128 }, "balls", 0.3, 21 },
    { "sparse noise", { 130, 96, 96 }, "noise", 0.12, 22 },
  };
  for (auto const& c : cases) {
    Volume const in = randomVolume(c);
    Volume const single = thin(in, 1);
    // The thinning must remove at least one voxel, so that agreement between thread counts
    // compares actual removals and not just unchanged copies of the input.
    EXPECT_LT(single.object().size(), in.object().size()) << c.name;
    for (unsigned threads : { 2u, 0u })
      EXPECT_EQ(thin(in, threads).v, single.v) << c.name << ", threads " << threads << " (0: all)";
  }
}

TEST(BinaryThinning, ImageWithoutVoxelsGivesEmptyOutput)
{
  // In each of these sizes at least one extent is zero, so the image holds no voxels. Update must
  // not throw, and the output keeps the empty region.
  for (auto const& size : { Voxel{ 0, 4, 4 }, Voxel{ 4, 0, 0 } }) {
    Image::Pointer image = Image::New();
    Image::RegionType region;
    region.SetSize({ { Image::SizeValueType(size[0]), Image::SizeValueType(size[1]), Image::SizeValueType(size[2]) } });
    image->SetRegions(region);
    image->Allocate(true);
    Filter::Pointer filter = Filter::New();
    filter->SetInput(image);
    ASSERT_NO_THROW(filter->Update());
    EXPECT_EQ(filter->GetOutput()->GetBufferedRegion(), region);
  }
}

} // namespace
