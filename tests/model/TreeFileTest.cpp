/*
 * Tests for saving and loading trees in two text variants: format 0 writes every node and then
 * each branch as a list of node indices, and format 1 writes each branch as its own list of node
 * records. The save tests compare exact bytes and check what happens to an existing file, folder,
 * pipe, device, link or permission when a save succeeds or fails. The load tests cover round
 * trips, free whitespace and number reading, and malformed input, which must fail with the tree
 * left unchanged. Every test works in a TempFile of its own, with exampleTree, exampleInternal and
 * exampleSimple as the shared reference data.
 */
#include "TreeFiles.h"
#include "support/ChildProcess.h"
#include "support/StateHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <string>
#include <vector>

using namespace treefiles;

namespace
{
// Compares two trees exactly, node by node and branch by branch. The index lists are compared
// position by position, so the same nodes in a different order count as a difference.
void expectSameTree(Tree const& a, Tree const& b)
{
    // An ASSERT in a void helper returns only from this helper, so the calling test still goes on
    // after a count mismatch.
    ASSERT_EQ(a.nodeCount(), b.nodeCount());
    ASSERT_EQ(a.count(), b.count());
    for (unsigned int n = 0; n < a.nodeCount(); ++n)
    {
        EXPECT_EQ(a.node(n).x, b.node(n).x) << "node " << n;
        EXPECT_EQ(a.node(n).y, b.node(n).y) << "node " << n;
        EXPECT_EQ(a.node(n).z, b.node(n).z) << "node " << n;
        EXPECT_EQ(a.node(n).connections, b.node(n).connections) << "node " << n;
        EXPECT_EQ(a.node(n).diameter, b.node(n).diameter) << "node " << n;
    }
    for (unsigned int br = 0; br < a.count(); ++br)
    {
        ASSERT_EQ(a.count(br), b.count(br));
        for (int p = 0; p < a.count(br); ++p)
            EXPECT_EQ(a.nodeIndex(br, p), b.nodeIndex(br, p));
    }
}

// Decimal comma and digit grouping, as a German-style global locale would give.
struct CommaPunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // A grouping of "\3" puts digits in threes, so a stream using this locale would print 1234567
    // as "1.234.567".
    std::string do_grouping() const override { return "\3"; }
};

// Swaps the global locale for one scope. std::locale::global returns the locale it replaces, and
// the destructor puts that locale back, so later tests see the original even when an assertion
// leaves the test early.
class GlobalLocale
{
public:
    explicit GlobalLocale(std::locale const& l) : previous_(std::locale::global(l)) {}
    ~GlobalLocale() { std::locale::global(previous_); }

private:
    std::locale previous_;
};
} // namespace

// Both formats are written to the same path one after the other. The second save replaces the
// first file completely rather than appending to it.
TEST(TreeFileSave, WritesTheWorkedExamplesByteForByte)
{
    TempFile file("tree.txt");
    ASSERT_TRUE(exampleTree().save(file.path(), 0));
    EXPECT_EQ(file.read(), exampleInternal);
    ASSERT_TRUE(exampleTree().save(file.path(), 1));
    EXPECT_EQ(file.read(), exampleSimple);
}

TEST(TreeFileSave, NumbersUseSixSignificantDigitsWhateverTheLocale)
{
    // With the comma locale active, the expected text still has '.' decimals and no grouping.
    // Numbers are written with six significant digits in exponent-or-plain style: 1234567 gives
    // 1.23457e+06, 1234.5678 gives 1234.57, and 0.00001 gives 1e-05.
    GlobalLocale comma(std::locale(std::locale::classic(), new CommaPunct));
    Tree t(0.5);
    t.addBranch({at(0.0001, 0.00001, 1234567), at(1234.5678, -0.5, 100000, 0.1f)});
    TempFile file("tree.txt");
    ASSERT_TRUE(t.save(file.path(), 0));
    EXPECT_EQ(file.read(), "@TreeSkeleton2014_Internal\n"
                           "@NumberOfAllNodes 2\n"
                           "\t0.0001 1e-05 1.23457e+06 1 0\n"
                           "\t1234.57 -0.5 100000 1 0.1\n"
                           "@NumberOfBranches 1\n"
                           "\t2 0 1\n");
    // The reloaded values are the rounded ones, so node 0's z reads back as 1234570, not 1234567.
    Tree back(0.5);
    ASSERT_TRUE(back.load(file.path()));
    EXPECT_DOUBLE_EQ(back.node(1).x, 1234.57);
    EXPECT_DOUBLE_EQ(back.node(0).z, 1234570);
}

