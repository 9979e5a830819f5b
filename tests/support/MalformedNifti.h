#pragma once

// Malformed volume files of a few hundred bytes, as fuzzing the loader found them, made by the tests:
// a small single NIfTI-1 file whose header is changed afterwards, written plain, compressed, or as a
// header and image pair.
#include "support/NiftiFiles.h"

namespace niftitest
{
// The library's text header form, naming no voxel file.
inline std::string textHeaderWithoutVoxelFile()
{
    return "<nifti_image ndim '1'datatype 16";
}

// The header of a 2 x 2 x 2 uint8 single NIfTI-1 file ("n+1", voxels at byte 352).
inline nifti_1_header smallHeader()
{
    int dims[8] = {3, 2, 2, 2, 1, 1, 1, 1};
    nifti_image* nim = nifti_make_new_nim(dims, DT_UINT8, 0);
    EXPECT_NE(nim, nullptr);
    nifti_1_header h{};
    if (!nim)
        return h;
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    nifti_set_iname_offset(nim);
    h = nifti_convert_nim2nhdr(nim);
    nifti_image_free(nim);
    return h;
}

inline void setMagic(nifti_1_header& h, char const* magic)
{
    std::memset(h.magic, 0, sizeof h.magic);
    std::memcpy(h.magic, magic, std::min(std::strlen(magic), sizeof h.magic - 1));
}

// The voxels of the small file: 1 to 8.
inline std::string smallVoxels()
{
    return std::string("\1\2\3\4\5\6\7\10", 8);
}

// Writes the small volume with header `h`: one file (header, empty extender, voxels) named `name`,
// compressed when it ends in ".gz"; for a name ending in ".hdr", the header alone there and the
// voxels alone in the ".img" beside it.
inline void writeSmallVolume(std::string const& name, nifti_1_header const& h)
{
    const std::string header(reinterpret_cast<char const*>(&h), sizeof h);
    auto endsWith = [&](std::string const& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".hdr"))
    {
        writeBytes(name, header);
        writeBytes(name.substr(0, name.size() - 4) + ".img", smallVoxels());
        return;
    }
    const std::string bytes = header + std::string(4, '\0') + smallVoxels();
    if (endsWith(".gz"))
        writeGzip(name, bytes);
    else
        writeBytes(name, bytes);
}
} // namespace niftitest
