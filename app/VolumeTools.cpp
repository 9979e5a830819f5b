// The volume tools: each reads its parameters by name at every run and runs through the shared tool
// frame (runTool), so that a failure is reported and adds nothing.
#include "app/MainWindow.h"
#include "app/Allocator.h"

#include "filters/ImageFilters.h"
#include "filters/ImageFilters2.h"
#include "filters/Kx2Itk.h"
#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <itkMinimumMaximumImageCalculator.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Raster = std::unique_ptr<Byte3DImage>;
using FloatFilters = ImageFilters<float>;
using ByteFilters = ImageFilters<unsigned char>;

// A filter output as a new buffer, stretched to 0..255. A float output holding a value that is not
// finite is refused: the filter broke down, and the stretch would hide it.
Raster stretched(FloatFilters::ImagePointer image)
{
    return Raster(Kx2Itk<float>::getKXNormalizedFinite(image));
}

Raster stretched(ByteFilters::ImagePointer image)
{
    return Raster(Kx2Itk<unsigned char>::getKXNormalized(image));
}

// The tools whose filter takes one real parameter: the buffer converted into ITK, filtered and
// stretched back.
Raster filtered(Byte3DImage* buffer, FloatFilters::ImagePointer (*filter)(FloatFilters::ImagePointer, float),
                float parameter)
{
    return stretched(filter(Kx2Itk<float>::getItk(buffer), parameter));
}

Raster filtered(Byte3DImage* buffer, ByteFilters::ImagePointer (*filter)(ByteFilters::ImagePointer, float),
                float parameter)
{
    return stretched(filter(Kx2Itk<unsigned char>::getItk(buffer), parameter));
}

// "dilated2.7": a morphology result named with its radius as read.
QString radiusName(char const* stem, float radius)
{
    return QString("%1%2").arg(stem).arg(double(radius), 0, 'g', -1);
}

itk::Index<3> toIndex(int const* seed)
{
    itk::Index<3> index;
    for (unsigned int a = 0; a < 3; ++a)
        index[a] = seed[a];
    return index;
}

// Fills the holes of the buffer, taking its brightest (white) or darkest voxel value as foreground.
Raster holeFilled(Byte3DImage* buffer, bool white)
{
    using ImageType = ByteFilters::ImageType;
    ByteFilters::ImagePointer image = Kx2Itk<unsigned char>::getItk(buffer);
    auto range = itk::MinimumMaximumImageCalculator<ImageType>::New();
    range->SetImage(image);
    range->Compute();
    const unsigned char foreground = white ? range->GetMaximum() : range->GetMinimum();
    return Raster(Kx2Itk<unsigned char>::getKX(ByteFilters::holeFill(image, foreground)));
}

} // namespace

void MainWindow::crop()
{
    unsigned int upper[3], lower[3];
    upper[0] = unsigned(integerParameter("cropXmax"));
    upper[1] = unsigned(integerParameter("cropYmax"));
    upper[2] = unsigned(integerParameter("cropZmax"));
    lower[0] = unsigned(integerParameter("cropXmin"));
    lower[1] = unsigned(integerParameter("cropYmin"));
    lower[2] = unsigned(integerParameter("cropZmin"));
    // Unsigned comparisons: a negative value fails them. Every buffer is checked, so that all are cut
    // to the same box or none is.
    if (images.empty())
        return;
    for (Byte3DImage const* buffer : images)
        for (int a = 0; a < 3; ++a)
            if (!buffer || !(lower[a] < upper[a] && upper[a] < buffer->size[a]))
                return;

    const bool cut = runTool("crop", [&] {
        // All new voxel arrays first: when one cannot be made, every buffer stays as it was.
        std::vector<std::unique_ptr<unsigned char[]>> cropped;
        cropped.reserve(images.size());
        for (Byte3DImage const* buffer : images)
            cropped.push_back(croppedVoxels(*buffer, lower, upper));
        // Each record keeps its place and address, so the pointers the view and the tools hold stay valid.
        for (std::size_t i = 0; i < images.size(); ++i)
        {
            delete[] images[i]->data;
            images[i]->data = cropped[i].release();
            for (int a = 0; a < 3; ++a)
                images[i]->size[a] = upper[a] - lower[a] + 1;
        }

        Byte3DImage* first = images.front();
        QSlider* const sliders[3] = {ui->horizontalSlider_X, ui->horizontalSlider_Y, ui->horizontalSlider_Z};
        QSpinBox* const spinBoxes[3] = {ui->spinBox_X, ui->spinBox_Y, ui->spinBox_Z};
        QCheckBox* const checkBoxes[3] = {ui->checkBox_X, ui->checkBox_Y, ui->checkBox_Z};
        for (int a = 0; a < 3; ++a)
        {
            sliders[a]->setMaximum(int(first->size[a]) - 1);
            spinBoxes[a]->setMaximum(int(first->size[a]) - 1);
            spinBoxes[a]->setValue(int(first->size[a] / 2));
        }
        // Setting a box does not reach the view, so the view is told too: boxes and view agree.
        for (int a = 0; a < 3; ++a)
        {
            checkBoxes[a]->setChecked(true);
            renderer->setCrossSection(a + 1, true);
        }
        for (unsigned int channel = 0; channel < 4; ++channel)
            renderer->setImage(channel, first);
        updateImageIcons();
        on_listWidgetTrees_itemChanged(nullptr);
    });
    // The voxels cut away are let go as those of a removed buffer are.
    if (cut)
        giveBackMemoryAfterRemoval();
}

