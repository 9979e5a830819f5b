// The main window as the user meets it at start-up: form, tool tree, tool frame and icons.
#include "WindowTest.h"

#include <itkMacro.h>
#include <libalglib/ap.h>

#include <QAbstractButton>
#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QToolBar>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <stdexcept>

using namespace windowtest;

namespace
{
// Each row is one tool of the tool tree as the form should hold it: the top-level name, then its
// parameter children in order, each as a name with its default value text; an empty list means the
// tool row has no children.
struct ToolRow
{
    char const* tool;
    std::vector<std::pair<char const*, char const*>> parameters;
};

// The expected tree from top to bottom: row i of the widget is compared with entry i, so order
// matters. The 21 entries match the row count StartUpState asserts, and their parameter lists add
// up to 44 (6 for crop, 11 for levelSetChanVese, 6 each for smoothTreeBranches and extendBranches,
// and so on), the total checked at the end of ToolTreeRowsParametersAndDefaults.
const std::vector<ToolRow> toolTable = {
    {"crop", {{"cropXmin", "0"}, {"cropXmax", "0"}, {"cropYmin", "0"}, {"cropYmax", "0"}, {"cropZmin", "0"}, {"cropZmax", "0"}}},
    {"gaussian", {{"gaussianSigma", "3"}}},
    {"vesselness", {{"vesselnessSigma", "2"}}},
    {"multiscaleVesselness", {{"vesselnessMinStd", "1"}, {"vesselnessMaxStd", "5"}, {"vesselnessNoOfScales", "3"}}},
    {"dilate", {{"dilateRadius", "2"}}},
    {"erode", {{"erodeRadius", "2"}}},
    {"whiteTopHat", {{"whiteTopHatRadius", "2"}}},
    {"blackTopHat", {{"blackTopHatRadius", "2"}}},
    {"threshold", {{"thresholdMin", "128"}, {"thresholdMax", "255"}}},
    {"floodFill", {{"floodFillMin", "128"}, {"floodFillMax", "255"}}},
    {"levelSetChanVese",
     {{"levelSetChanVeseIterations", "50"}, {"levelSetChanVeseInitialDistance", "1"}, {"levelSetChanVeseRms", "0"},
      {"levelSetChanVeseEpsilon", "1"}, {"levelSetChanVeseCurvatureWeight", "0"}, {"levelSetChanVeseAreaWeight", "0"},
      {"levelSetChanVeseReinitialization", "0"}, {"levelSetChanVeseVolumeWeight", "0"}, {"levelSetChanVeseVolume", "0"},
      {"levelSetChanVeseLambda1", "1"}, {"levelSetChanVeseLambda2", "1"}}},
    {"whiteForegroundHoleFill", {}},
    {"blackForegroundHoleFill", {}},
    {"skeletonFromBinary", {}},
    {"skeletonToTree", {}},
    {"smoothTreeBranches",
     {{"smoothAnchorSpring", "0.1"}, {"smoothAnchorCable", "0.1"}, {"smoothMinimizeFirstDerivative", "0.5"},
      {"smoothMinimizeSecondDerivative", "0.2"}, {"smoothIterations", "5"}, {"smoothChillout", "5"}}},
    {"svdBasedDiameters", {{"svdBasedDiametersFirst", "0.2"}, {"svdBasedDiametersSecond", "0.5"}}},
    {"extendBranches",
     {{"extendBranchesMinCriterion", "0.5"}, {"extendBranchesMaxNodes", "100"}, {"extendBranchesSigma", "0.5"},
      {"extendBranchesAlpha1", "0.5"}, {"extendBranchesAlpha2", "2.0"}, {"extendBranchesNormalize", "1"}}},
    {"disjoinDisconnected", {}},
    {"disjoinBranches", {}},
    {"joinChecked", {}},
};

// The 16 x 16 channel icon as the buffer list shows it, pixel by pixel.
QRgb expectedChannelPixel(QString const& mark, int x, int y)
{
    // A buffer shown in no channel gets a plain white icon with no frame at all.
    if (mark == "0000")
        return qRgb(255, 255, 255);
    // Any other mark has a one-pixel black frame on the outer edge, drawn before any quarter is
    // looked at.
    if (x == 0 || y == 0 || x == 15 || y == 15)
        return qRgb(0, 0, 0);
    const bool right = x >= 8, bottom = y >= 8;
    // Quarters are numbered top-left 0, top-right 1, bottom-left 2, bottom-right 3, and index the
    // mark's characters in the order R, G, B, A. For example, x = 10 and y = 3 give right and top,
    // so quarter 1, which reads the G character.
    const int quarter = (bottom ? 2 : 0) + (right ? 1 : 0);
    if (mark[quarter] != '1')
        return qRgb(255, 255, 255);
    // The colour depends only on the quarter: red for R, green for G, blue for B. The alpha
    // quarter is patterned below.
    switch (quarter)
    {
    case 0: return qRgb(255, 0, 0);
    case 1: return qRgb(0, 255, 0);
    case 2: return qRgb(0, 0, 255);
    default:
    {
        // In the alpha quarter (x and y from 8 to 14 inside the frame) two grey squares sit on the
        // diagonal: 8..11 by 8..11 and 12..14 by 12..14. For example, (13, 9) falls in neither and
        // is white.
        const bool grey = (x <= 11 && y <= 11) || (x >= 12 && y >= 12);
        return grey ? qRgb(127, 127, 127) : qRgb(255, 255, 255);
    }
    }
}
} // namespace

