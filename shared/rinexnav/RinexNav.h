// The project's reader of RINEX 2 GPS navigation files: the header's
// ionosphere words, UTC parameters and leap seconds, and the broadcast orbit
// records, values in the file's units. Lines may end in LF or CRLF, be
// padded or trimmed, and numbers may carry D or E exponents. It is strict: a
// field that is missing, cut short or not a finite number is refused with
// its line and name, never read as 0; only what RINEX 2.11 lets a writer
// leave out may be: the fit interval ("zero if not known") and the spares of
// a record's last line. A number must also stand for what its field is: a
// GPS number (1 to 32 in a whole file), an epoch that exists, Toe within the
// week, a whole week, IODE, IODC and health.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct RinexNavRecord {
    int prn = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;  // year with its century
    double second = 0;
    // Broadcast orbit lines 0..7, four values each (line 0: af0, af1, af2 after the epoch).
    double af0 = 0, af1 = 0, af2 = 0;
    double iode = 0, crs = 0, deltaN = 0, m0 = 0;
    double cuc = 0, e = 0, cus = 0, sqrtA = 0;
    double toe = 0, cic = 0, omega0 = 0, cis = 0;
    double i0 = 0, crc = 0, omega = 0, omegaDot = 0;
    double idot = 0, codesL2 = 0, week = 0, l2pFlag = 0;
    double accuracy = 0, health = 0, tgd = 0, iodc = 0;
    double transmissionTime = 0, fitInterval = 0;
    int yearTwoDigits = 0;  // as written in the epoch line
};

struct RinexNavFile {
    double ionAlpha[4] = {};
    double ionBeta[4] = {};
    bool haveIonosphere = false;  // both ION ALPHA and ION BETA lines
    // DELTA-UTC: A0,A1,T,W: UTC = GPS - leap seconds - (A0 + A1 (t - T)).
    double utcA0 = 0, utcA1 = 0;
    int utcReferenceSeconds = 0;  // T, seconds of week
    int utcReferenceWeek = 0;     // W as written: a full week or one modulo 1024
    bool haveDeltaUtc = false;
    int leapSeconds = 0;  // LEAP SECONDS: GPS - UTC in whole seconds
    bool haveLeapSeconds = false;
    std::vector<RinexNavRecord> records;
};

// Whether year-month-day (year with its century) is a day of the calendar.
bool IsCalendarDate(int year, int month, int day);

// Where the records start: the position after the line that holds
// "END OF HEADER"; npos when the text has no such line.
size_t RinexNavHeaderEnd(std::string_view text);

// One record of eight lines starting at *position (blank lines before it are
// passed over). On success *position is the end of the record's last line
// (before its line end). False, with *position unchanged, when no complete
// record starts there; `error` (optional) then says why.
// A GPS number above highestPrn is refused: the 2-column field holds up to
// 99, which the viewer hands on; the tools' tables hold 32.
bool ParseRinexNavRecord(std::string_view text, size_t* position, RinexNavRecord* out,
                         std::string* error = nullptr, int highestPrn = 99);

// The whole text: header words and every record. False with a reason that
// names the line ("line 1467: Delta n (columns 42-60 of broadcast orbit 1,
// PRN 30) is missing") when there is no header end, a header line of a known
// label or a record is damaged, a record is cut short or its epoch line is
// not one, or no record follows the header; bytes that are not text (UTF-16)
// are refused, and a UTF-8 byte-order mark is passed over.
bool ReadRinexNavText(std::string_view text, RinexNavFile* out, std::string* error = nullptr);

// A file: as ReadRinexNavText; the reason names the file.
bool ReadRinexNav(const std::string& path, RinexNavFile* out, std::string* error = nullptr);

// Per satellite, the record whose time of ephemeris (its week and toe) lies
// nearest to the GPS time given as seconds since the GPS epoch; a healthy
// record wins over an unhealthy one whatever their ages, and of two at the
// same distance the later one. Records further than maxAgeS from the time
// are left out. Ordered by satellite.
std::vector<RinexNavRecord> RinexNavNearest(const RinexNavFile& file, double gpsSeconds,
                                            double maxAgeS);

// Empty when the file holds an ephemeris within maxAgeS of the GPS time
// (seconds since the GPS epoch); else why, with what it does hold: "holds
// no ephemeris within 2 h of week 2190, 0 s (its records run from week 2190,
// 518400 s to week 2191, 0 s)".
std::string RinexNavCoverage(const RinexNavFile& file, double gpsSeconds, double maxAgeS);
