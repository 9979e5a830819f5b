// Volume files: NIfTI-1 and Analyze volumes read into 8-bit buffers, buffers written as NIfTI-1.
#include "app/MainWindow.h"
#include "app/VolumeFiles.h"
#include "model/FileReplace.h"

#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <nifti/nifti1_io.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// ---- Conversion to 8 bits ----

namespace volumefiles
{
namespace
{
// The maximum maps to 255.9, truncated to 255.
constexpr double stretch = 255.9;

// A stretched value as a byte: truncated toward zero, kept within 0..255 (NaN gives 0).
template <typename T>
unsigned char toByte(T t)
{
    t = t > T(0) ? t : T(0);
    t = t < T(255) ? t : T(255);
    return static_cast<unsigned char>(static_cast<int>(t));
}

template <typename T>
bool finite(T v)
{
    return std::fabs(v) <= std::numeric_limits<T>::max(); // false for NaN and both infinities
}

// int16 and uint16: (v - lo) / ((hi - lo) / 255.9) in double, once per value through a table.
template <typename T>
void stretchIntegers(T const* in, std::size_t n, unsigned char* out)
{
    T lo = in[0], hi = in[0];
    for (std::size_t i = 1; i < n; ++i)
    {
        lo = std::min(lo, in[i]);
        hi = std::max(hi, in[i]);
    }
    if (!(hi > lo))
        return; // a constant volume stays 0
    const double low = lo;
    const double divisor = (double(hi) - low) / stretch;
    std::vector<unsigned char> table(std::size_t(int(hi) - int(lo)) + 1);
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = toByte((double(int(lo) + int(k)) - low) / divisor);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = table[std::size_t(int(in[i]) - int(lo))];
}

// float32 (arithmetic in float, the divisor rounded to float) and float64 (in double). The minimum
// and maximum are taken over the finite voxels; the others become 0.
template <typename T>
void stretchReals(T const* in, std::size_t n, unsigned char* out)
{
    T lo = std::numeric_limits<T>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < n; ++i)
    {
        const T v = in[i];
        if (finite(v))
        {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    if (!(hi > lo))
        return; // constant, or nothing finite: all 0
    const T range = hi - lo;
    const T divisor = static_cast<T>(static_cast<double>(range) / stretch);
    if (finite(range) && divisor >= std::numeric_limits<T>::min())
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const T v = in[i];
            const unsigned char byte = toByte((v - lo) / divisor);
            out[i] = finite(v) ? byte : 0;
        }
        return;
    }
    // hi - lo overflows T, or its 255.9th part is too small for T: stretch in wider arithmetic.
    using Wide = std::conditional_t<std::is_same<T, float>::value, double, long double>;
    const Wide low = lo;
    const Wide wide = (Wide(hi) - low) / Wide(stretch);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = finite(in[i]) ? toByte((Wide(in[i]) - low) / wide) : 0;
}

// complex64: each (re, im) pair becomes its magnitude, written over the first n floats.
float* magnitudes(void* voxels, std::size_t n)
{
    float* f = static_cast<float*>(voxels);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float re = f[2 * i], im = f[2 * i + 1];
        float m = std::sqrt(re * re + im * im);
        // The squares of finite parts may overflow where the magnitude does not.
        if (std::isinf(m) && finite(re) && finite(im))
            m = float(std::min(std::hypot(double(re), double(im)), double(std::numeric_limits<float>::max())));
        f[i] = m; // pair i was read before slot i (i <= 2i) is written
    }
    return f;
}
} // namespace

char const* voxelTypeName(int datatype)
{
    switch (datatype)
    {
    case DT_UINT8: return "uint8";
    case DT_INT16: return "int16";
    case DT_UINT16: return "uint16";
    case DT_FLOAT32: return "float32";
    case DT_FLOAT64: return "float64";
    case DT_COMPLEX64: return "complex64";
    default: return nullptr;
    }
}

bool convertToBytes(int datatype, void* voxels, std::size_t n, unsigned char* out)
{
    if (!voxelTypeName(datatype))
        return false;
    if (n == 0)
        return true;
    switch (datatype)
    {
    case DT_UINT8: std::memcpy(out, voxels, n); break;
    case DT_INT16: stretchIntegers(static_cast<std::int16_t const*>(voxels), n, out); break;
    case DT_UINT16: stretchIntegers(static_cast<std::uint16_t const*>(voxels), n, out); break;
    case DT_FLOAT32: stretchReals(static_cast<float const*>(voxels), n, out); break;
    case DT_FLOAT64: stretchReals(static_cast<double const*>(voxels), n, out); break;
    case DT_COMPLEX64: stretchReals<float>(magnitudes(voxels, n), n, out); break;
    }
    return true;
}
} // namespace volumefiles

