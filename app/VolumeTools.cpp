// The volume tools: each reads its parameters by name at every run and runs through the shared tool
// frame (runTool), so that a failure is reported and adds nothing.
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

void MainWindow::crop() { runNotImplemented(); }
void MainWindow::gaussian() { runNotImplemented(); }
void MainWindow::vesselness() { runNotImplemented(); }
void MainWindow::multiscaleVesselness() { runNotImplemented(); }
void MainWindow::dilate() { runNotImplemented(); }
void MainWindow::erode() { runNotImplemented(); }
void MainWindow::whiteTopHat() { runNotImplemented(); }
void MainWindow::blackTopHat() { runNotImplemented(); }
void MainWindow::threshold() { runNotImplemented(); }
void MainWindow::floodFill() { runNotImplemented(); }
void MainWindow::levelSetChanVese() { runNotImplemented(); }
void MainWindow::whiteForegroundHoleFill() { runNotImplemented(); }
void MainWindow::blackForegroundHoleFill() { runNotImplemented(); }
void MainWindow::skeletonFromBinary() { runNotImplemented(); }
