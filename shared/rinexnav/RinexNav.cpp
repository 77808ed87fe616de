#include "RinexNav.h"

#include "InputFile.h"

#include <cctype>
#include <cmath>
#include <map>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The line that starts at begin, without its line end; *next is where the
// following line starts.
std::string_view LineAt(std::string_view text, size_t begin, size_t* next) {
    size_t end = text.find('\n', begin);
    *next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    if (end > begin && text[end - 1] == '\r') --end;
    return text.substr(begin, end - begin);
}

bool Blank(std::string_view line) {
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// A fixed-column number; D or E exponent; 0 when empty or unreadable.
double Field(std::string_view line, size_t start, size_t width) {
    if (line.size() <= start) return 0.0;
    std::string text(line.substr(start, width));
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';
    const char* p = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    return end == p ? 0.0 : value;
}

// A fixed-column integer; false when the field holds no digits.
bool IntField(std::string_view line, size_t start, size_t width, int* value) {
    if (line.size() <= start) return false;
    const std::string text(line.substr(start, width));
    const char* p = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    *value = static_cast<int>(v);
    return true;
}

size_t LineNumber(std::string_view text, size_t position) {
    size_t n = 1;
    for (size_t i = 0; i < position && i < text.size(); ++i) n += text[i] == '\n';
    return n;
}

void Say(std::string* error, std::string_view text, size_t position, const std::string& what) {
    if (error) *error = "line " + std::to_string(LineNumber(text, position)) + ": " + what;
}

}  // namespace

size_t RinexNavHeaderEnd(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = 0;
        const std::string_view line = LineAt(text, begin, &next);
        if (line.find("END OF HEADER") != std::string_view::npos) return next;
        begin = next;
    }
    return std::string_view::npos;
}

bool ParseRinexNavRecord(std::string_view text, size_t* position, RinexNavRecord* out,
                         std::string* error) {
    size_t begin = *position;
    // The rest of a line the position stands in, then blank lines.
    size_t next = 0;
    if (begin > 0 && begin < text.size() && text[begin - 1] != '\n' &&
        Blank(LineAt(text, begin, &next)))
        begin = next;
    while (begin < text.size() && Blank(LineAt(text, begin, &next))) begin = next;
    if (begin >= text.size()) {
        if (error) *error = "no record";
        return false;
    }
    std::string_view lines[8];
    size_t starts[8];
    size_t cursor = begin;
    for (int i = 0; i < 8; ++i) {
        if (cursor >= text.size()) {
            Say(error, text, begin,
                "record cut short after " + std::to_string(i) + " of its 8 lines");
            return false;
        }
        starts[i] = cursor;
        lines[i] = LineAt(text, cursor, &cursor);
    }
    RinexNavRecord r;
    const std::string_view epoch = lines[0];
    if (!IntField(epoch, 0, 2, &r.prn) || !IntField(epoch, 2, 3, &r.yearTwoDigits) ||
        !IntField(epoch, 5, 3, &r.month) || !IntField(epoch, 8, 3, &r.day) ||
        !IntField(epoch, 11, 3, &r.hour) || !IntField(epoch, 14, 3, &r.minute) || r.prn <= 0) {
        Say(error, text, begin, "not the epoch line of a navigation record");
        return false;
    }
    // RINEX 2 years: 80..99 are 1980..1999, 00..79 are 2000..2079.
    r.year = r.yearTwoDigits + (r.yearTwoDigits >= 80 ? 1900 : 2000);
    r.second = Field(epoch, 17, 5);
    r.af0 = Field(epoch, 22, 19);
    r.af1 = Field(epoch, 41, 19);
    r.af2 = Field(epoch, 60, 19);
    double* rows[7][4] = {
        {&r.iode, &r.crs, &r.deltaN, &r.m0},
        {&r.cuc, &r.e, &r.cus, &r.sqrtA},
        {&r.toe, &r.cic, &r.omega0, &r.cis},
        {&r.i0, &r.crc, &r.omega, &r.omegaDot},
        {&r.idot, &r.codesL2, &r.week, &r.l2pFlag},
        {&r.accuracy, &r.health, &r.tgd, &r.iodc},
        {&r.transmissionTime, &r.fitInterval, nullptr, nullptr},
    };
    for (int row = 0; row < 7; ++row)
        for (int i = 0; i < 4; ++i)
            if (rows[row][i] != nullptr) *rows[row][i] = Field(lines[row + 1], 3 + 19 * i, 19);
    *out = r;
    *position = starts[7] + lines[7].size();
    return true;
}

