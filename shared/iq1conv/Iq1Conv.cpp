/*
 * Converts recordings between two packings of the same two-bit samples and carries the GPS time of
 * the first sample along in a small key=value text. Both directions share one byte-pair swap with
 * bit reversal, which undoes itself. A file conversion checks the input, the wanted span and the
 * time before it opens its outputs, then streams chunks through one buffer and commits samples and
 * time text together. Failures come back as false with a message in the caller's string.
 */
#include "Iq1Conv.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "InputFile.h"
#include "OutputFile.h"

namespace iq1conv {

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;

// An .iq1 byte holds sample j in bits 7-2j (I) and 6-2j (Q); a raw byte holds
// it in bits 2j (I) and 2j + 1 (Q): the bits of the byte reversed.
constexpr auto kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        // Bit i moves to bit 7 - i: 0x01 becomes 0x80, and 0x34 (00110100) becomes 0x2C
        // (00101100).
        for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
        t[b] = static_cast<uint8_t>(r);
    }
    return t;
}();

// Raw bytes 1, 0, 3, 2 of a word carry samples 0-3, 4-7, 8-11, 12-15, so
// each byte pair swaps; the mapping is its own inverse.
void SwapAndReverse(const uint8_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) {
        // Both bytes are taken before either is written, which is what lets in and out be the same
        // buffer. The pair 0x01, 0x34 comes out as 0x2C, 0x80.
        const uint8_t first = in[i], second = in[i + 1];
        out[i] = kReversed[second];
        out[i + 1] = kReversed[first];
    }
}

// Reads errno, so it has to be called right after the failing step, before another library call
// can change it.
std::string SysError() {
    return std::strerror(errno);
}

const char* FormatName(Format f) {
    return f == Format::Iq1 ? "iq1" : "raw";
}

}  // namespace

void Iq1ToRaw(const uint8_t* in, uint8_t* out, size_t count) {
    SwapAndReverse(in, out, count);
}
void RawToIq1(const uint8_t* in, uint8_t* out, size_t count) {
    SwapAndReverse(in, out, count);
}

