// Saving trees and volumes over files that a plain save gets wrong: a file rewritten in place whose
// name is given to a symbolic link meanwhile, a file mounted on its name that no rename can replace,
// a file its owner may write but not read, and two saves of one file rewritten in place at once. Each
// case runs for both savers, on real files.
#include "LoadedVolume.h"
#include "model/TreeFiles.h"
#include "support/ChildProcess.h"
#include "support/NiftiFiles.h"
#include "support/SaveLocks.h"
#include "support/StateHome.h"

#include "model/FileReplace.h"
#include "model/volume/VolumeFiles.h"

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using niftitest::Scratch;
using namespace testsupport;

namespace
{
// Noise voxels, 12 x 12 x 12, different for each seed.
Byte3DImage noise(std::vector<unsigned char>& voxels, unsigned int seed)
{
    voxels.resize(12 * 12 * 12);
    for (unsigned char& v : voxels)
        v = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
    return Byte3DImage{voxels.data(), {12, 12, 12}, {1, 1, 1}};
}

// A tree of its own for each version: the worked example moved along x by the version.
Tree versionTree(int version)
{
    Tree tree(0.5);
    tree.addBranch({treefiles::at(version, 0, 0), treefiles::at(version + 1, 0, 0),
                    treefiles::at(version + 2.5, 0, 0, 1.5f)});
    return tree;
}

// One of the two savers: its file name, and versions of a content (0 the old one, 1 and 2 newer ones),
// each saved through the saver itself and recognised whole in a file.
struct Saver
{
    const char* kind;
    const char* file;
    std::function<bool(std::string const& path, int version, std::string& why)> save;
    std::function<bool(std::string const& path, int version)> holds;
};

std::vector<Saver> savers()
{
    return {
        {"tree", "tree.txt",
         [](std::string const& path, int version, std::string& why) {
             return versionTree(version).save(path.c_str(), 0, &why);
         },
         [](std::string const& path, int version) {
             // The text that the version's save writes, as a new file of its own.
             treefiles::TempFile reference("reference.txt");
             std::string why;
             return versionTree(version).save(reference.path(), 0, &why) &&
                    treefiles::readFile(path) == reference.read();
         }},
        {"volume", "volume.nii.gz",
         [](std::string const& path, int version, std::string& why) {
             std::vector<unsigned char> voxels;
             Byte3DImage raster = noise(voxels, unsigned(version) + 1);
             return volumefiles::saveVolumeFile(path.c_str(), &raster, &why);
         },
         [](std::string const& path, int version) {
             std::vector<unsigned char> voxels;
             noise(voxels, unsigned(version) + 1);
             return niftitest::load(path).voxels == voxels;
         }},
    };
}

// What a step hook does to the folder while a save runs: at `step`, for the path that the step
// concerns when `path` is empty or that path, once.
struct Meanwhile
{
    FileReplace::Step step;
    std::string path;
    std::function<void()> act;
};
Meanwhile meanwhile;

void actMeanwhile(FileReplace::Step step, std::string const& path)
{
    if (meanwhile.act && step == meanwhile.step && (meanwhile.path.empty() || path == meanwhile.path))
    {
        const std::function<void()> act = std::move(meanwhile.act);
        meanwhile.act = nullptr;
        act();
    }
}

// Acts on the folder at a step of the saves within the scope.
struct ActingMeanwhile
{
    ActingMeanwhile(FileReplace::Step step, std::string path, std::function<void()> act)
    {
        meanwhile = {step, std::move(path), std::move(act)};
        FileReplace::observer = actMeanwhile;
    }
    ~ActingMeanwhile()
    {
        FileReplace::observer = nullptr;
        meanwhile.act = nullptr;
    }
};
} // namespace

