#include "skeleton/Thinning.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace thinning
{
namespace
{

// Euler table of directional thinning: for an odd octant configuration n, eight times the change of
// the block's share of the Euler characteristic when its centre voxel (bit 0) is removed.
constexpr int kEulerTable[256] = {
  0, 1,  0, -1, 0, -1, 0, 1,  0, -3, 0, -1, 0, -1, 0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, -3, 0, -1, 0, 3,  0, 1,  0, 1,  0, -1, 0, 3,  0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, -3, 0, 3,  0, -1, 0, 1,  0, 1,  0, 3,  0, -1, 0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, 1,  0, 3,  0, 3,  0, 1,  0, 5,  0, 3,  0, 3,  0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, -7, 0, -1, 0, -1, 0, 1,  0, -3, 0, -1, 0, -1, 0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, -3, 0, -1, 0, 3,  0, 1,  0, 1,  0, -1, 0, 3,  0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, -3, 0, 3,  0, -1, 0, 1,  0, 1,  0, 3,  0, -1, 0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
  0, 1,  0, 3,  0, 3,  0, 1,  0, 5,  0, 3,  0, 3,  0, 1,  0, -1, 0, 1,  0, 1,  0, -1, 0, 3, 0, 1,  0, 1,  0, -1,
};

// For each 2 x 2 x 2 block containing the centre, the neighbourhood positions that supply the bit
// values 2, 4, 8, 16, 32, 64 and 128 of its octant configuration.
constexpr int kEulerBlocks[8][7] = {
  { 12, 22, 21, 16, 15, 25, 24 }, // (-, +, +)
  { 16, 22, 25, 14, 17, 23, 26 }, // (+, +, +)
  { 10, 22, 19, 12, 9, 21, 18 },  // (-, -, +)
  { 10, 14, 11, 22, 19, 23, 20 }, // (+, -, +)
  { 4, 12, 3, 16, 7, 15, 6 },     // (-, +, -)
  { 14, 4, 5, 16, 17, 7, 8 },     // (+, +, -)
  { 4, 10, 1, 12, 3, 9, 0 },      // (-, -, -)
  { 14, 4, 5, 10, 11, 1, 2 },     // (+, -, -)
};

// The octant configurations of the eight blocks at once: for each z layer of the neighbourhood and each
// pattern of its nine positions, the configuration bits that the layer contributes, block b in byte b.
// The three layers' values OR-ed together (and the centre bit added) give all eight configurations.
struct EulerLayers
{
  std::uint64_t bits[3][512];
};

constexpr EulerLayers makeEulerLayers()
{
  EulerLayers t{};
  for (int layer = 0; layer < 3; ++layer)
    for (int pattern = 0; pattern < 512; ++pattern) {
      std::uint64_t v = 0;
      for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 7; ++k) {
          int const position = kEulerBlocks[b][k];
          if (position / 9 == layer && (pattern >> (position % 9)) & 1)
            v |= std::uint64_t(2) << (8 * b + k);
        }
      t.bits[layer][pattern] = v;
    }
  return t;
}

constexpr EulerLayers kEulerLayers = makeEulerLayers();

// Entries (0..25, the neighbourhood without its centre) of the labelling octants 1..8.
constexpr int kOctantEntries[8][7] = {
  { 0, 1, 3, 4, 9, 10, 12 },      { 1, 2, 4, 5, 10, 11, 13 },     { 3, 4, 6, 7, 12, 14, 15 },
  { 4, 5, 7, 8, 13, 15, 16 },     { 9, 10, 12, 17, 18, 20, 21 },  { 10, 11, 13, 18, 19, 21, 22 },
  { 12, 14, 15, 20, 21, 23, 24 }, { 13, 15, 16, 21, 22, 24, 25 },
};

// The octants (1..8, increasing, 0 = none) that contain each entry, the first of them, and each
// octant as a mask of neighbourhood positions (bit i for position i).
struct OctantTables
{
  int octants[26][4];
  int start[26];
  std::uint32_t masks[8];
};

constexpr OctantTables makeOctantTables()
{
  OctantTables t{};
  int count[26]{};
  for (int o = 0; o < 8; ++o)
    for (int k = 0; k < 7; ++k) {
      int const e = kOctantEntries[o][k];
      t.octants[e][count[e]++] = o + 1;
      t.masks[o] |= std::uint32_t(1) << (e < 13 ? e : e + 1);
    }
  for (int e = 0; e < 26; ++e)
    t.start[e] = t.octants[e][0];
  return t;
}

constexpr OctantTables kOctants = makeOctantTables();

constexpr std::uint32_t kCentre = std::uint32_t(1) << 13;

} // namespace