bool operator==(const GpsTime& a, const GpsTime& b) {
    return a.week == b.week && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

bool CheckGpsWeek(uint64_t week, std::string* why) {
    // On success why is left as it was; it is written only for a refused week.
    if (week >= kFirstGpsWeek && week <= kLastGpsWeek) return true;
    *why = "GPS week " + std::to_string(week) + " lies outside weeks " +
           std::to_string(kFirstGpsWeek) + " to " + std::to_string(kLastGpsWeek) +
           " (13 January 1980 to 29 December 2035: the engine's clock holds the years 1980 to "
           "2035, and week 0 "
           "stands for no time)";
    return false;
}

GpsTime AddMilliseconds(GpsTime t, uint64_t ms) {
    // Carries run from the smallest unit up. Week 2000, 604799 s, 999500000 ns plus 1 ms gives
    // 1000500000 ns, so s becomes 604800, and the result is week 2001, 0 s, 500000 ns.
    uint64_t ns = t.nanoseconds + (ms % 1000) * 1000000ull;
    uint64_t s = t.seconds + ms / 1000 + ns / 1000000000ull;
    t.nanoseconds = static_cast<uint32_t>(ns % 1000000000ull);
    t.week += static_cast<uint32_t>(s / kSecondsPerWeek);
    t.seconds = static_cast<uint32_t>(s % kSecondsPerWeek);
    return t;
}

// Fills only the seconds and nanoseconds of out and leaves its week to the caller. Nothing is
// written to out unless the whole text is accepted.
bool ParseTimeOfWeek(const std::string& text, GpsTime* out, std::string* error) {
    const size_t dot = text.find('.');
    // Without a point, dot is npos and substr takes the whole text.
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Digits are checked and lengths limited before any conversion, so stoul below can neither
    // meet a bad character nor overflow. A point needs decimals after it: "554400." is refused.
    if (!digits(whole) || (dot != std::string::npos && !digits(fraction)) || fraction.size() > 9 ||
        whole.size() > 6) {
        *error = "time of week '" + text + "' is not seconds with at most nine decimals";
        return false;
    }
    const uint32_t seconds = static_cast<uint32_t>(std::stoul(whole));
    if (seconds >= kSecondsPerWeek) {
        *error = "time of week '" + text + "' is not below 604800 s";
        return false;
    }
    uint32_t ns = 0;
    // Padding with zeros and cutting to nine digits turns the decimals into nanoseconds: "125"
    // becomes "125000000", and "000000001" stays 1 ns.
    if (!fraction.empty())
        ns = static_cast<uint32_t>(std::stoul((fraction + "000000000").substr(0, 9)));
    out->seconds = seconds;
    out->nanoseconds = ns;
    return true;
}

std::string SidecarPath(const std::string& samplesPath) {
    return toolfiles::SidecarToRead(samplesPath, samplesPath + ".time");
}

std::string TimeSidecarText(const TimeSidecar& sidecar) {
    std::ostringstream text;
    text << "# GPS time of the first sample of the recording beside this file\n"
         << "format=" << FormatName(sidecar.format) << "\n"
         << "sample_rate_sps=" << kSampleRateSps << "\n"
         << "gps_week=" << sidecar.firstSample.week << "\n"
         << "gps_seconds=" << sidecar.firstSample.seconds << "\n"
         << "gps_nanoseconds=" << sidecar.firstSample.nanoseconds << "\n";
    return text.str();
}

bool WriteTimeSidecar(const std::string& path, const TimeSidecar& sidecar, std::string* error) {
    const std::string bytes = TimeSidecarText(sidecar);
    toolfiles::OutputFile out(path);
    // The steps run in this order and the first failure stops the rest, so the message taken from
    // out belongs to that step.
    if (!out.ok() || !out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        *error = out.error();
        return false;
    }
    return true;
}

// Parses into a local result and copies it out only after the last check, so a refused file leaves
// the caller's sidecar unchanged. The sample rate is optional but must match when given; the
// nanoseconds are optional too and default to 0.
bool ReadTimeSidecar(const std::string& path, TimeSidecar* sidecar, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + ": a folder, not a time sidecar";
        return false;
    }
    // A FIFO is refused rather than waited on; a sidecar is a few lines.
    std::string bytes;
    if (!toolfiles::ReadWholeFile(path, 64 << 10, &bytes, error)) return false;
    std::vector<std::string_view> lines;
    if (!toolfiles::SplitTextLines(bytes, &lines, error)) {
        *error = path + ": " + *error;
        return false;
    }
    TimeSidecar result;
    bool haveFormat = false, haveWeek = false, haveSeconds = false;
    std::map<std::string, int> seen;  // key: the line that gave it
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string line(lines[index]);
        // Counted from 1 and including blank and comment lines, so messages match the line an
        // editor shows.
        const int lineNo = static_cast<int>(index + 1);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        const std::string where = path + ":" + std::to_string(lineNo) + ": ";
        if (eq == std::string::npos) {
            *error = where + "expected key=value";
            return false;
        }
        // The split is at the first '=' and nothing is trimmed: "gps_week =2000" yields the key
        // "gps_week " with its space, which is refused as unknown.
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // One value a key: which of two would be meant cannot be told.
        if (const auto [at, added] = seen.emplace(key, lineNo); !added) {
            *error =
                where + key + " given again (first on line " + std::to_string(at->second) + ")";
            return false;
        }
        // Parses the current value as an unsigned decimal of at most limit. Ten digits fit easily
        // in 64 bits, so stoull cannot overflow, and each limit passed below fits in 32 bits, so
        // the cast loses nothing.
        auto number = [&](uint64_t limit, uint32_t* out) {
            if (value.empty() || value.size() > 10 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(value) > limit) {
                *error =
                    where + key + " '" + value + "' is not a number up to " + std::to_string(limit);
                return false;
            }
            *out = static_cast<uint32_t>(std::stoull(value));
            return true;
        };
        uint32_t rate = 0;
        if (key == "format") {
            if (value != "iq1" && value != "raw") {
                *error = where + "format '" + value + "' is neither iq1 nor raw";
                return false;
            }
            result.format = value == "iq1" ? Format::Iq1 : Format::Raw;
            haveFormat = true;
        } else if (key == "sample_rate_sps") {
            if (!number(UINT32_MAX, &rate)) return false;
            if (rate != kSampleRateSps) {
                *error = where + "sample_rate_sps " + value + " is not 1024000";
                return false;
            }
        } else if (key == "gps_week") {
            if (!number(UINT32_MAX, &result.firstSample.week)) return false;
            std::string why;
            // Checked here, not after the loop, so that the message can name the line.
            if (!CheckGpsWeek(result.firstSample.week, &why)) {
                *error = where + why;
                return false;
            }
            haveWeek = true;
        } else if (key == "gps_seconds") {
            // The limit is inclusive, hence the last second of the week, 604799.
            if (!number(kSecondsPerWeek - 1, &result.firstSample.seconds)) return false;
            haveSeconds = true;
        } else if (key == "gps_nanoseconds") {
            if (!number(999999999, &result.firstSample.nanoseconds)) return false;
        } else {
            *error = where + "unknown key '" + key + "'";
            return false;
        }
    }
    if (!haveFormat || !haveWeek || !haveSeconds) {
        *error = path + ": needs format, gps_week and gps_seconds";
        return false;
    }
    *sidecar = result;
    return true;
}

