/*
 * Builds a geodesic mesh of the unit sphere and writes it out as vertex, triangle and edge index
 * lists. Create6neighbor fills one vertex array in three blocks: the 12 icosahedron corners, then
 * n points on each of the 30 edges, then n(n-1)/2 inner points on each of the 20 faces, linking
 * neighbours as it goes. It then scales the new points to unit length and reorders every neighbour
 * ring, which triangles and edges depend on. The constructor allocates the array and the
 * destructor frees it.
 */
#include "view/Sphear.h"

#include <cmath>
#include <vector>

namespace
{
// The regular icosahedron: a vertex at each pole and two rings of five at z = +-1/sqrt(5).
const float wsp12[12][3] = {
    {0.0f, 0.0f, 1.0f},
    {0.0f, 0.8944272f, 0.4472136f},
    {0.8506508f, 0.2763932f, 0.4472136f},
    {0.5257311f, -0.7236068f, 0.4472136f},
    {-0.5257311f, -0.7236068f, 0.4472136f},
    {-0.8506508f, 0.2763932f, 0.4472136f},
    {-0.8506508f, -0.2763932f, -0.4472136f},
    {-0.5257311f, 0.7236068f, -0.4472136f},
    {0.5257311f, 0.7236068f, -0.4472136f},
    {0.8506508f, -0.2763932f, -0.4472136f},
    {0.0f, -0.8944272f, -0.4472136f},
    {0.0f, 0.0f, -1.0f},
};

// Each corner's five neighbours, counter-clockwise seen from outside, then -1.
const float pol12[12][6] = {
    {1, 5, 4, 3, 2, -1},
    {0, 2, 8, 7, 5, -1},
    {0, 3, 9, 8, 1, -1},
    {0, 4, 10, 9, 2, -1},
    {0, 5, 6, 10, 3, -1},
    {0, 1, 7, 6, 4, -1},
    {4, 5, 7, 11, 10, -1},
    {1, 8, 11, 6, 5, -1},
    {1, 2, 9, 11, 7, -1},
    {2, 3, 10, 11, 8, -1},
    {3, 4, 6, 11, 9, -1},
    {6, 7, 8, 9, 10, -1},
};

// pol12 is stored as float, so entries are cast back to int indices; entry 5 gives -1.
int corner(int v, int k) { return static_cast<int>(pol12[v][k]); }

float squaredDistance(SphearVertex const& a, SphearVertex const& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Puts w into the first free slot of u's neighbour entries 2..5.
void addNeighbor(SphearVertex& u, int w)
{
    // Slots 0 and 1 of an edge point already hold its two chain neighbours, so face links go into
    // slots 2 to 5; once those are full, w is not stored.
    for (int k = 2; k < 6; ++k)
        if (u.neighbor[k] == -1)
        {
            u.neighbor[k] = w;
            return;
        }
}
} // namespace

Sphear::Sphear(int n) { Create6neighbor(n); }

Sphear::~Sphear() { delete[] vertices; }

void Sphear::Create6neighbor(int n)
{
    // A negative level is treated as 0, so the mesh is the plain 12-vertex icosahedron.
    if (n < 0)
        n = 0;
    // Corners, edge points and face points add up to 12 + 30n + 10n(n-1). For example, n = 2 gives
    // 12 + 60 + 20 = 92 = 10 * 9 + 2.
    vertexCount = 10 * (n + 1) * (n + 1) + 2;
    vertices = new SphearVertex[vertexCount];
    SphearVertex* v = vertices;

    for (int i = 0; i < 12; ++i)
    {
        v[i].x = wsp12[i][0];
        v[i].y = wsp12[i][1];
        v[i].z = wsp12[i][2];
        for (int k = 0; k < 5; ++k)
            v[i].neighbor[k] = corner(i, k);
        v[i].neighbor[5] = -1;
    }
    if (n <= 0)
        return;

    // Edge points: each of the 30 edges from its lower corner, running from that corner.
    int edgeStart[12][12];
    // A is the next free vertex index; it advances by n per edge and then by n(n-1)/2 per face.
    int A = 12;
    for (int i = 0; i < 11; ++i)
        for (int k = 0; k < 5; ++k)
        {
            const int j = corner(i, k);
            if (j <= i)
                continue;
            // edgeStart is written only for i < j, so later lookups must always pass the lower
            // corner first.
            edgeStart[i][j] = A;
            // Corner i's link to j is redirected to the first edge point, and j's link to i is
            // redirected to the last one below.
            v[i].neighbor[k] = A;
            for (int t = 0; t < n; ++t)
            {
                SphearVertex& p = v[A + t];
                // Point t lies (t+1)/(n+1) of the way from i to j. For n = 2, t = 0 is at 2/3 i +
                // 1/3 j.
                p.x = (wsp12[j][0] * (t + 1) + wsp12[i][0] * (n - t)) / (n + 1);
                p.y = (wsp12[j][1] * (t + 1) + wsp12[i][1] * (n - t)) / (n + 1);
                p.z = (wsp12[j][2] * (t + 1) + wsp12[i][2] * (n - t)) / (n + 1);
                // The points form a chain. The ends are re-pointed from the out-of-range indices
                // A-1 and A+n to corners i and j.
                p.neighbor[0] = A + t - 1;
                p.neighbor[1] = A + t + 1;
                for (int e = 2; e < 6; ++e)
                    p.neighbor[e] = -1;
            }
            v[A].neighbor[0] = i;
            v[A + n - 1].neighbor[1] = j;
            for (int e = 0; e < 5; ++e)
                if (v[j].neighbor[e] == i)
                    v[j].neighbor[e] = A + n - 1;
            A += n;
        }

    auto link = [v](int u, int w) {
        addNeighbor(v[u], w);
        addNeighbor(v[w], u);
    };

    // Face points: each of the 20 faces from its lowest corner.
    for (int m = 0; m < 11; ++m)
        for (int b = 0; b < 5; ++b)
        {
            const int j1 = corner(m, b);
            const int j2 = corner(m, (b + 1) % 5);
            // The face is taken only when m is below both other corners, so each face is handled
            // once, from its lowest corner.
            if (j1 <= m || j2 <= m)
                continue;
            const int lo = j1 < j2 ? j1 : j2;
            const int hi = j1 < j2 ? j2 : j1;
            auto eLo = [&](int r) { return edgeStart[m][lo] + r; };
            auto eHi = [&](int r) { return edgeStart[m][hi] + r; };
            auto eTop = [&](int r) { return edgeStart[lo][hi] + r; };

            // These three links join edge points that face each other across a corner: next to m,
            // lo and hi. At n = 1 they are the only links inside the face.
            link(eLo(0), eHi(0));
            link(eLo(n - 1), eTop(0));
            link(eHi(n - 1), eTop(n - 1));
            if (n < 2)
                continue;

            // Row r holds r points, and rows 1 to r-1 hold (r-1)r/2 points before it. So inner(2,
            // 1) = A + 1.
            auto inner = [&](int r, int p) { return A + (r - 1) * r / 2 + (p - 1); };
            for (int r = 1; r <= n - 1; ++r)
                for (int p = 1; p <= r; ++p)
                {
                    const int self = inner(r, p);
                    SphearVertex& q = v[self];
                    SphearVertex const& h = v[eHi(r)];
                    SphearVertex const& l = v[eLo(r)];
                    // Point p of row r lies on the chord between the two edge points at height r,
                    // which is split into r+1 parts.
                    q.x = (h.x * p + l.x * (r + 1 - p)) / (r + 1);
                    q.y = (h.y * p + l.y * (r + 1 - p)) / (r + 1);
                    q.z = (h.z * p + l.z * (r + 1 - p)) / (r + 1);

                    // Each entry: the inner neighbour, or the edge point at the face's border.
                    auto set = [&](int entry, bool border, int edgePoint, int innerPoint) {
                        // Border entries also register the inner point with the edge point, so
                        // both rings record the link.
                        if (border)
                        {
                            q.neighbor[entry] = edgePoint;
                            addNeighbor(v[edgePoint], self);
                        }
                        else
                            q.neighbor[entry] = innerPoint;
                    };
                    set(0, p == 1, eLo(r), p > 1 ? inner(r, p - 1) : -1);
                    set(1, p == 1, eLo(r - 1), p > 1 ? inner(r - 1, p - 1) : -1);
                    set(2, p == r, eHi(r), p < r ? inner(r, p + 1) : -1);
                    set(3, p == r, eHi(r - 1), p < r ? inner(r - 1, p) : -1);
                    set(4, r == n - 1, eTop(p - 1), r < n - 1 ? inner(r + 1, p) : -1);
                    set(5, r == n - 1, eTop(p), r < n - 1 ? inner(r + 1, p + 1) : -1);
                }
            A += n * (n - 1) / 2;
        }

    // Push every new point onto the sphere.
    for (int i = 12; i < vertexCount; ++i)
    {
        // Interpolated points lie inside the sphere, so each is divided by its length. Corners are
        // already unit length.
        const float squared = v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z;
        const double length = std::sqrt(static_cast<double>(squared));
        v[i].x = static_cast<float>(v[i].x / length);
        v[i].y = static_cast<float>(v[i].y / length);
        v[i].z = static_cast<float>(v[i].z / length);
    }

    // Order every ring counter-clockwise seen from outside, starting at its lowest index.
    for (int i = 0; i < vertexCount; ++i)
    {
        SphearVertex& c = v[i];
        const int count = i < 12 ? 5 : 6;
        // Corners sort 5 entries and leave their -1 in slot 5 alone.
        std::vector<int> left(c.neighbor, c.neighbor + count);

        int firstAt = 0;
        for (int k = 1; k < count; ++k)
            if (left[k] < left[firstAt])
                firstAt = k;
        const int first = left[firstAt];
        left.erase(left.begin() + firstAt);

        // Index into `left` of the entry nearest to `to`, skipping `skip` (-1: none).
        auto nearest = [&](int to, int skip) {
            // On the unit sphere, squared distances are at most 4, so 12 is larger than any real
            // candidate.
            float best = 12.0f;
            int at = -1;
            for (int k = 0; k < static_cast<int>(left.size()); ++k)
            {
                if (k == skip)
                    continue;
                const float d = squaredDistance(v[left[k]], v[to]);
                if (d < best)
                {
                    best = d;
                    at = k;
                }
            }
            return at;
        };
        // The two entries closest to first are its two neighbours around the ring.
        const int n1At = nearest(first, -1);
        const int n2At = nearest(first, n1At);
        const int n1 = left[n1At];
        const int n2 = left[n2At];

        SphearVertex const& f = v[first];
        SphearVertex const& a = v[n1];
        const float ux = c.x - f.x, uy = c.y - f.y, uz = c.z - f.z;
        const float wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
        const float crossX = uy * wz - uz * wy;
        const float crossY = uz * wx - ux * wz;
        const float crossZ = ux * wy - uy * wx;
        // The sign of the triple product with the outward position c tells which of n1 and n2
        // follows first. That one goes to slot 1 and the other to the last slot.
        const bool n1Follows = c.x * crossX + c.y * crossY + c.z * crossZ > 0.0f;

        c.neighbor[0] = first;
        c.neighbor[1] = n1Follows ? n1 : n2;
        c.neighbor[count - 1] = n1Follows ? n2 : n1;
        // Remove both placed entries (higher position first).
        const int hiAt = n1At > n2At ? n1At : n2At;
        const int loAt = n1At > n2At ? n2At : n1At;
        left.erase(left.begin() + hiAt);
        left.erase(left.begin() + loAt);

        // Each remaining slot takes the unplaced entry nearest to the previous one, which walks on
        // around the ring.
        for (int k = 2; k <= count - 2; ++k)
        {
            const int at = nearest(c.neighbor[k - 1], -1);
            c.neighbor[k] = left[at];
            left.erase(left.begin() + at);
        }
    }
}

void Sphear::vertex(unsigned int i, float* out) const
{
    out[0] = vertices[i].x;
    out[1] = vertices[i].y;
    out[2] = vertices[i].z;
}

void Sphear::triangles(unsigned int* out) const
{
    // Going down from the top, visited marks every index at or above v. A triangle is therefore
    // emitted only at its highest vertex, which emits it once.
    std::vector<char> visited(vertexCount, 0);
    for (int v = vertexCount - 1; v >= 0; --v)
    {
        visited[v] = 1;
        const int count = v < 12 ? 5 : 6;
        for (int i = 0; i < count; ++i)
        {
            const int a = vertices[v].neighbor[i];
            const int b = vertices[v].neighbor[(i + 1) % count];
            if (!visited[a] && !visited[b])
            {
                *out++ = static_cast<unsigned int>(v);
                *out++ = static_cast<unsigned int>(b);
                *out++ = static_cast<unsigned int>(a);
            }
        }
    }
}

void Sphear::edges(unsigned int* out) const
{
    for (int v = vertexCount - 1; v >= 0; --v)
    {
        const int count = v < 12 ? 5 : 6;
        for (int i = 0; i < count; ++i)
        {
            const int u = vertices[v].neighbor[i];
            // Each edge is emitted from its lower endpoint. The check u > v also skips the -1 in a
            // corner's slot 5, which is outside the loop anyway.
            if (u > v)
            {
                *out++ = static_cast<unsigned int>(v);
                *out++ = static_cast<unsigned int>(u);
            }
        }
    }
}