// An empty tree still saves with zero counts. A file with zero nodes is rejected on load, and t
// must keep the example tree.
TEST(TreeFileSave, EmptyTreeWritesZeroCountsThatDoNotLoad)
{
    TempFile file("tree.txt");
    ASSERT_TRUE(Tree(0.5).save(file.path(), 0));
    EXPECT_EQ(file.read(), "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 0\n@NumberOfBranches 0\n");
    Tree t = exampleTree();
    EXPECT_FALSE(t.load(file.path()));
    expectSameTree(t, exampleTree());
}

// Each failed save must return false and leave the folder's listing as it was, with no leftover
// temporary or partial file beside the target.
TEST(TreeFileSave, FailuresAreReportedAndLeaveFilesAlone)
{
    TempFile file("tree.txt");
    file.write("keep me");
    EXPECT_FALSE(exampleTree().save(file.path(), 2)) << "unknown format";
    EXPECT_EQ(file.read(), "keep me");
    EXPECT_FALSE(exampleTree().save("/nonexistent-dir/tree.txt", 0));
    // Saving to a path that names a folder fails; afterwards the folder still holds only tree.txt.
    EXPECT_FALSE(exampleTree().save(file.folder().c_str(), 0)) << "a folder";
    EXPECT_EQ(namesIn(file.folder()), std::vector<std::string>{"tree.txt"});
    const std::string pipe = file.folder() + "/pipe.txt";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A FIFO is refused instead of opened, because opening it for writing would block until some
    // reader appears.
    EXPECT_FALSE(exampleTree().save(pipe.c_str(), 0)) << "a pipe, which would wait for a reader";
    EXPECT_EQ(namesIn(file.folder()), (std::vector<std::string>{"pipe.txt", "tree.txt"}));

    // A device is written in place, not replaced; every write to this one fails. Root gets a device
    // node of its own, so that a fault here cannot replace the system's.
    std::string full = "/dev/full";
    if (geteuid() == 0)
    {
        full = file.folder() + "/full";
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    // Where the device cannot be opened for writing, the device check is skipped.
    if (std::FILE* device = std::fopen(full.c_str(), "wb"))
    {
        std::fclose(device);
        EXPECT_FALSE(exampleTree().save(full.c_str(), 0)) << "a write error must not pass as success";
        struct stat info;
        ASSERT_EQ(stat(full.c_str(), &info), 0);
        // The node is still a character device, so the save wrote into it rather than putting a
        // regular file in its place.
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

// Five cases, each tried with both formats. Each one overwrites node 2 of the example tree with a
// record holding one non-finite value.
TEST(TreeFileSave, NonFiniteValuesAreRefusedAndLeaveTheFileAlone)
{
    // Written as "nan" or "inf", such a tree would not load again.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        NodeIn3D node;
    };
    const Case cases[] = {
        {"x not a number", {nan, 0, 0, 1, 0}},
        {"y infinite", {0, inf, 0, 1, 0}},
        {"z minus infinite", {0, 0, -inf, 1, 0}},
        {"diameter not a number", {0, 0, 0, 1, std::numeric_limits<float>::quiet_NaN()}},
        {"diameter infinite", {0, 0, 0, 1, std::numeric_limits<float>::infinity()}},
    };
    TempFile file("tree.txt");
    for (Case const& c : cases)
        for (unsigned int format : {0u, 1u})
        {
            file.write("keep me");
            Tree t = exampleTree();
            // setNode accepts non-finite values; only save refuses them.
            ASSERT_TRUE(t.setNode(c.node, 2));
            EXPECT_FALSE(t.save(file.path(), format)) << c.name << ", format " << format;
            EXPECT_EQ(file.read(), "keep me") << c.name;
        }
    // After all ten refused saves, the folder still holds just the target file.
    EXPECT_EQ(namesIn(file.folder()), std::vector<std::string>{"tree.txt"});
}

// The 500 node records come to several thousand bytes, well past the 4096-byte limit set below.
// The small example tree fits within that limit.
TEST(TreeFileSave, AFailedWriteLeavesTheOldFileAndNoOtherBehind)
{
    // A file size limit makes writing fail part way, as a full disk does.
    Tree big(0.5);
    std::vector<NodeIn3D> nodes;
    for (int i = 0; i < 500; ++i)
        nodes.push_back(at(i * 1.5, 2, 3, 0.5f));
    big.addBranch(nodes);
    TempFile file("tree.txt");
    file.write(exampleInternal);

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 4096;
    // With SIGXFSZ ignored, going over the size limit makes the write return an error instead of
    // ending the process.
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    // No ASSERT sits between setting the limit and restoring it, so an early return cannot leave
    // the limit in force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool savedBig = big.save(file.path(), 0);
    const std::string afterBig = file.read();
    const std::vector<std::string> namesAfterBig = namesIn(file.folder());
    const bool savedSmall = exampleTree().save(file.path(), 1);
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(savedBig);
    // The big save failed part way, yet the old content is still there and nothing else was left
    // in the folder.
    EXPECT_EQ(afterBig, exampleInternal);
    EXPECT_EQ(namesAfterBig, std::vector<std::string>{"tree.txt"});
    EXPECT_TRUE(savedSmall) << "a file within the limit is written";
    EXPECT_EQ(file.read(), exampleSimple);
}

TEST(TreeFileSave, ReplacingKeepsLinksAndPermissions)
{
    TempFile file("tree.txt");
    // A new file gets mode 0666 & ~022 = 0644.
    const mode_t previousMask = umask(022);
    const bool createdNew = exampleTree().save(file.path(), 0);
    umask(previousMask);
    ASSERT_TRUE(createdNew);
    struct stat info;
    ASSERT_EQ(stat(file.path(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "a new file gets 0666 less the umask";

    // The file is set to 0640 before it is replaced, to show that the replacement keeps that mode
    // instead of getting 0644 again.
    ASSERT_EQ(chmod(file.path(), 0640), 0);
    ASSERT_TRUE(exampleTree().save(file.path(), 1));
    ASSERT_EQ(stat(file.path(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";
    EXPECT_EQ(file.read(), exampleSimple);

    // Links, relative to their own folder, to an existing file and to one not there yet: the file is
    // written where the link points, and the link stays.
    const std::string sub = file.folder() + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string link = file.folder() + "/link.txt", dangling = file.folder() + "/dangling.txt";
    // This makes a chain of two links, each with a relative target resolved from the link's own
    // folder: link.txt points to sub/up.txt, which points to ../tree.txt.
    ASSERT_EQ(symlink("../tree.txt", (sub + "/up.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub/up.txt", link.c_str()), 0);
    // This link points to sub/new.txt, which does not exist yet. Saving through it creates that
    // file inside sub.
    ASSERT_EQ(symlink("sub/new.txt", dangling.c_str()), 0);
    ASSERT_TRUE(exampleTree().save(link.c_str(), 0));
    ASSERT_TRUE(exampleTree().save(dangling.c_str(), 1));
    EXPECT_EQ(file.read(), exampleInternal);
    EXPECT_EQ(readFile(sub + "/new.txt"), exampleSimple);
    // All three links are still links after the saves, so the writes went through them instead of
    // replacing them.
    for (std::string const& path : {link, dangling, sub + "/up.txt"})
    {
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << path;
    }
    EXPECT_EQ(namesIn(file.folder()), (std::vector<std::string>{"dangling.txt", "link.txt", "sub", "tree.txt"}));
    EXPECT_EQ(namesIn(sub), (std::vector<std::string>{"new.txt", "up.txt"}));

    const std::string loop = file.folder() + "/loop.txt";
    // A link that points to itself cannot be resolved, so saving through it fails.
    ASSERT_EQ(symlink("loop.txt", loop.c_str()), 0);
    EXPECT_FALSE(exampleTree().save(loop.c_str(), 0));
}

// Each case sets the file's mode, then the folder's mode, then saves in a child process. The
// child's return value, 1 or 0, says whether the save succeeded.
TEST(TreeFileSave, WhatTheUserMayWriteIsSavedAndNothingElse)
{
    // Run as an unprivileged user (another one where the tests run as root, who may write anything).
    // A writable file in a folder the user may not write is rewritten in place; a file that may not
    // be written, and a new file in such a folder, are refused with the system's reason.
    struct Case
    {
        const char* name;
        // The folder mode is applied after the file is written, so the file can still be prepared
        // inside a folder that is later made read-only.
        mode_t folderMode, fileMode; // fileMode 0: no file yet
        bool saved;
        // The expected message is step + folder + reason, for example "opening " + folder +
        // "/tree.txt for writing failed (Permission denied)".
        const char* reason; // where not saved, after the file's or the folder's name
    };
    const Case cases[] = {
        {"read-only file", 0777, 0444, false, "/tree.txt for writing failed (Permission denied)"},
        {"writable file in a read-only folder", 0555, 0666, true, ""},
        {"new file in a read-only folder", 0555, 0, false, " failed (Permission denied)"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFile file("tree.txt");
        // The save is pointed at this folder through XDG_STATE_HOME, where it keeps its copy of
        // the old content.
        testsupport::StateHome state;
        struct stat before{};
        if (c.fileMode)
        {
            file.write("keep me");
            ASSERT_EQ(chmod(file.path(), c.fileMode), 0);
            ASSERT_EQ(stat(file.path(), &before), 0);
        }
        ASSERT_EQ(chmod(file.folder().c_str(), c.folderMode), 0);
        const testsupport::ChildOutcome saved = testsupport::inChild(
            [&](std::string& why) {
                setenv("XDG_STATE_HOME", state.dir().c_str(), 1);
                return exampleTree().save(file.path(), 0, &why) ? 1 : 0;
            },
            true);
        // If the child could not run as the other user, the permissions would not restrict it, so
        // the test is skipped instead of failed.
        if (!saved.ran)
            GTEST_SKIP() << "cannot run as user " << testsupport::otherUser << " to make permissions bind";
        EXPECT_EQ(saved.status, c.saved ? 1 : 0) << saved.text;
        if (c.saved)
        {
            EXPECT_EQ(file.read(), exampleInternal);
            struct stat after{};
            ASSERT_EQ(stat(file.path(), &after), 0);
            // The inode number is unchanged, so the file was rewritten in place; a read-only
            // folder would not allow a replacement file to be created.
            EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
        }
        else
        {
            // In the new-file case there is no file at all, and readFile returns "" for a path it
            // cannot open.
            EXPECT_EQ(file.read(), c.fileMode ? "keep me" : "");
            const std::string step = c.fileMode ? "opening " : "creating a file in ";
            EXPECT_EQ(saved.text, step + file.folder() + c.reason);
        }
        // In the new-file case the folder stays empty.
        EXPECT_EQ(namesIn(file.folder()), c.fileMode ? std::vector<std::string>{"tree.txt"} : std::vector<std::string>{});
        // keptNames must be empty whether the save succeeded or failed.
        EXPECT_TRUE(state.keptNames().empty()) << "the copy of the old content is removed";
    }
}

TEST(TreeFileLoad, RoundTripsBothVariants)
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0), at(3, 0, 0)});
    t.addBranch({at(1.1, 0.2, 0), at(1, 1, 0), at(1, 2, 0.123456789)});
    t.addBranch({at(3, 0, 0), at(3, 1, 0)});
    t.setDiameter(4, 2.75);

    TempFile file("tree.txt");
    ASSERT_TRUE(t.save(file.path(), 0));
    // The tolerance given to the constructor, 7.0, is kept after the load.
    Tree internal(7.0);
    ASSERT_TRUE(internal.load(file.path()));
    EXPECT_EQ(internal.getMergeTolerance(), 7.0);
    ASSERT_EQ(internal.nodeCount(), t.nodeCount());
    ASSERT_EQ(internal.count(), t.count());
    for (unsigned int n = 0; n < t.nodeCount(); ++n)
    {
        EXPECT_EQ(internal.node(n).connections, t.node(n).connections);
        // z is compared within 1e-6 because six significant digits turn 0.123456789 into 0.123457.
        EXPECT_NEAR(internal.node(n).z, t.node(n).z, 1e-6);
        EXPECT_EQ(internal.node(n).diameter, t.node(n).diameter);
    }
    for (unsigned int b = 0; b < t.count(); ++b)
        EXPECT_EQ(internal.branch(b).size(), t.branch(b).size());

    // The Simple variant rebuilds through insertion: shared ends merge again, counts are recomputed.
    ASSERT_TRUE(t.save(file.path(), 1));
    // The tree's own tolerance is only 0.001. The shared ends still merge, because the Simple load
    // merges ends within 0.5, as the next test shows.
    Tree simple(0.001);
    ASSERT_TRUE(simple.load(file.path()));
    EXPECT_EQ(simple.nodeCount(), t.nodeCount());
    EXPECT_EQ(simple.count(), t.count());
    // Only (1, 0, 0) gets three connections: its own two plus the start (1.1, 0.2, 0), which lies
    // within 0.5 of it on every axis. The end (3, 0, 0) shared by the first and third branches has
    // two.
    unsigned int joints = 0;
    for (unsigned int n = 0; n < simple.nodeCount(); ++n)
        joints += simple.node(n).connections == 3;
    EXPECT_EQ(joints, 1u);
    // Reloaded nodes are numbered in insertion order: (1, 1, 0) is now node 2.
    EXPECT_EQ(simple.node(2).y, 1.0);
    // The diameter set on (1, 1, 0) stays with that node under its new number.
    EXPECT_EQ(simple.node(2).diameter, 2.75f);
}

TEST(TreeFileLoad, SimpleVariantMergesEndsWithinHalfAUnit)
{
    TempFile file("tree.txt");
    file.write("@TreeSkeleton2014_Simple\n@NumberOfBranches 2\n"
               "@NumberOfNodes 2\n\t0 0 0 9 0\n\t5 0 0 9 0\n"
               "@NumberOfNodes 1\n\t5.4 0.4 -0.4 9 3\n");
    // The single node (5.4, 0.4, -0.4) is within 0.5 of (5, 0, 0) on every axis. It merges there,
    // giving node 1 two connections and the later diameter, 3.
    Tree t(0.001);
    ASSERT_TRUE(t.load(file.path()));
    EXPECT_EQ(t.nodeCount(), 2u);
    EXPECT_EQ(t.count(), 2u);
    EXPECT_EQ(t.node(1).connections, 2u) << "counts in the file are ignored";
    EXPECT_EQ(t.node(1).diameter, 3.0f);
    // Node 0 is an end of one branch only, so it has 1 connection, whatever the file says (9).
    EXPECT_EQ(t.node(0).connections, 1u);
}

TEST(TreeFileLoad, LayoutOfWhiteSpaceDoesNotMatter)
{
    TempFile file("tree.txt");
    // Keywords, counts and numbers are separate whitespace tokens, in any arrangement of spaces,
    // tabs and line breaks. Reading stops after the announced last branch index.
    file.write("\n  @TreeSkeleton2014_Internal @NumberOfAllNodes\t3\n\n0 0 0 1 0 1 0 0\n 2 0 2.5 0 0 1 "
               "1.5 @NumberOfBranches 1 3\n0\n1\t2   trailing words are never read");
    Tree t(0.5);
    ASSERT_TRUE(t.load(file.path()));
    expectSameTree(t, exampleTree());
}

// Each case loads into a copy of the example tree. The failed load must leave every node and
// branch as they were.
TEST(TreeFileLoad, MalformedFilesFailAndLeaveTheTreeUnchanged)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // A valid start with two nodes. The cases built on it break only the branch section, for
    // example index 2, which equals the node count.
    const std::string header = "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 2\n\t0 0 0 1 0\n\t1 0 0 1 0\n";
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"unknown variant", "@TreeSkeleton2015_Internal\n"},
        {"variant in other case", "@treeskeleton2014_internal\n@NumberOfAllNodes 1\n\t0 0 0 0 0\n"
                                  "@NumberOfBranches 1\n\t1 0\n"},
        {"keyword in other case", "@TreeSkeleton2014_Internal\n@numberofallnodes 1\n\t0 0 0 0 0\n"
                                  "@NumberOfBranches 1\n\t1 0\n"},
        {"count glued to keyword", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes1\n\t0 0 0 0 0\n"
                                   "@NumberOfBranches 1\n\t1 0\n"},
        {"no nodes", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 0\n@NumberOfBranches 1\n\t1 0\n"},
        {"negative node count", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes -3\n"},
        {"nodes without branches", header + "@NumberOfBranches 0\n"},
        {"missing branch keyword", header + "\t2 0 1\n"},
        {"index equal to node count", header + "@NumberOfBranches 1\n\t2 0 2\n"},
        {"negative index", header + "@NumberOfBranches 1\n\t2 0 -1\n"},
        {"negative connection count", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 2\n\t0 0 0 1 0\n"
                                      "\t1 0 0 -1 0\n@NumberOfBranches 1\n\t2 0 1\n"},
        {"connection count beyond unsigned", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 1\n"
                                             "\t0 0 0 4294967296 0\n@NumberOfBranches 1\n\t1 0\n"},
        {"empty branch", header + "@NumberOfBranches 1\n\t0\n"},
        {"branch announces more indices", header + "@NumberOfBranches 2\n\t3 0 1\n\t2 0 1\n"},
        {"fewer branches than announced", header + "@NumberOfBranches 2\n\t2 0 1\n"},
        {"node record cut short", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 2\n\t0 0 0 1 0\n\t1 0\n"},
        {"letters for a number", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 1\n\tx 0 0 1 0\n"
                                 "@NumberOfBranches 1\n\t1 0\n"},
        {"comma decimal", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 1\n\t0,5 0 0 1 0\n"
                          "@NumberOfBranches 1\n\t1 0\n"},
        {"huge node count", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 2000000000\n\t0 0 0 1 0\n"},
        {"node count beyond int", "@TreeSkeleton2014_Internal\n@NumberOfAllNodes 99999999999\n"},
        {"huge branch length", header + "@NumberOfBranches 1\n\t2000000000 0 1\n"},
        {"simple without branches", "@TreeSkeleton2014_Simple\n@NumberOfBranches 0\n"},
        {"simple wrong node keyword", "@TreeSkeleton2014_Simple\n@NumberOfBranches 1\n"
                                      "@NumberOfAllNodes 1\n\t0 0 0 1 0\n"},
        {"simple branch of no nodes", "@TreeSkeleton2014_Simple\n@NumberOfBranches 1\n@NumberOfNodes 0\n"},
        {"simple second branch missing", "@TreeSkeleton2014_Simple\n@NumberOfBranches 2\n"
                                         "@NumberOfNodes 1\n\t0 0 0 1 0\n"},
        {"simple negative connection count", "@TreeSkeleton2014_Simple\n@NumberOfBranches 1\n"
                                             "@NumberOfNodes 1\n\t0 0 0 -1 0\n"},
        {"simple huge node count", "@TreeSkeleton2014_Simple\n@NumberOfBranches 1\n"
                                   "@NumberOfNodes 2000000000\n\t0 0 0 1 0\n"},
    };
    TempFile file("tree.txt");
    for (Case const& c : cases)
    {
        file.write(c.text);
        Tree t = exampleTree();
        EXPECT_FALSE(t.load(file.path())) << c.name;
        expectSameTree(t, exampleTree());
    }
    Tree t = exampleTree();
    // A path in a folder that does not exist fails in the same way, without changing the tree.
    EXPECT_FALSE(t.load("/nonexistent-dir/tree.txt"));
    expectSameTree(t, exampleTree());
}

TEST(TreeFileLoad, ReadsNumbersAsAStreamDoes)
{
    // An integer read stops before ".5", which then starts the next number.
    TempFile file("tree.txt");
    // The node count reads as 1 from "1.5"; then ".5 0 0 1 0" becomes node 0 with x = 0.5. The
    // branch section that follows is valid.
    file.write("@TreeSkeleton2014_Internal\n@NumberOfAllNodes 1.5 0 0 1 0\n@NumberOfBranches 1\n\t1 0\n");
    Tree t(0.5);
    ASSERT_TRUE(t.load(file.path()));
    EXPECT_EQ(t.nodeCount(), 1u);
    EXPECT_DOUBLE_EQ(t.node(0).x, 0.5);

    // With a comma decimal point as the global locale, "2.5" and "1.5" still load as 2.5 and 1.5,
    // so loading does not use the global locale.
    GlobalLocale comma(std::locale(std::locale::classic(), new CommaPunct));
    file.write(exampleInternal);
    Tree u(0.5);
    ASSERT_TRUE(u.load(file.path()));
    EXPECT_EQ(u.node(2).x, 2.5);
    EXPECT_EQ(u.node(2).diameter, 1.5f);
}
