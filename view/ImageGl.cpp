/*
 * A Qt OpenGL widget that shows up to four byte volumes as textured cross-sections, as an additive
 * stack of slices, and shows trees as lines with a sphere at each node. The camera is the
 * column-major modelview `matrix`, whose element 14 is the camera distance. Mouse drags, the
 * wheel, setZoom and setMatrix change it and mark the cached `inverse` stale, and picking
 * recomputes the inverse only then. The display lists exist only after initializeGL, so setters
 * that compile GL call prepareGl first, and setTreesView keeps copies of the trees until the
 * context exists. The volume list is reused while the facing direction stays the same; setters
 * that change the image or its look set volumeFacing to 0 to force a rebuild. Most of the geometry
 * is delegated to viewmath.
 */
#include "view/ImageGl.h"

#include "model/Byte3DImage.h"
#include "view/Sphear.h"
#include "view/ViewMath.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QWheelEvent>

#include <cmath>
#include <new>
#include <vector>

ImageGl::ImageGl(QWidget* parent) : QGLWidget(parent)
{
    viewmath::setIdentityMatrix(matrix);
    // The starting camera distance; setZoom later replaces it with viewmath::cameraDistance of the
    // zoom.
    matrix[14] = -100;
    viewmath::setIdentityMatrix(inverse);
}

ImageGl::~ImageGl() = default;

// Plane sizes, slice bounds, picking and the scene offset are all taken from this one image.
Byte3DImage* ImageGl::referenceImage() const { return viewmath::referenceImage(image); }

// Returns false without a valid context. makeCurrent directs the following GL calls to this
// widget, and glInit runs initializeGL only while glReady is unset, so the set-up happens once.
bool ImageGl::prepareGl()
{
    if (!isValid())
        return false;
    makeCurrent();
    if (!glReady)
        glInit();
    return glReady;
}

// ---- state setters -------------------------------------------------------------------------

void ImageGl::setImage(unsigned int channel, Byte3DImage* raster)
{
    // Channels 0 to 3; other values are ignored.
    if (channel > 3)
        return;
    image[channel] = raster;
    // facingDirection is used as an axis of 1 to 3 with a sign, so 0 never matches it, and the
    // next paint records the volume slices again.
    volumeFacing = 0;
    update();
}

Byte3DImage* ImageGl::getImage(unsigned int channel) const
{
    return channel > 3 ? nullptr : image[channel];
}

void ImageGl::setImageGrayWindowLow(double value)
{
    windowLow = value;
    volumeFacing = 0;
    update();
}

void ImageGl::setImageGrayWindowHigh(double value)
{
    windowHigh = value;
    volumeFacing = 0;
    update();
}

void ImageGl::setCrossSection(int axis, unsigned int slice)
{
    // The sign of the axis is ignored: -2 and 2 both set the second axis.
    if (axis == 0 || axis < -3 || axis > 3)
        return;
    crossSection[std::abs(axis) - 1] = slice;
    update();
}

void ImageGl::setCrossSection(int axis, bool visible)
{
    if (axis == 0 || axis < -3 || axis > 3)
        return;
    crossVisible[std::abs(axis) - 1] = visible;
    update();
}

void ImageGl::setCrossView(int axis, bool visible)
{
    // Unlike the setCrossSection overloads, only positive axes are accepted here, and a repaint is
    // requested even when the axis is ignored.
    if (axis >= 1 && axis <= 3)
        crossVisible[axis - 1] = visible;
    update();
}

void ImageGl::setVolumeView(bool on)
{
    volumeFacing = 0;
    volumeVisible = on;
    // Drop the recorded slices now; without a context the next paint rebuilds the list anyway.
    if (prepareGl())
    {
        // Compiling an empty list discards the recorded slices until paintGL records them again.
        glNewList(volumeDisplayList, GL_COMPILE);
        glEndList();
    }
    update();
}

void ImageGl::setTreesView(std::vector<Tree*> const& trees, std::vector<unsigned int> const& colors,
                           bool withNodes)
{
    ++treesViewCalls;
    if (prepareGl())
    {
        // Compiling records the GL commands now, so the trees are read only during this call.
        compileTrees(std::vector<Tree const*>(trees.begin(), trees.end()), colors, withNodes);
        treesPending = false;
        pendingTrees.clear();
    }
    else
    {
        // No context yet: keep copies and compile them once the context exists.
        pendingTrees.clear();
        for (Tree const* tree : trees)
            pendingTrees.push_back(tree ? std::optional<Tree>(*tree) : std::nullopt);
        pendingColors = colors;
        pendingWithNodes = withNodes;
        treesPending = true;
    }
    // Visibility depends only on whether the list is empty, so a list of null trees still counts
    // as visible.
    treesVisible = !trees.empty();
    update();
}

