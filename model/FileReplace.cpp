#include "FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
std::string folderOf(std::string const& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

// Creates a new empty file under an unused hidden name in the destination's folder and gives it
// `keepMode`, where the file system allows, or else the permissions of any new file under the umask.
bool createBeside(std::string const& destination, bool keepName, mode_t const* keepMode, std::string& name)
{
    static thread_local std::mt19937_64 random(static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (std::int64_t(::getpid()) << 32)));
    const std::string folder = folderOf(destination);
    const std::string ending = "-" + (keepName ? destination.substr(folder.size()) : std::string("new"));
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = folder + ".";
        for (int i = 0; i < 10; ++i)
            name += letters[random() % (sizeof(letters) - 1)];
        name += ending;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            break;
        }
        if (keepMode)
            (void)::fchmod(fd, *keepMode & 07777);
        if (::close(fd) == 0)
            return true;
        ::unlink(name.c_str());
        break;
    }
    name.clear();
    return false;
}

bool flushedToDisk(std::string const& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}
} // namespace

FileReplace::~FileReplace()
{
    discard();
}

bool FileReplace::prepare(std::string const& path, bool keepName)
{
    discard();
    destination_ = followLinks(path);
    if (destination_.empty())
        return false;
    struct stat info;
    if (::stat(destination_.c_str(), &info) != 0)
        return createBeside(destination_, keepName, nullptr, temporary_);
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return true;
    if (!S_ISREG(info.st_mode))
        return false;
    // A file that may not be written is not replaced, even where its folder would allow it.
    if (::faccessat(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    return createBeside(destination_, keepName, &info.st_mode, temporary_);
}

bool FileReplace::commitAll(FileReplace* const* files, int count)
{
    bool complete = true;
    for (int k = 0; complete && k < count; ++k)
        complete = files[k]->temporary_.empty() || flushedToDisk(files[k]->temporary_);
    for (int k = count; complete && k-- > 0;)
        if (!files[k]->temporary_.empty())
        {
            complete = ::rename(files[k]->temporary_.c_str(), files[k]->destination_.c_str()) == 0;
            if (complete)
                files[k]->temporary_.clear();
        }
    if (!complete)
        for (int k = 0; k < count; ++k)
            files[k]->discard();
    return complete;
}

bool FileReplace::commit()
{
    FileReplace* self = this;
    return commitAll(&self, 1);
}

void FileReplace::discard()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}
