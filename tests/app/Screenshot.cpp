// Takes a screenshot of the main window as a user sees it: window_screenshot <out.png> [scenario].
// Scenario "start" (the default) is the window right after start-up. Run under an X display with
// GL (scripts/screenshot.sh does so under Xvfb).
#include "app/MainWindow.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: window_screenshot <out.png> [start]\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    const char* scenario = argc == 3 ? argv[2] : "start";

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
    {
        std::fprintf(stderr, "window_screenshot: the window was never shown\n");
        return 1;
    }
    if (std::strcmp(scenario, "start") != 0)
    {
        std::fprintf(stderr, "window_screenshot: unknown scenario %s\n", scenario);
        return 2;
    }
    QTest::qWait(300);
    // Grab from the screen so that the GL view's picture is included.
    const QPixmap shot = window.screen()->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                                    window.frameGeometry().height());
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG"))
    {
        std::fprintf(stderr, "window_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
