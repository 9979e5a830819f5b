// The tree list as the user drives it: tree files, check boxes, colour swatches, removal, statistics
// and node spheres, observed in the window's lists, its dialogs and the view's pixels.
#include "WindowTest.h"

#include "view/Projection.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cmath>
#include <cstdlib>

using namespace windowtest;

namespace
{
NodeIn3D node(double x, double y, double z, float diameter = 0)
{
    return NodeIn3D{x, y, z, 0, diameter};
}

// A straight tree across the view at height y.
Tree line(double y, float diameter = 0)
{
    Tree tree(0.5);
    tree.addBranch({node(-60, y, 0, diameter), node(0, y, 0, diameter), node(60, y, 0, diameter)});
    return tree;
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A tree line lit by the ambient light alone shows half its colour.
QRgb lineColour(QRgb colour)
{
    return qRgb((qRed(colour) + 1) / 2, (qGreen(colour) + 1) / 2, (qBlue(colour) + 1) / 2);
}

class TreeList : public WindowTest
{
protected:
    QTemporaryDir folder;

    QListWidget* list() { return find<QListWidget>("listWidgetTrees"); }

    QString writeTree(QString const& name, Tree const& tree, unsigned int format = 0)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(tree.save(path.toUtf8().constData(), format));
        return path;
    }
    QString writeText(QString const& name, QByteArray const& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // "Load tree" with the file dialog answered by `path` (empty: cancelled).
    std::vector<Seen> loadTree(QString const& path)
    {
        Dialogs dialogs;
        dialogs.file(path);
        dialogs.run([&] { find<QAction>("actionLoadTree")->trigger(); });
        EXPECT_TRUE(dialogs.allAnswered());
        return dialogs.seen();
    }

    QStringList names() { return rowTexts("listWidgetTrees"); }

    // The swatch of a row as stored in its icon, and the colour of its middle.
    QImage swatch(int row)
    {
        QIcon icon = list()->item(row)->icon();
        EXPECT_FALSE(icon.availableSizes().isEmpty());
        const QSize size = icon.availableSizes().value(0);
        return icon.pixmap(size).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRgb swatchColour(int row)
    {
        const QImage image = swatch(row);
        return image.pixel(image.width() / 2, image.height() / 2);
    }

    // Where the list draws row `row`'s swatch, found in the list's own pixels as the pixels of the
    // row's colour. Selection is cleared first, since a selected row's icon is drawn tinted.
    QRect drawnSwatch(int row)
    {
        list()->clearSelection();
        QCoreApplication::processEvents(); // the list lays out new rows later
        const QRgb colour = colors()[std::size_t(row)] | 0xFF000000u;
        const QImage shown = list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect rowRect = list()->visualItemRect(list()->item(row));
        QRect found;
        for (int y = rowRect.top(); y <= rowRect.bottom(); ++y)
            for (int x = rowRect.left(); x <= rowRect.right(); ++x)
                if (shown.pixel(x, y) == colour)
                    found |= QRect(x, y, 1, 1);
        return found;
    }

    // A left click on the list's viewport at `at`, with the mouse cursor really there.
    void clickList(QPoint at)
    {
        QCursor::setPos(list()->viewport()->mapToGlobal(at));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Clicks the swatch at `swatchAt` (found by drawnSwatch while its colour stood out) and answers
    // the colour dialog with `colour` (invalid: cancel).
    std::vector<Seen> chooseColour(QRect swatchAt, QColor colour)
    {
        EXPECT_FALSE(swatchAt.isEmpty()) << "no swatch shown";
        Dialogs dialogs;
        dialogs.color(colour);
        dialogs.run([&] { clickList(swatchAt.center()); });
        EXPECT_TRUE(dialogs.allAnswered());
        return dialogs.seen();
    }

    // Pixels of a tree line of `colour` drawn at height y (model units) across the middle of the view.
    int linePixels(QImage const& frame, double y, QRgb colour)
    {
        const int middle = pixelOf(0, y, 0).y();
        int count = 0;
        for (int row = middle - 2; row <= middle + 2; ++row)
            for (int x = 0; x < frame.width(); ++x)
                if (row >= 0 && row < frame.height() && near(frame.pixel(x, row), lineColour(colour), 1))
                    ++count;
        return count;
    }
    // Widget pixel of model point (x, y, z).
    QPoint pixelOf(double x, double y, double z)
    {
        double m[16];
        view().getMatrix(m);
        const double p[3] = {x, y, z};
        double px = 0, py = 0;
        EXPECT_TRUE(projectToWidget(m, view().width(), view().height(), p, &px, &py));
        return QPoint(int(std::floor(px)), int(std::floor(py)));
    }

    // "Tree info" of the current row; its message boxes as seen.
    std::vector<Seen> treeInfo()
    {
        Dialogs dialogs;
        dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { click("toolButton"); });
        return dialogs.seen();
    }
};

constexpr QRgb red = 0xFFFF0000u;
constexpr QRgb green = 0xFF00FF00u;
constexpr QRgb blue = 0xFF0000FFu;
} // namespace

// A tree file read through "Load tree" becomes the last row, named after the file, red, checked and
// drawn at once; a file that cannot be read, or a cancelled dialog, adds nothing and says nothing.
TEST_F(TreeList, LoadingAddsANamedRedCheckedDrawnRow)
{
    ASSERT_TRUE(folder.isValid());
    Tree forked(0.5);
    forked.addBranch({node(-60, 0, 0), node(0, 0, 0), node(60, 0, 0)});
    forked.addBranch({node(0, 0, 0), node(0, 30, 0)});
    struct Case
    {
        char const* name;
        QString path;
        bool added;
    };
    const Case cases[] = {
        {"internal variant", writeTree("vessels.txt", forked, 0), true},
        {"simple variant", writeTree("simple tree.txt", forked, 1), true},
        {"not a tree", writeText("notes.txt", "just some words\n"), false},
        {"empty file", writeText("empty.txt", ""), false},
        {"cut short", writeText("short.txt", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 3\n\t1 2 3 1 0\n"), false},
        {"cancelled", QString(), false},
    };
    int rows = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Seen> seen = loadTree(c.path);
        ASSERT_EQ(seen.size(), 1u) << "only the file dialog opens";
        EXPECT_EQ(seen[0].kind, "file");
        EXPECT_EQ(seen[0].title, "Load tree");
        EXPECT_EQ(seen[0].nameFilters, (QStringList{"Tree (*.txt)", "All files (*)"}));
        rows += c.added;
        ASSERT_EQ(list()->count(), rows);
        ASSERT_EQ(trees().size(), std::size_t(rows));
        ASSERT_EQ(colors().size(), std::size_t(rows));
        if (!c.added)
            continue;
        const int row = rows - 1;
        QListWidgetItem* item = list()->item(row);
        EXPECT_EQ(item->text(), QFileInfo(c.path).fileName());
        EXPECT_EQ(item->checkState(), Qt::Checked);
        EXPECT_EQ(item->flags(),
                  Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        EXPECT_EQ(colors()[std::size_t(row)], red);
        EXPECT_EQ(list()->currentRow(), -1) << "a new row is not made current";
        Tree const& loaded = trees()[std::size_t(row)];
        EXPECT_EQ(loaded.getMergeTolerance(), 0.5);
        ASSERT_EQ(loaded.count(), forked.count());
        ASSERT_EQ(loaded.nodeCount(), forked.nodeCount());
        for (unsigned int b = 0; b < forked.count(); ++b)
            for (unsigned int p = 0; p < unsigned(forked.count(b)); ++p)
            {
                EXPECT_EQ(loaded.node(b, p).x, forked.node(b, p).x);
                EXPECT_EQ(loaded.node(b, p).y, forked.node(b, p).y);
            }
    }
    EXPECT_EQ(names(), (QStringList{"vessels.txt", "simple tree.txt"}));

    // The swatch: the colour inside, lighter top and left edges, darker right and bottom edges.
    const QImage icon = swatch(0);
    const QStyle* style = list()->style();
    ASSERT_EQ(icon.size(), QSize(style->pixelMetric(QStyle::PM_IndicatorWidth),
                                 style->pixelMetric(QStyle::PM_IndicatorHeight)));
    const QRgb light = QColor(Qt::red).lighter(150).rgb(), dark = QColor(Qt::red).darker(150).rgb();
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
        {
            const QRgb expected = (x == 0 || y == 0) ? light
                                  : (x == icon.width() - 1 || y == icon.height() - 1) ? dark
                                                                                       : red;
            ASSERT_EQ(icon.pixel(x, y), expected) << x << "," << y;
        }

    // Drawn at once, in red.
    EXPECT_GE(linePixels(renderView(), 0, red), 100);
}

// The row's check box decides whether its tree is drawn: a mouse click on it hides the tree, the
// space key shows it again in its colour.
TEST_F(TreeList, CheckBoxDecidesWhetherTheTreeIsDrawn)
{
    win().appendToTrees(line(-30), "low");
    win().appendToTrees(line(30), "high");
    QImage frame = renderView();
    EXPECT_GE(linePixels(frame, -30, red), 100);
    EXPECT_GE(linePixels(frame, 30, red), 100);

    // The check box lies left of the swatch.
    const QRect swatchAt = drawnSwatch(1);
    ASSERT_FALSE(swatchAt.isEmpty());
    const QRect rowRect = list()->visualItemRect(list()->item(1));
    Dialogs none;
    none.run([&] { clickList(QPoint((rowRect.left() + swatchAt.left()) / 2, swatchAt.center().y())); });
    EXPECT_TRUE(none.seen().empty()) << "a click on the check box opens no dialog";
    ASSERT_EQ(list()->item(1)->checkState(), Qt::Unchecked);
    frame = renderView();
    EXPECT_GE(linePixels(frame, -30, red), 100);
    EXPECT_EQ(linePixels(frame, 30, red), 0) << "an unchecked tree is still drawn";

    list()->setCurrentRow(1);
    QTest::keyClick(list(), Qt::Key_Space);
    ASSERT_EQ(list()->item(1)->checkState(), Qt::Checked);
    frame = renderView();
    EXPECT_GE(linePixels(frame, 30, red), 100);

    list()->item(0)->setCheckState(Qt::Unchecked);
    list()->item(1)->setCheckState(Qt::Unchecked);
    frame = renderView();
    EXPECT_EQ(linePixels(frame, -30, red) + linePixels(frame, 30, red), 0);
    EXPECT_EQ(trees().size(), 2u) << "unchecking removes nothing";
}

// A chosen colour keeps its hue and saturation at full brightness; greys become white.
TEST_F(TreeList, ChosenColourIsStoredBrightAndDrawn)
{
    win().appendToTrees(line(0), "tree");
    const QRect swatchAt = drawnSwatch(0);
    struct Case
    {
        QColor chosen; // invalid: cancelled
        QRgb stored;
    };
    const Case cases[] = {
        {QColor(0, 100, 0), green},
        {QColor(0, 0, 0), 0xFFFFFFFFu},
        {QColor(), 0xFFFFFFFFu},
        {QColor(90, 90, 90), 0xFFFFFFFFu},
        {QColor(40, 40, 120), 0xFF5555FFu},
        {QColor(255, 0, 0, 10), red},
    };
    QRgb before = red;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.chosen.isValid() ? c.chosen.name().toStdString() : "cancelled");
        const std::vector<Seen> seen = chooseColour(swatchAt, c.chosen);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, "color");
        EXPECT_EQ(seen[0].text, QColor(before).name()) << "the dialog starts at the tree's colour";
        EXPECT_EQ(colors()[0], c.stored);
        EXPECT_EQ(swatchColour(0), c.stored);
        EXPECT_GE(linePixels(renderView(), 0, c.stored), 100);
        before = c.stored;
    }
}

// Only a click on the swatch opens the colour dialog; the row's text and check box do not.
TEST_F(TreeList, OnlyTheSwatchOpensTheColourDialog)
{
    win().appendToTrees(line(0), "a tree with a long name");
    const QRect swatchAt = drawnSwatch(0);
    ASSERT_FALSE(swatchAt.isEmpty());
    const QRect rowRect = list()->visualItemRect(list()->item(0));
    const int y = swatchAt.center().y();
    struct Case
    {
        char const* where;
        int x;
        bool opens;
    };
    const Case cases[] = {
        {"swatch", swatchAt.center().x(), true},
        {"swatch's left edge", swatchAt.left() + 1, true},
        {"text", swatchAt.right() + 30, false},
        {"far end of the row", rowRect.right() - 2, false},
        {"check box", (rowRect.left() + swatchAt.left()) / 2, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.where);
        Dialogs dialogs;
        if (c.opens)
            dialogs.color(QColor());
        dialogs.run([&] { clickList(QPoint(c.x, y)); });
        EXPECT_EQ(dialogs.seen().size(), c.opens ? 1u : 0u);
        EXPECT_EQ(colors()[0], red);
    }
}

// Removing the second of three trees keeps the other two with their own colours, in the lists, the
// swatches and the view; Qt then makes the row that took its place current.
TEST_F(TreeList, RemovingATreeKeepsTheOthersColours)
{
    win().appendToTrees(line(-40), "first");
    win().appendToTrees(line(0), "second");
    win().appendToTrees(line(40), "third");
    chooseColour(drawnSwatch(0), Qt::green);
    chooseColour(drawnSwatch(1), Qt::blue);
    ASSERT_EQ(colors(), (std::vector<unsigned int>{green, blue, red}));

    selectTree(1);
    click("removeTree");
    EXPECT_EQ(names(), (QStringList{"first", "third"}));
    EXPECT_EQ(colors(), (std::vector<unsigned int>{green, red}));
    ASSERT_EQ(trees().size(), 2u);
    EXPECT_EQ(trees()[0].node(0u).y, -40);
    EXPECT_EQ(trees()[1].node(0u).y, 40);
    EXPECT_EQ(swatchColour(0), green);
    EXPECT_EQ(swatchColour(1), red);
    const QImage frame = renderView();
    EXPECT_GE(linePixels(frame, -40, green), 100);
    EXPECT_GE(linePixels(frame, 40, red), 100);
    EXPECT_EQ(linePixels(frame, 0, blue), 0) << "the removed tree is still drawn";
    EXPECT_EQ(list()->currentRow(), 1) << "the row that moved up becomes current";
    EXPECT_EQ(win().getCurrentTree(), &trees()[1]);

    // The last row gone, the row above becomes current; the list empty, none.
    click("removeTree");
    EXPECT_EQ(names(), QStringList{"first"});
    EXPECT_EQ(list()->currentRow(), 0);
    click("removeTree");
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(trees().empty());
    EXPECT_TRUE(colors().empty());
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_EQ(win().getCurrentTree(), nullptr);
    const QImage empty = renderView();
    for (int y = -40; y <= 40; y += 40)
        EXPECT_EQ(linePixels(empty, y, green) + linePixels(empty, y, red), 0);
}

// Without a current tree, removing, "Tree info" and "Save tree" do nothing and show nothing.
TEST_F(TreeList, ButtonsWithoutACurrentTreeDoNothing)
{
    win().appendToTrees(line(0), "tree");
    Dialogs dialogs;
    dialogs.run([&] {
        click("removeTree");
        click("toolButton");
        find<QAction>("actionSaveTree")->trigger();
    });
    EXPECT_TRUE(dialogs.seen().empty());
    EXPECT_EQ(names(), QStringList{"tree"});
    EXPECT_EQ(trees().size(), 1u);
}

TEST_F(TreeList, TreeInfoCountsGroupsNodesBranchesLengthJointsAndTips)
{
    Tree bent(0.5);
    bent.addBranch({node(0, 0, 0), node(3, 4, 0), node(3, 4, 12)});
    Tree star(0.5);
    for (auto tip : {node(10, 0, 0), node(0, 20, 0), node(0, 0, -2.5)})
        star.addBranch({node(0, 0, 0), tip});
    Tree apart(0.5);
    apart.addBranch({node(0, 0, 0), node(1.0 / 3, 0, 0)});
    apart.addBranch({node(50, 0, 0), node(50, 0, 1), node(50, 0, 2), node(50, 0, 3)});
    struct Case
    {
        char const* name;
        Tree tree;
        char const* text;
    };
    const Case cases[] = {
        {"one bent branch", bent, "Disconnected groups: 1\nNodes: 3\nBranches: 1\nLength: 17\nJoints: 0\nTips: 2"},
        {"three branches from one centre", star,
         "Disconnected groups: 1\nNodes: 4\nBranches: 3\nLength: 32.5\nJoints: 1\nTips: 3"},
        {"two apart", apart,
         "Disconnected groups: 2\nNodes: 6\nBranches: 2\nLength: 3.33333\nJoints: 0\nTips: 4"},
    };
    for (Case const& c : cases)
        win().appendToTrees(c.tree, c.name);
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(cases[row].name);
        selectTree(row);
        const std::vector<Seen> seen = treeInfo();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, "Tree info");
        EXPECT_EQ(seen[0].icon, QMessageBox::Information);
        EXPECT_EQ(seen[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(seen[0].text, cases[row].text);
    }
}

// The node-sphere button redraws the shown trees with or without spheres; trees added later follow it.
TEST_F(TreeList, NodeSphereSwitchRedrawsAndNewTreesFollowIt)
{
    auto* balls = find<QAbstractButton>("toolButtonBalls");
    ASSERT_TRUE(balls->isChecked());
    win().appendToTrees(line(-40, 8), "first");
    const QRgb background = view().backgroundColor | 0xFF000000u;
    // Just off the line beside a node: inside its sphere, outside the line.
    const QPoint besideFirst = pixelOf(60, -40 + 5, 0);
    const QPoint besideSecond = pixelOf(60, 40 + 5, 0);
    EXPECT_NE(renderView().pixel(besideFirst), background) << "no sphere drawn";

    click("toolButtonBalls");
    ASSERT_FALSE(balls->isChecked());
    EXPECT_EQ(renderView().pixel(besideFirst), background) << "spheres stayed";
    win().appendToTrees(line(40, 8), "second");
    QImage frame = renderView();
    EXPECT_EQ(frame.pixel(besideSecond), background) << "the new tree has spheres";
    EXPECT_GE(linePixels(frame, 40, red), 100);

    click("toolButtonBalls");
    frame = renderView();
    EXPECT_NE(frame.pixel(besideFirst), background);
    EXPECT_NE(frame.pixel(besideSecond), background);
}

// "Save tree" proposes the row's name and writes the Internal variant; a save that fails shows a
// critical box naming the file and the reason, and keeps the tree.
TEST_F(TreeList, SaveWritesTheInternalVariantAndReportsFailure)
{
    Tree forked(0.5);
    forked.addBranch({node(-60, 0, 0), node(0, 0, 0), node(60, 0, 0)});
    forked.addBranch({node(0, 0, 0), node(0, 30, 0)});
    loadTree(writeTree("simple.txt", forked, 1));
    ASSERT_EQ(trees().size(), 1u);
    list()->item(0)->setText("renamed.txt");
    selectTree(0);

    struct Case
    {
        char const* name;
        QString path; // empty: cancelled
        bool fails;
    };
    const Case cases[] = {
        {"written", folder.filePath("out.txt"), false},
        {"cancelled", QString(), false},
        {"folder missing", folder.filePath("missing/out.txt"), true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dialogs dialogs;
        dialogs.file(c.path);
        if (c.fails)
            dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { find<QAction>("actionSaveTree")->trigger(); });
        EXPECT_TRUE(dialogs.allAnswered());
        ASSERT_EQ(dialogs.seen().size(), c.fails ? 2u : 1u);
        Seen const& file = dialogs.seen()[0];
        EXPECT_EQ(file.title, "Save tree");
        EXPECT_TRUE(file.fileSelection.endsWith("/renamed.txt")) << file.fileSelection.toStdString();
        EXPECT_EQ(file.nameFilters, (QStringList{"Tree (*.txt)", "All files (*)"}));
        if (c.fails)
        {
            Seen const& box = dialogs.seen()[1];
            EXPECT_EQ(box.kind, "message");
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            EXPECT_TRUE(box.text.contains(c.path)) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(":\nthe folder ") && box.text.endsWith("/missing does not exist."))
                << box.text.toStdString();
            EXPECT_FALSE(QFile::exists(c.path));
        }
        EXPECT_EQ(names(), QStringList{"renamed.txt"});
        EXPECT_EQ(trees().size(), 1u);
    }