namespace
{
using NiftiImage = std::unique_ptr<nifti_image, void (*)(nifti_image*)>;

struct FreeWithFree
{
    void operator()(void* p) const { std::free(p); }
};

struct CloseZnz
{
    void operator()(znzFile f) const { znzclose(f); }
};
using ZnzFile = std::unique_ptr<std::remove_pointer_t<znzFile>, CloseZnz>;

// ---- Reading ----

// The extents and voxel sizes that a file states.
struct Geometry
{
    int dim[8];
    float pixdim[8];
};

// The geometry of a binary header exactly as written in the file, before the library checks or
// mends it. False when the file has no binary NIfTI-1 or Analyze header (or none at all).
bool fileGeometry(char const* path, Geometry& g)
{
    std::unique_ptr<nifti_1_header, FreeWithFree> read(nifti_read_header(path, nullptr, 0));
    if (!read)
        return false;
    nifti_1_header h = *read;
    if (h.sizeof_hdr != int(sizeof(nifti_1_header)))
    {
        // The library leaves the byte order alone when dim[0] is wrong either way.
        int size = h.sizeof_hdr;
        nifti_swap_4bytes(1, &size);
        if (size != int(sizeof(nifti_1_header)))
            return false;
        nifti_swap_2bytes(8, h.dim);
        nifti_swap_4bytes(8, h.pixdim);
    }
    for (int k = 0; k < 8; ++k)
    {
        g.dim[k] = h.dim[k];
        g.pixdim[k] = h.pixdim[k];
    }
    return true;
}

Geometry imageGeometry(nifti_image const& nim)
{
    Geometry g;
    for (int k = 0; k < 8; ++k)
    {
        g.dim[k] = nim.dim[k];
        g.pixdim[k] = nim.pixdim[k];
    }
    return g;
}

// Refuses a number of dimensions outside 1..7 and an extent below 1 on the first three axes.
bool checkExtents(char const* path, Geometry const& g, std::string& why)
{
    if (g.dim[0] < 1 || g.dim[0] > 7)
    {
        why = std::string(path) + " cannot be loaded: its header gives " + std::to_string(g.dim[0]) +
              " dimensions, where 1 to 7 are possible.";
        return false;
    }
    for (int a = 0; a < std::min(g.dim[0], 3); ++a)
        if (g.dim[a + 1] < 1)
        {
            why = std::string(path) + " cannot be loaded: its header gives the extent " +
                  std::to_string(g.dim[a + 1]) + " along " + "xyz"[a] + ", where at least 1 is needed.";
            return false;
        }
    return true;
}

// A voxel size that filters and view can use: its absolute value, 1 for 0 or a value that is not
// finite.
float usableSpacing(float v)
{
    v = std::fabs(v);
    return v > 0 && v <= std::numeric_limits<float>::max() ? v : 1.0f;
}

std::string truncatedMessage(char const* path)
{
    return std::string(path) +
           " holds fewer voxel bytes than its header announces: the file is damaged or incomplete and was not "
           "loaded.";
}

// Product of a and b, held at the largest value instead of wrapping.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                        : a * b;
}