void MainWindow::gaussian()
{
    runBufferTool("gaussian", "gaussFiltered", [this](Byte3DImage* buffer, QString&) {
        return filtered(buffer, FloatFilters::gaussianFilter, realParameter("gaussianSigma"));
    }, {{"sigma", "gaussianSigma"}});
}

void MainWindow::vesselness()
{
    runBufferTool("vesselness", "vesselness", [this](Byte3DImage* buffer, QString&) {
        return filtered(buffer, FloatFilters::hessianFilter, realParameter("vesselnessSigma"));
    }, {{"sigma", "vesselnessSigma"}});
}

void MainWindow::multiscaleVesselness()
{
    runBufferTool("multiscaleVesselness", "multiscaleVesselness", [this](Byte3DImage* buffer, QString&) {
        const float minStd = realParameter("vesselnessMinStd");
        const float maxStd = realParameter("vesselnessMaxStd");
        const int scales = integerParameter("vesselnessNoOfScales");
        // The filter refuses a scale count below 1 before its first scale.
        return stretched(FloatFilters::multiscaleHessianAlgorithmG(Kx2Itk<float>::getItk(buffer, 0.003921568),
                                                                   minStd, maxStd, scales));
    });
}

void MainWindow::dilate()
{
    runBufferTool("dilate", QString(), [this](Byte3DImage* buffer, QString& name) {
        const float radius = realParameter("dilateRadius");
        name = radiusName("dilated", radius);
        return filtered(buffer, ByteFilters::dilate, radius);
    });
}

void MainWindow::erode()
{
    runBufferTool("erode", QString(), [this](Byte3DImage* buffer, QString& name) {
        const float radius = realParameter("erodeRadius");
        name = radiusName("eroded", radius);
        return filtered(buffer, ByteFilters::erode, radius);
    });
}

void MainWindow::whiteTopHat()
{
    runBufferTool("whiteTopHat", "whiteTopHat", [this](Byte3DImage* buffer, QString&) {
        return filtered(buffer, FloatFilters::whiteTopHat, realParameter("whiteTopHatRadius"));
    });
}

void MainWindow::blackTopHat()
{
    runBufferTool("blackTopHat", "blackTopHat", [this](Byte3DImage* buffer, QString&) {
        return filtered(buffer, FloatFilters::blackTopHat, realParameter("blackTopHatRadius"));
    });
}

void MainWindow::threshold()
{
    runBufferTool("threshold", "threshold", [this](Byte3DImage* buffer, QString&) {
        const float lower = realParameter("thresholdMin");
        const float upper = realParameter("thresholdMax");
        return stretched(ByteFilters::thresholdFilter(Kx2Itk<unsigned char>::getItk(buffer), lower, upper));
    });
}

void MainWindow::floodFill()
{
    runBufferTool("floodFill", "floodFill", [this](Byte3DImage* buffer, QString&) {
        const float lower = realParameter("floodFillMin");
        const float upper = realParameter("floodFillMax");
        int seed[3] = {0, 0, 0};
        getCurrentSeed(seed);
        return stretched(
            ByteFilters::regionGrowing(Kx2Itk<unsigned char>::getItk(buffer), lower, upper, toIndex(seed)));
    });
}

void MainWindow::levelSetChanVese()
{
    // The real arguments of the level set, in order, with the parameter rows that feed them.
    static const ParameterRows rows = {{"initialDistance", "levelSetChanVeseInitialDistance"},
                                       {"rms", "levelSetChanVeseRms"},
                                       {"epsilon", "levelSetChanVeseEpsilon"},
                                       {"curvatureWeight", "levelSetChanVeseCurvatureWeight"},
                                       {"areaWeight", "levelSetChanVeseAreaWeight"},
                                       {"reinitialization", "levelSetChanVeseReinitialization"},
                                       {"volumeWeight", "levelSetChanVeseVolumeWeight"},
                                       {"volume", "levelSetChanVeseVolume"},
                                       {"lambda1", "levelSetChanVeseLambda1"},
                                       {"lambda2", "levelSetChanVeseLambda2"}};
    runBufferTool("levelSetChanVese", "levelsetChanVese", [this](Byte3DImage* buffer, QString&) {
        int seed[3] = {0, 0, 0};
        getCurrentSeed(seed);
        const int iterations = integerParameter("levelSetChanVeseIterations");
        // Handed on as an unsigned count, a negative one would run for billions of iterations.
        if (iterations < 0)
            throw std::invalid_argument("The number of iterations must not be negative, not " +
                                        std::to_string(iterations) + ".");
        double p[10];
        for (std::size_t i = 0; i < 10; ++i)
            p[i] = double(realParameter(rows[i].second));
        return stretched(ImageFilters2<float>::levelSetChanVese(Kx2Itk<float>::getItk(buffer), toIndex(seed),
                                                                unsigned(iterations), p[0], p[1], p[2], p[3], p[4],
                                                                p[5], p[6], p[7], p[8], p[9]));
    }, rows);
}

void MainWindow::whiteForegroundHoleFill()
{
    runBufferTool("whiteForegroundHoleFill", "whiteForegroundHoleFill",
                  [](Byte3DImage* buffer, QString&) { return holeFilled(buffer, true); });
}

void MainWindow::blackForegroundHoleFill()
{
    runBufferTool("blackForegroundHoleFill", "blackForegroundHoleFill",
                  [](Byte3DImage* buffer, QString&) { return holeFilled(buffer, false); });
}

void MainWindow::skeletonFromBinary()
{
    runBufferTool("skeletonFromBinary", "skeleton", [](Byte3DImage* buffer, QString&) {
        return stretched(ByteFilters::skeletonFromBinary(Kx2Itk<unsigned char>::getItk(buffer)));
    });
}
