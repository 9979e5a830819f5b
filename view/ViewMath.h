#pragma once

#include <cstdint>

struct Byte3DImage;

// The view's arithmetic, kept free of OpenGL so that it can be checked without a display.
// Matrices are 16 doubles in OpenGL's column-major order: element c * 4 + r is row r, column c.
namespace viewmath
{
constexpr int zoomMin = -256;
constexpr int zoomMax = 256;

// Zoom step clamped to zoomMin..zoomMax.
int clampZoom(int zoom);
// Camera distance (matrix element 14) of a clamped zoom step: -30 at -256 down to about -2988 at 256.
double cameraDistance(int zoom);

// The model axis most nearly along the line of sight (+-1 x, +-2 y, +-3 z), from elements 2, 6, 10;
// + when the positive axis points towards the viewer. Ties between x and y fall to z.
int facingDirection(double const* m);

// A grey window end as an int, truncated towards zero; NaN gives 0 and huge values are clamped.
long long windowEnd(double value);
// Grey value of voxel value v under the window low..high (ends truncated); low > high inverts.
unsigned char grayMap(double low, double high, unsigned int v);
// The grey map of all 256 voxel values.
void grayTable(double low, double high, unsigned char* table);

// Smallest power of two, at least 1, not below n.
std::uint64_t texturePower(std::uint64_t n);

// First non-null of images[3], [2], [1], [0]; null when all are null.
Byte3DImage* referenceImage(Byte3DImage* const* images);

// Width and height in voxels of the cross-section of axis 1 (x), 2 (y) or any other value (z).
void planeSize(Byte3DImage const* ref, unsigned int axis, std::uint64_t* w, std::uint64_t* h);
// Index 0, 1 or 2 of axis 1, 2 or any other value.
unsigned int axisIndex(unsigned int axis);

// Half the volume's extent per axis (single precision); 0 without a reference image.
void sceneOffset(Byte3DImage const* ref, float* offset);

// Fills the w x h block of an RGBA slice texture of rowBytes per row with the windowed channels of
// slice `slice` along `axis`. Red, green and blue come from images[0..2] (0 for an empty channel or
// one whose size differs from the reference image); alpha is 255 when opaque or images[3] is null,
// else the windowed images[3]. Returns false and writes nothing without a reference image or when
// the slice is not below the reference image's size along the axis.
bool fillCrossSection(unsigned char* buffer, std::uint64_t rowBytes, Byte3DImage* const* images,
                      unsigned int axis, unsigned int slice, double low, double high, bool opaque);

// The drawn quad of one slice in model coordinates with its texture coordinates, corners in
// drawing order. The plane lies at the centre of the slice's voxels; the volume is centred at 0.
struct SliceQuad
{
    float corner[4][3];
    float texCoord[4][2];
};
void sliceQuad(Byte3DImage const* ref, unsigned int axis, unsigned int slice, std::uint64_t texW,
               std::uint64_t texH, SliceQuad* quad);

// Matrix helpers.
void setIdentityMatrix(double* m);
void copy4to4(double* dst, double const* src);
// Pan of a Shift-drag: the scene follows the mouse by |m14| / 1000 units per pixel.
void shift(double* m, int dx, int dy);
// Turns rows i and j of m's rotation block by `radians`: ri' = cos ri + sin rj, rj' = cos rj - sin ri.
void turnRows(double radians, int i, int j, double* m);
// Turns rows i and j by angle / 100 radians, as a mouse move does.
void rotatem(int angle, int i, int j, double* m);
// Turn of a mouse drag by (dx, dy) pixels, dy positive upwards: about the screen's vertical axis by
// dx / 100 radians, then about its horizontal axis by dy / 100 radians.
void turn(double* m, int dx, int dy);
double determinant(double const* m);
// Determinant of the 3 x 3 minor of m without row `row` and column `column`.
double subdet3of4(double const* m, int row, int column);
// 4 x 4 inverse by cofactors; false and nothing written when the determinant is 0.
bool invert4(double* out, double const* m);
// Inverse of m's rotation block into out's block, translation 0 and element 15 = 1; false and out
// unchanged when the block's determinant is 0.
bool invert3(double* out, double const* m);
// out = a x b (4 x 4).
void multiply4x4(double* out, double const* a, double const* b);
// out's rotation block = b's block x a's block; the other elements of out are not touched.
void multiply3x3(double* out, double const* a, double const* b);

// Picks the voxel of the visible cross-section under widget pixel (x, y) of a w x h widget, the ray
// through the pixel's top-left corner. `inverse` is the inverse of matrix's rotation block. The first
// visible plane along the ray whose hit lies inside the volume wins. Returns false, with nothing
// written, when nothing qualifies, the widget is empty, there is no reference image, a voxel size is
// not positive and finite, or the matrices are not finite.
bool pickVoxel(double const* matrix, double const* inverse, int w, int h, int x, int y,
               Byte3DImage const* ref, unsigned int const* crossSection, bool const* crossVisible,
               int* voxel);
} // namespace viewmath
