#pragma once

// Extended attributes of files in tests, and access lists in the binary form in which the kernel
// keeps them as the attributes system.posix_acl_access and system.posix_acl_default, built without
// an ACL library.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{
// Entry tags, in the order the kernel wants the entries.
enum AclTag : std::uint16_t
{
    aclUserObj = 0x01,
    aclUser = 0x02,
    aclGroupObj = 0x04,
    aclGroup = 0x08,
    aclMask = 0x10,
    aclOther = 0x20,
};

// The id of an entry that names no user or group (the owner, the owning group, the mask, others).
constexpr std::uint32_t aclNoId = 0xFFFFFFFF;

struct AclEntry
{
    std::uint16_t tag;
    std::uint16_t permissions; // 4 read, 2 write, 1 execute
    std::uint32_t id = aclNoId;
};

// The attribute's value: version 2, then the entries sorted by tag and id, each {u16 tag, u16
// permissions, u32 id}, all little-endian.
inline std::string aclValue(std::vector<AclEntry> entries)
{
    std::sort(entries.begin(), entries.end(), [](AclEntry const& a, AclEntry const& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    std::string value;
    const auto put = [&value](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += char((number >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (AclEntry const& e : entries)
    {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return value;
}

const char* const aclAccess = "system.posix_acl_access";
const char* const aclDefault = "system.posix_acl_default";

using Xattrs = std::map<std::string, std::string>;

// Every extended attribute of the file, access lists included, by name; empty where it has none or
// they cannot be read.
inline Xattrs xattrsOf(std::string const& path)
{
    Xattrs all;
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0)
        return all;
    std::string names(std::size_t(size), '\0');
    names.resize(std::size_t(std::max<ssize_t>(0, ::listxattr(path.c_str(), &names[0], names.size()))));
    for (std::size_t start = 0; start < names.size(); start += std::string(names.c_str() + start).size() + 1)
    {
        const std::string name = names.c_str() + start;
        const ssize_t length = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        std::string value(std::size_t(std::max<ssize_t>(0, length)), '\0');
        if (length > 0)
        {
            const ssize_t got = ::getxattr(path.c_str(), name.c_str(), &value[0], value.size());
            value.resize(std::size_t(std::max<ssize_t>(0, got)));
        }
        all[name] = value;
    }
    return all;
}

inline bool setXattr(std::string const& path, std::string const& name, std::string const& value)
{
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Why files in `folder` cannot carry user attributes and access lists naming a user; empty where
// they can.
inline std::string whyNoXattrs(std::string const& folder)
{
    const std::string probe = folder + "/.xattr-probe";
    std::FILE* file = std::fopen(probe.c_str(), "w");
    if (!file)
        return "cannot create a file in " + folder;
    std::fclose(file);
    std::string why;
    if (!setXattr(probe, "user.probe", "1"))
        why = "the file system of " + folder + " takes no user attributes (errno " + std::to_string(errno) + ")";
    else if (!setXattr(probe, aclAccess,
                       aclValue({{aclUserObj, 6}, {aclUser, 6, 65534}, {aclGroupObj, 4}, {aclMask, 6}, {aclOther, 4}})))
        why = "the file system of " + folder + " takes no access lists (errno " + std::to_string(errno) + ")";
    ::unlink(probe.c_str());
    return why;
}
} // namespace testsupport
