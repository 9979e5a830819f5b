#pragma once

// Holders that free what the NIfTI library hands out: an image record, malloc'ed memory, an open file.
#include <nifti/nifti1_io.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace volumefiles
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
} // namespace volumefiles
