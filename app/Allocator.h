#pragma once

// Makes the C allocator keep freed blocks of up to volume size for reuse instead of handing them back
// to the system. Every tool run allocates several images the size of the volume (the converted input,
// the filter's own stages, the result); returned memory comes back as fresh pages that fault in one by
// one, which at 256 x 256 x 100 costs about as much as a multi-threaded Gaussian itself. Call once, at
// start-up. Blocks larger than the allocator's upper bound (32 MiB) still go back to the system when freed.
void keepFreedBlocksForReuse();
