#pragma once

// One load on a fresh record, as the volume file tests look at it.
#include "model/volume/VolumeFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace niftitest
{
// The outcome of one load on a fresh record.
struct Loaded
{
    bool ok = false;
    std::string problem;
    std::string report;
    unsigned int size[3] = {0, 0, 0};
    float spacing[3] = {0, 0, 0};
    std::vector<unsigned char> voxels;
    bool recordUntouched = false; // data still null, size 0, spacing 1
};

inline Loaded load(std::string const& path)
{
    Loaded out;
    Byte3DImage raster{nullptr, {0, 0, 0}, {1, 1, 1}};
    char* info = nullptr;
    out.ok = volumefiles::loadVolumeFile(path.c_str(), &raster, &info, &out.problem);
    if (info)
        out.report = info;
    delete[] info;
    std::copy(raster.size, raster.size + 3, out.size);
    std::copy(raster.spacing, raster.spacing + 3, out.spacing);
    out.recordUntouched = !raster.data && raster.size[0] == 0 && raster.size[1] == 0 && raster.size[2] == 0 &&
                          raster.spacing[0] == 1 && raster.spacing[1] == 1 && raster.spacing[2] == 1;
    if (raster.data)
        out.voxels.assign(raster.data, raster.data + std::size_t(raster.size[0]) * raster.size[1] * raster.size[2]);
    delete[] raster.data;
    return out;
}

// Line `k` (from 1) of a report, without its line break.
inline std::string line(std::string const& report, int k)
{
    std::size_t start = 0;
    for (int i = 1; i < k; ++i)
    {
        start = report.find('\n', start);
        if (start == std::string::npos)
            return "(no line " + std::to_string(k) + ")";
        ++start;
    }
    return report.substr(start, report.find('\n', start) - start);
}

// A file ignored like one that the library cannot read: not loaded, no message, no report, the
// record untouched.
inline ::testing::AssertionResult ignoredSilently(Loaded const& l)
{
    if (!l.ok && l.problem.empty() && l.report.empty() && l.recordUntouched)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "loaded " << l.ok << ", problem \"" << l.problem << "\", report \""
                                         << l.report << "\", record untouched " << l.recordUntouched;
}
} // namespace niftitest
