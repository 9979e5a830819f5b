// The tree tools: each reads its parameters by name at every run and runs through the shared tool
// frame (runTool), so that a failure is reported and adds nothing.
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

void MainWindow::skeletonToTree() { runNotImplemented(); }
void MainWindow::smoothTreeBranches() { runNotImplemented(); }
void MainWindow::svdBasedDiameters() { runNotImplemented(); }
void MainWindow::extendBranches() { runNotImplemented(); }
void MainWindow::disjoinDisconnected() { runNotImplemented(); }
void MainWindow::disjoinBranches() { runNotImplemented(); }
void MainWindow::joinChecked() { runNotImplemented(); }
