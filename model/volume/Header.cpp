// Header checks, the readers' messages and the header report of volume files.
#include "model/volume/Header.h"
#include "model/volume/VolumeFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace volumefiles
{
namespace
{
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

// Where the header of the library's text form ends: the byte after its closing "/>" (outside quoted
// values), within the first 64 KiB that the library reads of it. 0 when the file cannot be read or
// the text does not close there.
std::uint64_t textHeaderEnd(char const* name)
{
    ZnzFile file(znzopen(name, "rb", nifti_is_gzfile(name)));
    if (!file)
        return 0;
    std::string text(std::size_t(1) << 16, '\0');
    const std::size_t length = znzread(&text[0], 1, text.size(), file.get());
    char quote = 0;
    for (std::size_t k = 0; k + 1 < length; ++k)
    {
        const char c = text[k];
        if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == '/' && text[k + 1] == '>')
            return k + 2;
    }
    return 0;
}
} // namespace

bool fileGeometry(char const* path, Geometry& g)
{
    std::unique_ptr<nifti_1_header, FreeWithFree> read(nifti_read_header(path, nullptr, 0));
    if (!read)
        return false;
    // The library has put the header in the machine's byte order as its reader does: by dim[0],
    // whatever sizeof_hdr says (by sizeof_hdr when dim[0] is 0). Where dim[0] is impossible either
    // way it left the bytes alone, and only sizeof_hdr shows a header and its byte order.
    nifti_1_header h = *read;
    if (h.dim[0] < 1 || h.dim[0] > 7)
    {
        const int headerSize = int(sizeof(nifti_1_header));
        int size = h.sizeof_hdr;
        nifti_swap_4bytes(1, &size);
        if (h.sizeof_hdr != headerSize && size != headerSize)
            return false;
        if (size == headerSize)
        {
            nifti_swap_2bytes(8, h.dim);
            nifti_swap_4bytes(8, h.pixdim);
        }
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

bool voxelsAfterHeader(char const* path, nifti_image const& nim, std::uint64_t offset, std::string& why)
{
    if (!nim.fname || std::strcmp(nim.fname, nim.iname) != 0)
        return true;
    if (nim.nifti_type == NIFTI_FTYPE_ASCII)
    {
        if (offset >= textHeaderEnd(nim.fname))
            return true;
        why = truncatedMessage(path);
        return false;
    }
    const std::uint64_t headerBytes = sizeof(nifti_1_header);
    if (offset >= headerBytes)
        return true;
    why = std::string(path) + " cannot be loaded: its header places the voxels at byte " + std::to_string(offset) +
          " of the same file, inside the header's own " + std::to_string(headerBytes) + " bytes.";
    return false;
}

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

std::string unopenedMessage(char const* path, char const* voxelFile)
{
    return std::string(path) + " cannot be loaded: its voxel file " + voxelFile + " cannot be opened.";
}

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
    out << "Voxel type: " << voxelTypeName(nim.datatype) << '\n';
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
} // namespace volumefiles
