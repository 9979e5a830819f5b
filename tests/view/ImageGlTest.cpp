// Tests of the view on the real widget with a real GL context (Xvfb with Mesa's software renderer).
#include "view/ImageGl.h"
#include "view/Sphear.h"
#include "view/ViewMath.h"

#include "Projection.h"
#include "TestVolume.h"
#include "support/Display.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace
{
QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_view_gl";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process ends with the application (and the X connection with its GL
    // driver) still in place, as it does for the real program.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The view with the buffer swap left to the test, so that the back buffer can be read back.
class TestView : public ImageGl
{
public:
    TestView() : ImageGl(nullptr) { setAutoBufferSwap(false); }

    QImage render()
    {
        updateGL();
        return grabFrameBuffer();
    }
};

// A test view that draws, after its own frame, a display list compiled by the test.
class OverlayView : public TestView
{
public:
    GLuint overlay = 0;

protected:
    void paintGL() override
    {
        ImageGl::paintGL();
        if (overlay)
            glCallList(overlay);
    }
};

// The trees compiled as the view once did it, every node sphere written out triangle by triangle
// with its vertices scaled and moved on the CPU: the reference picture for the view's own list.
void compileReferenceTrees(std::vector<Tree*> const& trees, std::vector<unsigned int> const& colors,
                           Byte3DImage const* reference)
{
    Sphear mesh(2);
    std::vector<unsigned int> triangles(std::size_t(mesh.trianglesNumber()) * 3);
    mesh.triangles(triangles.data());
    float offset[3];
    viewmath::sceneOffset(reference, offset);
    for (std::size_t i = 0; i < trees.size(); ++i)
    {
        const QRgb rgb = i < colors.size() ? colors[i] : qRgb(204, 204, 102); // 0.8, 0.8, 0.4
        glColor4f(qRed(rgb) / 255.0f, qGreen(rgb) / 255.0f, qBlue(rgb) / 255.0f, 1.0f);
        Tree const& tree = *trees[i];
        glEnable(GL_CULL_FACE);
        glDisable(GL_TEXTURE_1D);
        glDisable(GL_TEXTURE_2D);
        glBegin(GL_LINES);
        glNormal3f(0, 0, 0);
        for (unsigned int b = 0; b < tree.count(); ++b)
            for (int j = 1; j < tree.count(b); ++j)
                for (NodeIn3D const& p : {tree.node(b, j), tree.node(b, j - 1)})
                    glVertex3f(float(p.x - offset[0]), float(p.y - offset[1]),
                               float(p.z - offset[2]));
        glEnd();
        glBegin(GL_TRIANGLES);
        for (unsigned int k = 0; k < tree.nodeCount(); ++k)
        {
            const NodeIn3D node = tree.node(k);
            const double r = node.diameter + 0.1;
            for (unsigned int index : triangles)
            {
                float u[3];
                mesh.vertex(index, u);
                glNormal3f(u[0], u[1], u[2]);
                glVertex3f(float(u[0] * r + node.x - offset[0]), float(u[1] * r + node.y - offset[1]),
                           float(u[2] * r + node.z - offset[2]));
            }
        }
        glEnd();
    }
}

constexpr QRgb defaultBackground = 0xFF181818; // light grey / 8, as the clear colour shows it

int red(QRgb c) { return qRed(c); }
int green(QRgb c) { return qGreen(c); }
int blue(QRgb c) { return qBlue(c); }

NodeIn3D node(double x, double y, double z, float diameter = 0)
{
    return NodeIn3D{x, y, z, 0, diameter};
}
} // namespace

class ViewGl : public ::testing::Test
{
protected:
    std::unique_ptr<TestView> view;

    void SetUp() override
    {
        ASSERT_TRUE(testsupport::displayReachable())
            << "no X display could be opened, so no OpenGL context can be made: the GL tests need "
               "an X display with GLX, e.g. run them under xvfb-run with Mesa (LIBGL_ALWAYS_SOFTWARE=1)";
        application();
    }

