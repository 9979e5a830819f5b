#include "app/Allocator.h"

#include <cstdlib> // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepFreedBlocksForReuse()
{
#if defined(__GLIBC__)
    // Blocks below the mapping threshold come from the heap and are reused after being freed; 32 MiB is
    // the largest threshold the allocator accepts. Up to 256 MiB of free heap top is kept, not trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}
