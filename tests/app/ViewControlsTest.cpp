// The left dock's view controls, seed picking and the matrix text, driven through the real window and
// observed in the view: its picks, its cross-section textures, its matrix and its pixels.
#include "WindowTest.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <array>
#include <cmath>
#include <string>

using namespace windowtest;

namespace
{
using Matrix = std::array<double, 16>;

// Camera distance of zoom step `step`.
double distanceOfStep(int step)
{
    const double x = step + 256;
    return -2970.0 * x * x / 263169.0 - 30.0;
}

// The matrix text of a rotation given by its rows (row 2 is the axis pointing at the viewer), at
// camera distance `distance`: one column per line.
QString facingText(int const (&rows)[3][3], double distance)
{
    QString text;
    for (int c = 0; c < 3; ++c)
        text += QString("%1 %2 %3 0\n").arg(rows[0][c]).arg(rows[1][c]).arg(rows[2][c]);
    return text + QString("0 0 %1 1").arg(distance);
}

class ViewControls : public WindowTest
{
protected:
    // A buffer shown in all four channels through the channel buttons, with the slice controls
    // ranged and centred as the volume loader leaves them.
    Byte3DImage* showVolume(unsigned int w, unsigned int h, unsigned int d, unsigned char value = 200)
    {
        Byte3DImage* raster = newBuffer(w, h, d, [value](unsigned, unsigned, unsigned) { return value; });
        win().appendToImages(raster, "volume");
        selectBuffer(int(images().size()) - 1);
        for (char const* button : {"setAsRChannel", "setAsGChannel", "setAsBChannel", "setAsAChannel"})
            click(button);
        const unsigned int size[3] = {w, h, d};
        for (int a = 0; a < 3; ++a)
        {
            slider(a)->setMaximum(int(size[a]) - 1);
            spin(a)->setMaximum(int(size[a]) - 1);
            spin(a)->setValue(int(size[a] / 2));
        }
        return raster;
    }
    QSlider* slider(int axis) { return find<QSlider>(qPrintable(QString("horizontalSlider_") + "XYZ"[axis])); }
    QSpinBox* spin(int axis) { return find<QSpinBox>(qPrintable(QString("spinBox_") + "XYZ"[axis])); }
    QAbstractButton* checkBox(int axis) { return find<QAbstractButton>(qPrintable(QString("checkBox_") + "XYZ"[axis])); }

    // Clicks the cross-section check boxes so that exactly the axes in `visible` are shown.
    void showAxes(std::array<bool, 3> visible)
    {
        for (int a = 0; a < 3; ++a)
            if (checkBox(a)->isChecked() != visible[std::size_t(a)])
                click(qPrintable(QString("checkBox_") + "XYZ"[a]));
    }

    QPoint centre() { return QPoint(view().width() / 2, view().height() / 2); }
    void pressView(QPoint at)
    {
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at);
    }
    void wheel(int delta)
    {
        const QPointF at = centre();
        QWheelEvent event(at, QPointF(view().mapToGlobal(centre())), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &event);
    }

    QPlainTextEdit* matrixText() { return find<QPlainTextEdit>("matrixTextEdit"); }
    void setMatrixText(QString const& text)
    {
        matrixText()->setPlainText(text);
        click("setMatrixButton");
    }
    Matrix matrix()
    {
        Matrix m;
        view().getMatrix(m.data());
        return m;
    }
    QStringList seedRows() { return rowTexts("listWidgetSeed"); }
};
} // namespace