    // Shows a w x h view; fails clearly when no GL context can be made.
    void open(int w, int h)
    {
        view = std::make_unique<TestView>();
        view->resize(w, h);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()))
            << "the view's window was never shown: no usable X display (run under xvfb-run)";
        ASSERT_TRUE(view->isValid() && view->context() && view->context()->isValid())
            << "no OpenGL context could be made for the view: these tests need an X display with "
               "GLX, e.g. xvfb-run with Mesa (LIBGL_ALWAYS_SOFTWARE=1)";
        view->makeCurrent();
        ASSERT_NE(glGetString(GL_VERSION), nullptr)
            << "an OpenGL context exists but does not answer: no usable GL implementation";
        view->setZoom(0);
    }

    // Widget pixel where the view draws model point p.
    QPoint pixelOf(double x, double y, double z)
    {
        double m[16];
        view->getMatrix(m);
        const double p[3] = {x, y, z};
        double px = 0, py = 0;
        EXPECT_TRUE(projectToWidget(m, view->width(), view->height(), p, &px, &py));
        return QPoint(int(std::floor(px)), int(std::floor(py)));
    }

    // Model position of the centre of voxel v of raster r.
    static void centreOf(Byte3DImage const& r, unsigned int const* v, double* p)
    {
        for (int a = 0; a < 3; ++a)
            p[a] = (v[a] + 0.5 - r.size[a] * 0.5) * r.spacing[a];
    }
};

TEST_F(ViewGl, NewViewStateAndZoom)
{
    open(64, 64);
    TestView fresh;
    double m[16];
    fresh.getMatrix(m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i == 14 ? -100.0 : (i % 5 == 0 ? 1.0 : 0.0)) << i;
    for (unsigned int c = 0; c <= 4; ++c)
        EXPECT_EQ(fresh.getImage(c), nullptr);

    QSignalSpy spy(&fresh, &ImageGl::zoomChanged);
    fresh.setZoom(300);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 256);
    fresh.getMatrix(m);
    EXPECT_NEAR(m[14], -2988.43, 0.01);
    fresh.setZoom(-256);
    fresh.getMatrix(m);
    EXPECT_EQ(m[14], -30.0);

    // setMatrix keeps the zoom step: the next wheel step starts from it again.
    double set[16];
    rotationMatrix(0.4, 0.2, -0.3, -1234.5, 5, 6, set);
    fresh.setMatrix(set);
    fresh.getMatrix(m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], set[i]);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&fresh, &wheel);
    fresh.getMatrix(m);
    EXPECT_EQ(m[14], viewmath::cameraDistance(-254));

    TestVolume a(2, 2, 2, 1, [](int, int, int) { return 0; });
    fresh.setImage(0, a.get());
    fresh.setImage(7, a.get());
    EXPECT_EQ(fresh.getImage(0), a.get());
    EXPECT_EQ(fresh.getImage(7), nullptr);
    fresh.setImage(0, nullptr);
    EXPECT_EQ(fresh.getImage(0), nullptr);
}

