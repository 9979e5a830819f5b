// Malformed volume files through "Load raster": refused with a box that names the file (or ignored
// where the library cannot read the file at all), and no buffer added.
#include "support/MalformedNifti.h"
#include "WindowTest.h"

#include <QAction>
#include <QListWidget>
#include <QtTest/QTest>

using namespace windowtest;
using namespace niftitest;

namespace
{
class MalformedWindowTest : public WindowTest
{
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        // Late answers of the X server to the dialogs' focus requests arrive here, not in the next test.
        QTest::qWait(100);
    }
    Scratch scratch;
};
} // namespace

TEST_F(MalformedWindowTest, RefusedWithABoxAndNoBuffer)
{
    nifti_1_header insideHeader = smallHeader();
    setMagic(insideHeader, "");
    insideHeader.vox_offset = 0;
    // The voxels end the file, and would start inside its header.
    nifti_1_header negative = smallHeader();
    setMagic(negative, "ni1");
    negative.vox_offset = -8;
    negative.dim[1] = negative.dim[2] = negative.dim[3] = 4;
    nifti_1_header noDepth = smallHeader();
    noDepth.sizeof_hdr = 0;
    noDepth.dim[3] = 0;
    nifti_1_header claim = smallHeader();
    claim.dim[1] = claim.dim[2] = 32767;
    claim.dim[3] = 4;
    writeSmallVolume(scratch.path("inside.nii"), insideHeader);
    writeSmallVolume(scratch.path("negative.nii.gz"), negative);
    writeSmallVolume(scratch.path("nodepth.hdr"), noDepth);
    writeSmallVolume(scratch.path("claim.nii.gz"), claim);
    writeBytes(scratch.path("text.nii"), textHeaderWithoutVoxelFile());
    // The library's text form without the last byte of its voxels.
    const std::string cut = scratch.path("cut.nia");
    FileOptions textForm;
    textForm.fileType = NIFTI_FTYPE_ASCII;
    writeVolume(cut, {3, 2, 2, 2}, DT_UINT8, smallVoxels().data(), textForm);
    const std::string text = readBytes(cut);
    writeBytes(cut, text.substr(0, text.size() - 1));

    struct Case
    {
        const char* name;
        const char* part; // of the box's text; null: no box at all
    };
    const Case cases[] = {
        {"text.nii", nullptr},
        {"inside.nii", "inside the header"},
        {"negative.nii.gz", "places the voxels at byte 296 of the same file, inside the header"},
        {"nodepth.hdr", "extent 0 along z"},
        {"claim.nii.gz", "fewer voxel bytes than its header announces"},
        {"cut.nia", "fewer voxel bytes than its header announces"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(scratch.path(c.name));
        Dialogs dialogs;
        dialogs.file(path);
        if (c.part)
            dialogs.button(QMessageBox::Ok);
        dialogs.run([&] { find<QAction>("actionLoad")->trigger(); });
        EXPECT_TRUE(dialogs.allAnswered());
        std::vector<Seen> const& seen = dialogs.seen();
        ASSERT_EQ(seen.size(), c.part ? 2u : 1u);
        EXPECT_EQ(seen[0].kind, "file");
        if (c.part)
        {
            Seen const& box = seen[1];
            EXPECT_EQ(box.kind, "message");
            EXPECT_EQ(box.title, "Image info");
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            EXPECT_TRUE(box.text.contains(path)) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(c.part)) << box.text.toStdString();
        }
        EXPECT_TRUE(images().empty());
        EXPECT_EQ(find<QListWidget>("listWidgetBuffers")->count(), 0);
        EXPECT_EQ(view().getImage(0), nullptr);
    }
}
