// The tree tools: each checks its inputs, reads its parameters by name at every run and runs through
// the shared tree tool frame (runTreeTool), so that a failure, or a result that is not finite, is
// reported and adds nothing. No tool changes an existing tree; every result is a new tree.
#include "app/MainWindow.h"

#include "filters/Kx2Itk.h"
#include "skeleton/BuildTree.h"
#include "treeops/TreeDiameters.h"
#include "treeops/TreeExtend.h"
#include "treeops/TreeSmooth.h"

#include "ui_MainWindow.h"

#include <QListWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
// Describes the first node of `tree` (called `which` in the text) whose position or diameter is not a
// finite number; an empty text when there is none.
QString firstNonFiniteNode(Tree const& tree, QString const& which)
{
    for (unsigned int n = 0; n < tree.nodeCount(); ++n)
    {
        const NodeIn3D node = tree.node(n);
        if (!std::isfinite(node.x) || !std::isfinite(node.y) || !std::isfinite(node.z))
            return QString("Node %1 of %2 lies at (%3, %4, %5), which is not a finite position.")
                .arg(n)
                .arg(which)
                .arg(node.x)
                .arg(node.y)
                .arg(node.z);
        if (!std::isfinite(node.diameter))
            return QString("Node %1 of %2 has the diameter %3, which is not a finite number.")
                .arg(n)
                .arg(which)
                .arg(double(node.diameter));
    }
    return QString();
}

// A copy of `from` rebuilt branch by branch, in branch order, into `into`; empty branches are skipped.
void addBranches(Tree const& from, std::vector<unsigned int> const& branches, Tree& into)
{
    for (unsigned int b : branches)
    {
        std::vector<NodeIn3D> nodes = from.branch(b);
        if (!nodes.empty())
            into.addBranch(std::move(nodes));
    }
}

std::vector<unsigned int> allBranches(Tree const& tree)
{
    std::vector<unsigned int> list(tree.count());
    for (unsigned int b = 0; b < tree.count(); ++b)
        list[b] = b;
    return list;
}

// Merge tolerances of the trees the split and join tools build.
constexpr double splitTolerance = 0.5;
constexpr double joinTolerance = 0.001;
} // namespace

void MainWindow::runTreeTool(char const* tool, char const* name, char const* advice,
                             std::function<std::vector<Tree>()> const& work, ParameterRows const& rows)
{
    runTool(tool, [&] {
        std::vector<Tree> results = work();
        for (std::size_t k = 0; k < results.size(); ++k)
        {
            const QString which = results.size() == 1
                                      ? QString("the new tree")
                                      : QString("new tree %1 of %2").arg(k + 1).arg(results.size());
            const QString problem = firstNonFiniteNode(results[k], which);
            if (problem.isEmpty())
                continue;
            QString text = problem + " Nothing was added.";
            if (advice)
                text += QString("\n") + advice;
            throw std::runtime_error(text.toStdString());
        }
        // Room for every new entry first, so that adding the rows cannot fail half-way.
        trees.reserve(trees.size() + results.size());
        treeColors.reserve(treeColors.size() + results.size());
        if (name)
            for (Tree& tree : results)
                appendToTrees(std::move(tree), name);
        else
            appendSplitTrees(results);
    }, rows);
}

void MainWindow::skeletonToTree()
{
    Byte3DImage* buffer = getCurrentImage();
    if (!buffer)
        return;
    runTreeTool("skeletonToTree", "tree", nullptr, [&] {
        int seed[3] = {0, 0, 0};
        getCurrentSeed(seed);
        itk::Index<3> seedPoint;
        for (int k = 0; k < 3; ++k)
            seedPoint[k] = seed[k];
        // The tracing consumes the voxels of its own copy; the buffer stays as it is.
        return std::vector<Tree>{
            BuildTree<unsigned char>::skeletonToTree(Kx2Itk<unsigned char>::getItk(buffer), seedPoint)};
    });
}

