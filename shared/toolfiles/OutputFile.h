// Output that appears only when whole: the bytes go to a hidden temporary
// beside the target (".NAME.XXXXXX"), flushed to the disk and renamed over it
// by Commit, and the folder flushed, so that at any instant, a lost process or
// power included, the target holds its old bytes or the new ones. A target
// that is a link is written through it; an existing target keeps its mode and,
// where the process may give it, its owner; a folder, a device or a read-only
// file is refused as opening it for writing would be, and so is a file that
// this run reads, one of the program's own files and a link to nowhere (see
// OutputRefusal in InputFile.h). A failed or abandoned
// write leaves the target as it was, and, once
// RemoveOutputTemporariesOnSignals has been called, so does SIGINT, SIGTERM
// or SIGHUP: the handler removes every temporary not yet committed and ends
// the program by the same signal.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace toolfiles {

class OutputFile {
public:
    // Creates the temporary (mode 0644 for a new file); ok() tells whether it could.
    // inPlace: the target is meant to replace an input of the run (a file
    // stamped in place), which is otherwise refused.
    explicit OutputFile(const std::string& target, bool inPlace = false);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless committed.
    ~OutputFile();

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }
    // Why the last step failed: the file's name and the system's reason.
    const std::string& error() const { return error_; }
    // The same without the name ("a folder, not a file", "No space left on
    // device"), and the system's error number of it (EISDIR for a folder,
    // EINVAL for another file that is not a regular one).
    const std::string& reason() const { return reason_; }
    int errorNumber() const { return errorNumber_; }

    // Writes all of data; false with error() on failure.
    bool Write(const void* data, size_t size);
    // Flushes to the disk, closes and renames the temporary over the target.
    bool Commit();
    // Removes the temporary; the target stays as it was.
    void Discard();
    // Commits files that belong together (a recording and its sidecars): each
    // is flushed first, then all are renamed with the stopping signals held
    // off, so that a signal leaves either all the old files or all the new
    // ones. False with error naming the file that failed; a failure before
    // the renames (or a program already ending) replaces none of them.
    static bool CommitAll(std::initializer_list<OutputFile*> files, std::string* error);

private:
    friend class OutputGroup;
    // CommitAll's work; stale files are removed with the renames.
    static bool CommitTogether(const std::vector<OutputFile*>& files,
                               const std::vector<std::string>& stale, std::string* error);
    bool Fail(const std::string& step, int number);
    bool Sync();
    bool Place();

    std::string target_;
    std::string path_;  // the target, its link followed
    std::string temporary_;
    std::string error_;
    std::string reason_;
    int errorNumber_ = 0;
    int fd_ = -1;
    int slot_ = -1;
};

// The name of a sidecar of data (sidecar: its name beside data's, "rec.iq1.time"
// or "rec.truth.csv" beside "rec.iq1"): where data is a link, the same
// name beside the file the link leads to, taken from that file's name, as
// the data's bytes go there. Writers and readers both name sidecars by it,
// so that a link's target never keeps sidecars of older bytes and a read
// through the link finds the ones written through it. A sidecar in another
// folder, or data that is no link, keeps the name given.
std::string SidecarName(const std::string& data, const std::string& sidecar);
// The sidecar a reader takes: SidecarName's, or, where only the one beside
// the link's own name is there (one made before sidecars followed links),
// that one.
std::string SidecarToRead(const std::string& data, const std::string& sidecar);

// A data file and its sidecars (a recording with its .time and truth files),
// one output, the sidecars named by SidecarName. While the group lives, a
// lock file beside the data file (".NAME.lock") keeps a second run off the
// same output: that run is told who holds it. The files are written to temporaries and put in place
// together by Commit, which also removes the sidecars this run does not write
// (an older .time beside new samples would give them a wrong time). A signal
// takes the lock file with the temporaries.
//
//   toolfiles::OutputGroup out({"sky.iq1", "sky.iq1.time", "sky.truth.csv"});
//   if (!out.ok()) return Fail(out.error());   // "sky.iq1: in use by gpssim-sky (process 7)"
//   out.file(0).Write(...); ...; if (!out.Commit()) return Fail(out.error());
class OutputGroup {
public:
    // files[0] is the data file, the rest its sidecars; stale are sidecars
    // to remove on Commit.
    explicit OutputGroup(const std::vector<std::string>& files,
                         const std::vector<std::string>& stale = {});
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;
    ~OutputGroup();

    bool ok() const { return error_.empty(); }
    // The first file that failed, with the reason.
    const std::string& error() const { return error_; }
    OutputFile& file(size_t i) { return *files_[i]; }
    // Writes data whole to file i; false with error().
    bool Write(size_t i, const void* data, size_t size);
    bool Commit();

private:
    void ReleaseLock();

    LockBeside lock_;
    int lockSlot_ = -1;
    std::string lockPath_;
    std::vector<std::unique_ptr<OutputFile>> files_;
    std::vector<std::string> stale_;
    std::string error_;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. A program with
// handlers of its own calls RemoveOutputTemporaries from them instead.
void RemoveOutputTemporariesOnSignals();
// Removes every temporary not yet committed; safe in a signal handler. For a
// program that is ending: no temporary can be made after it.
void RemoveOutputTemporaries();

// Makes the file path (O_EXCL, mode 0644; with unique, path ends in XXXXXX,
// replaced as mkostemp does) and puts it on the list at once, so that no
// signal leaves it behind; returns the descriptor with its slot, or -1 with
// errno (EMFILE when the list is full, EINTR once the program is ending).
int MakeTemporary(std::string* path, bool unique, int* slot);

// Keeps path on the list that RemoveOutputTemporaries removes, for a
// temporary made another way; returns its slot (-1 when the list is full
// or the path too long) for Forget, once it is renamed or removed.
int RememberTemporary(const std::string& path);
void ForgetTemporary(int slot);

// Removes from folder the temporaries (".NAME.XXXXXX", regular files) that
// writes of the files named were left with when their process was killed
// outright; NAME is compared without case. Only for a folder this process
// holds alone: another's write under way would lose its file. Returns the
// names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder,
                                                const std::vector<std::string>& names);

}  // namespace toolfiles