void ImageGl::setBackgroundColor(unsigned int rgb)
{
    // Initialise first: the set-up takes its own background from the palette.
    const bool ready = prepareGl();
    backgroundColor = rgb;
    // Without a context, the colour is applied later by initializeGL, which keeps it instead of
    // the palette colour because backgroundChosen is set.
    if (ready)
        glClearColor(qRed(rgb) / 255.0f, qGreen(rgb) / 255.0f, qBlue(rgb) / 255.0f, 1.0f);
    else
        backgroundChosen = true;
    volumeFacing = 0;
    update();
}

void ImageGl::setZoom(int value)
{
    // The clamped value is stored, used for the camera distance and emitted.
    zoom = viewmath::clampZoom(value);
    matrix[14] = viewmath::cameraDistance(zoom);
    inverseStale = true;
    update();
    emit zoomChanged(zoom);
}

void ImageGl::getMatrix(double* m) const { viewmath::copy4to4(m, matrix); }

void ImageGl::setMatrix(double const* m)
{
    viewmath::copy4to4(matrix, m);
    inverseStale = true;
    update();
}

int ImageGl::getFacingDirection() const { return viewmath::facingDirection(matrix); }

bool ImageGl::fillCrossSection(unsigned char* buffer, unsigned int rowBytes, unsigned int axis,
                               unsigned int slice, bool opaque) const
{
    return viewmath::fillCrossSection(buffer, rowBytes, image, axis, slice, windowLow, windowHigh,
                                      opaque);
}

// ---- matrix helpers ------------------------------------------------------------------------

void ImageGl::setIdentityMatrix(double* m) { viewmath::setIdentityMatrix(m); }
void ImageGl::copy4to4(double* dst, double const* src) { viewmath::copy4to4(dst, src); }
void ImageGl::shift(int dx, int dy) { viewmath::shift(matrix, dx, dy); }

void ImageGl::rotate(bool positive, int i, int j)
{
    // Each call turns by 2 degrees in the sense given by `positive`. It does not request a
    // repaint.
    const double twoDegrees = 2.0 * M_PI / 180.0;
    viewmath::turnRows(positive ? twoDegrees : -twoDegrees, i, j, matrix);
    inverseStale = true;
}

void ImageGl::rotatem(int angle, int i, int j, double* m) { viewmath::rotatem(angle, i, j, m); }
double ImageGl::determinant(double const* m) { return viewmath::determinant(m); }
double ImageGl::subdet3of4(double const* m, int row, int column)
{
    return viewmath::subdet3of4(m, row, column);
}
void ImageGl::invert4(double* out, double const* m) { viewmath::invert4(out, m); }
void ImageGl::invert3(double* out, double const* m) { viewmath::invert3(out, m); }
void ImageGl::multiply4x4(double* out, double const* a, double const* b)
{
    viewmath::multiply4x4(out, a, b);
}
void ImageGl::multiply3x3(double* out, double const* a, double const* b)
{
    viewmath::multiply3x3(out, a, b);
}

// ---- mouse and picking ---------------------------------------------------------------------

bool ImageGl::Coordinates2Dto3D(int const* position, int* voxel)
{
    // Picking needs a non-empty widget and a reference image; otherwise `voxel` is left untouched
    // and false is returned.
    if (width() <= 0 || height() <= 0 || !referenceImage())
        return false;
    // The inverse is computed only after the camera has changed, not on every click.
    if (inverseStale)
    {
        viewmath::invert3(inverse, matrix);
        inverseStale = false;
    }
    return viewmath::pickVoxel(matrix, inverse, width(), height(), position[0], position[1],
                               referenceImage(), crossSection, crossVisible, voxel);
}

void ImageGl::mousePressEvent(QMouseEvent* event)
{
    // The press position becomes the origin of the first drag delta in mouseMoveEvent.
    lastMouseX = event->pos().x();
    lastMouseY = event->pos().y();
    const int position[2] = {lastMouseX, lastMouseY};
    int voxel[3];
    if (Coordinates2Dto3D(position, voxel))
        emit pointedAt(voxel);
    event->accept();
}

