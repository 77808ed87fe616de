/*
 * Builds file names from templates by putting parts of a GPS time in place of date tokens, and
 * maps file type names to codes and codes to aiding formats. NvCommFileNameExpand reads the clock
 * and leaves the work to NvCommFileNameExpandAt, which breaks the time into parts once and then
 * walks the template from left to right. Nothing is kept between calls: for a given time, template
 * and buffer size the name is the same.
 */
#include "NvCommProtocolFileName.h"

#include <cstdio>
#include <cstring>

#include "NvBinaryDataFile.h"

// The FILE-TYPE property looks its text up here; the entry with a null name closes the list.
const SNvLookupEntry NvCommFileTypeTable[] = {
    {"BINARY", ENvCommFileTypeBinary},
    {"TEXT", ENvCommFileTypeText},
    {"NV", ENvCommFileTypeNv},
    {"SEM", ENvCommFileTypeSem},
    {"YUMA", ENvCommFileTypeYuma},
    {"BIN.Z", ENvCommFileTypeBinZ},
    {"TXT.Z", ENvCommFileTypeTxtZ},
    {"NV.Z", ENvCommFileTypeNvZ},
    {nullptr, 0},
};

// The code is used directly as the index into kFormat, so the order of the table and the order of
// the file type codes have to change together, and the guard must keep the index below 8.
NvStatus NvCommFileTypeFormat(uint32_t fileType, uint32_t* format) {
    static constexpr uint32_t kFormat[8] = {
        ENvAidingFileFormatRaw, ENvAidingFileFormatText, ENvAidingFileFormatNv,
        ENvAidingFileFormatRaw, ENvAidingFileFormatText, ENvAidingFileFormatNv,
        ENvAidingFileFormatSem, ENvAidingFileFormatYuma,
    };
    if (format == nullptr) return ENvInvalidArgument;
    if (fileType > ENvCommFileTypeYuma) return ENvNotSupported;
    *format = kFormat[fileType];
    return ENvOk;
}

namespace {

struct DateParts {
    int year, month, day, hour, minute;  // month and day from 1
    int dayOfWeek;                       // GPS seconds of week / 86400
    int dayOfYear;                       // 1..366
    int week;
};

struct Token {
    const char* name;
    int (*format)(const DateParts& d, char* out, size_t size);
};

// A token has to match in full length, so "M", "MM" and "MIN" do not get in each other's way and
// the order is free. The widths are minimums: YY turns 2024 into "24", while GW prints week 2300
// in full.
const Token kTokens[] = {
    {"YY",
     [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.year - 2000); }},
    {"YYYY", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%04d", d.year); }},
    {"MM", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.month); }},
    {"DD", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.day); }},
    {"M", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%d", d.month); }},
    {"D", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%d", d.day); }},
    {"MIN", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.minute); }},
    {"H24", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.hour); }},
    {"DW", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%d", d.dayOfWeek); }},
    {"DY", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%d", d.dayOfYear); }},
    {"GW", [](const DateParts& d, char* o, size_t n) { return snprintf(o, n, "%02d", d.week); }},
};

DateParts PartsOf(const SNvGpsTime& time) {
    static constexpr int kMonthStart[2][12] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    };
    SNvCalendarTime c{};
    NvTimeToCalendar(&time, &c);
    DateParts d{};
    d.year = c.year;
    // The calendar counts months and days from 0, the file name from 1.
    d.month = c.month + 1;
    d.day = c.day + 1;
    d.hour = c.hour;
    d.minute = c.minute;
    // Whole days since the week began, so second 200000 falls on day 2.
    d.dayOfWeek = static_cast<int>(time.seconds / 86400);
    // For 1 March 2024 the month is 2 and the day 0, which gives 60 + 0 + 1 = 61; in 2023 it is 59
    // + 0 + 1 = 60. The plain test by 4 matches the calendar from 1901 to 2099.
    d.dayOfYear = kMonthStart[c.year % 4 == 0 ? 1 : 0][c.month % 12] + c.day + 1;
    d.week = time.week;
    return d;
}

}  // namespace

// With the time at 1 March 2024, "eph*[YYYY]*[DY].nv" becomes "eph202461.nv". The result is the
// number of characters stored, without a terminator.
int32_t NvCommFileNameExpandAt(const char* nameTemplate, const SNvGpsTime* time, char* out,
                               uint32_t size) {
    if (nameTemplate == nullptr || time == nullptr || out == nullptr || size == 0) return 0;
    const DateParts date = PartsOf(*time);
    uint32_t n = 0;
    auto put = [&](char ch) {
        if (n < size) out[n++] = ch;
    };
    // Bounded, so a template that fills its array without a terminator is not read past the end.
    const size_t length = strnlen(nameTemplate, NV_COMM_FILE_TEMPLATE_SIZE);
    for (size_t i = 0; i < length && n < size; ++i) {
        const char ch = nameTemplate[i];
        if (ch == '*') {
            while (i + 1 < length && nameTemplate[i + 1] == '*') ++i;
            // A run of stars counts as one, and a star at the very end is dropped.
            if (i + 1 >= length) break;
            const char next = nameTemplate[++i];
            if (next != '[') {
                // Without a bracket the star is ordinary text: "a*b" stays "a*b".
                put('*');
                put(next);
                continue;
            }
            const size_t start = i + 1;
            size_t end = start;
            while (end < length && nameTemplate[end] != ']') ++end;
            const size_t nameLength = end - start;
            // An unknown name matches no entry and leaves nothing in its place. Without a closing
            // bracket the rest of the template is dropped, because i then moves to its end.
            for (const Token& t : kTokens) {
                if (end >= length) break;  // no closing bracket: not a token
                if (strlen(t.name) != nameLength ||
                    strncmp(t.name, nameTemplate + start, nameLength) != 0)
                    continue;
                // Bounded by the room left; a cut text stays cut.
                char text[32];
                // A formatted int is far shorter than 32 characters, so the returned length never
                // runs past the array.
                const int written = t.format(date, text, sizeof text);
                for (int k = 0; k < written && n < size; ++k) put(text[k]);
                break;
            }
            i = end;  // at the ']' (or the end of the template)
        } else if (ch == '[' || ch == ']') {
            if (i > 0) put(nameTemplate[i - 1]);
        } else {
            put(ch);
        }
    }
    // A name that fills the buffer gets no terminator; the caller has to allow for that, as
    // ExpandedName does.
    if (n < size) out[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t NvCommFileNameExpand(const char* nameTemplate, char* out, uint32_t size) {
    if (nameTemplate == nullptr || out == nullptr || size == 0) return 0;
    SNvGpsTime now{};
    // Without a clock a name that holds the date has none: the caller gets
    // an empty name, never what the buffer held before.
    if (NvTimeNow(&now) < 0 && std::strstr(nameTemplate, "*[") != nullptr) {
        out[0] = '\0';
        return 0;
    }
    // When the clock has failed, only a template without tokens gets this far, so the time cannot
    // show in the name.
    return NvCommFileNameExpandAt(nameTemplate, &now, out, size);
}
