#pragma once

// A synthetic vessel volume: a bright tree of round tubes of known radii on a dark, noisy
// background. Used for the sample volume that comes with the program and by the tests that walk
// the whole road from a volume to a vessel tree.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace phantom
{
struct Segment
{
    std::array<double, 3> from, to; // voxel coordinates of the centre line's ends
    double radius;                  // in voxels
};

struct Phantom
{
    unsigned int size[3];
    float spacing;
    std::vector<Segment> segments;
    std::vector<unsigned char> voxels; // x fastest, then y, then z
};

// Distance from point p to the segment s, in voxels.
inline double distanceToSegment(std::array<double, 3> const& p, Segment const& s)
{
    double d[3], w[3], dd = 0, t = 0;
    for (int a = 0; a < 3; ++a)
    {
        d[a] = s.to[a] - s.from[a];
        w[a] = p[a] - s.from[a];
        dd += d[a] * d[a];
        t += w[a] * d[a];
    }
    t = dd > 0 ? std::clamp(t / dd, 0.0, 1.0) : 0.0;
    double r = 0;
    for (int a = 0; a < 3; ++a)
    {
        const double e = w[a] - t * d[a];
        r += e * e;
    }
    return std::sqrt(r);
}

// The sample tree: a trunk of radius 3 that forks into two branches of radius 2.5, one of which forks
// again into two of radius 2; 4 tips and 2 joints, in a 64 x 64 x 48 volume of 0.4 mm voxels.
// Vessels are 200 and background 40, the edge blurred over about a voxel, with Gaussian noise of
// standard deviation `noise` from a fixed pseudo-random sequence, so the volume is the same on every
// machine.
inline Phantom vesselTree(double noise = 12.0)
{
    Phantom p{{64, 64, 48}, 0.4f, {}, {}};
    p.segments = {
        {{32, 32, 4}, {32, 32, 20}, 3.0},  // trunk
        {{32, 32, 20}, {14, 30, 38}, 2.5}, // left branch
        {{32, 32, 20}, {44, 34, 28}, 2.5}, // right branch
        {{44, 34, 28}, {52, 18, 42}, 2.0}, // right branch, first fork
        {{44, 34, 28}, {54, 50, 40}, 2.0}, // right branch, second fork
    };
    const std::size_t n = std::size_t(p.size[0]) * p.size[1] * p.size[2];
    p.voxels.resize(n);

    // xorshift64* and Box-Muller: a fixed sequence, independent of the standard library.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return double((state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    };
    auto gaussian = [&] {
        const double u1 = std::max(uniform(), 1e-300), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    };

    std::size_t i = 0;
    for (unsigned int z = 0; z < p.size[2]; ++z)
        for (unsigned int y = 0; y < p.size[1]; ++y)
            for (unsigned int x = 0; x < p.size[0]; ++x, ++i)
            {
                const std::array<double, 3> point{double(x), double(y), double(z)};
                double inside = 0; // 1 well inside a tube, 0 well outside, linear over one voxel
                for (Segment const& s : p.segments)
                    inside = std::max(inside, std::clamp(s.radius + 0.5 - distanceToSegment(point, s), 0.0, 1.0));
                const double value = 40.0 + 160.0 * inside + noise * gaussian();
                p.voxels[i] = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
            }
    return p;
}
} // namespace phantom
