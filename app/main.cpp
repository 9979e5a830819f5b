/*
 * Keeps freed blocks for reuse, then shows the main window and runs Qt's event loop.
 */
#include "app/Allocator.h"
#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    keepFreedBlocksForReuse();
    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
