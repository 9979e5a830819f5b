// Takes a screenshot of the main window as a user sees it: window_screenshot <out.png> [scenario].
//   start                 the window right after start-up (the default)
//   first-steps <volume>  the README's first steps on the sample volume: load it, smooth, threshold,
//                         thin, trace, measure and smooth the tree, then look at it from close by
// Run under an X display with GL (scripts/screenshot.sh does so under Xvfb).
#include "WindowTest.h"

#include <QAction>
#include <QCheckBox>
#include <QSpinBox>
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
bool fail(char const* what)
{
    std::fprintf(stderr, "window_screenshot: %s\n", what);
    return false;
}

void select(MainWindow& window, char const* list, char const* name)
{
    auto* widget = window.findChild<QListWidget*>(list);
    const QList<QListWidgetItem*> rows = widget->findItems(name, Qt::MatchExactly);
    if (!rows.isEmpty())
        widget->setCurrentItem(rows.back());
}

bool run(MainWindow& window, char const* tool)
{
    QPushButton* button = windowtest::runButton(window, tool);
    if (!button)
        return fail(tool);
    windowtest::Dialogs dialogs;
    dialogs.run([&] { button->click(); });
    if (!dialogs.seen().empty())
        return fail(qPrintable(tool + QString(" said: ") + dialogs.texts().join(" | ")));
    return true;
}

bool firstSteps(MainWindow& window, char const* volume)
{
    windowtest::Dialogs load;
    load.file(QString::fromLocal8Bit(volume)).button(QMessageBox::Ok);
    load.run([&] { window.findChild<QAction*>("actionLoad")->trigger(); });
    if (!load.allAnswered())
        return fail("the volume did not load");

    windowtest::toolTreeRow(window, "gaussianSigma")->setText(1, "0.4");
    window.findChild<QTreeWidget*>("treeWidget")->expandItem(windowtest::toolTreeRow(window, "gaussian"));
    // Each step: the tree row and the buffer row to make current (none: keep), then the tool.
    struct Step
    {
        char const* tree;
        char const* buffer;
        char const* tool;
    };
    const Step steps[] = {{nullptr, "vessels.nii.gz", "gaussian"},     {nullptr, "gaussFiltered", "threshold"},
                          {nullptr, "threshold", "skeletonFromBinary"}, {nullptr, "skeleton", "skeletonToTree"},
                          {"tree", "threshold", "svdBasedDiameters"},   {"testSVDDiameters", nullptr, "smoothTreeBranches"}};
    for (Step const& step : steps)
    {
        if (step.tree)
            select(window, "listWidgetTrees", step.tree);
        if (step.buffer)
            select(window, "listWidgetBuffers", step.buffer);
        if (!run(window, step.tool))
            return false;
    }

    // Show the smoothed tree only, over the lowest cross-section, from close by: the volume's z axis
    // upwards, turned about it and seen a little from above.
    auto* trees = window.findChild<QListWidget*>("listWidgetTrees");
    trees->item(0)->setCheckState(Qt::Unchecked);
    trees->item(1)->setCheckState(Qt::Unchecked);
    select(window, "listWidgetTrees", "smooth");
    window.findChild<QCheckBox*>("checkBox_X")->click();
    window.findChild<QCheckBox*>("checkBox_Y")->click();
    window.findChild<QSpinBox*>("spinBox_Z")->setValue(4);
    window.findChild<QSlider*>("horizontalSliderZoom")->setValue(-165);
    double m[16];
    MainWindowProbe::view(window)->getMatrix(m);
    const double a = 0.5, e = 0.4;
    // Columns: where the volume's x, y and z axes point on the screen, before the tilt.
    const double axes[3][3] = {{std::cos(a), 0, std::sin(a)}, {std::sin(a), 0, -std::cos(a)}, {0, 1, 0}};
    QString text;
    for (auto const& axis : axes)
    {
        const double y = axis[1] * std::cos(e) - axis[2] * std::sin(e);
        const double z = axis[1] * std::sin(e) + axis[2] * std::cos(e);
        text += QString("%1 %2 %3 0\n").arg(axis[0], 0, 'g', 6).arg(y, 0, 'g', 6).arg(z, 0, 'g', 6);
    }
    text += QString("0 0 %1 1").arg(m[14], 0, 'g', 6);
    window.findChild<QPlainTextEdit*>("matrixTextEdit")->setPlainText(text);
    window.findChild<QToolButton*>("setMatrixButton")->click();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc >= 3 ? argv[2] : "start";
    const bool steps = std::strcmp(scenario, "first-steps") == 0;
    if (argc < 2 || (steps ? argc != 4 : (argc > 3 || std::strcmp(scenario, "start") != 0)))
    {
        std::fprintf(stderr, "usage: window_screenshot <out.png> [start | first-steps <volume>]\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);

    MainWindow window;
    if (steps)
        window.resize(1024, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail("the window was never shown"), 1;
    if (steps && !firstSteps(window, argv[3]))
        return 1;
    QTest::qWait(300);
    // Grab from the screen so that the GL view's picture is included.
    const QPixmap shot = window.screen()->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                                    window.frameGeometry().height());
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG"))
        return fail("cannot write the picture"), 1;
    return 0;
}
