// The hand-back of freed memory on a removal, against the C library's allocator itself: a heap whose
// freed memory lies in blocks between blocks still in use, as tool runs leave it.
#include "app/Allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace
{
constexpr std::size_t MiB = std::size_t(1) << 20;
constexpr double reserveMiB = 256;

// A block of `bytes` whose every page is written, so that it is resident.
void* touched(std::size_t bytes)
{
    void* block = std::malloc(bytes);
    if (block)
        std::memset(block, 0x5a, bytes);
    return block;
}

// The resident memory the process holds beyond the bytes it has taken from malloc: mostly the
// allocator's free blocks that still have their pages. From /proc/self/statm (resident less file-backed)
// and mallinfo2; -1 when statm cannot be read.
double heldFreeMiB()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    unsigned long size = 0, resident = 0, shared = 0;
    const bool read = std::fscanf(statm, "%lu %lu %lu", &size, &resident, &shared) == 3;
    std::fclose(statm);
    if (!read)
        return -1;
    const struct mallinfo2 info = mallinfo2();
    const double anonymous = double(resident - shared) * double(sysconf(_SC_PAGESIZE));
    return (anonymous - double(info.uordblks + info.hblkhd)) / double(MiB);
}
} // namespace

// 640 MiB written in 3 MiB blocks with a small block kept after each, then freed: far more than the
// reserve stays resident, in free blocks too small for the reserve's larger pieces. A volume is then
// loaded (a new block) and an earlier result removed, which leaves as many bytes in use as before the
// removal; the removal must give back all but the reserve, and keep the reserve itself resident.
TEST(AllocatorTest, RemovalAfterALoadGivesBackAllButTheReserve)
{
    keepFreedBlocksForReuse();
    const std::size_t volume = 8 * MiB;
    void* result = touched(volume);
    ASSERT_NE(result, nullptr);
    std::vector<void*> freed, kept;
    for (std::size_t total = 0; total < 640 * MiB; total += 3 * MiB)
    {
        freed.push_back(touched(3 * MiB));
        kept.push_back(touched(64 * 1024));
        ASSERT_NE(freed.back(), nullptr);
        ASSERT_NE(kept.back(), nullptr);
    }
    for (void* p : freed)
        std::free(p);
    ASSERT_GT(heldFreeMiB(), 512) << "the freed blocks should still be resident before the removal";

    void* loaded = touched(volume);
    ASSERT_NE(loaded, nullptr);
    std::free(result);
    giveBackMemoryAfterRemoval();
    const double held = heldFreeMiB();
    EXPECT_LT(held, reserveMiB + 64) << "the removal gave back too little";
    EXPECT_GT(held, reserveMiB - 64) << "the reserve kept for reuse is not resident";

    std::free(loaded);
    for (void* p : kept)
        std::free(p);
}

#else
// Another allocator (AddressSanitizer's, or not the GNU C library's) has no hand-back to test.
TEST(AllocatorTest, NeedsTheGnuAllocator)
{
    GTEST_SKIP() << "the hand-back works on the GNU C library's own allocator";
}
#endif
