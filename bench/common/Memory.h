#pragma once

// Memory figures of the running process for the benchmark programs (Linux): sizes in MiB from /proc,
// fresh pages from the kernel's fault count.

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench
{
// The "Key:  <n> kB" line of /proc/self/status in MiB; -1 when there is no such line.
inline double statusMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::atof(line.c_str() + n) / 1024.0;
    return -1;
}

inline double residentMiB() { return statusMiB("VmRSS:"); }

inline double peakMiB() { return statusMiB("VmHWM:"); }

// Pages the process has faulted in fresh so far (minor faults, every thread).
inline long minorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Lowers the peak to the current resident size, so that peakMiB() then covers only what follows.
inline bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
} // namespace bench
