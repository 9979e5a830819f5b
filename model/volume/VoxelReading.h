#pragma once

// Reading a volume's voxels from its voxel file, plain or compressed, converted to 8 bits on the way.
#include <nifti/nifti1_io.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace volumefiles
{
// Voxels that must be swapped or turned into magnitudes first are converted this many bytes at a
// time, and plain files are read in slabs of this size: small enough to stay in the processor's cache.
constexpr std::size_t slabBytes = std::size_t(1) << 20;

// The parameters of reading one volume: its voxel count and type, its bytes, and the bytes of all
// volumes of the file.
struct VolumeClaim
{
    std::size_t count;
    int datatype;
    bool swapBytes;
    std::uint64_t volumeBytes;
    std::uint64_t totalBytes;
};

// The first volume of the file that the record names (`nim.iname` from `nim.iname_offset` on; a
// negative offset: the voxels end the file) as `claim.count` bytes; null, with the message in `why`,
// when the file cannot be opened or holds fewer bytes than claimed. `path`: the name the user chose,
// as messages give it.
std::unique_ptr<unsigned char[]> readPlain(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                           std::string& why);
std::unique_ptr<unsigned char[]> readCompressed(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                                std::string& why);
} // namespace volumefiles