TEST_F(WindowTest, StartUpState)
{
    EXPECT_EQ(win().centralWidget(), &view());
    // The view is the central widget itself, so the form's own central placeholder must no longer
    // be in the child tree.
    EXPECT_EQ(win().findChild<QWidget*>("centralWidget"), nullptr) << "the form's plain central widget is gone";
    EXPECT_EQ(find<QListWidget>("listWidgetBuffers")->count(), 0);
    EXPECT_EQ(find<QListWidget>("listWidgetTrees")->count(), 0);
    EXPECT_EQ(find<QListWidget>("listWidgetSeed")->count(), 0);
    EXPECT_TRUE(images().empty());
    EXPECT_TRUE(trees().empty());
    EXPECT_TRUE(colors().empty());
    EXPECT_TRUE(find<QPlainTextEdit>("matrixTextEdit")->toPlainText().isEmpty());

    // Zoom slider and view agree from the start: step 0 puts the camera at -769.608.
    EXPECT_EQ(find<QSlider>("horizontalSliderZoom")->value(), 0);
    // The zoom range is symmetric around step 0, which is the start value.
    EXPECT_EQ(find<QSlider>("horizontalSliderZoom")->minimum(), -256);
    EXPECT_EQ(find<QSlider>("horizontalSliderZoom")->maximum(), 256);
    double m[16];
    view().getMatrix(m);
    // Only entry 14 of the view's 16-value matrix is checked, against the camera distance for step
    // 0.
    EXPECT_NEAR(m[14], -769.608, 0.001);

    // Grey window: 0 and 256 in ranges 0..256.
    for (char const* name : {"horizontalSliderMin", "horizontalSliderMax"})
    {
        EXPECT_EQ(find<QSlider>(name)->minimum(), 0) << name;
        EXPECT_EQ(find<QSlider>(name)->maximum(), 256) << name;
    }
    for (char const* name : {"spinBoxMin", "spinBoxMax"})
    {
        EXPECT_EQ(find<QSpinBox>(name)->minimum(), 0) << name;
        EXPECT_EQ(find<QSpinBox>(name)->maximum(), 256) << name;
    }
    EXPECT_EQ(find<QSlider>("horizontalSliderMin")->value(), 0);
    EXPECT_EQ(find<QSpinBox>("spinBoxMin")->value(), 0);
    EXPECT_EQ(find<QSlider>("horizontalSliderMax")->value(), 256);
    EXPECT_EQ(find<QSpinBox>("spinBoxMax")->value(), 256);
    for (char const* name : {"spinBox_X", "spinBox_Y", "spinBox_Z"})
    {
        // Before a volume is loaded the slice spin boxes have a maximum of 0, so they can hold
        // nothing but 0. SliceSliderBeforeAnyVolumeLeavesItsSpinBox relies on this.
        EXPECT_EQ(find<QSpinBox>(name)->maximum(), 0) << name;
        EXPECT_EQ(find<QSpinBox>(name)->value(), 0) << name;
    }

    // The expected start-up state of one button: whether it can be checked at all, and whether it
    // starts checked.
    struct Check
    {
        char const* name;
        bool checkable, checked;
    };
    // imageLevelsButton is the one listed button that cannot be checked at all. The three axis
    // boxes and the balls button start checked, and the others start unchecked.
    for (Check c : {Check{"checkBox_X", true, true}, Check{"checkBox_Y", true, true}, Check{"checkBox_Z", true, true},
                    Check{"toolButtonBalls", true, true}, Check{"imageOffButton", true, false},
                    Check{"buttonAddSeed", true, false}, Check{"imageLevelsButton", false, false}})
    {
        auto* button = find<QAbstractButton>(c.name);
        EXPECT_EQ(button->isCheckable(), c.checkable) << c.name;
        EXPECT_EQ(button->isChecked(), c.checked) << c.name;
    }

    // Every tool row has its "Run" button; parameter rows have none.
    auto* tools = find<QTreeWidget>("treeWidget");
    ASSERT_EQ(tools->topLevelItemCount(), 21);
    for (int i = 0; i < tools->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = tools->topLevelItem(i);
        // The Run button is an item widget in the value column, so a row without one gives null
        // and fails the assertion, which names the row.
        auto* run = qobject_cast<QPushButton*>(tools->itemWidget(row, 1));
        ASSERT_NE(run, nullptr) << row->text(0).toStdString();
        EXPECT_EQ(run->text(), "Run");
        for (int c = 0; c < row->childCount(); ++c)
            EXPECT_EQ(tools->itemWidget(row->child(c), 1), nullptr);
    }
}

