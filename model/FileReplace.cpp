// The careful save, its functions in the order of its steps (see FileReplace.h): prepare (with
// keepOldCopy for a file rewritten in place), the new content (writtenName, write), the commit (flush,
// moveIntoPlace with its fallback rewriteInPlace, flushFolders, finish) and, on failure, discard. The
// bytes, the attributes a replacing file takes and the folder for old contents are in FileBytes,
// FileAttributes and KeptCopies.
#include "FileReplace.h"

#include "model/FileAttributes.h"
#include "model/FileBytes.h"
#include "model/KeptCopies.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

using fileattributes::OldFile;
using filebytes::errorText;

FileReplace::Observer FileReplace::observer = nullptr;
std::chrono::milliseconds FileReplace::lockWait{10000};

namespace
{
void report(FileReplace::Step step, std::string const& path)
{
    if (FileReplace::observer)
        FileReplace::observer(step, path);
}

std::string folderOf(std::string const& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder as a message names it.
std::string folderName(std::string const& path)
{
    const std::string folder = folderOf(path);
    return folder.empty() ? std::string(".") : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
}

// The path with symbolic links followed to the file they name (which need not exist yet). Empty for
// a chain of links that does not end.
std::string followLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::vector<char> buffer(256);
        ssize_t length;
        while ((length = ::readlink(path.c_str(), buffer.data(), buffer.size())) == ssize_t(buffer.size()))
            buffer.resize(buffer.size() * 2);
        if (length <= 0)
            return path;
        std::string target(buffer.data(), std::size_t(length));
        path = target[0] == '/' ? target : folderOf(path) + target;
    }
    return std::string();
}

// Whether the file is mounted on its name on its own, as a container mounts a single file: no rename
// can replace it. Told by the kernel where it knows mount roots, else by a device other than its
// folder's.
bool mountedOnItsName(std::string const& path, struct stat const& info)
{
    struct statx x;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, 0, &x) == 0 &&
        (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat folder;
    return ::stat(folderName(path).c_str(), &folder) == 0 && folder.st_dev != info.st_dev;
}

bool sameFile(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Beside
{
    created,
    failed,     // `error` says why
    unfaithful, // created, but without the old file's owner, group, permissions or extended
                // attributes, and removed again
};

// Creates a new empty file under an unused hidden name in the destination's folder, a short random
// stem and `ending` within the folder's limit on names, and opens it as `fd`. A file replacing `old`
// gets its owner, group, permissions and extended attributes, but stays readable and writable by its
// owner until its content is written (and read back, where the caller checks it); a new one has the
// permissions of any new file in the folder.
Beside createBeside(std::string const& destination, std::string const& ending, OldFile const* old,
                    std::string& name, int& fd, int& error)
{
    static thread_local std::mt19937_64 random(static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (std::int64_t(::getpid()) << 32)));
    const std::string folder = folderOf(destination);
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const long stem = std::max(1L, std::min(10L, limit - 1 - long(ending.size())));
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = folder + ".";
        for (long i = 0; i < stem; ++i)
            name += letters[random() % (sizeof(letters) - 1)];
        name += ending;
        // A replacing file is private until it has the old file's permissions.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            error = errno;
            break;
        }
        const mode_t writable = S_IRUSR | S_IWUSR;
        const bool faithful = !old || (fileattributes::takeAttributes(fd, *old) &&
                                       ((old->info.st_mode & writable) == writable ||
                                        ::fchmod(fd, (old->info.st_mode & 07777) | writable) == 0));
        if (faithful)
            return Beside::created;
        error = errno;
        ::close(fd);
        fd = -1;
        ::unlink(name.c_str());
        name.clear();
        return Beside::unfaithful;
    }
    fd = -1;
    name.clear();
    return Beside::failed;
}

std::string joined(std::string const& a, std::string const& b)
{
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// A name through which a writer that opens files by name reaches the open file `fd`: a symbolic link to
// it in /proc, in a private folder of its own, named "file" and the ending the writer takes the file
// form from. Empty, with `error`, where none can be made or it does not reach the file.
std::string nameOfOpenFile(int fd, std::string const& ending, int& error)
{
    char const* temporaries = std::getenv("TMPDIR");
    std::string folder = temporaries && temporaries[0] == '/' ? temporaries : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += "/vesseltree-XXXXXX";
    if (!::mkdtemp(&folder[0]))
    {
        error = errno;
        return std::string();
    }
    const std::string link = folder + "/file" + ending;
    struct stat opened, reached;
    error = ::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) != 0 ? errno
            : ::stat(link.c_str(), &reached) != 0 || ::fstat(fd, &opened) != 0          ? errno
            : !sameFile(opened, reached)                                                  ? ENOENT
                                                                                          : 0;
    if (!error)
        return link;
    ::unlink(link.c_str());
    ::rmdir(folder.c_str());
    return std::string();
}

