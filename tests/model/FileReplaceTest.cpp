// Saving over an existing file: replaced through a temporary beside it where that changes nothing
// but the content, rewritten in place with a copy of the old content aside where it would change
// more, and every failure named by its cause. On real files, through Tree::save and FileReplace.
#include "TreeFiles.h"
#include "model/FileReplace.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace treefiles;
using testsupport::ChildOutcome;
using testsupport::otherGroup;
using testsupport::otherUser;

namespace
{
// A tree whose Internal text is about 16 kB.
Tree bigTree()
{
    Tree big(0.5);
    std::vector<NodeIn3D> nodes;
    for (int i = 0; i < 600; ++i)
        nodes.push_back(at(i * 1.5, 2, 3, 0.5f));
    big.addBranch(nodes);
    return big;
}

struct SaveOptions
{
    std::string copies;     // the temporary folder for copies of old contents
    rlim_t sizeLimit = 0;   // 0: none
    bool unprivileged = false;
};

// Saves `tree` in the Internal variant from a child process; status 1 when saved, the reason as text.
ChildOutcome saveInChild(Tree const& tree, std::string const& path, SaveOptions const& o)
{
    return testsupport::inChild(
        [&](std::string& why) {
            setenv("TMPDIR", o.copies.c_str(), 1);
            if (o.sizeLimit && !testsupport::limitFileSize(o.sizeLimit))
                return 2;
            return tree.save(path.c_str(), 0, &why) ? 1 : 0;
        },
        o.unprivileged);
}

ino_t inodeOf(std::string const& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A folder for copies of old contents that any user may write.
struct CopiesFolder : TempFile
{
    CopiesFolder() : TempFile("unused") { ::chmod(folder().c_str(), 0777); }
};
} // namespace

TEST(TreeFileReplace, NamesOfTheLongestLengthAreSaved)
{
    const std::string name = std::string(NAME_MAX - 4, 't') + ".txt";
    TempFile file(name);
    if (::pathconf(file.folder().c_str(), _PC_NAME_MAX) < long(name.size()))
        GTEST_SKIP() << "the temporary folder does not take names of " << name.size() << " bytes";
    std::string why;
    ASSERT_TRUE(exampleTree().save(file.path(), 0, &why)) << "new file: " << why;
    EXPECT_EQ(file.read(), exampleInternal);
    ASSERT_TRUE(exampleTree().save(file.path(), 1, &why)) << "replaced: " << why;
    EXPECT_EQ(file.read(), exampleSimple);
    EXPECT_EQ(why, "");
    EXPECT_EQ(namesIn(file.folder()), std::vector<std::string>{name});
}

TEST(TreeFileReplace, AnotherUsersFileKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make the file of another user here";
    for (testsupport::OwnerCase const& c : testsupport::ownerCases())
    {
        SCOPED_TRACE(c.name);
        TempFile file("tree.txt");
        CopiesFolder copies;
        // The folder lets the saver create a temporary: only the owner stands in the way.
        ASSERT_EQ(::chmod(file.folder().c_str(), 0777), 0);
        file.write(exampleInternal);
        ASSERT_EQ(::chown(file.path(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.path(), c.mode), 0);
        const ino_t before = inodeOf(file.path());

        const ChildOutcome saved = saveInChild(bigTree(), file.path(), {copies.folder(), 0, c.bySaverOfTheGroup});
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << otherUser;
        EXPECT_EQ(saved.status, 1) << saved.text;
        struct stat after{};
        ASSERT_EQ(::stat(file.path(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.bySaverOfTheGroup)
        {
            EXPECT_EQ(after.st_ino, before) << "rewritten in place";
        }
        Tree back(0.5);
        ASSERT_TRUE(back.load(file.path()));
        EXPECT_EQ(back.nodeCount(), bigTree().nodeCount());
        EXPECT_EQ(namesIn(file.folder()), std::vector<std::string>{"tree.txt"});
        EXPECT_TRUE(namesIn(copies.folder()).empty());
    }
}

TEST(TreeFileReplace, EveryNameOfAHardLinkedFileSeesTheNewContent)
{
    TempFile file("tree.txt");
    CopiesFolder copies;
    file.write("old");
    const std::string alias = file.folder() + "/alias.txt", sub = file.folder() + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::link(file.path(), alias.c_str()), 0);
    ASSERT_EQ(::link(file.path(), (sub + "/other.txt").c_str()), 0);
    const ino_t inode = inodeOf(file.path());

    ChildOutcome saved = saveInChild(exampleTree(), file.path(), {copies.folder()});
    EXPECT_EQ(saved.status, 1) << saved.text;
    for (std::string const& name : {std::string(file.path()), alias, sub + "/other.txt"})
    {
        EXPECT_EQ(readFile(name), exampleInternal) << name;
        EXPECT_EQ(inodeOf(name), inode) << name;
    }
    // Saved again through another name, with a shorter content.
    ASSERT_TRUE(Tree(0.5).save(alias.c_str(), 0));
    EXPECT_EQ(file.read(), "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 0\n@NumberOfBranches 0\n");
    struct stat info{};
    ASSERT_EQ(::stat(file.path(), &info), 0);
    EXPECT_EQ(info.st_nlink, 3u);
    EXPECT_EQ(namesIn(file.folder()), (std::vector<std::string>{"alias.txt", "sub", "tree.txt"}));
    EXPECT_TRUE(namesIn(copies.folder()).empty()) << "the copy of the old content is removed";
}

// A write that fails part way, as on a full disk, puts the old content back into a file rewritten in
// place: a hard-linked file, and a writable file in a folder the saver may not write.
TEST(TreeFileReplace, AFailedInPlaceWriteLeavesTheOldContent)
{
    struct Case
    {
        const char* name;
        bool linked;
        mode_t folderMode;
        bool unprivileged;
    };
    const Case cases[] = {
        {"hard-linked file", true, 0700, false},
        {"writable file in a read-only folder", false, 0555, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile file("tree.txt");
        CopiesFolder copies;
        file.write(exampleInternal);
        ASSERT_EQ(::chmod(file.path(), 0666), 0);
        if (c.linked)
        {
            ASSERT_EQ(::link(file.path(), (file.folder() + "/alias.txt").c_str()), 0);
        }
        ASSERT_EQ(::chmod(file.folder().c_str(), c.folderMode), 0);
        const ino_t inode = inodeOf(file.path());

        const ChildOutcome saved = saveInChild(bigTree(), file.path(), {copies.folder(), 4096, c.unprivileged});
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << otherUser << " to make permissions bind";
        EXPECT_EQ(saved.status, 0);
        EXPECT_EQ(saved.text, "writing " + std::string(file.path()) + " failed (File too large)");
        EXPECT_EQ(file.read(), exampleInternal);
        EXPECT_EQ(inodeOf(file.path()), inode);
        EXPECT_EQ(namesIn(file.folder()),
                  c.linked ? (std::vector<std::string>{"alias.txt", "tree.txt"}) : std::vector<std::string>{"tree.txt"});
        EXPECT_TRUE(namesIn(copies.folder()).empty());
    }
}

// Each refusal names the step that failed and the system's own reason.
TEST(TreeFileReplace, FailuresNameTheirCause)
{
    TempFile file("tree.txt");
    const std::string f = file.folder();
    file.write("keep me");
    writeFile(f + "/plain", "keep me too");
    ASSERT_EQ(::mkdir((f + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("loop.txt", (f + "/loop.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((f + "/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::link(file.path(), (f + "/alias.txt").c_str()), 0);
    // Every write to this device fails; root makes one of its own, so that a fault cannot touch the
    // system's.
    std::string full = "/dev/full";
    if (::geteuid() == 0)
    {
        full = f + "/full";
        ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    struct Case
    {
        std::string path;
        const char* copies; // the temporary folder, or null for the usual one
        std::string reason;
    };
    const Case cases[] = {
        {f + "/missing/tree.txt", nullptr, "creating a file in " + f + "/missing failed (No such file or directory)"},
        {f + "/plain/tree.txt", nullptr, "opening " + f + "/plain/tree.txt failed (Not a directory)"},
        {f + "/sub", nullptr, "opening " + f + "/sub for writing failed (Is a directory)"},
        {f + "/loop.txt", nullptr,
         "following the links of " + f + "/loop.txt failed (Too many levels of symbolic links)"},
        {f + "/pipe.txt", nullptr, f + "/pipe.txt is neither a regular file nor a device"},
        {full, nullptr, "writing " + full + " failed (No space left on device)"},
        {file.path(), "/nonexistent-folder",
         "copying the old content of " + std::string(file.path()) +
             " to /nonexistent-folder failed (No such file or directory)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.path);
        const char* previous = std::getenv("TMPDIR");
        const std::string kept = previous ? previous : "";
        if (c.copies)
            setenv("TMPDIR", c.copies, 1);
        std::string why;
        const bool saved = exampleTree().save(c.path.c_str(), 0, &why);
        if (!previous)
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", kept.c_str(), 1);
        EXPECT_FALSE(saved);
        EXPECT_EQ(why, c.reason);
    }
    EXPECT_EQ(file.read(), "keep me");
    EXPECT_EQ(readFile(f + "/plain"), "keep me too");

    Tree odd = exampleTree();
    std::string why;
    EXPECT_FALSE(odd.save(file.path(), 2, &why));
    EXPECT_EQ(why, "there is no tree file format 2");
    ASSERT_TRUE(odd.setDiameter(1, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(odd.save(file.path(), 0, &why));
    EXPECT_EQ(why, "the tree holds a position or diameter that is not a finite number");
    EXPECT_EQ(file.read(), "keep me");
}

// When the old content cannot be put back either, its copy is kept, and the reason says where.
TEST(FileReplace, AnOldContentThatCannotBePutBackIsKeptAndNamed)
{
    TempFile file("volume.img");
    CopiesFolder copies;
    const std::string old(3000, 'o');
    file.write(old);
    ASSERT_EQ(::link(file.path(), (file.folder() + "/alias.img").c_str()), 0);
    const ChildOutcome outcome = testsupport::inChild([&](std::string& why) {
        setenv("TMPDIR", copies.folder().c_str(), 1);
        FileReplace replace;
        if (!replace.prepare(file.path(), ".img") || replace.writtenName() != file.path())
            return 2;
        // Files may now grow to 1000 bytes only: neither the new content nor the old one fits.
        if (!testsupport::limitFileSize(1000))
            return 3;
        const bool written = replace.write(std::string(5000, 'n'));
        const bool putBack = replace.discard();
        why = replace.problem();
        return written ? 4 : putBack ? 5 : replace.destinationChanged() ? 0 : 6;
    });
    ASSERT_EQ(outcome.status, 0) << outcome.text;
    const std::vector<std::string> kept = namesIn(copies.folder());
    ASSERT_EQ(kept.size(), 1u);
    const std::string copy = copies.folder() + "/" + kept[0];
    const std::string path = file.path();
    EXPECT_EQ(outcome.text, "writing " + path + " failed (File too large); putting the old content back into " + path +
                                " failed (File too large): a copy of it is kept in " + copy);
    EXPECT_EQ(readFile(copy), old);
}

// Files committed together: when a later one cannot take its place, those already in place go back,
// so that every destination keeps its old content.
TEST(FileReplace, AFailedCommitLeavesEveryOldFileInPlace)
{
    TempFile scratch("unused");
    const std::string f = scratch.folder();
    ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
    const std::string header = f + "/a/volume.hdr", image = f + "/b/volume.img";
    for (std::string const& folder : {f + "/a", f + "/b"})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(header, "old header");
    writeFile(image, "old image");
    for (std::string const& name : {f + "/a", f + "/b", header, image})
        if (::geteuid() == 0)
        {
            ASSERT_EQ(::chown(name.c_str(), otherUser, otherGroup), 0);
        }

    const ChildOutcome outcome = testsupport::inChild(
        [&](std::string& why) {
            FileReplace files[2];
            FileReplace* const order[2] = {&files[0], &files[1]};
            if (!files[0].prepare(header, ".hdr") || !files[1].prepare(image, ".img") ||
                files[0].writtenName() == header || files[1].writtenName() == image)
                return 2;
            if (!files[0].write("new header") || !files[1].write("new image"))
                return 3;
            // The image takes its place first; then the header cannot.
            ::chmod((f + "/a").c_str(), 0555);
            const bool committed = FileReplace::commitAll(order, 2);
            ::chmod((f + "/a").c_str(), 0755);
            why = FileReplace::problemOf(order, 2);
            return committed ? 4 : 0;
        },
        true);
    if (!outcome.ran)
        GTEST_SKIP() << "cannot run as user " << otherUser << " to make permissions bind";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.text, "putting the new file in the place of " + header + " failed (Permission denied)");
    EXPECT_EQ(readFile(header), "old header");
    EXPECT_EQ(readFile(image), "old image");
    // The header's temporary stays: its folder no longer lets the saver remove it.
    EXPECT_EQ(namesIn(f + "/b"), std::vector<std::string>{"volume.img"});
}
