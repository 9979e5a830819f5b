#pragma once

// Tree files in a temporary folder of the test's own, and the small tree of the file format's
// worked example.
#include "model/Tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace treefiles
{
inline NodeIn3D at(double x, double y, double z, float diameter = 0)
{
    return NodeIn3D{x, y, z, 0, diameter};
}

inline std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> namesIn(std::string const& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file in the test's own temporary folder; the folder and everything in it (one level of
// subfolders) is removed afterwards.
class TempFile
{
public:
    explicit TempFile(std::string const& name)
    {
        char pattern[] = "/tmp/vt-tree-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/" + name;
    }
    ~TempFile()
    {
        chmod(dir_.c_str(), 0700);
        for (std::string const& name : namesIn(dir_))
        {
            const std::string entry = dir_ + "/" + name;
            chmod(entry.c_str(), 0700);
            for (std::string const& inner : namesIn(entry))
                std::remove((entry + "/" + inner).c_str());
            std::remove(entry.c_str());
        }
        rmdir(dir_.c_str());
    }
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;

    char const* path() const { return path_.c_str(); }
    std::string const& folder() const { return dir_; }
    std::string read() const { return readFile(path_); }
    void write(std::string const& text) const { writeFile(path_, text); }

private:
    std::string dir_;
    std::string path_;
};

// The small tree of the file format's worked example.
inline Tree exampleTree()
{
    Tree t(0.5);
    t.addBranch({at(0, 0, 0), at(1, 0, 0), at(2.5, 0, 0, 1.5f)});
    return t;
}

const char* const exampleInternal = "@TreeSkeleton2014_Internal\n"
                                    "@NumberOfAllNodes 3\n"
                                    "\t0 0 0 1 0\n"
                                    "\t1 0 0 2 0\n"
                                    "\t2.5 0 0 1 1.5\n"
                                    "@NumberOfBranches 1\n"
                                    "\t3 0 1 2\n";

const char* const exampleSimple = "@TreeSkeleton2014_Simple\n"
                                  "@NumberOfBranches 1\n"
                                  "@NumberOfNodes 3\n"
                                  "\t0 0 0 1 0\n"
                                  "\t1 0 0 2 0\n"
                                  "\t2.5 0 0 1 1.5\n";
} // namespace treefiles
