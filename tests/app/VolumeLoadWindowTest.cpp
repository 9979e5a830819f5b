// "Load raster" and "Save raster" through the real window: the file dialogs, the report and the
// checks against the first buffer, the slice controls, the channels, and the refusals' boxes.
#include "support/NiftiFiles.h"
#include "support/SaveLocks.h"
#include "support/StateHome.h"
#include "WindowTest.h"

#include <QAction>
#include <QDir>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QtTest/QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

using namespace windowtest;
using namespace niftitest;

namespace
{
const QStringList volumeFilters = {"Nifti (*.nii *.nifti *.hdr *.nii.gz)", "All files (*)"};

// A w x h x d uint8 file with voxel size s on every axis.
void writeBytesVolume(std::string const& path, int w, int h, int d, float s = 1.0f)
{
    FileOptions o;
    o.pixdim[1] = o.pixdim[2] = o.pixdim[3] = s;
    std::vector<std::uint8_t> voxels(std::size_t(w) * h * d);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t(i % 256);
    writeVolume(path, {3, w, h, d}, DT_UINT8, voxels, o);
}

QImage iconImage(QIcon const& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage channelIcon(const char* mark)
{
    return QImage(QString(":/icons/icons/rgba_icon_%1.png").arg(mark)).convertToFormat(QImage::Format_RGB32);
}

std::vector<unsigned char> voxelsOf(Byte3DImage const* r)
{
    return std::vector<unsigned char>(r->data, r->data + std::size_t(r->size[0]) * r->size[1] * r->size[2]);
}
} // namespace

class VolumeWindowTest : public WindowTest
{
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        // Without a window manager the X server answers the dialogs' focus requests with late
        // errors: let them arrive here rather than while the next test builds its window.
        QTest::qWait(100);
    }

