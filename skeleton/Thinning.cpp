#include "skeleton/Thinning.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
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

// Tables of the simple-point test. Any two voxels of an octant are 26-adjacent, so the object neighbours
// form one component exactly when the octants holding them are linked into one group, two octants being
// linked when they share an object neighbour. Only the twelve pairs of octants that differ on one axis
// need checking: two octants that differ on two axes share just a face neighbour, which lies in a linked
// pair with each of them, and opposite octants share nothing.
struct SimpleTables
{
  // For each z layer and pattern of its nine positions (the centre left out): bit o for each octant
  // o (0..7) that the pattern reaches, bit 8 + k for each octant pair k whose shared positions it reaches.
  std::uint32_t layers[3][512];
  // For each set of linked pairs: the octants they touch (bits 0..7), and bit 8 when those form one group.
  std::uint16_t groups[4096];
};

constexpr SimpleTables makeSimpleTables()
{
  SimpleTables t{};
  int ends[12][2]{};
  std::uint32_t shared[12]{};
  int pairs = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int o = 0; o < 8; ++o)
      if (!((o >> axis) & 1)) {
        int const other = o | (1 << axis);
        ends[pairs][0] = o;
        ends[pairs][1] = other;
        shared[pairs] = kOctants.masks[o] & kOctants.masks[other];
        ++pairs;
      }
  for (int layer = 0; layer < 3; ++layer)
    for (int pattern = 0; pattern < 512; ++pattern) {
      std::uint32_t const positions = (std::uint32_t(pattern) << (9 * layer)) & ~kCentre;
      std::uint32_t v = 0;
      for (int o = 0; o < 8; ++o)
        if (positions & kOctants.masks[o])
          v |= std::uint32_t(1) << o;
      for (int k = 0; k < 12; ++k)
        if (positions & shared[k])
          v |= std::uint32_t(1) << (8 + k);
      t.layers[layer][pattern] = v;
    }
  for (int links = 0; links < 4096; ++links) {
    // Each octant takes the lowest group number over its links; eight rounds cover any path.
    int group[8]{};
    for (int o = 0; o < 8; ++o)
      group[o] = o;
    std::uint32_t touched = 0;
    for (int round = 0; round < 8; ++round)
      for (int k = 0; k < 12; ++k)
        if ((links >> k) & 1) {
          int const a = ends[k][0], b = ends[k][1];
          int const lowest = group[a] < group[b] ? group[a] : group[b];
          group[a] = group[b] = lowest;
          touched |= (std::uint32_t(1) << a) | (std::uint32_t(1) << b);
        }
    bool one = touched != 0;
    int first = -1;
    for (int o = 0; o < 8; ++o)
      if ((touched >> o) & 1) {
        if (first < 0)
          first = group[o];
        else if (group[o] != first)
          one = false;
      }
    t.groups[links] = std::uint16_t(touched | (one ? 256u : 0u));
  }
  return t;
}

constexpr SimpleTables kSimple = makeSimpleTables();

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
  std::uint32_t const touched =
    kSimple.layers[0][mask & 511] | kSimple.layers[1][(mask >> 9) & 511] | kSimple.layers[2][(mask >> 18) & 511];
  std::uint32_t const octants = touched & 255;
  std::uint32_t const links = touched >> 8;
  if (links == 0) // no neighbour, or lone corners: simple only if there is at most one
    return (octants & (octants - 1)) == 0;
  std::uint32_t const groups = kSimple.groups[links];
  return (groups & 256) != 0 && (octants & ~groups) == 0;
}

bool isSimplePoint(Neighborhood n)
{
  return isSimplePointMask(objectMask(n));
}

// ---------------------------------------------------------------------------------------------------
// Thinning of a whole raster

namespace
{

// Worker threads for one thinning run. start(count, job, share) has job(0) .. job(count - 1) called, in
// that order of starting, by any thread that calls help() and, if `share` is set, by the workers;
// finish() waits until all calls have returned and rethrows the first exception that one of them threw.
// A worker that wakes late, when the calls are all taken, is not waited for. Work too small to be worth
// waking the workers for is left to the calling thread, and the workers start with the first work shared.
class Workers
{
public:
  explicit Workers(unsigned threads) : wanted_(std::max(1u, threads) - 1) {}

  ~Workers()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
      t.join();
  }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The calling thread and the workers.
  unsigned size() const { return wanted_ + 1; }

