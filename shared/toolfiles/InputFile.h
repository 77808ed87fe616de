// Files named on a command line, checked before they are used so that the
// message says which file and why. A file read here, or noted with NoteInput,
// is an input of the run, and the program's executable, its libraries and
// the files noted with NoteOwnFile are its own: OutputFile and WritableTarget
// refuse to replace either, whatever path names them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
// this run", "PATH: the program's own ..." and the like; see OutputRefusal).
bool WritableTarget(const std::string& path, std::string* why);

// Opens a file written in place as a run goes (a log, a recording, a dump;
// added to when append, else emptied): made when missing, else a regular
// file. A FIFO is never waited on, and a device, folder or socket never
// written; null with why (the reason alone, "a FIFO, not a file" or the
// system's) otherwise.
FILE* OpenInPlaceOutput(const std::string& path, bool append, std::string* why);

// Reads the whole regular file at path into data, refusing at once what is
// not one (a FIFO is never waited on) and a file larger than maxBytes before
// anything is read; a file that grows while read is read to its end, and
// refused once past maxBytes. False with why naming the file. Notes it as an
// input unless asInput is false (a file the program reads and saves again).
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* data, std::string* why,
                   bool asInput = true);

// The text of a file's bytes as the tools' text formats take it: a UTF-8
// byte-order mark at the start passed over (an editor's, not text). False
// with why when the bytes hold NUL: UTF-16 or a binary file, not text.
bool TextOfBytes(std::string_view bytes, std::string_view* text, std::string* why);

// The lines of a text file's bytes, line ends (LF or CRLF) taken off: the
// one rule of the tools' line-based formats. False with why ("line 4: cut
// short: the file ends inside it, without a line end") when the bytes hold
// NUL (UTF-16 or a binary file, not text) or the last line has no line end
// (the file was cut); an empty text has no lines. A UTF-8 byte-order mark at
// the start is passed over.
bool SplitTextLines(std::string_view text, std::vector<std::string_view>* lines, std::string* why);

// Why OpenInput could not open a path: the reason alone, the system's where
// nothing is there ("No such file or directory", missing), else what the
// path is ("a FIFO, not a file", "a folder, not a file") or why it cannot
// be read ("cannot be read: Permission denied").
struct InputRefusal {
    std::string reason;
    bool missing = false;
    int error = 0;  // the system's error number where it refused, else 0
};
// The one open of an input: path opened for reading when it is a regular
// file (a FIFO or device is refused without waiting), noted as an input
// unless asInput is false (a window that reads a file it may build again
// later); the descriptor, or -1 with refusal.
int OpenInput(const std::string& path, InputRefusal* refusal, bool asInput = true);
// OpenInput with why naming the path ("PATH: no such file", "PATH: a FIFO,
// not a file").
int OpenInputFile(const std::string& path, std::string* why, bool asInput = true);
// OpenInput as a stream ("rb"), for a program's own texts: null with the
// refusal's reason alone, and its whole refusal when asked for.
FILE* OpenInputStream(const std::string& path, std::string* reason, bool asInput = true,
                      InputRefusal* refusal = nullptr);

// Why path may not be an output of this run, empty when it may: an input of
// the run ("an input of this run (nav.22n): name another output"), the
// program itself or a library it loaded ("the program's own executable"),
// one of its noted own files ("the program's own log"), a link to nowhere
// ("a link to X, which does not exist: name X itself or another file") or
// round in a loop of links. With inPlace the caller means to replace an
// input or a noted own file (a ROM stamped in place, its settings); its
// executable and libraries never.
std::string OutputRefusal(const std::string& path, bool inPlace = false);

// Notes path (its link followed) as one of the program's own files, what
// naming it for messages ("configuration", "log", "settings", "layout").
void NoteOwnFile(const std::string& path, const std::string& what);
// True when path (links followed) is the running program, a library it has
// loaded, or a noted own file; what then names it ("executable", "library
// libx.so", or what was noted).
bool IsOwnFile(const std::string& path, std::string* what);

// Notes path (its link followed) as an input of this run, for a file read
// another way.
void NoteInput(const std::string& path);
// True when path (its link followed) is the same file as a noted input;
// input then names that input as it was given.
bool IsNotedInput(const std::string& path, std::string* input);

// Why a folder a run works in (making and clearing its runs' folders there)
// may not be where it is against a folder the run only reads and copies
// into it (the engine folder), named what: "is WHAT INPUT" or "lies inside
// WHAT INPUT" (each copy would hold copies of itself); empty otherwise.
// Links are followed; neither needs to exist yet.
std::string FolderOverlap(const std::string& work, const std::string& input,
                          const std::string& what);

}  // namespace toolfiles
