// RINEX 2 navigation text from anywhere (the viewer's hand-over, the engine
// host, tests): a refusal names the line; every record read holds finite
// numbers only, a GPS number of 1 to 32 and an epoch that exists, and
// becomes the 192-byte ephemeris record and the host's stand-in almanac.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "AlmanacRecord.h"
#include "EphemerisRecord.h"
#include "FuzzSupport.h"
#include "RinexNav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RinexNavFile file;
    std::string error;
    if (!ReadRinexNavText(text, &file, &error)) {
        NV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    for (const double v : {file.ionAlpha[0], file.ionBeta[3], file.utcA0, file.utcA1})
        NV_FUZZ_CHECK(std::isfinite(v));
    for (const RinexNavRecord& r : file.records) {
        for (const double v : {r.second, r.af0, r.af2, r.m0, r.sqrtA, r.toe, r.week, r.health,
                               r.transmissionTime, r.fitInterval})
            NV_FUZZ_CHECK(std::isfinite(v));
        NV_FUZZ_CHECK(r.prn >= 1 && r.prn <= 32);
        NV_FUZZ_CHECK(r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= 31);
        NV_FUZZ_CHECK(r.hour >= 0 && r.hour <= 23 && r.minute >= 0 && r.minute <= 59);
        NV_FUZZ_CHECK(r.toe >= 0 && r.toe < 604800);
        const EphemerisRecord record = EphemerisRecordFromRinex(r);
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(record, bytes);
        const EphemerisRecord back = EphemerisRecordFromBytes(bytes);
        uint8_t again[kEphemerisRecordSize];
        EphemerisRecordToBytes(back, again);
        NV_FUZZ_CHECK(std::memcmp(bytes, again, kEphemerisRecordSize) == 0);
        const AlmanacRecord almanac = AlmanacRecordFromRinex(r);
        NV_FUZZ_CHECK(almanac.toa % 4096 == 0);
    }
    return 0;
}
