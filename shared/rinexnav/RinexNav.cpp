/*
 * Reads RINEX 2 GPS navigation text into records and picks among them by time. ReadRinexNav loads
 * the bytes and passes them to ReadRinexNavText, which finds the header's end, reads the known
 * header lines and then calls ParseRinexNavRecord until only blank text is left. Lines are views
 * into the text, cut by LineAt, and numbers are taken from fixed columns by Number or IntField.
 * Each reader fills a local result and hands it out only on success, so a failure leaves the
 * caller's output as it was. RinexNavNearest and RinexNavCoverage work on the finished file and
 * measure age in the same way.
 */
#include "RinexNav.h"

#include "InputFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>

namespace {

// The line that starts at begin, without its line end; *next is where the
// following line starts.
std::string_view LineAt(std::string_view text, size_t begin, size_t* next) {
    // A last line without a line end sets *next to the size of the text, which is what stops the
    // callers' loops.
    size_t end = text.find('\n', begin);
    *next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    if (end > begin && text[end - 1] == '\r') --end;
    return text.substr(begin, end - begin);
}

// An empty line counts as blank. The cast matters because isspace is undefined for a negative
// char.
bool Blank(std::string_view line) {
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// A fixed-column number; D or E exponent; 0 when empty or unreadable. For
// the RINEX VERSION line only, which says what kind of file this is.
double Field(std::string_view line, size_t start, size_t width) {
    // strtod stops at the first character that is no part of a number, so padding after the
    // version does no harm.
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
    // *value is written only on success. Blanks around the digits are accepted, but other text
    // after them is not: " 7" gives 7, while "7.0" is refused because strtol stops at the point.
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

// Missing is kept apart from Bad so that a caller can let an optional field be blank and still
// refuse a damaged one.
enum class Read { Number, Missing, Bad };

// A fixed-column number as the format writes it (Fortran D or E exponent),
// the whole of the field's text and finite. Missing: the field is blank or
// the line ends before it (writers drop trailing blanks); Bad, with why,
// for anything else, a field the line ends inside of included: numbers are
// right-aligned, so a whole one ends where its field does.
Read Number(std::string_view line, size_t start, size_t width, double* value, std::string* why) {
    // substr may return fewer than width characters when the line ends early; the length test
    // below tells that case apart.
    const std::string_view raw = line.size() > start ? line.substr(start, width) : "";
    const size_t first = raw.find_first_not_of(' ');
    // This has to come before the length test: a line that ends inside a field with nothing but
    // blanks there has had its trailing blanks trimmed, which is Missing and not Bad.
    if (first == std::string_view::npos) return Read::Missing;
    // A field at start 22 of width 19 needs a line of at least 41 characters. Without this test a
    // number that lost its last digits, or its exponent, would still read as a valid but different
    // value.
    if (line.size() < start + width) {
        *why = "is cut short (\"" + std::string(raw.substr(first)) +
               "\", the line ends at column " + std::to_string(line.size()) + ")";
        return Read::Bad;
    }
    const size_t last = raw.find_last_not_of(' ');
    std::string text(raw.substr(first, last + 1 - first));
    // Kept for the message, which should show the field as the file has it, before D is changed to
    // E for strtod.
    const std::string written = text;
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';
    // strtod would also take hex, "nan" and "inf": only digits, a point and
    // an exponent are a Fortran number.
    const bool plain = text.find_first_not_of("0123456789+-.Ee") == std::string::npos;
    char* end = nullptr;
    const double v = plain ? std::strtod(text.c_str(), &end) : 0.0;
    // Three things are refused here: foreign characters, text that strtod leaves over, as in
    // "1.2.3", and a value too large for a double, as "1E999", which comes back infinite.
    if (!plain || end != text.c_str() + text.size() || !std::isfinite(v)) {
        *why = "\"" + written + "\" is not a number";
        return Read::Bad;
    }
    *value = v;
    return Read::Number;
}

// Lines count from 1. The scan starts at the beginning of the text on each call, which is
// affordable because it is used only to word an error.
size_t LineNumber(std::string_view text, size_t position) {
    size_t n = 1;
    for (size_t i = 0; i < position && i < text.size(); ++i) n += text[i] == '\n';
    return n;
}

// A null error is allowed and skips the work. The position may be anywhere in the line to be
// named.
void Say(std::string* error, std::string_view text, size_t position, const std::string& what) {
    if (error) *error = "line " + std::to_string(LineNumber(text, position)) + ": " + what;
}

}  // namespace

// The month is checked before it indexes the table. February gets its 29th day in 2000, which
// divides by 400, but not in 2100.
bool IsCalendarDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// When the header's last line has no line end, the result is the size of the text and not npos: a
// header was found, with no records after it.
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
                         std::string* error, int highestPrn) {
    // Works on a copy of the position; *position and *out are set only at the very end, so each
    // early return leaves both alone.
    size_t begin = *position;
    // The rest of a line the position stands in, then blank lines.
    size_t next = 0;
    // After a successful call the position stands at the end of a record's last line, before its
    // CR or LF. The remainder then looks blank and is stepped over, so calls can be chained
    // without the caller adjusting the position.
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
        // The message names the line on which the record starts, not the end of the text. A text
        // that ends after the third line gives "record cut short after 3 of its 8 lines".
        if (cursor >= text.size()) {
            Say(error, text, begin,
                "record cut short after " + std::to_string(i) + " of its 8 lines");
            return false;
        }
        starts[i] = cursor;
        // cursor is passed by value as the start and by address as the next start, so one variable
        // walks the eight lines.
        lines[i] = LineAt(text, cursor, &cursor);
    }
    RinexNavRecord r;
    const std::string_view epoch = lines[0];
    // The PRN takes two columns and the five values after it three each, up to column 17. The
    // seconds are not read here but through the table below, since they may have a fraction. These
    // values are only known to be integers so far; their ranges are checked later.
    if (!IntField(epoch, 0, 2, &r.prn) || !IntField(epoch, 2, 3, &r.yearTwoDigits) ||
        !IntField(epoch, 5, 3, &r.month) || !IntField(epoch, 8, 3, &r.day) ||
        !IntField(epoch, 11, 3, &r.hour) || !IntField(epoch, 14, 3, &r.minute) || r.prn <= 0) {
        Say(error, text, begin, "not the epoch line of a navigation record");
        return false;
    }
    // RINEX 2 years: 80..99 are 1980..1999, 00..79 are 2000..2079.
    r.year = r.yearTwoDigits + (r.yearTwoDigits >= 80 ? 1900 : 2000);
    // Every field a satellite's clock and orbit are made of is needed; of
    // the last line, the fit interval is "zero if not known" and the spares
    // are skipped, as RINEX 2.11 (table A4, 6.4) has them.
    struct Slot {
        int line;
        // start counts from 0, while messages count columns from 1: start 41 with width 19 is
        // reported as columns 42-60.
        size_t start, width;
        double* value;
        const char* name;
        bool optional;
    };
    // The value pointers aim into the local r, so the loop below fills the record directly. In the
    // epoch line the three clock values stand in the last three 19-column places, at 22, 41 and
    // 60; orbit lines have a fourth place at 3. A wrong start here would cut a neighbouring number
    // in two.
    const Slot fields[] = {
        {0, 17, 5, &r.second, "the epoch's seconds", false},
        {0, 22, 19, &r.af0, "SV clock bias", false},
        {0, 41, 19, &r.af1, "SV clock drift", false},
        {0, 60, 19, &r.af2, "SV clock drift rate", false},
        {1, 3, 19, &r.iode, "IODE", false},
        {1, 22, 19, &r.crs, "Crs", false},
        {1, 41, 19, &r.deltaN, "Delta n", false},
        {1, 60, 19, &r.m0, "M0", false},
        {2, 3, 19, &r.cuc, "Cuc", false},
        {2, 22, 19, &r.e, "e (eccentricity)", false},
        {2, 41, 19, &r.cus, "Cus", false},
        {2, 60, 19, &r.sqrtA, "sqrt(A)", false},
        {3, 3, 19, &r.toe, "Toe", false},
        {3, 22, 19, &r.cic, "Cic", false},
        {3, 41, 19, &r.omega0, "OMEGA", false},
        {3, 60, 19, &r.cis, "CIS", false},
        {4, 3, 19, &r.i0, "i0", false},
        {4, 22, 19, &r.crc, "Crc", false},
        {4, 41, 19, &r.omega, "omega", false},
        {4, 60, 19, &r.omegaDot, "OMEGA DOT", false},
        {5, 3, 19, &r.idot, "IDOT", false},
        {5, 22, 19, &r.codesL2, "codes on L2", false},
        {5, 41, 19, &r.week, "GPS week", false},
        {5, 60, 19, &r.l2pFlag, "L2 P data flag", false},
        {6, 3, 19, &r.accuracy, "SV accuracy", false},
        {6, 22, 19, &r.health, "SV health", false},
        {6, 41, 19, &r.tgd, "TGD", false},
        {6, 60, 19, &r.iodc, "IODC", false},
        {7, 3, 19, &r.transmissionTime, "transmission time of message", false},
        {7, 22, 19, &r.fitInterval, "fit interval", true},
    };
    for (const Slot& f : fields) {
        std::string why;
        const Read read = Number(lines[f.line], f.start, f.width, f.value, &why);
        // An optional field that is blank keeps its default of 0. One that holds damaged text is
        // refused like the others.
        if (read == Read::Number || (read == Read::Missing && f.optional)) continue;
        const std::string where =
            std::string(f.name) + " (columns " + std::to_string(f.start + 1) + "-" +
            std::to_string(f.start + f.width) +
            (f.line == 0 ? " of the epoch line" : " of broadcast orbit " + std::to_string(f.line)) +
            ", PRN " + std::to_string(r.prn) + ")";
        // Uses the start of the field's own line, so the line number points at the damaged line
        // and not at the record's first.
        Say(error, text, starts[f.line],
            where + (read == Read::Missing ? " is missing" : " " + why));
        return false;
    }
    // What the fields stand for: a GPS number indexes tables of 32
    // satellites, a time that does not exist or a count with a fraction
    // would be read as another.
    const auto in = [&](int line, size_t start, size_t width, const char* name, double value,
                        double lo, double hi, bool whole, const std::string& range) {
        // A value passes only if both comparisons hold, so NaN would fail. With whole set, 12.5 is
        // refused even inside its range.
        if (value >= lo && value <= hi && (!whole || value == std::floor(value))) return true;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.12g", value);
        Say(error, text, starts[line],
            std::string(name) + " (columns " + std::to_string(start + 1) + "-" +
                std::to_string(start + width) +
                (line == 0 ? " of the epoch line" : " of broadcast orbit " + std::to_string(line)) +
                ", PRN " + std::to_string(r.prn) + ") " + shown + " is not " + range);
        return false;
    };
    // The chain stops at the first failure, so the error describes the first bad field in this
    // order. PRN comes first because the later messages quote it.
    if (!in(0, 0, 2, "PRN", r.prn, 1, highestPrn, true,
            "a GPS number from 1 to " + std::to_string(highestPrn)) ||
        !in(0, 5, 3, "the epoch's month", r.month, 1, 12, true, "a month from 1 to 12") ||
        !in(0, 8, 3, "the epoch's day", r.day, 1, 31, true, "a day from 1 to 31") ||
        !in(0, 11, 3, "the epoch's hour", r.hour, 0, 23, true, "an hour from 0 to 23") ||
        !in(0, 14, 3, "the epoch's minute", r.minute, 0, 59, true, "a minute from 0 to 59") ||
        !in(0, 17, 5, "the epoch's seconds", r.second, 0, 59.9, false, "a second from 0 to 59.9") ||
        !in(1, 3, 19, "IODE", r.iode, 0, 255, true, "a whole number from 0 to 255") ||
        !in(3, 3, 19, "Toe", r.toe, 0, 604799, true, "a second of the week from 0 to 604799") ||
        !in(5, 41, 19, "GPS week", r.week, 0, 9999, true, "a whole week from 0 to 9999") ||
        !in(6, 22, 19, "SV health", r.health, 0, 63, true, "a whole number from 0 to 63") ||
        !in(6, 60, 19, "IODC", r.iodc, 0, 1023, true, "a whole number from 0 to 1023"))
        return false;
    // The day was only held to 1..31 above, so 30 February gets this far and is caught here, where
    // month and leap year are known.
    if (!IsCalendarDate(r.year, r.month, r.day)) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", r.year, r.month, r.day);
        Say(error, text, begin,
            "the epoch (columns 3-11 of the epoch line, PRN " + std::to_string(r.prn) + ") " +
                date + " is no date");
        return false;
    }
    *out = r;
    *position = starts[7] + lines[7].size();
    // The position now stands before the last line's line end, not on the next line; the start of
    // this function and the loop in ReadRinexNavText both allow for that.
    return true;
}

