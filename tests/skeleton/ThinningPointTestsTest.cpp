// The point tests of 3-D thinning on plain 27-byte neighbourhoods: the Euler table, the
// Euler-invariance test and the simple-point test, checked against direct counts.

#include "ThinningReference.h"
#include "skeleton/Thinning.h"
#include "skeleton/itkBinaryThinningImageFilter3D.h"

#include <gtest/gtest.h>

#include <itkImage.h>

#include <map>
#include <random>
#include <vector>

namespace
{

using thinning::Neighborhood;
using thinningtest::simpleByLabelling;
using Filter = itk::BinaryThinningImageFilter3D<itk::Image<unsigned char, 3>, itk::Image<unsigned char, 3>>;

int position(int dx, int dy, int dz)
{
  return (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
}

// A neighbourhood with the centre set and the given offsets set to `value`.
Neighborhood withNeighbours(std::initializer_list<std::array<int, 3>> offsets, unsigned char value = 1)
{
  Neighborhood n{};
  n[13] = 1;
  for (auto const& o : offsets)
    n[position(o[0], o[1], o[2])] = value;
  return n;
}

Neighborhood full()
{
  Neighborhood n;
  n.fill(1);
  return n;
}

std::vector<int> eulerTable()
{
  std::vector<int> lut(256, 0);
  Filter::fillEulerLUT(lut.data());
  return lut;
}

// Block share L(m) of the Euler characteristic at the point where the eight voxels of a 2 x 2 x 2 block
// meet. Voxel k of the block lies on the + side of axis a when bit a of k is set; voxel 0 is the centre.
double blockShare(int m)
{
  if (m == 0)
    return 0;
  auto onSide = [](int k, int axis, int side) { return ((k >> axis) & 1) == side; };
  int edges = 0, squares = 0, cubes = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      bool touched = false;
      for (int k = 0; k < 8; ++k)
        touched |= ((m >> k) & 1) && onSide(k, axis, side);
      edges += touched;
    }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      for (int sa = 0; sa < 2; ++sa)
        for (int sb = 0; sb < 2; ++sb) {
          bool touched = false;
          for (int k = 0; k < 8; ++k)
            touched |= ((m >> k) & 1) && onSide(k, a, sa) && onSide(k, b, sb);
          squares += touched;
        }
  for (int k = 0; k < 8; ++k)
    cubes += (m >> k) & 1;
  return 1 - edges / 2.0 + squares / 4.0 - cubes / 8.0;
}

// Euler characteristic of the union of closed unit cubes on the voxels equal to 1, counted cell by
// cell on the doubled grid.
int eulerCharacteristic(const Neighborhood& n)
{
  int chi = 0;
  for (int a = 0; a <= 6; ++a)
    for (int b = 0; b <= 6; ++b)
      for (int c = 0; c <= 6; ++c) {
        bool covered = false;
        for (int z = 0; z < 3 && !covered; ++z)
          for (int y = 0; y < 3 && !covered; ++y)
            for (int x = 0; x < 3 && !covered; ++x)
              covered = n[x + 3 * y + 9 * z] == 1 && a >= 2 * x && a <= 2 * x + 2 && b >= 2 * y && b <= 2 * y + 2 &&
                        c >= 2 * z && c <= 2 * z + 2;
        if (covered)
          chi += ((a & 1) + (b & 1) + (c & 1)) % 2 ? -1 : 1;
      }
  return chi;
}

// Number of 26-connected components among the object neighbours of the centre.
int neighbourComponents(const Neighborhood& n)
{
  std::array<bool, 27> seen{};
  int components = 0;
  for (int start = 0; start < 27; ++start) {
    if (start == 13 || n[start] != 1 || seen[start])
      continue;
    ++components;
    std::vector<int> stack{ start };
    seen[start] = true;
    while (!stack.empty()) {
      int const p = stack.back();
      stack.pop_back();
      for (int q = 0; q < 27; ++q) {
        if (q == 13 || n[q] != 1 || seen[q])
          continue;
        if (std::abs(p % 3 - q % 3) <= 1 && std::abs(p / 3 % 3 - q / 3 % 3) <= 1 && std::abs(p / 9 - q / 9) <= 1) {
          seen[q] = true;
          stack.push_back(q);
        }
      }
    }
  }
  return components;
}

// Random neighbourhoods with the centre set, over a range of densities; some neighbours hold 2 (not
// object).
std::vector<Neighborhood> randomNeighbourhoods(int count, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<Neighborhood> result;
  for (int i = 0; i < count; ++i) {
    double const density = (i % 10 + 0.5) / 10.0;
    Neighborhood n{};
    for (int p = 0; p < 27; ++p) {
      double const u = (rng() >> 8) / 16777216.0;
      n[p] = u < density ? 1 : (u > 0.97 ? 2 : 0);
    }
    n[13] = 1;
    result.push_back(n);
  }
  return result;
}

TEST(EulerTable, CheckValuesAndValueCounts)
{
  std::vector<int> lut(256, 99);
  Filter::fillEulerLUT(lut.data());
  EXPECT_EQ(lut[1], 1);
  EXPECT_EQ(lut[3], -1);
  EXPECT_EQ(lut[9], -3);
  EXPECT_EQ(lut[129], -7);
  EXPECT_EQ(lut[105], 5);
  EXPECT_EQ(lut[255], -1);

  std::map<int, int> counts;
  for (int n = 1; n < 256; n += 2)
    ++counts[lut[n]];
  std::map<int, int> const expected{ { 1, 55 }, { -1, 40 }, { 3, 24 }, { -3, 6 }, { 5, 2 }, { -7, 1 } };
  EXPECT_EQ(counts, expected);

  for (int n = 0; n < 256; n += 2)
    EXPECT_EQ(lut[n], 99) << "even entry " << n << " written";
}

TEST(EulerTable, MatchesBlockShareDefinition)
{
  std::vector<int> const lut = eulerTable();
  for (int n = 1; n < 256; n += 2) {
    double const change = 8 * (blockShare(n) - blockShare(n - 1));
    EXPECT_EQ(lut[n], static_cast<int>(std::lround(change))) << "configuration " << n;
    EXPECT_NEAR(change, std::lround(change), 1e-12);
  }
}

struct PointCase
{
  const char* name;
  Neighborhood n;
  int eulerSum;
  bool simple;
};

TEST(PointTests, NamedNeighbourhoods)
{
  PointCase const cases[] = {
    { "no neighbours", withNeighbours({}), 8, true },
    { "one face neighbour", withNeighbours({ { 0, 0, -1 } }), 0, true },
    { "one edge neighbour", withNeighbours({ { 1, -1, 0 } }), 0, true },
    { "one corner neighbour", withNeighbours({ { -1, 1, 1 } }), 0, true },
    { "line through the centre", withNeighbours({ { -1, 0, 0 }, { 1, 0, 0 } }), -8, false },
    { "two opposite corners", withNeighbours({ { -1, -1, -1 }, { 1, 1, 1 } }), -8, false },
    { "inner voxel", full(), -8, true },
    { "line of value 2 is background", withNeighbours({ { -1, 0, 0 }, { 1, 0, 0 } }, 2), 8, true },
    { "value 2 beside a face neighbour",
      [] {
        Neighborhood n = withNeighbours({ { 0, 1, 0 } });
        n[position(0, -1, 0)] = 2;
        return n;
      }(),
      0, true },
    { "face neighbours of one plane",
      withNeighbours({ { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 1, 1, 0 }, { 1, -1, 0 }, { -1, 1, 0 },
                       { -1, -1, 0 } }),
      8, true }, // the centre would leave a hole in the plane
    { "half space below", [] {
        Neighborhood n{};
        for (int p = 0; p < 9; ++p)
          n[p] = 1;
        n[13] = 1;
        return n;
      }(),
      0, true },
  };
  std::vector<int> lut = eulerTable();
  for (auto const& c : cases) {
    EXPECT_EQ(thinning::eulerChange(c.n, lut.data()), c.eulerSum) << c.name;
    EXPECT_EQ(Filter::isEulerInvariant(c.n, lut.data()), c.eulerSum == 0) << c.name;
    EXPECT_EQ(Filter::isSimplePoint(c.n), c.simple) << c.name;
  }
}

TEST(PointTests, EulerInvarianceMatchesDirectCount)
{
  std::vector<int> lut = eulerTable();
  int invariant = 0;
  for (auto const& n : randomNeighbourhoods(4000, 7)) {
    Neighborhood without = n;
    without[13] = 0;
    int const change = eulerCharacteristic(n) - eulerCharacteristic(without);
    ASSERT_EQ(thinning::eulerChange(n, lut.data()), 8 * change);
    ASSERT_EQ(Filter::isEulerInvariant(n, lut.data()), change == 0);
    invariant += change == 0;
  }
  EXPECT_GT(invariant, 100); // both outcomes are exercised
  EXPECT_LT(invariant, 3900);
}

TEST(PointTests, SimplePointMatchesComponentCount)
{
  int simple = 0;
  for (auto const& n : randomNeighbourhoods(20000, 11)) {
    bool const expected = neighbourComponents(n) <= 1;
    ASSERT_EQ(Filter::isSimplePoint(n), expected);
    ASSERT_EQ(simpleByLabelling(n), expected);
    simple += expected;
  }
  EXPECT_GT(simple, 1000);
  EXPECT_LT(simple, 19000);
}

TEST(PointTests, SimplePointMatchesLabellingOnWholeFamilies)
{
  // Every set of face and edge neighbours links the octants in every way they can be linked; every set of
  // face and corner neighbours leaves corners alone or attached in every way.
  std::vector<int> faces, edges, corners;
  for (int p = 0; p < 27; ++p) {
    int const offAxes = (p % 3 != 1) + (p / 3 % 3 != 1) + (p / 9 != 1);
    if (offAxes > 0)
      (offAxes == 1 ? faces : offAxes == 2 ? edges : corners).push_back(p);
  }
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Family
  {
    const char* name;
    std::vector<int> positions;
  };
  Family const families[] = { { "faces and edges", join(faces, edges) }, { "faces and corners", join(faces, corners) } };
  for (auto const& family : families) {
    int simple = 0;
    std::uint32_t const count = std::uint32_t(1) << family.positions.size();
    for (std::uint32_t set = 0; set < count; ++set) {
      Neighborhood n{};
      n[13] = 1;
      for (std::size_t k = 0; k < family.positions.size(); ++k)
        n[family.positions[k]] = (set >> k) & 1;
      bool const expected = simpleByLabelling(n);
      ASSERT_EQ(Filter::isSimplePoint(n), expected) << family.name << ", set " << set;
      simple += expected;
    }
    EXPECT_GT(simple, 0) << family.name;
    EXPECT_LT(std::uint32_t(simple), count) << family.name;
  }
}

TEST(PointTests, OctreeLabelingFloodsExactlyOneComponent)
{
  // Entry 4 (offset (0, 0, -1)) labelled from octant 1 reaches the corner entry 25 through the chain
  // 4 - 7 - 16 - 25 across octants 3, 4 and 8, but not entry 17 (offset (-1, -1, 1)), which touches
  // none of them.
  int cube[26] = {};
  for (int e : { 4, 7, 16, 17, 25 })
    cube[e] = 1;
  Filter::Octree_labeling(1, 5, cube);
  for (int e : { 4, 7, 16, 25 })
    EXPECT_EQ(cube[e], 5) << "entry " << e;
  EXPECT_EQ(cube[17], 1);

  int apart[26] = {};
  apart[0] = 1;
  apart[25] = 1;
  Filter::Octree_labeling(8, 3, apart);
  EXPECT_EQ(apart[25], 3);
  EXPECT_EQ(apart[0], 1); // the opposite corner is not 26-connected to entry 25

  // On random arrays, labelling from the first object entry labels exactly its component; entries
  // already labelled or 0 are passed over.
  for (auto const& n : randomNeighbourhoods(2000, 3)) {
    int work[26];
    for (int c = 0; c < 26; ++c)
      work[c] = n[c < 13 ? c : c + 1] == 1 ? 1 : 0;
    int first = 0;
    while (first < 26 && work[first] != 1)
      ++first;
    if (first == 26)
      continue;
    Filter::Octree_labeling(thinningtest::kStartOctant[first], 7, work);
    // Expected: the component of `first`, found by search.
    std::array<bool, 27> inComponent{};
    {
      std::vector<int> stack{ first < 13 ? first : first + 1 };
      inComponent[stack[0]] = true;
      while (!stack.empty()) {
        int const p = stack.back();
        stack.pop_back();
        for (int q = 0; q < 27; ++q)
          if (q != 13 && n[q] == 1 && !inComponent[q] && std::abs(p % 3 - q % 3) <= 1 &&
              std::abs(p / 3 % 3 - q / 3 % 3) <= 1 && std::abs(p / 9 - q / 9) <= 1) {
            inComponent[q] = true;
            stack.push_back(q);
          }
      }
    }
    for (int c = 0; c < 26; ++c) {
      int const p = c < 13 ? c : c + 1;
      int const expected = inComponent[p] ? 7 : (n[p] == 1 ? 1 : 0);
      ASSERT_EQ(work[c], expected) << "entry " << c;
    }
  }
}

} // namespace