bool ReadRinexNavText(std::string_view text, RinexNavFile* out, std::string* error) {
    const size_t recordsBegin = RinexNavHeaderEnd(text);
    if (recordsBegin == std::string_view::npos) {
        if (error) *error = "no END OF HEADER line";
        return false;
    }
    RinexNavFile file;
    bool haveAlpha = false, haveBeta = false;
    size_t begin = 0;
    while (begin < recordsBegin) {
        size_t next = 0;
        const std::string_view line = LineAt(text, begin, &next);
        // Observation, meteorological or other systems' files share the
        // header layout: refuse them by name rather than at their first record.
        if (line.find("RINEX VERSION / TYPE") != std::string_view::npos) {
            const double version = Field(line, 0, 9);
            const char type = line.size() > 20 ? line[20] : ' ';
            if (type != 'N') {
                Say(error, text, begin,
                    std::string("not GPS navigation data: the header gives file type '") + type +
                        "'");
                return false;
            }
            if (version >= 3.0) {
                // A version too large for a whole number is named as written.
                std::string named = version < 100.0 ? std::to_string(static_cast<int>(version))
                                                    : std::string(line.substr(0, 9));
                named.erase(named.find_last_not_of(' ') + 1);
                named.erase(0, named.find_first_not_of(' '));
                Say(error, text, begin,
                    "a RINEX " + named + " file: only RINEX 2 navigation files are read");
                return false;
            }
        }
        // Optional lines: one that does not read as its format is left out
        // rather than taken as zeros.
        const std::string_view label = line.size() > 60 ? line.substr(60) : std::string_view{};
        if (label.find("ION ALPHA") != std::string_view::npos) {
            for (int i = 0; i < 4; ++i) file.ionAlpha[i] = Field(line, 2 + 12 * i, 12);
            haveAlpha = true;
        }
        if (label.find("ION BETA") != std::string_view::npos) {
            for (int i = 0; i < 4; ++i) file.ionBeta[i] = Field(line, 2 + 12 * i, 12);
            haveBeta = true;
        }
        if (label.find("DELTA-UTC") != std::string_view::npos) {
            file.utcA0 = Field(line, 3, 19);
            file.utcA1 = Field(line, 22, 19);
            file.haveDeltaUtc = IntField(line, 41, 9, &file.utcReferenceSeconds) &&
                                IntField(line, 50, 9, &file.utcReferenceWeek) &&
                                file.utcReferenceWeek >= 0 && file.utcReferenceSeconds >= 0 &&
                                file.utcReferenceSeconds < 604800;
        }
        if (label.find("LEAP SECONDS") != std::string_view::npos) {
            // Signed 8 bits in the broadcast message.
            file.haveLeapSeconds = IntField(line, 0, 6, &file.leapSeconds) &&
                                   file.leapSeconds >= -128 && file.leapSeconds <= 127;
            if (!file.haveLeapSeconds) file.leapSeconds = 0;
        }
        begin = next;
    }
    file.haveIonosphere = haveAlpha && haveBeta;
    size_t position = recordsBegin;
    for (;;) {
        size_t next = 0;
        size_t probe = position;
        if (probe < text.size() && probe > 0 && text[probe - 1] != '\n')
            LineAt(text, probe, &probe);
        while (probe < text.size() && Blank(LineAt(text, probe, &next))) probe = next;
        if (probe >= text.size()) break;
        RinexNavRecord r;
        if (!ParseRinexNavRecord(text, &position, &r, error)) return false;
        file.records.push_back(r);
    }
    if (file.records.empty()) {
        Say(error, text, recordsBegin, "no navigation record after the header");
        return false;
    }
    *out = std::move(file);
    return true;
}

bool ReadRinexNav(const std::string& path, RinexNavFile* out, std::string* error) {
    // A FIFO or device is refused at once, a file far larger than any day's
    // navigation before it is read.
    constexpr size_t kMaxBytes = size_t(256) << 20;
    std::string bytes, why;
    if (!toolfiles::ReadWholeFile(path, kMaxBytes, &bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    if (!ReadRinexNavText(bytes, out, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

std::vector<RinexNavRecord> RinexNavNearest(const RinexNavFile& file, double gpsSeconds,
                                            double maxAgeS) {
    std::map<int, const RinexNavRecord*> best;
    auto at = [](const RinexNavRecord& r) { return r.week * 604800.0 + r.toe; };
    auto age = [&](const RinexNavRecord& r) { return std::fabs(at(r) - gpsSeconds); };
    for (const RinexNavRecord& r : file.records) {
        if (!(age(r) <= maxAgeS)) continue;
        auto [slot, inserted] = best.emplace(r.prn, &r);
        if (inserted) continue;
        const RinexNavRecord& held = *slot->second;
        const bool healthy = r.health == 0, heldHealthy = held.health == 0;
        const bool nearer = age(r) < age(held) || (age(r) == age(held) && at(r) > at(held));
        if (healthy != heldHealthy ? healthy : nearer) slot->second = &r;
    }
    std::vector<RinexNavRecord> out;
    for (const auto& [prn, r] : best) out.push_back(*r);
    return out;
}