bool ReadRinexNavText(std::string_view bytes, RinexNavFile* out, std::string* error) {
    std::string_view text;
    std::string notText;
    // Everything after this works on text, not bytes, so positions and line numbers refer to the
    // text that TextOfBytes gives.
    if (!toolfiles::TextOfBytes(bytes, &text, &notText)) {
        if (error) *error = notText;
        return false;
    }
    const size_t recordsBegin = RinexNavHeaderEnd(text);
    if (recordsBegin == std::string_view::npos) {
        if (error) *error = "no END OF HEADER line";
        return false;
    }
    // Filled step by step and moved to *out only when the whole text has been read.
    RinexNavFile file;
    bool haveAlpha = false, haveBeta = false;
    size_t begin = 0;
    // The header's end is already known, so the loop cannot run into the records, and the order of
    // the header lines does not matter.
    while (begin < recordsBegin) {
        size_t next = 0;
        const std::string_view line = LineAt(text, begin, &next);
        // Observation, meteorological or other systems' files share the
        // header layout: refuse them by name rather than at their first record.
        if (line.find("RINEX VERSION / TYPE") != std::string_view::npos) {
            const double version = Field(line, 0, 9);
            // The file type is the single character in column 21; a line too short to have it
            // counts as a blank type and is refused.
            const char type = line.size() > 20 ? line[20] : ' ';
            if (type != 'N') {
                Say(error, text, begin,
                    std::string("not GPS navigation data: the header gives file type '") + type +
                        "'");
                return false;
            }
            // The type letter alone is not enough, because RINEX 3 navigation files carry N as
            // well, with a different record layout.
            if (version >= 3.0) {
                // A version too large for a whole number is named as written.
                std::string named = version < 100.0 ? std::to_string(static_cast<int>(version))
                                                    : std::string(line.substr(0, 9));
                // Trims the blanks of the nine-column field at both ends. Version 3.04 is named
                // "3", while one of 100 or more keeps its own digits.
                named.erase(named.find_last_not_of(' ') + 1);
                named.erase(0, named.find_first_not_of(' '));
                Say(error, text, begin,
                    "a RINEX " + named + " file: only RINEX 2 navigation files are read");
                return false;
            }
        }
        // Optional lines; one that is there is read whole, as its format has it.
        const std::string_view label = line.size() > 60 ? line.substr(60) : std::string_view{};
        // Unlike the record's optional field, a blank is refused here: once a labelled line is
        // present, each of its numbers is needed.
        const auto number = [&](size_t start, size_t width, const char* name, double* value) {
            std::string why;
            const Read read = Number(line, start, width, value, &why);
            if (read == Read::Number) return true;
            Say(error, text, begin,
                std::string(name) + " (columns " + std::to_string(start + 1) + "-" +
                    std::to_string(start + width) + ") " +
                    (read == Read::Missing ? "is missing" : why));
            return false;
        };
        // The range test runs only after IntField succeeds, because *value is not set otherwise.
        // Both ends are allowed.
        const auto whole = [&](size_t start, size_t width, const char* name, int lo, int hi,
                               int* value) {
            if (IntField(line, start, width, value) && *value >= lo && *value <= hi) return true;
            Say(error, text, begin,
                std::string(name) + " (columns " + std::to_string(start + 1) + "-" +
                    std::to_string(start + width) + ") is not a whole number from " +
                    std::to_string(lo) + " to " + std::to_string(hi));
            return false;
        };
        static const char* const kAlpha[] = {"ION ALPHA A0", "ION ALPHA A1", "ION ALPHA A2",
                                             "ION ALPHA A3"};
        static const char* const kBeta[] = {"ION BETA B0", "ION BETA B1", "ION BETA B2",
                                            "ION BETA B3"};
        if (label.find("ION ALPHA") != std::string_view::npos) {
            // Two blank columns, then four numbers of twelve: they start at 2, 14, 26 and 38. ION
            // BETA is laid out the same way.
            for (int i = 0; i < 4; ++i)
                if (!number(2 + 12 * i, 12, kAlpha[i], &file.ionAlpha[i])) return false;
            haveAlpha = true;
        }
        if (label.find("ION BETA") != std::string_view::npos) {
            for (int i = 0; i < 4; ++i)
                if (!number(2 + 12 * i, 12, kBeta[i], &file.ionBeta[i])) return false;
            haveBeta = true;
        }
        if (label.find("DELTA-UTC") != std::string_view::npos) {
            // A0 and A1 take 19 columns each and T and W nine each, from offsets 3, 22, 41 and 50.
            // The flag is set only after all four have been read.
            if (!number(3, 19, "DELTA-UTC A0", &file.utcA0) ||
                !number(22, 19, "DELTA-UTC A1", &file.utcA1) ||
                !whole(41, 9, "DELTA-UTC T", 0, 604799, &file.utcReferenceSeconds) ||
                !whole(50, 9, "DELTA-UTC W", 0, 9999, &file.utcReferenceWeek))
                return false;
            file.haveDeltaUtc = true;
        }
        if (label.find("LEAP SECONDS") != std::string_view::npos) {
            // Signed 8 bits in the broadcast message.
            if (!whole(0, 6, "LEAP SECONDS", -128, 127, &file.leapSeconds)) return false;
            file.haveLeapSeconds = true;
        }
        begin = next;
    }
    // The two lines may come in either order, so this waits for the end of the header. With just
    // one of them present its values stay in the file but the flag is false.
    file.haveIonosphere = haveAlpha && haveBeta;
    size_t position = recordsBegin;
    // probe looks ahead past the rest of the current line and blank lines to see whether text
    // remains. Without it, blank lines at the end of a file would make ParseRinexNavRecord fail
    // with "no record". position itself moves only when a record has been read.
    for (;;) {
        size_t next = 0;
        size_t probe = position;
        if (probe < text.size() && probe > 0 && text[probe - 1] != '\n')
            LineAt(text, probe, &probe);
        while (probe < text.size() && Blank(LineAt(text, probe, &next))) probe = next;
        if (probe >= text.size()) break;
        RinexNavRecord r;
        // One bad record refuses the whole text; the records read before it are dropped. The limit
        // of 32 is stricter than the function's default of 99.
        if (!ParseRinexNavRecord(text, &position, &r, error, 32)) return false;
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
    // The parser gets the path put before its reason here, since it sees only text: the result
    // reads as path, line number, then the fault.
    if (!ReadRinexNavText(bytes, out, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

std::vector<RinexNavRecord> RinexNavNearest(const RinexNavFile& file, double gpsSeconds,
                                            double maxAgeS) {
    // Holds pointers into file.records, which stay valid because the file is not changed during
    // the call.
    std::map<int, const RinexNavRecord*> best;
    // Week and toe join into one count of seconds, so distances are right across a week's end: toe
    // 604800 - 7200 of one week and toe 0 of the next are 7200 s apart.
    auto at = [](const RinexNavRecord& r) { return r.week * 604800.0 + r.toe; };
    auto age = [&](const RinexNavRecord& r) { return std::fabs(at(r) - gpsSeconds); };
    for (const RinexNavRecord& r : file.records) {
        // A record at exactly maxAgeS is kept. The negated form also drops a record whose age is
        // NaN.
        if (!(age(r) <= maxAgeS)) continue;
        // emplace leaves an existing entry alone, so the first record of a satellite goes in and
        // later ones have to win the comparison below.
        auto [slot, inserted] = best.emplace(r.prn, &r);
        if (inserted) continue;
        const RinexNavRecord& held = *slot->second;
        const bool healthy = r.health == 0, heldHealthy = held.health == 0;
        // For a time of 7200 s into a week, records with toe 0 and 14400 are both 7200 s away, and
        // the one at 14400 is taken. If the times are equal too, the record that came first in the
        // file stays.
        const bool nearer = age(r) < age(held) || (age(r) == age(held) && at(r) > at(held));
        // Health is compared first and nearness decides only between records of equal health: a
        // healthy record an hour away replaces an unhealthy one at the exact time.
        if (healthy != heldHealthy ? healthy : nearer) slot->second = &r;
    }
    std::vector<RinexNavRecord> out;
    // The map runs by rising PRN, which gives the promised order. Records are copied, so the
    // result does not depend on the file afterwards.
    for (const auto& [prn, r] : best) out.push_back(*r);
    return out;
}

namespace {

// Splits a count of seconds into week and remainder: 1325030400 / 604800 is 2190 and a part, which
// leaves 518400, so the text is "week 2190, 518400 s".
std::string WeekText(double gpsSeconds) {
    const double week = std::floor(gpsSeconds / 604800.0);
    char text[64];
    std::snprintf(text, sizeof text, "week %.0f, %.0f s", week, gpsSeconds - week * 604800.0);
    return text;
}

}  // namespace

std::string RinexNavCoverage(const RinexNavFile& file, double gpsSeconds, double maxAgeS) {
    // Starting from opposite infinities lets the first record set both ends. With no records they
    // stay infinite, which is why the range is added below only when there are some.
    double first = INFINITY, last = -INFINITY;
    for (const RinexNavRecord& r : file.records) {
        const double at = r.week * 604800.0 + r.toe;
        // The same time and the same inclusive limit as in RinexNavNearest, so an empty text here
        // means that function finds at least one record. Health plays no part in either limit.
        if (std::fabs(at - gpsSeconds) <= maxAgeS) return "";
        first = std::min(first, at);
        last = std::max(last, at);
    }
    char age[32];
    // Three significant digits: 7200 s reads "2 h" and 5400 s "1.5 h".
    std::snprintf(age, sizeof age, "%.3g h", maxAgeS / 3600.0);
    std::string why =
        "holds no ephemeris within " + std::string(age) + " of " + WeekText(gpsSeconds);
    if (!file.records.empty())
        why += " (its records run from " + WeekText(first) + " to " + WeekText(last) + ")";
    return why;
}
