// Saving a buffer over existing volume files: one NIfTI-1 file or a header and image pair, replaced
// through temporaries beside them where that changes nothing but the content, rewritten in place
// where it would change more, each failure named by its cause and leaving every old file as it was.
#include "support/NiftiFiles.h"
#include "support/ChildProcess.h"
#include "support/StateHome.h"
#include "support/Xattrs.h"

#include "model/volume/VolumeFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace niftitest;
using testsupport::ChildOutcome;
using testsupport::inodeOf;
using testsupport::otherGroup;
using testsupport::otherUser;
using testsupport::ScopedEnv;
using testsupport::StateHome;

namespace
{
// A buffer of noise: 20 x 20 x 20 voxels by default, more than a file limited to 2000 bytes takes.
struct Volume
{
    // Owns the voxel bytes; declared before raster, so it is filled before raster.data is pointed
    // at it.
    std::vector<unsigned char> voxels;
    Byte3DImage raster;
    // Each voxel takes the top eight bits of one step of a linear congruential sequence, so the
    // same seed always gives the same bytes. At the default side of 20 that is 8000 bytes.
    explicit Volume(unsigned int seed, unsigned int side = 20)
        : voxels(std::size_t(side) * side * side), raster{nullptr, {side, side, side}, {1, 1, 2}}
    {
        for (unsigned char& v : voxels)
            v = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
        // Set only after the vector has its final size, since the pointer must reach the buffer
        // that will not move again.
        raster.data = voxels.data();
    }
    // Copying is removed because a copy's raster.data would still point into the original's
    // voxels.
    Volume(Volume const&) = delete;
    Volume& operator=(Volume const&) = delete;
};

// Returns an empty vector when the file cannot be loaded, so a comparison with expected voxels
// fails instead of reading nothing.
std::vector<unsigned char> voxelsIn(std::string const& path)
{
    // data starts null, so the delete[] below does nothing when no load happened.
    Byte3DImage back{nullptr, {0, 0, 0}, {1, 1, 1}};
    std::vector<unsigned char> voxels;
    if (volumefiles::loadVolumeFile(path.c_str(), &back, nullptr))
        voxels.assign(back.data, back.data + std::size_t(back.size[0]) * back.size[1] * back.size[2]);
    delete[] back.data;
    return voxels;
}

// The files that saving under `name` writes: the name, and for a header its image file.
std::vector<std::string> filesOf(std::string const& name)
{
    // Only a name ending exactly in ".hdr" counts. "pair.hdr" gives dot 4, and 4 + 4 equals its
    // size 8, so {"pair.hdr", "pair.img"}. "a.hdr.nii" gives dot 1, 1 + 4 is not 9, so only the
    // name. The voxel file is always the last entry.
    const std::size_t dot = name.rfind(".hdr");
    if (dot != std::string::npos && dot + 4 == name.size())
        return {name, name.substr(0, dot) + ".img"};
    return {name};
}

// Saves from a child process; status 1 when saved, the problem as text.
ChildOutcome saveInChild(Volume const& volume, std::string const& path, testsupport::SaveOptions const& o)
{
    // The folder passed is everything before the last '/', the folder the save writes into.
    return testsupport::saveInChild(
        [&](std::string& problem) {
            // A copy, because saveVolumeFile takes a non-const raster while the volume is const.
            Byte3DImage raster = volume.raster;
            return volumefiles::saveVolumeFile(path.c_str(), &raster, &problem);
        },
        o, path.substr(0, path.rfind('/')));
}

// Saves the volume under each name.
void saveEach(Scratch const& scratch, Volume const& volume, std::vector<const char*> const& names)
{
    for (const char* name : names)
    {
        std::string problem;
        // Copied per name so each save starts from the volume's own raster.
        Byte3DImage raster = volume.raster;
        EXPECT_TRUE(volumefiles::saveVolumeFile(scratch.path(name).c_str(), &raster, &problem)) << problem;
    }
}

// Reported as a skip when a child test could not run as the other user.
const char* const cannotSwitch = "cannot run as another user who reaches the test's folder";
} // namespace

