// Header checks, the readers' messages and the header report of volume files.
#include "model/volume/Header.h"
#include "model/volume/Holders.h"
#include "model/volume/VolumeFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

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

// Whether two names lead to one file (through links, "." or ".." included). False where either cannot
// be found.
bool namesOneFile(char const* a, char const* b)
{
    struct stat first, second;
    return a && b && ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The longest extension that the library reads after a text header (its LNI_MAX_NIA_EXT_LEN).
constexpr std::int32_t longestTextExtension = 100000;

// Where the extension flag of the library's text form starts: after the header text and the line
// break that the library counts after it. The text ends where the library's reader stops: at a word
// "/>" in place of a field name, within `text` (the first 65530 bytes that it reads, up to a 0 byte).
// npos where the text does not end there.
std::size_t textFlagStart(std::string const& text)
{
    // The reader's white space is that of the C locale, and it takes words as "%1023s" does.
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    const std::size_t end = text.size();
    std::size_t at = 0;
    const auto word = [&] {
        const std::size_t start = at;
        while (at < end && !space(text[at]) && at - start < 1023)
            ++at;
        return text.compare(start, at - start, "/>") == 0;
    };
    word(); // "<nifti_image"
    for (;;)
    {
        while (at < end && space(text[at]))
            ++at;
        if (at == end)
            return std::string::npos;
        if (word())
            return at + 1;
        while (at < end && (space(text[at]) || text[at] == '='))
            ++at;
        if (at == end)
            return std::string::npos;
        if (text[at] != '\'')
            word();
        else
        {
            const std::size_t close = text.find('\'', at + 1);
            at = close == std::string::npos ? end : close + 1;
        }
    }
}

// Whether voxels from byte `offset` of the library's text form `name` on start after the header text,
// its line break, the 4 bytes of the extension flag that the library's writer puts there, and the
// extensions that follow the flag where its first byte is 1. Those run on as long as the library
// would read them: each begins with its size (its 8-byte head included; 16 to 100000, a multiple of
// 16) and a code of any value, in the byte order of the text (`nim`). The first head that the
// library would not take ends them; one that ends after `offset` holds the voxels' start.
bool textVoxelsAfterHeader(char const* name, nifti_image const& nim, std::uint64_t offset)
{
    ZnzFile file(znzopen(name, "rb", nifti_is_gzfile(name)));
    if (!file)
        return false;
    std::string text(65530, '\0');
    text.resize(znzread(&text[0], 1, text.size(), file.get()));
    text.resize(std::min(text.find('\0'), text.size()));
    const std::size_t flag = textFlagStart(text);
    if (flag == std::string::npos || offset < flag + 4)
        return false;

    const auto readAt = [&](std::uint64_t at, void* into, std::size_t length) {
        return znzseek(file.get(), long(at), SEEK_SET) >= 0 && znzread(into, 1, length, file.get()) == length;
    };
    unsigned char extender[4];
    if (!readAt(flag, extender, sizeof extender) || extender[0] != 1)
        return true;
    for (std::uint64_t at = flag + 4; at < offset;)
    {
        std::int32_t head[2]; // size, code
        if (!readAt(at, head, sizeof head))
            break;
        if (nim.byteorder != nifti_short_order())
            nifti_swap_4bytes(2, head);
        if (head[0] < 16 || head[0] % 16 != 0 || head[0] > longestTextExtension)
            break;
        at += std::uint64_t(head[0]);
        if (at > offset)
            return false;
    }
    return true;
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

void takeTextVoxelsFromFileRead(char const* path, nifti_image& nim)
{
    if (nim.nifti_type != NIFTI_FTYPE_ASCII || !nim.fname || !nim.iname || std::strcmp(nim.fname, nim.iname) != 0)
        return;
    if (char* read = nifti_findhdrname(path))
    {
        std::free(nim.iname);
        nim.iname = read;
    }
}

bool voxelsAfterHeader(char const* path, nifti_image const& nim, std::uint64_t offset, std::string& why)
{
    // The file that the library read the header from; the names that the header holds may spell it
    // otherwise, or not at all.
    std::unique_ptr<char, FreeWithFree> header(nifti_findhdrname(path));
    if (!header || !namesOneFile(header.get(), nim.iname))
        return true;
    if (nim.nifti_type == NIFTI_FTYPE_ASCII)
    {
        if (textVoxelsAfterHeader(header.get(), nim, offset))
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