  template <typename Job>
  void start(unsigned count, Job& job, bool share)
  {
    if (share && count > 1 && threads_.size() < wanted_) {
      try {
        while (threads_.size() < wanted_)
          threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        wanted_ = unsigned(threads_.size()); // those that started share the work
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = &job;
    call_ = [](void* target, unsigned i) { (*static_cast<Job*>(target))(i); };
    error_ = nullptr;
    count_ = count;
    done_ = 0;
    next_ = 0; // publishes the call to helpers that take one
    if (share && !threads_.empty() && count > 1) {
      ++generation_;
      wake_.notify_all();
    }
  }

  // Makes the next call not yet taken; false when there is none.
  bool help()
  {
    unsigned i = next_.load();
    do
      if (i >= count_.load())
        return false;
    while (!next_.compare_exchange_weak(i, i + 1));
    try {
      call_(target_, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_)
        error_ = std::current_exception();
    }
    done_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_); // calls are coarse: tell every waiter
    finished_.notify_all();
    return true;
  }

  void finish()
  {
    while (help()) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return done_.load() == count_.load(); });
    if (error_)
      std::rethrow_exception(error_);
  }

  // Leaves the calls not yet taken undone and waits for those under way, ignoring their exceptions: for
  // a caller that cannot go on.
  void abandon() noexcept
  {
    unsigned taken = next_.load();
    while (taken < count_.load() && !next_.compare_exchange_weak(taken, count_.load())) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load() >= std::min(taken, count_.load()); });
  }

  template <typename Job>
  void run(unsigned count, Job& job, bool share)
  {
    start(count, job, share);
    finish();
  }

private:
  void serve()
  {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_)
          return;
        seen = generation_;
      }
      while (help()) {
      }
    }
  }

  unsigned wanted_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  void* target_ = nullptr;
  void (*call_)(void*, unsigned) = nullptr;
  std::exception_ptr error_;
  std::atomic<unsigned> count_{ 0 }, next_{ 0 }, done_{ 0 };
};

// The eight bytes from `at` on as one word, byte i in bits 8 i to 8 i + 7.
inline std::uint64_t load64(const unsigned char* at)
{
  std::uint64_t w = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&w, at, sizeof w);
#else
  for (int i = 0; i < 8; ++i)
    w |= std::uint64_t(at[i]) << (8 * i);
#endif
  return w;
}

// One bit for each of eight bytes, bit i set when byte i equals 1.
inline unsigned packOnes(std::uint64_t w)
{
  std::uint64_t constexpr low7 = 0x7f7f7f7f7f7f7f7fu;
  std::uint64_t const t = w ^ 0x0101010101010101u;                   // bytes equal to 1 become 0
  std::uint64_t const zero = ~(((t & low7) + low7) | t | low7);      // 0x80 in each zero byte
  return unsigned(((zero >> 7) * 0x0102040810204080u) >> 56);        // gather the eight flags
}

// The eight bytes 0 or 1 of each bit pattern of a byte.
struct Spread
{
  unsigned char bytes[256][8];
};

constexpr Spread makeSpread()
{
  Spread t{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i)
      t.bytes[b][i] = (b >> i) & 1;
  return t;
}

constexpr Spread kSpread = makeSpread();

// Least work worth sharing out among the threads: live rows to sweep, removals to write, voxels to copy.
constexpr std::size_t kShareRows = 8192;
constexpr std::size_t kShareRemovals = 16384;
constexpr std::size_t kShareVoxels = std::size_t(1) << 22;

// Chunks of rows for the threads: several per thread, as work clusters unevenly over the rows.
inline unsigned rowChunks(const Workers& workers, std::size_t rows)
{
  return unsigned(std::min<std::size_t>(rows, workers.size() == 1 ? 1 : 4 * std::size_t(workers.size())));
}

// Voxels of a row handled at once: with the voxel before them and two after, they fit a 64-bit word.
constexpr std::size_t kStretch = 56;

// The raster as one bit per voxel (bit p in byte p / 8, at bit p % 8), with a margin of background
// around it so that every neighbourhood read stays inside and positions outside the raster read 0.
// Rows and planes start on byte boundaries: voxel (x, y, z) is bit first + x + y * sy + z * sz. Each row
// ends with at least one margin bit, which is also the position before the next row's first voxel.
struct BitVolume
{
  std::size_t nx, ny, nz;
  std::size_t sy, sz, first;
  std::vector<unsigned char> bytes;
  std::ptrdiff_t rows[9]; // byte offset of each neighbourhood row (dy, dz) from the centre's row

