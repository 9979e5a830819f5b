// Splitting a large tree by branch in the shown window: the whole "disjoinBranches" run as its "Run"
// button calls it (the split, the new rows, the trees sent to the view), on connected comb-shaped trees
// of the given branch counts (default 300, 1200 and 5000). Each split's new rows are removed before the
// next run. Needs a display (xvfb-run -a).
#include "app/MainWindow.h"
#include "bench/common/Arguments.h"

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// A trunk along x of segments of 10 nodes, with a side branch of 10 nodes along y at every joint:
// about `branches` branches, all connected.
Tree combTree(long branches)
{
    Tree tree(0.5);
    const long joints = branches / 2;
    for (long j = 0; j < joints; ++j)
    {
        std::vector<NodeIn3D> trunk, side;
        for (int k = 0; k <= 10; ++k)
        {
            trunk.push_back({double(j * 10 + k), 0.0, 0.0, 0, 1.0f});
            side.push_back({double(j * 10 + 10), double(k + 1) * ((j % 2) ? 1.0 : -1.0), 0.0, 0, 1.0f});
        }
        side.front().y = 0.0;
        tree.addBranch(trunk);
        tree.addBranch(side);
    }
    return tree;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    if (!bench::sizesFromArguments(argc, argv, {300, 1200, 5000}, 100000, "bench_tree_split", "a branch count",
                                   sizes))
        return 2;
    // BENCH_RUNS sets the number of runs per size (default 5, 3 above 2000 branches).
    const int runsAsked = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 0;
    QApplication app(argc, argv);
    MainWindow window;
    window.resize(1000, 700);
    window.show();
    app.processEvents();
    auto* list = window.findChild<QListWidget*>("listWidgetTrees");

    std::printf("%10s %12s %14s\n", "branches", "split ms", "ms per branch");
    for (long n : sizes)
    {
        window.appendToTrees(combTree(n), "comb");
        const int runs = runsAsked > 0 ? runsAsked : n > 2000 ? 3 : 5;
        std::vector<double> times;
        for (int r = 0; r < runs; ++r)
        {
            list->setCurrentRow(0);
            const auto t0 = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(&window, "disjoinBranches");
            const auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            const int added = list->count() - 1;
            if (added < 1)
            {
                std::fprintf(stderr, "the split added no tree\n");
                return 1;
            }
            if (r == 0)
                std::printf("%10d", added);
            while (list->count() > 1)
            {
                list->setCurrentRow(list->count() - 1);
                window.on_removeTree_clicked();
            }
            app.processEvents();
        }
        const double m = median(times);
        std::printf(" %12.1f %14.3f\n", m, m / double(n));
        std::fflush(stdout);
        list->setCurrentRow(0);
        window.on_removeTree_clicked();
    }
    return 0;
}