// Reads the first `volumeBytes` voxel bytes of the file, in the machine's byte order, after making
// sure that the file holds all `totalBytes` that its header announces. Reading goes through the
// library's file layer but not through its reader, which fills a short file up with zeros and
// replaces the values that are not finite.
std::unique_ptr<unsigned char[]> readVoxels(char const* path, nifti_image const& nim, std::uint64_t volumeBytes,
                                            std::uint64_t totalBytes, std::string& why)
{
    const bool compressed = nifti_is_gzfile(nim.iname) != 0;
    std::int64_t offset = nim.iname_offset;
    if (!compressed)
    {
        // A plain file's length tells at once whether the voxels are all there.
        struct stat info;
        if (::stat(nim.iname, &info) != 0)
        {
            why = std::string(path) + " cannot be loaded: its voxel file " + nim.iname + " cannot be opened.";
            return nullptr;
        }
        const std::uint64_t length = std::uint64_t(info.st_size);
        if (offset < 0) // the voxels end the file
            offset = length > totalBytes ? std::int64_t(length - totalBytes) : 0;
        if (length < std::uint64_t(offset) || length - std::uint64_t(offset) < totalBytes)
        {
            why = truncatedMessage(path);
            return nullptr;
        }
    }
    else if (offset < 0)
        offset = 0;

    ZnzFile file(znzopen(nim.iname, "rb", compressed));
    if (!file)
    {
        why = std::string(path) + " cannot be loaded: its voxel file " + nim.iname + " cannot be opened.";
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> voxels(new unsigned char[volumeBytes]);
    // znzread reports a read error as (size_t)-1, so only an exact count is success.
    if (znzseek(file.get(), offset, SEEK_SET) < 0 ||
        znzread(voxels.get(), 1, volumeBytes, file.get()) != volumeBytes)
    {
        why = truncatedMessage(path);
        return nullptr;
    }
    if (compressed)
    {
        // Only decompressing the later volumes shows whether they are complete.
        std::vector<unsigned char> skip(std::size_t(1) << 20);
        for (std::uint64_t left = totalBytes - volumeBytes; left > 0;)
        {
            const std::size_t part = std::size_t(std::min<std::uint64_t>(left, skip.size()));
            if (znzread(skip.data(), 1, part, file.get()) != part)
            {
                why = truncatedMessage(path);
                return nullptr;
            }
            left -= part;
        }
    }
    if (nim.swapsize > 1 && nim.byteorder != nifti_short_order())
        nifti_swap_Nbytes(std::size_t(volumeBytes / std::uint64_t(nim.swapsize)), nim.swapsize, voxels.get());
    return voxels;
}

char const* formatName(int type)
{
    switch (type)
    {
    case NIFTI_FTYPE_ANALYZE: return "Analyze";
    case NIFTI_FTYPE_NIFTI1_1: return "Nifti-1 (single file)";
    case NIFTI_FTYPE_NIFTI1_2: return "Nifti-1 (two files)";
    case NIFTI_FTYPE_ASCII: return "Nifti-ASCII";
    default: return "?";
    }
}

char const* spaceUnitName(int units)
{
    switch (units)
    {
    case NIFTI_UNITS_MICRON: return "um";
    case NIFTI_UNITS_MM: return "mm";
    case NIFTI_UNITS_METER: return "m";
    default: return "?";
    }
}

char const* timeUnitName(int units)
{
    switch (units)
    {
    case NIFTI_UNITS_USEC: return "us";
    case NIFTI_UNITS_MSEC: return "ms";
    case NIFTI_UNITS_SEC: return "s";
    default: return "?";
    }
}

// The eleven-line header report; numbers as a stream in the classic locale writes them.
std::string headerReport(char const* path, nifti_image const& nim, Geometry const& g)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "File: " << path << '\n';
    out << "Format: " << formatName(nim.nifti_type) << '\n';
    out << "Raster: ";
    for (int k = 1; k <= g.dim[0]; ++k)
        out << (k > 1 ? "x" : "") << g.dim[k];
    out << '\n';
    out << "Voxel type: " << volumefiles::voxelTypeName(nim.datatype) << '\n';
    out << "Voxel size: ";
    for (int k = 1; k <= g.dim[0]; ++k)
        out << (k > 1 ? "x" : "") << double(g.pixdim[k]);
    out << '\n';
    out << "Space units: " << spaceUnitName(nim.xyz_units) << '\n';
    out << "Time units: " << timeUnitName(nim.time_units) << '\n';
    out << "Slope: " << double(nim.scl_slope) << '\n';
    out << "Intercept: " << double(nim.scl_inter) << '\n';
    out << "Calibration minimum : " << double(nim.cal_min) << '\n';
    out << "Calibration maximum: " << double(nim.cal_max) << '\n';
    return out.str();
}