void ImageGl::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->pos().x();
    const int y = event->pos().y();
    const int dx = x - lastMouseX;
    // Widget y grows downward, so the difference is reversed to make an upward drag positive.
    const int dy = lastMouseY - y;
    // Shift pans the view; a drag without Shift rotates it.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
        viewmath::shift(matrix, dx, dy);
    else
        viewmath::turn(matrix, dx, dy);
    lastMouseX = x;
    lastMouseY = y;
    inverseStale = true;
    update();
    event->accept();
}

// Ignored events pass on to the parent widget.
void ImageGl::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }

void ImageGl::mouseDoubleClickEvent(QMouseEvent* event) { event->ignore(); }

void ImageGl::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // The dominant orientation's delta, as QWheelEvent::delta() gives it.
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // Each wheel event moves the zoom by exactly 2, whatever the size of the delta; a zero delta
    // counts as negative.
    setZoom(zoom + (delta > 0 ? 2 : -2));
}

// ---- rendering -----------------------------------------------------------------------------

void ImageGl::initializeGL()
{
    // Resolves the GL functions used later, such as glBlendEquation, for this context.
    initializeGLFunctions(context());

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_RESCALE_NORMAL);

    const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat specular[4] = {0.7f, 0.7f, 0.7f, 1.0f};
    // w = 1 makes this a point light and not a directional one.
    const GLfloat position[4] = {-500.0f, 2000.0f, -2000.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);

    // With colour material on, each glColor sets the ambient and diffuse reflectance, so tree
    // colours are lit.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    const GLfloat materialSpecular[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    glMaterialfv(GL_FRONT, GL_SPECULAR, materialSpecular);
    glMaterialf(GL_FRONT, GL_SHININESS, 64.0f);

    if (!backgroundChosen)
    {
        QColor base(Qt::lightGray);
        if (QWidget* parent = parentWidget())
        {
            QPalette const& palette = parent->palette();
            base = palette.brush(palette.currentColorGroup(), QPalette::Window).color();
        }
        // Every byte, alpha included, becomes its eighth.
        backgroundColor = (base.rgba() >> 3) & 0x1F1F1F1Fu;
    }
    // For example, a window colour of 0xF0 per channel gives 0x1E, about an eighth, so the default
    // clear colour is dark.
    glClearColor(qRed(backgroundColor) / 255.0f, qGreen(backgroundColor) / 255.0f,
                 qBlue(backgroundColor) / 255.0f, 1.0f);

    glDisable(GL_BLEND);

    // Two consecutive list names, one for the volume slices and one for the trees; the sphere
    // lists are allocated separately.
    volumeDisplayList = glGenLists(2);
    treeDisplayList = volumeDisplayList + 1;
    compileNodeSpheres();
    // slicePlane skips any plane whose texture would exceed this limit.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    glReady = true;

    // Trees passed to setTreesView before the context existed are compiled from their copies here.
    if (treesPending)
    {
        std::vector<Tree const*> trees;
        for (std::optional<Tree> const& tree : pendingTrees)
            trees.push_back(tree ? &*tree : nullptr);
        compileTrees(trees, pendingColors, pendingWithNodes);
        treesPending = false;
        pendingTrees.clear();
        pendingColors.clear();
    }
}

void ImageGl::paintGL()
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;

    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // a * b = 1, so the frustum keeps a constant area and matches the widget's aspect: 400x100
    // gives a = 2 and b = 0.5, that is x ±10 and y ±2.5 at the near plane 30.
    const double a = std::sqrt(static_cast<double>(w) / h);
    const double b = std::sqrt(static_cast<double>(h) / w);
    glFrustum(-5 * a, 5 * a, -5 * b, 5 * b, 30, 3000);
    glMatrixMode(GL_MODELVIEW);

    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The camera matrix is loaded fresh in every frame, so changes to `matrix` take effect at the
    // next paint.
    glLoadMatrixd(matrix);
    // With GL_DECAL, texels whose alpha is below 1 let this current colour show through, so the
    // transparent parts of a cross-section take the background colour.
    glColor4f(qRed(backgroundColor) / 255.0f, qGreen(backgroundColor) / 255.0f,
              qBlue(backgroundColor) / 255.0f, 1.0f);

    for (unsigned int axis = 1; axis <= 3; ++axis)
        if (crossVisible[axis - 1])
            createCrossSection(axis, crossSection[axis - 1]);

    if (treesVisible && glIsList(treeDisplayList))
        glCallList(treeDisplayList);

    if (volumeVisible)
    {
        // Each slice adds its colour to the framebuffer. With a reversed window (high below low),
        // the reverse subtract makes each slice take its colour away instead.
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glBlendEquation(windowHigh >= windowLow ? GL_FUNC_ADD : GL_FUNC_REVERSE_SUBTRACT);
        // A zero current colour makes decal output only texel times alpha, so nothing of the
        // background colour is added.
        glColor4f(0, 0, 0, 0);
        const int facing = getFacingDirection();
        // The recorded slices are reused only when the view faces the same way as when they were
        // recorded; otherwise they are recorded and drawn in the same pass.
        if (facing == volumeFacing && glIsList(volumeDisplayList))
            glCallList(volumeDisplayList);
        else
        {
            glNewList(volumeDisplayList, GL_COMPILE_AND_EXECUTE);
            createVolumetricView();
            glEndList();
        }
        volumeFacing = facing;
        glDisable(GL_BLEND);
    }
    glFlush();
}