TEST(VolumeReplace, NamesOfTheLongestLengthAreSaved)
{
    Scratch scratch, reference;
    // A folder taking shorter names could not hold the NAME_MAX names below, so the test cannot
    // run there.
    if (::pathconf(scratch.dir().c_str(), _PC_NAME_MAX) < NAME_MAX)
        GTEST_SKIP() << "the temporary folder does not take names of " << NAME_MAX << " bytes";
    const Volume first(1), second(2);
    for (const char* ending : {".nii", ".nii.gz", ".hdr", ""})
    {
        SCOPED_TRACE(ending);
        // The name is exactly NAME_MAX bytes with its ending. For ".hdr" the image name has the
        // same length, since ".img" is as long. Any temporary made by lengthening these names
        // could not be created.
        const std::string name = std::string(NAME_MAX - std::strlen(ending), 'v') + ending;
        const std::string shortName = std::string("short") + ending;
        // The second pass replaces the files the first pass created.
        for (Volume const* volume : {&first, &second}) // a new file, then one replaced
        {
            std::string problem;
            Byte3DImage raster = volume->raster;
            ASSERT_TRUE(volumefiles::saveVolumeFile(scratch.path(name).c_str(), &raster, &problem)) << problem;
            // The same bytes as under a short name.
            ASSERT_TRUE(volumefiles::saveVolumeFile(reference.path(shortName).c_str(), &raster, &problem)) << problem;
            // Each file under the long name must match, byte for byte, its counterpart saved under
            // the short name.
            for (std::size_t k = 0; k < filesOf(name).size(); ++k)
                EXPECT_EQ(readBytes(scratch.path(filesOf(name)[k])), readBytes(reference.path(filesOf(shortName)[k])));
        }
        // The voxels are read back only for names with an ending; the bare name is checked by its
        // bytes alone.
        if (*ending)
        {
            EXPECT_EQ(voxelsIn(scratch.path(name)), second.voxels);
        }
        // Exactly the saved files remain, so no temporary was left behind.
        EXPECT_EQ(scratch.names(), filesOf(name));
        // Cleared so the next ending starts from an empty folder, as names() is compared exactly.
        for (std::string const& file : filesOf(name))
            ::unlink(scratch.path(file).c_str());
    }
}

TEST(VolumeReplace, AnotherUsersFilesKeepTheirOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make the files of another user here";
    const Volume old(3), volume(4);
    // Each case gives an owner, group and mode, and whether the saver belongs to that group.
    for (testsupport::OwnerCase const& c : testsupport::ownerCases())
        for (const char* name : {"owned.nii", "owned.hdr"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            Scratch scratch;
            StateHome state;
            // The folder lets the saver create temporaries: only the owner stands in the way.
            ASSERT_EQ(::chmod(scratch.dir().c_str(), 0777), 0);
            saveEach(scratch, old, {name});
            std::vector<ino_t> inodes;
            for (std::string const& file : filesOf(name))
            {
                ASSERT_EQ(::chown(scratch.path(file).c_str(), c.owner, c.group), 0);
                ASSERT_EQ(::chmod(scratch.path(file).c_str(), c.mode), 0);
                // Inodes kept to tell an in-place rewrite from a replacement.
                inodes.push_back(inodeOf(scratch.path(file)));
            }

            const ChildOutcome saved = saveInChild(volume, scratch.path(name), {state.dir(), 0, c.bySaverOfTheGroup});
            if (!saved.ran)
                GTEST_SKIP() << cannotSwitch;
            EXPECT_EQ(saved.status, 1) << saved.text;
            EXPECT_EQ(voxelsIn(scratch.path(name)), volume.voxels);
            EXPECT_EQ(scratch.names(), filesOf(name));
            for (std::size_t k = 0; k < filesOf(name).size(); ++k)
            {
                const std::string file = filesOf(name)[k];
                struct stat after{};
                ASSERT_EQ(::stat(scratch.path(file).c_str(), &after), 0);
                EXPECT_EQ(after.st_uid, c.owner) << file;
                EXPECT_EQ(after.st_gid, c.group) << file;
                EXPECT_EQ(after.st_mode & 07777, c.mode) << file;
                // A replacement created by the saver would carry the saver's ownership, so keeping
                // another user's owner requires the file to be rewritten in place.
                if (c.bySaverOfTheGroup)
                {
                    EXPECT_EQ(after.st_ino, inodes[k]) << file << " rewritten in place";
                }
            }
        }
}

TEST(VolumeReplace, EveryNameOfAHardLinkedFileSeesTheNewVolume)
{
    Scratch scratch;
    StateHome state;
    // The saver keeps its copies of old contents under this state folder, which keptNames()
    // inspects afterwards.
    ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
    const Volume old(5), volume(6);
    saveEach(scratch, old, {"one.nii", "pair.hdr"});
    const std::vector<std::pair<std::string, std::string>> links = {
        {"one.nii", "alias.nii"}, {"pair.hdr", "alias.hdr"}, {"pair.img", "alias.img"}};
    for (auto const& link : links)
        ASSERT_EQ(::link(scratch.path(link.first).c_str(), scratch.path(link.second).c_str()), 0);

    saveEach(scratch, volume, {"one.nii", "pair.hdr"});
    for (const char* name : {"one.nii", "pair.hdr", "alias.nii", "alias.hdr"})
        EXPECT_EQ(voxelsIn(scratch.path(name)), volume.voxels) << name;
    for (auto const& link : links)
        EXPECT_EQ(inodeOf(scratch.path(link.first)), inodeOf(scratch.path(link.second))) << link.first;
    EXPECT_TRUE(state.keptNames().empty()) << "the copies of the old contents are removed";
    // Sorted order. No kept copy or temporary remains in the folder.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"alias.hdr", "alias.img", "alias.nii", "one.nii",
                                                         "pair.hdr", "pair.img"}));
}

