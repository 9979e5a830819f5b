#include "model/FileBytes.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace filebytes
{
namespace
{
const std::size_t chunk = std::size_t(1) << 16;

// Reads up to `size` bytes from `offset` on, fewer only at the end of the file; -1 with errno on
// failure.
ssize_t readFullyAt(int fd, char* to, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t got = ::pread(fd, to + done, size - done, offset + off_t(done));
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

// Copies what `from` holds from its start to the offset of `to`.
int copyContent(int from, int to)
{
    std::vector<char> buffer(chunk);
    for (off_t offset = 0;; offset += off_t(chunk))
    {
        const ssize_t got = readFullyAt(from, buffer.data(), buffer.size(), offset);
        if (got < 0 || (got > 0 && !writeAll(to, buffer.data(), std::size_t(got))))
            return errno;
        if (std::size_t(got) < buffer.size())
            return 0;
    }
}

// Opens `path` for reading (with `flags` added), applies `call` (fsync, syncfs) to it and closes it.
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
} // namespace

std::string errorText(int error)
{
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return classic ? ::strerror_l(error, classic) : std::strerror(error);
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

int replaceContent(int from, int to)
{
    if (::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) != 0)
        return errno;
    if (const int error = copyContent(from, to))
        return error;
    return ::fsync(to) == 0 ? 0 : errno;
}

int copyIntoNewFileAndClose(int from, int to)
{
    int error = to < 0 ? errno : copyContent(from, to);
    if (to >= 0 && !error && ::fsync(to) != 0)
        error = errno;
    if (to >= 0 && ::close(to) != 0 && !error)
        error = errno;
    return error;
}

bool sameContent(int a, int b)
{
    std::vector<char> ba(chunk), bb(chunk);
    for (off_t offset = 0;; offset += off_t(chunk))
    {
        const ssize_t na = readFullyAt(a, ba.data(), chunk, offset), nb = readFullyAt(b, bb.data(), chunk, offset);
        if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), std::size_t(na)) != 0)
            return false;
        if (std::size_t(na) < chunk)
            return true;
    }
}

int flushFolder(std::string const& folder)
{
    const int error = onOpened(folder, O_DIRECTORY, ::fsync);
    // EINVAL: a file system that has no way to flush a folder on its own.
    return error == EINVAL ? 0 : error;
}

int syncFileSystemOf(std::string const& path)
{
    return onOpened(path, 0, ::syncfs);
}
} // namespace filebytes
