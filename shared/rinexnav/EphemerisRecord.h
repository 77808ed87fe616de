// The 192-byte ephemeris record that the viewer hands to another process and
// that the engine host passes to the engine: little-endian, doubles copied
// from a RINEX 2 navigation record in RINEX units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RinexNav.h"

constexpr size_t kEphemerisRecordSize = 192;

struct EphemerisRecord {
    uint16_t prn = 0;
    uint16_t week = 0;                 // GPS week minus 1024
    uint16_t ura = 0;                  // URA index from the SV accuracy
    uint8_t iode = 0;                  // truncated to 8 bits
    uint8_t iode2 = 0;                 // the same value again
    double m0 = 0, deltaN = 0, e = 0;  // rad, rad/s, -
    // bytes 32..39 stay zero
    double sqrtA = 0, omega0 = 0, i0 = 0, omega = 0, omegaDot = 0, idot = 0;  // sqrt(m), rad, rad/s
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;              // rad, m
    double tgd = 0, af0 = 0, af1 = 0, af2 = 0;                                // s, s/s, s/s^2
    int32_t iodc = 0;
    int32_t health = 0;
    int32_t toc = 0;          // seconds of the GPS week of the record's epoch
    uint32_t toe = 0;         // seconds of the GPS week
    uint8_t healthy[3] = {};  // 1 each when health is 0
    uint8_t fitInterval = 0;  // hours, truncated
};

// trunc((log2(accuracy) - 1) x 2) as an unsigned 16-bit index. An accuracy
// below 2 m, 0 or not a number gives 0; a huge one stops at 65535.
uint16_t UraIndex(double accuracy_m);

// A RINEX number to an unsigned field as the C conversion does for values in
// range; outside it (or NaN) the field wraps instead of being undefined.
uint32_t RinexToUnsigned(double value);

// Seconds of the GPS week of a RINEX epoch: weekday of (2000 + year, month,
// day) x 86400 + hour x 3600 + minute x 60 + second. A date that is no
// calendar date counts as Sunday.
int32_t TocSeconds(int year, int month, int day, int hour, int minute, int second);

// The record of a RINEX navigation record.
EphemerisRecord EphemerisRecordFromRinex(const RinexNavRecord& rinex);

// Field by field, little-endian; bytes 32..39 and 188..191 are zero.
void EphemerisRecordToBytes(const EphemerisRecord& record, uint8_t bytes[kEphemerisRecordSize]);
EphemerisRecord EphemerisRecordFromBytes(const uint8_t bytes[kEphemerisRecordSize]);