  BitVolume(std::size_t x, std::size_t y, std::size_t z) : nx(x), ny(y), nz(z)
  {
    sy = (nx + 8) / 8 * 8;
    sz = sy * (ny + 2);
    first = 8 + sy + sz; // one spare byte before the margin, for the neighbour (-1, -1, -1) of (0, 0, 0)
    // Spare bytes at the end let rows be read 64 bits at a time.
    bytes.assign((8 + sz * (nz + 2)) / 8 + 16, 0);
    for (int r = 0; r < 9; ++r)
      rows[r] = (std::ptrdiff_t(r % 3 - 1) * std::ptrdiff_t(sy) + std::ptrdiff_t(r / 3 - 1) * std::ptrdiff_t(sz)) / 8;
  }

  std::size_t bits() const { return 8 * bytes.size(); }
  // First byte of row (y, z) of the raster.
  std::size_t rowByte(std::size_t y, std::size_t z) const { return (first + y * sy + z * sz) / 8; }
  void clear(std::size_t p) { bytes[p >> 3] &= static_cast<unsigned char>(~(1u << (p & 7))); }
  // The 64 bits of the eight bytes from byte b on (bit i of the result for bit 8 b + i).
  std::uint64_t load(std::size_t b) const { return load64(bytes.data() + b); }

  // The 64 bits from the bit before byte b on.
  std::uint64_t loadFromBitBefore(std::size_t b) const { return (load(b) << 1) | (bytes[b - 1] >> 7); }

  // The bits of the stretch of a row from x on that lie inside the raster.
  std::uint64_t stretchMask(std::size_t x) const
  {
    return (std::uint64_t(1) << std::min(kStretch, nx - x)) - 1;
  }
};

// A candidate of a direction, with its neighbourhood as judged.
template <typename Index>
struct Candidate
{
  Index p;
  std::uint32_t n;
};

// The re-check of a direction's candidates, one after another in raster order, each removed only if still
// simple after the removals before it. The raster is left as it is meanwhile: a candidate's neighbourhood
// now is the one it was judged on less the removals so far, which lie earlier in raster order and so among
// its first 13 positions (the plane before, the row before, the voxel before). Those removals are kept in a
// ring of bits, indexed by raster bit modulo its size, which only needs to span the reach of a
// neighbourhood and so stays in the cache. Each block of the ring is cleared just before the candidates
// come near it, when all that it holds is out of their reach.
template <typename Index>
class Recheck
{
public:
  explicit Recheck(const BitVolume& v) : sy_(v.sy), sz_(v.sz), reach_(v.sz + v.sy + 1)
  {
    size_ = kBlock;
    while (size_ < reach_ + kBlock)
      size_ *= 2;
    ring_.assign(size_ / 8, 0);
  }

  // Starts a direction: whatever the ring holds is cleared block by block as the candidates come.
  void start() { cleared_ = 0; }

