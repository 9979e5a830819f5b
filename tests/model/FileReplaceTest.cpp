// Saving over an existing file: replaced through a temporary beside it where that changes nothing
// but the content, rewritten in place with a copy of the old content aside on disk where it would
// change more, each step flushed before what relies on it, and every failure named by its cause. On
// real files, through Tree::save and FileReplace.
#include "TreeFiles.h"
#include "model/FileReplace.h"
#include "support/ChildProcess.h"
#include "support/SaveLocks.h"
#include "support/StateHome.h"
#include "support/Xattrs.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace treefiles;
using testsupport::ChildOutcome;
using testsupport::inodeOf;
using testsupport::otherGroup;
using testsupport::otherUser;
using testsupport::ScopedEnv;
using testsupport::StateHome;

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

// Saves `tree` in the Internal variant from a child process; status 1 when saved, the reason as text.
ChildOutcome saveInChild(Tree const& tree, std::string const& path, testsupport::SaveOptions const& o)
{
    return testsupport::saveInChild([&](std::string& why) { return tree.save(path.c_str(), 0, &why); }, o);
}

// The file's state, its owner, group and mode checked against those it should have kept.
struct stat expectOwnerGroupMode(std::string const& path, uid_t owner, gid_t group, mode_t mode)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, owner) << path;
    EXPECT_EQ(info.st_gid, group) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    return info;
}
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
        StateHome state;
        // The folder lets the saver create a temporary: only the owner stands in the way.
        ASSERT_EQ(::chmod(file.folder().c_str(), 0777), 0);
        file.write(exampleInternal);
        ASSERT_EQ(::chown(file.path(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.path(), c.mode), 0);
        const ino_t before = inodeOf(file.path());

        const ChildOutcome saved = saveInChild(bigTree(), file.path(), {state.dir(), 0, c.bySaverOfTheGroup});
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << otherUser;
        EXPECT_EQ(saved.status, 1) << saved.text;
        const struct stat after = expectOwnerGroupMode(file.path(), c.owner, c.group, c.mode);
        if (c.bySaverOfTheGroup)
        {
            EXPECT_EQ(after.st_ino, before) << "rewritten in place";
        }
        Tree back(0.5);
        ASSERT_TRUE(back.load(file.path()));
        EXPECT_EQ(back.nodeCount(), bigTree().nodeCount());
        EXPECT_EQ(namesIn(file.folder()), std::vector<std::string>{"tree.txt"});
        EXPECT_TRUE(state.keptNames().empty());
    }
}

