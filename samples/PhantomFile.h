#pragma once

// Writes a phantom as an 8-bit NIfTI-1 volume through the NIfTI library (a name ending in .gz is
// compressed) and reads it back to be sure the file is complete.
#include "samples/VesselPhantom.h"

#include <nifti1_io.h>

#include <cstring>
#include <string>

namespace phantom
{
inline bool writeNifti(Phantom const& p, std::string const& path)
{
    int dims[8] = {3, int(p.size[0]), int(p.size[1]), int(p.size[2]), 1, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(dims, DT_UINT8, 1);
    if (!image)
        return false;
    image->dx = image->pixdim[1] = p.spacing;
    image->dy = image->pixdim[2] = p.spacing;
    image->dz = image->pixdim[3] = p.spacing;
    image->xyz_units = NIFTI_UNITS_MM;
    image->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    std::memcpy(image->data, p.voxels.data(), p.voxels.size());
    if (nifti_set_filenames(image, path.c_str(), 0, 1) != 0)
    {
        nifti_image_free(image);
        return false;
    }
    nifti_image_write(image);
    nifti_image_free(image);

    // The writer reports nothing: read the file back.
    nifti_image* check = nifti_image_read(path.c_str(), 1);
    const bool ok = check && check->nvox == p.voxels.size() &&
                    std::memcmp(check->data, p.voxels.data(), p.voxels.size()) == 0;
    nifti_image_free(check);
    return ok;
}
} // namespace phantom
