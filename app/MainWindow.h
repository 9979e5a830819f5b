#pragma once

#include "model/Byte3DImage.h"
#include "model/Tree.h"

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ImageGl;
class QListWidgetItem;
class Ui_MainWindow;

// Item delegate that never opens an editor: keeps the tool tree's name column read-only.
class NoEditDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~NoEditDelegate() override;
    QWidget* createEditor(QWidget* parent, QStyleOptionViewItem const& option,
                          QModelIndex const& index) const override;
};

// The application's one window: the volume buffers, the trees with their colours, the form around
// the 3-D view, and the tool panel. Every user action arrives as one of its slots.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Volume files. loadNifti fills `raster` from the file and stores a new header report through
    // `info` (an earlier one there is freed with delete[]). It returns false when the file cannot
    // be used; `problem` then receives a message for the user, or stays empty for a file that is
    // ignored silently (unreadable, or of a refused voxel type). saveNifti writes `raster` as an
    // 8-bit NIfTI-1 file and returns false, with a message in `problem`, when it could not.
    static bool loadNifti(char const* path, Byte3DImage* raster, char** info,
                          std::string* problem = nullptr);
    static bool saveNifti(char const* path, Byte3DImage* raster, std::string* problem = nullptr);

    // Buffer list.
    void appendToImages(Byte3DImage* raster, QString name);
    void updateImageIcons();
    Byte3DImage* getCurrentImage();
    void setCurrentBufferAsNthChannel(int channel);

    // Tree list.
    void appendToTrees(Tree tree, QString name);
    Tree* getCurrentTree();
    void setColorToItemIcon(QListWidgetItem* item, QColor color);

    // Tool panel.
    QString getParameter(QString name);
    void getCurrentSeed(int* seed);
    void initTools();

public slots:
    // Fed by the view.
    void rendererSizeChanged(int zoom);
    void pointedAt(int* voxel);
    // Spare: no tool row names it.
    void runNotImplemented();

    // Tools, each bound to the "Run" button of the tool row of the same name.
    void gaussian();
    void vesselness();
    void multiscaleVesselness();
    void floodFill();
    void threshold();
    void skeletonFromBinary();
    void skeletonToTree();
    void whiteForegroundHoleFill();
    void blackForegroundHoleFill();
    void whiteTopHat();
    void blackTopHat();
    void dilate();
    void erode();
    void smoothTreeBranches();
    void svdBasedDiameters();
    void extendBranches();
    void crop();
    void levelSetChanVese();
    void disjoinBranches();
    void disjoinDisconnected();
    void joinChecked();

    // Form handlers, bound by object name.
    void on_actionLoad_triggered();
    void on_spinBoxMin_valueChanged(int value);
    void on_spinBoxMax_valueChanged(int value);
    void on_spinBox_X_valueChanged(int value);
    void on_spinBox_Y_valueChanged(int value);
    void on_spinBox_Z_valueChanged(int value);
    void on_checkBox_X_clicked(bool checked);
    void on_checkBox_Y_clicked(bool checked);
    void on_checkBox_Z_clicked(bool checked);
    void on_horizontalSliderZoom_valueChanged(int value);
    void on_imageLevelsButton_clicked();
    void on_setAsRChannel_clicked();
    void on_setAsGChannel_clicked();
    void on_setAsBChannel_clicked();
    void on_setAsAChannel_clicked();
    void on_buttonRemoveSeed_clicked();
    void on_removeBuffer_clicked();
    void on_imageOffButton_clicked(bool checked);
    void on_actionSave_triggered();
    void on_actionSaveTree_triggered();
    void on_actionLoadTree_triggered();
    void on_listWidgetTrees_itemClicked(QListWidgetItem* item);
    void on_listWidgetTrees_itemChanged(QListWidgetItem* item);
    void on_getMatrixButton_clicked();
    void on_setMatrixButton_clicked();
    void on_defaultMatrixButton_clicked();
    void on_removeTree_clicked();
    void on_toolButton_clicked();
    void on_toolButtonBalls_clicked();
    void on_actionExit_triggered();

private:
    friend struct MainWindowProbe; // read access for the tests

    // Pairs of an algorithm's argument name and the tool's parameter row that feeds it.
    using ParameterRows = std::vector<std::pair<char const*, char const*>>;
    // One tool run: the wait cursor for the work, which reads the tool's parameters, calls its
    // algorithm and adds its result. Any exception is reported in a message box, the cursor comes
    // back and whatever the work had not yet added stays out; a parameter that the algorithm refuses
    // is named there as its row in `rows`. Returns whether the work completed.
    bool runTool(char const* tool, std::function<void()> const& work, ParameterRows const& rows = {});
    // The common shape of the filter tools: the current buffer in, one new buffer out. `filter`
    // returns the new raster and may rename the result; nothing happens without a current buffer. A
    // result whose size is not the first buffer's is refused with a message.
    void runBufferTool(char const* tool, QString name,
                       std::function<std::unique_ptr<Byte3DImage>(Byte3DImage*, QString&)> const& filter,
                       ParameterRows const& rows = {});
    // A parameter's value text as a number: 0 when it does not convert.
    float realParameter(char const* name);
    int integerParameter(char const* name);
    // Adds the row of the tree just appended to `trees`: its colour and a red, checked row named `name`.
    void appendTreeRow(QString const& name);
    // Adds a list of new trees as "disconnect0", "disconnect1", ...: red, checked rows.
    void appendSplitTrees(std::vector<Tree>& split);
    // The common shape of the tree tools: `work` makes the new trees, which are added, all or none,
    // only when every node position and diameter in them is finite; otherwise a message names the
    // first such node, followed by `advice` when given. They are added under `name`, or as split
    // results ("disconnect0", ...) when `name` is null.
    void runTreeTool(char const* tool, char const* name, char const* advice,
                     std::function<std::vector<Tree>()> const& work, ParameterRows const& rows = {});

    std::vector<Byte3DImage*> images;
    std::vector<Tree> trees;
    std::vector<unsigned int> treeColors;
    Ui_MainWindow* ui = nullptr;
    ImageGl* renderer = nullptr;
};