TEST(TreeFileReplace, EveryNameOfAHardLinkedFileSeesTheNewContent)
{
    TempFile file("tree.txt");
    StateHome state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
    file.write("old");
    const std::string alias = file.folder() + "/alias.txt", sub = file.folder() + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::link(file.path(), alias.c_str()), 0);
    ASSERT_EQ(::link(file.path(), (sub + "/other.txt").c_str()), 0);
    const ino_t inode = inodeOf(file.path());

    ChildOutcome saved = saveInChild(exampleTree(), file.path(), {state.dir()});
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
    EXPECT_TRUE(state.keptNames().empty()) << "the copy of the old content is removed";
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
        StateHome state;
        file.write(exampleInternal);
        ASSERT_EQ(::chmod(file.path(), 0666), 0);
        if (c.linked)
        {
            ASSERT_EQ(::link(file.path(), (file.folder() + "/alias.txt").c_str()), 0);
        }
        ASSERT_EQ(::chmod(file.folder().c_str(), c.folderMode), 0);
        const ino_t inode = inodeOf(file.path());

        const ChildOutcome saved = saveInChild(bigTree(), file.path(), {state.dir(), 4096, c.unprivileged});
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << otherUser << " to make permissions bind";
        EXPECT_EQ(saved.status, 0);
        EXPECT_EQ(saved.text, "writing " + std::string(file.path()) + " failed (File too large)");
        EXPECT_EQ(file.read(), exampleInternal);
        EXPECT_EQ(inodeOf(file.path()), inode);
        EXPECT_EQ(namesIn(file.folder()),
                  c.linked ? (std::vector<std::string>{"alias.txt", "tree.txt"}) : std::vector<std::string>{"tree.txt"});
        EXPECT_TRUE(state.keptNames().empty());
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
    ASSERT_EQ(::symlink("missing/tree.txt", (f + "/away.txt").c_str()), 0);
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
        std::string reason;
    };
    const Case cases[] = {
        {f + "/missing/tree.txt", "the folder " + f + "/missing does not exist"},
        {f + "/missing/deeper/tree.txt", "the folder " + f + "/missing/deeper does not exist"},
        {f + "/away.txt", "the folder " + f + "/missing does not exist"},
        {f + "/plain/tree.txt", "opening " + f + "/plain/tree.txt failed (Not a directory)"},
        {f + "/sub", "opening " + f + "/sub for writing failed (Is a directory)"},
        {f + "/loop.txt", "following the links of " + f + "/loop.txt failed (Too many levels of symbolic links)"},
        {f + "/pipe.txt", f + "/pipe.txt is neither a regular file nor a device"},
        {full, "writing " + full + " failed (No space left on device)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_FALSE(exampleTree().save(c.path.c_str(), 0, &why));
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
    StateHome state;
    const std::string old(3000, 'o');
    file.write(old);
    ASSERT_EQ(::link(file.path(), (file.folder() + "/alias.img").c_str()), 0);
    const ChildOutcome outcome = testsupport::inChild([&](std::string& why) {
        setenv("XDG_STATE_HOME", state.dir().c_str(), 1);
        FileReplace replace;
        if (!replace.prepare(file.path(), ".img") || !replace.inPlace())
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
    const std::vector<std::string> kept = state.keptNames();
    ASSERT_EQ(kept.size(), 1u);
    const std::string copy = state.kept() + "/" + kept[0];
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
                files[0].inPlace() || files[1].inPlace())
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

namespace
{
// The steps a save reported, in order.
std::vector<std::pair<FileReplace::Step, std::string>> steps;

void record(FileReplace::Step step, std::string const& path)
{
    steps.emplace_back(step, path);
}

// Reports steps to `observer` until the end of the scope.
struct Observing
{
    explicit Observing(FileReplace::Observer observer) { FileReplace::observer = observer; }
    ~Observing() { FileReplace::observer = nullptr; }
};

// A step as "what: which", where which is a path below `root` ("tree.txt", "a/v.hdr", "a" for a
// folder, "folder" for `root` itself), "temporary" (with the ending the temporary was given) for a
// hidden temporary, "copy" for a copy in the folder `kept`, and "kept folder" for that folder.
std::string described(std::pair<FileReplace::Step, std::string> const& step, std::string const& root,
                      std::string const& kept)
{
    static const char* const what[] = {"copy flushed", "copy folder flushed", "truncated", "written",
                                       "content flushed", "placed", "folder flushed", "copy removed"};
    std::string const& path = step.second;
    std::string which = path;
    if (path == kept)
        which = "kept folder";
    else if (path.compare(0, kept.size() + 1, kept + "/") == 0)
        which = "copy";
    else if (path == root)
        which = "folder";
    else if (path.compare(0, root.size() + 1, root + "/") == 0)
    {
        which = path.substr(root.size() + 1);
        const std::size_t slash = which.rfind('/'), start = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t dot = which.rfind('.');
        if (which[start] == '.')
            which = which.substr(0, start) + "temporary" + (dot > start ? which.substr(dot) : std::string());
    }
    return std::string(what[int(step.first)]) + ": " + which;
}

// The first `count` bytes of a kept copy's name name the file, then comes the time of the save
// (UTC) and a unique ending; the file's name is shortened only to keep within the limit on names.
void expectCopyNameNames(std::string const& copy, std::string const& file)
{
    // D a digit, A a letter or digit, anything else itself.
    const std::string form = ".DDDDDDDDTDDDDDDZ.AAAAAA";
    ASSERT_GT(copy.size(), form.size()) << copy;
    const std::string named = copy.substr(0, copy.size() - form.size());
    for (std::size_t i = 0; i < form.size(); ++i)
    {
        const unsigned char got = static_cast<unsigned char>(copy[named.size() + i]);
        const bool fits = form[i] == 'D'   ? std::isdigit(got) != 0
                          : form[i] == 'A' ? std::isalnum(got) != 0
                                           : got == form[i];
        ASSERT_TRUE(fits) << copy;
    }
    EXPECT_LE(copy.size(), std::size_t(NAME_MAX));
    EXPECT_EQ(file.compare(0, named.size(), named), 0) << copy;
    EXPECT_TRUE(named == file || copy.size() == std::size_t(NAME_MAX)) << "shortened beyond need: " << copy;
}
} // namespace

// Whatever a later step relies on is on disk first: in place, the copy of the old content and its
// folder before the file is truncated, and the copy is removed only once the new content is flushed;
// replaced, the temporary's content before it takes the destination's place, and the folder (each
// folder once) after that, before the save reports success.
TEST(FileReplace, EachStepIsOnDiskBeforeWhatReliesOnIt)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> files; // written and committed together, the first first
        bool old;                       // the files exist
        bool linked;                    // ... with a second name
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"rewritten in place",
         {"tree.txt"},
         true,
         true,
         {"copy flushed: copy", "copy folder flushed: kept folder", "truncated: tree.txt", "written: tree.txt",
          "content flushed: tree.txt", "copy removed: copy"}},
        {"replaced",
         {"tree.txt"},
         true,
         false,
         {"truncated: temporary.txt", "written: temporary.txt", "content flushed: temporary.txt", "placed: tree.txt",
          "folder flushed: folder"}},
        {"new",
         {"tree.txt"},
         false,
         false,
         {"truncated: temporary.txt", "written: temporary.txt", "content flushed: temporary.txt", "placed: tree.txt",
          "folder flushed: folder"}},
        {"pair in two folders",
         {"a/v.hdr", "b/v.img"},
         true,
         false,
         {"truncated: a/temporary.hdr", "written: a/temporary.hdr", "truncated: b/temporary.img",
          "written: b/temporary.img", "content flushed: a/temporary.hdr",
          "content flushed: b/temporary.img", "placed: b/v.img", "placed: a/v.hdr", "folder flushed: a",
          "folder flushed: b"}},
        {"pair in one folder",
         {"v.hdr", "v.img"},
         false,
         false,
         {"truncated: temporary.hdr", "written: temporary.hdr", "truncated: temporary.img", "written: temporary.img",
          "content flushed: temporary.hdr",
          "content flushed: temporary.img", "placed: v.img", "placed: v.hdr", "folder flushed: folder"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile scratch("unused");
        StateHome state;
        const ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
        const std::string f = scratch.folder();
        for (const char* sub : {"/a", "/b"})
            ASSERT_EQ(::mkdir((f + sub).c_str(), 0700), 0);
        FileReplace files[2];
        FileReplace* const order[2] = {&files[0], &files[1]};
        const int count = int(c.files.size());
        steps.clear();
        {
            const Observing observing(record);
            for (int k = 0; k < count; ++k)
            {
                const std::string path = f + "/" + c.files[k];
                if (c.old)
                    writeFile(path, "old");
                if (c.linked)
                {
                    ASSERT_EQ(::link(path.c_str(), (path + ".alias").c_str()), 0);
                }
                const std::string name = c.files[k];
                ASSERT_TRUE(files[k].prepare(path, name.substr(name.rfind('.')))) << files[k].problem();
            }
            for (int k = 0; k < count; ++k)
                ASSERT_TRUE(files[k].write("new")) << files[k].problem();
            ASSERT_TRUE(FileReplace::commitAll(order, count)) << FileReplace::problemOf(order, count);
        }
        std::vector<std::string> seen;
        for (auto const& step : steps)
            seen.push_back(described(step, f, state.kept()));
        EXPECT_EQ(seen, c.expected);
        for (const char* file : c.files)
            EXPECT_EQ(readFile(f + "/" + file), "new") << file;
        EXPECT_TRUE(state.keptNames().empty());
    }
}

namespace
{
// The destination at whose truncation the process stops as if the machine did.
std::string stopAt;

void stopAtTruncation(FileReplace::Step step, std::string const& path)
{
    if (step == FileReplace::Step::truncated && path == stopAt)
        ::raise(SIGKILL);
}
} // namespace

// A save that stops after the file rewritten in place was truncated leaves the old content on disk
// in the folder for such copies, under a name that names the file.
TEST(TreeFileReplace, AnOldContentSurvivesASaveStoppedPartWay)
{
    struct Case
    {
        const char* name;
        std::string file;
        bool linked;
        mode_t folderMode;
        bool unprivileged;
    };
    const Case cases[] = {
        {"hard-linked file", "tree.txt", true, 0700, false},
        {"writable file in a read-only folder", "tree.txt", false, 0555, true},
        {"hard-linked file of the longest name", std::string(NAME_MAX - 4, 't') + ".txt", true, 0700, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        StateHome state;
        if (::pathconf(file.folder().c_str(), _PC_NAME_MAX) < long(c.file.size()))
            continue; // the file system does not take such names
        file.write(exampleInternal);
        ASSERT_EQ(::chmod(file.path(), 0666), 0);
        if (c.linked)
        {
            ASSERT_EQ(::link(file.path(), (file.folder() + "/alias").c_str()), 0);
        }
        ASSERT_EQ(::chmod(file.folder().c_str(), c.folderMode), 0);

        const ChildOutcome stopped = testsupport::inChild(
            [&](std::string& why) {
                setenv("XDG_STATE_HOME", state.dir().c_str(), 1);
                stopAt = file.path();
                FileReplace::observer = stopAtTruncation;
                return bigTree().save(file.path(), 0, &why) ? 1 : 0;
            },
            c.unprivileged);
        if (c.unprivileged && stopped.status == 125)
            GTEST_SKIP() << "cannot run as user " << otherUser << " to make permissions bind";
        ASSERT_EQ(stopped.signal, SIGKILL) << "status " << stopped.status << ": " << stopped.text;
        EXPECT_EQ(file.read(), "") << "the save stopped after the file was truncated";
        const std::vector<std::string> kept = state.keptNames();
        ASSERT_EQ(kept.size(), 1u);
        expectCopyNameNames(kept[0], c.file);
        EXPECT_EQ(readFile(state.kept() + "/" + kept[0]), exampleInternal);
    }
}

// Where no folder that survives a restart can hold the copy of the old content, a file that would be
// rewritten in place is refused and left as it was. The state folder follows XDG_STATE_HOME where
// that is an absolute path, or else HOME.
TEST(TreeFileReplace, AFileIsNotRewrittenInPlaceWithoutAPlaceOnDiskForItsOldContent)
{
    // A folder on a file system held in memory, where one is found.
    std::string memory;
    struct statfs fs{};
    char pattern[] = "/dev/shm/vt-state-XXXXXX";
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::mkdtemp(pattern))
        memory = pattern;
    TempFile plain("plain");
    plain.write("a file, not a folder");
    const std::string unmakeable = std::string(plain.path()) + "/state", home = plain.folder();
    struct Case
    {
        const char* name;
        const char* state; // XDG_STATE_HOME, or null for none
        const char* home;  // HOME, or null for none
        std::string reason;
        bool inMemory;
    };
    TempFile file("tree.txt");
    const std::string path = file.path();
    const Case cases[] = {
        {"state folder in memory", memory.c_str(), home.c_str(),
         "the folder " + memory + "/vesseltree/kept, where the old content of " + path +
             " would be kept while it is rewritten, is held in memory only and does not survive a restart",
         true},
        {"home in memory", nullptr, memory.c_str(),
         "the folder " + memory + "/.local/state/vesseltree/kept, where the old content of " + path +
             " would be kept while it is rewritten, is held in memory only and does not survive a restart",
         true},
        {"no home", nullptr, nullptr,
         "there is no folder to keep the old content of " + path +
             " in while it is rewritten: neither XDG_STATE_HOME nor HOME names one",
         false},
        {"relative state folder, relative home", "state", "home",
         "there is no folder to keep the old content of " + path +
             " in while it is rewritten: neither XDG_STATE_HOME nor HOME names one",
         false},
        {"state folder that cannot be made", unmakeable.c_str(), home.c_str(),
         "creating the folder " + unmakeable + "/vesseltree/kept to keep the old content of " + path +
             " in failed (Not a directory)",
         false},
    };
    file.write(exampleInternal);
    ASSERT_EQ(::link(file.path(), (file.folder() + "/alias").c_str()), 0);
    const ino_t inode = inodeOf(file.path());
    int skipped = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.inMemory && memory.empty())
        {
            ++skipped;
            continue;
        }
        const ChildOutcome refused = testsupport::inChild([&](std::string& why) {
            const ScopedEnv state("XDG_STATE_HOME", c.state), home("HOME", c.home);
            return bigTree().save(file.path(), 0, &why) ? 1 : 0;
        });
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(refused.text, c.reason);
        EXPECT_EQ(file.read(), exampleInternal);
        EXPECT_EQ(inodeOf(file.path()), inode);
        EXPECT_EQ(namesIn(file.folder()), (std::vector<std::string>{"alias", "tree.txt"}));
        if (!memory.empty())
        {
            EXPECT_TRUE(namesIn(memory).empty()) << "nothing is made in memory";
        }
    }
    if (!memory.empty())
        ::rmdir(memory.c_str());
    if (skipped)
        GTEST_SKIP() << "/dev/shm is not a tmpfs here: the cases of folders in memory did not run";
}

