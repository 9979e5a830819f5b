#pragma once

// What a file that replaces another takes from it: owner, group, permissions and extended attributes
// (access lists included, as system.posix_acl_access), for the careful save (FileReplace).
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace fileattributes
{
// Extended attributes, each name with its value.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// All extended attributes of the file at `path`; none on a file system without them. False where
// one cannot be read.
bool attributesOf(std::string const& path, Attributes& attributes);

// What a file replacing an old one takes from it.
struct OldFile
{
    struct stat info;
    Attributes attributes;
};

// Gives the open file the owner, group, permissions and extended attributes of `old` as far as the
// user may set them. False when they still differ.
bool takeAttributes(int fd, OldFile const& old);
} // namespace fileattributes
