// savegpx-taker: takes the viewer's ephemeris records as the device's other
// process does. It creates "SaveGpxSem" with count 1, then for each signal of
// "SaveGpxEvent" takes the semaphore, appends the 192-byte record of
// "\Windows\SaveGpxFile.txt" to its output file and releases the semaphore.
// Ends on SIGINT, SIGTERM or SIGHUP.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "CommandLine.h"
#include "EphemerisRecord.h"
#include "InputFile.h"
#include "NamedSync.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUsage =
    "usage: savegpx-taker [--device-root DIR] [--verbose] OUTPUT\n"
    "\n"
    "Takes the ephemeris records that the GPS viewer hands over through\n"
    "\\Windows\\SaveGpxFile.txt, \"SaveGpxSem\" and \"SaveGpxEvent\" below the device\n"
    "root, and appends each 192-byte record to OUTPUT (made at the first record).\n"
    "Runs until SIGINT, SIGTERM or SIGHUP.\n"
    "\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  --verbose          print the satellite and week of each record taken\n"
    "  -h, --help         this text\n"
    "  --                 the options end: OUTPUT may begin with '-'\n"
    "\n"
    "exit status: 0 after a signal once a record was taken, 1 when none was, a\n"
    "file cannot be used or another taker holds the device's handover, 2 for bad\n"
    "arguments (a device root that is not a folder, an OUTPUT that cannot be\n"
    "written)\n";

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "savegpx-taker: %s\n", message.c_str());
    return status;
}

// Appends one record whole: a short write is taken back.
bool Append(int fd, const uint8_t* record, size_t size) {
    const off_t before = lseek(fd, 0, SEEK_END);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = n == 0 ? ENOSPC : errno;
            if (before >= 0 && ftruncate(fd, before) != 0) {
            }
            errno = saved;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, output;
    bool verbose = false;
    toolfiles::Arguments args(argc, argv);
    std::string why;
    int outputs = 0;
    for (std::string a; args.Next(&a);) {
        if (!args.IsOption()) {
            if (++outputs > 1) return Fail(2, "one OUTPUT file only (see --help)");
            output = a;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return toolfiles::FinishOutput("savegpx-taker", 0);
        } else if (a == "--device-root") {
            if (!args.Value(&root, &why)) return Fail(2, why);
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            return Fail(2, "unknown option " + a + " (see --help)");
        }
    }
    if (outputs == 0) return Fail(2, "no OUTPUT file (see --help)");
    if (output.empty()) return Fail(2, "OUTPUT is an empty name");
    // Without HOME there is no default root: never a folder every user shares.
    if (!NvOsDeviceRootChoose(root, &why)) return Fail(2, why);
    // OUTPUT is made at the first record: its folder must take it.
    if (!toolfiles::WritableTarget(output, &why)) return Fail(2, why);
    char source[kNvOsMaxPath + 64];
    if (NvOsDevicePathMap("\\Windows\\SaveGpxFile.txt", source, sizeof source) < 0)
        return Fail(1, "the device root is too long for \\Windows\\SaveGpxFile.txt");
    // Two takers would each take some of the records: one run holds the handover.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(source).parent_path(), made);
    toolfiles::LockBeside handover;
    if (!handover.Take(source, &why)) return Fail(1, why);
    // The handover file and its lock are the taker's own: the viewer empties
    // the one at each record, the lock holds a process id.
    toolfiles::NoteOwnFile(handover.lockPath(), "handover lock");
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::weakly_canonical(fs::absolute(output), ec) ==
            fs::weakly_canonical(fs::absolute(source), ec))
            return Fail(2, output + ": the program's own handover file: name another output");
    }
    if (!toolfiles::WritableTarget(output, &why)) return Fail(2, why);
    int out = -1;

    toolfiles::StopSignals signals;
    bool stopped = false;
    auto stop = [&] { return stopped || (stopped = signals.Take() != 0); };

    auto semaphore = NamedSemaphore::CreateOrOpen("SaveGpxSem", 1, 1);
    auto event = NamedEvent::CreateOrOpen("SaveGpxEvent", false, false);
    if (!semaphore || !event) return Fail(1, "cannot create SaveGpxSem and SaveGpxEvent");
    // A viewer that came first made it with count 0: let it write once.
    if (semaphore->existed()) semaphore->Release(1);
    std::printf("savegpx-taker: taking records from %s into %s\n", source, output.c_str());
    std::fflush(stdout);

    int status = 0;
    long taken = 0;
    while (!stop()) {
        if (event->Wait(200) != NamedWait::Signaled) continue;
        // A viewer that died holding it must not keep a signal from ending the wait.
        NamedWait took = NamedWait::Timeout;
        while (!stop() && (took = semaphore->Wait(200)) == NamedWait::Timeout) {
        }
        if (stop()) break;
        if (took != NamedWait::Signaled) {
            status = Fail(1, "cannot take SaveGpxSem");
            break;
        }
        uint8_t record[kEphemerisRecordSize];
        // A FIFO in the handover's place is never waited on: the viewer
        // waits on the semaphore meanwhile, and a signal could not end it.
        std::string bytes, unread;
        const bool read = toolfiles::ReadWholeFile(source, 64 << 10, &bytes, &unread, false);
        semaphore->Release(1);
        if (!read) {
            std::fprintf(stderr, "savegpx-taker: %s\n", unread.c_str());
            continue;
        }
        if (bytes.size() < sizeof record) {
            std::fprintf(stderr, "savegpx-taker: %s: holds %zu bytes, not one 192-byte record\n",
                         source, bytes.size());
            continue;
        }
        std::memcpy(record, bytes.data(), sizeof record);
        if (out < 0) out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0 || !Append(out, record, sizeof record)) {
            status = Fail(1, output + ": " + std::strerror(errno));
            break;
        }
        ++taken;
        if (verbose) {
            const EphemerisRecord r = EphemerisRecordFromBytes(record);
            std::printf("savegpx-taker: record %ld: PRN %u week %u toe %u\n", taken, r.prn, r.week,
                        r.toe);
            std::fflush(stdout);
        }
    }
    if (out >= 0) close(out);
    if (status != 0) return status;
    if (taken == 0) return Fail(1, "no record was handed over; " + output + " was not made");
    std::printf("savegpx-taker: %ld records taken into %s\n", taken, output.c_str());
    return 0;
}
