/*
 * Turns a parsed navigation record into the fixed little-endian ephemeris layout and reads that
 * layout back. EphemerisRecordFromRinex narrows the record's doubles through RinexToUnsigned,
 * UraIndex and TocSeconds and copies the orbit and clock terms unchanged. EphemerisRecordToBytes
 * and EphemerisRecordFromBytes then hold the same offsets twice, so a change to one has to be made
 * in the other.
 */
#include "EphemerisRecord.h"

#include <cmath>
#include <cstring>

#include "NvByteOrder.h"

// The fraction is dropped first, so -0.5 becomes 0. A negative down to -2147483648 goes through
// int32_t and wraps: -1 gives 4294967295. Beyond either limit the result is 0.
uint32_t RinexToUnsigned(double value) {
    if (!(value == value)) return 0;
    const double t = std::trunc(value);
    if (t >= 0.0 && t < 4294967296.0) return static_cast<uint32_t>(t);
    if (t < 0.0 && t >= -2147483648.0) return static_cast<uint32_t>(static_cast<int32_t>(t));
    return 0;
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long y, long m, long d) {
    // Counting the year from March puts the leap day last, so the month formula needs no leap
    // case. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// The negated test also catches NaN. An accuracy of 4 m gives (2 - 1) * 2 = 2, and 5.7 m gives
// 3.02, cut to 3.
uint16_t UraIndex(double accuracy_m) {
    if (!(accuracy_m >= 2.0)) return 0;
    const double index = std::trunc((std::log(accuracy_m) / std::log(2.0) - 1.0) * 2.0);
    return index >= 65535.0 ? 65535 : static_cast<uint16_t>(index);
}

int32_t TocSeconds(int year, int month, int day, int hour, int minute, int second) {
    const int fullYear = 2000 + year;
    int weekday = 0;
    // Sunday is 0. For 2022-01-02, day 18994, the remainder is 3 and (3 + 11) % 7 = 0. Adding 11
    // rather than 4 keeps the sum positive for days before 1970 too.
    if (IsCalendarDate(fullYear, month, day)) {
        // 1970-01-01 was a Thursday.
        weekday = static_cast<int>(((DaysFromCivil(fullYear, month, day) % 7) + 11) % 7);
    }
    return weekday * 86400 + hour * 3600 + minute * 60 + second;
}

EphemerisRecord EphemerisRecordFromRinex(const RinexNavRecord& r) {
    EphemerisRecord e;
    e.prn = static_cast<uint16_t>(r.prn);
    // Week 2190 is stored as 1166.
    e.week = static_cast<uint16_t>(RinexToUnsigned(r.week) - 1024u);
    e.ura = UraIndex(r.accuracy);
    e.iode = e.iode2 = static_cast<uint8_t>(RinexToUnsigned(r.iode));
    e.m0 = r.m0;
    e.deltaN = r.deltaN;
    e.e = r.e;
    e.sqrtA = r.sqrtA;
    e.omega0 = r.omega0;
    e.i0 = r.i0;
    e.omega = r.omega;
    e.omegaDot = r.omegaDot;
    e.idot = r.idot;
    e.cuc = r.cuc;
    e.cus = r.cus;
    e.crc = r.crc;
    e.crs = r.crs;
    e.cic = r.cic;
    e.cis = r.cis;
    e.tgd = r.tgd;
    e.af0 = r.af0;
    e.af1 = r.af1;
    e.af2 = r.af2;
    e.iodc = static_cast<int32_t>(RinexToUnsigned(r.iodc));
    e.health = static_cast<int32_t>(RinexToUnsigned(r.health));
    // Seconds lose their fraction here: 59.9 counts as 59.
    e.toc = TocSeconds(r.yearTwoDigits, r.month, r.day, r.hour, r.minute,
                       static_cast<int>(RinexToUnsigned(r.second)));
    e.toe = RinexToUnsigned(r.toe);
    const uint8_t healthy = e.health == 0 ? 1 : 0;
    e.healthy[0] = e.healthy[1] = e.healthy[2] = healthy;
    e.fitInterval = static_cast<uint8_t>(RinexToUnsigned(r.fitInterval));
    return e;
}

void EphemerisRecordToBytes(const EphemerisRecord& r, uint8_t b[kEphemerisRecordSize]) {
    // Clearing first is what makes the bytes that no field covers, 32..39 and 188..191, zero.
    std::memset(b, 0, kEphemerisRecordSize);
    NvPutLe16(b + 0, r.prn);
    NvPutLe16(b + 2, r.week);
    NvPutLe16(b + 4, r.ura);
    b[6] = r.iode;
    b[7] = r.iode2;
    const double doubles[] = {r.m0, r.deltaN, r.e};
    for (int i = 0; i < 3; ++i) NvPutLeF64(b + 8 + 8 * i, doubles[i]);
    const double rest[] = {r.sqrtA, r.omega0, r.i0,  r.omega, r.omegaDot, r.idot, r.cuc, r.cus,
                           r.crc,   r.crs,    r.cic, r.cis,   r.tgd,      r.af0,  r.af1, r.af2};
    // Sixteen doubles from offset 40 end at 167, right before iodc.
    for (int i = 0; i < 16; ++i) NvPutLeF64(b + 40 + 8 * i, rest[i]);
    NvPutLe32(b + 168, static_cast<uint32_t>(r.iodc));
    NvPutLe32(b + 172, static_cast<uint32_t>(r.health));
    NvPutLe32(b + 176, static_cast<uint32_t>(r.toc));
    NvPutLe32(b + 180, r.toe);
    b[184] = r.healthy[0];
    b[185] = r.healthy[1];
    b[186] = r.healthy[2];
    b[187] = r.fitInterval;
}

EphemerisRecord EphemerisRecordFromBytes(const uint8_t b[kEphemerisRecordSize]) {
    EphemerisRecord r;
    r.prn = NvGetLe16(b + 0);
    r.week = NvGetLe16(b + 2);
    r.ura = NvGetLe16(b + 4);
    r.iode = b[6];
    r.iode2 = b[7];
    r.m0 = NvGetLeF64(b + 8);
    r.deltaN = NvGetLeF64(b + 16);
    r.e = NvGetLeF64(b + 24);
    // The order must match the rest array in EphemerisRecordToBytes, since position alone decides
    // which field a value lands in.
    double* rest[] = {&r.sqrtA, &r.omega0, &r.i0,  &r.omega, &r.omegaDot, &r.idot, &r.cuc, &r.cus,
                      &r.crc,   &r.crs,    &r.cic, &r.cis,   &r.tgd,      &r.af0,  &r.af1, &r.af2};
    for (int i = 0; i < 16; ++i) *rest[i] = NvGetLeF64(b + 40 + 8 * i);
    r.iodc = static_cast<int32_t>(NvGetLe32(b + 168));
    r.health = static_cast<int32_t>(NvGetLe32(b + 172));
    r.toc = static_cast<int32_t>(NvGetLe32(b + 176));
    r.toe = NvGetLe32(b + 180);
    r.healthy[0] = b[184];
    r.healthy[1] = b[185];
    r.healthy[2] = b[186];
    r.fitInterval = b[187];
    return r;
}
