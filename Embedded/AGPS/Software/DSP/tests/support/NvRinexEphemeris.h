// Broadcast ephemerides of a RINEX 2 navigation file as the engine stores
// them: the records in the file's units and their packing into the
// broadcast integers. For the orbit and tracking tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "NvPackedEphemeris.h"

namespace nvrinexeph {

constexpr double kRinexPi = 3.141592653589793;

// One RINEX 2 navigation record in the file's units.
struct RinexEphemeris {
    int prn;
    double tocSow;  // from the record's epoch
    double af0, af1, af2;
    double iode, crs, dn, m0, cuc, e, cus, sqrtA, toe, cic, omega0, cis, i0, crc, omega, omegaDot, idot;
    double week, health, tgd;
};

inline double Field(const std::string& line, size_t start) {
    std::string s = line.size() > start ? line.substr(start, 19) : "";
    for (char& c : s)
        if (c == 'D' || c == 'd') c = 'E';
    return std::stod(s);
}

// Seconds of GPS week for a calendar date of 2000..2099 (day of week from 1980-01-06).
inline double SecondsOfWeek(int y, int mo, int d, int h, int mi, double s) {
    auto days = [](int y, int m, int d) {  // days since 1970-01-01
        y -= m <= 2;
        const int era = y / 400, yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    const int sinceEpoch = days(y, mo, d) - days(1980, 1, 6);
    return (sinceEpoch % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

inline std::vector<RinexEphemeris> ReadRinexNav(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    std::vector<RinexEphemeris> out;
    std::string l[8];
    while (std::getline(in, l[0])) {
        if (l[0].size() < 22) continue;
        for (int k = 1; k < 8; ++k) std::getline(in, l[k]);
        RinexEphemeris r{};
        r.prn = std::stoi(l[0].substr(0, 2));
        const int yy = std::stoi(l[0].substr(3, 2));
        r.tocSow = SecondsOfWeek(2000 + yy, std::stoi(l[0].substr(6, 2)), std::stoi(l[0].substr(9, 2)),
                                 std::stoi(l[0].substr(12, 2)), std::stoi(l[0].substr(15, 2)),
                                 std::stod(l[0].substr(17, 5)));
        r.af0 = Field(l[0], 22), r.af1 = Field(l[0], 41), r.af2 = Field(l[0], 60);
        r.iode = Field(l[1], 3), r.crs = Field(l[1], 22), r.dn = Field(l[1], 41), r.m0 = Field(l[1], 60);
        r.cuc = Field(l[2], 3), r.e = Field(l[2], 22), r.cus = Field(l[2], 41), r.sqrtA = Field(l[2], 60);
        r.toe = Field(l[3], 3), r.cic = Field(l[3], 22), r.omega0 = Field(l[3], 41), r.cis = Field(l[3], 60);
        r.i0 = Field(l[4], 3), r.crc = Field(l[4], 22), r.omega = Field(l[4], 41), r.omegaDot = Field(l[4], 60);
        r.idot = Field(l[5], 3), r.week = Field(l[5], 41);
        r.health = Field(l[6], 22), r.tgd = Field(l[6], 41);
        out.push_back(r);
    }
    return out;
}

// The broadcast integer of a value: the file prints the scaled integers with
// twelve significant digits (some of them converted by the receivers in single
// precision), so rounding recovers them.
inline long long Integer(double value, double scale) {
    const double q = value / scale;
    const long long n = std::llround(q);
    EXPECT_NEAR(q, static_cast<double>(n), 1e-3 + 2e-7 * std::fabs(q))
        << "not a multiple of its broadcast scale (within single-precision conversion)";
    return n;
}

inline SNvPackedEphemeris Pack(const RinexEphemeris& r) {
    SNvPackedEphemeris p{};
    p.svId = static_cast<uint8_t>(r.prn);
    p.health = static_cast<uint8_t>(r.health);
    p.iode = static_cast<uint8_t>(r.iode);
    p.toe = static_cast<uint16_t>(Integer(r.toe, 16));
    p.week = static_cast<uint16_t>(r.week);
    p.crc = static_cast<int16_t>(Integer(r.crc, 0x1p-5));
    p.crs = static_cast<int16_t>(Integer(r.crs, 0x1p-5));
    p.cic = static_cast<int16_t>(Integer(r.cic, 0x1p-29));
    p.cis = static_cast<int16_t>(Integer(r.cis, 0x1p-29));
    p.cuc = static_cast<int16_t>(Integer(r.cuc, 0x1p-29));
    p.cus = static_cast<int16_t>(Integer(r.cus, 0x1p-29));
    p.e = static_cast<uint32_t>(Integer(r.e, 0x1p-33));
    p.m0 = static_cast<int32_t>(Integer(r.m0 / kRinexPi, 0x1p-31));
    p.sqrtA = static_cast<uint32_t>(Integer(r.sqrtA, 0x1p-19));
    p.deltaN = static_cast<int16_t>(Integer(r.dn / kRinexPi, 0x1p-43));
    p.omega0 = static_cast<int32_t>(Integer(r.omega0 / kRinexPi, 0x1p-31));
    p.omegaDot = static_cast<int32_t>(Integer(r.omegaDot / kRinexPi, 0x1p-43));
    p.i0 = static_cast<uint32_t>(Integer(r.i0 / kRinexPi, 0x1p-31));
    p.idot = static_cast<int16_t>(Integer(r.idot / kRinexPi, 0x1p-43));
    p.omega = static_cast<int32_t>(Integer(r.omega / kRinexPi, 0x1p-31));
    p.tgd = static_cast<int8_t>(Integer(r.tgd, 0x1p-31));
    p.toc = static_cast<uint16_t>(Integer(r.tocSow, 16));
    p.af0 = static_cast<int32_t>(Integer(r.af0, 0x1p-31));
    p.af1 = static_cast<int16_t>(Integer(r.af1, 0x1p-43));
    p.af2 = static_cast<int8_t>(Integer(r.af2, 0x1p-55));
    return p;
}


}  // namespace nvrinexeph
