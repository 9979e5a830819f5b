#include "FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// The system's text for an error number in its classic wording, whatever the process locale.
std::string errorText(int error)
{
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return classic ? ::strerror_l(error, classic) : std::strerror(error);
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

bool writeAll(int fd, char const* from, std::size_t left)
{
    while (left > 0)
    {
        const ssize_t written = ::write(fd, from, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        from += written;
        left -= std::size_t(written);
    }
    return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 with errno on failure.
ssize_t readFully(int fd, char* to, std::size_t size)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t got = ::read(fd, to + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return ssize_t(done);
}

const std::size_t chunk = std::size_t(1) << 16;

// Copies the rest of `from` into `to`: 0, or the errno of the failing call.
int copyContent(int from, int to)
{
    std::vector<char> buffer(chunk);
    for (;;)
    {
        const ssize_t got = readFully(from, buffer.data(), buffer.size());
        if (got < 0 || (got > 0 && !writeAll(to, buffer.data(), std::size_t(got))))
            return errno;
        if (std::size_t(got) < buffer.size())
            return 0;
    }
}

// Whether the two files can be read and hold the same bytes.
bool sameContent(std::string const& a, std::string const& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(chunk), bb(chunk);
    while (same)
    {
        const ssize_t na = readFully(fa, ba.data(), chunk), nb = readFully(fb, bb.data(), chunk);
        same = na >= 0 && na == nb && std::memcmp(ba.data(), bb.data(), std::size_t(na)) == 0;
        if (same && std::size_t(na) < chunk)
            break;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

// Makes `to` hold what `from` holds, flushed to disk: 0, or the errno of the failing call.
int rewriteFrom(std::string const& from, std::string const& to)
{
    if (sameContent(from, to))
        return 0;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int error = out < 0 ? errno : copyContent(in, out);
    if (out >= 0 && !error && ::fsync(out) != 0)
        error = errno;
    if (out >= 0 && ::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    return error;
}

// Gives the open file the owner, group and permissions of `old` as far as the user may set them.
// False when they still differ.
bool takeAttributes(int fd, struct stat const& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    {
        // Checked below: an owner or group that the user may not give stays different.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

enum class Beside
{
    created,
    failed,     // `error` says why
    unfaithful, // created, but without the old file's owner, group or permissions, and removed again
};

// Creates a new empty file under an unused hidden name in the destination's folder: a short random
// stem and `ending`, within the folder's limit on names. A file replacing `old` gets its owner, group
// and permissions; a new one those of any new file under the umask.
Beside createBeside(std::string const& destination, std::string const& ending, struct stat const* old,
                    std::string& name, int& error)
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
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            error = errno;
            break;
        }
        const bool faithful = !old || takeAttributes(fd, *old);
        if (::close(fd) == 0 && faithful)
            return Beside::created;
        error = errno;
        ::unlink(name.c_str());
        name.clear();
        return faithful ? Beside::failed : Beside::unfaithful;
    }
    name.clear();
    return Beside::failed;
}

std::string joined(std::string const& a, std::string const& b)
{
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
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

bool FileReplace::prepare(std::string const& path, std::string const& ending)
{
    discard();
    problem_.clear();
    changed_ = false;
    hadOldFile_ = false;
    destination_ = followLinks(path);
    if (destination_.empty())
    {
        destination_ = path;
        fail("following the links of " + path, ELOOP);
        return false;
    }
    struct stat info;
    int error = 0;
    if (::stat(destination_.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
        {
            fail("opening " + destination_, errno);
            return false;
        }
        if (createBeside(destination_, ending, nullptr, temporary_, error) == Beside::created)
            return true;
        fail("creating a file in " + folderName(destination_), error);
        return false;
    }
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
    hadOldFile_ = true;
    // A new file in its place would leave the other names of the file with the old content. Where no
    // temporary with the old file's owner, group and permissions can be made beside it (a folder the
    // user may not write, an owner or group the user may not give), the file is rewritten in place.
    if (info.st_nlink == 1 && createBeside(destination_, ending, &info, temporary_, error) == Beside::created)
        return true;
    return keepOldCopy();
}

// For a file rewritten in place: copies its old content to the temporary folder.
bool FileReplace::keepOldCopy()
{
    const char* base = std::getenv("TMPDIR");
    const std::string folder = base && *base ? base : "/tmp";
    const std::string pattern = folder + "/vesseltree-old-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int from = ::open(destination_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
    {
        fail("reading the old content of " + destination_, errno);
        return false;
    }
    const int to = ::mkostemp(name.data(), O_CLOEXEC);
    int error = to < 0 ? errno : copyContent(from, to);
    if (to >= 0 && ::close(to) != 0 && !error)
        error = errno;
    ::close(from);
    if (error)
    {
        if (to >= 0)
            ::unlink(name.data());
        fail("copying the old content of " + destination_ + " to " + folder, error);
        return false;
    }
    oldCopy_ = name.data();
    return true;
}

bool FileReplace::write(std::string const& content)
{
    const int fd = ::open(writtenName().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0 && writeAll(fd, content.data(), content.size());
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && written)
    {
        written = false;
        error = errno;
    }
    if (!written)
        writeFailed(error);
    return written;
}

void FileReplace::writeFailed(int error)
{
    if (error)
        fail("writing " + destination_, error);
    else
        problem_ = joined(problem_, destination_ + " does not hold what was written to it");
}

bool FileReplace::flush()
{
    if (temporary_.empty() && oldCopy_.empty())
        return true; // a device
    const int fd = ::open(writtenName().c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::fsync(fd) != 0)
        error = errno;
    if (fd >= 0 && ::close(fd) != 0 && !error)
        error = errno;
    if (error)
        fail("flushing " + destination_ + " to disk", error);
    return !error;
}

bool FileReplace::moveIntoPlace()
{
    if (temporary_.empty())
        return true;
    if (hadOldFile_ &&
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_EXCHANGE) == 0)
    {
        placed_ = Placed::exchanged;
        return true;
    }
    // A file system that cannot exchange two names, or no old file: a plain rename.
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
    {
        fail("putting the new file in the place of " + destination_, errno);
        return false;
    }
    placed_ = Placed::renamed;
    temporary_.clear();
    return true;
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

bool FileReplace::discard()
{
    undoMove();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    if (oldCopy_.empty())
        return !changed_;
    const int error = rewriteFrom(oldCopy_, destination_);
    if (!error)
        ::unlink(oldCopy_.c_str());
    else
    {
        fail("putting the old content back into " + destination_, error);
        problem_ += ": a copy of it is kept in " + oldCopy_;
        changed_ = true;
    }
    oldCopy_.clear();
    return !changed_;
}

void FileReplace::finish()
{
    if (placed_ == Placed::exchanged)
        ::unlink(temporary_.c_str()); // the old file
    placed_ = Placed::no;
    temporary_.clear();
    if (!oldCopy_.empty())
        ::unlink(oldCopy_.c_str());
    oldCopy_.clear();
}

bool FileReplace::commitAll(FileReplace* const* files, int count)
{
    bool complete = true;
    for (int k = 0; complete && k < count; ++k)
        complete = files[k]->flush();
    for (int k = count; complete && k-- > 0;)
        complete = files[k]->moveIntoPlace();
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

std::string FileReplace::problemOf(FileReplace const* const* files, int count)
{
    std::string all;
    for (int k = 0; k < count; ++k)
        all = joined(all, files[k]->problem_);
    return all;
}
