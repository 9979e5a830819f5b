// The main window's frame, its buffer list and its view controls.
#include "app/MainWindow.h"
#include "app/Allocator.h"

#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <QColorDialog>
#include <QRegExp>

#include <cmath>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // The window owns the generated form through a raw pointer, deleted in the destructor; setupUi
    // builds the widgets and binds the on_<object>_<signal> slots by object name, before the view
    // below exists.
    ui = new Ui_MainWindow;
    ui->setupUi(this);

    renderer = new ImageGl(this);
    setCentralWidget(renderer);

    // Runs after setupUi, since it reads the rows of the form's tool tree to give each top-level
    // row its Run button.
    initTools();

    connect(renderer, SIGNAL(zoomChanged(int)), this, SLOT(rendererSizeChanged(int)));
    connect(renderer, SIGNAL(pointedAt(int*)), this, SLOT(pointedAt(int*)));

    renderer->setZoom(ui->horizontalSliderZoom->value());
}

MainWindow::~MainWindow()
{
    delete ui;
    // The buffers still listed are the window's: free them with it.
    for (Byte3DImage* image : images)
    {
        // Each record and its voxel array are separate allocations: the array is released with
        // delete[], the record with delete.
        if (image)
            delete[] image->data;
        delete image;
    }
}

void MainWindow::on_actionExit_triggered()
{
    close();
}

// ---- Buffer list and channels ----

void MainWindow::appendToImages(Byte3DImage* raster, QString name)
{
    // The buffer list keeps one row per entry of images, in the same order, so a row number
    // indexes images directly.
    images.push_back(raster);
    auto* item = new QListWidgetItem(name);
    // Editable so the user can rename the row; the name is only the row's text, and saving
    // proposes it as the file name.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    ui->listWidgetBuffers->addItem(item);
    updateImageIcons();
}

void MainWindow::updateImageIcons()
{
    const int rows = std::min<int>(int(images.size()), ui->listWidgetBuffers->count());
    for (int i = 0; i < rows; ++i)
    {
        QString mark;
        // One digit per channel, in R G B A order: a buffer shown as red and alpha gets "1001" and
        // the icon rgba_icon_1001.png.
        for (unsigned int channel = 0; channel < 4; ++channel)
            mark += renderer->getImage(channel) == images[std::size_t(i)] ? '1' : '0';
        ui->listWidgetBuffers->item(i)->setIcon(QIcon(":/icons/icons/rgba_icon_" + mark + ".png"));
    }
}

Byte3DImage* MainWindow::getCurrentImage()
{
    const int row = ui->listWidgetBuffers->currentRow();
    if (row < 0 || std::size_t(row) >= images.size())
        return nullptr;
    return images[std::size_t(row)];
}

void MainWindow::setCurrentBufferAsNthChannel(int channel)
{
    Byte3DImage* buffer = getCurrentImage();
    if (!buffer)
        return;
    renderer->setImage(unsigned(channel), buffer);
    updateImageIcons();
}

void MainWindow::on_setAsRChannel_clicked() { setCurrentBufferAsNthChannel(0); }
void MainWindow::on_setAsGChannel_clicked() { setCurrentBufferAsNthChannel(1); }
void MainWindow::on_setAsBChannel_clicked() { setCurrentBufferAsNthChannel(2); }
void MainWindow::on_setAsAChannel_clicked() { setCurrentBufferAsNthChannel(3); }

void MainWindow::on_removeBuffer_clicked()
{
    const int row = ui->listWidgetBuffers->currentRow();
    if (!ui->listWidgetBuffers->currentItem() || row < 0 || std::size_t(row) >= images.size())
        return;
    Byte3DImage* buffer = images[std::size_t(row)];
    // The entry leaves images before its row leaves the list, so when the list moves the current
    // row, getCurrentImage reads the shortened vector with matching indices.
    images.erase(images.begin() + row);
    // The view may still point at the buffer: every channel gets its new raster before the buffer
    // is freed, so nothing can draw from freed memory in between.
    delete ui->listWidgetBuffers->takeItem(row);
    Byte3DImage* shown = getCurrentImage();
    // Every channel shows the newly current buffer, or nullptr when the list is now empty, whether
    // or not it showed the removed one.
    for (unsigned int channel = 0; channel < 4; ++channel)
        renderer->setImage(channel, shown);
    if (buffer)
        delete[] buffer->data;
    delete buffer;
    // Runs after the delete, so that the freed voxels are among what the allocator can give back.
    giveBackMemoryAfterRemoval();
    updateImageIcons();
}