// The in-place path holds on to the file it opened: when another user of the folder moves the file
// aside and puts a symbolic link in its place once its old content is copied, the save writes the file
// it meant, still reachable through its other names, and leaves the link's target alone.
TEST(SaveOverFiles, AFileSwappedForALinkWhileRewrittenInPlaceIsStillTheOneWritten)
{
    for (Saver const& saver : savers())
    {
        SCOPED_TRACE(saver.kind);
        Scratch scratch;
        StateHome state;
        const ScopedEnv stateHome("XDG_STATE_HOME", state.dir().c_str());
        const std::string file = saver.file, ending = file.substr(file.find('.'));
        const std::string path = scratch.path(file), alias = scratch.path("alias" + ending),
                          moved = scratch.path("moved" + ending), target = scratch.path("target");
        std::string why;
        ASSERT_TRUE(saver.save(path, 0, why)) << why;
        ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0); // two names: rewritten in place
        treefiles::writeFile(target, "any file the saver may write");

        {
            const ActingMeanwhile swap(FileReplace::Step::copyFolderFlushed, std::string(), [&] {
                ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            });
            EXPECT_TRUE(saver.save(path, 1, why)) << why;
        }
        EXPECT_EQ(treefiles::readFile(target), "any file the saver may write");
        EXPECT_TRUE(saver.holds(alias, 1)) << "the file meant holds the new content whole";
        EXPECT_EQ(inodeOf(alias), inodeOf(moved));
        struct stat link{};
        ASSERT_EQ(::lstat(path.c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays as it was put";
        EXPECT_TRUE(state.keptNames().empty());
    }
}

// A file bind-mounted onto its name, as a container mounts a single file, from the same file system or
// another one: the save rewrites the mounted file in place, whether the mount is there when the save
// begins or comes while the new content is written beside it; the file under the mount stays as it was.
TEST(SaveOverFiles, AFileMountedOnItsNameIsRewrittenInPlace)
{
    struct Case
    {
        const char* name;
        bool otherFileSystem; // the mounted file lies in /dev/shm
        bool mountedMeanwhile;
    };
    const Case cases[] = {
        {"same file system", false, false},
        {"another file system", true, false},
        {"mounted once the temporary is written", false, true},
    };
    const int cannotMount = 124;
    for (Saver const& saver : savers())
        for (Case const& c : cases)
        {
            SCOPED_TRACE(std::string(saver.kind) + ", " + c.name);
            Scratch scratch;
            StateHome state;
            const std::string path = scratch.path(saver.file);
            std::string mountedFolder = scratch.dir();
            char shm[] = "/dev/shm/vt-mounted-XXXXXX";
            if (c.otherFileSystem)
            {
                if (!::mkdtemp(shm))
                    GTEST_SKIP() << "no folder in /dev/shm";
                mountedFolder = shm;
            }
            const std::string file = saver.file, mountedName = "mounted" + file.substr(file.find('.'));
            const std::string mounted = mountedFolder + "/" + mountedName;
            std::string why;
            ASSERT_TRUE(saver.save(path, 0, why)) << why;
            ASSERT_TRUE(saver.save(mounted, 0, why)) << why;

            const ChildOutcome saved = inChild([&](std::string& text) {
                ::setenv("XDG_STATE_HOME", state.dir().c_str(), 1);
                // In a mount namespace of the child's own, so that nothing outside sees the mount.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    return cannotMount;
                const auto bind = [&] { return ::mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0; };
                if (!c.mountedMeanwhile && !bind())
                    return cannotMount;
                bool bound = !c.mountedMeanwhile;
                const ActingMeanwhile mount(FileReplace::Step::contentFlushed, std::string(), [&] {
                    if (c.mountedMeanwhile)
                        bound = bind();
                });
                const bool ok = saver.save(path, 1, text);
                return !bound ? cannotMount : ok ? 1 : 0;
            });
            const bool mountedWritten = saver.holds(mounted, 1);
            if (c.otherFileSystem)
            {
                ::unlink(mounted.c_str());
                ::rmdir(shm);
            }
            if (saved.status == cannotMount)
                GTEST_SKIP() << "mounting is refused here";
            EXPECT_EQ(saved.status, 1) << saved.text;
            EXPECT_TRUE(mountedWritten) << "the mounted file is written";
            EXPECT_TRUE(saver.holds(path, 0)) << "the file under the mount is left alone";
            std::vector<std::string> names{file};
            if (!c.otherFileSystem)
                names.push_back(mountedName);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(scratch.names(), names);
            EXPECT_TRUE(state.keptNames().empty());
        }
}

// A file that its owner may write but not read (mode 0200), and one with its set-user-ID bit, are
// replaced and keep their mode: the new content is written and checked before the file takes the old
// permissions.
TEST(SaveOverFiles, AFileItsOwnerMayWriteButNotReadIsReplacedAndKeepsItsMode)
{
    for (Saver const& saver : savers())
        for (const mode_t mode : {mode_t(0200), mode_t(04600)})
        {
            SCOPED_TRACE(std::string(saver.kind) + ", mode " + std::to_string(mode));
            Scratch scratch;
            StateHome state;
            const std::string path = scratch.path(saver.file);
            std::string why;
            ASSERT_TRUE(saver.save(path, 0, why)) << why;
            // The saver owns the file and its folder: where the tests run as root, another user.
            const bool root = ::geteuid() == 0;
            if (root)
            {
                ASSERT_EQ(::chown(scratch.dir().c_str(), otherUser, otherGroup), 0);
                ASSERT_EQ(::chown(path.c_str(), otherUser, otherGroup), 0);
            }
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            const ino_t before = inodeOf(path);

            const ChildOutcome saved = saveInChild(
                [&](std::string& text) { return saver.save(path, 1, text); }, {state.dir(), 0, true},
                scratch.dir());
            if (!saved.ran)
                GTEST_SKIP() << "cannot run as user " << otherUser;
            EXPECT_EQ(saved.status, 1) << saved.text;
            struct stat after{};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, mode);
            EXPECT_NE(after.st_ino, before) << "replaced, not rewritten in place";
            if (root)
            {
                EXPECT_EQ(after.st_uid, otherUser);
                EXPECT_TRUE(saver.holds(path, 1));
            }
            EXPECT_EQ(scratch.names(), std::vector<std::string>{saver.file});
            EXPECT_TRUE(state.keptNames().empty());
        }
}

