#pragma once

#include "model/Tree.h"

#include <QGLFunctions>
#include <QGLWidget>
#include <QRgb>

#include <cstdint>
#include <optional>
#include <vector>

struct Byte3DImage;
class QMouseEvent;
class QWheelEvent;

// The 3-D view: up to four volume buffers shown as the red, green, blue and alpha channels of three
// axis-aligned cross-sections and, on request, of a stack of blended slices (the volume view); vessel
// trees as lines with a sphere at each node. The mouse turns, pans and picks; the wheel zooms.
// Fixed-function OpenGL 1.x. The view borrows the rasters and never frees them.
class ImageGl : public QGLWidget, protected QGLFunctions
{
    Q_OBJECT

public:
    explicit ImageGl(QWidget* parent);
    ~ImageGl() override;

    // Channel 0 red, 1 green, 2 blue, 3 alpha; null clears it; channels above 3 are ignored.
    void setImage(unsigned int channel, Byte3DImage* raster);
    Byte3DImage* getImage(unsigned int channel) const;
    void setImageGrayWindowLow(double value);
    void setImageGrayWindowHigh(double value);
    // Axis 1 x, 2 y, 3 z (or -1, -2, -3); other values are ignored.
    void setCrossSection(int axis, unsigned int slice);
    void setCrossSection(int axis, bool visible);
    void setCrossView(int axis, bool visible);
    void setVolumeView(bool on);
    // Compiles the given trees, drawn in the parallel colours (0xAARRGGBB, alpha ignored); the view
    // keeps no pointer to them.
    void setTreesView(std::vector<Tree*> const& trees, std::vector<unsigned int> const& colors,
                      bool withNodes);
    // How many times trees were handed over: each hand-over compiles every tree it is given, so a
    // window that adds many rows at once should hand them over once.
    unsigned long treesViewCount() const { return treesViewCalls; }
    void setBackgroundColor(unsigned int rgb);
    void setZoom(int zoom);
    void getMatrix(double* m) const;
    void setMatrix(double const* m);

    // Picks the voxel of the visible cross-section under widget position (position[0], position[1]).
    bool Coordinates2Dto3D(int const* position, int* voxel);
    // Fills an RGBA slice texture buffer with the windowed channels; false when the slice is outside.
    bool fillCrossSection(unsigned char* buffer, unsigned int rowBytes, unsigned int axis,
                          unsigned int slice, bool opaque) const;
    int getFacingDirection() const;

    // Matrix helpers.
    static void setIdentityMatrix(double* m);
    static void copy4to4(double* dst, double const* src);
    void shift(int dx, int dy);
    void rotate(bool positive, int i, int j);
    static void rotatem(int angle, int i, int j, double* m);
    static double determinant(double const* m);
    static double subdet3of4(double const* m, int row, int column);
    static void invert4(double* out, double const* m);
    static void invert3(double* out, double const* m);
    static void multiply4x4(double* out, double const* a, double const* b);
    static void multiply3x3(double* out, double const* a, double const* b);

    // Colour of the background, 0xAARRGGBB.
    QRgb backgroundColor = 0;

signals:
    void zoomChanged(int zoom);
    void pointedAt(int* voxel);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

    void createCrossSection(unsigned int axis, unsigned int slice);
    void renderCrossSection(unsigned int axis, unsigned int slice, unsigned char* buffer,
                            unsigned int* planeSize, unsigned int* textureSize);
    void createVolumetricView();
    void createTree(Tree const* tree, bool withNodes);
    void createCube(float a, float b, float c);
    void createTube(float a, float b, float c);
    void createSphear(float r);

private:
    Byte3DImage* referenceImage() const;
    // Makes the context current and initialises it when needed; false when no context can be made.
    bool prepareGl();
    void setTextureState();
    // Plane and texture sizes of one axis; false when the plane cannot be drawn as one texture.
    bool slicePlane(unsigned int axis, unsigned int* planeSize, unsigned int* textureSize) const;
    void compileTrees(std::vector<Tree const*> const& trees, std::vector<unsigned int> const& colors,
                      bool withNodes);
    // Compiles the unit node sphere into sphereDisplayList, and its mirror image through the centre
    // (same normals) into the list after it, for nodes of negative radius.
    void compileNodeSpheres();

    double windowLow = 0;
    double windowHigh = 255;
    int zoom = 0;
    unsigned int crossSection[3] = {0, 0, 0};
    bool crossVisible[3] = {true, true, true};
    bool volumeVisible = false;
    bool treesVisible = false;
    GLuint volumeDisplayList = 0;
    GLuint treeDisplayList = 0;
    GLuint sphereDisplayList = 0;
    int lastMouseX = 0;
    int lastMouseY = 0;
    int volumeFacing = 0;
    Byte3DImage* image[4] = {nullptr, nullptr, nullptr, nullptr};
    double matrix[16];
    double inverse[16];
    bool inverseStale = true;

    bool glReady = false;
    GLint maxTextureSize = 0;
    bool backgroundChosen = false;
    // Trees handed over before the context existed, compiled at the first paint.
    bool treesPending = false;
    std::vector<std::optional<Tree>> pendingTrees;
    std::vector<unsigned int> pendingColors;
    bool pendingWithNodes = false;
    unsigned long treesViewCalls = 0;
};