bool ImageGl::slicePlane(unsigned int axis, unsigned int* planeSize, unsigned int* textureSize) const
{
    Byte3DImage const* ref = referenceImage();
    // The sizes are 64-bit so that large planes are compared with the limit before being narrowed
    // to unsigned int.
    std::uint64_t w, h;
    viewmath::planeSize(ref, axis, &w, &h);
    const std::uint64_t texW = viewmath::texturePower(w);
    const std::uint64_t texH = viewmath::texturePower(h);
    if (w == 0 || h == 0 || maxTextureSize <= 0 || texW > std::uint64_t(maxTextureSize) ||
        texH > std::uint64_t(maxTextureSize))
        return false;
    planeSize[0] = static_cast<unsigned int>(w);
    planeSize[1] = static_cast<unsigned int>(h);
    textureSize[0] = static_cast<unsigned int>(texW);
    textureSize[1] = static_cast<unsigned int>(texH);
    return true;
}

void ImageGl::setTextureState()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Alignment 4 suits RGBA rows of 4 bytes per texel, and the zero row length and skips make GL
    // read the buffer from its start, row after row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glDisable(GL_TEXTURE_1D);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glFrontFace(GL_CCW);
    glNormal3f(0, 0, 0);
}

namespace
{
// A zeroed RGBA buffer for one texture; false when the memory cannot be had (the plane is then skipped).
bool allocateTexture(unsigned int const* textureSize, std::vector<unsigned char>& buffer)
{
    try
    {
        // The product is formed in size_t, so a large texture fails allocation instead of wrapping
        // around.
        buffer.assign(std::size_t(textureSize[0]) * textureSize[1] * 4, 0);
        return true;
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
}
} // namespace

void ImageGl::createCrossSection(unsigned int axis, unsigned int slice)
{
    Byte3DImage const* ref = referenceImage();
    // The slice must lie inside the reference image along the chosen axis.
    if (!ref || slice >= ref->size[viewmath::axisIndex(axis)])
        return;
    unsigned int planeSize[2], textureSize[2];
    if (!slicePlane(axis, planeSize, textureSize))
        return;
    std::vector<unsigned char> buffer;
    if (!allocateTexture(textureSize, buffer))
        return;
    // Culling is off so that the slice is visible from both sides.
    glDisable(GL_CULL_FACE);
    // Cross-sections are filled as opaque; the volume view fills the same planes with `opaque`
    // false.
    fillCrossSection(buffer.data(), textureSize[0] * 4, axis, slice, true);
    setTextureState();
    renderCrossSection(axis, slice, buffer.data(), planeSize, textureSize);
}

void ImageGl::renderCrossSection(unsigned int axis, unsigned int slice, unsigned char* buffer,
                                 unsigned int* planeSize, unsigned int* textureSize)
{
    (void)planeSize;
    // The whole buffer is uploaded as a 4-component texture each time, so one buffer can be
    // refilled for the next slice.
    glTexImage2D(GL_TEXTURE_2D, 0, 4, textureSize[0], textureSize[1], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 buffer);
    viewmath::SliceQuad quad;
    viewmath::sliceQuad(referenceImage(), axis, slice, textureSize[0], textureSize[1], &quad);
    glBegin(GL_QUADS);
    for (int c = 0; c < 4; ++c)
    {
        glTexCoord2f(quad.texCoord[c][0], quad.texCoord[c][1]);
        glVertex3f(quad.corner[c][0], quad.corner[c][1], quad.corner[c][2]);
    }
    glEnd();
}

void ImageGl::createVolumetricView()
{
    Byte3DImage const* ref = referenceImage();
    if (!ref)
        return;
    const int facing = getFacingDirection();
    const unsigned int axis = static_cast<unsigned int>(std::abs(facing));
    // The sign of the facing direction gives the drawing order and its absolute value gives the
    // axis, 1 to 3.
    const unsigned int n = ref->size[axis - 1];
    unsigned int planeSize[2], textureSize[2];
    if (n == 0 || !slicePlane(axis, planeSize, textureSize))
        return;
    std::vector<unsigned char> buffer;
    if (!allocateTexture(textureSize, buffer))
        return;
    glDisable(GL_CULL_FACE);
    setTextureState();
    // Far end first, so that every nearer slice passes the depth test.
    for (unsigned int k = 0; k < n; ++k)
    {
        // For example, with n = 3, a facing of 2 draws slices 0, 1 and 2, while a facing of -2
        // draws 2, 1 and 0.
        const unsigned int slice = facing > 0 ? k : n - 1 - k;
        // One buffer serves every slice, because each one is uploaded before the next fill.
        fillCrossSection(buffer.data(), textureSize[0] * 4, axis, slice, false);
        renderCrossSection(axis, slice, buffer.data(), planeSize, textureSize);
    }
}

namespace
{
// The triangles of the sphere mesh of the given level, each vertex scaled by `scale`, with the unit
// vertex as its normal.
void drawSphereMesh(int level, float scale)
{
    Sphear mesh(level);
    std::vector<unsigned int> triangles(std::size_t(mesh.trianglesNumber()) * 3);
    mesh.triangles(triangles.data());
    glBegin(GL_TRIANGLES);
    for (unsigned int index : triangles)
    {
        float u[3];
        mesh.vertex(index, u);
        glNormal3f(u[0], u[1], u[2]);
        // A negative scale puts each vertex through the centre while its normal stays the unit
        // vertex.
        glVertex3f(u[0] * scale, u[1] * scale, u[2] * scale);
    }
    glEnd();
}
} // namespace

void ImageGl::compileNodeSpheres()
{
    // Two lists: the unit sphere and the mirrored one that createTree uses for negative radii.
    sphereDisplayList = glGenLists(2);
    glNewList(sphereDisplayList, GL_COMPILE);
    drawSphereMesh(2, 1.0f);
    glEndList();
    glNewList(sphereDisplayList + 1, GL_COMPILE);
    drawSphereMesh(2, -1.0f);
    glEndList();
}

void ImageGl::compileTrees(std::vector<Tree const*> const& trees,
                           std::vector<unsigned int> const& colors, bool withNodes)
{
    glNewList(treeDisplayList, GL_COMPILE);
    for (std::size_t i = 0; i < trees.size(); ++i)
    {
        // Trees beyond the end of `colors` share one fixed default colour.
        if (i < colors.size())
            glColor4f(qRed(colors[i]) / 255.0f, qGreen(colors[i]) / 255.0f,
                      qBlue(colors[i]) / 255.0f, 1.0f);
        else
            glColor4f(0.8f, 0.8f, 0.4f, 1.0f);
        // A null tree still uses up its colour slot but draws nothing.
        if (trees[i])
            createTree(trees[i], withNodes);
    }
    glEndList();
}

void ImageGl::createTree(Tree const* tree, bool withNodes)
{
    float offset[3];
    // Every position is shifted by the same scene offset taken from the reference image.
    viewmath::sceneOffset(referenceImage(), offset);

    glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);