std::uint32_t objectMask(const Neighborhood& n)
{
  std::uint32_t mask = 0;
  for (int i = 0; i < 27; ++i)
    mask |= std::uint32_t(n[i] == 1) << i;
  return mask;
}

void fillEulerLUT(int* LUT)
{
  for (int n = 1; n < 256; n += 2)
    LUT[n] = kEulerTable[n];
}

int eulerChangeMask(std::uint32_t mask, const int* LUT)
{
  std::uint64_t const configurations = kEulerLayers.bits[0][mask & 511] | kEulerLayers.bits[1][(mask >> 9) & 511] |
                                       kEulerLayers.bits[2][(mask >> 18) & 511] | 0x0101010101010101u;
  int sum = 0;
  for (int b = 0; b < 8; ++b)
    sum += LUT[(configurations >> (8 * b)) & 255];
  return sum;
}

int eulerChange(const Neighborhood& n, const int* LUT)
{
  return eulerChangeMask(objectMask(n), LUT);
}

bool isEulerInvariant(Neighborhood n, const int* LUT)
{
  return eulerChangeMask(objectMask(n), LUT) == 0;
}

void Octree_labeling(int octant, int label, int* cube)
{
  for (int e : kOctantEntries[octant - 1]) {
    if (cube[e] != 1)
      continue;
    cube[e] = label;
    for (int o : kOctants.octants[e]) {
      if (o == 0)
        break;
      if (o != octant)
        Octree_labeling(o, label, cube);
    }
  }
}

bool isSimplePointMask(std::uint32_t mask)
{
  // The flood of Octree_labeling from octant to octant, done on whole octants at once: grow the
  // component of the first object neighbour through every octant it reaches until it stops growing,
  // then check that it holds every object neighbour.
  mask &= ~kCentre;
  if (mask == 0)
    return true;
  std::uint32_t component = mask & (~mask + 1);
  std::uint32_t previous;
  do {
    previous = component;
    for (std::uint32_t octant : kOctants.masks)
      if (component & octant)
        component |= mask & octant;
  } while (component != previous);
  return component == mask;
}

bool isSimplePoint(Neighborhood n)
{
  return isSimplePointMask(objectMask(n));
}

// ---------------------------------------------------------------------------------------------------
// Thinning of a whole raster

