/*
 * Pure arithmetic for a viewer of byte volumes, with no OpenGL calls. It turns zoom steps into
 * camera distances and grey windows into 256-entry lookup tables. It fills RGBA slice textures
 * from up to four channel images and builds the centred quad each slice is drawn on. It pans,
 * turns, multiplies and inverts column-major matrices, and casts a ray through a pixel onto the
 * visible cross-sections. The reference image from referenceImage supplies the sizes and spacings
 * that the texture fill, quad and pick all share. pickVoxel expects `inverse` to be the
 * rotation-block inverse, as invert3 produces.
 */
#include "view/ViewMath.h"

#include "model/Byte3DImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace viewmath
{
int clampZoom(int zoom) { return std::clamp(zoom, zoomMin, zoomMax); }

double cameraDistance(int zoom)
{
    // x runs 0..512. For zoom 0, x = 256 and the distance is -2970 * 65536 / 263169 - 30 ≈ -769.6.
    // The quadratic makes steps move the camera further at the far end.
    const double x = clampZoom(zoom) + 256;
    return -2970.0 * x * x / 263169.0 - 30.0;
}

int facingDirection(double const* m)
{
    // Elements 2, 6 and 10 are row 2 of the rotation block, the eye-z part of each model axis. For
    // m[2] = -0.9, m[6] = 0.3 and m[10] = 0.3 the result is -1.
    const double ax = std::fabs(m[2]);
    const double ay = std::fabs(m[6]);
    const double az = std::fabs(m[10]);
    if (ax > ay && ax > az)
        return m[2] > 0 ? 1 : -1;
    if (ay > ax && ay > az)
        return m[6] > 0 ? 2 : -2;
    return m[10] > 0 ? 3 : -3;
}

long long windowEnd(double value)
{
    // The clamp passes NaN through, and casting NaN to an integer is undefined, so NaN is handled
    // first. The ±1e15 bound keeps the cast in range and keeps (x - L) * 255 within long long.
    if (std::isnan(value))
        return 0;
    return static_cast<long long>(std::clamp(value, -1e15, 1e15));
}

unsigned char grayMap(double low, double high, unsigned int v)
{
    const long long L = windowEnd(low);
    const long long H = windowEnd(high);
    const long long x = v;
    // When L == H, every x is either <= L or > H, so no branch divides by zero. For L = 50, H =
    // 150 and v = 100 the result is 50 * 255 / 100 = 127.
    if (L <= H)
    {
        if (x <= L)
            return 0;
        if (x > H)
            return 255;
        return static_cast<unsigned char>((x - L) * 255 / (H - L));
    }
    // Here L > H strictly, so L - H > 0 and the grey value rises as x falls. For L = 150, H = 50
    // and v = 100 the result is 127.
    if (x >= L)
        return 0;
    if (x < H)
        return 255;
    return static_cast<unsigned char>((L - x) * 255 / (L - H));
}

void grayTable(double low, double high, unsigned char* table)
{
    // `table` must hold 256 entries. The per-texel loop then does a lookup instead of calling
    // grayMap.
    for (unsigned int v = 0; v < 256; ++v)
        table[v] = grayMap(low, high, v);
}

std::uint64_t texturePower(std::uint64_t n)
{
    // n = 0 gives 1 and n = 300 gives 512. Doubling stops at 2^63, so p never shifts out to 0 and
    // the loop always ends.
    std::uint64_t p = 1;
    while (p < n && p < (std::uint64_t(1) << 63))
        p <<= 1;
    return p;
}

Byte3DImage* referenceImage(Byte3DImage* const* images)
{
    // The scan runs from channel 3 down, so the alpha image, when present, sets the size and
    // spacing.
    for (int c = 3; c >= 0; --c)
        if (images[c])
            return images[c];
    return nullptr;
}

unsigned int axisIndex(unsigned int axis) { return axis == 1 ? 0 : axis == 2 ? 1 : 2; }

void planeSize(Byte3DImage const* ref, unsigned int axis, std::uint64_t* w, std::uint64_t* h)
{
    // Width and height are the two other axes in ascending order. This matches the steps
    // fillCrossSection walks and the u and v of sliceQuad.
    switch (axisIndex(axis))
    {
    case 0:
        *w = ref->size[1];
        *h = ref->size[2];
        break;
    case 1:
        *w = ref->size[0];
        *h = ref->size[2];
        break;
    default:
        *w = ref->size[0];
        *h = ref->size[1];
        break;
    }
}

void sceneOffset(Byte3DImage const* ref, float* offset)
{
    for (int a = 0; a < 3; ++a)
        offset[a] = ref ? static_cast<float>(ref->size[a]) * ref->spacing[a] * 0.5f : 0.0f;
}

bool fillCrossSection(unsigned char* buffer, std::uint64_t rowBytes, Byte3DImage* const* images,
                      unsigned int axis, unsigned int slice, double low, double high, bool opaque)
{
    Byte3DImage const* ref = referenceImage(images);
    if (!ref)
        return false;
    const unsigned int a = axisIndex(axis);
    if (slice >= ref->size[a])
        return false;

    std::uint64_t w, h;
    planeSize(ref, axis, &w, &h);
    // Voxel (x, y, z) sits at x + y * size0 + z * size0 * size1, with the product taken in 64
    // bits.
    const std::uint64_t stride[3] = {1, ref->size[0], std::uint64_t(ref->size[0]) * ref->size[1]};
    // Steps along the plane's width and height and the offset of the slice.
    const std::uint64_t stepK = a == 0 ? stride[1] : stride[0];
    // For a = 0, k walks y and j walks z. For a = 1, k walks x and j walks z. For a = 2, k walks x
    // and j walks y.
    const std::uint64_t stepJ = a == 2 ? stride[1] : stride[2];
    const std::uint64_t base = slice * stride[a];

    unsigned char table[256];
    grayTable(low, high, table);

    unsigned char const* channel[4];
    for (int c = 0; c < 4; ++c)
    {
        Byte3DImage const* image = images[c];
        // Requiring the reference size lets one offset index every used channel. An image with no
        // data or a different size reads as an empty channel.
        const bool usable = image && image->data && image->size[0] == ref->size[0] &&
                            image->size[1] == ref->size[1] && image->size[2] == ref->size[2];
        channel[c] = usable ? image->data : nullptr;
    }
    if (opaque)
        channel[3] = nullptr;

    for (std::uint64_t j = 0; j < h; ++j)
    {
        // Rows lie rowBytes apart, so rowBytes must be at least 4 * w and the buffer must hold h
        // rows. Texels past column w are left untouched.
        unsigned char* texel = buffer + j * rowBytes;
        std::uint64_t offset = base + j * stepJ;
        for (std::uint64_t k = 0; k < w; ++k, offset += stepK, texel += 4)
        {
            for (int c = 0; c < 3; ++c)
                texel[c] = channel[c] ? table[channel[c][offset]] : 0;
            texel[3] = channel[3] ? table[channel[3][offset]] : 255;
        }
    }
    return true;
}

void sliceQuad(Byte3DImage const* ref, unsigned int axis, unsigned int slice, std::uint64_t texW,
               std::uint64_t texH, SliceQuad* quad)
{
    const unsigned int a = axisIndex(axis);
    std::uint64_t w, h;
    planeSize(ref, axis, &w, &h);
    // For size 10, spacing 2 and slice 0, p = (0 - 5 + 0.5) * 2 = -9. That is the centre of the
    // first voxel of a volume spanning -10..10.
    const float p = (static_cast<float>(slice) - static_cast<float>(ref->size[a]) * 0.5f + 0.5f) *
                    ref->spacing[a];
    float half[3];
    for (int b = 0; b < 3; ++b)
        half[b] = static_cast<float>(ref->size[b]) * 0.5f * ref->spacing[b];
    // S and T select the filled part of a padded texture. For example, w = 300 in texW = 512 gives
    // S ≈ 0.586.
    const float S = static_cast<float>(w) / static_cast<float>(texW);
    const float T = static_cast<float>(h) / static_cast<float>(texH);

    // The plane's width axis u and height axis v.
    const unsigned int u = a == 0 ? 1 : 0;
    const unsigned int v = a == 2 ? 1 : 2;
    // Corners run (-,-), (+,-), (+,+), (-,+) in (u, v) with texture coordinates (0,0), (S,0),
    // (S,T), (0,T). Texture row 0, the lowest v index, therefore lies at -half[v].
    const float signU[4] = {-1, 1, 1, -1};
    const float signV[4] = {-1, -1, 1, 1};
    const float texS[4] = {0, S, S, 0};
    const float texT[4] = {0, 0, T, T};
    for (int c = 0; c < 4; ++c)
    {
        quad->corner[c][a] = p;
        quad->corner[c][u] = signU[c] * half[u];
        quad->corner[c][v] = signV[c] * half[v];
        quad->texCoord[c][0] = texS[c];
        quad->texCoord[c][1] = texT[c];
    }
}

void setIdentityMatrix(double* m)
{
    // i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void copy4to4(double* dst, double const* src) { std::copy(src, src + 16, dst); }

void shift(double* m, int dx, int dy)
{
    // m[14] is the negative camera distance, so subtracting moves the scene with the mouse. For
    // m14 = -1000 and dx = 10, m12 grows by 10, so panning scales with distance.
    m[12] -= dx * m[14] / 1000.0;
    m[13] -= dy * m[14] / 1000.0;
}

void turnRows(double radians, int i, int j, double* m)
{
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // Only rows i and j of columns 0..2 change, leaving the translation alone. Both old values are
    // read before either is written. Mixing rows rotates about the remaining eye axis.
    for (int col = 0; col < 3; ++col)
    {
        const double ri = m[col * 4 + i];
        const double rj = m[col * 4 + j];
        m[col * 4 + i] = c * ri + s * rj;
        m[col * 4 + j] = c * rj - s * ri;
    }
}

void rotatem(int angle, int i, int j, double* m) { turnRows(angle / 100.0, i, j, m); }

void turn(double* m, int dx, int dy)
{
    // Rows 0 and 2 turn about eye y, and rows 1 and 2 about eye x. The second turn acts on the
    // result of the first.
    rotatem(dx, 0, 2, m);
    rotatem(dy, 1, 2, m);
}

namespace
{
double at(double const* m, int r, int c) { return m[c * 4 + r]; }
} // namespace

double subdet3of4(double const* m, int row, int column)
{
    int rows[3], cols[3];
    // For row 0 and column 2, rows = {1, 2, 3} and cols = {0, 1, 3}.
    for (int i = 0, r = 0; i < 4; ++i)
        if (i != row)
            rows[r++] = i;
    for (int i = 0, c = 0; i < 4; ++i)
        if (i != column)
            cols[c++] = i;
    auto e = [&](int r, int c) { return at(m, rows[r], cols[c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

double determinant(double const* m)
{
    double d = 0;
    // Laplace expansion along row 0 with alternating signs.
    for (int c = 0; c < 4; ++c)
        d += ((c % 2) ? -1.0 : 1.0) * at(m, 0, c) * subdet3of4(m, 0, c);
    return d;
}

bool invert4(double* out, double const* m)
{
    const double d = determinant(m);
    // Only an exact zero is rejected, so nearly singular matrices are still inverted.
    if (d == 0)
        return false;
    double result[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result[c * 4 + r] = (((r + c) % 2) ? -1.0 : 1.0) * subdet3of4(m, c, r) / d;
    copy4to4(out, result);
    return true;
}

bool invert3(double* out, double const* m)
{
    auto b = [m](int r, int c) { return m[c * 4 + r]; };
    const double d = b(0, 0) * (b(1, 1) * b(2, 2) - b(1, 2) * b(2, 1)) -
                     b(0, 1) * (b(1, 0) * b(2, 2) - b(1, 2) * b(2, 0)) +
                     b(0, 2) * (b(1, 0) * b(2, 1) - b(1, 1) * b(2, 0));
    if (d == 0)
        return false;
    double result[16];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // Cofactor of element (c, r) of the block: rows and columns other than c and r.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3;
            const int c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            // Cyclic order builds in the cofactor sign. For c = 1 the rows come as 2, 0, which
            // reverses the 2 x 2 minor.
            result[c * 4 + r] = (b(r0, c0) * b(r1, c1) - b(r0, c1) * b(r1, c0)) / d;
        }
    // These complete all 16 elements of out.
    result[3] = result[7] = result[11] = 0;
    result[12] = result[13] = result[14] = 0;
    result[15] = 1;
    copy4to4(out, result);
    return true;
}

void multiply4x4(double* out, double const* a, double const* b)
{
    // The temporary lets out alias a or b.
    double result[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += at(a, r, k) * at(b, k, c);
            result[c * 4 + r] = s;
        }
    copy4to4(out, result);
}

void multiply3x3(double* out, double const* a, double const* b)
{
    double result[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += at(b, r, k) * at(a, k, c);
            result[c * 3 + r] = s;
        }
    // Only the 3 x 3 positions of out are written.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[c * 4 + r] = result[c * 3 + r];
}

bool pickVoxel(double const* matrix, double const* inverse, int w, int h, int x, int y,
               Byte3DImage const* ref, unsigned int const* crossSection, bool const* crossVisible,
               int* voxel)
{
    if (w <= 0 || h <= 0 || !ref)
        return false;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(matrix[i]) || !std::isfinite(inverse[i]))
            return false;
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(ref->spacing[a]) || ref->spacing[a] == 0.0f)
            return false;

    // The long long product keeps w * h from overflowing int. w / 2 and h / 2 use integer
    // division.
    const double s = 5.0 / (15.0 * std::sqrt(static_cast<double>(static_cast<long long>(w) * h)));
    const double tx = (static_cast<double>(x) - w / 2) * s;
    // Widget y grows downward and eye y upward, hence the flipped difference.
    const double ty = (static_cast<double>(h / 2) - y) * s;

    // P(l) = l * d - q: the eye-space ray (tx l, ty l, -l) with the model-view transform undone.
    const double eye[3] = {tx, ty, -1.0};
    double d[3], q[3];
    for (int r = 0; r < 3; ++r)
    {
        d[r] = q[r] = 0;
        for (int c = 0; c < 3; ++c)
        {
            d[r] += inverse[c * 4 + r] * eye[c];
            q[r] += inverse[c * 4 + r] * matrix[12 + c];
        }
    }
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // NaN fails `length > 0`.
    if (!(length > 0) || !std::isfinite(length))
        return false;

    struct Candidate
    {
        double depth;
        int axis;
    };
    Candidate candidates[3];
    int count = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (!crossVisible[a] || crossSection[a] >= ref->size[a])
            continue;
        // A ray (nearly) parallel to the plane gives no usable hit.
        if (std::fabs(d[a]) <= 1e-9 * length)
            continue;
        const double plane =
            (static_cast<double>(crossSection[a]) - ref->size[a] * 0.5 + 0.5) * ref->spacing[a];
        // Solves l * d[a] - q[a] = plane. Requiring l > 0 keeps only hits in front of the camera.
        const double l = (plane + q[a]) / d[a];
        if (l > 0 && std::isfinite(l))
            candidates[count++] = {l, a};
    }
    // At most three candidates: order them by depth.
    for (int k = 1; k < count; ++k)
        for (int m = k; m > 0 && candidates[m].depth < candidates[m - 1].depth; --m)
            std::swap(candidates[m], candidates[m - 1]);

    for (int k = 0; k < count; ++k)
    {
        const int a = candidates[k].axis;
        const double l = candidates[k].depth;
        long long index[3];
        bool inside = true;
        for (int b = 0; b < 3 && inside; ++b)
        {
            if (b == a)
            {
                index[b] = crossSection[a];
                continue;
            }
            // f is the continuous voxel coordinate. For size 10 and spacing 2, P = -10 gives f = 0
            // and P = 9.9 gives f = 9.95, so index 9; f = 10 is excluded.
            const double f = (l * d[b] - q[b]) / ref->spacing[b] + ref->size[b] * 0.5;
            inside = f >= 0 && f < static_cast<double>(ref->size[b]);
            if (inside)
                index[b] = static_cast<long long>(std::floor(f));
        }
        if (!inside)
            continue;
        for (int b = 0; b < 3; ++b)
            if (index[b] < 0 || index[b] > 2147483647LL || index[b] >= ref->size[b])
                inside = false;
        if (!inside)
            continue;
        for (int b = 0; b < 3; ++b)
            voxel[b] = static_cast<int>(index[b]);
        return true;
    }
    return false;
}
} // namespace viewmath
