// Voxel files read slab by slab (plain) or block by block (compressed) and converted to bytes.
#include "model/volume/VoxelReading.h"
#include "model/volume/Header.h"
#include "model/volume/VolumeFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <type_traits>
#include <vector>

namespace volumefiles
{
namespace
{
// A new array for voxels, not zeroed. A large one is offered to the kernel for huge pages: faulting
// a fresh block in 4 KiB pages costs more than reading and converting the volume.
std::unique_ptr<unsigned char[]> newVoxelBlock(std::size_t n)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
#ifdef MADV_HUGEPAGE
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block.get()) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block.get()) + n) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only a hint
#endif
    return block;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Reads `length` bytes at `offset`; false when the file ends first or cannot be read.
bool readAt(int fd, unsigned char* into, std::size_t length, std::uint64_t offset)
{
    while (length > 0)
    {
        const ssize_t got = ::pread(fd, into, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        length -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}


struct CloseGz
{
    void operator()(gzFile f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, CloseGz>;

// Decompresses `length` bytes into `into`; false when the stream ends first or cannot be read on.
bool readGz(gzFile file, unsigned char* into, std::size_t length)
{
    while (length > 0)
    {
        const unsigned part = unsigned(std::min<std::size_t>(length, std::size_t(1) << 30));
        const int got = gzread(file, into, part);
        if (got <= 0)
            return false;
        into += got;
        length -= std::size_t(got);
    }
    return true;
}

// Decompresses and drops up to `bytes` bytes; returns how many there were. `damaged`: the stream could
// not be read on.
std::uint64_t dropBytes(gzFile file, std::uint64_t bytes, bool& damaged)
{
    std::vector<unsigned char> part(std::size_t(1) << 20);
    std::uint64_t dropped = 0;
    while (dropped < bytes)
    {
        const unsigned want = unsigned(std::min<std::uint64_t>(bytes - dropped, part.size()));
        const int got = gzread(file, part.data(), want);
        damaged = got < 0;
        if (got <= 0)
            break;
        dropped += unsigned(got);
    }
    return dropped;
}

} // namespace

// An uncompressed voxel file: its length shows at once whether the voxels are all there, and they
// are converted slab by slab as they are read, so no copy of the file's voxels is held.
std::unique_ptr<unsigned char[]> readPlain(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                           std::string& why)
{
    // Not blocking: a pipe of that name has no length and is refused as short instead of waited on.
    FileDescriptor file(::open(nim.iname, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
    {
        why = unopenedMessage(path, nim.iname);
        return nullptr;
    }
    const std::uint64_t length = S_ISREG(info.st_mode) ? std::uint64_t(info.st_size) : 0;
    std::uint64_t offset = std::uint64_t(nim.iname_offset);
    if (nim.iname_offset < 0) // the voxels end the file
        offset = length > claim.totalBytes ? length - claim.totalBytes : 0;
    if (length < offset || length - offset < claim.totalBytes)
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    if (nim.iname_offset < 0 && !voxelsAfterHeader(path, nim, offset, why))
        return nullptr;
    ::posix_fadvise(file.get(), off_t(offset), off_t(claim.volumeBytes), POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<unsigned char[]> bytes = newVoxelBlock(claim.count);
    // Doubles, so that the slab is aligned for every voxel type.
    std::unique_ptr<double[]> slab(new double[slabBytes / sizeof(double)]);
    unsigned char* const buffer = reinterpret_cast<unsigned char*>(slab.get());
    const auto pieces = [&](PieceTaker const& take) {
        for (std::uint64_t done = 0; done < claim.volumeBytes;)
        {
            const std::size_t part =
                std::size_t(std::min<std::uint64_t>(slabBytes, claim.volumeBytes - done));
            if (!readAt(file.get(), buffer, part, offset + done))
                return false;
            take(buffer, part);
            done += part;
        }
        return true;
    };
    // The file may have been cut or have failed since its length was seen.
    if (!convertToBytes(claim.datatype, claim.swapBytes, claim.count, pieces, bytes.get()))
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    return bytes;
}

// A compressed voxel file: only decompressing shows how much it holds. The voxels are kept in blocks
// taken as the data arrives, so that a short file is found before memory for all that its header
// claims is taken.
std::unique_ptr<unsigned char[]> readCompressed(char const* path, nifti_image const& nim, VolumeClaim const& claim,
                                                std::string& why)
{
    GzFile file(gzopen(nim.iname, "rb"));
    if (!file)
    {
        why = unopenedMessage(path, nim.iname);
        return nullptr;
    }
    // A larger input buffer than zlib's own 8 KiB decompresses a sixth faster.
    gzbuffer(file.get(), 128u << 10);
    std::uint64_t offset = std::uint64_t(nim.iname_offset);
    if (nim.iname_offset < 0)
    {
        // The voxels end the file: its decompressed length shows where they start.
        bool damaged = false;
        const std::uint64_t length = dropBytes(file.get(), std::numeric_limits<std::uint64_t>::max(), damaged);
        if (damaged || length < claim.totalBytes)
        {
            why = truncatedMessage(path);
            return nullptr;
        }
        offset = length - claim.totalBytes;
        if (!voxelsAfterHeader(path, nim, offset, why))
            return nullptr;
    }

    struct Block
    {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t length;
    };
    std::vector<Block> blocks;
    // A multiple of every voxel size, so that each block holds whole voxels.
    const std::size_t blockBytes = std::size_t(8) << 20;
    bool complete = gzseek(file.get(), z_off_t(offset), SEEK_SET) == z_off_t(offset);
    for (std::uint64_t done = 0; complete && done < claim.volumeBytes;)
    {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(blockBytes, claim.volumeBytes - done));
        blocks.push_back(Block{newVoxelBlock(part), part});
        complete = readGz(file.get(), blocks.back().bytes.get(), part);
        done += part;
    }
    // The later volumes are decompressed only to see that they are complete.
    const std::uint64_t later = claim.totalBytes - claim.volumeBytes;
    bool damaged = false;
    if (complete && later > 0)
        complete = dropBytes(file.get(), later, damaged) == later && !damaged;
    if (!complete)
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    file.reset();

    std::unique_ptr<unsigned char[]> bytes = newVoxelBlock(claim.count);
    const auto pieces = [&](PieceTaker const& take) {
        for (Block const& b : blocks)
            take(b.bytes.get(), b.length);
        return true;
    };
    convertToBytes(claim.datatype, claim.swapBytes, claim.count, pieces, bytes.get());
    return bytes;
}
} // namespace volumefiles
