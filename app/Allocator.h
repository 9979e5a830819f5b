#pragma once

// Makes the C allocator keep freed blocks of up to volume size for reuse instead of handing them back
// to the system. Every tool run allocates several images the size of the volume (the converted input,
// the filter's own stages, the result); returned memory comes back as fresh pages that fault in one by
// one, which at 256 x 256 x 100 costs about as much as a multi-threaded Gaussian itself. Call once, at
// start-up. Blocks larger than the allocator's upper bound (32 MiB) still go back to the system when freed.
void keepFreedBlocksForReuse();

// Gives back to the system the freed memory that the allocator holds resident beyond the 256 MiB kept
// for reuse, once the program has let data go: when the memory in use has fallen since the last call (a
// buffer removed). After a tool run that added its result, the images the run freed stay for the next
// run, which takes them again instead of faulting fresh pages in. The allocator returns only the free
// top of its heap by itself; freed blocks below a block still in use (a fragmented heap, the worker
// threads' own heaps) would otherwise stay with the process after every buffer is gone. Called where
// much memory has just been freed: after a tool run and when a buffer is removed.
void giveBackFreedMemory();
