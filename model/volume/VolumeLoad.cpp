// Loading a volume file: header checks, the first volume's voxels as bytes, and the header report.
#include "model/volume/Header.h"
#include "model/volume/Holders.h"
#include "model/volume/VolumeFiles.h"
#include "model/volume/VoxelReading.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace volumefiles
{
namespace
{
// Product of a and b, held at the largest value instead of wrapping.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                        : a * b;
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
    // A text header that names no voxel file cannot be read by the library either: ignored like a
    // file that it cannot read at all.
    if (!nim || !nim->iname)
        return false;
    // A text naming its own file: its voxels end the file read, wherever that is now.
    takeTextVoxelsFromFileRead(path, *nim);
    if (!binary)
    {
        g = imageGeometry(*nim);
        if (!checkExtents(path, g, why))
            return false;
    }
    if (!voxelTypeName(nim->datatype))
        return false; // a refused voxel type: ignored without a message
    // A negative offset means that the voxels end the file (the library's text header form, and the
    // library's reading of any plain file): where they start is known once the file's length is.
    if (nim->iname_offset >= 0 && !voxelsAfterHeader(path, *nim, std::uint64_t(nim->iname_offset), why))
        return false;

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
    VolumeClaim claim;
    claim.count = std::size_t(count);
    claim.datatype = nim->datatype;
    claim.swapBytes = nim->swapsize > 1 && nim->byteorder != nifti_short_order();
    claim.volumeBytes = count * std::uint64_t(nim->nbyper);
    claim.totalBytes = claim.volumeBytes;
    for (int k = 4; k <= nim->dim[0] && k <= 7; ++k)
        claim.totalBytes = saturatingProduct(claim.totalBytes, std::uint64_t(std::max(nim->dim[k], 1)));

    std::unique_ptr<unsigned char[]> bytes = nifti_is_gzfile(nim->iname) ? readCompressed(path, *nim, claim, why)
                                                                         : readPlain(path, *nim, claim, why);
    if (!bytes)
        return false;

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
} // namespace

bool loadVolumeFile(char const* path, Byte3DImage* raster, char** info, std::string* problem)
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
} // namespace volumefiles
