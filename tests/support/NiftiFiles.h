#pragma once

// Volume files written by the tests themselves through the NIfTI library, and a scratch folder.
// dirent.h before the NIfTI header, whose DT_UNKNOWN macro would break its enumeration.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nifti/nifti1_io.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace niftitest
{
// A new empty folder, removed with everything in it at the end.
class Scratch
{
public:
    Scratch()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vt-volume-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()))
            folder = name.data();
        EXPECT_FALSE(folder.empty()) << "no scratch folder";
    }
    ~Scratch() { removeAll(folder); }
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;

    std::string path(std::string const& name) const { return folder + "/" + name; }
    std::string const& dir() const { return folder; }

    // The names in the folder, sorted.
    std::vector<std::string> names() const { return namesIn(folder); }
    static std::vector<std::string> namesIn(std::string const& folder)
    {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(folder.c_str()))
        {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static void removeAll(std::string const& path)
    {
        if (path.empty())
            return;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode))
        {
            ::chmod(path.c_str(), 0700);
            if (DIR* d = ::opendir(path.c_str()))
            {
                std::vector<std::string> entries;
                while (dirent* e = ::readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        entries.push_back(path + "/" + e->d_name);
                ::closedir(d);
                for (std::string const& entry : entries)
                    removeAll(entry);
            }
            ::rmdir(path.c_str());
        }
        else
            ::unlink(path.c_str());
    }

    std::string folder;
};

// What a test volume file holds besides its voxels.
struct FileOptions
{
    float pixdim[8] = {0, 1, 1, 1, 1, 1, 1, 1};
    int fileType = NIFTI_FTYPE_NIFTI1_1; // NIFTI_FTYPE_ANALYZE for an Analyze pair
    int xyzUnits = NIFTI_UNITS_UNKNOWN;
    int timeUnits = NIFTI_UNITS_UNKNOWN;
    float slope = 0, intercept = 0, calMin = 0, calMax = 0;
};

// Writes a volume of extents dims[1..dims[0]] and type `datatype` with the given voxel bytes (in the
// machine's byte order) through the library, under `path` (its extension chooses the form).
inline void writeVolume(std::string const& path, std::vector<int> const& dimList, int datatype,
                        void const* voxels, FileOptions const& o = FileOptions())
{
    int dims[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < dimList.size() && k < 8; ++k)
        dims[k] = dimList[k];
    nifti_image* nim = nifti_make_new_nim(dims, datatype, 1);
    ASSERT_NE(nim, nullptr);
    std::memcpy(nim->data, voxels, nim->nvox * std::size_t(nim->nbyper));
    nim->dx = o.pixdim[1];
    nim->dy = o.pixdim[2];
    nim->dz = o.pixdim[3];
    nim->dt = o.pixdim[4];
    nim->du = o.pixdim[5];
    nim->dv = o.pixdim[6];
    nim->dw = o.pixdim[7];
    for (int k = 1; k < 8; ++k)
        nim->pixdim[k] = o.pixdim[k];
    nim->xyz_units = o.xyzUnits;
    nim->time_units = o.timeUnits;
    nim->scl_slope = o.slope;
    nim->scl_inter = o.intercept;
    nim->cal_min = o.calMin;
    nim->cal_max = o.calMax;
    nim->nifti_type = o.fileType;
    ASSERT_EQ(nifti_set_filenames(nim, path.c_str(), 0, 1), 0);
    nim->nifti_type = o.fileType;
    nifti_image_write(nim);
    nifti_image_free(nim);
}

template <typename T>
void writeVolume(std::string const& path, std::vector<int> const& dims, int datatype, std::vector<T> const& voxels,
                 FileOptions const& o = FileOptions())
{
    writeVolume(path, dims, datatype, static_cast<void const*>(voxels.data()), o);
}

inline std::string readBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes `bytes` as a gzip file (a complete stream, whatever the bytes hold).
inline void writeGzip(std::string const& path, std::string const& bytes)
{
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    ASSERT_EQ(gzclose(out), Z_OK);
}

// Compresses a file as gzip.
inline void gzipFile(std::string const& from, std::string const& to)
{
    writeGzip(to, readBytes(from));
}

// Changes the binary header at the start of an uncompressed file in place.
inline void patchHeader(std::string const& path, std::function<void(nifti_1_header&)> const& change)
{
    std::string bytes = readBytes(path);
    ASSERT_GE(bytes.size(), sizeof(nifti_1_header));
    nifti_1_header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    change(h);
    std::memcpy(&bytes[0], &h, sizeof h);
    writeBytes(path, bytes);
}
} // namespace niftitest