TEST_F(ViewGl, CrossSectionShowsTheGreyMapExactly)
{
    open(64, 64);
    EXPECT_EQ(view->backgroundColor, 0x1F181818u);
    TestVolume r(4, 4, 4, 40, [](int x, int y, int z) { return 20 + 50 * x + 12 * y + 3 * z; });
    TestVolume g(4, 4, 4, 40, [](int x, int y, int z) { return 240 - 40 * y - 10 * x - 5 * z; });
    TestVolume b(4, 4, 4, 40, [](int x, int y, int z) { return 60 * z + 7 * x + 5 * y; });
    view->setImage(0, r.get());
    view->setImage(1, g.get());
    view->setImage(2, b.get());
    view->setImage(3, r.get());
    view->setCrossSection(1, false);
    view->setCrossSection(2, false);
    view->setCrossSection(3, 2u);

    const double windows[][2] = {{0, 255}, {20, 200}, {200, 20}, {100, 100}, {60.9, 180.2}};
    for (auto const& w : windows)
    {
        view->setImageGrayWindowLow(w[0]);
        view->setImageGrayWindowHigh(w[1]);
        const QImage image = view->render();
        EXPECT_EQ(image.pixel(0, 0), defaultBackground);
        for (unsigned int x = 0; x < 4; ++x)
            for (unsigned int y = 0; y < 4; ++y)
            {
                const unsigned int v[3] = {x, y, 2};
                double p[3];
                centreOf(r.image, v, p);
                const QPoint at = pixelOf(p[0], p[1], p[2]);
                const QRgb c = image.pixel(at);
                EXPECT_EQ(red(c), viewmath::grayMap(w[0], w[1], r.at(x, y, 2)))
                    << "window " << w[0] << ".." << w[1] << " voxel " << x << "," << y;
                EXPECT_EQ(green(c), viewmath::grayMap(w[0], w[1], g.at(x, y, 2)));
                EXPECT_EQ(blue(c), viewmath::grayMap(w[0], w[1], b.at(x, y, 2)));
            }
    }

    // A slice at the volume's size draws nothing.
    view->setCrossSection(3, 4u);
    const QImage empty = view->render();
    EXPECT_EQ(empty.pixel(32, 32), defaultBackground);
    // An axis other than +-1..3 changes nothing.
    view->setCrossSection(0, 1u);
    view->setCrossSection(4, 1u);
    EXPECT_EQ(view->render().pixel(32, 32), defaultBackground);
    view->setCrossSection(-3, 1u);
    EXPECT_NE(view->render().pixel(32, 32), defaultBackground);
}