// ---- View controls, seeds and the view matrix ----

void MainWindow::on_spinBoxMin_valueChanged(int value) { renderer->setImageGrayWindowLow(value); }
void MainWindow::on_spinBoxMax_valueChanged(int value) { renderer->setImageGrayWindowHigh(value); }
// Spin boxes pass an unsigned slice position and check boxes a bool, so each selects its own
// setCrossSection overload; axes 1 to 3 are X, Y and Z.
void MainWindow::on_spinBox_X_valueChanged(int value) { renderer->setCrossSection(1, unsigned(value)); }
void MainWindow::on_spinBox_Y_valueChanged(int value) { renderer->setCrossSection(2, unsigned(value)); }
void MainWindow::on_spinBox_Z_valueChanged(int value) { renderer->setCrossSection(3, unsigned(value)); }
void MainWindow::on_checkBox_X_clicked(bool checked) { renderer->setCrossSection(1, checked); }
void MainWindow::on_checkBox_Y_clicked(bool checked) { renderer->setCrossSection(2, checked); }
void MainWindow::on_checkBox_Z_clicked(bool checked) { renderer->setCrossSection(3, checked); }
void MainWindow::on_horizontalSliderZoom_valueChanged(int value) { renderer->setZoom(value); }
void MainWindow::on_imageOffButton_clicked(bool checked) { renderer->setVolumeView(checked); }

void MainWindow::rendererSizeChanged(int zoom)
{
    // Follow the view without telling it again.
    ui->horizontalSliderZoom->blockSignals(true);
    ui->horizontalSliderZoom->setValue(zoom);
    ui->horizontalSliderZoom->blockSignals(false);
}

void MainWindow::on_imageLevelsButton_clicked()
{
    const QRgb background = renderer->backgroundColor;
    const QColor chosen = QColorDialog::getColor(QColor(qRed(background), qGreen(background), qBlue(background)));
    if (chosen.isValid())
        renderer->setBackgroundColor(chosen.rgb());
}

void MainWindow::pointedAt(int* voxel)
{
    // A point picked in the view becomes a seed only while the add-seed button is down, and the
    // button is released after one seed.
    if (!ui->buttonAddSeed->isChecked())
        return;
    // Space-separated so getCurrentSeed can split it back: voxel {12, 40, 7} becomes "12 40 7".
    auto* item = new QListWidgetItem(QString("%1 %2 %3").arg(voxel[0]).arg(voxel[1]).arg(voxel[2]));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    ui->listWidgetSeed->addItem(item);
    ui->buttonAddSeed->setChecked(false);
}

void MainWindow::on_buttonRemoveSeed_clicked()
{
    const int row = ui->listWidgetSeed->currentRow();
    if (row >= 0)
        delete ui->listWidgetSeed->takeItem(row);
}

void MainWindow::on_getMatrixButton_clicked()
{
    double m[16];
    renderer->getMatrix(m);
    QString text("%1 %2 %3 %4\n%5 %6 %7 %8\n%9 %10 %11 %12\n%13 %14 %15 %16");
    // Each arg fills the lowest-numbered placeholder left, so the 16 values go to %1..%16 in the
    // order getMatrix wrote them, four per line.
    for (double value : m)
        text = text.arg(value, 0, 'g', -1);
    ui->matrixTextEdit->setPlainText(text);
}

void MainWindow::on_setMatrixButton_clicked()
{
    // Any whitespace separates values, line breaks included, and empty parts are dropped; anything
    // but exactly 16 parts leaves the view's matrix unchanged.
    const QStringList parts = ui->matrixTextEdit->toPlainText().split(QRegExp("\\s+"), Qt::SkipEmptyParts);
    if (parts.size() != 16)
        return;
    double m[16];
    for (int k = 0; k < 16; ++k)
    {
        // Qt reads "nan" and "inf" as numbers; the view takes only finite ones, like any other
        // part that is not a number these count as 0.
        const double value = parts[k].toDouble();
        m[k] = std::isfinite(value) ? value : 0.0;
    }
    renderer->setMatrix(m);
}

void MainWindow::on_defaultMatrixButton_clicked()
{
    // Only fills the text, in the same four-per-line layout; the view is unchanged until the set
    // button is pressed.
    ui->matrixTextEdit->setPlainText("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 -1000 1");
}