// Takes this save's exclusive lock on the open file, waiting up to `wait` while another save holds it.
// True when held, and where the file system takes no locks (the save then goes on unlocked, as saves
// always did there); false when the wait ran out.
bool lockForThisSave(int fd, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}
} // namespace

FileReplace::~FileReplace()
{
    discard();
}

void FileReplace::fail(std::string const& what, int error)
{
    problem_ = joined(problem_, what + " failed (" + errorText(error) + ")");
}

// ---- 1. Prepare ----

bool FileReplace::prepare(std::string const& path, std::string const& ending)
{
    discard();
    problem_.clear();
    changed_ = false;
    hadOldFile_ = false;
    ending_ = ending;
    prepared_ = decide(path);
    return prepared_;
}

bool FileReplace::decide(std::string const& path)
{
    destination_ = followLinks(path);
    if (destination_.empty())
    {
        destination_ = path;
        hadOldFile_ = true; // the links
        fail("following the links of " + path, ELOOP);
        return false;
    }
    OldFile old;
    struct stat& info = old.info;
    int error = 0;
    if (::stat(destination_.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
        {
            fail("opening " + destination_, errno);
            return false;
        }
        if (createBeside(destination_, ending_, nullptr, temporary_, fd_, error) == Beside::created)
            return true;
        if (error == ENOENT)
            problem_ = "the folder " + folderName(destination_) + " does not exist";
        else
            fail("creating a file in " + folderName(destination_), error);
        return false;
    }
    hadOldFile_ = true;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return true; // renaming would replace the device itself
    if (S_ISDIR(info.st_mode))
    {
        fail("opening " + destination_ + " for writing", EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        problem_ = destination_ + " is neither a regular file nor a device";
        return false;
    }
    // A file that may not be written is not replaced, even where its folder would allow it.
    if (::faccessat(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0)
    {
        fail("opening " + destination_ + " for writing", errno);
        return false;
    }
    // A new file in its place would leave the other names of the file with the old content, and no
    // rename replaces a file mounted on its name. Where no temporary with the old file's owner, group,
    // permissions and extended attributes can be made beside it (a folder the user may not write, an
    // owner, group or attribute the user may not give or read), the file is rewritten in place.
    if (info.st_nlink == 1 && !mountedOnItsName(destination_, info) &&
        fileattributes::attributesOf(destination_, old.attributes) &&
        createBeside(destination_, ending_, &old, temporary_, fd_, error) == Beside::created)
    {
        modeAtCommit_ = int(info.st_mode & 07777);
        return true;
    }
    return keepOldCopy(info);
}

// For a file rewritten in place: opens it, once, takes this save's lock on it, and copies its old
// content to the folder for such copies, flushing the copy and the folder to disk, before anything
// writes to the file. The file is read, emptied and rewritten through this one descriptor: whoever
// changes its name or its folder meanwhile, the file written is the one that was meant. The lock comes
// before the copy, so that a save that waited for another copies aside what that save wrote, and
// putting it back never undoes the other save. `expected` is the file found under the name.
bool FileReplace::keepOldCopy(struct stat const& expected)
{
    const std::string folder = keptcopies::keptFolder();
    if (folder.empty())
    {
        problem_ = "there is no folder to keep the old content of " + destination_ +
                   " in while it is rewritten: neither XDG_STATE_HOME nor HOME names one";
        return false;
    }
    if (keptcopies::inMemoryOnly(folder))
    {
        problem_ = "the folder " + folder + ", where the old content of " + destination_ +
                   " would be kept while it is rewritten, is held in memory only and does not survive a restart";
        return false;
    }
    if (const int error = keptcopies::makeFolders(folder))
    {
        fail("creating the folder " + folder + " to keep the old content of " + destination_ + " in", error);
        return false;
    }
    // A symbolic link that has taken the name since it was looked at is not followed.
    const int file = ::open(destination_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (file < 0 && errno != ELOOP)
    {
        fail("reading the old content of " + destination_, errno);
        return false;
    }
    if (file < 0 || ::fstat(file, &opened) != 0 || !sameFile(opened, expected))
    {
        if (file >= 0)
            ::close(file);
        return replacedMeanwhile();
    }
    if (!lockForThisSave(file, lockWait))
    {
        ::close(file);
        problem_ = joined(problem_, destination_ + " is being saved by another program at the same time");
        return false;
    }
    std::string name = keptcopies::copyPattern(folder, destination_);
    const int to = ::mkostemp(&name[0], O_CLOEXEC);
    int error = filebytes::copyIntoNewFileAndClose(file, to);
    if (!error)
    {
        report(Step::copyFlushed, name);
        error = filebytes::flushFolder(folder);
    }
    if (error)
    {
        ::close(file);
        if (to >= 0)
            ::unlink(name.c_str());
        fail("copying the old content of " + destination_ + " to " + folder, error);
        return false;
    }
    report(Step::copyFolderFlushed, folder);
    fd_ = file;
    oldCopy_ = name;
    return true;
}

// ---- 2. The new content ----

std::string const& FileReplace::writtenName()
{
    static const std::string none;
    if (!prepared_)
        return none;
    if (!temporary_.empty())
        return temporary_;
    if (oldCopy_.empty())
        return destination_; // a device
    if (linked_.empty())
    {
        int error = 0;
        linked_ = nameOfOpenFile(fd_, ending_, error);
        if (linked_.empty())
            fail("making a name through which " + destination_ + " is rewritten in place", error);
    }
    return linked_;
}

bool FileReplace::write(std::string const& content)
{
    if (!prepared_)
    {
        problem_ = joined(problem_, "nothing was written to " + destination_ + ": its save was not prepared");
        return false;
    }
    // A device is opened by its name; any other file was opened when it was prepared.
    const bool device = fd_ < 0;
    const int fd = device ? ::open(destination_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : fd_;
    bool written = fd >= 0 && (device || (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0));
    if (written)
        report(Step::truncated, target());
    written = written && filebytes::writeAll(fd, content.data(), content.size());
    int error = errno;
    if (device && fd >= 0 && ::close(fd) != 0 && written)
    {
        written = false;
        error = errno;
    }
    if (!written)
        writeFailed(error);
    else
        contentWritten();
    return written;
}

void FileReplace::contentWritten()
{
    report(Step::written, target());
}

void FileReplace::writeFailed(int error)
{
    if (error)
        fail("writing " + destination_, error);
    else
        problem_ = joined(problem_, destination_ + " does not hold what was written to it");
}

// ---- 3. The commit ----

bool FileReplace::commitAll(FileReplace* const* files, int count)
{
    bool complete = true;
    for (int k = 0; complete && k < count; ++k)
        complete = files[k]->flush();
    for (int k = count; complete && k-- > 0;)
        complete = files[k]->moveIntoPlace();
    complete = complete && flushFolders(files, count);
    for (int k = 0; k < count; ++k)
        if (complete)
            files[k]->finish();
        else
            files[k]->discard();
    return complete;
}

bool FileReplace::commit()
{
    FileReplace* self = this;
    return commitAll(&self, 1);
}

// Gives a temporary the old file's permissions, now that its content is written, and flushes the
// content to disk, through the descriptor it was opened with.
bool FileReplace::flush()
{
    if (!prepared_)
    {
        problem_ = joined(problem_, destination_ + " was not saved: its save was not prepared");
        return false;
    }
    if (fd_ < 0)
        return true; // a device
    if (modeAtCommit_ >= 0)
    {
        struct stat now;
        const mode_t mode = mode_t(modeAtCommit_);
        const int error = ::fchmod(fd_, mode) != 0 || ::fstat(fd_, &now) != 0 ? errno
                          : (now.st_mode & 07777) != mode                    ? EPERM
                                                                             : 0;
        if (error)
        {
            fail("giving the new " + destination_ + " the permissions of the old one", error);
            return false;
        }
    }
    if (::fsync(fd_) != 0)
    {
        fail("flushing " + destination_ + " to disk", errno);
        return false;
    }
    report(Step::contentFlushed, target());
    return true;
}

bool FileReplace::moveIntoPlace()
{
    if (temporary_.empty())
        return true;
    if (hadOldFile_ &&
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_EXCHANGE) == 0)
    {
        placed_ = Placed::exchanged;
        report(Step::placed, destination_);
        return true;
    }
    // A file system that cannot exchange two names, or no old file: a plain rename.
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
    {
        // A file mounted on its name that was not told as such when prepared.
        if (hadOldFile_ && (errno == EBUSY || errno == EXDEV))
            return rewriteInPlace();
        fail("putting the new file in the place of " + destination_, errno);
        return false;
    }
    placed_ = Placed::renamed;
    temporary_.clear();
    report(Step::placed, destination_);
    return true;
}

// Where the temporary cannot take the destination's place: the destination is rewritten in place with
// the temporary's flushed content, its old content kept aside (and the file locked) as for any file
// rewritten in place, and the temporary removed. Reports the steps of keepOldCopy, then contentFlushed
// for the destination.
bool FileReplace::rewriteInPlace()
{
    struct stat now;
    if (::stat(destination_.c_str(), &now) != 0)
    {
        fail("opening " + destination_, errno);
        return false;
    }
    if (!S_ISREG(now.st_mode))
        return replacedMeanwhile();
    const int temporary = fd_;
    fd_ = -1;
    if (!keepOldCopy(now))
    {
        fd_ = temporary;
        return false;
    }
    const int error = filebytes::replaceContent(temporary, fd_);
    ::close(temporary);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    if (error)
    {
        fail("writing " + destination_, error);
        return false;
    }
    report(Step::contentFlushed, destination_);
    return true;
}

bool FileReplace::replacedMeanwhile()
{
    problem_ = joined(problem_, destination_ + " was replaced by another file while it was being saved");
    return false;
}

// Flushes the folders in which temporaries took their destinations' places, each once, so that the
// new names survive a restart. False, with the problem of the file, on failure.
bool FileReplace::flushFolders(FileReplace* const* files, int count)
{
    std::vector<std::string> flushed;
    for (int k = 0; k < count; ++k)
    {
        FileReplace& file = *files[k];
        if (file.placed_ == Placed::no)
            continue;
        const std::string folder = folderName(file.destination_);
        if (std::find(flushed.begin(), flushed.end(), folder) != flushed.end())
            continue;
        int error = filebytes::flushFolder(folder);
        if (error == EACCES) // a folder the user may write but not read: its whole file system then
            error = filebytes::syncFileSystemOf(file.destination_);
        if (error)
        {
            file.fail("flushing the folder " + folder + " to disk", error);
            return false;
        }
        report(Step::folderFlushed, folder);
        flushed.push_back(folder);
    }
    return true;
}

void FileReplace::finish()
{
    if (placed_ == Placed::exchanged)
        ::unlink(temporary_.c_str()); // the old file
    placed_ = Placed::no;
    temporary_.clear();
    closeFile();
    if (!oldCopy_.empty() && ::unlink(oldCopy_.c_str()) == 0)
        report(Step::copyRemoved, oldCopy_);
    oldCopy_.clear();
    prepared_ = false;
}

// ---- Or, on failure, the new content abandoned ----

bool FileReplace::discard()
{
    undoMove();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    // The old content goes back before the file is closed, while this save still holds its lock: what
    // it puts back can only undo its own write, never that of a save that waited for it.
    if (!oldCopy_.empty())
    {
        const int error = putOldContentBack();
        if (!error)
            ::unlink(oldCopy_.c_str());
        else
        {
            fail("putting the old content back into " + destination_, error);
            problem_ += ": a copy of it is kept in " + oldCopy_;
            changed_ = true;
        }
        oldCopy_.clear();
    }
    closeFile();
    prepared_ = false;
    return !changed_;
}

// After a later file failed: the old file, or none, in the destination's place again.
void FileReplace::undoMove()
{
    const Placed placed = placed_;
    placed_ = Placed::no;
    if (placed == Placed::exchanged)
    {
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_EXCHANGE) != 0)
        {
            fail("putting the old " + destination_ + " back", errno);
            problem_ += ": it is kept as " + temporary_;
            changed_ = true;
            temporary_.clear();
        }
    }
    else if (placed == Placed::renamed && !hadOldFile_)
        ::unlink(destination_.c_str());
    else if (placed == Placed::renamed)
    {
        problem_ = joined(problem_, "the file system cannot keep the old " + destination_ +
                                        " aside, and it was replaced by the new one");
        changed_ = true;
    }
}

// Makes the file rewritten in place hold its old content again, flushed to disk: 0, or the errno of
// the failing call.
int FileReplace::putOldContentBack()
{
    const int copy = ::open(oldCopy_.c_str(), O_RDONLY | O_CLOEXEC);
    if (copy < 0)
        return errno;
    const int error = filebytes::sameContent(copy, fd_) ? 0 : filebytes::replaceContent(copy, fd_);
    ::close(copy);
    return error;
}

// Closes the file the new content went to, which releases the lock on a file rewritten in place, and
// removes the name made for a writer.
void FileReplace::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    modeAtCommit_ = -1;
    if (!linked_.empty())
    {
        ::unlink(linked_.c_str());
        ::rmdir(folderName(linked_).c_str());
    }
    linked_.clear();
}

std::string FileReplace::problemOf(FileReplace const* const* files, int count)
{
    std::string all;
    for (int k = 0; k < count; ++k)
        all = joined(all, files[k]->problem_);
    return all;
}