TEST_F(ViewGl, PlaneWiderThanTheLargestTextureIsNotDrawn)
{
    open(64, 64);
    view->makeCurrent();
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const unsigned int wide = static_cast<unsigned int>(largest) + 1;
    TestVolume v(wide, 2, 2, 100.0f / wide, [](int, int, int) { return 255; });
    view->setImage(0, v.get());
    view->setCrossSection(1, false);
    view->setCrossSection(2, false);
    EXPECT_EQ(view->render().pixel(32, 32), defaultBackground);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Volume view: one buffer in all four channels; each slice adds (or, with an inverted window,
// subtracts) its windowed grey value times itself / 255.
TEST_F(ViewGl, VolumeViewBlendsSlices)
{
    open(64, 64);
    TestVolume v(4, 4, 3, 40, [](int x, int y, int z) { return 40 + 30 * x + 15 * y + 20 * z; });
    for (unsigned int c = 0; c < 4; ++c)
        view->setImage(c, v.get());
    for (int axis = 1; axis <= 3; ++axis)
        view->setCrossSection(axis, false);
    view->setVolumeView(true);

    struct Case
    {
        double low, high;
        QRgb background;
        double turnY; // radians about the vertical axis: 0 faces +z, pi faces -z, pi/2 faces -x
        int facing;
    };
    const Case cases[] = {
        {0, 255, 0xFF000000, 0, 3},
        {0, 255, 0xFF000000, M_PI, -3},
        {30, 220, 0xFF000000, M_PI / 2, -1},
        {30, 220, 0xFF000000, -M_PI / 2, 1},
        {255, 0, 0xFFFFFFFF, 0, 3},
        {200, 50, 0xFFFFFFFF, M_PI / 2, -1},
    };
    for (Case const& c : cases)
    {
        view->setImageGrayWindowLow(c.low);
        view->setImageGrayWindowHigh(c.high);
        view->setBackgroundColor(c.background);
        double m[16];
        rotationMatrix(0, c.turnY, 0, viewmath::cameraDistance(0), 0, 0, m);
        view->setMatrix(m);
        ASSERT_EQ(view->getFacingDirection(), c.facing);
        const QImage first = view->render();
        const QImage replay = view->render();
        EXPECT_EQ(first, replay) << "replaying the volume list changed the picture";
        const bool inverted = c.low > c.high;
        // Each pixel over a column of voxels along the facing axis collects the whole column.
        const unsigned int a = std::abs(c.facing) - 1, u = (a + 1) % 3, w = (a + 2) % 3;
        for (unsigned int k = 0; k < v.image.size[u]; ++k)
            for (unsigned int j = 0; j < v.image.size[w]; ++j)
            {
                unsigned int voxel[3];
                voxel[u] = k;
                voxel[w] = j;
                double sum = 0;
                for (voxel[a] = 0; voxel[a] < v.image.size[a]; ++voxel[a])
                {
                    const int gray =
                        viewmath::grayMap(c.low, c.high, v.at(voxel[0], voxel[1], voxel[2]));
                    sum += gray * gray / 255.0;
                }
                const double expected =
                    inverted ? std::max(0.0, 255 - sum) : std::min(255.0, sum);
                voxel[a] = v.image.size[a] / 2;
                double p[3];
                centreOf(v.image, voxel, p);
                const QRgb px = first.pixel(pixelOf(p[0], p[1], p[2]));
                for (int channel : {red(px), green(px), blue(px)})
                    EXPECT_NEAR(channel, expected, 3.0)
                        << "window " << c.low << ".." << c.high << " facing " << c.facing
                        << " column " << k << "," << j;
            }
    }

    // Only the red channel: alpha 255, so every slice adds its full red value.
    view->setImageGrayWindowLow(0);
    view->setImageGrayWindowHigh(255);
    view->setBackgroundColor(0xFF000000);
    for (unsigned int c = 1; c < 4; ++c)
        view->setImage(c, nullptr);
    double m[16];
    rotationMatrix(0, 0, 0, viewmath::cameraDistance(0), 0, 0, m);
    view->setMatrix(m);
    const QImage redOnly = view->render();
    const unsigned int voxel[3] = {1, 2, 1};
    double p[3];
    centreOf(v.image, voxel, p);
    const QRgb px = redOnly.pixel(pixelOf(p[0], p[1], p[2]));
    const int sum = v.at(1, 2, 0) + v.at(1, 2, 1) + v.at(1, 2, 2);
    EXPECT_NEAR(red(px), std::min(255, sum), 3.0);
    EXPECT_EQ(green(px), 0);
    EXPECT_EQ(blue(px), 0);

    // Switching the volume view off leaves the background.
    view->setVolumeView(false);
    EXPECT_EQ(view->render().pixel(pixelOf(p[0], p[1], p[2])), 0xFF000000u);
}

TEST_F(ViewGl, TreesDrawInTheirColoursWithNodeSpheres)
{
    open(64, 64);
    Tree first(0.5);
    ASSERT_TRUE(first.addBranch({node(-70, -40, 0, 40), node(0, -40, 0), node(70, -40, 0, 40)}));
    Tree second(0.5);
    ASSERT_TRUE(second.addBranch({node(-70, 40, 0), node(70, 40, 0)}));
    std::vector<Tree*> trees = {&first, &second};
    std::vector<unsigned int> colors = {0x00FF0000}; // the second tree takes the default colour

    auto near = [](QRgb c, int r, int g, int b) {
        return std::abs(red(c) - r) <= 1 && std::abs(green(c) - g) <= 1 &&
               std::abs(blue(c) - b) <= 1;
    };
    // Lines: half the colour (only the ambient terms light them).
    view->setTreesView(trees, colors, false);
    const QImage lines = view->render();
    int redLine = 0, defaultLine = 0, other = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const QRgb c = lines.pixel(x, y);
            if (near(c, 128, 0, 0))
                ++redLine;
            else if (near(c, 102, 102, 51))
                ++defaultLine;
            else if (c != defaultBackground)
                ++other;
        }
    EXPECT_GE(redLine, 30);
    EXPECT_GE(defaultLine, 30);
    EXPECT_EQ(other, 0);

    // Node spheres: lit discs in the tree's colour around the nodes, off the line.
    const QPoint offLine = pixelOf(70, -40 + 25, 0);
    EXPECT_EQ(lines.pixel(offLine), defaultBackground);
    view->setTreesView(trees, colors, true);
    const QImage spheres = view->render();
    const QRgb lit = spheres.pixel(offLine);
    EXPECT_NE(lit, defaultBackground);
    EXPECT_GT(red(lit), green(lit) + 40);
    EXPECT_EQ(green(lit), blue(lit));
    // The nodes of the second tree have diameter 0: spheres of radius 0.1, far below a pixel.
    EXPECT_EQ(spheres.pixel(pixelOf(70, 40 - 25, 0)), defaultBackground);

    // The trees are copied into GL commands: changing them later changes nothing drawn.
    first.setNode(0, -70, -40, 500);
    EXPECT_EQ(view->render(), spheres);

    // An empty list draws nothing.
    view->setTreesView({}, {}, true);
    const QImage none = view->render();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(none.pixel(x, y), defaultBackground);
}

// A node sphere shows the inside of its far half (clockwise triangles, counter-clockwise front faces,
// back faces culled), lit through the outward normals by the light 2000 units ahead of the eye: the
// middle of the disc is brighter than the half colour that the near, outer half would get.
TEST_F(ViewGl, NodeSphereShowsItsLitFarHalf)
{
    open(128, 128);
    Tree tree(0.5);
    ASSERT_TRUE(tree.addBranch({node(0, 0, 0, 60), node(0, -300, 0)}));
    std::vector<Tree*> trees = {&tree};
    view->setTreesView(trees, {0xFFFF0000}, true);
    const QImage image = view->render();
    const QPoint centre = pixelOf(0, 0, 0);
    // Just above the centre, clear of the line that runs down from the node.
    const QRgb c = image.pixel(centre + QPoint(0, -6));
    EXPECT_GE(red(c), 180) << "the disc's middle is not lit as the inside of the far half";
    EXPECT_LE(green(c), 2);
    EXPECT_LE(blue(c), 2);
}

// The view's tree list draws what the triangle-by-triangle reference draws: spheres of every size
// (diameter 0, negative diameters), overlapping spheres of different colours, cross-sections
// cutting through them, a volume that shifts the scene, and several turns and zooms.
TEST_F(ViewGl, NodeSpheresDrawAsTheReference)
{
    auto overlayView = std::make_unique<OverlayView>();
    OverlayView* reference = overlayView.get();
    view = std::move(overlayView);
    view->resize(240, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(view->isValid()) << "no OpenGL context could be made for the view";

    // Three trees of random-walk branches; the third takes the default colour.
    std::mt19937 rng(5);
    std::normal_distribution<double> step(0, 4);
    std::uniform_real_distribution<double> start(-60, 60);
    const float diameters[] = {0, 0.4f, 1.5f, 3, 6, 9.5f, 0, 2.2f, -4, 0.05f, 14, -0.6f, 4.5f};
    std::vector<Tree> forest(3, Tree(0.01));
    unsigned int nodes = 0, d = 0;
    for (Tree& tree : forest)
        for (int b = 0; b < 6; ++b)
        {
            std::vector<NodeIn3D> branch;
            double x = start(rng), y = start(rng), z = start(rng);
            for (int k = 0; k < 25; ++k)
            {
                branch.push_back(node(x, y, z, diameters[d++ % std::size(diameters)]));
                x += step(rng);
                y += step(rng);
                z += step(rng);
            }
            ASSERT_TRUE(tree.addBranch(branch));
        }
    for (Tree const& tree : forest)
        nodes += tree.nodeCount();
    ASSERT_GE(nodes, 400u);
    std::vector<Tree*> trees = {&forest[0], &forest[1], &forest[2]};
    const std::vector<unsigned int> colors = {0xFFE03010, 0x0020C0F0};

    TestVolume volume(10, 8, 6, 3, [](int x, int y, int z) { return 30 * x + 20 * y + 10 * z; });
    struct Case
    {
        double alpha, beta, gamma, panX, panY;
        int zoom;
        bool withVolume, crossSections;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, false, false},
        {0.7, -0.4, 2.1, 6, -9, -40, true, false},
        {-1.9, 1.1, 0.3, -12, 4, -120, true, true},
        {2.8, 0.2, -1.2, 0, 0, 60, false, false},
    };
    for (Case const& c : cases)
    {
        view->setImage(0, c.withVolume ? volume.get() : nullptr);
        for (int axis = 1; axis <= 3; ++axis)
            view->setCrossSection(axis, c.crossSections);
        view->setZoom(c.zoom);
        double m[16];
        rotationMatrix(c.alpha, c.beta, c.gamma, viewmath::cameraDistance(c.zoom), c.panX, c.panY, m);
        view->setMatrix(m);

        view->setTreesView(trees, colors, false);
        const QImage lines = view->render();
        view->setTreesView(trees, colors, true);
        const QImage drawn = view->render();

        view->setTreesView({}, {}, true);
        view->makeCurrent();
        reference->overlay = glGenLists(1);
        glNewList(reference->overlay, GL_COMPILE);
        compileReferenceTrees(trees, colors, c.withVolume ? volume.get() : nullptr);
        glEndList();
        const QImage expected = view->render();
        view->makeCurrent();
        glDeleteLists(reference->overlay, 1);
        reference->overlay = 0;

        // The view places one mesh by matrix, the reference moved every vertex on the CPU: the float
        // rounding differs in the last bit, which shifts shading by at most one level and, very
        // rarely, moves an edge or a crossing of two spheres across a pixel centre. Such a pixel
        // stands alone; any real difference in place, size, lighting or winding shows in hundreds.
        const int w = expected.width(), h = expected.height();
        std::vector<char> off(std::size_t(w) * h, 0);
        int sphere = 0, offCount = 0, clustered = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const QRgb e = expected.pixel(x, y), a = drawn.pixel(x, y);
                sphere += e != lines.pixel(x, y);
                off[y * w + x] = std::abs(red(e) - red(a)) > 1 || std::abs(green(e) - green(a)) > 1 ||
                                 std::abs(blue(e) - blue(a)) > 1;
                offCount += off[y * w + x];
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int q = 0; off[y * w + x] && q < 9; ++q)
                {
                    const int nx = x + q % 3 - 1, ny = y + q / 3 - 1;
                    clustered += q != 4 && nx >= 0 && ny >= 0 && nx < w && ny < h && off[ny * w + nx];
                }
        EXPECT_GE(sphere, 3000) << "the reference shows too little of the node spheres";
        EXPECT_LE(offCount, 3) << "turn " << c.alpha << "," << c.beta << "," << c.gamma;
        EXPECT_EQ(clustered, 0) << "turn " << c.alpha << "," << c.beta << "," << c.gamma;
    }
}

