// The tree tools run from their "Run" buttons in the real window: every result is a new red, checked
// row after the existing ones, equal to a direct call of its algorithm on the same input, and the
// input trees and buffers stay as they were.
#include "WindowTest.h"

#include "filters/Kx2Itk.h"
#include "skeleton/BuildTree.h"
#include "treeops/TreeDiameters.h"
#include "treeops/TreeExtend.h"
#include "treeops/TreeSmooth.h"

#include <QAction>
#include <QListWidget>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace windowtest;

namespace
{
using Point = std::array<double, 3>;
using Branches = std::vector<std::vector<Point>>;

// A tree of the given branches. Node records get the diameters 1, 1.25, 1.5, ... in the order they
// are listed, so that a copy shows which record each node came from.
Tree treeOf(Branches const& branches, double tolerance = 0.5)
{
    Tree tree(tolerance);
    float diameter = 1;
    for (std::vector<Point> const& points : branches)
    {
        std::vector<NodeIn3D> list;
        for (Point const& p : points)
        {
            list.push_back(NodeIn3D{p[0], p[1], p[2], 0, diameter});
            diameter += 0.25f;
        }
        tree.addBranch(list);
    }
    return tree;
}

// The tree that the split and join tools build from branches of `from`, in the order given.
Tree rebuilt(Tree const& from, std::vector<unsigned int> const& branches, double tolerance)
{
    Tree tree(tolerance);
    for (unsigned int b : branches)
        tree.addBranch(from.branch(b));
    return tree;
}

bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Same merge tolerance, same nodes (positions, connection counts, diameters), same branches; NaN
// matches NaN.
::testing::AssertionResult sameTree(Tree const& actual, Tree const& expected)
{
    if (actual.getMergeTolerance() != expected.getMergeTolerance())
        return ::testing::AssertionFailure() << "merge tolerance " << actual.getMergeTolerance() << ", expected "
                                             << expected.getMergeTolerance();
    if (actual.nodeCount() != expected.nodeCount())
        return ::testing::AssertionFailure() << actual.nodeCount() << " nodes, expected " << expected.nodeCount();
    for (unsigned int n = 0; n < actual.nodeCount(); ++n)
    {
        const NodeIn3D a = actual.node(n), e = expected.node(n);
        if (!same(a.x, e.x) || !same(a.y, e.y) || !same(a.z, e.z) || a.connections != e.connections ||
            !same(a.diameter, e.diameter))
            return ::testing::AssertionFailure()
                   << "node " << n << " is (" << a.x << ", " << a.y << ", " << a.z << ") count " << a.connections
                   << " diameter " << a.diameter << ", expected (" << e.x << ", " << e.y << ", " << e.z
                   << ") count " << e.connections << " diameter " << e.diameter;
    }
    if (actual.count() != expected.count())
        return ::testing::AssertionFailure() << actual.count() << " branches, expected " << expected.count();
    for (unsigned int b = 0; b < actual.count(); ++b)
    {
        if (actual.count(b) != expected.count(b))
            return ::testing::AssertionFailure()
                   << "branch " << b << " has " << actual.count(b) << " nodes, expected " << expected.count(b);
        for (int p = 0; p < actual.count(b); ++p)
            if (actual.nodeIndex(b, unsigned(p)) != expected.nodeIndex(b, unsigned(p)))
                return ::testing::AssertionFailure() << "branch " << b << " position " << p << " differs";
    }
    return ::testing::AssertionSuccess();
}

// A Y: three branches meeting at (2, 0, 0).
const Branches yTree = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                        {{2, 0, 0}, {3, 1, 0}, {4, 2, 0}},
                        {{2, 0, 0}, {3, -1, 0}, {4, -2, 0}, {5, -3, 0}}};
// Two separate parts; branches 0 and 2 form one of them, branch 1 the other.
const Branches twoParts = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                           {{0, 5, 0}, {1, 5, 0}},
                           {{2, 0, 0}, {2, 1, 0}, {2, 2, 1}}};

class TreeToolsTest : public WindowTest
{
protected:
    QListWidget* treeList() { return find<QListWidget>("listWidgetTrees"); }