// Each check box shows and hides its cross-section, and the slice spin box (or the slider linked to
// it) moves it: a press on the middle of the view, looking straight at that axis, picks that slice.
TEST_F(ViewControls, CrossSectionControlsReachTheView)
{
    const unsigned int size[3] = {21, 31, 41};
    showVolume(size[0], size[1], size[2]);
    std::vector<std::array<int, 3>> picked;
    QObject::connect(&view(), &ImageGl::pointedAt, [&](int* v) { picked.push_back({v[0], v[1], v[2]}); });

    struct Case
    {
        int axis;
        int rows[3][3]; // the view's rotation: row 2 points at the viewer
        int slice;
        bool viaSlider;
    };
    const Case cases[] = {
        {0, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 3, false},
        {1, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, 27, true},
        {2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 30, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("axis " + std::to_string(c.axis));
        setMatrixText(facingText(c.rows, -600));
        std::array<bool, 3> only = {false, false, false};
        only[std::size_t(c.axis)] = true;
        showAxes(only);
        if (c.viaSlider)
            slider(c.axis)->setValue(c.slice);
        else
            spin(c.axis)->setValue(c.slice);
        ASSERT_EQ(spin(c.axis)->value(), c.slice);

        picked.clear();
        pressView(centre());
        ASSERT_EQ(picked.size(), 1u);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(picked[0][std::size_t(b)], b == c.axis ? c.slice : int(size[b] / 2)) << "axis " << b;

        // Hidden, the only cross-section cannot be picked.
        click(qPrintable(QString("checkBox_") + "XYZ"[c.axis]));
        EXPECT_FALSE(checkBox(c.axis)->isChecked());
        pressView(centre());
        EXPECT_EQ(picked.size(), 1u) << "a hidden cross-section was picked";
    }
}

// The grey-window controls reach the view only when the user changes them: the view starts at
// 0 .. 255 although the form shows 0 and 256.
TEST_F(ViewControls, GreyWindowReachesTheView)
{
    Byte3DImage* ramp = newBuffer(256, 1, 1, [](unsigned x, unsigned, unsigned) { return x; });
    win().appendToImages(ramp, "ramp");
    selectBuffer(0);
    click("setAsRChannel");
    std::vector<unsigned char> texels(256 * 4);
    auto shown = [&](unsigned int v) {
        EXPECT_TRUE(view().fillCrossSection(texels.data(), 256 * 4, 3, 0, true));
        return int(texels[v * 4]);
    };

    struct Case
    {
        char const* name;
        std::function<void()> change;
        std::vector<std::pair<unsigned, int>> values; // voxel value -> red shown
    };
    const Case cases[] = {
        {"start", [] {}, {{0, 0}, {128, 128}, {255, 255}}},
        {"min slider to 50", [&] { find<QSlider>("horizontalSliderMin")->setValue(50); },
         {{50, 0}, {51, 1}, {128, 97}, {255, 255}}},
        {"max spin box to 150", [&] { find<QSpinBox>("spinBoxMax")->setValue(150); },
         {{49, 0}, {100, 127}, {149, 252}, {150, 255}, {200, 255}}},
        {"min above max inverts", [&] { find<QSpinBox>("spinBoxMin")->setValue(200); },
         {{0, 255}, {149, 255}, {200, 0}, {255, 0}}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        for (auto [value, red] : c.values)
            EXPECT_EQ(shown(value), red) << "voxel value " << value;
    }
}

// The zoom slider sets the view's zoom; the view's own zoom changes (a wheel step) move the slider
// without the slider setting the zoom a second time.
TEST_F(ViewControls, ZoomSliderAndViewAgreeWithoutFeedback)
{
    auto* zoom = find<QSlider>("horizontalSliderZoom");
    QSignalSpy zoomChanges(&view(), &ImageGl::zoomChanged);
    QSignalSpy sliderChanges(zoom, &QSlider::valueChanged);

    zoom->setValue(40);
    ASSERT_EQ(zoomChanges.count(), 1) << "one setZoom per slider move";
    EXPECT_EQ(zoomChanges.at(0).at(0).toInt(), 40);
    EXPECT_DOUBLE_EQ(matrix()[14], distanceOfStep(40));

    sliderChanges.clear();
    wheel(120);
    EXPECT_EQ(zoom->value(), 42);
    ASSERT_EQ(zoomChanges.count(), 2) << "the slider must not send the wheel's step back";
    EXPECT_EQ(sliderChanges.count(), 0) << "the slider followed with its signals blocked";
    EXPECT_DOUBLE_EQ(matrix()[14], distanceOfStep(42));

    wheel(-120);
    wheel(-120);
    EXPECT_EQ(zoom->value(), 38);
    EXPECT_EQ(zoomChanges.count(), 4);
    EXPECT_DOUBLE_EQ(matrix()[14], distanceOfStep(38));

    // At the end of the range the view clamps and the slider stays with it.
    zoom->setValue(256);
    wheel(120);
    EXPECT_EQ(zoom->value(), 256);
    EXPECT_DOUBLE_EQ(matrix()[14], distanceOfStep(256));
}

TEST_F(ViewControls, MatrixTextGetDefaultAndSet)
{
    click("getMatrixButton");
    EXPECT_EQ(matrixText()->toPlainText(), "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -769.608 1");

    QSignalSpy zoomChanges(&view(), &ImageGl::zoomChanged);
    click("defaultMatrixButton");
    EXPECT_EQ(matrixText()->toPlainText(), "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000 1");
    EXPECT_DOUBLE_EQ(matrix()[14], distanceOfStep(0)) << "Default alone leaves the view";
    click("setMatrixButton");
    EXPECT_EQ(matrix(), (Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1000, 1}));
    EXPECT_EQ(find<QSlider>("horizontalSliderZoom")->value(), 0);
    EXPECT_EQ(zoomChanges.count(), 0);

    // "Get" writes six significant digits; "Set" of that text applies exactly those numbers.
    const Matrix turned = {0.36, 0.48, -0.8, 0, -0.8, 0.6, 0, 0, 0.48, 0.64, 0.6, 0, 1.0 / 3, -2.5e-7, -1234.56789, 1};
    Matrix copy = turned;
    view().setMatrix(copy.data());
    click("getMatrixButton");
    EXPECT_EQ(matrixText()->toPlainText(),
              "0.36 0.48 -0.8 0\n-0.8 0.6 0 0\n0.48 0.64 0.6 0\n0.333333 -2.5e-07 -1234.57 1");
    click("setMatrixButton");
    Matrix rounded = turned;
    rounded[12] = 0.333333;
    rounded[14] = -1234.57;
    EXPECT_EQ(matrix(), rounded);
}

// The text of "Set": exactly 16 numbers between any white space; a part that is not a finite
// number counts as 0; any other count changes nothing.
TEST_F(ViewControls, MatrixTextSetReadsSixteenNumbers)
{
    const Matrix before = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, -700, 1};
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1000, 1};
    auto with = [&](int k, double v) {
        Matrix m = identity;
        m[std::size_t(k)] = v;
        return m;
    };
    struct Case
    {
        char const* name;
        QString text;
        Matrix expected;
    };
    const Case cases[] = {
        {"15 numbers", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000", before},
        {"17 numbers", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000 1 1", before},
        {"empty", "", before},
        {"one line", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 -1000 1", identity},
        {"tabs, blank lines, repeated blanks", "\n\t1\t0 0  0\n\n0 1 0 0\r\n0 0 1 0 \n 0 0 -1000 1\n\n", identity},
        {"decimal comma", "1 0 0 0\n0 1 0 0\n0 0 1 0\n1,5 0 -1000 1", with(12, 0)},
        {"word", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 abc -1000 1", with(13, 0)},
        {"nan", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 nan 1", with(14, 0)},
        {"inf", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000 inf", with(15, 0)},
        {"-inf", "-inf 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000 1", with(0, 0)},
        {"overflow", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1e999 1", with(14, 0)},
        {"point and exponent", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0.5 -2.5e1 -1000 1", [&] {
             Matrix m = with(12, 0.5);
             m[13] = -25;
             return m;
         }()},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix start = before;
        view().setMatrix(start.data());
        setMatrixText(c.text);
        EXPECT_EQ(matrix(), c.expected);
        for (double v : matrix())
            EXPECT_TRUE(std::isfinite(v));
    }
}

// With the add-seed button checked, the next press that picks a voxel adds it as a seed row and
// unchecks the button; presses that pick nothing leave it checked.
TEST_F(ViewControls, PickedVoxelBecomesOneSeed)
{
    showVolume(25, 81, 15);
    showAxes({false, false, true});
    spin(2)->setValue(7);
    auto* seeds = find<QListWidget>("listWidgetSeed");
    auto* add = find<QAbstractButton>("buttonAddSeed");

    pressView(centre());
    EXPECT_TRUE(seedRows().isEmpty()) << "a pick without the button adds nothing";

    click("buttonAddSeed");
    ASSERT_TRUE(add->isChecked());
    pressView(centre());
    EXPECT_EQ(seedRows(), QStringList{"12 40 7"});
    EXPECT_FALSE(add->isChecked());
    EXPECT_EQ(seeds->currentRow(), -1) << "the new seed is not made current";
    EXPECT_EQ(seeds->item(0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);

    pressView(centre());
    EXPECT_EQ(seedRows(), QStringList{"12 40 7"}) << "one check adds one seed";

    click("buttonAddSeed");
    pressView(QPoint(1, 1)); // outside the volume (QTest would take (0, 0) for the middle)
    EXPECT_EQ(seedRows(), QStringList{"12 40 7"});
    EXPECT_TRUE(add->isChecked()) << "a press that picks nothing keeps the button checked";
    spin(2)->setValue(3);
    pressView(centre());
    EXPECT_EQ(seedRows(), (QStringList{"12 40 7", "12 40 3"}));
    EXPECT_FALSE(add->isChecked());

    // Removing: nothing without a current row, else the current row.
    click("buttonRemoveSeed");
    EXPECT_EQ(seedRows(), (QStringList{"12 40 7", "12 40 3"}));
    seeds->setCurrentRow(0);
    click("buttonRemoveSeed");
    EXPECT_EQ(seedRows(), QStringList{"12 40 3"});
    seeds->setCurrentRow(0);
    click("buttonRemoveSeed");
    EXPECT_TRUE(seedRows().isEmpty());
    click("buttonRemoveSeed");
    EXPECT_TRUE(seedRows().isEmpty());
}

// The volume-view button and the background colour dialog, seen in the view's pixels.
TEST_F(ViewControls, VolumeViewAndBackgroundColour)
{
    showVolume(41, 41, 41, 200);
    showAxes({false, false, false});
    const QRgb background = view().backgroundColor;
    const QPoint middle = centre();
    const QPoint corner(2, 2);
    EXPECT_EQ(renderView().pixel(middle), background | 0xFF000000u) << "nothing shown without cross-sections";

    click("imageOffButton");
    ASSERT_TRUE(find<QAbstractButton>("imageOffButton")->isChecked());
    const QImage volume = renderView();
    EXPECT_NE(volume.pixel(middle), background | 0xFF000000u) << "the volume view is not drawn";
    EXPECT_EQ(volume.pixel(corner), background | 0xFF000000u);
    click("imageOffButton");
    EXPECT_EQ(renderView().pixel(middle), background | 0xFF000000u) << "the volume view stayed on";

    // The dialog starts at the current background; OK sets the chosen colour, Cancel nothing.
    Dialogs choose;
    choose.color(QColor(10, 20, 30));
    choose.run([&] { click("imageLevelsButton"); });
    ASSERT_EQ(choose.seen().size(), 1u);
    EXPECT_EQ(choose.seen()[0].kind, "color");
    EXPECT_EQ(choose.seen()[0].text, QColor(qRed(background), qGreen(background), qBlue(background)).name());
    EXPECT_TRUE(choose.allAnswered());
    EXPECT_EQ(view().backgroundColor, qRgb(10, 20, 30));
    EXPECT_EQ(renderView().pixel(corner), qRgb(10, 20, 30));

    Dialogs cancel;
    cancel.color(QColor());
    cancel.run([&] { click("imageLevelsButton"); });
    ASSERT_EQ(cancel.seen().size(), 1u);
    EXPECT_EQ(cancel.seen()[0].text, "#0a141e");
    EXPECT_EQ(view().backgroundColor, qRgb(10, 20, 30));
}
