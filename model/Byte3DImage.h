#pragma once

#include <memory>

// One 8-bit volume raster: voxel bytes with x fastest, then y, then z, and a voxel size per axis.
// A plain record: whoever creates one allocates it with new and `data` with new[]; the owner frees
// both (delete[] data, then delete the record).
struct Byte3DImage
{
    unsigned char* data;
    unsigned int size[3];
    float spacing[3];

    // Crops in place to the inclusive box lower..upper. Returns false and changes nothing unless
    // lower <= upper < size on every axis.
    bool crop(unsigned int* lower, unsigned int* upper);

    // Address of voxel v; writes the address step of one move along direction d (components -1, 0
    // or 1) and how many such moves stay inside the raster and within half its smallest extent.
    // A step that an int cannot hold comes as step 0 with no moves.
    unsigned char* pixel(unsigned int const* v, int const* d, int* step, int* stepBound);
};

// A new array with the voxels of `raster` inside the inclusive box lower..upper, which must lie inside
// it, x fastest; the raster is not changed.
std::unique_ptr<unsigned char[]> croppedVoxels(Byte3DImage const& raster, unsigned int const* lower,
                                               unsigned int const* upper);
