// Writes the sample volume that comes with the program: make_sample <file.nii.gz>.
// The volume is the synthetic vessel tree of VesselPhantom.h as 8-bit NIfTI-1 with 0.4 mm voxels.
#include "samples/PhantomFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_sample <file.nii.gz>\n");
        return 2;
    }
    if (!phantom::writeNifti(phantom::vesselTree(), argv[1]))
    {
        std::fprintf(stderr, "make_sample: %s could not be written\n", argv[1]);
        return 1;
    }
    return 0;
}