    QFile written(folder.filePath("out.txt"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readLine().startsWith("@TreeSkeleton2014_Internal"));
    Tree back(0.5);
    ASSERT_TRUE(back.load(folder.filePath("out.txt").toUtf8().constData()));
    EXPECT_EQ(back.count(), forked.count());
    EXPECT_EQ(back.nodeCount(), forked.nodeCount());
}

// "Save tree" proposes the row's name with ".txt" added where it has no ending: a tree saved under the
// proposal at once is listed by "Load tree"'s first filter, and loads again. A name with an ending is
// proposed as it stands.
TEST_F(TreeList, ProposedSaveNameIsListedByLoadTree)
{
    struct Case
    {
        char const* row;
        char const* proposed;
    };
    const Case cases[] = {
        {"tree", "tree.txt"},
        {"new tree 2 of 3", "new tree 2 of 3.txt"},
        {"vessels.txt", "vessels.txt"},
        {"vessels.swc", "vessels.swc"},
    };
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.row);
        win().appendToTrees(line(double(trees().size())), c.row);
        selectTree(int(trees().size()) - 1);
        Dialogs saving;
        saving.acceptFile();
        saving.run([&] { find<QAction>("actionSaveTree")->trigger(); });
        ASSERT_EQ(saving.seen().size(), 1u) << saving.texts().join('\n').toStdString();
        const QString path = folder.filePath(c.proposed);
        EXPECT_EQ(saving.seen()[0].fileSelection, path);
        ASSERT_TRUE(QFile::exists(path));

        // What the first filter of "Load tree" lists in the folder.
        const std::vector<Seen> loading = loadTree(path);
        ASSERT_EQ(loading.size(), 1u);
        const QString filter = loading[0].nameFilters.value(0);
        EXPECT_EQ(filter, "Tree (*.txt)");
        const int open = filter.indexOf('('), close = filter.lastIndexOf(')');
        const QStringList patterns = filter.mid(open + 1, close - open - 1).split(' ');
        const bool listed = QDir(folder.path()).entryList(patterns, QDir::Files).contains(c.proposed);
        EXPECT_EQ(listed, QString(c.proposed).endsWith(".txt"));

        ASSERT_EQ(names().last(), c.proposed);
        EXPECT_EQ(trees().back().nodeCount(), trees()[trees().size() - 2].nodeCount());
    }
    QDir::setCurrent(previous);
}