    // Runs a tool, expecting it to show nothing.
    void runQuietly(char const* tool)
    {
        Dialogs dialogs;
        dialogs.run([&] { runTool(tool); });
        EXPECT_TRUE(dialogs.seen().empty()) << tool << " said: " << dialogs.texts().join('\n').toStdString();
    }

    // Rows from `first` on are exactly the named ones, red and checked, parallel to the lists.
    void expectRowsFrom(std::size_t first, QStringList const& names)
    {
        ASSERT_EQ(trees().size(), first + std::size_t(names.size()));
        ASSERT_EQ(colors().size(), trees().size());
        ASSERT_EQ(std::size_t(treeList()->count()), trees().size());
        for (int k = 0; k < names.size(); ++k)
        {
            QListWidgetItem* row = treeList()->item(int(first) + k);
            EXPECT_EQ(row->text(), names[k]);
            EXPECT_EQ(row->checkState(), Qt::Checked) << names[k].toStdString();
            EXPECT_EQ(colors()[first + std::size_t(k)], QColor(Qt::red).rgb()) << names[k].toStdString();
        }
    }

    void removeAllTrees()
    {
        while (treeList()->count() > 0)
        {
            selectTree(0);
            click("removeTree");
        }
    }

    // A buffer added and made current, as a loaded volume would be.
    Byte3DImage* addBuffer(unsigned int w, unsigned int h, unsigned int d,
                           std::function<unsigned char(unsigned, unsigned, unsigned)> const& value, float spacing)
    {
        Byte3DImage* buffer = newBuffer(w, h, d, value, spacing);
        win().appendToImages(buffer, "buffer");
        selectBuffer(int(images().size()) - 1);
        return buffer;
    }

    static std::vector<unsigned char> bytesOf(Byte3DImage const* buffer)
    {
        const std::size_t voxels = std::size_t(buffer->size[0]) * buffer->size[1] * buffer->size[2];
        return std::vector<unsigned char>(buffer->data, buffer->data + voxels);
    }
};
} // namespace

// Each split adds its parts after the existing rows as "disconnect0", "disconnect1", ...; a second
// split adds the same names again; the split tree stays as it was.
TEST_F(TreeToolsTest, SplitsListEachPartAsANumberedRow)
{
    struct Case
    {
        char const* name;
        char const* tool;
        Branches input;
        std::vector<std::vector<unsigned int>> parts; // branches of each new tree, in order
    };
    const Case cases[] = {
        {"three branches, one tree each", "disjoinBranches", yTree, {{0}, {1}, {2}}},
        {"a connected tree stays whole", "disjoinDisconnected", yTree, {{0, 1, 2}}},
        {"two parts, the one with branch 0 first", "disjoinDisconnected", twoParts, {{0, 2}, {1}}},
        {"two parts, branch by branch", "disjoinBranches", twoParts, {{0}, {1}, {2}}},
    };
    win().appendToTrees(treeOf({{{9, 9, 9}, {9, 9, 8}}}), "existing");
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Tree input = treeOf(c.input);
        win().appendToTrees(input, "input");
        const std::size_t inputRow = trees().size() - 1;
        selectTree(int(inputRow));
        QStringList names;
        for (std::size_t k = 0; k < c.parts.size(); ++k)
            names << QString("disconnect%1").arg(k);

        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run == 0 ? "first split" : "second split");
            const std::size_t first = trees().size();
            runQuietly(c.tool);
            expectRowsFrom(first, names);
            if (trees().size() != first + c.parts.size())
                continue;
            for (std::size_t k = 0; k < c.parts.size(); ++k)
                EXPECT_TRUE(sameTree(trees()[first + k], rebuilt(input, c.parts[k], 0.5))) << "part " << k;
            EXPECT_TRUE(sameTree(trees()[inputRow], input)) << "the split tree changed";
            EXPECT_EQ(treeList()->currentRow(), int(inputRow));
        }
    }
    EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
}

