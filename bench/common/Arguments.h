#pragma once

// Command-line sizes for the benchmark programs.

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench
{
// The sizes given as arguments, or `defaults` when there are none. Returns false, after saying why on
// the error output, when an argument is not a whole number from 1 to `largest`; `what` names a size.
inline bool sizesFromArguments(int argc, char** argv, std::vector<long> const& defaults, long largest,
                               char const* program, char const* what, std::vector<long>& sizes)
{
    sizes = defaults;
    if (argc <= 1)
        return true;
    sizes.clear();
    for (int i = 1; i < argc; ++i)
    {
        char* endOfNumber = nullptr;
        const long value = std::strtol(argv[i], &endOfNumber, 10);
        if (endOfNumber == argv[i] || *endOfNumber != '\0' || value < 1 || value > largest)
        {
            std::fprintf(stderr, "%s: not %s from 1 to %ld: %s\n", program, what, largest, argv[i]);
            return false;
        }
        sizes.push_back(value);
    }
    return true;
}
} // namespace bench
