// Files named on a command line, checked before they are used so that the
// message says which file and why. A file read here, or noted with NoteInput,
// is an input of the run: OutputFile refuses to replace it.
#pragma once

#include <cstddef>
#include <string>

namespace toolfiles {

// True when path names a regular file (or a link to one) that this process
// may read; else false and why = "PATH: no such file", "PATH: a folder, not a
// file", "PATH: a FIFO, not a file", "PATH: cannot be read: <reason>" and the
// like.
bool ReadableFile(const std::string& path, std::string* why);

// True when path names a folder (or a link to one); else false and why =
// "PATH: no such folder" or "PATH: not a folder".
bool ExistingFolder(const std::string& path, std::string* why);

// True when a file can be made at path or an existing regular file there
// replaced or added to; else false and why ("PATH: no folder DIR", "PATH: a
// folder, not a file", "PATH: cannot be written: <reason>", "PATH: an input of
// this run" and the like).
bool WritableTarget(const std::string& path, std::string* why);

// Reads the whole regular file at path into data, refusing at once what is
// not one (a FIFO is never waited on) and a file larger than maxBytes before
// anything is read; false with why naming the file. Notes it as an input.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* data, std::string* why);

// Opens path for reading when it is a regular file (a FIFO or device is
// refused without waiting), notes it as an input; -1 with why otherwise.
int OpenInputFile(const std::string& path, std::string* why);

// Notes path (its link followed) as an input of this run, for a file read
// another way.
void NoteInput(const std::string& path);
// True when path (its link followed) is the same file as a noted input;
// input then names that input as it was given.
bool IsNotedInput(const std::string& path, std::string* input);

}  // namespace toolfiles