  // Re-checks candidates that follow those of earlier calls in raster order and appends those that stay
  // removed to `removals`.
  void run(const std::vector<Candidate<Index>>& candidates, std::vector<Index>& removals)
  {
    unsigned char* const ring = ring_.data();
    std::size_t const sy = sy_, sz = sz_, reach = reach_, mask = size_ - 1;
    std::size_t cleared = cleared_;
    auto three = [ring, mask](std::size_t p) { // bits p, p + 1 and p + 2 as bits 0, 1 and 2
      std::size_t const i = p & mask;
      std::uint32_t const w = ring[i >> 3] | std::uint32_t(ring[((i >> 3) + 1) & (mask >> 3)]) << 8;
      return (w >> (i & 7)) & 7;
    };
    std::size_t count = removals.size();
    removals.resize(count + candidates.size());
    for (Candidate<Index> const& c : candidates) {
      std::size_t const p = c.p;
      // Clear up to the end of the candidate's block; the ring spans a block beyond the reach.
      std::size_t const ahead = (p / kBlock + 1) * kBlock;
      if (cleared < ahead) {
        if (ahead - cleared >= size_)
          cleared = ahead - size_;
        for (; cleared < ahead; cleared += kBlock) {
          std::size_t const i = cleared & mask;
          std::fill(ring + i / 8, ring + (i + kBlock) / 8, 0);
        }
      }
      std::uint32_t const gone = three(p - reach) | three(p - 1 - sz) << 3 | three(p - 1 + sy - sz) << 6 |
                                 three(p - 1 - sy) << 9 | (three(p - 1) & 1) << 12;
      if (isSimplePointMask(c.n & ~gone)) {
        removals[count++] = c.p;
        std::size_t const i = p & mask;
        ring[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
      }
    }
    removals.resize(count);
    cleared_ = cleared;
  }

private:
  static constexpr std::size_t kBlock = 512; // bits

  std::size_t sy_, sz_, reach_, size_;
  std::size_t cleared_ = 0; // the blocks before this raster bit, up to the size of the ring, are cleared
  std::vector<unsigned char> ring_;
};

// Position of the lowest set bit of a non-zero word.
inline std::size_t lowestBit(std::uint64_t w)
{
#if defined(__GNUC__)
  return std::size_t(__builtin_ctzll(w));
#else
  std::size_t bit = 0;
  while (!((w >> bit) & 1))
    ++bit;
  return bit;
#endif
}

inline bool isCandidate(std::uint32_t n, const int* LUT)
{
  std::uint32_t const neighbours = n & ~kCentre;
  if ((neighbours & (neighbours - 1)) == 0 && neighbours != 0) // a single neighbour: end of a curve
    return false;
  return eulerChangeMask(n, LUT) == 0 && isSimplePointMask(n);
}

// Directional thinning on the bit raster. The only voxels that can be candidates of a direction are the
// object voxels whose face neighbour in that direction is background; a sweep finds them a stretch of a
// row at a time, in raster order. The sweep only reads the raster, so its rows are shared out among the
// threads in chunks; the chunks' candidates, taken in chunk order, are in raster order. Removals are
// written to the raster once the whole direction is decided.
template <typename Index>
void thinBits(BitVolume& v, Workers& workers)
{
  // The six directions, each by the face neighbour that must be background: a row or plane away (a
  // byte offset), or the next or previous voxel of the row.
  struct Direction
  {
    std::ptrdiff_t bytes;
    int along;
  };
  std::ptrdiff_t const sy = std::ptrdiff_t(v.sy / 8), sz = std::ptrdiff_t(v.sz / 8);
  Direction const directions[6] = { { -sy, 0 }, { sy, 0 }, { 0, 1 }, { 0, -1 }, { sz, 0 }, { -sz, 0 } };

  int LUT[256];
  fillEulerLUT(LUT);

  std::size_t const rows = v.ny * v.nz;
  unsigned const chunks = rowChunks(workers, rows);
  std::vector<std::vector<Candidate<Index>>> candidates(chunks);
  std::vector<std::atomic<bool>> collected(chunks);
  // Rows that still hold object voxels; voxels are only ever removed, so a row once empty is skipped.
  std::vector<unsigned char> live(rows);
  std::vector<std::size_t> liveIn(chunks); // of each chunk, at its latest sweep
  std::size_t liveRows = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    std::size_t const first = v.rowByte(row % v.ny, row / v.ny);
    for (std::size_t x = 0; x < v.nx && !live[row]; x += kStretch)
      live[row] = (v.load(first + x / 8) & v.stretchMask(x)) != 0;
    liveRows += live[row];
  }
  // The removals of a direction, each chunk's after those of the chunks before.
  std::vector<Index> removals;
  std::vector<std::size_t> removalsFrom(chunks + 1);
  Recheck<Index> recheck(v);

