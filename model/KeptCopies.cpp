/*
 * Locates, checks and makes the folder that keeps old content of files rewritten in place, and
 * names each copy in it. keptFolder builds the path from the environment, inMemoryOnly climbs to
 * the nearest existing folder to see whether a restart would empty it, makeFolders creates missing
 * folders top down and flushes each into its parent, and copyPattern yields an mkostemp template
 * that fits the folder's name limit.
 */
#include "model/KeptCopies.h"

#include "model/FileBytes.h"

#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace keptcopies
{
namespace
{
// Stripped so that "/home/u/" joined with "/.local/state" gives no "//".
std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

std::string keptFolder()
{
    char const* state = std::getenv("XDG_STATE_HOME");
    char const* home = std::getenv("HOME");
    std::string base;
    // A relative or unset value falls through: XDG_STATE_HOME to HOME, HOME to an empty result.
    if (state && state[0] == '/')
        base = withoutTrailingSlashes(state);
    else if (home && home[0] == '/')
        base = withoutTrailingSlashes(home) + "/.local/state";
    else
        return std::string();
    return base + "/vesseltree/kept";
}

bool inMemoryOnly(std::string folder)
{
    for (;;)
    {
        struct statfs fs;
        if (::statfs(folder.c_str(), &fs) == 0)
            return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
        const std::size_t slash = folder.rfind('/');
        // Only a missing folder climbs further, so "/a/b/c" is tried as "/a/b", then "/a"; at "/a"
        // the climb stops.
        if (errno != ENOENT || slash == std::string::npos || slash == 0)
            return false; // making the folder will tell what is wrong
        folder.resize(slash);
    }
}

int makeFolders(std::string const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0)
    {
        const int error = errno;
        const std::size_t slash = folder.rfind('/');
        if (error == EEXIST)
            return 0;
        // A missing parent is made first, then this folder again; EEXIST then means another
        // process made it.
        if (error != ENOENT || slash == std::string::npos || slash == 0)
            return error;
        if (const int above = makeFolders(folder.substr(0, slash)))
            return above;
        if (::mkdir(folder.c_str(), 0700) != 0)
            return errno == EEXIST ? 0 : errno;
    }
    const std::size_t slash = folder.rfind('/');
    // Only reached after a new folder was made, so its entry in the parent reaches disk.
    return filebytes::flushFolder(slash == 0 ? std::string("/") : folder.substr(0, slash));
}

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
        // With a limit of 255 and the 24-byte ending ".YYYYMMDDTHHMMSSZ.XXXXXX", 231 bytes of the
        // name stay, stepping back past UTF-8 continuation bytes.
        std::size_t keep = std::size_t(std::max(0L, limit - long(ending.size())));
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep; // a continuation byte of a character in UTF-8
        name.resize(keep);
    }
    return folder + "/" + name + ending;
}
} // namespace keptcopies
