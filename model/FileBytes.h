#pragma once

// Bytes and flushes for the careful save (FileReplace): whole writes and reads that go on after a
// signal, copies between descriptors, and flushing files, folders and file systems to disk. Each
// returns the errno of the call that failed, or 0.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace filebytes
{
// The system's text for an error number in its classic wording, whatever the process locale.
std::string errorText(int error);

// Writes all `size` bytes at the descriptor's offset: false, with errno, on failure.
bool writeAll(int fd, char const* from, std::size_t size);

// Makes the file open as `to` hold exactly what `from` holds from its start, and flushes it to disk;
// `to` stays open.
int replaceContent(int from, int to);

// Copies what `from` holds from its start into `to`, a new empty file just opened (-1 with errno set
// where that failed), flushes `to` to disk and closes it.
int copyIntoNewFileAndClose(int from, int to);

// Whether the two open files hold the same bytes.
bool sameContent(int a, int b);

// Flushes a folder's entries to disk; a file system with no way to flush a folder on its own counts
// as done.
int flushFolder(std::string const& folder);

// Flushes everything on the file system that holds `path`.
int syncFileSystemOf(std::string const& path);
} // namespace filebytes
