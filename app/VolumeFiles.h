#pragma once

// The conversion of a volume's voxels to 8 bits, shared by the window's loader and the benchmark.
#include <cstddef>
#include <functional>

namespace volumefiles
{
// The name under which the header report lists a voxel type (a NIfTI-1 `datatype` code); null for
// the types that are not loaded.
char const* voxelTypeName(int datatype);

// Hands a volume's voxel bytes over in file order, as consecutive pieces of whole voxels: calls
// `take` once per piece, and returns false when not every piece could be had. It is called once for
// each pass that the conversion makes over the voxels.
using PieceTaker = std::function<void(unsigned char const* bytes, std::size_t length)>;
using VoxelPieces = std::function<bool(PieceTaker const& take)>;

// Converts the first `n` voxels of type `datatype` that `pieces` delivers to bytes in `out`, writing
// every one of them: uint8 is copied, the other types are stretched so that their minimum becomes 0
// and their maximum 255. Values that are not finite take no part and become 0; complex voxels count
// by their magnitudes. `swapBytes`: the voxels are in the other byte order. Returns false for a type
// that is not loaded, writing nothing, and when the pieces end early or fail.
bool convertToBytes(int datatype, bool swapBytes, std::size_t n, VoxelPieces const& pieces, unsigned char* out);

// The same for `n` voxels in memory, in the machine's byte order; `voxels` is left as it is.
bool convertToBytes(int datatype, void const* voxels, std::size_t n, unsigned char* out);
} // namespace volumefiles
