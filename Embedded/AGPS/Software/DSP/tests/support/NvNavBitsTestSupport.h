// Navigation bits for the word-decoding, merge and detection tests: the
// broadcast file encoded by the LNAV encoder, received as transitions with
// confidences, and the packed ephemeris compared field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Lnav.h"
#include "NvNavWords.h"
#include "RinexNav.h"

namespace nvnavbits {

namespace lnav = gpssim::lnav;

constexpr uint32_t kStartSow = 554400;  // a subframe 1

inline SNvSpThresholds Thresholds() {
    SNvSpThresholds t{};
    t.bitMergeLowQualityBit = 15;
    t.bitMergeQualityBitsNumber = 3;
    return t;
}

inline const RinexNavFile& File() {
    static RinexNavFile file = [] {
        RinexNavFile f;
        std::string error;
        EXPECT_TRUE(ReadRinexNav(NV_GPS_DATA_DIR "/brdc0010.22n", &f, &error)) << error;
        return f;
    }();
    return file;
}

inline lnav::Message MessageOf(const RinexNavRecord& r) {
    lnav::Message m;
    EXPECT_TRUE(lnav::MessageFromRinex(File(), static_cast<uint8_t>(r.prn), &m));
    m.ephemeris = lnav::EphemerisFromRinex(r);
    return m;
}

// Bits of `subframes` subframes from sow on, preceded by the last `before`
// bits of the subframe before.
inline std::vector<uint8_t> BitsWithLead(const lnav::Message& m, uint32_t sow, uint32_t subframes,
                                         int before) {
    std::vector<uint8_t> bits = lnav::Bits(m, sow - 6, subframes + 1);
    bits.erase(bits.begin(), bits.begin() + (300 - before));
    return bits;
}

struct Reception {
    std::vector<uint8_t> transitions;
    std::vector<uint8_t> confidences;
};

inline Reception Receive(const std::vector<uint8_t>& bits, uint8_t confidence = 120) {
    Reception r;
    r.transitions = lnav::Transitions(bits);
    r.confidences.assign(r.transitions.size(), confidence);
    return r;
}

inline SNvPackedEphemeris Expected(const lnav::Message& m) {
    SNvPackedEphemeris e = m.ephemeris.eph;
    e.svId = 0;
    e.week = static_cast<uint16_t>(e.week % 1024);
    return e;
}

#define NV_EXPECT_FIELD(a, b, f) EXPECT_EQ((a).f, (b).f) << #f

inline void ExpectSameEphemeris(const SNvPackedEphemeris& got, const SNvPackedEphemeris& want) {
    NV_EXPECT_FIELD(got, want, health);
    NV_EXPECT_FIELD(got, want, iode);
    NV_EXPECT_FIELD(got, want, toe);
    NV_EXPECT_FIELD(got, want, week);
    NV_EXPECT_FIELD(got, want, crc);
    NV_EXPECT_FIELD(got, want, crs);
    NV_EXPECT_FIELD(got, want, cic);
    NV_EXPECT_FIELD(got, want, cis);
    NV_EXPECT_FIELD(got, want, cuc);
    NV_EXPECT_FIELD(got, want, cus);
    NV_EXPECT_FIELD(got, want, e);
    NV_EXPECT_FIELD(got, want, m0);
    NV_EXPECT_FIELD(got, want, sqrtA);
    NV_EXPECT_FIELD(got, want, deltaN);
    NV_EXPECT_FIELD(got, want, omega0);
    NV_EXPECT_FIELD(got, want, omegaDot);
    NV_EXPECT_FIELD(got, want, i0);
    NV_EXPECT_FIELD(got, want, idot);
    NV_EXPECT_FIELD(got, want, omega);
    NV_EXPECT_FIELD(got, want, tgd);
    NV_EXPECT_FIELD(got, want, toc);
    NV_EXPECT_FIELD(got, want, af0);
    NV_EXPECT_FIELD(got, want, af1);
    NV_EXPECT_FIELD(got, want, af2);
}

}  // namespace nvnavbits
