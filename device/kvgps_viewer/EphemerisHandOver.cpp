#include "EphemerisHandOver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "InputFile.h"
#include "NamedSync.h"
#include "NvOsSystemServices.h"
#include "RinexNav.h"

int RinexLineOffset(std::string_view text) {
    constexpr std::string_view kLabel = "END OF HEADER";
    const size_t at = text.find(kLabel);
    if (at == std::string_view::npos) return 23;
    const std::string rest(text.substr(at + kLabel.size(), 32));
    const char* start = rest.c_str();
    char* end = nullptr;
    std::strtol(start, &end, 10);
    return end - start < 4 ? 23 : 24;
}

bool ParseRinexRecord(EphemerisRecord* record, std::string_view text, size_t* position, int /*k*/) {
    RinexNavRecord rinex;
    size_t at = *position;
    if (!ParseRinexNavRecord(text, &at, &rinex)) return false;
    *record = EphemerisRecordFromRinex(rinex);
    *position = at;
    return true;
}

bool HandOverEphemeris(const EphemerisRecord& record, NvOsClock* clock) {
    auto event = NamedEvent::CreateOrOpen(kSaveGpxEvent, false, false);
    if (!event) return false;
    auto semaphore = NamedSemaphore::CreateOrOpen(kSaveGpxSemaphore, 0, 1);
    if (!semaphore) return false;
    if (semaphore->Wait(kHandOverWaitMs, clock) != NamedWait::Signaled) return false;

    bool result = false;
    char path[kNvOsMaxPath + 64];
    if (NvOsDevicePathMap(kSaveGpxFile, path, sizeof path) >= 0) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // A FIFO there is never waited on with the taker's count held.
        std::string why;
        if (FILE* file = toolfiles::OpenInPlaceOutput(path, false, &why)) {
            uint8_t bytes[kEphemerisRecordSize];
            EphemerisRecordToBytes(record, bytes);
            std::fseek(file, 0, SEEK_END);
            result = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
            if (std::fclose(file) != 0) result = false;
        }
    }
    // Only a count that was taken is given back.
    if (!semaphore->Release(1)) result = false;
    if (result && !event->Set()) result = false;
    return result;
}
