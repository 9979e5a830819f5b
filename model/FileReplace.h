#pragma once

// Replacing a file without losing it on failure, nor when the machine stops part way. Where renaming
// changes nothing but the content, the new content goes to a temporary file beside the destination,
// with the old file's owner, group, permissions and extended attributes (access lists included),
// which takes the destination's place only once it is complete and on disk; the folder is flushed
// before the save counts as done. Where renaming would change more (a file of several names, an owner,
// group or attribute that cannot be kept) or is not possible (a folder the user may not write, a file
// mounted on its name), the file is rewritten in place, through the one descriptor it was opened with
// when the save was prepared. Its old content is first copied to a folder that survives a restart,
// "$XDG_STATE_HOME/vesseltree/kept" (by default "$HOME/.local/state/vesseltree/kept"), and flushed
// there; the copy is put back when the save fails, removed once the new content is on disk, and stays
// there after a crash. A device is written in place as it is.
//
// Saves of this program that rewrite one file in place take turns: each holds an exclusive lock
// (flock) on the file from before it copies the old content until the save ends, so that no save reads
// back, or puts back, what another wrote. A save waits for the lock a bounded time, then refuses and
// changes nothing. On a file system that takes no locks the save goes on unlocked.
//
// A save's steps, in the order of the functions that take them:
//  1. prepare: decide how the destination is written; open the temporary, or open, lock and copy aside
//     the file to be rewritten in place;
//  2. write, or a writer of the caller's own through writtenName(), and the caller's check of it;
//  3. commit (commitAll for several files that belong together): flush each new content to disk, with
//     a temporary's permissions set first; then put each temporary in its destination's place, the last
//     file first. Where the rename is refused because the destination turns out to be mounted on its
//     name (EBUSY, EXDEV), that destination is rewritten in place after all, as if so prepared, from
//     the temporary's content. Then flush the folders, and finish: remove the old file and the copy
//     of the old content;
//  or, at any failure, discard: every destination back to its old content.
#include <chrono>
#include <string>

struct stat;

class FileReplace
{
public:
    FileReplace() = default;
    FileReplace(FileReplace const&) = delete;
    FileReplace& operator=(FileReplace const&) = delete;
    ~FileReplace(); // abandons what was not committed, as discard does

    // Decides how `path` is written and prepares that. A new file, or one to be replaced: an empty
    // temporary beside it with the owner, group and extended attributes of the file it replaces, which
    // takes that file's permissions once the new content is written (a new file has those of any new
    // file). A file to be rewritten in place: the file opened and locked, and its old content copied
    // aside. Symbolic links are followed to the file they name, which need not exist yet, so that the
    // links stay. The temporary's name is short and hidden and ends in `ending`, the part of the
    // destination's name that a writer takes the file form from. False, with problem() saying why,
    // when the path cannot be written: a chain of links that does not end, a folder or another file
    // that is neither regular nor a device, a file that may not be written, a folder that does not
    // exist, a new file that cannot be created, an old content that cannot be copied aside to a place
    // on disk, a file that was replaced by another (a symbolic link, say) while it was being opened,
    // or a file that another save holds for longer than `lockWait`.
    bool prepare(std::string const& path, std::string const& ending = std::string());

    std::string const& destination() const { return destination_; }
    // Whether a file of the destination's name existed when it was prepared.
    bool hadOldFile() const { return hadOldFile_; }
    // Whether the destination is rewritten in place (its old content copied aside).
    bool inPlace() const { return !oldCopy_.empty(); }
    // Only between a successful prepare and the commit or discard: a name through which a writer that
    // opens files by name writes the new content. The temporary, or the device; for a file rewritten
    // in place, a link to the file opened when it was prepared (made on first use, in a private folder,
    // removed with the save), so that the writer reaches that file whatever has happened to its name
    // meanwhile; the link's name ends in the `ending` given to prepare. Empty, with problem() saying
    // why, where no such link can be made, and empty whenever no save is prepared.
    std::string const& writtenName();

