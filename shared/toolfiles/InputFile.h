// Files named on a command line, checked before they are used so that the
// message says which file and why.
#pragma once

#include <string>

namespace toolfiles {

// True when path names a regular file (or a link to one) that this process
// may read; else false and why = "PATH: no such file", "PATH: a folder, not a
// file", "PATH: cannot be read: <reason>" and the like.
bool ReadableFile(const std::string& path, std::string* why);

// True when a file can be made at path or an existing regular file there
// replaced or added to; else false and why ("PATH: no folder DIR", "PATH: a
// folder, not a file", "PATH: cannot be written: <reason>" and the like).
bool WritableTarget(const std::string& path, std::string* why);

}  // namespace toolfiles
