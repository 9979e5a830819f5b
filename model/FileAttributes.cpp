#include "model/FileAttributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fileattributes
{
namespace
{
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

} // namespace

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
} // namespace fileattributes
