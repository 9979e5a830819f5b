// Malformed volume files refused by the loader without a crash, each refused the same way whether it
// is plain, compressed or a header and image pair; and volumes larger than the loader's slabs and
// blocks, which must load exactly as their voxels convert in one piece.
#include "LoadedVolume.h"
#include "support/MalformedNifti.h"

#include "model/volume/VolumeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>

using namespace niftitest;

// ---- A cap on single allocations, for "memory is short" ----

namespace
{
std::atomic<std::size_t> allocationCap{0}; // 0: none

void* allocate(std::size_t n)
{
    const std::size_t cap = allocationCap.load(std::memory_order_relaxed);
    if (cap != 0 && n > cap)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept
{
    try
    {
        return allocate(n);
    }
    catch (std::bad_alloc const&)
    {
        return nullptr;
    }
}

// While it exists, every single allocation larger than `bytes` fails, as it would where memory is short.
class AllocationCap
{
public:
    explicit AllocationCap(std::size_t bytes) { allocationCap = bytes; }
    ~AllocationCap() { allocationCap = 0; }
    AllocationCap(AllocationCap const&) = delete;
    AllocationCap& operator=(AllocationCap const&) = delete;
};
} // namespace

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
void* operator new(std::size_t n, std::nothrow_t const&) noexcept
{
    return allocateOrNull(n);
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept
{
    return allocateOrNull(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::nothrow_t const&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept
{
    std::free(p);
}

namespace
{
bool contains(std::string const& text, std::string const& part)
{
    return text.find(part) != std::string::npos;
}

// The same header written as a plain file, a compressed file and a header and image pair.
const char* const everyForm[] = {".nii", ".nii.gz", ".hdr"};

// A header whose voxels start at `offset`, with the given magic ("" for an Analyze header).
nifti_1_header headerWith(char const* magic, float offset)
{
    nifti_1_header h = smallHeader();
    setMagic(h, magic);
    h.vox_offset = offset;
    return h;
}

// The options of a file in the library's text form.
FileOptions textForm()
{
    FileOptions o;
    o.fileType = NIFTI_FTYPE_ASCII;
    return o;
}
} // namespace

// ---- Malformed files found by fuzzing ----

// The library reads a text header that names no voxel file, and cannot read its voxels: ignored like
// every file that the library cannot read, without a report or a message.
TEST(VolumeMalformed, TextHeaderNamingNoVoxelFileIsIgnored)
{
    Scratch scratch;
    for (const char* name : {"x.nii", "x.nia"})
    {
        writeBytes(scratch.path(name), textHeaderWithoutVoxelFile());
        EXPECT_TRUE(ignoredSilently(load(scratch.path(name)))) << name;
    }
}

// Without the "n+1" magic the library takes a header's vox_offset as it stands; in a single file an
// offset below 348 would read the header itself as voxels, as it would in a pair whose image file is
// a link to its header file.
TEST(VolumeMalformed, SingleFileVoxelsInsideTheHeaderAreRefused)
{
    Scratch scratch;
    struct Case
    {
        const char* magic;
        float offset;
    };
    const Case refused[] = {{"", 0}, {"ni1", 0}, {"", 100}, {"ni1", 347}};
    int k = 0;
    for (Case const& c : refused)
        for (const char* form : {".nii", ".nii.gz"})
        {
            const std::string path = scratch.path("in" + std::to_string(k++) + form);
            SCOPED_TRACE(path + " magic '" + c.magic + "'");
            writeSmallVolume(path, headerWith(c.magic, c.offset));
            const Loaded l = load(path);
            EXPECT_FALSE(l.ok);
            EXPECT_TRUE(contains(l.problem, path)) << l.problem;
            EXPECT_TRUE(contains(l.problem, "places the voxels at byte " + std::to_string(int(c.offset)) +
                                                " of the same file, inside the header"))
                << l.problem;
            EXPECT_EQ(l.report, "");
            EXPECT_TRUE(l.recordUntouched);
        }
    const std::string linked = scratch.path("linked.hdr");
    const nifti_1_header pairHeader = headerWith("ni1", 0);
    writeBytes(linked, std::string(reinterpret_cast<char const*>(&pairHeader), sizeof pairHeader) + smallVoxels());
    ASSERT_EQ(::symlink(linked.c_str(), scratch.path("linked.img").c_str()), 0);
    const Loaded l = load(linked);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(contains(l.problem, "places the voxels at byte 0 of the same file, inside the header")) << l.problem;

    // Voxels after the header load in both forms, as do a pair's voxels at the start of its image
    // file, and a "n+1" header's small offset, which the library moves to the end of the header.
    const std::vector<unsigned char> voxels = {1, 2, 3, 4, 5, 6, 7, 8};
    writeSmallVolume(scratch.path("after.nii"), headerWith("", 352));
    writeSmallVolume(scratch.path("after.nii.gz"), headerWith("ni1", 352));
    writeSmallVolume(scratch.path("pair.hdr"), headerWith("ni1", 0));
    for (const char* name : {"after.nii", "after.nii.gz", "pair.hdr"})
    {
        const Loaded l = load(scratch.path(name));
        ASSERT_TRUE(l.ok) << name << ": " << l.problem;
        EXPECT_EQ(l.voxels, voxels) << name;
    }
    writeSmallVolume(scratch.path("mended.nii"), headerWith("n+1", 0));
    writeSmallVolume(scratch.path("mended.nii.gz"), headerWith("n+1", 0));
    const Loaded plain = load(scratch.path("mended.nii")), packed = load(scratch.path("mended.nii.gz"));
    EXPECT_TRUE(plain.ok) << plain.problem;
    EXPECT_TRUE(packed.ok) << packed.problem;
    EXPECT_EQ(plain.voxels, packed.voxels);
}

// A negative vox_offset means that the voxels end the file, as the library reads a plain file (and
// refuses a compressed one): every form loads the same voxels, or is refused alike where the voxels
// would then start inside the header.
TEST(VolumeMalformed, NegativeVoxelOffsetReadsTheVoxelsThatEndTheFileInEveryForm)
{
    Scratch scratch;
    struct Case
    {
        const char* magic;
        float offset;
    };
    const Case cases[] = {{"ni1", -8}, {"", -1}, {"ni1", -1e6f}};
    int k = 0;
    for (Case const& c : cases)
        for (const char* form : everyForm)
        {
            const std::string path = scratch.path(std::to_string(k++) + form);
            SCOPED_TRACE(path + " offset " + std::to_string(c.offset));
            writeSmallVolume(path, headerWith(c.magic, c.offset));
            const Loaded l = load(path);
            ASSERT_TRUE(l.ok) << l.problem;
            EXPECT_EQ(l.voxels, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
        }

    // 4 x 4 x 4 voxels ending a file of 360 bytes would start at byte 296; a pair's image file is short.
    nifti_1_header h = headerWith("ni1", -8);
    h.dim[1] = h.dim[2] = h.dim[3] = 4;
    for (const char* form : everyForm)
    {
        const std::string path = scratch.path(std::string("big") + form);
        SCOPED_TRACE(path);
        writeSmallVolume(path, h);
        const Loaded l = load(path);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.problem, std::string(form) == ".hdr"
                                 ? path + " holds fewer voxel bytes than its header announces: the file is damaged or "
                                          "incomplete and was not loaded."
                                 : path + " cannot be loaded: its header places the voxels at byte 296 of the same "
                                          "file, inside the header's own 348 bytes.");
        EXPECT_TRUE(l.recordUntouched);
    }
}

// The library reads a header whatever its sizeof_hdr says and quietly mends extents below 1: the
// loader's own check of the extents holds for every such header, in either byte order.
TEST(VolumeMalformed, ExtentsBelowOneAreRefusedWhateverTheHeaderSize)
{
    Scratch scratch;
    struct Case
    {
        int sizeofHdr;
        bool otherByteOrder;
        short dim[4];
        const char* expected;
    };
    const Case cases[] = {
        {0, false, {3, 5, 4, 0}, "extent 0 along z"},
        {540, false, {3, 2, -2, 2}, "extent -2 along y"},
        {1, true, {3, 5, 4, 0}, "extent 0 along z"},
        {0, true, {4, 2, 2, -3}, "extent -3 along z"},
    };
    int k = 0;
    for (Case const& c : cases)
        for (const char* form : everyForm)
        {
            const std::string path = scratch.path(std::to_string(k++) + form);
            SCOPED_TRACE(path + " " + c.expected);
            nifti_1_header h = smallHeader();
            h.sizeof_hdr = c.sizeofHdr;
            std::copy(c.dim, c.dim + 4, h.dim);
            if (c.otherByteOrder)
                swap_nifti_header(&h, 1);
            writeSmallVolume(path, h);
            const Loaded l = load(path);
            EXPECT_FALSE(l.ok);
            EXPECT_TRUE(contains(l.problem, path)) << l.problem;
            EXPECT_TRUE(contains(l.problem, c.expected)) << l.problem;
            EXPECT_TRUE(l.recordUntouched);
        }

    // Sound extents still load, whatever sizeof_hdr says.
    nifti_1_header h = smallHeader();
    h.sizeof_hdr = 540;
    writeSmallVolume(scratch.path("odd.nii"), h);
    const Loaded l = load(scratch.path("odd.nii"));
    ASSERT_TRUE(l.ok) << l.problem;
    EXPECT_EQ(l.voxels, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(line(l.report, 3), "Raster: 2x2x2");
}

// The library's text form: its voxels end the file, after the header text. Where the file holds
// fewer voxel bytes than the text announces (24 here, followed by 10), the voxels would start inside
// the text: refused as truncated, plain or compressed, like the binary forms.
TEST(VolumeMalformed, TextHeaderFollowedByTooFewVoxelBytesIsRefused)
{
    Scratch scratch;
    std::vector<unsigned char> voxels(24);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = static_cast<unsigned char>(10 * i);
    const std::string whole = scratch.path("whole.nia");
    writeVolume(whole, {3, 2, 3, 4}, DT_UINT8, voxels, textForm());
    const std::string text = readBytes(whole);
    ASSERT_NE(text.find("image_offset = '-1'"), std::string::npos) << text;

    // The header text names its own file: the shortened copies are written under the name they name.
    const Loaded complete = load(whole);
    ASSERT_TRUE(complete.ok) << complete.problem;
    EXPECT_EQ(complete.voxels, voxels);
    writeBytes(whole, text.substr(0, text.size() - 14));
    Loaded l = load(whole);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.problem, whole + " holds fewer voxel bytes than its header announces: the file is damaged or "
                                 "incomplete and was not loaded.");
    EXPECT_TRUE(l.recordUntouched);

    // A quoted "/>" is part of a value, not the end of the text.
    std::string quoted = text;
    const std::size_t at = quoted.find("  nx = ");
    ASSERT_NE(at, std::string::npos);
    quoted.insert(at, "  descrip = 'a/>b'\n");
    writeBytes(whole, quoted);
    l = load(whole);
    ASSERT_TRUE(l.ok) << l.problem;
    EXPECT_EQ(l.voxels, voxels);
    writeBytes(whole, quoted.substr(0, quoted.size() - 14));
    EXPECT_FALSE(load(whole).ok);
}

// ---- The library's text form cut short ----

namespace
{
// The voxels of the text-form volumes: 2 x 3 x 4, none 0 and all different, so that voxels read from
// the wrong place show.
std::vector<unsigned char> textFormVoxels()
{
    std::vector<unsigned char> v(24);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned char>(10 + 9 * i);
    return v;
}

// Saves the volume in the text form under `path` with the program's own save function; its text.
std::string savedTextForm(std::string const& path, std::vector<unsigned char> voxels = textFormVoxels())
{
    const Byte3DImage raster{voxels.data(), {2, 3, 4}, {1, 1, 1}};
    std::string problem;
    EXPECT_TRUE(volumefiles::saveVolumeFile(path.c_str(), &raster, &problem)) << problem;
    const std::string text = readBytes(path);
    EXPECT_NE(text.find("/>\n" + std::string(4, '\0') + std::string(voxels.begin(), voxels.end())),
              std::string::npos);
    return text;
}

// `text` with the value of its field `field` replaced by `value`, or without that field's line where
// `value` is null.
std::string withField(std::string text, std::string const& field, char const* value)
{
    const std::size_t at = text.find("  " + field + " = '");
    const std::size_t end = text.find("'\n", text.find('\'', at) + 1);
    EXPECT_TRUE(at != std::string::npos && end != std::string::npos) << field;
    if (at == std::string::npos || end == std::string::npos)
        return text;
    if (value)
        return text.replace(at, end + 1 - at, "  " + field + " = '" + value + "'");
    return text.erase(at, end + 2 - at);
}

::testing::AssertionResult refusedAsTruncated(Loaded const& l, std::string const& path)
{
    const std::string message = path + " holds fewer voxel bytes than its header announces: the file is damaged "
                                       "or incomplete and was not loaded.";
    if (!l.ok && l.problem == message && l.report.empty() && l.recordUntouched)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "loaded " << l.ok << ", problem \"" << l.problem
                                         << "\", record untouched " << l.recordUntouched;
}

// Writes `bytes` under `path`, whole and then without each of `cuts` last bytes: whole, the volume of
// textFormVoxels() loads; cut short, it is refused as truncated. `name` tells the case.
void loadsWholeNotCut(std::string const& path, std::string const& bytes, std::string const& name,
                      std::initializer_list<std::size_t> cuts)
{
    writeBytes(path, bytes);
    const Loaded whole = load(path);
    EXPECT_TRUE(whole.ok) << name << ": " << whole.problem;
    EXPECT_EQ(whole.voxels, textFormVoxels()) << name;
    EXPECT_EQ(line(whole.report, 3), "Raster: 2x3x4") << name;
    for (std::size_t cut : cuts)
    {
        SCOPED_TRACE(name + ", cut by " + std::to_string(cut));
        writeBytes(path, bytes.substr(0, bytes.size() - cut));
        EXPECT_TRUE(refusedAsTruncated(load(path), path));
    }
}
} // namespace

// A text-form file ends with its header text, a line break, the 4 bytes of the extension flag and the
// voxels. Cut short by a byte or a few, the voxels counted back from its end would start in those 5
// bytes: refused as truncated, however the text names the file (or does not name it), also where the
// compressed reader opens it through a link; whole, every such file loads its voxels.
TEST(VolumeMalformed, TextFormCutShortIsRefusedHoweverItNamesItsOwnFile)
{
    Scratch scratch;
    // The name of a file in the scratch folder spelt as "<folder>/./<name>".
    const auto throughDot = [&](std::string const& path) {
        return scratch.dir() + "/./" + path.substr(scratch.dir().size() + 1);
    };
    struct Case
    {
        const char* name;
        std::function<std::string(std::string const& text, std::string const& path)> rewrite;
    };
    const Case cases[] = {
        {"as saved", [](std::string const& text, std::string const&) { return text; }},
        {"no header_filename",
         [](std::string const& text, std::string const&) { return withField(text, "header_filename", nullptr); }},
        {"header_filename through \".\"",
         [&](std::string const& text, std::string const& path) {
             return withField(text, "header_filename", throughDot(path).c_str());
         }},
        {"image_filename through \".\", no header_filename",
         [&](std::string const& text, std::string const& path) {
             return withField(withField(text, "header_filename", nullptr), "image_filename", throughDot(path).c_str());
         }},
        {"image_filename a link that the compressed reader opens",
         [&](std::string const& text, std::string const& path) {
             const std::string link = path + ".link.gz";
             EXPECT_EQ(::symlink(path.c_str(), link.c_str()), 0);
             return withField(text, "image_filename", link.c_str());
         }},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        const std::string path = scratch.path("cut" + std::to_string(k++) + ".nia");
        loadsWholeNotCut(path, c.rewrite(savedTextForm(path), path), c.name, {1, 2, 3, 4, 5});
    }
}

// Where the file ends inside the header text, the text never ends where the library reads it: refused
// as truncated instead of loading the end of the text as voxels. The file that fuzzing found names no
// voxel file (an empty name) and cannot be read either; naming itself, it is refused as truncated.
TEST(VolumeMalformed, TextFormEndingInsideItsHeaderTextIsRefused)
{
    Scratch scratch;
    const std::string saved = savedTextForm(scratch.path("saved.nia"));
    const std::size_t close = saved.find("/>\n");
    ASSERT_NE(close, std::string::npos);
    struct Case
    {
        const char* name;
        std::size_t length; // of the header text kept
    };
    const Case cases[] = {
        {"before \"/>\"", close},
        {"between \"/\" and \">\"", close + 1},
        {"inside the last field", saved.find("num_ext") + 4},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path("text" + std::to_string(k++) + ".nia");
        writeBytes(path, withField(saved, "image_filename", path.c_str()).substr(0, c.length));
        EXPECT_TRUE(refusedAsTruncated(load(path), path));
    }

    const std::string fuzzed = "<nifti_image\nimage_filename = ''ndim '5'datatype '16' />";
    ASSERT_EQ(fuzzed.size(), 56u);
    const std::string path = scratch.path("fuzzed.nia");
    writeBytes(path, fuzzed);
    const Loaded l = load(path);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.problem, path + " cannot be loaded: its voxel file  cannot be opened.");
    EXPECT_TRUE(l.recordUntouched);
    const std::string self = scratch.path("self.nia");
    writeBytes(self, "<nifti_image\nimage_filename = '" + self + "'ndim '5'datatype '16' />");
    EXPECT_TRUE(refusedAsTruncated(load(self), self));
}

// The text may name another file for the voxels: they end that file, whatever precedes them, and the
// header's file holds the text alone. That file cut short is refused as truncated. A copy of the header
// elsewhere, which names its original as header file, still reads the voxel file that it names.
TEST(VolumeMalformed, TextFormVoxelsInAnotherFileEndThatFile)
{
    Scratch scratch;
    const std::string header = scratch.path("header.nia"), voxelFile = scratch.path("voxels.raw");
    std::string text = savedTextForm(header);
    text = withField(text, "image_filename", voxelFile.c_str());
    writeBytes(header, text.substr(0, text.find("/>\n") + 3));
    const std::vector<unsigned char> voxels = textFormVoxels();
    const std::string bytes = "lead" + std::string(voxels.begin(), voxels.end());

    writeBytes(voxelFile, bytes);
    const Loaded whole = load(header);
    ASSERT_TRUE(whole.ok) << whole.problem;
    EXPECT_EQ(whole.voxels, voxels);
    writeBytes(voxelFile, bytes.substr(4, 23));
    EXPECT_TRUE(refusedAsTruncated(load(header), header));

    writeBytes(voxelFile, bytes);
    ASSERT_EQ(::mkdir(scratch.path("elsewhere").c_str(), 0700), 0);
    const std::string copy = scratch.path("elsewhere/header.nia");
    writeBytes(copy, readBytes(header));
    const Loaded copied = load(copy);
    ASSERT_TRUE(copied.ok) << copied.problem;
    EXPECT_EQ(copied.voxels, voxels);
}

// ---- The library's text form copied, moved, or with extensions ----

namespace
{
// Other voxels for the same volume: none 0, all different, and none where textFormVoxels() has it.
std::vector<unsigned char> otherTextFormVoxels()
{
    std::vector<unsigned char> v = textFormVoxels();
    std::reverse(v.begin(), v.end());
    return v;
}

// Makes `folder` the working folder, and the one before it again at the end.
class WorkingFolder
{
public:
    explicit WorkingFolder(std::string const& folder)
    {
        if (char* here = ::getcwd(nullptr, 0))
        {
            before = here;
            std::free(here);
        }
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
    }
    ~WorkingFolder() { EXPECT_EQ(::chdir(before.c_str()), 0) << before; }
    WorkingFolder(WorkingFolder const&) = delete;
    WorkingFolder& operator=(WorkingFolder const&) = delete;

private:
    std::string before;
};
} // namespace

// The text form as this program and the library write it names its own file, by the name it was
// written under, as header and as image file. Its voxels end the file read, wherever that file is now
// and whatever became of the file of that name: a copy loads its own voxels, a moved file loads, and
// so does one written under a relative name, from another working folder (the loads here run in
// folder "b", which may hold a file of that name).
TEST(VolumeMalformed, TextFormNamingItselfLoadsTheVoxelsOfTheFileRead)
{
    Scratch scratch;
    for (const char* folder : {"a", "b"})
        ASSERT_EQ(::mkdir(scratch.path(folder).c_str(), 0700), 0);
    struct Case
    {
        const char* name;
        // Writes the file to load, as "<name>.nia" in "a" or "b"; its path.
        std::function<std::string(std::string const& name)> make;
    };
    const Case cases[] = {
        {"a copy, its original saved again with other voxels",
         [&](std::string const& name) {
             const std::string original = scratch.path("a/" + name + ".nia"), copy = scratch.path("b/" + name + ".nia");
             writeBytes(copy, savedTextForm(original));
             savedTextForm(original, otherTextFormVoxels());
             return copy;
         }},
        {"a copy, its original cut short since",
         [&](std::string const& name) {
             const std::string original = scratch.path("a/" + name + ".nia"), copy = scratch.path("b/" + name + ".nia");
             const std::string text = savedTextForm(original);
             writeBytes(copy, text);
             writeBytes(original, text.substr(0, text.size() - 5));
             return copy;
         }},
        {"moved to another folder",
         [&](std::string const& name) {
             const std::string original = scratch.path("a/" + name + ".nia");
             const std::string moved = scratch.path("b/" + name + ".nia");
             savedTextForm(original);
             EXPECT_EQ(::rename(original.c_str(), moved.c_str()), 0);
             return moved;
         }},
        {"written under a relative name",
         [&](std::string const& name) {
             WorkingFolder in(scratch.path("a"));
             writeVolume(name + ".nia", {3, 2, 3, 4}, DT_UINT8, textFormVoxels(), textForm());
             EXPECT_NE(readBytes(name + ".nia").find("  image_filename = '" + name + ".nia'\n"), std::string::npos);
             return scratch.path("a/" + name + ".nia");
         }},
        {"written under a relative name that another file has in the working folder",
         [&](std::string const& name) {
             {
                 WorkingFolder in(scratch.path("a"));
                 writeVolume(name + ".nia", {3, 2, 3, 4}, DT_UINT8, textFormVoxels(), textForm());
             }
             savedTextForm(scratch.path("b/" + name + ".nia"), otherTextFormVoxels());
             return scratch.path("a/" + name + ".nia");
         }},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = "v" + std::to_string(k++);
        const std::string path = c.make(name);
        const std::string text = readBytes(path);
        const auto value = [&](std::string const& field) {
            const std::size_t at = text.find("  " + field + " = '");
            const std::size_t from = at + field.size() + 6;
            return at == std::string::npos ? std::string() : text.substr(from, text.find('\'', from) - from);
        };
        ASSERT_NE(value("header_filename"), "") << text;
        ASSERT_EQ(value("header_filename"), value("image_filename")) << text;
        WorkingFolder elsewhere(scratch.path("b"));
        const Loaded l = load(path);
        EXPECT_TRUE(l.ok) << l.problem;
        EXPECT_EQ(l.voxels, textFormVoxels());
        EXPECT_EQ(line(l.report, 1), "File: " + path);
        EXPECT_EQ(line(l.report, 3), "Raster: 2x3x4");
    }
}

namespace
{
struct Extension
{
    int code;
    std::string content;
};

// Writes the text-form volume of textFormVoxels() under `path` with the library's own writer, with
// `extensions` after the extension flag; the file's bytes.
std::string textFormWithExtensions(std::string const& path, std::vector<Extension> const& extensions)
{
    const int dims[8] = {3, 2, 3, 4, 0, 0, 0, 0};
    nifti_image* nim = nifti_make_new_nim(dims, DT_UINT8, 1);
    EXPECT_NE(nim, nullptr);
    if (!nim)
        return std::string();
    const std::vector<unsigned char> voxels = textFormVoxels();
    std::memcpy(nim->data, voxels.data(), voxels.size());
    EXPECT_EQ(nifti_set_filenames(nim, path.c_str(), 0, 1), 0);
    nim->nifti_type = NIFTI_FTYPE_ASCII;
    for (Extension const& e : extensions)
        EXPECT_EQ(nifti_add_extension(nim, e.content.data(), int(e.content.size()), e.code), 0);
    nifti_image_write(nim);
    nifti_image_free(nim);
    return readBytes(path);
}

// The number of extensions that the library reads from a file, -1 where it cannot read the file.
int extensionsRead(std::string const& path)
{
    nifti_image* nim = nifti_image_read(path.c_str(), 0);
    const int count = nim ? nim->num_ext : -1;
    nifti_image_free(nim);
    return count;
}
} // namespace

// In the text form, extensions follow the extension flag when its first byte is 1: each a 4-byte size
// (a multiple of 16, its 8-byte head included) and a 4-byte code, in the byte order that the text
// declares, then its content. The voxels that end the file never start inside one: cut short by a
// byte or a few, or by more than the voxels' 24 bytes, the file is refused as truncated instead of
// loading shifted voxels or the extension's content. Whole, it loads its voxels.
TEST(VolumeMalformed, TextFormVoxelsStartingInsideAnExtensionAreRefused)
{
    Scratch scratch;
    std::string comment;
    for (int k = 0; comment.size() < 100; ++k)
        comment += "comment line " + std::to_string(k) + "; ";
    comment.resize(100); // an extension of 112 bytes
    // Sets the 4-byte number at `at` of `bytes`, in the machine's byte order or swapped.
    const auto setNumber = [](std::string& bytes, std::size_t at, int value, bool swap) {
        if (swap)
            nifti_swap_4bytes(1, &value);
        std::memcpy(&bytes[at], &value, sizeof value);
    };
    struct Case
    {
        const char* name;
        std::vector<Extension> extensions;
        // Changes the file's bytes; `head`: where the first extension starts.
        std::function<void(std::string& bytes, std::size_t head)> change;
    };
    const Case cases[] = {
        {"a comment", {{NIFTI_ECODE_COMMENT, comment}}, nullptr},
        {"a comment, then a second extension",
         {{NIFTI_ECODE_COMMENT, comment}, {NIFTI_ECODE_COMMENT, "second"}},
         nullptr},
        {"a comment under a code that the library reads all the same",
         {{NIFTI_ECODE_COMMENT, comment}},
         [&](std::string& bytes, std::size_t head) { setNumber(bytes, head + 4, 7, false); }},
        {"a comment in the other byte order, which the text declares",
         {{NIFTI_ECODE_COMMENT, comment}},
         [&](std::string& bytes, std::size_t head) {
             const std::string own = nifti_short_order() == 1 ? "LSB_FIRST" : "MSB_FIRST"; // the library's 1, 2
             const std::string order = "  byteorder = '";
             const std::size_t at = bytes.find(order + own + "'");
             ASSERT_NE(at, std::string::npos);
             bytes.replace(at + order.size(), own.size(), own == "LSB_FIRST" ? "MSB_FIRST" : "LSB_FIRST");
             setNumber(bytes, head, 112, true);
             setNumber(bytes, head + 4, NIFTI_ECODE_COMMENT, true);
         }},
    };
    int k = 0;
    for (Case const& c : cases)
    {
        const std::string path = scratch.path("ext" + std::to_string(k++) + ".nia");
        std::string bytes = textFormWithExtensions(path, c.extensions);
        const std::size_t head = bytes.find("/>\n") + 3 + 4;
        ASSERT_EQ(bytes[head - 4], '\1') << c.name;
        if (c.change)
            c.change(bytes, head);
        // The library reads every extension of the whole file.
        writeBytes(path, bytes);
        EXPECT_EQ(extensionsRead(path), int(c.extensions.size())) << c.name;
        loadsWholeNotCut(path, bytes, c.name, {1, 3, 40});
    }
}

// A plain file is read twice, for the range and then for the bytes. Where it changed between the
// passes (a copy still being written), an integer voxel outside the first pass's range is held at 0
// below it and 255 above it, and every other voxel keeps its byte.
TEST(VolumeMalformed, IntegerVoxelsOutsideTheFirstPassRangeAreHeldAtTheEnds)
{
    auto check = [](int datatype, auto sample) {
        using T = decltype(sample);
        SCOPED_TRACE(volumefiles::voxelTypeName(datatype));
        const T lowest = std::numeric_limits<T>::lowest(), highest = std::numeric_limits<T>::max();
        const std::vector<T> first = {100, 150, 200, 120, 180, 100, 200, 160};
        const std::vector<T> second = {100, 150, 200, 99, 201, lowest, highest, 160};
        std::vector<unsigned char> reference(first.size());
        ASSERT_TRUE(volumefiles::convertToBytes(datatype, first.data(), first.size(), reference.data()));

        int passes = 0;
        const volumefiles::VoxelPieces pieces = [&](volumefiles::PieceTaker const& take) {
            std::vector<T> const& v = passes++ == 0 ? first : second;
            // Two pieces, so that the change falls in a later piece of the pass.
            const std::size_t half = v.size() / 2 * sizeof(T);
            take(reinterpret_cast<unsigned char const*>(v.data()), half);
            take(reinterpret_cast<unsigned char const*>(v.data()) + half, v.size() * sizeof(T) - half);
            return true;
        };
        std::vector<unsigned char> out(first.size(), 77);
        ASSERT_TRUE(volumefiles::convertToBytes(datatype, false, first.size(), pieces, out.data()));
        EXPECT_EQ(passes, 2);
        const std::vector<unsigned char> expected = {reference[0], reference[1], reference[2], 0, 255, 0, 255,
                                                     reference[7]};
        EXPECT_EQ(out, expected);
        EXPECT_EQ(reference[0], 0);
        EXPECT_EQ(reference[2], 255);
    };
    check(DT_INT16, std::int16_t(0));
    check(DT_UINT16, std::uint16_t(0));
}

// A file a few hundred bytes long that claims 32767 x 32767 x 4 voxels is found short before memory
// for the claim is sought: where memory is short, it still gets the truncation message.
TEST(VolumeMalformed, ShortFileIsFoundBeforeMemoryForItsClaimIsTaken)
{
    Scratch scratch;
    nifti_1_header h = smallHeader();
    h.dim[1] = h.dim[2] = 32767;
    h.dim[3] = 4;
    for (const char* form : everyForm)
        writeSmallVolume(scratch.path(std::string("claim") + form), h);
    EXPECT_LT(readBytes(scratch.path("claim.nii.gz")).size(), 1000u);

    AllocationCap cap(std::size_t(64) << 20);
    for (const char* form : everyForm)
    {
        const std::string path = scratch.path(std::string("claim") + form);
        SCOPED_TRACE(path);
        const Loaded l = load(path);
        EXPECT_FALSE(l.ok);
        EXPECT_TRUE(contains(l.problem, path + " holds fewer voxel bytes than its header announces")) << l.problem;
        EXPECT_TRUE(l.recordUntouched);
    }
}

// ---- Volumes larger than a slab ----

// Plain files are converted slab by slab as they are read, compressed ones from the blocks they were
// read into, and voxels in the other byte order are swapped a slab at a time: every form gives the
// bytes that the voxels give converted in one piece. The minimum lies in the last slab, the maximum in
// the first, and float NaN voxels are scattered over all of them.
TEST(VolumeMalformed, LargeVolumesLoadAsTheirVoxelsConvertInOnePiece)
{
    Scratch scratch;
    struct Case
    {
        const char* name;
        int datatype;
        std::vector<int> dims;
    };
    // 2.4 MB of float32 (three slabs), 4.2 MB of complex64 in two volumes, and 9.4 MB of int16 (two
    // compressed blocks).
    const Case cases[] = {
        {"f32", DT_FLOAT32, {3, 100, 100, 60}},
        {"c64", DT_COMPLEX64, {4, 64, 64, 64, 2}},
        {"i16", DT_INT16, {3, 128, 128, 288}},
    };
    for (Case const& c : cases)
    {
        int voxelBytes = 0, swapSize = 0;
        nifti_datatype_sizes(c.datatype, &voxelBytes, &swapSize);
        std::size_t volume = 1, all = 1;
        for (std::size_t k = 1; k < c.dims.size(); ++k)
            (k <= 3 ? volume : all) *= std::size_t(c.dims[k]);
        all *= volume;
        const std::size_t values = all * std::size_t(voxelBytes / swapSize);
        std::vector<unsigned char> raw(values * std::size_t(swapSize));
        std::uint32_t state = 7;
        for (std::size_t i = 0; i < values; ++i)
        {
            state = state * 1103515245u + 12345u;
            const double v = double(state >> 8) / double(1 << 24) * 2000.0 - 500.0;
            if (c.datatype == DT_INT16)
            {
                const std::int16_t s = std::int16_t(i == 0 ? 30000 : i == volume - 1 ? -30000 : v);
                std::memcpy(&raw[2 * i], &s, 2);
            }
            else
            {
                const float f = i == 0                 ? 1e6f
                                : i + 1 == volume         ? -1e6f
                                : i % 997 == 5            ? std::numeric_limits<float>::quiet_NaN()
                                                          : float(v);
                std::memcpy(&raw[4 * i], &f, 4);
            }
        }
        std::vector<unsigned char> expected(volume);
        ASSERT_TRUE(volumefiles::convertToBytes(c.datatype, raw.data(), volume, expected.data()));
        EXPECT_EQ(expected.front(), 255);
        if (c.datatype != DT_COMPLEX64)
        {
            EXPECT_EQ(expected.back(), 0);
        }

        // The same voxels in the other byte order, as another machine would write them.
        std::vector<unsigned char> swapped = raw;
        nifti_swap_Nbytes(int(values), swapSize, swapped.data());
        for (bool otherOrder : {false, true})
            for (const char* form : {".nii", ".nii.gz"})
            {
                const std::string path = scratch.path(std::string(c.name) + (otherOrder ? "-swapped" : "") + form);
                SCOPED_TRACE(path);
                if (!otherOrder)
                    writeVolume(path, c.dims, c.datatype, raw.data());
                else
                {
                    int dims[8] = {0, 1, 1, 1, 1, 1, 1, 1};
                    std::copy(c.dims.begin(), c.dims.end(), dims);
                    nifti_image* nim = nifti_make_new_nim(dims, c.datatype, 0);
                    ASSERT_NE(nim, nullptr);
                    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
                    nifti_set_iname_offset(nim);
                    nifti_1_header h = nifti_convert_nim2nhdr(nim);
                    nifti_image_free(nim);
                    swap_nifti_header(&h, 1);
                    const std::string bytes = std::string(reinterpret_cast<char const*>(&h), sizeof h) +
                                              std::string(4, '\0') + std::string(swapped.begin(), swapped.end());
                    if (std::string(form) == ".nii")
                        writeBytes(path, bytes);
                    else
                        writeGzip(path, bytes);
                }
                const Loaded l = load(path);
                ASSERT_TRUE(l.ok) << l.problem;
                EXPECT_TRUE(l.voxels == expected);
            }
    }
}