bool loadVolume(char const* path, Byte3DImage& raster, char** info, std::string& why)
{
    // The file's own header first: the library silently mends or refuses some impossible extents,
    // and mends voxel sizes that the report shows as written.
    Geometry g;
    const bool binary = fileGeometry(path, g);
    if (binary && !checkExtents(path, g, why))
        return false;
    NiftiImage nim(nifti_image_read(path, 0), nifti_image_free);
    if (!nim)
        return false; // not readable at all: ignored without a message
    if (!binary)
    {
        g = imageGeometry(*nim);
        if (!checkExtents(path, g, why))
            return false;
    }
    if (!volumefiles::voxelTypeName(nim->datatype))
        return false; // a refused voxel type: ignored without a message

    unsigned int size[3];
    float spacing[3];
    std::uint64_t count = 1;
    for (int a = 0; a < 3; ++a)
    {
        size[a] = a < g.dim[0] ? unsigned(g.dim[a + 1]) : 1u;
        spacing[a] = a < g.dim[0] ? usableSpacing(g.pixdim[a + 1]) : 1.0f;
        count *= size[a];
    }
    if (count > std::numeric_limits<unsigned int>::max())
    {
        why = std::string(path) + " cannot be loaded: it has " + std::to_string(count) +
              " voxels per volume, and a buffer holds fewer than 2^32.";
        return false;
    }
    const std::uint64_t volumeBytes = count * std::uint64_t(nim->nbyper);
    std::uint64_t totalBytes = volumeBytes;
    for (int k = 4; k <= nim->dim[0] && k <= 7; ++k)
        totalBytes = saturatingProduct(totalBytes, std::uint64_t(std::max(nim->dim[k], 1)));

    std::unique_ptr<unsigned char[]> voxels = readVoxels(path, *nim, volumeBytes, totalBytes, why);
    if (!voxels)
        return false;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[count]());
    volumefiles::convertToBytes(nim->datatype, voxels.get(), std::size_t(count), bytes.get());
    voxels.reset();

    const std::string report = headerReport(path, *nim, g);
    if (info)
    {
        char* text = new char[report.size() + 1];
        std::memcpy(text, report.c_str(), report.size() + 1);
        delete[] *info;
        *info = text;
    }
    delete[] raster.data;
    raster.data = bytes.release();
    for (int a = 0; a < 3; ++a)
    {
        raster.size[a] = size[a];
        raster.spacing[a] = spacing[a];
    }
    return true;
}

// ---- Writing ----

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
// flushed. False, with the reason in `why`, on failure; `changed` then tells whether a file of those
// names was left without its old content (`why` says where it is kept).
bool writeReplacing(nifti_image& nim, unsigned char const* voxels, std::size_t n, std::string& why, bool& changed)
{
    const bool pair = nim.nifti_type == NIFTI_FTYPE_NIFTI1_2 || nim.nifti_type == NIFTI_FTYPE_ANALYZE;
    const int count = pair ? 2 : 1;
    FileReplace files[2];
    FileReplace* const order[2] = {&files[0], &files[1]};
    // The temporaries' names end as the final names do, in what the library reads the file form from.
    bool done = files[0].prepare(nim.fname, writerEnding(nim.fname)) &&
                (!pair || files[1].prepare(nim.iname, writerEnding(nim.iname)));
    if (done)
    {
        // A text header (one file) records the name of the file that holds its voxels: that name, the
        // image name, stays the final one.
        setName(nim.fname, files[0].writtenName());
        if (pair)
            setName(nim.iname, files[1].writtenName());

        // The library reports nothing: the result is checked by reading it back, and a failed write
        // leaves the error of its failing call.
        errno = 0;
        nifti_image_write(&nim);
        const int error = errno;
        const int wrong = wrongFile(nim, voxels, n);
        if (wrong >= 0)
            files[wrong].writeFailed(error);
        // The image file takes its place first, so that a header never announces voxels that are
        // not there yet.
        done = wrong < 0 && FileReplace::commitAll(order, count);
    }
    if (!done)
    {
        changed = false;
        for (FileReplace& file : files)
            changed = !file.discard() || changed;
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
    bool changed = false;
    if (!writeReplacing(*nim, raster.data, n, problem, changed))
    {
        why = std::string(path) + " could not be saved: " + problem +
              (changed ? "." : ". A file of that name was left as it was.");
        return false;
    }
    return true;
}

// A refusal: modal, without parent, critical icon, OK.
void showProblem(std::string const& text)
{
    QMessageBox(QMessageBox::Critical, "Image info", QString::fromStdString(text), QMessageBox::Ok).exec();
}

const char* const volumeFilter = "Nifti (*.nii *.nifti *.hdr *.nii.gz);;All files (*)";
} // namespace

