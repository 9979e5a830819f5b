#pragma once

// Another save of a file, as a save of this program sees it: the file held under a lock through an
// open file of its own; and a shorter wait for such a lock within a scope.
#include "model/FileReplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testsupport
{
// Holds the file at `path` as a save of this program does, until the end of the scope.
class OtherSave
{
public:
    explicit OtherSave(std::string const& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherSave() { done(); }
    OtherSave(OtherSave const&) = delete;
    OtherSave& operator=(OtherSave const&) = delete;

    bool holds() const { return held_; }
    // The other save ends.
    void done()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_;
    bool held_ = false;
};

// Until the end of the scope, a save waits so long for a file that another save holds.
class LockWait
{
public:
    explicit LockWait(std::chrono::milliseconds wait) : previous_(FileReplace::lockWait)
    {
        FileReplace::lockWait = wait;
    }
    ~LockWait() { FileReplace::lockWait = previous_; }
    LockWait(LockWait const&) = delete;
    LockWait& operator=(LockWait const&) = delete;

private:
    std::chrono::milliseconds previous_;
};
} // namespace testsupport
