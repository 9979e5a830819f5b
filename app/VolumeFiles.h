#pragma once

// The conversion of a volume's voxels to 8 bits, shared by the window's loader and the benchmark.
#include <cstddef>

namespace volumefiles
{
// The name under which the header report lists a voxel type (a NIfTI-1 `datatype` code); null for
// the types that are not loaded.
char const* voxelTypeName(int datatype);

// Converts `n` voxels of type `datatype`, in the machine's byte order, to bytes in `out`: uint8 is
// copied, the other types are stretched so that their minimum becomes 0 and their maximum 255.
// Values that are not finite take no part and become 0. Complex voxels become their magnitudes, which
// may overwrite `voxels`. Returns false, writing nothing, for a type that is not loaded.
bool convertToBytes(int datatype, void* voxels, std::size_t n, unsigned char* out);
} // namespace volumefiles