TEST(VolumeReplace, WritableFilesInAFolderNotWritableAreRewrittenInPlace)
{
    Scratch scratch;
    StateHome state;
    const Volume old(7), volume(8);
    saveEach(scratch, old, {"one.nii", "pair.hdr"});
    for (const char* file : {"one.nii", "pair.hdr", "pair.img"})
        ASSERT_EQ(::chmod(scratch.path(file).c_str(), 0666), 0);
    // Read-only folder: no temporary can be created beside the files, so only writing into them
    // can save.
    ASSERT_EQ(::chmod(scratch.dir().c_str(), 0555), 0);

    for (const char* name : {"one.nii", "pair.hdr"})
    {
        SCOPED_TRACE(name);
        const ChildOutcome saved = saveInChild(volume, scratch.path(name), {state.dir(), 0, true});
        if (!saved.ran)
            GTEST_SKIP() << cannotSwitch;
        EXPECT_EQ(saved.status, 1) << saved.text;
        EXPECT_EQ(voxelsIn(scratch.path(name)), volume.voxels);
    }
    // A new file cannot be made there; there was no file of that name to keep.
    const ChildOutcome refused = saveInChild(volume, scratch.path("new.nii"), {state.dir(), 0, true});
    // Status 0 means not saved. The text names the folder's refusal and, unlike a failed
    // replacement, claims no file was kept.
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.text, scratch.path("new.nii") + " could not be saved: creating a file in " + scratch.dir() +
                                " failed (Permission denied).");
    // The old files stay and no new one appears.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"one.nii", "pair.hdr", "pair.img"}));
}

// A write that fails part way, as on a full disk, leaves both files of a pair as they were, however
// each is written.
TEST(VolumeReplace, AFailedWriteLeavesEveryOldFile)
{
    struct Case
    {
        const char* name;
        const char* save;
        std::vector<const char*> linked; // files that have a second name
        bool readOnlyFolder;             // saved by another user where the tests run as root
    };
    const Case cases[] = {
        {"one file, replaced", "v.nii", {}, false},
        {"one file, hard-linked", "v.nii", {"v.nii"}, false},
        {"compressed, hard-linked", "v.nii.gz", {"v.nii.gz"}, false},
        {"pair, both hard-linked", "v.hdr", {"v.hdr", "v.img"}, false},
        {"pair, image hard-linked", "v.hdr", {"v.img"}, false},
        {"pair, header hard-linked", "v.hdr", {"v.hdr"}, false},
        {"pair in a read-only folder", "v.hdr", {}, true},
    };
    const Volume volume(9);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        StateHome state;
        std::vector<std::string> names;
        for (std::string const& file : filesOf(c.save))
        {
            // The old contents are short text, not a volume, so only a byte comparison can show
            // they survived.
            writeBytes(scratch.path(file), "old " + file);
            ASSERT_EQ(::chmod(scratch.path(file).c_str(), 0666), 0);
            names.push_back(file);
        }
        for (const char* file : c.linked)
        {
            // The second name gets an "also-" prefix in the same folder.
            ASSERT_EQ(::link(scratch.path(file).c_str(), scratch.path(std::string("also-") + file).c_str()), 0);
            names.push_back(std::string("also-") + file);
        }
        // Sorted to match scratch.names(), which the check at the end compares exactly.
        std::sort(names.begin(), names.end());
        if (c.readOnlyFolder)
        {
            ASSERT_EQ(::chmod(scratch.dir().c_str(), 0555), 0);
        }

        // With a 2000-byte limit the 8000 voxel bytes cannot be written in full, so the save fails
        // part way through.
        const ChildOutcome saved = saveInChild(volume, scratch.path(c.save), {state.dir(), 2000, c.readOnlyFolder});
        if (!saved.ran)
            GTEST_SKIP() << cannotSwitch;
        EXPECT_EQ(saved.status, 0);
        // The voxel file is the last of filesOf: the .img of a pair, or the single file itself.
        const std::string voxelFile = scratch.path(filesOf(c.save).back());
        EXPECT_EQ(saved.text, scratch.path(c.save) + " could not be saved: writing " + voxelFile +
                                  " failed (File too large). A file of that name was left as it was.");
        for (std::string const& file : filesOf(c.save))
            EXPECT_EQ(readBytes(scratch.path(file)), "old " + file);
        // No temporary or extra name remains, and every link survives.
        EXPECT_EQ(scratch.names(), names);
        EXPECT_TRUE(state.keptNames().empty()) << "the copies of the old contents are put back and removed";
    }
}