    // Runs "Load raster" on `path` (empty: cancelled), answering the boxes that follow in order;
    // returns the dialogs as they were seen.
    std::vector<Seen> load(std::string const& path, std::vector<QMessageBox::StandardButton> const& buttons = {})
    {
        Dialogs dialogs;
        dialogs.file(QString::fromStdString(path));
        for (QMessageBox::StandardButton b : buttons)
            dialogs.button(b);
        dialogs.run([&] { find<QAction>("actionLoad")->trigger(); });
        EXPECT_TRUE(dialogs.allAnswered());
        return dialogs.seen();
    }
    void saveWith(Dialogs& dialogs) { dialogs.run([&] { find<QAction>("actionSave")->trigger(); }); }
    // A box of this action: title "Image info" with the given icon and buttons.
    static void expectBox(Seen const& box, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
    {
        EXPECT_EQ(box.kind, "message");
        EXPECT_EQ(box.title, "Image info");
        EXPECT_EQ(box.icon, icon);
        EXPECT_EQ(box.buttons, buttons);
    }
    QListWidget* buffers() { return find<QListWidget>("listWidgetBuffers"); }

    Scratch scratch;
};

TEST_F(VolumeWindowTest, LoadShowsTheReportAndTheVolumeInAllChannels)
{
    const std::string path = scratch.path("head.nii.gz");
    FileOptions o;
    o.pixdim[1] = o.pixdim[2] = 0.5f;
    o.pixdim[3] = 2;
    writeVolume(path, {3, 9, 6, 5}, DT_INT16, std::vector<std::int16_t>(9 * 6 * 5, 7), o);
    // A tree in the list is sent to the view again, placed on the new volume.
    win().appendToTrees(Tree(0.5), "tree");

    const std::vector<Seen> seen = load(path, {QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "file");
    EXPECT_EQ(seen[0].title, "Load image");
    EXPECT_EQ(seen[0].nameFilters, volumeFilters);
    Seen const& report = seen[1];
    expectBox(report, QMessageBox::Information, QMessageBox::Ok);
    Byte3DImage fresh{nullptr, {0, 0, 0}, {1, 1, 1}};
    char* info = nullptr;
    ASSERT_TRUE(MainWindow::loadNifti(path.c_str(), &fresh, &info));
    EXPECT_EQ(report.text, QString::fromUtf8(info));
    delete[] info;
    delete[] fresh.data;

    ASSERT_EQ(images().size(), 1u);
    Byte3DImage* loaded = images()[0];
    EXPECT_EQ(loaded->size[0], 9u);
    EXPECT_EQ(loaded->spacing[2], 2.0f);
    ASSERT_EQ(buffers()->count(), 1);
    EXPECT_EQ(buffers()->item(0)->text(), "head.nii.gz");
    EXPECT_EQ(buffers()->currentRow(), -1) << "the new row is not made current";
    for (unsigned int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(view().getImage(channel), loaded) << "channel " << channel;
    EXPECT_EQ(iconImage(buffers()->item(0)->icon()), channelIcon("1111"));

    // The slice controls span the volume, with the spin boxes in its middle.
    const char* spins[3] = {"spinBox_X", "spinBox_Y", "spinBox_Z"};
    const char* sliders[3] = {"horizontalSlider_X", "horizontalSlider_Y", "horizontalSlider_Z"};
    const int maxima[3] = {8, 5, 4}, middles[3] = {4, 3, 2};
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_EQ(find<QSpinBox>(spins[a])->maximum(), maxima[a]);
        EXPECT_EQ(find<QSpinBox>(spins[a])->value(), middles[a]);
        EXPECT_EQ(find<QSlider>(sliders[a])->maximum(), maxima[a]);
        EXPECT_EQ(find<QSlider>(sliders[a])->value(), middles[a]);
    }

    // A second volume of the same geometry: moved away from the middle, the slices return to it,
    // and only the new buffer shows in the channels.
    find<QSpinBox>("spinBox_X")->setValue(1);
    const std::string again = scratch.path("again.nii");
    writeVolume(again, {3, 9, 6, 5}, DT_UINT8, std::vector<std::uint8_t>(9 * 6 * 5, 1), o);
    EXPECT_EQ(load(again, {QMessageBox::Ok}).size(), 2u) << "equal voxel sizes ask nothing";
    ASSERT_EQ(images().size(), 2u);
    EXPECT_EQ(find<QSpinBox>("spinBox_X")->value(), 4);
    EXPECT_EQ(view().getImage(0), images()[1]);
    EXPECT_EQ(iconImage(buffers()->item(0)->icon()), channelIcon("0000"));
    EXPECT_EQ(iconImage(buffers()->item(1)->icon()), channelIcon("1111"));
}

TEST_F(VolumeWindowTest, OtherSizeThanTheFirstBufferIsRefused)
{
    // The first buffer decides, not the current one.
    win().appendToImages(newBuffer(4, 4, 4, [](unsigned, unsigned, unsigned) { return 1; }), "first");
    win().appendToImages(newBuffer(5, 4, 4, [](unsigned, unsigned, unsigned) { return 2; }), "current");
    selectBuffer(1);
    for (unsigned int channel = 0; channel < 4; ++channel)
        win().setCurrentBufferAsNthChannel(int(channel));
    find<QSpinBox>("spinBox_X")->setMaximum(30);
    find<QSpinBox>("spinBox_X")->setValue(20);

    const std::string other = scratch.path("other.nii");
    writeBytesVolume(other, 5, 4, 4);
    const std::vector<Seen> seen = load(other, {QMessageBox::Ok, QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].icon, QMessageBox::Information) << "the report comes first";
    EXPECT_EQ(seen[2].text, "Incorrect size");
    expectBox(seen[2], QMessageBox::Critical, QMessageBox::Ok);
    EXPECT_EQ(images().size(), 2u);
    EXPECT_EQ(buffers()->count(), 2);
    EXPECT_EQ(view().getImage(0), images()[1]);
    EXPECT_EQ(find<QSpinBox>("spinBox_X")->value(), 20) << "a refused volume leaves the slices";

    const std::string same = scratch.path("same.nii");
    writeBytesVolume(same, 4, 4, 4);
    load(same, {QMessageBox::Ok});
    EXPECT_EQ(images().size(), 3u);
}

TEST_F(VolumeWindowTest, VoxelSizeMismatchAsksYesAbortIgnore)
{
    win().appendToImages(newBuffer(4, 3, 2, [](unsigned, unsigned, unsigned) { return 1; }, 1.0f), "first");
    const std::string path = scratch.path("fine.nii");
    writeBytesVolume(path, 4, 3, 2, 0.5f);
    struct Case
    {
        QMessageBox::StandardButton answer;
        bool added;
        float spacing;
    };
    const Case cases[] = {
        {QMessageBox::Yes, true, 1.0f},
        {QMessageBox::Abort, false, 0},
        {QMessageBox::Ignore, true, 0.5f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(int(c.answer));
        const std::vector<Seen> seen = load(path, {QMessageBox::Ok, c.answer});
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].text, "Voxel size mismatch. Fix it?");
        expectBox(seen[2], QMessageBox::Warning, QMessageBox::Yes | QMessageBox::Abort | QMessageBox::Ignore);
        ASSERT_EQ(images().size(), c.added ? 2u : 1u);
        if (c.added)
        {
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(images()[1]->spacing[a], c.spacing);
            selectBuffer(1);
            click("removeBuffer");
        }
        EXPECT_EQ(images()[0]->spacing[0], 1.0f);
    }
}

TEST_F(VolumeWindowTest, RefusedFilesAddNothing)
{
    writeVolume(scratch.path("colour.nii"), {3, 2, 2, 2}, DT_RGB24, std::vector<std::uint8_t>(24, 9));
    writeBytesVolume(scratch.path("cut.nii"), 6, 6, 6);
    const std::string whole = readBytes(scratch.path("cut.nii"));
    writeBytes(scratch.path("cut.nii"), whole.substr(0, whole.size() - 10));

    EXPECT_EQ(load("").size(), 1u) << "cancelled";
    EXPECT_EQ(load(scratch.path("colour.nii")).size(), 1u) << "a refused voxel type shows no box at all";
    // A truncated file: a box naming the file, and no report.
    const std::vector<Seen> seen = load(scratch.path("cut.nii"), {QMessageBox::Ok});
    ASSERT_EQ(seen.size(), 2u);
    expectBox(seen[1], QMessageBox::Critical, QMessageBox::Ok);
    EXPECT_TRUE(seen[1].text.contains(QString::fromStdString(scratch.path("cut.nii")))) << seen[1].text.toStdString();
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(buffers()->count(), 0);
    EXPECT_EQ(view().getImage(0), nullptr);
}

TEST_F(VolumeWindowTest, SaveWritesTheCurrentBuffer)
{
    {
        SCOPED_TRACE("no buffer: nothing is asked");
        Dialogs dialogs;
        saveWith(dialogs);
        EXPECT_TRUE(dialogs.seen().empty());
    }
    win().appendToImages(newBuffer(4, 3, 2, [](unsigned x, unsigned y, unsigned z) { return x + 4 * y + 12 * z; }),
                         "first");
    win().appendToImages(
        newBuffer(4, 3, 2, [](unsigned x, unsigned y, unsigned z) { return 200 - x - y - z; }, 0.25f), "second.nii");
    {
        SCOPED_TRACE("no current row: nothing is asked");
        Dialogs dialogs;
        saveWith(dialogs);
        EXPECT_TRUE(dialogs.seen().empty());
    }
    selectBuffer(1);
    {
        SCOPED_TRACE("cancelled");
        Dialogs dialogs;
        dialogs.file(QString());
        saveWith(dialogs);
        EXPECT_TRUE(dialogs.allAnswered());
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0].title, "Save image");
        EXPECT_TRUE(dialogs.seen()[0].fileSelection.endsWith("/second.nii")) << dialogs.seen()[0].fileSelection.toStdString();
        EXPECT_EQ(dialogs.seen()[0].nameFilters, volumeFilters);
        EXPECT_TRUE(scratch.names().empty());
    }
    const std::string path = scratch.path("saved.nii");
    Dialogs dialogs;
    dialogs.file(QString::fromStdString(path));
    saveWith(dialogs);
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(dialogs.seen().size(), 1u) << "a successful save shows no box";
    Byte3DImage back{nullptr, {0, 0, 0}, {1, 1, 1}};
    ASSERT_TRUE(MainWindow::loadNifti(path.c_str(), &back, nullptr));
    EXPECT_EQ(voxelsOf(&back), voxelsOf(images()[1]));
    EXPECT_EQ(back.spacing[0], 0.25f);
    delete[] back.data;
}

