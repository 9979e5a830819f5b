/*
 * Builds a Byte3DImage over a byte vector owned by the same object, filled from a callable with x
 * varying fastest, then y, then z. The image's data pointer aims into that vector, so copying is
 * deleted to keep it from pointing into another object's storage.
 */
#pragma once

#include "model/Byte3DImage.h"

#include <vector>

// A small raster for tests; the bytes live in the vector, so nothing needs freeing.
struct TestVolume
{
    Byte3DImage image{};
    std::vector<unsigned char> bytes;

    template <typename F>
    TestVolume(unsigned int nx, unsigned int ny, unsigned int nz, float spacing, F value)
        : bytes(std::size_t(nx) * ny * nz)
    {
        image.size[0] = nx;
        image.size[1] = ny;
        image.size[2] = nz;
        image.spacing[0] = image.spacing[1] = image.spacing[2] = spacing;
        for (unsigned int z = 0; z < nz; ++z)
            for (unsigned int y = 0; y < ny; ++y)
                for (unsigned int x = 0; x < nx; ++x)
                    bytes[x + std::size_t(nx) * (y + std::size_t(ny) * z)] =
                        static_cast<unsigned char>(value(x, y, z));
        image.data = bytes.data();
    }
    TestVolume(TestVolume const&) = delete;
    TestVolume& operator=(TestVolume const&) = delete;

    unsigned char at(unsigned int x, unsigned int y, unsigned int z) const
    {
        return bytes[x + std::size_t(image.size[0]) * (y + std::size_t(image.size[1]) * z)];
    }
    Byte3DImage* get() { return &image; }
};