// The access list (a named user's rw, the owning group's r) and the user attributes of a tree file
// stay as they were, and so do its mode bits, whether it is replaced or rewritten in place; a file
// without an access list does not get one from its folder's default.
TEST(TreeFileReplace, AccessListsAndExtendedAttributesAreKept)
{
    using namespace testsupport;
    struct Case
    {
        const char* name;
        bool linked;          // rewritten in place
        bool byOwner;         // saved by the file's owner, another user, where the tests run as root
        bool folderDefault;   // the folder has a default access list
        bool fileAcl;         // the file has an access list
    };
    const Case cases[] = {
        {"replaced", false, false, false, true},
        {"rewritten in place", true, false, false, true},
        {"replaced by its owner", false, true, false, true},
        {"replaced in a folder with a default list", false, false, true, false},
    };
    const std::string acl =
        aclValue({{aclUserObj, 6}, {aclUser, 6, otherUser}, {aclGroupObj, 4}, {aclMask, 6}, {aclOther, 4}});
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile file("tree.txt");
        StateHome state;
        const std::string why = whyNoXattrs(file.folder());
        if (!why.empty())
            GTEST_SKIP() << why;
        file.write(exampleInternal);
        ASSERT_EQ(::chmod(file.path(), 0640), 0);
        // A value longer than most, as a long access list would be.
        ASSERT_TRUE(setXattr(file.path(), "user.note", std::string(300, 'k')));
        if (c.fileAcl)
        {
            ASSERT_TRUE(setXattr(file.path(), aclAccess, acl));
        }
        if (c.linked)
        {
            ASSERT_EQ(::link(file.path(), (file.folder() + "/alias").c_str()), 0);
        }
        if (c.folderDefault)
        {
            ASSERT_TRUE(setXattr(file.folder(), aclDefault,
                                 aclValue({{aclUserObj, 7}, {aclUser, 7, otherUser}, {aclGroupObj, 7}, {aclMask, 7},
                                           {aclOther, 5}})));
        }
        if (c.byOwner && ::geteuid() == 0)
        {
            ASSERT_EQ(::chown(file.path(), otherUser, otherGroup), 0);
            ASSERT_EQ(::chmod(file.folder().c_str(), 0777), 0);
        }
        struct stat before{};
        ASSERT_EQ(::stat(file.path(), &before), 0);
        const Xattrs attributes = xattrsOf(file.path());
        ASSERT_EQ(attributes.count("user.note"), 1u);
        EXPECT_EQ(before.st_mode & 07777, c.fileAcl ? 0664u : 0640u) << "the access list's mask is the group bits";

        const ChildOutcome saved = saveInChild(bigTree(), file.path(), {state.dir(), 0, c.byOwner});
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << otherUser;
        ASSERT_EQ(saved.status, 1) << saved.text;
        const struct stat after =
            expectOwnerGroupMode(file.path(), before.st_uid, before.st_gid, before.st_mode & 07777);
        EXPECT_EQ(after.st_ino == before.st_ino, c.linked) << "the way the file was saved";
        EXPECT_EQ(xattrsOf(file.path()), attributes);
        if (c.fileAcl)
        {
            EXPECT_EQ(xattrsOf(file.path())[aclAccess], acl);
        }
        Tree back(0.5);
        ASSERT_TRUE(back.load(file.path()));
        EXPECT_EQ(back.nodeCount(), bigTree().nodeCount());
        EXPECT_EQ(namesIn(file.folder()),
                  c.linked ? (std::vector<std::string>{"alias", "tree.txt"}) : std::vector<std::string>{"tree.txt"});
    }
}

