// savegpx-taker: takes the viewer's ephemeris records as the device's other
// process does. It creates "SaveGpxSem" with count 1, then for each signal of
// "SaveGpxEvent" takes the semaphore, appends the 192-byte record of
// "\Windows\SaveGpxFile.txt" to its output file and releases the semaphore.
// Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "EphemerisRecord.h"
#include "NamedSync.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUsage =
    "usage: savegpx-taker [--device-root DIR] [--verbose] OUTPUT\n"
    "\n"
    "Takes the ephemeris records that the GPS viewer hands over through\n"
    "\\Windows\\SaveGpxFile.txt, \"SaveGpxSem\" and \"SaveGpxEvent\" below the device\n"
    "root, and appends each 192-byte record to OUTPUT. Runs until SIGINT or SIGTERM.\n"
    "\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  --verbose          print the satellite and week of each record taken\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 after a signal, 1 when a file cannot be used, 2 for bad arguments\n";

std::atomic<bool> gStop{false};

void OnSignal(int) {
    gStop = true;
}

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "savegpx-taker: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, output;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--device-root") {
            if (i + 1 >= argc) return Fail(2, "--device-root needs a folder");
            root = argv[++i];
        } else if (a == "--verbose") {
            verbose = true;
        } else if (!a.empty() && a[0] == '-') {
            return Fail(2, "unknown option " + a + " (see --help)");
        } else if (output.empty()) {
            output = a;
        } else {
            return Fail(2, "one OUTPUT file only (see --help)");
        }
    }
    if (output.empty()) return Fail(2, "no OUTPUT file (see --help)");
    if (!root.empty()) NvOsDeviceRootSet(root.c_str());
    char source[kNvOsMaxPath + 64];
    if (NvOsDevicePathMap("\\Windows\\SaveGpxFile.txt", source, sizeof source) < 0)
        return Fail(1, "the device root is too long for \\Windows\\SaveGpxFile.txt");
    FILE* out = std::fopen(output.c_str(), "ab");
    if (!out) return Fail(1, output + ": " + std::strerror(errno));

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    auto semaphore = NamedSemaphore::CreateOrOpen("SaveGpxSem", 1, 1);
    auto event = NamedEvent::CreateOrOpen("SaveGpxEvent", false, false);
    if (!semaphore || !event) return Fail(1, "cannot create SaveGpxSem and SaveGpxEvent");
    // A viewer that came first made it with count 0: let it write once.
    if (semaphore->existed()) semaphore->Release(1);
    std::printf("savegpx-taker: taking records from %s into %s\n", source, output.c_str());
    std::fflush(stdout);

    int status = 0;
    long taken = 0;
    while (!gStop) {
        if (event->Wait(200) != NamedWait::Signaled) continue;
        if (semaphore->Wait(kNamedSyncInfinite) != NamedWait::Signaled) {
            status = Fail(1, "cannot take SaveGpxSem");
            break;
        }
        uint8_t record[kEphemerisRecordSize];
        size_t got = 0;
        if (FILE* in = std::fopen(source, "rb")) {
            got = std::fread(record, 1, sizeof record, in);
            std::fclose(in);
        }
        semaphore->Release(1);
        if (got != sizeof record) {
            std::fprintf(stderr, "savegpx-taker: %s: holds %zu bytes, not one 192-byte record\n", source, got);
            continue;
        }
        if (std::fwrite(record, 1, sizeof record, out) != sizeof record || std::fflush(out) != 0) {
            status = Fail(1, output + ": " + std::strerror(errno));
            break;
        }
        ++taken;
        if (verbose) {
            const EphemerisRecord r = EphemerisRecordFromBytes(record);
            std::printf("savegpx-taker: record %ld: PRN %u week %u toe %u\n", taken, r.prn, r.week, r.toe);
            std::fflush(stdout);
        }
    }
    std::fclose(out);
    if (status == 0) std::printf("savegpx-taker: %ld records taken\n", taken);
    return status;
}