TEST_F(ViewGl, BackgroundIsTheParentWindowColourOverEight)
{
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0xC7, 0xFF));
    parent.setPalette(palette);
    parent.resize(64, 64);
    auto* child = new ImageGl(&parent);
    child->resize(64, 64);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ASSERT_TRUE(child->isValid()) << "no OpenGL context could be made for the view";
    child->updateGL();
    // Every byte, alpha included, becomes its eighth, rounded down.
    EXPECT_EQ(child->backgroundColor, 0x1F10181Fu);
}

TEST_F(ViewGl, SettersBeforeTheFirstPaintAreSafe)
{
    auto early = std::make_unique<TestView>();
    Tree tree(0.5);
    ASSERT_TRUE(tree.addBranch({node(-50, 0, 0), node(50, 0, 0)}));
    std::vector<Tree*> trees = {&tree};
    early->setTreesView(trees, {0x0000FF00}, false);
    early->setBackgroundColor(0xFF203040);
    early->setVolumeView(false);
    early->setZoom(0);
    view = std::move(early);
    view->resize(64, 64);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(view->isValid()) << "no OpenGL context could be made for the view";
    EXPECT_EQ(view->backgroundColor, 0xFF203040u);
    const QImage image = view->render();
    EXPECT_EQ(image.pixel(0, 0), 0xFF203040u);
    int green = 0;
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y)
            green += std::abs(qGreen(image.pixel(x, y)) - 128) <= 1 && qRed(image.pixel(x, y)) == 0;
    EXPECT_GE(green, 20);
}

