// Every aiding file loader on any bytes, each format; then the orbits of
// what an ephemeris or almanac load accepted must be finite or refused.
#include <cmath>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingTlm.h"
#include "NvBinaryDataFile.h"
#include "NvLog.h"
#include "NvOrbit.h"

namespace {

enum class Kind { Ephemeris, Almanac, Ionosphere, Tlm, Bits };

const double kRx[3] = {4331297.0, 567555.0, 4633133.0};
const double kRxGeo[3] = {0.8193, 0.1303, 300.0};

void CheckState(NvStatus status, const SNvSatState& s) {
    if (status < 0) return;
    for (int k = 0; k < 3; ++k) {
        NV_FUZZ_CHECK(std::isfinite(s.position[k]));
        NV_FUZZ_CHECK(std::isfinite(s.velocity[k]));
    }
}

void EphemerisOrbits(const SNvEphemerisCollection& c, uint16_t week, uint32_t seconds) {
    for (const SNvPackedEphemeris& p : c.ephemeris) {
        SNvEphemerisOrbit o{};
        if (NvEphemerisToEngineering(&p, &o) < 0) continue;
        NV_FUZZ_CHECK(o.valid == 1 && std::isfinite(o.n) && std::isfinite(o.A));
        SNvSatState s{};
        const SNvGpsTime t{week, seconds % 604800u, 0};
        double elevation = 0.0;
        CheckState(NvSatPositionFromEphemeris(&o, &t, 1, &s, 1, 1, &elevation, kRx, kRxGeo), s);
    }
}

void AlmanacOrbits(const SNvAlmanacCollection& c, uint16_t week, uint32_t seconds) {
    const SNvIonosphere iono{};
    for (const SNvAlmanacEntry& a : c.almanac) {
        SNvAlmanacOrbit o{};
        double coefficients[8];
        if (NvAlmanacToEngineering(&a, &iono, &o, coefficients) < 0) continue;
        NV_FUZZ_CHECK(o.valid == 1 && std::isfinite(o.n));
        SNvSatState s{};
        const SNvGpsTime t{week, seconds % 604800u, 0};
        double elevation = 0.0, azimuth = 0.0;
        CheckState(NvSatPositionFromAlmanac(&o, &t, kRx, kRxGeo, 1, 1, &s, &elevation, &azimuth),
                   s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NvLogSetLevel(0);
    nvfuzz::DeviceRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const struct {
        Kind kind;
        uint32_t format;
    } kRows[] = {
        {Kind::Ephemeris, ENvAidingFileFormatNv},    {Kind::Ephemeris, ENvAidingFileFormatRaw},
        {Kind::Ephemeris, ENvAidingFileFormatText},  {Kind::Almanac, ENvAidingFileFormatNv},
        {Kind::Almanac, ENvAidingFileFormatRaw},     {Kind::Almanac, ENvAidingFileFormatText},
        {Kind::Ionosphere, ENvAidingFileFormatNv},   {Kind::Ionosphere, ENvAidingFileFormatRaw},
        {Kind::Ionosphere, ENvAidingFileFormatText}, {Kind::Tlm, ENvAidingFileFormatNv},
        {Kind::Tlm, ENvAidingFileFormatRaw},         {Kind::Tlm, ENvAidingFileFormatText},
        {Kind::Bits, ENvAidingFileFormatNv},         {Kind::Bits, ENvAidingFileFormatRaw},
        {Kind::Bits, ENvAidingFileFormatText},
    };
    const auto& row = kRows[data[0] % (sizeof kRows / sizeof kRows[0])];
    const std::string path = nvfuzz::WriteDeviceFile("aiding.bin", data + 1, size - 1);
    switch (row.kind) {
        case Kind::Ephemeris: {
            auto c = std::make_unique<SNvEphemerisCollection>();
            if (NvAidingEphemerisLoad(c.get(), path.c_str(), row.format) >= 0)
                EphemerisOrbits(*c, 2190, 345600);
            break;
        }
        case Kind::Almanac: {
            auto c = std::make_unique<SNvAlmanacCollection>();
            if (NvAidingAlmanacLoad(c.get(), path.c_str(), row.format) >= 0)
                AlmanacOrbits(*c, c->week, 61440);
            break;
        }
        case Kind::Ionosphere: {
            SNvIonosphere r{};
            NvAidingIonosphereLoad(&r, path.c_str(), row.format);
            break;
        }
        case Kind::Tlm: {
            auto c = std::make_unique<SNvTlmCollection>();
            NvAidingTlmLoad(c.get(), path.c_str(), row.format);
            break;
        }
        case Kind::Bits: {
            auto r = std::make_unique<SNvBitsRecord>();
            NvAidingBitsLoad(r.get(), path.c_str(), row.format);
            break;
        }
    }
    return 0;
}