namespace {

// The byte range of the input to convert. The offset is a whole number of milliseconds and the
// file size a whole number of words, so the range starts and ends on a word boundary.
struct Span {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Turns milliseconds to skip and keep into a byte range. Keeping the rest (keepMs 0) includes a
// last part shorter than a millisecond: 1028 bytes hold 4 ms and one word, so skipping 4 ms leaves
// offset 1024 and length 4. With 1024 bytes the same skip leaves nothing and is refused, as is an
// empty file.
bool PlanSpan(const std::string& path, uint64_t size, uint64_t skipMs, uint64_t keepMs, Span* span,
              std::string* error) {
    if (size % kWordBytes != 0) {
        *error = path + ": length " + std::to_string(size) +
                 " bytes is not a whole number of 4-byte sample words";
        return false;
    }
    const uint64_t totalMs = size / kBytesPerMs;
    const uint64_t endMs = keepMs ? skipMs + keepMs : skipMs;
    if (skipMs > totalMs || endMs > totalMs || (keepMs == 0 && skipMs * kBytesPerMs >= size)) {
        *error = path + ": holds " + std::to_string(totalMs) + " ms; cannot skip " +
                 std::to_string(skipMs) + " ms and keep " +
                 (keepMs ? std::to_string(keepMs) + " ms" : std::string("the rest"));
        return false;
    }
    span->offset = skipMs * kBytesPerMs;
    span->length = keepMs ? keepMs * kBytesPerMs : size - span->offset;
    return true;
}

}  // namespace

bool ConvertFile(const ConvertOptions& o, std::string* error, const Progress& progress) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A FIFO or device is refused at once; the input is never an output.
    const int check = toolfiles::OpenInputFile(o.input, error);
    if (check < 0) return false;
    // The open serves only as a check; the samples are read later through a stream of their own.
    close(check);
    const uint64_t size = fs::file_size(o.input, ec);
    if (ec) {
        *error = o.input + ": " + ec.message();
        return false;
    }
    // The comparison is by file identity, not by name, so a link or another spelling of the
    // input's path is caught too. It is made only when the output exists, as a new file cannot be
    // the input.
    if (fs::exists(o.output, ec) && fs::equivalent(o.input, o.output, ec)) {
        *error = o.output + ": is the input file; choose another output";
        return false;
    }
    if (fs::exists(o.output, ec) && fs::equivalent(SidecarPath(o.input), o.output, ec)) {
        *error = o.output + ": is the input's time sidecar; choose another output";
        return false;
    }
    Span span;
    if (!PlanSpan(o.input, size, o.skipMs, o.keepMs, &span, error)) return false;

    bool haveTime = o.haveTime;
    GpsTime first = o.firstSample;
    // A time given in the options wins, and the input's sidecar is then not read at all, so its
    // contents cannot stop the conversion.
    if (!haveTime && fs::exists(SidecarPath(o.input), ec)) {
        TimeSidecar in;
        if (!ReadTimeSidecar(SidecarPath(o.input), &in, error)) return false;
        if (in.format != o.from) {
            *error = SidecarPath(o.input) + ": describes a " + FormatName(in.format) +
                     " file, but the input is " + FormatName(o.from);
            return false;
        }
        first = in.firstSample;
        haveTime = true;
    }

