#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The topological tests of 3-D thinning, on a copy of the 27 bytes of a 3 x 3 x 3 block.
// Position i = (dx + 1) + 3 (dy + 1) + 9 (dz + 1) for offsets dx, dy, dz in -1..1 (x fastest); the
// centre is 13. A byte counts as object only when it equals 1; 0 and every other value are
// background. Object voxels are 26-connected, background voxels 6-connected.
namespace thinning
{

using Neighborhood = std::array<unsigned char, 27>;

// Bit i set when position i holds 1.
std::uint32_t objectMask(const Neighborhood& n);

// Writes the 128 odd entries of the 256-entry Euler table; the even entries are left untouched.
void fillEulerLUT(int* LUT);

// The tests also come on a mask of object positions (bit i for position i, see objectMask).

// Sum of the Euler table values of the eight 2 x 2 x 2 blocks that contain the centre: 8 times the
// Euler characteristic of the object with the centre minus that without it.
int eulerChange(const Neighborhood& n, const int* LUT);
int eulerChangeMask(std::uint32_t mask, const int* LUT);

// True when removing the centre keeps the Euler characteristic.
bool isEulerInvariant(Neighborhood n, const int* LUT);

// True when the object voxels among the 26 neighbours form at most one 26-connected component.
bool isSimplePoint(Neighborhood n);
bool isSimplePointMask(std::uint32_t mask);

// Gives `label` to every entry of value 1 of the 26-int work array (the neighbourhood without its
// centre) that is 26-connected to an object entry of the given octant (1..8), flooding from octant to
// octant.
void Octree_labeling(int octant, int label, int* cube);

// Thins a raster of nx * ny * nz bytes (x fastest, values 0 and 1) in place. Positions outside the
// raster read as 0. Large volumes are shared out among up to `threads` threads, the re-check of each
// direction staying on the calling thread; the result is the same for any thread count.
void thinVolume(unsigned char* voxels, std::size_t nx, std::size_t ny, std::size_t nz, unsigned threads = 1);

} // namespace thinning