TEST_F(VolumeWindowTest, FailedSaveShowsItsBoxAndKeepsTheFile)
{
    win().appendToImages(newBuffer(20, 20, 20, [](unsigned x, unsigned y, unsigned z) { return (x * 7 + y * 13 + z * 29) % 256; }),
                         "volume");
    selectBuffer(0);
    const std::string path = scratch.path("kept.nii");
    writeBytes(path, "an older file, not to be lost");

    // Files may grow to 2000 bytes only, as on a disk that fills up during the save.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    Dialogs dialogs;
    // The file dialog asks before replacing; then the failure is reported.
    dialogs.file(QString::fromStdString(path)).button(QMessageBox::Yes).button(QMessageBox::Ok);
    dialogs.run([&] {
        struct rlimit limited = saved;
        limited.rlim_cur = 2000;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        find<QAction>("actionSave")->trigger();
        ::setrlimit(RLIMIT_FSIZE, &saved);
    });
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_EQ(dialogs.seen().size(), 3u);
    Seen const& box = dialogs.seen()[2];
    expectBox(box, QMessageBox::Critical, QMessageBox::Ok);
    EXPECT_TRUE(box.text.contains(QString::fromStdString(path))) << box.text.toStdString();
    EXPECT_EQ(readBytes(path), "an older file, not to be lost");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"kept.nii"});
}