// Each change of a listed row hands every shown tree to the view again. A split of many branches, a
// tool result and a loaded tree file each hand the trees over once, and the view then draws what a
// later full hand-over of the list draws.
TEST_F(TreeToolsTest, NewRowsReachTheViewInOneHandOver)
{
    // A comb of 40 branches: trunk segments along x with a tooth up or down at every joint.
    Branches comb;
    for (int j = 0; j < 20; ++j)
    {
        const double x = 2.0 * j - 20;
        comb.push_back({{x, 0, 0}, {x + 1, 0, 0}, {x + 2, 0, 0}});
        comb.push_back({{x + 2, 0, 0}, {x + 2, (j % 2 ? 3.0 : -3.0), 0}});
    }
    const Tree input = treeOf(comb);
    ASSERT_EQ(input.count(), 40u);

    unsigned long handOvers = view().treesViewCount();
    win().appendToTrees(input, "comb");
    EXPECT_EQ(view().treesViewCount(), handOvers + 1) << "a tool result";
    // Hidden, so that the frame below shows only the parts.
    treeList()->item(0)->setCheckState(Qt::Unchecked);
    selectTree(0);

    handOvers = view().treesViewCount();
    runQuietly("disjoinBranches");
    EXPECT_EQ(view().treesViewCount(), handOvers + 1) << "the split";
    QStringList names;
    for (int k = 0; k < 40; ++k)
        names << QString("disconnect%1").arg(k);
    expectRowsFrom(1, names);
    const QImage redSwatch = treeList()->item(0)->icon().pixmap(16).toImage();
    for (int row = 1; row < treeList()->count(); ++row)
        EXPECT_EQ(treeList()->item(row)->icon().pixmap(16).toImage(), redSwatch) << "row " << row;

    const QImage afterSplit = renderView();
    int drawn = 0;
    for (int y = 0; y < afterSplit.height(); ++y)
        for (int x = 0; x < afterSplit.width(); ++x)
            drawn += afterSplit.pixel(x, y) != afterSplit.pixel(0, 0);
    EXPECT_GT(drawn, 100) << "the parts are not drawn";
    // Every row sent again: the same picture.
    treeList()->item(0)->setCheckState(Qt::Checked);
    treeList()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(renderView(), afterSplit);

    // A tree file read through "Load tree".
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("comb.txt");
    ASSERT_TRUE(input.save(path.toUtf8().constData(), 0));
    handOvers = view().treesViewCount();
    Dialogs dialogs;
    dialogs.file(path);
    dialogs.run([&] { find<QAction>("actionLoadTree")->trigger(); });
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_EQ(trees().size(), 42u);
    EXPECT_EQ(view().treesViewCount(), handOvers + 1) << "a loaded tree";
}