void MainWindow::smoothTreeBranches()
{
    Tree* tree = getCurrentTree();
    if (!tree)
        return;
    runTreeTool("smoothTreeBranches", "smooth",
                "The smoothing diverged: smaller weights (smoothMinimizeFirstDerivative, "
                "smoothMinimizeSecondDerivative, smoothAnchorSpring, smoothAnchorCable) or fewer steps "
                "(smoothIterations, smoothChillout) keep it stable.",
                [&] {
                    const float first = realParameter("smoothMinimizeFirstDerivative");
                    const float second = realParameter("smoothMinimizeSecondDerivative");
                    const float spring = realParameter("smoothAnchorSpring");
                    const float cable = realParameter("smoothAnchorCable");
                    const int iterations = integerParameter("smoothIterations");
                    const int chillout = integerParameter("smoothChillout");
                    TreeSmooth smooth(tree, first, second, spring, cable);
                    return std::vector<Tree>{smooth.getResult(iterations, chillout)};
                });
}

void MainWindow::svdBasedDiameters()
{
    // The tree is looked for first, then the buffer; either missing ends the tool silently.
    Tree* tree = getCurrentTree();
    Byte3DImage* buffer = tree ? getCurrentImage() : nullptr;
    if (!buffer)
        return;
    runTreeTool("svdBasedDiameters", "testSVDDiameters", nullptr, [&] {
        const float first = realParameter("svdBasedDiametersFirst");
        const float second = realParameter("svdBasedDiametersSecond");
        TreeDiameters diameters(tree, buffer, first, second);
        return std::vector<Tree>{diameters.getResult()};
    });
}

void MainWindow::extendBranches()
{
    // The tree is looked for first, then the buffer; either missing ends the tool silently.
    Tree* tree = getCurrentTree();
    Byte3DImage* buffer = tree ? getCurrentImage() : nullptr;
    if (!buffer)
        return;
    runTreeTool("extendBranches", "extendedTree", nullptr, [&] {
        const float minCriterion = realParameter("extendBranchesMinCriterion");
        const float sigma = realParameter("extendBranchesSigma");
        const int normalize = integerParameter("extendBranchesNormalize");
        const float alpha1 = realParameter("extendBranchesAlpha1");
        const float alpha2 = realParameter("extendBranchesAlpha2");
        const int maxNodes = integerParameter("extendBranchesMaxNodes");
        TreeExtend extend(tree, Kx2Itk<double>::getItk(buffer), minCriterion, maxNodes, sigma, normalize != 0,
                          alpha1, alpha2);
        return std::vector<Tree>{extend.getResult()};
    }, {{"minCriterion", "extendBranchesMinCriterion"}, {"sigma", "extendBranchesSigma"},
        {"alpha1", "extendBranchesAlpha1"}, {"alpha2", "extendBranchesAlpha2"}});
}

void MainWindow::disjoinDisconnected()
{
    Tree* tree = getCurrentTree();
    if (!tree || tree->count() == 0)
        return;
    runTreeTool("disjoinDisconnected", nullptr, nullptr, [&] {
        std::vector<int> groupOfBranch(tree->count());
        const unsigned int groups = tree->disconnectedNumber(groupOfBranch.data());
        std::vector<std::vector<unsigned int>> members(groups);
        for (unsigned int b = 0; b < tree->count(); ++b)
            members[std::size_t(groupOfBranch[b])].push_back(b);
        std::vector<Tree> split;
        for (std::vector<unsigned int> const& group : members)
        {
            Tree part(splitTolerance);
            addBranches(*tree, group, part);
            if (part.count() > 0)
                split.push_back(std::move(part));
        }
        return split;
    });
}

void MainWindow::disjoinBranches()
{
    Tree* tree = getCurrentTree();
    if (!tree)
        return;
    runTreeTool("disjoinBranches", nullptr, nullptr, [&] {
        std::vector<Tree> split;
        for (unsigned int b = 0; b < tree->count(); ++b)
        {
            Tree part(splitTolerance);
            addBranches(*tree, {b}, part);
            if (part.count() > 0)
                split.push_back(std::move(part));
        }
        return split;
    });
}

void MainWindow::joinChecked()
{
    runTreeTool("joinChecked", "connectedTree", nullptr, [&] {
        Tree joined(joinTolerance);
        const std::size_t rows = std::min(std::size_t(ui->listWidgetTrees->count()), trees.size());
        for (std::size_t r = 0; r < rows; ++r)
            if (ui->listWidgetTrees->item(int(r))->checkState() == Qt::Checked)
                addBranches(trees[r], allBranches(trees[r]), joined);
        std::vector<Tree> result;
        if (joined.count() > 0)
            result.push_back(std::move(joined));
        return result;
    });
}