// A press at the drawn centre of a voxel of a cross-section picks that voxel, whatever the rotation
// and pan. The channels encode the voxel's coordinates, so the picture tells which voxel is drawn.
TEST_F(ViewGl, PickReturnsTheDrawnVoxel)
{
    open(160, 120);
    auto code = [](int k) { return 15 + 30 * k; };
    TestVolume r(8, 7, 6, 12, [&](int x, int, int) { return code(x); });
    TestVolume g(8, 7, 6, 12, [&](int, int y, int) { return code(y); });
    TestVolume b(8, 7, 6, 12, [&](int, int, int z) { return code(z); });
    view->setImage(0, r.get());
    view->setImage(1, g.get());
    view->setImage(2, b.get());
    view->setImage(3, r.get());
    const unsigned int slices[3] = {3, 4, 2};
    for (int axis = 1; axis <= 3; ++axis)
        view->setCrossSection(axis, slices[axis - 1]);
    view->setBackgroundColor(0xFF000000);

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> pan(-20, 20);
    int checked = 0;
    for (int trial = 0; trial < 12; ++trial)
    {
        double m[16];
        rotationMatrix(angle(rng), angle(rng), angle(rng), viewmath::cameraDistance(0), pan(rng),
                       pan(rng), m);
        view->setMatrix(m);
        // Planes seen nearly edge-on have voxels narrower than a pixel: hide them.
        bool shown[3];
        for (unsigned int a = 0; a < 3; ++a)
        {
            shown[a] = std::fabs(m[4 * a + 2]) >= 0.4;
            view->setCrossSection(int(a) + 1, shown[a]);
        }
        const QImage image = view->render();
        for (unsigned int a = 0; a < 3; ++a)
        {
            if (!shown[a])
                continue;
            const unsigned int u = (a + 1) % 3, w = (a + 2) % 3;
            for (unsigned int k = 0; k < r.image.size[u]; ++k)
                for (unsigned int j = 0; j < r.image.size[w]; ++j)
                {
                    unsigned int v[3];
                    v[a] = slices[a];
                    v[u] = k;
                    v[w] = j;
                    double p[3];
                    centreOf(r.image, v, p);
                    double px, py;
                    ASSERT_TRUE(projectToWidget(m, 160, 120, p, &px, &py));
                    const QPoint at(int(std::floor(px)), int(std::floor(py)));
                    if (at.x() < 1 || at.y() < 1 || at.x() > 158 || at.y() > 118)
                        continue;
                    // Only voxels whose centre is drawn, not hidden by a nearer plane.
                    const QRgb c = image.pixel(at);
                    if (red(c) != code(v[0]) || green(c) != code(v[1]) || blue(c) != code(v[2]))
                        continue;
                    bool uniform = true;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            uniform = uniform && image.pixel(at + QPoint(dx, dy)) == c;
                    if (!uniform)
                        continue;
                    const int position[2] = {int(std::lround(px)), int(std::lround(py))};
                    int voxel[3] = {-1, -1, -1};
                    ASSERT_TRUE(view->Coordinates2Dto3D(position, voxel))
                        << "trial " << trial << " pixel " << position[0] << "," << position[1];
                    for (int e = 0; e < 3; ++e)
                        ASSERT_EQ(voxel[e], int(v[e]))
                            << "trial " << trial << " picked " << voxel[0] << "," << voxel[1]
                            << "," << voxel[2] << " drawn " << v[0] << "," << v[1] << "," << v[2];
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 150);
}

TEST_F(ViewGl, MousePressPicksMovesTurnAndPan)
{
    open(400, 400);
    TestVolume v(64, 64, 20, 1, [](int, int, int) { return 100; });
    view->setImage(0, v.get());
    view->setCrossSection(1, false);
    view->setCrossSection(2, false);
    view->setCrossSection(3, 5u);
    std::vector<std::vector<int>> picks;
    QObject::connect(view.get(), &ImageGl::pointedAt,
                     [&](int* voxel) { picks.push_back({voxel[0], voxel[1], voxel[2]}); });

    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0], (std::vector<int>{32, 32, 5}));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    // (QTest would take the point (0, 0) for the widget's centre.)
    QMouseEvent corner(QEvent::MouseButtonPress, QPointF(0, 0), Qt::RightButton, Qt::RightButton,
                       Qt::NoModifier);
    QApplication::sendEvent(view.get(), &corner);
    EXPECT_TRUE(corner.isAccepted());
    EXPECT_EQ(picks.size(), 1u) << "a press outside the volume must not emit";

    // Release and double click are ignored and change nothing.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.get(), &release);
    EXPECT_FALSE(release.isAccepted());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    EXPECT_TRUE(press.isAccepted());
    const std::size_t before = picks.size();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(150, 150), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(view.get(), &dbl);
    EXPECT_FALSE(dbl.isAccepted());
    EXPECT_EQ(picks.size(), before);

    // A drag of 100 pixels right from the press (not from the double click) turns by one radian.
    double start[16], m[16];
    view->getMatrix(start);
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    view->getMatrix(m);
    EXPECT_NEAR(m[0], std::cos(1.0), 1e-12);
    EXPECT_NEAR(m[8], std::sin(1.0), 1e-12);
    EXPECT_EQ(m[12], start[12]);

    // Shift comes from the application's keyboard state, not from the event.
    QTest::keyPress(view.get(), Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    double turned[16];
    view->getMatrix(turned);
    QMouseEvent panMove(QEvent::MouseMove, QPointF(210, 90), Qt::NoButton, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view.get(), &panMove);
    view->getMatrix(m);
    EXPECT_DOUBLE_EQ(m[12], turned[12] - 10 * turned[14] / 1000);
    EXPECT_DOUBLE_EQ(m[13], turned[13] - 10 * turned[14] / 1000);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        EXPECT_EQ(m[i], turned[i]);
    QTest::keyRelease(view.get(), Qt::Key_Shift, Qt::NoModifier);
    ASSERT_FALSE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    QMouseEvent shiftEvent(QEvent::MouseMove, QPointF(210, 190), Qt::NoButton, Qt::LeftButton,
                           Qt::ShiftModifier);
    QApplication::sendEvent(view.get(), &shiftEvent);
    double after[16];
    view->getMatrix(after);
    EXPECT_EQ(after[12], m[12]) << "the event's own Shift must not pan";
    EXPECT_NE(after[5], m[5]);
}

TEST_F(ViewGl, WheelStepsTheZoomByTwo)
{
    open(64, 64);
    QSignalSpy spy(view.get(), &ImageGl::zoomChanged);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    };
    wheel(-120);
    wheel(0);
    wheel(120);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toInt(), -2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), -4);
    EXPECT_EQ(spy.at(2).at(0).toInt(), -2);
    view->setZoom(256);
    spy.clear();
    wheel(120);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 256);
    double m[16];
    view->getMatrix(m);
    EXPECT_NEAR(m[14], -2988.43, 0.01);
}