bool MainWindow::loadNifti(char const* path, Byte3DImage* raster, char** info, std::string* problem)
{
    std::string why;
    bool loaded = false;
    if (path && raster)
    {
        try
        {
            loaded = loadVolume(path, *raster, info, why);
        }
        catch (std::bad_alloc const&)
        {
            why = std::string("There is not enough memory to load ") + path + ".";
        }
        catch (std::exception const& error)
        {
            why = std::string(path) + " cannot be loaded: " + error.what();
        }
    }
    if (problem)
        *problem = loaded ? std::string() : why;
    return loaded;
}

bool MainWindow::saveNifti(char const* path, Byte3DImage* raster, std::string* problem)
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

void MainWindow::on_actionLoad_triggered()
{
    const QString name = QFileDialog::getOpenFileName(this, "Load image", QString(), volumeFilter);
    if (name.isEmpty())
        return;

    auto discard = [](Byte3DImage* r) {
        delete[] r->data;
        delete r;
    };
    std::unique_ptr<Byte3DImage, decltype(discard)> raster(new Byte3DImage{nullptr, {0, 0, 0}, {1, 1, 1}},
                                                            discard);
    char* info = nullptr;
    std::string problem;
    const bool loaded = loadNifti(name.toUtf8().constData(), raster.get(), &info, &problem);
    std::unique_ptr<char[]> report(info);
    if (!loaded)
    {
        if (!problem.empty())
            showProblem(problem);
        return;
    }

    QMessageBox(QMessageBox::Information, "Image info", QString::fromUtf8(report.get()), QMessageBox::Ok).exec();

    if (!images.empty())
    {
        Byte3DImage const* first = images.front();
        for (int a = 0; a < 3; ++a)
            if (raster->size[a] != first->size[a])
            {
                QMessageBox(QMessageBox::Critical, "Image info", "Incorrect size", QMessageBox::Ok).exec();
                return;
            }
        bool sameSpacing = true;
        for (int a = 0; a < 3; ++a)
            sameSpacing = sameSpacing && raster->spacing[a] == first->spacing[a]; // NaN counts as different
        if (!sameSpacing)
        {
            const int answer = QMessageBox(QMessageBox::Warning, "Image info", "Voxel size mismatch. Fix it?",
                                           QMessageBox::Yes | QMessageBox::Abort | QMessageBox::Ignore)
                                   .exec();
            if (answer == QMessageBox::Abort)
                return;
            if (answer == QMessageBox::Yes)
                std::copy(first->spacing, first->spacing + 3, raster->spacing);
        }
    }

    QSlider* const sliders[3] = {ui->horizontalSlider_X, ui->horizontalSlider_Y, ui->horizontalSlider_Z};
    QSpinBox* const spins[3] = {ui->spinBox_X, ui->spinBox_Y, ui->spinBox_Z};
    for (int a = 0; a < 3; ++a)
    {
        const int last = int(raster->size[a]) - 1;
        sliders[a]->setMaximum(last);
        spins[a]->setMaximum(last);
        spins[a]->setValue(int(raster->size[a] / 2));
    }

    Byte3DImage* buffer = raster.release();
    appendToImages(buffer, QFileInfo(name).fileName());
    for (unsigned int channel = 0; channel < 4; ++channel)
        renderer->setImage(channel, buffer);
    updateImageIcons();
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::on_actionSave_triggered()
{
    const int row = ui->listWidgetBuffers->currentRow();
    if (images.empty() || row < 0 || std::size_t(row) >= images.size() || !ui->listWidgetBuffers->currentItem())
        return;
    // A tool result's name ("threshold", "dilated2.7") has no extension that the library opens: saved as
    // it stands, "Load raster" would ignore the file. The proposal gets ".nii"; a typed name is kept.
    QString proposed = ui->listWidgetBuffers->currentItem()->text();
    if (!nifti_find_file_extension(proposed.toUtf8().constData()))
        proposed += ".nii";
    const QString name = QFileDialog::getSaveFileName(this, "Save image", proposed, volumeFilter);
    if (name.isEmpty())
        return;
    std::string problem;
    if (!saveNifti(name.toUtf8().constData(), images[std::size_t(row)], &problem))
        showProblem(problem);
}
