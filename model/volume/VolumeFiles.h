#pragma once

// Volume files: NIfTI-1 and Analyze volumes read into 8-bit rasters, rasters written as 8-bit NIfTI-1,
// through the NIfTI-1 library. No window state: the window's load and save actions call these.
#include "model/Byte3DImage.h"

#include <cstddef>
#include <functional>
#include <string>

namespace volumefiles
{
// Reads the volume at `path` (UTF-8) into `raster`, converting its first volume to 8 bits, and stores
// through `info` (when not null) a new eleven-line header report (an earlier one there is freed with
// delete[]). Returns false when the file cannot be used; `problem` then receives a message for the
// user, or stays empty for a file that is ignored silently (unreadable, or of a refused voxel type).
// `raster` is changed only on success.
bool loadVolumeFile(char const* path, Byte3DImage* raster, char** info, std::string* problem = nullptr);

// Writes `raster` as an 8-bit NIfTI-1 file named after `path` without destroying a file of that name
// on failure. Returns false, with a message in `problem`, when it could not.
bool saveVolumeFile(char const* path, Byte3DImage const* raster, std::string* problem = nullptr);

// Whether the library opens a file of this name: it ends in an extension that the library takes the
// file form from (".nii", ".hdr", ".nii.gz", ...).
bool opensByName(char const* name);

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
