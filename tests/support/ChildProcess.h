#pragma once

// Parts of a test that change the process (its user, its file size limit, its environment) run in a
// child process, which reports through its exit status and a text.
#include <grp.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
// The user and group as whom a test run by root runs its unprivileged parts: nobody and nogroup.
constexpr uid_t otherUser = 65534;
constexpr gid_t otherGroup = 65534;

// A file of another user, saved by root, or by a member of the file's group, who may write it but
// may not give a file away. Making it takes root.
struct OwnerCase
{
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool bySaverOfTheGroup; // saved as `otherUser` in `otherGroup`; else by root
};

inline std::vector<OwnerCase> ownerCases()
{
    return {
        {"replaced by root", otherUser, otherGroup, 0640, false},
        {"replaced by root, unusual mode", otherUser, 0, 02604, false},
        {"saved by a member of its group", 0, otherGroup, 0664, true},
    };
}

// What a child reported.
struct ChildOutcome
{
    bool ran = false; // false: no child, or it could not take the other user's identity or reach the folder
    int status = -1;  // what the part returned
    int signal = 0;   // the signal that ended the child, if one did
    std::string text; // what the part wrote into its text
};

// A child process started by startChild, until finishChild has its outcome.
struct RunningChild
{
    pid_t pid = -1;   // -1: none could be started
    int channel = -1; // the end of the pipe through which its text comes
};

// Starts `part` in a child process; with `unprivileged`, where the tests run as root (who may write
// anything), as `otherUser` and `otherGroup` without supplementary groups, so that permissions bind.
// The part fills its text and returns a status from 0 to 124. Not run where the other user cannot
// reach `folder` (a temporary folder of root's own, say).
inline RunningChild startChild(std::function<int(std::string&)> const& part, bool unprivileged = false,
                               std::string const& folder = std::string())
{
    RunningChild running;
    int channel[2];
    if (::pipe(channel) != 0)
        return running;
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return running;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(otherGroup, otherGroup, otherGroup) != 0 ||
             ::setresuid(otherUser, otherUser, otherUser) != 0 ||
             (!folder.empty() && ::access(folder.c_str(), X_OK) != 0)))
            ::_exit(125);
        std::string text;
        const int status = part(text);
        for (std::size_t done = 0; done < text.size();)
        {
            const ssize_t written = ::write(channel[1], text.data() + done, text.size() - done);
            if (written <= 0)
                break;
            done += std::size_t(written);
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    running.pid = child;
    running.channel = channel[0];
    return running;
}

// Waits for the child to end and tells what it reported.
inline ChildOutcome finishChild(RunningChild const& running)
{
    ChildOutcome outcome;
    if (running.pid < 0)
        return outcome;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(running.channel, buffer, sizeof buffer)) != 0)
        if (got > 0)
            outcome.text.append(buffer, std::size_t(got));
        else if (errno != EINTR)
            break;
    ::close(running.channel);
    int status = 0;
    while (::waitpid(running.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.ran = outcome.status >= 0 && outcome.status != 125;
    return outcome;
}

// Runs `part` in a child process, as startChild starts it, and waits for its outcome.
inline ChildOutcome inChild(std::function<int(std::string&)> const& part, bool unprivileged = false,
                            std::string const& folder = std::string())
{
    return finishChild(startChild(part, unprivileged, folder));
}

// In a child: files may grow to `bytes` only, and a write beyond fails with EFBIG instead of ending
// the process, as on a disk that fills up.
inline bool limitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
// How a save runs in a child process: the state folder (XDG_STATE_HOME) under which copies of old
// contents are kept, a limit on the size of the files it writes (0: none), and whether it runs as
// `otherUser`.
struct SaveOptions
{
    std::string state;
    rlim_t sizeLimit = 0;
    bool unprivileged = false;
};

// Runs `save` (true when it saved, else its problem in its text) in a child process under `o`: status
// 1 when saved, 0 when not, 2 when the size limit could not be set. `folder` as for inChild.
inline ChildOutcome saveInChild(std::function<bool(std::string&)> const& save, SaveOptions const& o,
                                std::string const& folder = std::string())
{
    return inChild(
        [&](std::string& problem) {
            ::setenv("XDG_STATE_HOME", o.state.c_str(), 1);
            if (o.sizeLimit && !limitFileSize(o.sizeLimit))
                return 2;
            return save(problem) ? 1 : 0;
        },
        o.unprivileged, folder);
}

inline ino_t inodeOf(std::string const& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
} // namespace testsupport