TEST(VolumeReplace, AWriteToAFullDeviceNamesItsCause)
{
    // Root makes a device node of its own, so that a fault cannot touch the system's.
    Scratch scratch;
    std::string full = "/dev/full";
    if (::geteuid() == 0)
    {
        full = scratch.path("full");
        // A character device, so writes go to the device rather than to a regular file's blocks.
        ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    const Volume volume(10);
    Byte3DImage raster = volume.raster;
    std::string problem;
    // Saving over a device cannot succeed. The problem reports the write error itself, here no
    // space.
    EXPECT_FALSE(volumefiles::saveVolumeFile(full.c_str(), &raster, &problem));
    EXPECT_EQ(problem, full + " could not be saved: writing " + full +
                           " failed (No space left on device). A file of that name was left as it was.");
}

// Saving into a folder that does not exist says so and nothing more: there is no file to keep.
TEST(VolumeReplace, AMissingFolderIsNamed)
{
    Scratch scratch;
    const Volume volume(11);
    for (const char* name : {"gone/v.nii", "gone/v.hdr", "gone/deeper/v.nii.gz"})
    {
        SCOPED_TRACE(name);
        const std::string path = scratch.path(name);
        Byte3DImage raster = volume.raster;
        std::string problem;
        EXPECT_FALSE(volumefiles::saveVolumeFile(path.c_str(), &raster, &problem));
        // The folder named is the whole path before the last '/': for "gone/deeper/v.nii.gz" it is
        // .../gone/deeper, though gone is missing too.
        EXPECT_EQ(problem, path + " could not be saved: the folder " + path.substr(0, path.rfind('/')) +
                               " does not exist.");
    }
    // Nothing was created, not even the missing folders.
    EXPECT_TRUE(scratch.names().empty());
}

// A volume file with an access list (its owning group may only read it, one named user may write it)
// and a user attribute keeps both, and its mode, whether it is replaced or rewritten in place
// (a hard-linked file), for one file and for both files of a pair.
TEST(VolumeReplace, AccessListsAndUserAttributesAreKept)
{
    Scratch scratch;
    // A non-empty reason means the folder's file system takes no extended attributes.
    if (const std::string why = testsupport::whyNoXattrs(scratch.dir()); !why.empty())
        GTEST_SKIP() << why;
    StateHome state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
    // Permission 6 is read and write, 4 read only. The named user gets write access through the
    // mask of 6.
    const std::string acl = testsupport::aclValue({{testsupport::aclUserObj, 6},
                                                   {testsupport::aclUser, 6, otherUser},
                                                   {testsupport::aclGroupObj, 4},
                                                   {testsupport::aclMask, 6},
                                                   {testsupport::aclOther, 4}});
    const Volume old(12), volume(13);
    // The same scratch folder serves every pass; each pass unlinks its files at the end.
    for (bool linked : {false, true})
        for (const char* name : {"acl.nii", "acl.hdr"})
        {
            SCOPED_TRACE(std::string(name) + (linked ? ", hard-linked" : ", replaced"));
            saveEach(scratch, old, {name});
            std::vector<testsupport::Xattrs> before;
            std::vector<mode_t> modes;
            for (std::string const& file : filesOf(name))
            {
                const std::string path = scratch.path(file);
                ASSERT_TRUE(testsupport::setXattr(path, testsupport::aclAccess, acl));
                ASSERT_TRUE(testsupport::setXattr(path, "user.origin", "scanner 7"));
                if (linked)
                {
                    ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
                }
                // Recorded per file, since header and image are checked separately afterwards.
                before.push_back(testsupport::xattrsOf(path));
                struct stat info{};
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                modes.push_back(info.st_mode & 07777);
            }
            // With an access list the mode's group bits carry the mask, 6, not the owning group's
            // 4.
            ASSERT_EQ(modes[0] & 070, 060u) << "the group bits show the access list's mask";

            saveEach(scratch, volume, {name});
            EXPECT_EQ(voxelsIn(scratch.path(name)), volume.voxels);
            for (std::size_t k = 0; k < filesOf(name).size(); ++k)
            {
                const std::string path = scratch.path(filesOf(name)[k]);
                EXPECT_EQ(testsupport::xattrsOf(path), before[k]) << path;
                struct stat info{};
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                // The mode, including the mask in its group bits, is the same as before the save.
                EXPECT_EQ(info.st_mode & 07777, modes[k]) << path;
                if (linked)
                {
                    // Two links remain, showing the linked file was rewritten in place and not
                    // replaced.
                    EXPECT_EQ(info.st_nlink, 2u) << path;
                }
                ::unlink(path.c_str());
                ::unlink((path + ".link").c_str());
            }
        }
    // No copy of old contents is kept after any of the saves.
    EXPECT_TRUE(state.keptNames().empty());
}
