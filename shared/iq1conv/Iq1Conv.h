// Conversion between the neutral .iq1 recordings (1.024 MHz complex samples,
// two sign bits each, four samples a byte, first sample in bits 7-6, I in the
// upper bit) and the engine's raw capture stream (sixteen samples a 32-bit
// little-endian word, each 16-bit half read high byte first, sample j of a
// byte in bits 2j (I) and 2j + 1 (Q)). Both carry 256 bytes a millisecond.
//
// The first sample's GPS time travels in a text sidecar "<file>.time" next to
// either file (see WriteTimeSidecar).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace iq1conv {

constexpr uint32_t kSampleRateSps = 1024000;
constexpr size_t kBytesPerMs = 256;
constexpr size_t kWordBytes = 4;

// .iq1 bytes to raw stream bytes and back; count must be a multiple of 4
// (whole capture words). Out and in may be the same buffer.
void Iq1ToRaw(const uint8_t* in, uint8_t* out, size_t count);
void RawToIq1(const uint8_t* in, uint8_t* out, size_t count);

struct GpsTime {
    uint32_t week = 0;         // full GPS week
    uint32_t seconds = 0;      // of the week, 0..604799
    uint32_t nanoseconds = 0;  // 0..999999999
};
bool operator==(const GpsTime& a, const GpsTime& b);

// The GPS weeks a recording's first sample may carry: 1 (from 13 January
// 1980) to 2920 (to 29 December 2035). The engine's clock holds the years
// 1980 to 2035, and a week of 0 stands for "no time" where one is optional.
constexpr uint32_t kFirstGpsWeek = 1;
constexpr uint32_t kLastGpsWeek = 2920;
// True when week lies within them; else false with the reason.
bool CheckGpsWeek(uint64_t week, std::string* why);

// Adds whole milliseconds with the week carry.
GpsTime AddMilliseconds(GpsTime t, uint64_t ms);
// Parses a time of week "554400" or "554400.125" (up to nine decimals).
bool ParseTimeOfWeek(const std::string& text, GpsTime* out, std::string* error);

enum class Format { Iq1, Raw };

struct TimeSidecar {
    Format format = Format::Raw;  // format of the file the sidecar describes
    GpsTime firstSample;          // GPS time of that file's first sample
};

// The recording's time sidecar, NAME.time (beside the file a link leads to:
// toolfiles::SidecarToRead).
std::string SidecarPath(const std::string& samplesPath);
bool WriteTimeSidecar(const std::string& path, const TimeSidecar& sidecar, std::string* error);
// The sidecar's bytes, for a writer that puts it in place with other files.
std::string TimeSidecarText(const TimeSidecar& sidecar);
bool ReadTimeSidecar(const std::string& path, TimeSidecar* sidecar, std::string* error);

struct ConvertOptions {
    std::string input;
    std::string output;
    Format from = Format::Iq1;
    bool haveTime = false;  // else the input's sidecar, when present, gives it
    GpsTime firstSample;    // of the input's first byte
    uint64_t skipMs = 0;    // milliseconds dropped from the start
    uint64_t keepMs = 0;    // milliseconds kept; 0 keeps the rest
};

// (bytes done, bytes total), called every few megabytes and at the end.
using Progress = std::function<void(uint64_t, uint64_t)>;

// Converts a file and writes the output's sidecar when a time is known.
// The output appears only when everything went well (written beside it and
// renamed into place; see OutputFile.h for signals). On failure, error names
// the file and the problem.
bool ConvertFile(const ConvertOptions& options, std::string* error, const Progress& progress = {});

// Reads [skipMs, skipMs + keepMs) of an .iq1 file and returns it as raw
// stream bytes (keepMs 0: to the end). For tests and tools.
bool LoadIq1AsRaw(const std::string& path, uint64_t skipMs, uint64_t keepMs,
                  std::vector<uint8_t>* raw, std::string* error);

}  // namespace iq1conv
