// RINEX navigation text -> 192-byte ephemeris records, and the hand-over of
// one record at a time to another process through "\Windows\SaveGpxFile.txt",
// the named semaphore "SaveGpxSem" and the named auto-reset event
// "SaveGpxEvent". The taking process creates the semaphore with count 1 (or
// releases it once), waits for the event, takes the semaphore while it reads
// the file and releases it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "EphemerisRecord.h"

class NvOsClock;

constexpr const char* kSaveGpxFile = "\\Windows\\SaveGpxFile.txt";
constexpr const char* kSaveGpxSemaphore = "SaveGpxSem";
constexpr const char* kSaveGpxEvent = "SaveGpxEvent";
// How long a hand-over waits for the taking process to let go of the file.
constexpr uint32_t kHandOverWaitMs = 5000;

// 23 or 24: 22 plus the length of the line end, judged from the integer read
// right after "END OF HEADER" (23 when the label is missing). Kept for its
// callers; the record parse reads by lines and does not depend on it.
int RinexLineOffset(std::string_view text);

// The navigation record that starts at *position: fills record and moves
// *position to the end of the record's last line. False (record and
// position unchanged) when no complete record starts there. Lines may end in
// LF or CRLF and be padded or trimmed; D or E exponents.
bool ParseRinexRecord(EphemerisRecord* record, std::string_view text, size_t* position, int k);

// Writes the record for the taking process and signals it. False when the
// objects cannot be made, the taker does not let go of the file within
// kHandOverWaitMs on clock (the OS layer's clock when null), or the file
// cannot be written whole.
bool HandOverEphemeris(const EphemerisRecord& record, NvOsClock* clock = nullptr);