// Whether a file of the destination's name existed when prepared, for callers that tell the user
// that such a file was left as it was.
TEST(FileReplace, TellsWhetherAFileOfTheNameExisted)
{
    TempFile file("tree.txt");
    const std::string f = file.folder();
    file.write("old");
    ASSERT_EQ(::mkdir((f + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((f + "/pipe").c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        bool prepared;
        bool existed;
    };
    const Case cases[] = {
        {file.path(), true, true},
        {f + "/new.txt", true, false},
        {f + "/missing/new.txt", false, false},
        {f + "/sub", false, true},
        {f + "/pipe", false, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.path);
        FileReplace replace;
        EXPECT_EQ(replace.prepare(c.path), c.prepared) << replace.problem();
        EXPECT_EQ(replace.hadOldFile(), c.existed);
    }
    EXPECT_EQ(file.read(), "old");
    EXPECT_EQ(namesIn(f), (std::vector<std::string>{"pipe", "sub", "tree.txt"}));
}

// Only a prepared save writes. After a prepare that failed (the file held by another save past the
// wait) and after the commit, there is no name to write through, and write and commit fail: the file
// keeps what it holds under both its names.
TEST(FileReplace, OnlyAPreparedSaveWrites)
{
    TempFile file("tree.txt");
    StateHome state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
    const testsupport::LockWait shortWait(std::chrono::milliseconds(100));
    const std::string alias = file.folder() + "/alias.txt";
    file.write("old");
    ASSERT_EQ(::link(file.path(), alias.c_str()), 0);

    FileReplace replace;
    {
        testsupport::OtherSave other(file.path());
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(replace.prepare(file.path()));
        EXPECT_EQ(replace.writtenName(), "");
        EXPECT_FALSE(replace.write("new"));
        EXPECT_FALSE(replace.commit());
        EXPECT_EQ(readFile(alias), "old");
    }
    ASSERT_TRUE(replace.prepare(file.path()) && replace.write("new") && replace.commit()) << replace.problem();
    EXPECT_EQ(replace.writtenName(), "");
    EXPECT_FALSE(replace.write("newer"));
    EXPECT_FALSE(replace.commit());
    EXPECT_EQ(readFile(alias), "new");
    EXPECT_EQ(namesIn(file.folder()), (std::vector<std::string>{"alias.txt", "tree.txt"}));
    EXPECT_TRUE(state.keptNames().empty());
}