    // Writes `content` as the whole new content. False, with problem() saying why, on failure.
    bool write(std::string const& content);
    // Records that a writer of the caller's own has finished writing the new content through
    // writtenName(), before the caller reads it back.
    void contentWritten();
    // Records that the caller's writer failed; `error` is the errno of its failing call, or 0 when
    // no call failed but the result is not what was to be written.
    void writeFailed(int error);

    // Flushes every file to disk and, only once all are flushed, puts the temporaries in their
    // destinations' places from the last to the first, so that a first file (such as a header) never
    // names a later one that is not complete. False on any failure, after every file was abandoned as
    // discard does, so that all destinations keep their old content.
    static bool commitAll(FileReplace* const* files, int count);
    bool commit();

    // Abandons the new content: removes the temporary, or puts the old content back into a file
    // rewritten in place. False when the old content cannot be put back; the copy is then kept, and
    // problem() says where.
    bool discard();

    // Why the last step failed, with the system's own error text; empty while nothing failed.
    std::string const& problem() const { return problem_; }
    // Whether a destination was left without its old content after a failure, as when the old
    // content could not be put back; problem() says where it is kept.
    bool destinationChanged() const { return changed_; }
    // The problems of several files, joined into one text.
    static std::string problemOf(FileReplace const* const* files, int count);

    // How long a save waits for another save of this program that holds the file it would rewrite in
    // place. Tests shorten it.
    static std::chrono::milliseconds lockWait;

    // The steps a save takes on disk, each reported once done with the file or folder it concerns,
    // so that tests can see their order or stop the process at one. No observer outside tests.
    enum class Step
    {
        copyFlushed,       // the copy of the old content of a file rewritten in place
        copyFolderFlushed, // the folder holding that copy
        truncated,         // by write(): the temporary, or the destination rewritten in place, emptied (a
                           // writer of the caller's own empties the file itself, unreported)
        written,           // the same, holding the new content, not yet checked by the caller
        contentFlushed,    // the same, its new content on disk
        placed,            // the destination, now the temporary that took its place
        folderFlushed,     // a destination's folder, after the temporary took its place
        copyRemoved,       // the copy of the old content, once the new content is on disk
    };
    using Observer = void (*)(Step step, std::string const& path);
    static Observer observer;

private:
    // prepare's choice of how the destination is written, and its preparation.
    bool decide(std::string const& path);
    bool keepOldCopy(struct stat const& expected);
    bool flush();
    bool moveIntoPlace();
    bool rewriteInPlace();
    static bool flushFolders(FileReplace* const* files, int count);
    void finish();
    void undoMove();
    int putOldContentBack();
    void closeFile();
    bool replacedMeanwhile(); // says so; false
    void fail(std::string const& what, int error);
    // The file the steps concern: the temporary, or the destination.
    std::string const& target() const { return temporary_.empty() ? destination_ : temporary_; }

    std::string destination_;
    std::string ending_;
    std::string temporary_; // empty when written in place or put in place without an old file
    std::string oldCopy_;   // in place: the copy of the old content, in the folder for such copies
    std::string linked_;    // in place: writtenName(), once made
    // The file the new content goes to, opened when prepared: the temporary, or the destination
    // rewritten in place (locked); -1 for a device.
    int fd_ = -1;
    // The permissions a temporary replacing an old file takes once its content is written; -1 for
    // none.
    int modeAtCommit_ = -1;
    bool prepared_ = false; // from a successful prepare until the commit or discard
    std::string problem_;
    bool changed_ = false;
    // How the temporary took the destination's place: exchanged with the old file, which then stays
    // under the temporary's name until the save is complete, or renamed over it.
    enum class Placed
    {
        no,
        exchanged,
        renamed
    } placed_ = Placed::no;
    bool hadOldFile_ = false; // a file (of any kind) of the destination's name existed when prepared
};