    // What this tool and the engine refuse to read is never written.
    const GpsTime outputFirst = AddMilliseconds(first, o.skipMs);
    std::string why;
    // Skipping can carry the time past the last week: 604800000 ms after week 2920 is week 2921.
    // The check depends on haveTime because a default time has week 0, which would be refused.
    if (haveTime && !CheckGpsWeek(outputFirst.week, &why)) {
        *error = o.output + ": its first sample, " + std::to_string(o.skipMs) +
                 " ms after the input's, would fall in " + why;
        return false;
    }

    std::ifstream in(o.input, std::ios::binary);
    if (!in) {
        *error = o.input + ": cannot open: " + SysError();
        return false;
    }
    in.seekg(static_cast<std::streamoff>(span.offset));
    if (fs::is_directory(o.output, ec)) {
        *error = o.output + ": is a folder; name the output file";
        return false;
    }
    // The samples and their sidecar are one output: another run on the same
    // output is refused, and a sidecar left from an earlier conversion goes
    // when no time is known, as it would give a wrong one.
    const std::string sidecarPath = SidecarPath(o.output);
    // The position in the first list is the index given to Write below: 0 for the samples, 1 for
    // the sidecar. The sidecar is in exactly one of the two lists, depending on whether a time is
    // known.
    toolfiles::OutputGroup out(
        haveTime ? std::vector<std::string>{o.output, sidecarPath}
                 : std::vector<std::string>{o.output},
        haveTime ? std::vector<std::string>{} : std::vector<std::string>{sidecarPath});
    if (!out.ok()) {
        *error = out.error();
        return false;
    }
    // The chunk must be a multiple of the 4-byte word. Bytes are swapped in pairs within each
    // chunk, so an odd size would leave a byte unswapped and shift the pairs after it.
    constexpr size_t kChunk = 4 << 20;
    std::vector<uint8_t> buffer(kChunk);
    uint64_t done = 0;
    while (done < span.length) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, span.length - done));
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n));
        if (static_cast<size_t>(in.gcount()) != n) {
            *error = o.input + ": read failed (file shrank?)";
            return false;
        }
        if (o.from == Format::Iq1) {
            Iq1ToRaw(buffer.data(), buffer.data(), n);
        } else {
            RawToIq1(buffer.data(), buffer.data(), n);
        }
        if (!out.Write(0, buffer.data(), n)) {
            *error = out.error();
            return false;
        }
        done += n;
        // An empty std::function throws when called, so a caller without a progress callback is
        // passed over here.
        if (progress) progress(done, span.length);
    }

    if (haveTime) {
        TimeSidecar sidecar;
        // The sidecar describes the output, so its format is the opposite of the input's and its
        // time is the one already moved by skipMs.
        sidecar.format = o.from == Format::Iq1 ? Format::Raw : Format::Iq1;
        sidecar.firstSample = outputFirst;
        const std::string text = TimeSidecarText(sidecar);
        if (!out.Write(1, text.data(), text.size())) {
            *error = out.error();
            return false;
        }
    }
    // Each earlier failure returns before this point, so a partial conversion is not committed.
    if (!out.Commit()) {
        *error = out.error();
        return false;
    }
    return true;
}

// Reads the whole span into memory at once, unlike the chunked file conversion, and uses no time
// sidecar. The caller's vector is replaced only after the full span was read and converted.
bool LoadIq1AsRaw(const std::string& path, uint64_t skipMs, uint64_t keepMs,
                  std::vector<uint8_t>* raw, std::string* error) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
        return false;
    }
    Span span;
    if (!PlanSpan(path, size, skipMs, keepMs, &span, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open: " + SysError();
        return false;
    }
    in.seekg(static_cast<std::streamoff>(span.offset));
    std::vector<uint8_t> bytes(span.length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<uint64_t>(in.gcount()) != span.length) {
        *error = path + ": read failed";
        return false;
    }
    Iq1ToRaw(bytes.data(), bytes.data(), bytes.size());
    *raw = std::move(bytes);
    return true;
}

}  // namespace iq1conv