namespace
{
// A pipe through which one process tells another that it may go on.
struct Signal
{
    int ends[2] = {-1, -1};
    Signal() { EXPECT_EQ(::pipe(ends), 0); }
    ~Signal()
    {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
    }
    Signal(Signal const&) = delete;
    Signal& operator=(Signal const&) = delete;

    void give() const { EXPECT_EQ(::write(ends[1], "!", 1), 1); }
    // In the process that does not give it, once the children that may give it are started.
    void closeGivingEnd()
    {
        ::close(ends[1]);
        ends[1] = -1;
    }
    // Whether it was given within `milliseconds`; false also when every process that could give it
    // is gone.
    bool awaited(int milliseconds) const
    {
        pollfd p{ends[0], POLLIN, 0};
        char c;
        return ::poll(&p, 1, milliseconds) == 1 && ::read(ends[0], &c, 1) == 1;
    }
};

// A file of two names in a scratch folder, which every save rewrites in place, holding the saver's
// version 0; copies of old contents are kept in a state folder of its own.
struct FileOfTwoNames
{
    explicit FileOfTwoNames(Saver const& saver)
        : file(saver.file), alias("alias" + file.substr(file.find('.'))), path(scratch.path(file)),
          aliasPath(scratch.path(alias))
    {
        std::string why;
        EXPECT_TRUE(saver.save(path, 0, why)) << why;
        EXPECT_EQ(::link(path.c_str(), aliasPath.c_str()), 0);
    }

    Scratch scratch;
    StateHome state;
    ScopedEnv stateHome{"XDG_STATE_HOME", state.dir().c_str()};
    const std::string file, alias; // their names
    const std::string path, aliasPath;
};
} // namespace

// Two saves of one file rewritten in place (a file of two names), the second begun in another process
// while the first has written its new content but not yet read it back: the second waits until the
// first is done, so the first finds its own content, and both say saved. The file then holds the
// second's content, whole under both names.
TEST(SaveOverFiles, TwoSavesOfOneFileRewrittenInPlaceTakeTurns)
{
    for (Saver const& saver : savers())
    {
        SCOPED_TRACE(saver.kind);
        const FileOfTwoNames f(saver);
        ASSERT_FALSE(HasFailure());
        std::string const &path = f.path, &alias = f.aliasPath;

        Signal written, resume;
        const RunningChild first = startChild([&](std::string& text) {
            // Held at its read-back until the second save is done, or for 2 s where the second waits.
            const ActingMeanwhile hold(FileReplace::Step::written, std::string(), [&] {
                written.give();
                resume.awaited(2000);
            });
            return saver.save(path, 1, text) ? 1 : 0;
        });
        written.closeGivingEnd();
        const bool firstWrote = written.awaited(60000);
        const ChildOutcome second =
            inChild([&](std::string& text) { return firstWrote && saver.save(path, 2, text) ? 1 : 0; });
        resume.give();
        const ChildOutcome firstOutcome = finishChild(first);
        ASSERT_TRUE(firstWrote) << "the first save never wrote: " << firstOutcome.text;

        EXPECT_EQ(firstOutcome.status, 1) << firstOutcome.text;
        EXPECT_EQ(second.status, 1) << second.text;
        EXPECT_TRUE(saver.holds(path, 2)) << "the save that ended last holds the file";
        EXPECT_TRUE(saver.holds(alias, 2));
        EXPECT_EQ(inodeOf(path), inodeOf(alias));
        EXPECT_TRUE(f.state.keptNames().empty());
    }
}

// A save that finds the file held by another save for longer than it waits refuses, says why, and
// changes nothing: the file keeps its content under both names, and no copy is left behind. Once the
// other save is done, the file is saved.
TEST(SaveOverFiles, ASaveOfAFileThatAnotherSaveHoldsWaitsABoundedTime)
{
    const LockWait shortWait(std::chrono::milliseconds(300));
    for (Saver const& saver : savers())
    {
        SCOPED_TRACE(saver.kind);
        const FileOfTwoNames f(saver);
        ASSERT_FALSE(HasFailure());
        std::string const &path = f.path, &alias = f.aliasPath;
        std::string why;

        OtherSave other(path);
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(saver.save(path, 1, why));
        EXPECT_NE(why.find(path + " is being saved by another program at the same time"), std::string::npos)
            << why;
        EXPECT_TRUE(saver.holds(path, 0));
        EXPECT_TRUE(saver.holds(alias, 0));
        EXPECT_EQ(inodeOf(path), inodeOf(alias));
        std::vector<std::string> names{f.file, f.alias};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(f.scratch.names(), names);
        EXPECT_TRUE(f.state.keptNames().empty());

        other.done();
        EXPECT_TRUE(saver.save(path, 1, why)) << why;
        EXPECT_TRUE(saver.holds(alias, 1));
    }
}
