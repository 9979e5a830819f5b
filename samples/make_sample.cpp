// Writes the sample volume that comes with the program: make_sample <file.nii.gz>.
// The volume is the synthetic vessel tree of VesselPhantom.h as 8-bit NIfTI-1 with 0.5 mm voxels.
#include "samples/VesselPhantom.h"

#include <nifti/nifti1_io.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_sample <file.nii.gz>\n");
        return 2;
    }
    const phantom::Phantom p = phantom::vesselTree();
    int dims[8] = {3, int(p.size[0]), int(p.size[1]), int(p.size[2]), 1, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(dims, DT_UINT8, 1);
    if (!image)
        return 1;
    image->dx = image->pixdim[1] = p.spacing;
    image->dy = image->pixdim[2] = p.spacing;
    image->dz = image->pixdim[3] = p.spacing;
    image->xyz_units = NIFTI_UNITS_MM;
    image->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    std::memcpy(image->data, p.voxels.data(), p.voxels.size());
    if (nifti_set_filenames(image, argv[1], 0, 1) != 0)
    {
        nifti_image_free(image);
        return 1;
    }
    nifti_image_write(image);
    nifti_image_free(image);

    // The writer reports nothing: read the file back to be sure it is complete.
    nifti_image* check = nifti_image_read(argv[1], 1);
    const bool ok = check && check->nvox == p.voxels.size() &&
                    std::memcmp(check->data, p.voxels.data(), p.voxels.size()) == 0;
    nifti_image_free(check);
    if (!ok)
        std::fprintf(stderr, "make_sample: %s could not be written\n", argv[1]);
    return ok ? 0 : 1;
}
