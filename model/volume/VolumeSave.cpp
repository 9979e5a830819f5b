// Saving a raster as an 8-bit NIfTI-1 file: written through the library beside (or in place of) its
// destination, read back and checked, and only then put in the destination's place.
#include "model/FileReplace.h"
#include "model/volume/Holders.h"
#include "model/volume/VolumeFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace volumefiles
{
namespace
{
void setName(char*& field, std::string const& name)
{
    char* copy = nifti_strdup(name.c_str());
    if (!copy)
        throw std::bad_alloc();
    std::free(field);
    field = copy;
}

// Whether the file holds exactly `voxels` from `offset` on.
bool holdsVoxels(char const* name, std::int64_t offset, unsigned char const* voxels, std::size_t n)
{
    ZnzFile file(znzopen(name, "rb", nifti_is_gzfile(name)));
    if (!file || znzseek(file.get(), offset, SEEK_SET) < 0)
        return false;
    std::vector<unsigned char> part(std::min<std::size_t>(n, std::size_t(1) << 20));
    for (std::size_t done = 0; done < n;)
    {
        const std::size_t length = std::min(part.size(), n - done);
        if (znzread(part.data(), 1, length, file.get()) != length ||
            std::memcmp(part.data(), voxels + done, length) != 0)
            return false;
        done += length;
    }
    return true;
}

// Writes the library's text form as the library does (the header text, the four bytes of an empty
// extension list, the voxels), but into `into`: the text names the file that it is written to, and
// it is to name the final file, not the temporary. Failures leave errno, as the library's writer does.
void writeTextForm(nifti_image& nim, std::string const& into)
{
    nifti_set_iname_offset(&nim); // -1, the voxels end the file
    std::unique_ptr<char, FreeWithFree> text(nifti_image_to_ascii(&nim));
    znzFile file = text ? znzopen(into.c_str(), "wb", nifti_is_gzfile(nim.fname)) : nullptr;
    if (znz_isnull(file))
        return;
    const char noExtensions[4] = {0, 0, 0, 0};
    znzputs(text.get(), file);
    znzwrite(noExtensions, 1, sizeof noExtensions, file);
    nifti_write_all_data(file, &nim, nullptr);
    znzclose(file);
}

// Compares what the library wrote with what it was given: the header's geometry and every voxel.
// The file found wrong: 0 for the header's (or the only) file, 1 for the image file of a pair; -1
// when both are right.
int wrongFile(nifti_image const& nim, unsigned char const* voxels, std::size_t n)
{
    if (nim.nifti_type == NIFTI_FTYPE_ASCII)
    {
        // A text header, and the voxels at the end of the same file.
        NiftiImage back(nifti_image_read(nim.fname, 0), nifti_image_free);
        struct stat info;
        const bool right = back && back->nx == nim.nx && back->ny == nim.ny && back->nz == nim.nz &&
                           back->datatype == DT_UINT8 && back->nvox == n && ::stat(nim.fname, &info) == 0 &&
                           std::uint64_t(info.st_size) >= n &&
                           holdsVoxels(nim.fname, info.st_size - std::int64_t(n), voxels, n);
        return right ? -1 : 0;
    }
    {
        ZnzFile file(znzopen(nim.fname, "rb", nifti_is_gzfile(nim.fname)));
        nifti_1_header h;
        if (!file || znzread(&h, 1, sizeof h, file.get()) != sizeof h)
            return 0;
        const nifti_1_header expected = nifti_convert_nim2nhdr(&nim);
        if (h.sizeof_hdr != expected.sizeof_hdr || h.datatype != DT_UINT8 ||
            std::memcmp(h.dim, expected.dim, sizeof h.dim) != 0 ||
            std::memcmp(h.pixdim + 1, expected.pixdim + 1, 3 * sizeof(float)) != 0 ||
            std::memcmp(h.magic, expected.magic, sizeof h.magic) != 0)
            return 0;
    }
    const bool single = nim.nifti_type == NIFTI_FTYPE_NIFTI1_1;
    return holdsVoxels(single ? nim.fname : nim.iname, nim.iname_offset, voxels, n) ? -1 : single ? 0 : 1;
}

// The part of a file name that the library takes the file form from: the extension it recognises
// (".nii", ".hdr.gz", ...), or else a final ".gz", which makes it compress.
std::string writerEnding(char const* name)
{
    if (char const* extension = nifti_find_file_extension(name))
        return extension;
    const std::size_t length = std::strlen(name);
    return nifti_is_gzfile(name) && length >= 3 ? std::string(name + length - 3) : std::string();
}

// Writes the record under the names it holds without destroying a file of those names on failure
// (model/FileReplace): each file is written beside its destination, or in place where that would
// change more than the content, and takes its place only once everything was written, read back and
// flushed. False, with the reason in `why`, on failure; `kept` then tells whether a file of those names
// existed and every such file was left with its old content (where one was not, `why` says where the
// old content is kept).
bool writeReplacing(nifti_image& nim, unsigned char const* voxels, std::size_t n, std::string& why, bool& kept)
{
    const bool pair = nim.nifti_type == NIFTI_FTYPE_NIFTI1_2 || nim.nifti_type == NIFTI_FTYPE_ANALYZE;
    const int count = pair ? 2 : 1;
    FileReplace files[2];
    FileReplace* const order[2] = {&files[0], &files[1]};
    // The temporaries' names end as the final names do, in what the library reads the file form from.
    bool done = files[0].prepare(nim.fname, writerEnding(nim.fname)) &&
                (!pair || files[1].prepare(nim.iname, writerEnding(nim.iname))) &&
                !files[0].writtenName().empty() && (!pair || !files[1].writtenName().empty());
    if (done)
    {
        // The library reports nothing: the result is checked by reading it back, and a failed write
        // leaves the error of its failing call.
        int error = 0;
        if (nim.nifti_type == NIFTI_FTYPE_ASCII)
        {
            errno = 0;
            writeTextForm(nim, files[0].writtenName());
            error = errno;
            setName(nim.fname, files[0].writtenName()); // where the result is read back
        }
        else
        {
            setName(nim.fname, files[0].writtenName());
            if (pair)
                setName(nim.iname, files[1].writtenName());
            errno = 0;
            nifti_image_write(&nim);
            error = errno;
        }
        for (int k = 0; k < count; ++k)
            files[k].contentWritten();
        const int wrong = wrongFile(nim, voxels, n);
        if (wrong >= 0)
            files[wrong].writeFailed(error);
        // The image file takes its place first, so that a header never announces voxels that are
        // not there yet.
        done = wrong < 0 && FileReplace::commitAll(order, count);
    }
    if (!done)
    {
        bool changed = false, existed = false;
        for (FileReplace& file : files)
        {
            changed = !file.discard() || changed;
            existed = existed || file.hadOldFile();
        }
        kept = existed && !changed;
        why = FileReplace::problemOf(order, count);
    }
    return done;
}

bool saveVolume(char const* path, Byte3DImage const& raster, std::string& why)
{
    const std::size_t n = std::size_t(raster.size[0]) * raster.size[1] * raster.size[2];
    if (n == 0 || !raster.data)
    {
        why = std::string(path) + " was not saved: the buffer holds no voxels.";
        return false;
    }
    // A NIfTI-1 header holds each extent in a signed 16-bit field.
    const unsigned int largest = std::numeric_limits<short>::max();
    for (int a = 0; a < 3; ++a)
        if (raster.size[a] > largest)
        {
            why = std::string(path) + " was not saved: its extent of " + std::to_string(raster.size[a]) +
                  " voxels along " + "xyz"[a] + " exceeds the " + std::to_string(largest) +
                  " that a NIfTI-1 header can hold.";
            return false;
        }

    const int dims[8] = {3, int(raster.size[0]), int(raster.size[1]), int(raster.size[2]), 0, 0, 0, 0};
    NiftiImage nim(nifti_make_new_nim(dims, DT_UINT8, 1), nifti_image_free);
    if (!nim)
    {
        why = std::string(path) + " was not saved: the file record could not be made.";
        return false;
    }
    nim->dx = raster.spacing[0];
    nim->dy = raster.spacing[1];
    nim->dz = raster.spacing[2];
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    if (nifti_set_filenames(nim.get(), path, 0, 1) != 0)
    {
        why = std::string(path) + " was not saved: the file record could not be made.";
        return false;
    }
    // A name to which the library would add an extension is written exactly as chosen, as one file.
    if (std::strlen(nim->fname) > std::strlen(path))
        std::strcpy(nim->fname, path);
    std::memcpy(nim->data, raster.data, n);

    std::string problem;
    bool kept = false;
    if (!writeReplacing(*nim, raster.data, n, problem, kept))
    {
        why = std::string(path) + " could not be saved: " + problem +
              (kept ? ". A file of that name was left as it was." : ".");
        return false;
    }
    return true;
}
} // namespace

bool saveVolumeFile(char const* path, Byte3DImage const* raster, std::string* problem)
{
    std::string why;
    bool saved = false;
    if (path && raster)
    {
        try
        {
            saved = saveVolume(path, *raster, why);
        }
        catch (std::bad_alloc const&)
        {
            why = std::string(path) + " was not saved: there is not enough memory to write it.";
        }
    }
    else
        why = "Nothing to save.";
    if (problem)
        *problem = saved ? std::string() : why;
    return saved;
}

bool opensByName(char const* name)
{
    return nifti_find_file_extension(name) != nullptr;
}
} // namespace volumefiles
