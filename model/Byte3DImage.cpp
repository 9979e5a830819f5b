/*
 * Crops a raster to an inclusive box and, for one voxel and a direction, gives the voxel's
 * address, the linear step along that direction and how many steps stay inside. Voxels lie x
 * fastest, then y, then z.
 */
#include "Byte3DImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// Expects lower <= upper < size on each axis, which crop checks. Copies nx bytes per row: in a
// 10x10x10 raster, the row at y 3, z 4 starts at lower[0] + 430.
std::unique_ptr<unsigned char[]> croppedVoxels(Byte3DImage const& raster, unsigned int const* lower,
                                               unsigned int const* upper)
{
    const std::size_t nx = upper[0] - lower[0] + 1;
    const std::size_t ny = upper[1] - lower[1] + 1;
    const std::size_t nz = upper[2] - lower[2] + 1;
    std::unique_ptr<unsigned char[]> voxels(new unsigned char[nx * ny * nz]);
    unsigned char* out = voxels.get();
    for (std::size_t z = lower[2]; z <= upper[2]; ++z)
        for (std::size_t y = lower[1]; y <= upper[1]; ++y, out += nx)
            std::memcpy(out, raster.data + lower[0] + raster.size[0] * (y + raster.size[1] * z), nx);
    return voxels;
}

bool Byte3DImage::crop(unsigned int* lower, unsigned int* upper)
{
    for (int a = 0; a < 3; ++a)
        if (lower[a] > upper[a] || upper[a] >= size[a])
            return false;

    // The copy is made before size and data change, so a failed allocation leaves the raster as it
    // was.
    unsigned char* cropped = croppedVoxels(*this, lower, upper).release();
    for (int a = 0; a < 3; ++a)
        size[a] = upper[a] - lower[a] + 1;
    delete[] data;
    data = cropped;
    return true;
}

unsigned char* Byte3DImage::pixel(unsigned int const* v, int const* d, int* step, int* stepBound)
{
    // In 64 bits: the product of two extents need not fit an int.
    const std::int64_t wideStep = d[0] + std::int64_t(size[0]) * (d[1] + std::int64_t(size[1]) * d[2]);

    // For example, with size 100x80x60, v (10,20,30) and d (1,0,-1), the half extents give 30, x
    // allows 89 and z allows 30, so the bound is 30 and the step is 1 - 8000 = -7999.
    unsigned int bound = std::min({size[0] / 2, size[1] / 2, size[2] / 2});
    for (int a = 0; a < 3; ++a)
    {
        if (d[a] > 0)
            bound = std::min(bound, size[a] - 1 - v[a]);
        else if (d[a] < 0)
            bound = std::min(bound, v[a]);
    }
    if (wideStep < std::numeric_limits<int>::min() || wideStep > std::numeric_limits<int>::max())
    {
        // Only in rasters of about 2^31 voxels or more; such a ray is not walked.
        *step = 0;
        *stepBound = 0;
    }
    else
    {
        *step = static_cast<int>(wideStep);
        *stepBound = static_cast<int>(bound); // at most half an extent, so an int holds it
    }

    return data + (v[0] + std::size_t(size[0]) * (v[1] + std::size_t(size[1]) * v[2]));
}
