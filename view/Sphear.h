#pragma once

// One vertex of the geodesic sphere: a point on the unit sphere and the indices of its five or six
// neighbours, counter-clockwise seen from outside (the twelve icosahedron corners hold -1 last).
struct SphearVertex
{
    float x;
    float y;
    float z;
    int neighbor[6];
};

// Geodesic mesh of the unit sphere: a regular icosahedron whose edges are cut into n + 1 pieces and
// whose faces are cut into triangular grids, every point pushed out onto the sphere.
// Level n has 10 (n + 1)^2 + 2 vertices, twice that minus 4 triangles and three times minus 6 edges.
class Sphear
{
public:
    explicit Sphear(int n);
    ~Sphear();
    Sphear(Sphear const&) = delete;
    Sphear& operator=(Sphear const&) = delete;

    int verticesNumber() const { return vertexCount; }
    int trianglesNumber() const { return 2 * vertexCount - 4; }
    int edgesNumber() const { return 3 * vertexCount - 6; }

    // Copies x, y, z of vertex i to out[0..2]; i is not checked.
    void vertex(unsigned int i, float* out) const;
    // Writes 3 * trianglesNumber() vertex indices, each triangle clockwise seen from outside.
    void triangles(unsigned int* out) const;
    // Writes 2 * edgesNumber() vertex indices, each edge once.
    void edges(unsigned int* out) const;

    // Neighbour ring of vertex i (read-only access for checks).
    SphearVertex const& vertexRecord(unsigned int i) const { return vertices[i]; }

private:
    // Builds the mesh of level n; a negative level builds the plain icosahedron.
    void Create6neighbor(int n);

    int vertexCount = 0;
    SphearVertex* vertices = nullptr;
};
