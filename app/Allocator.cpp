#include "app/Allocator.h"

#include <cstddef>
#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#endif

namespace
{
// Free memory kept for the next tool run.
constexpr std::size_t keptForReuse = std::size_t(256) * 1024 * 1024;

// Blocks from this size up are mapped on their own when no free block of the heap holds them; 32 MiB is
// the largest threshold the allocator accepts.
constexpr std::size_t mappingThreshold = std::size_t(32) * 1024 * 1024;

#if defined(__GLIBC__)
// The reserve is taken in pieces of at least this size (but for a last remainder), so that at most
// `mostPieces` make it up.
constexpr std::size_t smallestPiece = std::size_t(1) * 1024 * 1024;
constexpr std::size_t mostPieces = keptForReuse / smallestPiece;

// The resident anonymous memory of the process (resident pages less those backed by files), from
// /proc/self/statm; the largest size when it cannot be read, so that memory is given back all the same.
std::size_t residentAnonymousBytes() noexcept
{
    constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return unknown;
    unsigned long size = 0, resident = 0, shared = 0;
    const bool read = std::fscanf(statm, "%lu %lu %lu", &size, &resident, &shared) == 3;
    std::fclose(statm);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!read || resident < shared || pageSize <= 0)
        return unknown;
    return std::size_t(resident - shared) * std::size_t(pageSize);
}

// Takes up to `bytes` (at most the 256 MiB kept) of the heaps' free blocks into `taken`, in pieces as
// large as the free blocks allow, so that a trim passes them over; returns the number of pieces. The
// allocator hands a large request the smallest free block that holds it and splits it from the low end,
// as it does for the tools' images, so the blocks taken are the ones the next tool run takes first. A
// request that no free block holds grows a heap or is mapped on its own, with fresh pages instead of
// freed ones: that piece is returned at once and a smaller one tried.
std::size_t takeFreeBlocks(std::size_t bytes, void* (&taken)[mostPieces]) noexcept
{
    std::size_t count = 0;
    std::size_t piece = bytes;
    while (bytes > 0 && piece >= smallestPiece && count < mostPieces)
    {
        const std::size_t request = std::min(piece, bytes);
        const struct mallinfo2 before = mallinfo2();
        void* block = std::malloc(request);
        if (!block)
            break;
        const struct mallinfo2 after = mallinfo2();
        if (after.arena != before.arena || after.hblkhd != before.hblkhd)
        {
            std::free(block);
            piece /= 2;
            continue;
        }
        taken[count++] = block;
        bytes -= request;
    }
    return count;
}
#endif
} // namespace

void keepFreedBlocksForReuse()
{
#if defined(__GLIBC__)
    // Blocks below the mapping threshold come from the heap and are reused after being freed. Up to
    // 256 MiB of free heap top is kept, not trimmed.
    mallopt(M_MMAP_THRESHOLD, int(mappingThreshold));
    mallopt(M_TRIM_THRESHOLD, int(keptForReuse));
#endif
}

void giveBackMemoryAfterRemoval() noexcept
{
#if defined(__GLIBC__)
    // The allocator's count of free bytes includes pages given back earlier; what it holds resident is
    // at most the resident anonymous memory less the bytes in use (blocks in the heaps and blocks
    // mapped on their own).
    const struct mallinfo2 info = mallinfo2();
    if (residentAnonymousBytes() <= info.uordblks + info.hblkhd + keptForReuse)
        return;
    // The trim gives back the pages of every free block of every heap and the main heap's free top; the
    // reserve is taken out of the free blocks first, so that it stays resident.
    void* reserve[mostPieces];
    const std::size_t pieces = takeFreeBlocks(std::min(keptForReuse, info.fordblks), reserve);
    malloc_trim(0);
    for (std::size_t i = 0; i < pieces; ++i)
        std::free(reserve[i]);
#endif
}