// joinChecked rebuilds the branches of exactly the checked rows into one tree with tolerance 0.001.
TEST_F(TreeToolsTest, JoinCheckedJoinsTheCheckedRows)
{
    const Branches left = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
    const Branches right = {{{2, 0, 0}, {2, 1, 0}, {2, 2, 0}}};
    struct Case
    {
        char const* name;
        std::vector<Branches> rows;
        std::vector<Qt::CheckState> states;
        std::vector<int> joined; // rows whose branches make the result, in order; empty: nothing added
    };
    const Case cases[] = {
        {"one checked tree", {yTree, twoParts}, {Qt::Checked, Qt::Unchecked}, {0}},
        {"two trees sharing a branch end", {left, right}, {Qt::Checked, Qt::Checked}, {0, 1}},
        {"the second of three checked", {left, twoParts, right}, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}, {1}},
        {"a partly checked row does not count", {left, right}, {Qt::Checked, Qt::PartiallyChecked}, {0}},
        {"nothing checked", {left, right}, {Qt::Unchecked, Qt::Unchecked}, {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        removeAllTrees();
        std::vector<Tree> inputs;
        for (Branches const& branches : c.rows)
        {
            inputs.push_back(treeOf(branches));
            win().appendToTrees(inputs.back(), "input");
            treeList()->item(treeList()->count() - 1)->setCheckState(c.states[inputs.size() - 1]);
        }
        runQuietly("joinChecked");
        if (c.joined.empty())
        {
            expectRowsFrom(inputs.size(), {});
            continue;
        }
        expectRowsFrom(inputs.size(), {"connectedTree"});
        Tree expected(0.001);
        for (int r : c.joined)
            for (unsigned int b = 0; b < inputs[std::size_t(r)].count(); ++b)
                expected.addBranch(inputs[std::size_t(r)].branch(b));
        if (trees().size() == inputs.size() + 1)
        {
            EXPECT_TRUE(sameTree(trees().back(), expected));
        }
        for (std::size_t r = 0; r < inputs.size(); ++r)
            EXPECT_TRUE(sameTree(trees()[r], inputs[r])) << "input " << r << " changed";
    }

    // The touching ends became one node, a branch end of each tree: count 2.
    removeAllTrees();
    win().appendToTrees(treeOf(left), "left");
    win().appendToTrees(treeOf(right), "right");
    runQuietly("joinChecked");
    ASSERT_EQ(trees().size(), 3u);
    Tree const& joined = trees()[2];
    EXPECT_EQ(joined.nodeCount(), 5u);
    EXPECT_EQ(joined.count(), 2u);
    unsigned int atJoint = 0;
    for (unsigned int n = 0; n < joined.nodeCount(); ++n)
        if (joined.node(n).x == 2 && joined.node(n).y == 0)
        {
            ++atJoint;
            EXPECT_EQ(joined.node(n).connections, 2u);
        }
    EXPECT_EQ(atJoint, 1u);
    EXPECT_EQ(joined.disconnectedNumber(nullptr), 1u);
}

// Smoothing reads its six parameters by name and equals TreeSmooth with them, in its argument order.
TEST_F(TreeToolsTest, SmoothingEqualsTheDirectCall)
{
    const Tree input = treeOf({{{0, 0, 0}, {1, 0.5, 0}, {2, 0, 0.25}, {3, 0.4, 0}},
                               {{2, 0, 0.25}, {2.5, 1, 0}, {2, 2, 0.5}, {2.5, 3, 0}}});
    win().appendToTrees(input, "input");
    selectTree(0);
    struct Case
    {
        char const* name;
        char const *first, *second, *spring, *cable, *iterations, *chillout; // texts; null keeps the default
        float f, s, a, c;
        int i, k;
    };
    const Case cases[] = {
        {"defaults", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0.5f, 0.2f, 0.1f, 0.1f, 5, 5},
        {"every parameter its own value", "0.3", "0.15", "0.05", "0.02", "7", "2", 0.3f, 0.15f, 0.05f, 0.02f, 7, 2},
        {"an integer written with a point counts as 0", "0.3", "0.15", "0.05", "0.02", "7.0", "2", 0.3f, 0.15f, 0.05f,
         0.02f, 0, 2},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::pair<char const*, char const*> texts[] = {
            {"smoothMinimizeFirstDerivative", c.first}, {"smoothMinimizeSecondDerivative", c.second},
            {"smoothAnchorSpring", c.spring},           {"smoothAnchorCable", c.cable},
            {"smoothIterations", c.iterations},         {"smoothChillout", c.chillout}};
        for (auto [parameter, text] : texts)
            if (text)
                setParameter(parameter, text);
        const std::size_t first = trees().size();
        runQuietly("smoothTreeBranches");
        expectRowsFrom(first, {"smooth"});
        Tree copy = input;
        TreeSmooth direct(&copy, c.f, c.s, c.a, c.c);
        if (trees().size() == first + 1)
        {
            EXPECT_TRUE(sameTree(trees().back(), direct.getResult(c.i, c.k)));
        }
        EXPECT_TRUE(sameTree(trees()[0], input)) << "the input changed";
    }
}

// A result holding a position or diameter that is not finite is refused, whatever the tool, with a
// message naming the node; smoothing adds its advice. Nothing is added and the cursor comes back.
TEST_F(TreeToolsTest, NonFiniteResultsAreNotAdded)
{
    // With the default weights, a middle node 10 units off its neighbours' line drives every node to NaN.
    const Tree bent = treeOf({{{0, 0, 0}, {1, 10, 0}, {2, 0, 0}}});
    {
        Tree copy = bent;
        const Tree direct = TreeSmooth(&copy, 0.5f, 0.2f, 0.1f, 0.1f).getResult(5, 5);
        ASSERT_FALSE(std::isfinite(direct.node(1).y)) << "the fixture no longer diverges";
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Tree nanPosition = treeOf(yTree);
    nanPosition.setNode(4, nan, 1, 0);
    Tree infiniteDiameter = treeOf(twoParts);
    infiniteDiameter.setDiameter(2, std::numeric_limits<double>::infinity());

    struct Case
    {
        char const* tool;
        Tree const* input;
        QStringList said;    // parts of the message
        bool advice;         // whether it suggests smaller weights or fewer steps
    };
    const Case cases[] = {
        {"smoothTreeBranches",
         &bent,
         {"Node 0 of the new tree lies at (nan", "not a finite position", "Nothing was added"},
         true},
        {"disjoinBranches", &nanPosition, {"new tree 2 of 3", "lies at (nan, 1, 0)"}, false},
        {"disjoinDisconnected", &infiniteDiameter, {"new tree 1 of 2", "has the diameter inf"}, false},
        {"joinChecked", &nanPosition, {"the new tree", "nan"}, false},
    };
    win().setCursor(Qt::CrossCursor);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tool);
        removeAllTrees();
        win().appendToTrees(*c.input, "input");
        selectTree(0);
        Dialogs dialogs;
        dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { runTool(c.tool); });
        ASSERT_EQ(dialogs.seen().size(), 1u);
        const QString text = dialogs.seen()[0].text;
        EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(text.contains(c.tool)) << text.toStdString();
        for (QString const& part : c.said)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        EXPECT_EQ(text.contains("diverged") && text.contains("smaller weights") && text.contains("fewer steps"),
                  c.advice)
            << text.toStdString();
        expectRowsFrom(1, {});
        EXPECT_TRUE(sameTree(trees()[0], *c.input));
        EXPECT_EQ(win().cursor().shape(), Qt::CrossCursor);
    }
}

