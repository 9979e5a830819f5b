#include "app/Allocator.h"

#include <cstddef>
#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
// Free memory kept for the next tool run.
constexpr std::size_t keptForReuse = std::size_t(256) * 1024 * 1024;
} // namespace

void keepFreedBlocksForReuse()
{
#if defined(__GLIBC__)
    // Blocks below the mapping threshold come from the heap and are reused after being freed; 32 MiB is
    // the largest threshold the allocator accepts. Up to 256 MiB of free heap top is kept, not trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, int(keptForReuse));
#endif
}

void giveBackFreedMemory()
{
#if defined(__GLIBC__)
    // The free bytes of every arena, as the allocator counts them (pages given back earlier included).
    if (mallinfo2().fordblks > keptForReuse)
        malloc_trim(keptForReuse);
#endif
}