    glBegin(GL_LINES);
    // Lines get a zero normal, so their lit colour has no diffuse or specular part.
    glNormal3f(0, 0, 0);
    for (unsigned int b = 0; b < tree->count(); ++b)
    {
        const int nodes = tree->count(b);
        for (int j = 1; j < nodes; ++j)
        {
            const NodeIn3D p = tree->node(b, j);
            const NodeIn3D q = tree->node(b, j - 1);
            glVertex3f(static_cast<float>(p.x - offset[0]), static_cast<float>(p.y - offset[1]),
                       static_cast<float>(p.z - offset[2]));
            glVertex3f(static_cast<float>(q.x - offset[0]), static_cast<float>(q.y - offset[1]),
                       static_cast<float>(q.z - offset[2]));
        }
    }
    glEnd();

    if (!withNodes)
        return;
    // The compiled unit sphere, placed at every node: a few commands per node instead of 540
    // vertices. The scale is uniform, so GL_RESCALE_NORMAL gives the normals back the length they
    // have unscaled and the lighting is that of vertices written out at their place. A negative
    // radius puts vertex u at u * r, through the centre, while its normal stays u: the mirrored list,
    // scaled by |r|, draws exactly that.
    for (unsigned int k = 0; k < tree->nodeCount(); ++k)
    {
        const NodeIn3D node = tree->node(k);
        // The added 0.1 still shows a sphere for a node of diameter 0. A diameter of -0.5 gives r
        // = -0.4, which draws the mirrored list scaled by 0.4.
        const double r = node.diameter + 0.1;
        const double size = std::fabs(r);
        glPushMatrix();
        glTranslated(node.x - offset[0], node.y - offset[1], node.z - offset[2]);
        glScaled(size, size, size);
        glCallList(r < 0 ? sphereDisplayList + 1 : sphereDisplayList);
        glPopMatrix();
    }
}