// A file of two names, rewritten in place, that another save holds for longer than a save waits: the
// box says so, and the file keeps its content under both names. Once the other save is done, the same
// save goes through.
TEST_F(VolumeWindowTest, SaveOfAFileThatAnotherSaveHoldsIsRefused)
{
    testsupport::StateHome state;
    const testsupport::ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
    const testsupport::LockWait shortWait(std::chrono::milliseconds(300));
    win().appendToImages(newBuffer(20, 20, 20, [](unsigned x, unsigned y, unsigned z) { return (x + y + z) % 256; }),
                         "volume");
    selectBuffer(0);
    const std::string path = scratch.path("held.nii"), alias = scratch.path("alias.nii");
    writeBytesVolume(path, 20, 20, 20);
    ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);
    const std::string before = readBytes(path);

    testsupport::OtherSave other(path);
    ASSERT_TRUE(other.holds());
    Dialogs dialogs;
    // The file dialog asks before replacing; then the refusal is reported.
    dialogs.file(QString::fromStdString(path)).button(QMessageBox::Yes).button(QMessageBox::Ok);
    saveWith(dialogs);
    other.done();
    EXPECT_TRUE(dialogs.allAnswered());
    ASSERT_EQ(dialogs.seen().size(), 3u);
    Seen const& box = dialogs.seen()[2];
    expectBox(box, QMessageBox::Critical, QMessageBox::Ok);
    EXPECT_TRUE(box.text.contains(QString::fromStdString(path + " is being saved by another program at the same time")))
        << box.text.toStdString();
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(readBytes(alias), before);
    EXPECT_TRUE(state.keptNames().empty());

    Dialogs again;
    again.file(QString::fromStdString(path)).button(QMessageBox::Yes);
    saveWith(again);
    EXPECT_TRUE(again.allAnswered());
    EXPECT_EQ(again.seen().size(), 2u) << "a successful save shows no box";
    Byte3DImage back{nullptr, {0, 0, 0}, {1, 1, 1}};
    ASSERT_TRUE(MainWindow::loadNifti(alias.c_str(), &back, nullptr));
    EXPECT_EQ(voxelsOf(&back), voxelsOf(images()[0]));
    delete[] back.data;
}

// "Save raster" proposes the buffer's name, with ".nii" added where the NIfTI library would not open
// the file: a tool result saved at once under the proposed name loads again. Names the library opens
// are proposed as they are.
TEST_F(VolumeWindowTest, ProposedSaveNameLoadsAgain)
{
    struct Case
    {
        char const* buffer;
        char const* proposed;
    };
    const Case cases[] = {
        {"threshold", "threshold.nii"},       {"dilated2.7", "dilated2.7.nii"}, {"scan.nifti", "scan.nifti.nii"},
        {"vessels.nii.gz", "vessels.nii.gz"}, {"head.hdr", "head.hdr"},         {"scan.nii", "scan.nii"},
    };
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(scratch.dir())));
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.buffer);
        while (!images().empty())
        {
            selectBuffer(0);
            click("removeBuffer");
        }
        win().appendToImages(newBuffer(6, 5, 4, [](unsigned x, unsigned y, unsigned z) { return x * 40 + y * 7 + z; }),
                             c.buffer);
        selectBuffer(0);
        Dialogs dialogs;
        dialogs.acceptFile();
        saveWith(dialogs);
        ASSERT_EQ(dialogs.seen().size(), 1u) << dialogs.texts().join('\n').toStdString();
        EXPECT_EQ(dialogs.seen()[0].fileSelection, QString::fromStdString(scratch.path(c.proposed)));

        const std::vector<Seen> seen = load(scratch.path(c.proposed), {QMessageBox::Ok});
        ASSERT_EQ(seen.size(), 2u) << "the saved file was not loaded";
        ASSERT_EQ(images().size(), 2u);
        EXPECT_EQ(voxelsOf(images()[1]), voxelsOf(images()[0]));
    }
    QDir::setCurrent(previous);
}
