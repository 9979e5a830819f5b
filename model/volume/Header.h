#pragma once

// What the volume loader takes from a file's header: its geometry as written, the checks that refuse
// impossible headers, the messages shared by the readers, and the header report.
#include <nifti/nifti1_io.h>

#include <cstdint>
#include <string>

namespace volumefiles
{
// What the loader takes from a binary header as the file states it.
struct Geometry
{
    int dim[8];
    float pixdim[8];
};

// The geometry of a binary header exactly as written in the file, before the library checks or
// mends it. False when the file has no binary NIfTI-1 or Analyze header (or none at all).
bool fileGeometry(char const* path, Geometry& g);

Geometry imageGeometry(nifti_image const& nim);

// Refuses a number of dimensions outside 1..7 and an extent below 1 on the first three axes.
bool checkExtents(char const* path, Geometry const& g, std::string& why);

// The library's text form as its writer leaves it names its own file, by the name it was written
// under, as header and as image file, and its voxels end that file. Where the text names one file
// twice so (`nim.fname` and `nim.iname` spelt alike), the voxels end the file that the header was read
// from (the library's choice for `path`), wherever that file is now and whatever the name in the text
// leads to: `nim.iname` becomes its name. Any other record is left as it is.
void takeTextVoxelsFromFileRead(char const* path, nifti_image& nim);

// Voxels in the file of their own header never start inside that header. Whether the voxel file
// (`nim.iname`) is the file that the header was read from (the library's choice for `path`) is told by
// the files themselves, whatever names the header holds. A binary header without the "n+1" magic of a
// single NIfTI-1 file (of Analyze, or "ni1") in a .nii file gives its offset as it stands, where the
// library raises the offset of a "n+1" header to the header's end; refused with its own message. The
// voxels of the library's text form end its file, after the header text, its line break, the 4 bytes
// of the extension flag and the extensions that the flag announces (each as long as its head says,
// for as long as the library would read them): where they would start before the end of all that
// (the file holds fewer voxel bytes than announced, or an extension was cut short), or the text does
// not end where the library reads it, the file is refused as truncated.
bool voxelsAfterHeader(char const* path, nifti_image const& nim, std::uint64_t offset, std::string& why);

// A voxel size that filters and view can use: its absolute value, 1 for 0 or a value that is not
// finite.
float usableSpacing(float v);

std::string truncatedMessage(char const* path);
std::string unopenedMessage(char const* path, char const* voxelFile);

// The eleven-line header report; numbers as a stream in the classic locale writes them.
std::string headerReport(char const* path, nifti_image const& nim, Geometry const& g);
} // namespace volumefiles
