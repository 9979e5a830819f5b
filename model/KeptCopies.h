#pragma once

// The folder where the careful save (FileReplace) keeps the old content of a file it rewrites in
// place until the new content is on disk: "$XDG_STATE_HOME/vesseltree/kept", by default
// "$HOME/.local/state/vesseltree/kept", one of the user's own that survives a restart.
#include <string>

namespace keptcopies
{
// The folder, after the base directory rules (a relative XDG_STATE_HOME does not count). Empty where
// neither variable names one.
std::string keptFolder();

// Whether the folder, or where it does not exist yet the nearest folder above it, is on a file system
// held in memory only, which a restart empties.
bool inMemoryOnly(std::string folder);

// Makes the folder and those above it that are missing, private to the user, each new one flushed
// into the folder that holds it: 0, or the errno of the failing call.
int makeFolders(std::string const& folder);

// A pattern for mkostemp that names the copy of `destination`'s old content in `folder`: the file's
// own name, the time of the save and a unique ending, the name shortened (never within a character)
// where the folder's limit on names requires.
std::string copyPattern(std::string const& folder, std::string const& destination);
} // namespace keptcopies
