// Test helper: a small reader of RINEX 2 GPS navigation files (header
// ionosphere words and the broadcast orbits), values in the file's units.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Reads the ionosphere words and broadcast orbits of a navigation file into plain doubles.
// ReadRinexNav walks the header up to its end label, then takes one epoch line and seven orbit
// lines for each record. Field cuts the numbers out by column position, so a blank field does not
// shift the ones after it. Finished records are appended to the caller's RinexNavFile in file
// order.
struct RinexNavRecord {
    int prn = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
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
};

struct RinexNavFile {
    double ionAlpha[4] = {};
    double ionBeta[4] = {};
    std::vector<RinexNavRecord> records;
};

namespace rinex_nav_detail {
// Columns count from 0, and a line that ends before the field gives 0. RINEX writes exponents with
// D, where strtod would stop: "1.5D-08" would read as 1.5 instead of 1.5E-08.
inline double Field(const std::string& line, size_t start, size_t width) {
    if (line.size() <= start) return 0.0;
    std::string text = line.substr(start, width);
    for (char& c : text)
        if (c == 'D' || c == 'd') c = 'E';
    return std::strtod(text.c_str(), nullptr);
}
}  // namespace rinex_nav_detail

// False when the file cannot be read or holds no record.
inline bool ReadRinexNav(const std::string& path, RinexNavFile* out) {
    using rinex_nav_detail::Field;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("ION ALPHA") != std::string::npos)
            for (int i = 0; i < 4; ++i) out->ionAlpha[i] = Field(line, 2 + 12 * i, 12);
        if (line.find("ION BETA") != std::string::npos)
            for (int i = 0; i < 4; ++i) out->ionBeta[i] = Field(line, 2 + 12 * i, 12);
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    while (std::getline(in, line)) {
        // Blank or cut lines between records are passed over; the PRN and epoch fill columns 0 to
        // 21.
        if (line.size() < 22) continue;
        RinexNavRecord r;
        r.prn = static_cast<int>(Field(line, 0, 2));
        // The epoch has a two-digit year: 24 becomes 2024.
        r.year = static_cast<int>(Field(line, 3, 2)) + 2000;
        r.month = static_cast<int>(Field(line, 6, 2));
        r.day = static_cast<int>(Field(line, 9, 2));
        r.hour = static_cast<int>(Field(line, 12, 2));
        r.minute = static_cast<int>(Field(line, 15, 2));
        r.second = Field(line, 17, 5);
        r.af0 = Field(line, 22, 19);
        r.af1 = Field(line, 41, 19);
        r.af2 = Field(line, 60, 19);
        // The pointers aim into r, so the rows must stay in the file's line order. A null marks a
        // column that is not kept.
        double* rows[7][4] = {
            {&r.iode, &r.crs, &r.deltaN, &r.m0},       {&r.cuc, &r.e, &r.cus, &r.sqrtA},
            {&r.toe, &r.cic, &r.omega0, &r.cis},       {&r.i0, &r.crc, &r.omega, &r.omegaDot},
            {&r.idot, &r.codesL2, &r.week, &r.l2pFlag}, {&r.accuracy, &r.health, &r.tgd, &r.iodc},
            {&r.transmissionTime, &r.fitInterval, nullptr, nullptr},
        };
        bool complete = true;
        for (auto& row : rows) {
            if (!std::getline(in, line)) {
                complete = false;
                break;
            }
            // Orbit lines are indented by three columns, so the four values start at 3, 22, 41 and
            // 60.
            for (int i = 0; i < 4; ++i)
                if (row[i] != nullptr) *row[i] = Field(line, 3 + 19 * i, 19);
        }
        // A record cut off by the end of the file is dropped; those before it stay.
        if (!complete) break;
        out->records.push_back(r);
    }
    return !out->records.empty();
}