TEST_F(WindowTest, FormTextsActionsAndIcons)
{
    EXPECT_EQ(win().objectName(), "MainWindow");
    EXPECT_FALSE(win().windowIcon().isNull());
    struct ActionRow
    {
        char const* name;
        char const* text;
        bool icon, inToolBar;
    };
    const ActionRow actions[] = {{"actionLoad", "Load raster", true, true},
                                 {"actionLoadTree", "Load tree", true, true},
                                 {"actionSave", "Save raster", true, true},
                                 {"actionSaveTree", "Save tree", true, true},
                                 {"actionExit", "Exit", false, false}};
    auto* menu = find<QMenu>("menuFile");
    auto* toolBar = find<QToolBar>("toolBar");
    // Six menu entries: the four load and save actions at 0..3, a separator at 4 and Exit at 5.
    // This is why the loop below maps i = 4 to menu index 5.
    ASSERT_EQ(menu->actions().size(), 6);
    EXPECT_TRUE(menu->actions()[4]->isSeparator());
    EXPECT_EQ(menu->title(), "File");
    EXPECT_EQ(toolBar->windowTitle(), "toolBar");
    // The tool bar holds only the four actions marked inToolBar, in the same order as the menu, so
    // index i fits them directly.
    ASSERT_EQ(toolBar->actions().size(), 4);
    for (int i = 0; i < 5; ++i)
    {
        auto* action = find<QAction>(actions[i].name);
        EXPECT_EQ(action->text(), actions[i].text);
        EXPECT_EQ(!action->icon().isNull(), actions[i].icon) << actions[i].name;
        EXPECT_EQ(menu->actions()[i < 4 ? i : 5], action);
        if (actions[i].inToolBar)
        {
            EXPECT_EQ(toolBar->actions()[i], action);
        }
        EXPECT_TRUE(action->shortcut().isEmpty());
        // Accepts either an empty tool tip or one equal to the text, so no action carries a tool
        // tip of its own wording.
        EXPECT_TRUE(action->toolTip() == action->text() || action->toolTip().isEmpty());
    }
    EXPECT_EQ(find<QDockWidget>("imageDockWidget")->windowTitle(), "View");
    EXPECT_EQ(find<QDockWidget>("dockWidgetRun")->windowTitle(), "Actions");
    EXPECT_EQ(win().dockWidgetArea(find<QDockWidget>("imageDockWidget")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(win().dockWidgetArea(find<QDockWidget>("dockWidgetRun")), Qt::RightDockWidgetArea);

    for (char const* name : {"setAsRChannel", "setAsGChannel", "setAsBChannel", "setAsAChannel", "removeBuffer",
                             "imageOffButton", "toolButtonBalls", "toolButton", "removeTree", "zoomReset",
                             "buttonAddSeed", "buttonRemoveSeed"})
    {
        auto* button = find<QAbstractButton>(name);
        EXPECT_EQ(button->text(), "...") << name;
        EXPECT_FALSE(button->icon().isNull()) << name << " has no icon";
    }
    // Unlike the buttons above, imageLevelsButton has an icon and an empty text rather than "...".
    EXPECT_EQ(find<QAbstractButton>("imageLevelsButton")->text(), "");
    EXPECT_FALSE(find<QAbstractButton>("imageLevelsButton")->icon().isNull());
    for (auto [name, text] : {std::pair{"defaultMatrixButton", "Default"}, std::pair{"getMatrixButton", "Get"},
                              std::pair{"setMatrixButton", "Set"}})
    {
        EXPECT_EQ(find<QAbstractButton>(name)->text(), text);
        EXPECT_TRUE(find<QAbstractButton>(name)->icon().isNull());
    }
    for (char const* name : {"checkBox_X", "checkBox_Y", "checkBox_Z"})
        EXPECT_EQ(find<QAbstractButton>(name)->text(), QString(name).right(1));

    // Palettes of the grey-window and zoom sliders.
    const QPalette grey = find<QSlider>("horizontalSliderMin")->palette();
    // Exact colours are compared, so a palette change in the form shows up here. The grey sliders
    // and the zoom slider differ in their Button and Highlight roles.
    EXPECT_EQ(grey.color(QPalette::Active, QPalette::Button), QColor(255, 255, 255));
    EXPECT_EQ(grey.color(QPalette::Inactive, QPalette::Highlight), QColor(0, 0, 0));
    EXPECT_EQ(grey.color(QPalette::Disabled, QPalette::Highlight), QColor(145, 141, 126));
    EXPECT_EQ(find<QSlider>("horizontalSliderMax")->palette().color(QPalette::Active, QPalette::Highlight),
              QColor(0, 0, 0));
    const QPalette zoom = find<QSlider>("horizontalSliderZoom")->palette();
    EXPECT_EQ(zoom.color(QPalette::Active, QPalette::Button), QColor(145, 187, 193));
    EXPECT_EQ(zoom.color(QPalette::Active, QPalette::Highlight), QColor(145, 188, 193));
    EXPECT_EQ(zoom.color(QPalette::Disabled, QPalette::Highlight), QColor(145, 141, 126));
}

TEST(Icons, ChannelIconsArePixelExactAndFormIconsExist)
{
    // application() comes before any QImage is built from the resource path, and the test needs no
    // main window.
    application();
    for (int bits = 0; bits < 16; ++bits)
    {
        // The mark is built from the high bit down, as in the buffer list test; for example, bits
        // = 6 gives "0110", which is G and B.
        const QString mark = QString("%1%2%3%4").arg(bits >> 3 & 1).arg(bits >> 2 & 1).arg(bits >> 1 & 1).arg(bits & 1);
        const QImage icon(":/icons/icons/rgba_icon_" + mark + ".png");
        ASSERT_FALSE(icon.isNull()) << mark.toStdString();
        ASSERT_EQ(icon.size(), QSize(16, 16));
        // The icons are stored without alpha, so a pixel compare with opaque qRgb values is exact.
        EXPECT_FALSE(icon.hasAlphaChannel()) << "24-bit RGB";
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(icon.pixel(x, y), expectedChannelPixel(mark, x, y))
                    << mark.toStdString() << " at " << x << "," << y;
    }
    // The form's other icons need only exist in the resources; their pixels are not checked.
    for (char const* name : {"vball", "document-open", "model-open", "document-save", "model-save", "roi0_on",
                             "roi1_on", "roi2_on", "alpha", "trash-empty", "color", "crystal", "layer-visible-on",
                             "documentinfo", "zoom-original", "pointer"})
        EXPECT_FALSE(QImage(QString(":/icons/icons/%1.png").arg(name)).isNull()) << name;
}

TEST_F(WindowTest, ToolTreeRowsParametersAndDefaults)
{
    auto* tools = find<QTreeWidget>("treeWidget");
    ASSERT_EQ(tools->columnCount(), 2);
    EXPECT_EQ(tools->headerItem()->text(0), "Property");
    EXPECT_EQ(tools->headerItem()->text(1), "Value");
    EXPECT_FALSE(tools->isSortingEnabled());
    EXPECT_EQ(tools->indentation(), 10);
    ASSERT_EQ(tools->topLevelItemCount(), int(toolTable.size()));

    const Qt::ItemFlags parameterFlags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                                         Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // Tool rows must carry exactly the flags of a freshly made QTreeWidgetItem. Parameter rows
    // also get the editable, drag and user-checkable flags, which is what lets only their value
    // cells be edited.
    const Qt::ItemFlags toolFlags = QTreeWidgetItem().flags();
    int parameters = 0;
    for (int i = 0; i < tools->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* row = tools->topLevelItem(i);
        ToolRow const& expected = toolTable[std::size_t(i)];
        SCOPED_TRACE(expected.tool);
        EXPECT_EQ(row->text(0), expected.tool);
        EXPECT_EQ(row->text(1), "");
        EXPECT_EQ(row->flags(), toolFlags);
        EXPECT_FALSE(row->isExpanded());
        EXPECT_EQ(row->data(0, Qt::CheckStateRole), QVariant());
        ASSERT_EQ(row->childCount(), int(expected.parameters.size()));
        // No tool row forces the expand indicator; only real children would show one.
        EXPECT_EQ(row->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, false);
        for (int c = 0; c < row->childCount(); ++c)
        {
            QTreeWidgetItem* parameter = row->child(c);
            EXPECT_EQ(parameter->text(0), expected.parameters[std::size_t(c)].first);
            EXPECT_EQ(parameter->text(1), expected.parameters[std::size_t(c)].second);
            EXPECT_EQ(parameter->flags(), parameterFlags) << parameter->text(0).toStdString();
            EXPECT_EQ(parameter->data(0, Qt::CheckStateRole), QVariant());
            // Each default must also come back through the window's lookup by name, so the tree
            // and getParameter agree.
            EXPECT_EQ(win().getParameter(parameter->text(0)), parameter->text(1));
            ++parameters;
        }
    }
    // 44 is the sum of the table's parameter lists, which catches a row that has children where
    // the table lists none.
    EXPECT_EQ(parameters, 44);
}

TEST_F(WindowTest, ValueCellOpensAnEditorAndNameCellDoesNot)
{
    auto* tools = find<QTreeWidget>("treeWidget");
    QTreeWidgetItem* gaussian = tools->findItems("gaussian", Qt::MatchExactly).front();
    tools->expandItem(gaussian);
    QTreeWidgetItem* sigma = gaussian->child(0);
    tools->scrollToItem(sigma);
    QCoreApplication::processEvents();

    auto editorOpen = [&] {
        for (QLineEdit* edit : tools->viewport()->findChildren<QLineEdit*>())
            if (edit->isVisible())
                return true;
        return false;
    };
    auto doubleClick = [&](int column) {
        const QRect cell = tools->visualRect(tools->model()->index(0, column, tools->model()->index(1, 0)));
        ASSERT_TRUE(cell.isValid());
        // As the window system delivers a double click: press, release, double click, release.
        QTest::mouseClick(tools->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(tools->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCoreApplication::processEvents();
    };
    ASSERT_EQ(tools->model()->index(0, 0, tools->model()->index(1, 0)).data().toString(), "gaussianSigma");

    doubleClick(0);
    // The name column must stay read-only even though the parameter row's flags include
    // ItemIsEditable.
    EXPECT_FALSE(editorOpen()) << "the name cell opened an editor";
    doubleClick(1);
    ASSERT_TRUE(editorOpen()) << "the value cell opened no editor";
    // The editor is the line edit that editorOpen found visible inside the viewport.
    QLineEdit* editor = tools->viewport()->findChild<QLineEdit*>();
    editor->selectAll();
    QTest::keyClicks(editor, " 4.5 ");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // The typed text is stored with its blanks, so the tree does no trimming; ParameterLookup
    // relies on the same exact text.
    EXPECT_EQ(sigma->text(1), " 4.5 ");
    EXPECT_EQ(sigma->text(0), "gaussianSigma");
}

TEST_F(WindowTest, ParameterLookup)
{
    // A value that is no number at all is stored and returned as typed; any parsing is left to the
    // tool that reads it.
    setParameter("gaussianSigma", "  7 ,5 x");
    EXPECT_EQ(win().getParameter("gaussianSigma"), "  7 ,5 x") << "returned exactly as edited";
    EXPECT_EQ(win().getParameter("noSuchParameter"), "");
    // The lookup matches column 0 of parameter rows only: a tool's own name gives "" because its
    // value cell is empty.
    EXPECT_EQ(win().getParameter("gaussian"), "") << "a tool row has no value text";
    EXPECT_EQ(win().getParameter("GaussianSigma"), "") << "names are case-sensitive";
    EXPECT_EQ(win().getParameter("whiteTopHatRadius"), "2");
    setParameter("blackTopHatRadius", "5");
    // Setting blackTopHatRadius leaves whiteTopHatRadius unchanged, although the two names share
    // the suffix "TopHatRadius".
    EXPECT_EQ(win().getParameter("whiteTopHatRadius"), "2");
    EXPECT_EQ(win().getParameter("blackTopHatRadius"), "5");
}

TEST_F(WindowTest, CurrentSeed)
{
    auto* seeds = find<QListWidget>("listWidgetSeed");
    // Odd sentinel values show whether getCurrentSeed wrote anything. With no seed row and no
    // buffer it must leave all three as they were.
    int seed[3] = {-7, -8, -9};
    win().getCurrentSeed(seed);
    EXPECT_EQ(seed[0], -7) << "no row, no buffer: left as it was";
    EXPECT_EQ(seed[2], -9);

    // A 5 x 4 x 1 buffer: with no seed row the expected seed is its centre, 5/2, 4/2, 1/2 in
    // integer division, so (2, 2, 0).
    win().appendToImages(newBuffer(5, 4, 1, [](unsigned, unsigned, unsigned) { return 0; }), "b");
    selectBuffer(0);
    struct Case
    {
        char const* row; // null: no current row
        int x, y, z;
    };
    const Case cases[] = {
        {nullptr, 2, 2, 0},     // centre of the 5 x 4 x 1 buffer
        {"3 4 5", 3, 4, 5},     // three integers
        {"7 8", 2, 2, 0},       // two parts: centre
        {"1 2 3 4", 1, 2, 3},   // four: the first three
        {"1  2", 1, 0, 2},      // two blanks make an empty middle part
        {"-4 500 6", -4, 500, 6}, // kept as they stand
        {"a 2.5 3", 0, 0, 3},   // parts that are not integers count as 0
        {" 1 2", 0, 1, 2},      // a leading blank makes an empty first part
    };
    for (Case const& c : cases)
    {
        // Each case starts from an empty seed list, then holds either no row or exactly one row
        // made current, so only that row's text decides the result.
        seeds->clear();
        if (c.row)
        {
            seeds->addItem(c.row);
            seeds->setCurrentRow(0);
        }
        // These are reset on each pass so that a case which writes nothing cannot pass on the
        // previous case's values.
        int s[3] = {-1, -1, -1};
        win().getCurrentSeed(s);
        EXPECT_EQ(s[0], c.x) << (c.row ? c.row : "no row");
        EXPECT_EQ(s[1], c.y) << (c.row ? c.row : "no row");
        EXPECT_EQ(s[2], c.z) << (c.row ? c.row : "no row");
    }
}

TEST_F(WindowTest, LinkedSlidersAndSpinBoxesFollowEachOther)
{
    // The slice pairs get their range from a loaded volume; give them one as the loader does.
    for (char const* axis : {"X", "Y", "Z"})
    {
        // The slice spin boxes start with a maximum of 0 and would clamp 17 and 23. The sliders
        // get the same maximum, so both sides of each pair can hold the values used below.
        find<QSlider>(qPrintable(QString("horizontalSlider_") + axis))->setMaximum(40);
        find<QSpinBox>(qPrintable(QString("spinBox_") + axis))->setMaximum(40);
    }
    const std::pair<char const*, char const*> pairs[] = {{"horizontalSlider_X", "spinBox_X"},
                                                         {"horizontalSlider_Y", "spinBox_Y"},
                                                         {"horizontalSlider_Z", "spinBox_Z"},
                                                         {"horizontalSliderMin", "spinBoxMin"},
                                                         {"horizontalSliderMax", "spinBoxMax"}};
    // Each pair is checked both ways: the slider moves the spin box, then the spin box moves the
    // slider.
    for (auto [sliderName, spinName] : pairs)
    {
        auto* slider = find<QSlider>(sliderName);
        auto* spin = find<QSpinBox>(spinName);
        slider->setValue(17);
        EXPECT_EQ(spin->value(), 17) << sliderName;
        spin->setValue(23);
        EXPECT_EQ(slider->value(), 23) << spinName;
    }
}

TEST_F(WindowTest, SliceSliderBeforeAnyVolumeLeavesItsSpinBox)
{
    auto* slider = find<QSlider>("horizontalSlider_X");
    slider->setValue(10);
    // The spin box's maximum is still 0, so whatever the slider sends, the box stays at 0.
    EXPECT_EQ(find<QSpinBox>("spinBox_X")->value(), 0);
}

TEST_F(WindowTest, NotImplementedBox)
{
    Dialogs dialogs;
    dialogs.button(QMessageBox::Ok);
    // The slot is reached through the meta-object by name, so it need not be callable from the
    // test directly. The Ok answer set above closes the box it opens.
    dialogs.run([&] { QMetaObject::invokeMethod(&win(), "runNotImplemented"); });
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, "Not implemented");
    EXPECT_EQ(dialogs.seen()[0].title, "Warning");
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.seen()[0].buttons, QMessageBox::Ok);
    // Every answer given to dialogs must have been used by a box.
    EXPECT_TRUE(dialogs.allAnswered());
}

// A tool whose work throws: a message names the failure, the cursor comes back, nothing is added.
TEST_F(WindowTest, FailingToolReportsAndAddsNothing)
{
    // One kind of failure each: an ITK exception, an ALGLIB error, a bad_alloc, an
    // invalid_argument and a thrown int. expected is the part of the message text that must appear
    // for that kind.
    struct Case
    {
        char const* name;
        std::function<void()> fail;
        char const* expected; // part of the message
    };
    const Case cases[] = {
        {"ITK", [] { throw itk::ExceptionObject(__FILE__, __LINE__, "spacing must be positive", "here"); },
         "spacing must be positive"},
        {"ALGLIB", [] { throw alglib::ap_error("rmatrixsvd: bad matrix"); }, "rmatrixsvd: bad matrix"},
        {"memory", [] { throw std::bad_alloc(); }, "not enough memory"},
        {"refusal", [] { throw std::invalid_argument("radius must not be negative"); }, "radius must not be negative"},
        {"other", [] { throw 42; }, "Unknown error"},
    };
    // A non-default cursor is set first, so restoring the earlier cursor can be told apart from
    // simply resetting to the arrow.
    win().setCursor(Qt::CrossCursor);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dialogs dialogs;
        dialogs.button(QMessageBox::Ok);
        bool completed = true;
        Qt::CursorShape during = Qt::ArrowCursor;
        dialogs.run([&] {
            // runTool reports whether the work finished. The work notes the cursor shape while it
            // runs, before it throws, and that must be the wait cursor.
            completed = MainWindowProbe::runTool(win(), "gaussian", [&] {
                during = win().cursor().shape();
                c.fail();
            });
        });
        EXPECT_FALSE(completed);
        EXPECT_EQ(during, Qt::WaitCursor);
        EXPECT_EQ(win().cursor().shape(), Qt::CrossCursor) << "cursor not restored";
        ASSERT_EQ(dialogs.seen().size(), 1u);
        // Every failure kind gives one critical box. It names the tool and contains the expected
        // part, case-insensitively; the bad_alloc case must say "not enough memory" and the thrown
        // int "Unknown error".
        EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(dialogs.seen()[0].text.contains(c.expected, Qt::CaseInsensitive))
            << dialogs.seen()[0].text.toStdString();
        EXPECT_TRUE(dialogs.seen()[0].text.contains("gaussian"));
        // The buffer list stays empty after each failure, so no partial result is added.
        EXPECT_TRUE(images().empty());
    }
}

// With no buffer, no tree and no seed, no tool adds anything or shows anything.
TEST_F(WindowTest, ToolsWithoutInputsDoNothing)
{
    // Every tool in the table is run in turn on a window with no buffer, tree or seed.
    for (ToolRow const& row : toolTable)
    {
        SCOPED_TRACE(row.tool);
        Dialogs dialogs;
        // No answer is set, so any message box the tool opened would be recorded and fail the
        // check below.
        dialogs.run([&] { runTool(row.tool); });
        EXPECT_TRUE(dialogs.seen().empty()) << dialogs.texts().join(" | ").toStdString();
        EXPECT_TRUE(images().empty());
        EXPECT_TRUE(trees().empty());
        // The cursor is checked after each run, so a tool that skips its work still leaves the
        // arrow cursor.
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
    }
}
