#include "FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

FileReplace::Observer FileReplace::observer = nullptr;

namespace
{
void report(FileReplace::Step step, std::string const& path)
{
    if (FileReplace::observer)
        FileReplace::observer(step, path);
}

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

// Copies the rest of `from` into `to`, just opened (-1 with errno set where that failed), flushes `to`
// to disk and closes it: 0, or the errno of the first failing call.
int copyFlushed(int from, int to)
{
    int error = to < 0 ? errno : copyContent(from, to);
    if (to >= 0 && !error && ::fsync(to) != 0)
        error = errno;
    if (to >= 0 && ::close(to) != 0 && !error)
        error = errno;
    return error;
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
    const int error = copyFlushed(in, ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ::close(in);
    return error;
}

// Opens `path` for reading (with `flags` added), applies `call` (fsync, syncfs) to it and closes it:
// 0, or the errno of the failing call.
int onOpened(std::string const& path, int flags, int (*call)(int))
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return errno;
    int error = call(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

// Flushes a folder's entries to disk: 0, or the errno of the failing call.
int flushFolder(std::string const& folder)
{
    const int error = onOpened(folder, O_DIRECTORY, ::fsync);
    // EINVAL: a file system that has no way to flush a folder on its own.
    return error == EINVAL ? 0 : error;
}

// Flushes everything on the file system that holds `path`: 0, or the errno of the failing call.
int syncFileSystemOf(std::string const& path)
{
    return onOpened(path, 0, ::syncfs);
}

// Extended attributes (access lists included, as system.posix_acl_access), each name with its value.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A file whose extended attributes are read, through its name or an open descriptor.
struct AttributeSource
{
    char const* path; // null: through `fd`
    int fd;

    ssize_t list(char* to, std::size_t size) const
    {
        return path ? ::listxattr(path, to, size) : ::flistxattr(fd, to, size);
    }
    ssize_t get(char const* name, char* to, std::size_t size) const
    {
        return path ? ::getxattr(path, name, to, size) : ::fgetxattr(fd, name, to, size);
    }
};

// Calls `get` (a call that fills a buffer of the given size) until the buffer takes its whole
// answer. False, with errno, on failure.
template <class Get>
bool readWhole(Get const& get, std::string& into)
{
    char small[256];
    ssize_t size = get(small, sizeof small);
    if (size >= 0)
    {
        into.assign(small, std::size_t(size));
        return true;
    }
    while (errno == ERANGE) // larger, or grown since it was measured
    {
        size = get(nullptr, 0);
        if (size < 0)
            return false;
        into.resize(std::size_t(size) + 64);
        size = get(&into[0], into.size());
        if (size >= 0)
        {
            into.resize(std::size_t(size));
            return true;
        }
    }
    return false;
}

// The names of the file's extended attributes; none on a file system without them. False on failure.
bool attributeNames(AttributeSource const& file, std::vector<std::string>& names)
{
    std::string all;
    names.clear();
    if (!readWhole([&](char* to, std::size_t size) { return file.list(to, size); }, all))
        return errno == ENOTSUP;
    for (std::size_t start = 0, end; start < all.size(); start = end + 1)
    {
        end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            names.push_back(all.substr(start, end - start));
    }
    return true;
}

bool attributeValue(AttributeSource const& file, std::string const& name, std::string& value)
{
    return readWhole([&](char* to, std::size_t size) { return file.get(name.c_str(), to, size); }, value);
}

// All extended attributes of the file at `path`. False where one cannot be read.
bool attributesOf(std::string const& path, Attributes& attributes)
{
    const AttributeSource file{path.c_str(), -1};
    std::vector<std::string> names;
    if (!attributeNames(file, names))
        return false;
    attributes.clear();
    for (std::string const& name : names)
    {
        attributes.emplace_back(name, std::string());
        if (!attributeValue(file, name, attributes.back().second))
            return false;
    }
    return true;
}

bool has(Attributes const& attributes, std::string const& name)
{
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](std::pair<std::string, std::string> const& a) { return a.first == name; });
}

// Gives the open file exactly the extended attributes `wanted`: those it has and `wanted` lacks (an
// access list from the folder's default, say) go, and the others are set where they differ. False
// where one cannot be removed or set.
bool takeExtendedAttributes(int fd, Attributes const& wanted)
{
    const AttributeSource file{nullptr, fd};
    std::vector<std::string> present;
    if (!attributeNames(file, present))
        return false;
    for (std::string const& name : present)
        if (!has(wanted, name) && ::fremovexattr(fd, name.c_str()) != 0)
            return false;
    std::string now;
    for (auto const& attribute : wanted)
    {
        const bool same = std::find(present.begin(), present.end(), attribute.first) != present.end() &&
                          attributeValue(file, attribute.first, now) && now == attribute.second;
        if (!same && ::fsetxattr(fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0)
            return false;
    }
    return true;
}

// Whether the open file has exactly the extended attributes `wanted`.
bool holdsAttributes(int fd, Attributes const& wanted)
{
    const AttributeSource file{nullptr, fd};
    std::vector<std::string> present;
    std::string value;
    return attributeNames(file, present) && present.size() == wanted.size() &&
           std::all_of(wanted.begin(), wanted.end(), [&](std::pair<std::string, std::string> const& a) {
               return attributeValue(file, a.first, value) && value == a.second;
           });
}

// What a file replacing an old one takes from it.
struct OldFile
{
    struct stat info;
    Attributes attributes;
};

// Gives the open file the owner, group, permissions and extended attributes of `old` as far as the
// user may set them. False when they still differ.
bool takeAttributes(int fd, OldFile const& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    // The owner first: changing it drops set-user-ID bits and file capabilities set before.
    if ((now.st_uid != old.info.st_uid || now.st_gid != old.info.st_gid) &&
        ::fchown(fd, old.info.st_uid, old.info.st_gid) != 0)
    {
        // Checked below: an owner or group that the user may not give stays different.
    }
    if (!takeExtendedAttributes(fd, old.attributes))
        return false;
    // After the access list, whose mask is the mode's group bits: the old mode rewrites it unchanged.
    if (::fchmod(fd, old.info.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.info.st_uid && now.st_gid == old.info.st_gid &&
           (now.st_mode & 07777) == (old.info.st_mode & 07777) &&
           (old.attributes.empty() || holdsAttributes(fd, old.attributes));
}

enum class Beside
{
    created,
    failed,     // `error` says why
    unfaithful, // created, but without the old file's owner, group, permissions or extended
                // attributes, and removed again
};

// Creates a new empty file under an unused hidden name in the destination's folder: a short random
// stem and `ending`, within the folder's limit on names. A file replacing `old` gets its owner, group,
// permissions and extended attributes; a new one those of any new file in the folder.
Beside createBeside(std::string const& destination, std::string const& ending, OldFile const* old,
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

std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder where the old content of a file rewritten in place is kept until the new content is on
// disk: one of the user's own that survives a restart, after the base directory rules (a relative
// XDG_STATE_HOME does not count). Empty where neither variable names one.
std::string keptFolder()
{
    char const* state = std::getenv("XDG_STATE_HOME");
    char const* home = std::getenv("HOME");
    std::string base;
    if (state && state[0] == '/')
        base = withoutTrailingSlashes(state);
    else if (home && home[0] == '/')
        base = withoutTrailingSlashes(home) + "/.local/state";
    else
        return std::string();
    return base + "/vesseltree/kept";
}

// Whether the folder, or where it does not exist yet the nearest folder above it, is on a file system
// held in memory only, which a restart empties.
bool inMemoryOnly(std::string folder)
{
    for (;;)
    {
        struct statfs fs;
        if (::statfs(folder.c_str(), &fs) == 0)
            return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
        const std::size_t slash = folder.rfind('/');
        if (errno != ENOENT || slash == std::string::npos || slash == 0)
            return false; // making the folder will tell what is wrong
        folder.resize(slash);
    }
}

// Makes the folder and those above it that are missing, private to the user, each new one flushed
// into the folder that holds it: 0, or the errno of the failing call.
int makeFolders(std::string const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0)
    {
        const int error = errno;
        const std::size_t slash = folder.rfind('/');
        if (error == EEXIST)
            return 0;
        if (error != ENOENT || slash == std::string::npos || slash == 0)
            return error;
        if (const int above = makeFolders(folder.substr(0, slash)))
            return above;
        if (::mkdir(folder.c_str(), 0700) != 0)
            return errno == EEXIST ? 0 : errno;
    }
    return flushFolder(folderName(folder));
}

// A pattern for mkostemp that names the copy of `destination`'s old content in `folder`: the file's
// own name, the time of the save and a unique ending, the name shortened (never within a character)
// where the folder's limit on names requires.
std::string copyPattern(std::string const& folder, std::string const& destination)
{
    std::string name = destination.substr(destination.rfind('/') + 1);
    const time_t now = ::time(nullptr);
    struct tm utc{};
    char stamp[32] = "";
    ::gmtime_r(&now, &utc);
    ::strftime(stamp, sizeof stamp, ".%Y%m%dT%H%M%SZ.", &utc);
    const std::string ending = std::string(stamp) + "XXXXXX";
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    if (name.size() + ending.size() > std::size_t(limit))
    {
        std::size_t keep = std::size_t(std::max(0L, limit - long(ending.size())));
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep; // a continuation byte of a character in UTF-8
        name.resize(keep);
    }
    return folder + "/" + name + ending;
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
        if (createBeside(destination_, ending, nullptr, temporary_, error) == Beside::created)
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
    // A new file in its place would leave the other names of the file with the old content. Where no
    // temporary with the old file's owner, group, permissions and extended attributes can be made
    // beside it (a folder the user may not write, an owner, group or attribute the user may not give
    // or read), the file is rewritten in place.
    if (info.st_nlink == 1 && attributesOf(destination_, old.attributes) &&
        createBeside(destination_, ending, &old, temporary_, error) == Beside::created)
        return true;
    return keepOldCopy();
}

// For a file rewritten in place: copies its old content to the folder for such copies, and flushes
// the copy and the folder to disk, before anything writes to the file.
bool FileReplace::keepOldCopy()
{
    const std::string folder = keptFolder();
    if (folder.empty())
    {
        problem_ = "there is no folder to keep the old content of " + destination_ +
                   " in while it is rewritten: neither XDG_STATE_HOME nor HOME names one";
        return false;
    }
    if (inMemoryOnly(folder))
    {
        problem_ = "the folder " + folder + ", where the old content of " + destination_ +
                   " would be kept while it is rewritten, is held in memory only and does not survive a restart";
        return false;
    }
    if (const int error = makeFolders(folder))
    {
        fail("creating the folder " + folder + " to keep the old content of " + destination_ + " in", error);
        return false;
    }
    const int from = ::open(destination_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
    {
        fail("reading the old content of " + destination_, errno);
        return false;
    }
    std::string name = copyPattern(folder, destination_);
    const int to = ::mkostemp(&name[0], O_CLOEXEC);
    int error = copyFlushed(from, to);
    ::close(from);
    if (!error)
    {
        report(Step::copyFlushed, name);
        error = flushFolder(folder);
    }
    if (error)
    {
        if (to >= 0)
            ::unlink(name.c_str());
        fail("copying the old content of " + destination_ + " to " + folder, error);
        return false;
    }
    report(Step::copyFolderFlushed, folder);
    oldCopy_ = name;
    return true;
}

bool FileReplace::write(std::string const& content)
{
    const int fd = ::open(writtenName().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0)
        report(Step::truncated, writtenName());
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
    const int error = onOpened(writtenName(), 0, ::fsync);
    if (error)
        fail("flushing " + destination_ + " to disk", error);
    else
        report(Step::contentFlushed, writtenName());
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
        report(Step::placed, destination_);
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
    report(Step::placed, destination_);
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
    if (!oldCopy_.empty() && ::unlink(oldCopy_.c_str()) == 0)
        report(Step::copyRemoved, oldCopy_);
    oldCopy_.clear();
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
        int error = flushFolder(folder);
        if (error == EACCES) // a folder the user may write but not read: its whole file system then
            error = syncFileSystemOf(file.destination_);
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

std::string FileReplace::problemOf(FileReplace const* const* files, int count)
{
    std::string all;
    for (int k = 0; k < count; ++k)
        all = joined(all, files[k]->problem_);
    return all;
}