  int unchanged = 0;
  do {
    unchanged = 0;
    for (Direction const ahead : directions) {
      // Candidates, all judged on the raster as it stands at the start of the direction, chunk by chunk.
      auto collect = [&](unsigned c) {
        struct Done
        {
          std::atomic<bool>& flag;
          ~Done() { flag.store(true, std::memory_order_release); }
        } const done{ collected[c] };
        // Filled in a vector of its own, apart from the other chunks' vectors, then handed back.
        std::vector<Candidate<Index>> found = std::move(candidates[c]);
        found.clear();
        std::size_t row = c * rows / chunks;
        std::size_t const end = (c + 1) * rows / chunks;
        std::size_t y = row % v.ny;
        std::size_t first = v.rowByte(y, row / v.ny);
        std::size_t liveHere = 0;
        for (; row < end; ++row) {
          if (live[row]) {
            std::uint64_t any = 0;
            for (std::size_t x = 0; x < v.nx; x += kStretch) {
              std::size_t const b = first + x / 8;
              std::uint64_t const here = v.load(b);
              std::uint64_t open = here & v.stretchMask(x);
              any |= open;
              if (open)
                open &= ~(ahead.along == 0  ? v.load(std::size_t(std::ptrdiff_t(b) + ahead.bytes))
                          : ahead.along > 0 ? here >> 1
                                            : v.loadFromBitBefore(b));
              if (!open)
                continue;
              // The nine neighbourhood rows of the whole stretch, from x - 1 on.
              std::uint64_t near[9];
              for (int r = 0; r < 9; ++r)
                near[r] = v.loadFromBitBefore(std::size_t(std::ptrdiff_t(b) + v.rows[r]));
              for (; open; open &= open - 1) {
                std::size_t const bit = lowestBit(open);
                std::uint32_t n = 0;
                for (int r = 0; r < 9; ++r)
                  n |= std::uint32_t((near[r] >> bit) & 7) << (3 * r);
                if (isCandidate(n, LUT))
                  found.push_back({ static_cast<Index>(8 * b + bit), n });
              }
            }
            if (!any)
              live[row] = 0;
            liveHere += any != 0;
          }
          first += v.sy / 8;
          if (++y == v.ny) { // past the two margin rows between planes
            y = 0;
            first += v.sy / 4;
          }
        }
        candidates[c] = std::move(found);
        liveIn[c] = liveHere;
      };
      for (auto& flag : collected)
        flag.store(false, std::memory_order_relaxed);
      workers.start(chunks, collect, liveRows >= kShareRows);

      // The re-check takes the chunks in order, each as soon as it is collected, while the other threads
      // collect the chunks after it; it only reads the candidates and writes its own ring.
      removals.clear();
      recheck.start();
      try {
        for (unsigned c = 0; c < chunks; ++c) {
          while (!collected[c].load(std::memory_order_acquire))
            if (!workers.help())
              std::this_thread::yield();
          removalsFrom[c] = removals.size();
          recheck.run(candidates[c], removals);
        }
      } catch (...) {
        workers.abandon(); // the calls under way use what is about to go
        throw;
      }
      workers.finish();
      liveRows = std::accumulate(liveIn.begin(), liveIn.end(), std::size_t(0));
      removalsFrom[chunks] = removals.size();
      if (removals.empty()) {
        ++unchanged;
        continue;
      }

      // Each chunk's removals lie in its own rows, and so in bytes of their own.
      auto remove = [&](unsigned c) {
        for (std::size_t i = removalsFrom[c]; i < removalsFrom[c + 1]; ++i)
          v.clear(removals[i]);
      };
      workers.run(chunks, remove, removals.size() >= kShareRemovals);
    }
  } while (unchanged < 6);
}

} // namespace

void thinVolume(unsigned char* voxels, std::size_t nx, std::size_t ny, std::size_t nz, unsigned threads)
{
  if (nx == 0 || ny == 0 || nz == 0)
    return;

  std::size_t const rows = ny * nz;
  Workers workers(unsigned(std::min<std::size_t>(threads, rows)));
  BitVolume v(nx, ny, nz);
  unsigned const chunks = rowChunks(workers, rows);
  // Calls rowJob(voxel row, its bit row) for each row, the rows shared out among the
  // threads in chunks.
  auto eachRow = [&](auto rowJob) {
    auto job = [&](unsigned c) {
      for (std::size_t row = c * rows / chunks, end = (c + 1) * rows / chunks; row < end; ++row)
        rowJob(voxels + row * nx, v.bytes.data() + v.rowByte(row % ny, row / ny));
    };
    workers.run(chunks, job, rows * nx >= kShareVoxels);
  };

  eachRow([nx](const unsigned char* voxel, unsigned char* bits) {
    std::size_t x = 0;
    for (; x + 8 <= nx; x += 8)
      bits[x / 8] = static_cast<unsigned char>(packOnes(load64(voxel + x)));
    for (; x < nx; ++x)
      bits[x / 8] |= static_cast<unsigned char>(unsigned(voxel[x] == 1) << (x % 8));
  });

  if (v.bits() <= std::numeric_limits<std::uint32_t>::max())
    thinBits<std::uint32_t>(v, workers);
  else
    thinBits<std::uint64_t>(v, workers);

  eachRow([nx](unsigned char* voxel, const unsigned char* bits) {
    std::size_t x = 0;
    for (; x + 8 <= nx; x += 8)
      std::memcpy(voxel + x, kSpread.bytes[bits[x / 8]], 8);
    for (; x < nx; ++x)
      voxel[x] = (bits[x / 8] >> (x % 8)) & 1;
  });
}

} // namespace thinning
