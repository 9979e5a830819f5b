#pragma once

// Replacing a file without losing it on failure: the new contents go to a temporary file beside the
// destination, which is renamed over it only once it is complete, so that a full disk or any other
// failure leaves the old file as it was. A device is written in place, since renaming would replace
// the device itself.
#include <string>

class FileReplace
{
public:
    FileReplace() = default;
    FileReplace(FileReplace const&) = delete;
    FileReplace& operator=(FileReplace const&) = delete;
    ~FileReplace(); // removes a temporary that was not committed

    // Decides how `path` is written and, for a regular or new file, claims a new empty temporary
    // beside it with the permissions of the file it replaces (or those of any new file). Symbolic
    // links are followed to the file they name, which need not exist yet, so that the links stay.
    // With `keepName` the temporary's name ends in the destination's name, and with it the extension
    // a writer may take the file form from. False when the path cannot be written: a chain of links
    // that does not end, a folder or another file that is neither regular nor a device, a file that
    // may not be written, or no new file can be created beside it.
    bool prepare(std::string const& path, bool keepName = false);

    std::string const& destination() const { return destination_; }
    // Where the contents go: the temporary, or the destination itself for a device.
    std::string const& writtenName() const { return temporary_.empty() ? destination_ : temporary_; }

    // Flushes every temporary to disk and, only once all are flushed, renames them over their
    // destinations from the last to the first, so that a first file (such as a header) never names
    // a later one that is not complete. False, with the temporaries not yet renamed removed, on any
    // failure.
    static bool commitAll(FileReplace* const* files, int count);
    bool commit();

    // Removes the temporary, if any.
    void discard();

private:
    std::string destination_;
    std::string temporary_; // empty when written in place or already renamed
};