// skeletonToTree traces its own copy of the buffer from the current seed row, else from the buffer's
// centre; the buffer is unchanged, and a buffer without skeleton gives an empty tree.
TEST_F(TreeToolsTest, SkeletonToTreeEqualsTheDirectCall)
{
    // A line of voxels along x from 1 to 6 at y = 2, z = 1 (8 x 5 x 3 voxels of 0.5); its tips are
    // at x = 1 and x = 6, and the centre (4, 2, 1) is nearer to the second.
    const std::function<unsigned char(unsigned, unsigned, unsigned)> line = [](unsigned x, unsigned y, unsigned z) {
        return (x >= 1 && x <= 6 && y == 2 && z == 1) ? 255 : 0;
    };
    const std::function<unsigned char(unsigned, unsigned, unsigned)> empty = [](unsigned, unsigned, unsigned) {
        return 0;
    };
    struct Case
    {
        char const* name;
        bool skeleton;
        char const* seedRow; // null: no seed row
        long seed[3];        // the seed the tool should use
    };
    const Case cases[] = {
        {"seed row near the first tip", true, "0 2 1", {0, 2, 1}},
        {"no seed row: the centre", true, nullptr, {4, 2, 1}},
        {"a seed row of two numbers: the centre", true, "0 2", {4, 2, 1}},
        {"no skeleton", false, nullptr, {4, 2, 1}},
    };
    auto* seeds = find<QListWidget>("listWidgetSeed");
    std::vector<Tree> traced;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Byte3DImage* buffer = addBuffer(8, 5, 3, c.skeleton ? line : empty, 0.5f);
        seeds->clear();
        if (c.seedRow)
        {
            seeds->addItem(c.seedRow);
            seeds->setCurrentRow(0);
        }
        const std::vector<unsigned char> before = bytesOf(buffer);
        const std::size_t first = trees().size();
        runQuietly("skeletonToTree");
        expectRowsFrom(first, {"tree"});
        itk::Index<3> seed;
        for (int k = 0; k < 3; ++k)
            seed[k] = c.seed[k];
        const Tree direct = BuildTree<unsigned char>::skeletonToTree(Kx2Itk<unsigned char>::getItk(buffer), seed);
        if (trees().size() == first + 1)
        {
            EXPECT_TRUE(sameTree(trees().back(), direct));
            traced.push_back(trees().back());
        }
        EXPECT_TRUE(bytesOf(buffer) == before) << "the buffer changed";
        if (!c.skeleton)
        {
            EXPECT_EQ(direct.nodeCount(), 0u);
        }
    }
    // The seed decides where the trace starts.
    ASSERT_EQ(traced.size(), 4u);
    ASSERT_GT(traced[0].nodeCount(), 0u);
    EXPECT_EQ(traced[0].node(0).x, 0.5);
    EXPECT_EQ(traced[1].node(0).x, 3.0);
}