// Draws a box with a square cross-section: half-width a at z = -c, half-width b at z = +c, with
// lighting normals on every face.
void ImageGl::createCube(float a, float b, float c)
{
    glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glFrontFace(GL_CCW);
    // Corners of the near (z = -c, half-width a) and far (z = +c, half-width b) squares.
    const float sx[4] = {-1, 1, 1, -1};
    const float sy[4] = {-1, -1, 1, 1};
    glBegin(GL_QUADS);
    glNormal3f(0, 0, -1);
    // The near face's corners are given in reverse order so that, with counter-clockwise front
    // faces, it faces -z.
    for (int k = 3; k >= 0; --k)
        glVertex3f(sx[k] * a, sy[k] * a, -c);
    glNormal3f(0, 0, 1);
    for (int k = 0; k < 4; ++k)
        glVertex3f(sx[k] * b, sy[k] * b, c);
    for (int k = 0; k < 4; ++k)
    {
        const int m = (k + 1) % 4;
        // Outward normal of the side through edge k -> m.
        const float ex = (sx[k] + sx[m]) * 0.5f;
        const float ey = (sy[k] + sy[m]) * 0.5f;
        // The z part of each side normal leans the side by its slope; c = 0 divides by 1 instead.
        // With a = b = 1, edge 0 to 1 gets the normal (0, -1, 0).
        const float nz = (a - b) / (2.0f * c == 0.0f ? 1.0f : 2.0f * c);
        const float length = std::sqrt(ex * ex + ey * ey + nz * nz);
        glNormal3f(ex / length, ey / length, nz / length);
        glVertex3f(sx[k] * a, sy[k] * a, -c);
        glVertex3f(sx[m] * a, sy[m] * a, -c);
        glVertex3f(sx[m] * b, sy[m] * b, c);
        glVertex3f(sx[k] * b, sy[k] * b, c);
    }
    glEnd();
}

// Draws a closed truncated cone from 256 segments: radius a at z = -c, radius b at z = +c, with
// both end caps.
void ImageGl::createTube(float a, float b, float c)
{
    glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glFrontFace(GL_CCW);
    const int segments = 256;
    // When a > b, the side normals tilt towards +z; c = 0 gives vertical normals.
    const float slope = (2.0f * c == 0.0f) ? 0.0f : (a - b) / (2.0f * c);
    glBegin(GL_QUAD_STRIP);
    for (int k = 0; k <= segments; ++k)
    {
        const float t = 2.0f * static_cast<float>(M_PI) * k / segments;
        const float cs = std::cos(t), sn = std::sin(t);
        const float length = std::sqrt(1.0f + slope * slope);
        glNormal3f(cs / length, sn / length, slope / length);
        glVertex3f(cs * b, sn * b, c);
        glVertex3f(cs * a, sn * a, -c);
    }
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    glNormal3f(0, 0, 1);
    glVertex3f(0, 0, c);
    for (int k = 0; k <= segments; ++k)
    {
        const float t = 2.0f * static_cast<float>(M_PI) * k / segments;
        glVertex3f(std::cos(t) * b, std::sin(t) * b, c);
    }
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    glNormal3f(0, 0, -1);
    glVertex3f(0, 0, -c);
    // The bottom cap is walked in reverse so that it faces -z.
    for (int k = segments; k >= 0; --k)
    {
        const float t = 2.0f * static_cast<float>(M_PI) * k / segments;
        glVertex3f(std::cos(t) * a, std::sin(t) * a, -c);
    }
    glEnd();
}

void ImageGl::createSphear(float r)
{
    glEnable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glFrontFace(GL_CCW);
    // A finer mesh level than the node spheres, drawn directly and not from a display list.
    drawSphereMesh(5, r);
}
