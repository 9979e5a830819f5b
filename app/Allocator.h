#pragma once

// Makes the C allocator keep freed blocks of up to volume size for reuse instead of handing them back
// to the system. Every tool run allocates several images the size of the volume (the converted input,
// the filter's own stages, the result); returned memory comes back as fresh pages that fault in one by
// one, which at 256 x 256 x 100 costs about as much as a multi-threaded Gaussian itself. Call once, at
// start-up. A block of 32 MiB or more (the allocator's upper bound for mapping blocks on their own) is
// cut from a free block of the heap when one holds it, and then kept for reuse when freed like the
// smaller ones; otherwise it is mapped on its own and goes back to the system when freed.
void keepFreedBlocksForReuse();

// Call when the program has let data go (a buffer removed): gives back to the system all the freed
// memory that the allocator holds resident but a reserve of 256 MiB kept for reuse, whether this
// removal or earlier work freed it. The allocator returns only the free top of its heap by itself;
// freed blocks below a block still in use (a fragmented heap, the worker threads' own heaps) would
// otherwise stay with the process after every buffer is gone. Not called after a tool run: the images
// the run freed stay for the next run, which takes them again instead of faulting fresh pages in.
// Throws nothing.
void giveBackMemoryAfterRemoval() noexcept;
