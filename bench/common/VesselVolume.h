/*
 * Builds a reproducible synthetic volume. makeVesselVolume allocates a Byte3DImage and its voxel
 * array with new and fills them, so each volume it returns must be released with freeRaster. The
 * fixed seed 7 gives the same voxels for the same sizes.
 */
#pragma once

// A synthetic vessel volume for the benchmark programs.

#include "model/Byte3DImage.h"

#include <cstddef>
#include <random>
#include <vector>

namespace bench
{
// Bright tubes of several radii crossing a noisy dark background, 0..255; voxel size 0.8 x 0.8 x 1.
inline Byte3DImage* makeVesselVolume(unsigned int nx, unsigned int ny, unsigned int nz)
{
    auto* r = new Byte3DImage;
    r->size[0] = nx;
    r->size[1] = ny;
    r->size[2] = nz;
    r->spacing[0] = r->spacing[1] = 0.8f;
    r->spacing[2] = 1.0f;
    r->data = new unsigned char[std::size_t(nx) * ny * nz];
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(0, 30);
    struct Tube
    {
        double y, z, r, slope;
    };
    std::vector<Tube> tubes;
    // For i = 0 the axis lies at y = 0.1 ny, z = 0.2 nz, with radius 1.5 and slope -0.2. i % 3
    // cycles the slope through -0.2, 0 and 0.2, and i = 7 gives radius 6.4.
    for (int i = 0; i < 8; ++i)
        tubes.push_back({ny * (0.1 + 0.1 * i), nz * (0.2 + 0.07 * i), 1.5 + i * 0.7, (i % 3 - 1) * 0.2});
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x)
            {
                int v = 20 + noise(rng);
                for (const auto& t : tubes)
                {
                    // Each tube runs along x, and its centre moves in y by the slope per voxel of
                    // x.
                    const double dy = y - (t.y + t.slope * x);
                    const double dz = z - t.z;
                    // A voxel inside any tube ends at 200..230, and one outside every tube at
                    // 20..50.
                    if (dy * dy + dz * dz <= t.r * t.r)
                        v = 200 + noise(rng);
                }
                r->data[x + std::size_t(nx) * (y + std::size_t(ny) * z)] = static_cast<unsigned char>(v);
            }
    return r;
}

inline void freeRaster(Byte3DImage* r)
{
    delete[] r->data;
    delete r;
}
} // namespace bench
