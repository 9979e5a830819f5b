// The window's volume files: "Load raster" and "Save raster". Reading and writing the files is the
// volume file library's (model/volume).
#include "app/MainWindow.h"
#include "app/Allocator.h"
#include "model/volume/VolumeFiles.h"

#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
// A refusal: modal, without parent, critical icon, OK.
void showProblem(std::string const& text)
{
    QMessageBox(QMessageBox::Critical, "Image info", QString::fromStdString(text), QMessageBox::Ok).exec();
}

const char* const volumeFilter = "Nifti (*.nii *.nifti *.hdr *.nii.gz);;All files (*)";
} // namespace

bool MainWindow::loadNifti(char const* path, Byte3DImage* raster, char** info, std::string* problem)
{
    return volumefiles::loadVolumeFile(path, raster, info, problem);
}

bool MainWindow::saveNifti(char const* path, Byte3DImage* raster, std::string* problem)
{
    return volumefiles::saveVolumeFile(path, raster, problem);
}

void MainWindow::on_actionLoad_triggered()
{
    const QString name = QFileDialog::getOpenFileName(this, "Load image", QString(), volumeFilter);
    if (name.isEmpty())
        return;

    // A volume that is not kept (a file that cannot be used, a size that does not match, a load the
    // user aborted) is let go as a removed buffer is.
    auto discard = [](Byte3DImage* r) {
        delete[] r->data;
        delete r;
        giveBackMemoryAfterRemoval();
    };
    std::unique_ptr<Byte3DImage, decltype(discard)> raster(new Byte3DImage{nullptr, {0, 0, 0}, {1, 1, 1}},
                                                            discard);
    char* info = nullptr;
    std::string problem;
    const bool loaded = loadNifti(name.toUtf8().constData(), raster.get(), &info, &problem);
    std::unique_ptr<char[]> report(info);
    if (!loaded)
    {
        if (!problem.empty())
            showProblem(problem);
        return;
    }

    QMessageBox(QMessageBox::Information, "Image info", QString::fromUtf8(report.get()), QMessageBox::Ok).exec();

    if (!images.empty())
    {
        Byte3DImage const* first = images.front();
        for (int a = 0; a < 3; ++a)
            if (raster->size[a] != first->size[a])
            {
                QMessageBox(QMessageBox::Critical, "Image info", "Incorrect size", QMessageBox::Ok).exec();
                return;
            }
        bool sameSpacing = true;
        for (int a = 0; a < 3; ++a)
            sameSpacing = sameSpacing && raster->spacing[a] == first->spacing[a]; // NaN counts as different
        if (!sameSpacing)
        {
            const int answer = QMessageBox(QMessageBox::Warning, "Image info", "Voxel size mismatch. Fix it?",
                                           QMessageBox::Yes | QMessageBox::Abort | QMessageBox::Ignore)
                                   .exec();
            if (answer == QMessageBox::Abort)
                return;
            if (answer == QMessageBox::Yes)
                std::copy(first->spacing, first->spacing + 3, raster->spacing);
        }
    }

    QSlider* const sliders[3] = {ui->horizontalSlider_X, ui->horizontalSlider_Y, ui->horizontalSlider_Z};
    QSpinBox* const spins[3] = {ui->spinBox_X, ui->spinBox_Y, ui->spinBox_Z};
    for (int a = 0; a < 3; ++a)
    {
        const int last = int(raster->size[a]) - 1;
        sliders[a]->setMaximum(last);
        spins[a]->setMaximum(last);
        spins[a]->setValue(int(raster->size[a] / 2));
    }

    Byte3DImage* buffer = raster.release();
    appendToImages(buffer, QFileInfo(name).fileName());
    for (unsigned int channel = 0; channel < 4; ++channel)
        renderer->setImage(channel, buffer);
    updateImageIcons();
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::on_actionSave_triggered()
{
    const int row = ui->listWidgetBuffers->currentRow();
    if (images.empty() || row < 0 || std::size_t(row) >= images.size() || !ui->listWidgetBuffers->currentItem())
        return;
    // A tool result's name ("threshold", "dilated2.7") has no extension that the library opens: saved as
    // it stands, "Load raster" would ignore the file. The proposal gets ".nii"; a typed name is kept.
    QString proposed = ui->listWidgetBuffers->currentItem()->text();
    if (!volumefiles::opensByName(proposed.toUtf8().constData()))
        proposed += ".nii";
    const QString name = QFileDialog::getSaveFileName(this, "Save image", proposed, volumeFilter);
    if (name.isEmpty())
        return;
    std::string problem;
    if (!saveNifti(name.toUtf8().constData(), images[std::size_t(row)], &problem))
        showProblem(problem);
}
