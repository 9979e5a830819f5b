#include "app/Allocator.h"

#include <cstddef>
#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>
#endif

namespace
{
// Free memory kept for the next tool run.
constexpr std::size_t keptForReuse = std::size_t(256) * 1024 * 1024;

// Blocks from this size up are mapped on their own when no free block of the heap holds them; 32 MiB is
// the largest threshold the allocator accepts.
constexpr std::size_t mappingThreshold = std::size_t(32) * 1024 * 1024;

#if defined(__GLIBC__)
// Bytes the program holds through malloc: blocks in the heaps and blocks mapped on their own.
std::size_t bytesInUse(struct mallinfo2 const& info) { return info.uordblks + info.hblkhd; }

// The resident anonymous memory of the process (resident pages less those backed by files), from
// /proc/self/statm; the largest size when it cannot be read, so that memory is given back all the same.
std::size_t residentAnonymousBytes()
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

// Takes up to `bytes` of the heap's free blocks, in pieces as large as the free blocks allow, so that a
// trim passes them over. The allocator hands a large request the smallest free block that holds it and
// splits it from the low end, as it does for the tools' images, so the blocks taken are the ones the
// next tool run takes first. A large request that no free block holds is mapped on its own; that piece
// is returned at once and a smaller one tried.
std::vector<void*> takeFreeBlocks(std::size_t bytes)
{
    constexpr std::size_t smallestPiece = std::size_t(1) * 1024 * 1024;
    std::vector<void*> taken;
    std::size_t piece = bytes;
    while (bytes > 0 && piece >= smallestPiece)
    {
        const std::size_t request = std::min(piece, bytes);
        const bool mayBeMapped = request >= mappingThreshold;
        const std::size_t mappedBefore = mayBeMapped ? mallinfo2().hblkhd : 0;
        void* block = std::malloc(request);
        if (!block)
            break;
        if (mayBeMapped && mallinfo2().hblkhd != mappedBefore)
        {
            std::free(block);
            piece /= 2;
            continue;
        }
        taken.push_back(block);
        bytes -= request;
    }
    return taken;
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

void giveBackFreedMemory()
{
#if defined(__GLIBC__)
    // Memory in use falls when the program lets data go (a buffer removed); after a tool run it has
    // grown by the result, and the run's freed images stay for the next run.
    static std::size_t inUseBefore = 0;
    const struct mallinfo2 info = mallinfo2();
    const std::size_t inUse = bytesInUse(info);
    const bool released = inUse < inUseBefore;
    inUseBefore = inUse;
    if (!released)
        return;
    // The allocator's count of free bytes includes pages given back earlier; what it holds resident is
    // at most the resident anonymous memory less the bytes in use.
    if (residentAnonymousBytes() <= inUse + keptForReuse)
        return;
    // The trim gives back the pages of every free block of every heap and the main heap's free top; the
    // reserve is taken out of the free blocks first, so that it stays resident.
    const std::vector<void*> reserve = takeFreeBlocks(std::min(keptForReuse, info.fordblks));
    malloc_trim(0);
    for (void* block : reserve)
        std::free(block);
#endif
}