namespace
{

// Bits of a working voxel: the object bit, and a mark for "in the border list".
constexpr unsigned char kObject = 1;
constexpr unsigned char kListed = 2;

// The raster with one layer of background around it, so that every neighbourhood read stays inside
// the buffer and positions outside the raster read 0. A few spare bytes at the end let the last row
// be read four bytes at a time.
struct PaddedVolume
{
  std::size_t px, py, pz;
  std::ptrdiff_t sy, sz;
  std::vector<unsigned char> v;
  std::ptrdiff_t rows[9]; // offset of position (-1, dy, dz) of each neighbourhood row
};

// The neighbourhood of the voxel at c as a mask of object positions (bit i for position i).
inline std::uint32_t gather(const unsigned char* c, const std::ptrdiff_t* rows)
{
  std::uint32_t mask = 0;
  for (int r = 0; r < 9; ++r) {
    const unsigned char* row = c + rows[r];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t w;
    std::memcpy(&w, row, sizeof w);
    w &= 0x010101u;
    mask |= ((w | (w >> 7) | (w >> 14)) & 7u) << (3 * r);
#else
    mask |= std::uint32_t((row[0] & kObject) | (row[1] & kObject) << 1 | (row[2] & kObject) << 2) << (3 * r);
#endif
  }
  return mask;
}

// Directional thinning over a list of border voxels instead of the whole raster: a voxel can be a
// candidate of a direction only if one of its face neighbours is background, and a voxel only gets
// such a neighbour when that neighbour is removed. The list is kept in raster order, so candidates
// come in the same order as in a sweep over the whole raster.
template <typename Index>
void thinPadded(PaddedVolume& pv)
{
  unsigned char* buf = pv.v.data();
  // The six directions, each by the offset of the face neighbour that must be background.
  std::ptrdiff_t const face[6] = { -pv.sy, pv.sy, 1, -1, pv.sz, -pv.sz };

  int LUT[256];
  fillEulerLUT(LUT);

  std::vector<Index> border;
  for (std::size_t z = 1; z + 1 < pv.pz; ++z)
    for (std::size_t y = 1; y + 1 < pv.py; ++y) {
      std::size_t const row = z * pv.sz + y * pv.sy;
      for (std::size_t x = 1; x + 1 < pv.px; ++x) {
        std::size_t const p = row + x;
        if (!buf[p])
          continue;
        for (std::ptrdiff_t f : face)
          if (!buf[p + f]) {
            buf[p] |= kListed;
            border.push_back(static_cast<Index>(p));
            break;
          }
      }
    }

  std::vector<Index> candidates, removed, added, merged, stream[6];
  int unchanged = 0;
  do {
    unchanged = 0;
    for (std::ptrdiff_t dir : face) {
      // Candidates, all judged on the raster as it stands at the start of the direction, tests
      // cheapest first.
      candidates.clear();
      for (Index p : border) {
        const unsigned char* c = buf + p;
        if (c[dir] & kObject)
          continue;
        std::uint32_t const n = gather(c, pv.rows);
        std::uint32_t const neighbours = n & ~kCentre;
        if ((neighbours & (neighbours - 1)) == 0 && neighbours != 0) // a single neighbour: end of a curve
          continue;
        if (eulerChangeMask(n, LUT) != 0)
          continue;
        if (!isSimplePointMask(n))
          continue;
        candidates.push_back(p);
      }

      // Removal one after another, each only if still simple after the removals before it.
      removed.clear();
      for (Index p : candidates) {
        unsigned char* c = buf + p;
        *c = 0;
        if (isSimplePointMask(gather(c, pv.rows)))
          removed.push_back(p);
        else
          *c = kObject | kListed;
      }
      if (removed.empty()) {
        ++unchanged;
        continue;
      }

      // Update the border list: drop the removed voxels, add their face neighbours that were not yet
      // listed. Each face offset applied to the sorted removals gives a sorted stream.
      for (auto& s : stream)
        s.clear();
      for (Index p : removed)
        for (int f = 0; f < 6; ++f) {
          unsigned char& q = buf[p + face[f]];
          if (q == kObject) {
            q |= kListed;
            stream[f].push_back(static_cast<Index>(p + face[f]));
          }
        }
      added.clear();
      for (auto const& s : stream) {
        merged.resize(added.size() + s.size());
        std::merge(added.begin(), added.end(), s.begin(), s.end(), merged.begin());
        added.swap(merged);
      }
      border.erase(std::remove_if(border.begin(), border.end(), [buf](Index p) { return buf[p] == 0; }),
                   border.end());
      if (!added.empty()) {
        merged.resize(border.size() + added.size());
        std::merge(border.begin(), border.end(), added.begin(), added.end(), merged.begin());
        border.swap(merged);
      }
    }
  } while (unchanged < 6);
}

} // namespace

void thinVolume(unsigned char* voxels, std::size_t nx, std::size_t ny, std::size_t nz)
{
  if (nx == 0 || ny == 0 || nz == 0)
    return;

  PaddedVolume pv;
  pv.px = nx + 2;
  pv.py = ny + 2;
  pv.pz = nz + 2;
  pv.sy = static_cast<std::ptrdiff_t>(pv.px);
  pv.sz = static_cast<std::ptrdiff_t>(pv.px * pv.py);
  std::size_t const total = pv.px * pv.py * pv.pz;
  pv.v.assign(total + 8, 0);
  for (int r = 0; r < 9; ++r)
    pv.rows[r] = -1 + (r % 3 - 1) * pv.sy + (r / 3 - 1) * pv.sz;

  for (std::size_t z = 0; z < nz; ++z)
    for (std::size_t y = 0; y < ny; ++y) {
      const unsigned char* src = voxels + (z * ny + y) * nx;
      unsigned char* dst = pv.v.data() + (z + 1) * pv.sz + (y + 1) * pv.sy + 1;
      for (std::size_t x = 0; x < nx; ++x)
        dst[x] = src[x] == 1 ? kObject : 0;
    }

  if (total <= std::numeric_limits<std::uint32_t>::max())
    thinPadded<std::uint32_t>(pv);
  else
    thinPadded<std::uint64_t>(pv);

  for (std::size_t z = 0; z < nz; ++z)
    for (std::size_t y = 0; y < ny; ++y) {
      unsigned char* dst = voxels + (z * ny + y) * nx;
      const unsigned char* src = pv.v.data() + (z + 1) * pv.sz + (y + 1) * pv.sy + 1;
      for (std::size_t x = 0; x < nx; ++x)
        dst[x] = src[x] & kObject;
    }
}

} // namespace thinning
