/*
 * Small trees and rasters for the tree-operation tests. `at` turns a point into a NodeIn3D with
 * fourth field 0 and an optional diameter. addChain adds such nodes to a tree as one branch, and
 * chain does the same in a new tree. Raster owns a zero-filled byte vector and points its
 * Byte3DImage at it, so the image is valid only while the Raster lives.
 */
#pragma once

#include "model/Byte3DImage.h"
#include "model/Tree.h"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace fixtures
{
using Point = std::array<double, 3>;

inline NodeIn3D at(Point p, float diameter = 0.0f)
{
    return NodeIn3D{p[0], p[1], p[2], 0, diameter};
}

// One branch through the given points, added to `tree`.
inline void addChain(Tree& tree, std::vector<Point> const& points)
{
    std::vector<NodeIn3D> list;
    for (Point const& p : points)
        list.push_back(at(p));
    tree.addBranch(list);
}

inline Tree chain(std::vector<Point> const& points, double tolerance = 0.001)
{
    Tree tree(tolerance);
    addChain(tree, points);
    return tree;
}

// A raster whose bytes live in a vector owned by the fixture.
struct Raster
{
    std::vector<unsigned char> bytes;
    Byte3DImage image{};

    Raster(unsigned int nx, unsigned int ny, unsigned int nz, float sx = 1, float sy = 1, float sz = 1)
        : bytes(std::size_t(nx) * ny * nz, 0)
    {
        // Copying is deleted because a copied image would still point into the original's vector.
        image.data = bytes.data();
        image.size[0] = nx;
        image.size[1] = ny;
        image.size[2] = nz;
        image.spacing[0] = sx;
        image.spacing[1] = sy;
        image.spacing[2] = sz;
    }
    Raster(Raster const&) = delete;
    Raster& operator=(Raster const&) = delete;

    unsigned char& at(unsigned int x, unsigned int y, unsigned int z)
    {
        // x varies fastest, then y, then z: in a 21^3 raster, (1, 2, 3) is byte 1 + 21 x (2 + 21 x
        // 3) = 1366.
        return bytes[x + std::size_t(image.size[0]) * (y + std::size_t(image.size[1]) * z)];
    }
    void fill(std::function<bool(int, int, int)> const& inside)
    {
        for (unsigned int z = 0; z < image.size[2]; ++z)
            for (unsigned int y = 0; y < image.size[1]; ++y)
                for (unsigned int x = 0; x < image.size[0]; ++x)
                    at(x, y, z) = inside(int(x), int(y), int(z)) ? 255 : 0;
    }
};
} // namespace fixtures
