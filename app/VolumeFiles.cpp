// Volume files: NIfTI-1 and Analyze volumes read into 8-bit buffers, buffers written as NIfTI-1.
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

bool MainWindow::loadNifti(char const*, Byte3DImage*, char**, std::string*)
{
    return false;
}

bool MainWindow::saveNifti(char const*, Byte3DImage*, std::string*)
{
    return false;
}

void MainWindow::on_actionLoad_triggered() {}

void MainWindow::on_actionSave_triggered() {}