// svdBasedDiameters and extendBranches take the current tree and the current buffer, read their
// parameters by name and equal their algorithms called directly; "extendBranchesNormalize" is true
// only for an integer text other than 0.
TEST_F(TreeToolsTest, DiametersAndExtensionEqualTheDirectCalls)
{
    // A faint tube along x through y = z = 4, flattened along z and fainter from x = 10 on (16 x 9 x 9
    // voxels of 0.5), and a short branch on it.
    const float s = 0.5f;
    Byte3DImage* tube = addBuffer(16, 9, 9, [](unsigned x, unsigned y, unsigned z) -> unsigned char {
        const int dy = int(y) - 4, dz = int(z) - 4;
        return dy * dy + 4 * dz * dz <= 4 ? (x < 10 ? 3 : 2) : 0;
    }, s);
    const Tree input = treeOf({{{6 * s, 4 * s, 4 * s}, {7 * s, 4 * s, 4 * s}, {8 * s, 4 * s, 4 * s}}});
    win().appendToTrees(input, "input");
    selectTree(0);
    const std::vector<unsigned char> bytes = bytesOf(tube);

    setParameter("svdBasedDiametersFirst", "0.1");
    setParameter("svdBasedDiametersSecond", "0.9");
    runQuietly("svdBasedDiameters");
    expectRowsFrom(1, {"testSVDDiameters"});
    {
        Tree copy = input;
        const Tree direct = TreeDiameters(&copy, tube, 0.1f, 0.9f).getResult();
        ASSERT_GT(direct.node(1).diameter, 0.0f);
        // The flat cross-section lies between the two thresholds, so their order shows.
        ASSERT_FALSE(sameTree(direct, TreeDiameters(&copy, tube, 0.9f, 0.1f).getResult()));
        if (trees().size() == 2)
        {
            EXPECT_TRUE(sameTree(trees().back(), direct));
        }
    }

    setParameter("extendBranchesMinCriterion", "1");
    setParameter("extendBranchesSigma", "0.5");
    setParameter("extendBranchesAlpha1", "0.1");
    setParameter("extendBranchesAlpha2", "5");
    setParameter("extendBranchesMaxNodes", "4");
    auto extended = [&](bool normalize, float alpha1, float alpha2, int maxNodes) {
        Tree copy = input;
        return TreeExtend(&copy, Kx2Itk<double>::getItk(tube), 1.0, maxNodes, 0.5, normalize, alpha1, alpha2)
            .getResult();
    };
    const Tree withFlag = extended(true, 0.1f, 5.0f, 4), withoutFlag = extended(false, 0.1f, 5.0f, 4);
    // The fixture shows the flag, the order of the two alphas and the node limit.
    ASSERT_GT(withoutFlag.nodeCount(), input.nodeCount());
    ASSERT_FALSE(sameTree(withoutFlag, withFlag));
    ASSERT_FALSE(sameTree(withoutFlag, extended(false, 5.0f, 0.1f, 4)));
    ASSERT_FALSE(sameTree(withoutFlag, extended(false, 0.1f, 5.0f, 100)));
    const struct
    {
        char const* text;
        bool normalize;
    } cases[] = {{"1", true}, {"1.0", false}, {"0", false}, {"-2", true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        setParameter("extendBranchesNormalize", c.text);
        const std::size_t first = trees().size();
        runQuietly("extendBranches");
        expectRowsFrom(first, {"extendedTree"});
        if (trees().size() == first + 1)
        {
            EXPECT_TRUE(sameTree(trees().back(), c.normalize ? withFlag : withoutFlag));
        }
    }
    EXPECT_TRUE(sameTree(trees()[0], input)) << "the input changed";
    EXPECT_TRUE(bytesOf(tube) == bytes) << "the buffer changed";
}

// Without the inputs it needs, a tool returns at once: nothing shown, nothing added.
TEST_F(TreeToolsTest, MissingInputsDoNothing)
{
    struct Case
    {
        char const* tool;
        bool tree, emptyTree, buffer;
    };
    const Case cases[] = {
        {"svdBasedDiameters", true, false, false},  {"svdBasedDiameters", false, false, true},
        {"extendBranches", true, false, false},     {"extendBranches", false, false, true},
        {"smoothTreeBranches", false, false, true}, {"disjoinDisconnected", true, true, false},
        {"disjoinBranches", true, true, false},     {"joinChecked", false, false, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tool);
        removeAllTrees();
        // A tree that is not current, so that only the current row is missing.
        win().appendToTrees(treeOf(yTree), "not current");
        treeList()->item(0)->setCheckState(Qt::Unchecked);
        treeList()->setCurrentRow(-1);
        if (c.tree)
        {
            win().appendToTrees(c.emptyTree ? Tree(0.5) : treeOf(yTree), "current");
            selectTree(1);
        }
        if (c.buffer)
            addBuffer(4, 4, 4, [](unsigned, unsigned, unsigned) -> unsigned char { return 255; }, 1.0f);
        else
            selectBuffer(-1);
        const std::size_t before = trees().size();
        runQuietly(c.tool);
        expectRowsFrom(before, {});
    }
}

// extendBranches with a parameter that would make every goal value NaN (so that the tips silently
// stopped and a copy of the tree came out as the result) is refused: one critical box titled with the
// tool, naming the row and its usable values; no tree added, the input unchanged.
TEST_F(TreeToolsTest, ExtensionRefusesParametersItCannotComputeWith)
{
    addBuffer(16, 9, 9, [](unsigned, unsigned y, unsigned z) -> unsigned char {
        const int dy = int(y) - 4, dz = int(z) - 4;
        return dy * dy + dz * dz <= 2 ? 200 : 0;
    }, 0.5f);
    const Tree input = treeOf({{{3, 2, 2}, {3.5, 2, 2}, {4, 2, 2}}});
    win().appendToTrees(input, "input");
    selectTree(0);
    const QString finite = " must be a finite number above 0, at most 3.40282e+38 in magnitude, not ";
    const struct
    {
        char const* parameter;
        char const* value;
        QString message;
    } cases[] = {
        {"extendBranchesSigma", "nan", "extendBranchesSigma" + finite + "nan."},
        {"extendBranchesSigma", "1e308", "extendBranchesSigma" + finite + "inf."},
        {"extendBranchesMinCriterion", "nan", "extendBranchesMinCriterion must be a number, not nan."},
        {"extendBranchesAlpha1", "nan", "extendBranchesAlpha1 must be a number, not nan."},
        {"extendBranchesAlpha2", "nan", "extendBranchesAlpha2 must be a number, not nan."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.parameter) + " " + c.value);
        const QString saved = win().getParameter(c.parameter);
        setParameter(c.parameter, c.value);
        Dialogs dialogs;
        dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { runTool("extendBranches"); });
        setParameter(c.parameter, saved);
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(dialogs.seen()[0].title, "extendBranches");
        EXPECT_EQ(dialogs.seen()[0].text, "extendBranches failed:\n" + c.message);
        expectRowsFrom(1, {});
        EXPECT_EQ(win().cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_TRUE(sameTree(trees()[0], input)) << "the input changed";
    // With the form's values the same run grows the tree.
    runQuietly("extendBranches");
    expectRowsFrom(1, {"extendedTree"});
    ASSERT_EQ(trees().size(), 2u);
    EXPECT_GT(trees()[1].nodeCount(), input.nodeCount());
}
