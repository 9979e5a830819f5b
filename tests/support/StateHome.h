#pragma once

// A folder of the test's own standing in for the user's state folder (XDG_STATE_HOME), where saves
// keep the old content of a file rewritten in place, so that no test writes into the real home; and
// environment variables set for a scope.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport
{
class StateHome
{
public:
    // Any user may write the folder, so that a child running as another user keeps copies there too.
    StateHome()
    {
        char pattern[] = "/tmp/vt-state-XXXXXX";
        if (char const* made = ::mkdtemp(pattern))
        {
            dir_ = made;
            ::chmod(made, 0777);
        }
    }
    ~StateHome()
    {
        if (!dir_.empty())
            ::nftw(dir_.c_str(), [](char const* path, struct stat const*, int, FTW*) { return std::remove(path); },
                   16, FTW_DEPTH | FTW_PHYS);
    }
    StateHome(StateHome const&) = delete;
    StateHome& operator=(StateHome const&) = delete;

    std::string const& dir() const { return dir_; }
    // Where the copies go.
    std::string kept() const { return dir_ + "/vesseltree/kept"; }
    // The names of the copies there, sorted.
    std::vector<std::string> keptNames() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(kept().c_str()))
        {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string dir_;
};

// Sets an environment variable, or with null removes it, until the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(char const* name, char const* value) : name_(name)
    {
        char const* previous = std::getenv(name);
        had_ = previous != nullptr;
        if (had_)
            previous_ = previous;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), previous_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool had_ = false;
};
} // namespace testsupport
