// Test helper: a packed ephemeris against the RINEX record it came from,
// each field within half an LSB of its IS-GPS-200 scale (or as many LSBs as
// asked, for ephemeris decoded from a recording made by another packer).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NvPackedEphemeris.h"
#include "RinexNav.h"
#include "RinexNavPack.h"

namespace rinex_nav_expect {
using rinex_nav_pack::kPi;

struct Scaled {
    const char* name;
    double broadcast;  // value in the file's units (semicircle fields already in semicircles)
    double decoded;    // integer x scale
    double scale;
};

// |decoded - broadcast| <= lsbs LSBs; half of one: the packing rounds to the broadcast scale.
inline void ExpectWithinLsbs(const std::vector<Scaled>& fields, int prn, double lsbs = 0.5) {
    for (const Scaled& f : fields) {
        EXPECT_LE(std::fabs(f.decoded - f.broadcast), f.scale * lsbs * (1 + 1e-9))
            << "PRN " << prn << " " << f.name << ": " << lsbs << " LSB of the IS-GPS-200 scale";
    }
}
inline void ExpectWithinHalfLsb(const std::vector<Scaled>& fields, int prn) {
    ExpectWithinLsbs(fields, prn);
}

inline void ExpectBroadcast(const SNvPackedEphemeris& e, const RinexNavRecord& r,
                            double lsbs = 0.5) {
    ASSERT_EQ(e.svId, r.prn);
    EXPECT_EQ(e.iode, static_cast<int>(r.iode));
    EXPECT_EQ(e.week, static_cast<int>(r.week));
    EXPECT_EQ(e.toe * 16.0, r.toe);
    ExpectWithinLsbs(
        {
            {"Crc", r.crc, std::ldexp(e.crc, -5), std::ldexp(1, -5)},
            {"Crs", r.crs, std::ldexp(e.crs, -5), std::ldexp(1, -5)},
            {"Cic", r.cic, std::ldexp(e.cic, -29), std::ldexp(1, -29)},
            {"Cis", r.cis, std::ldexp(e.cis, -29), std::ldexp(1, -29)},
            {"Cuc", r.cuc, std::ldexp(e.cuc, -29), std::ldexp(1, -29)},
            {"Cus", r.cus, std::ldexp(e.cus, -29), std::ldexp(1, -29)},
            {"e", r.e, std::ldexp(e.e, -33), std::ldexp(1, -33)},
            {"M0", r.m0 / kPi, std::ldexp(e.m0, -31), std::ldexp(1, -31)},
            {"sqrtA", r.sqrtA, std::ldexp(e.sqrtA, -19), std::ldexp(1, -19)},
            {"delta n", r.deltaN / kPi, std::ldexp(e.deltaN, -43), std::ldexp(1, -43)},
            {"OMEGA0", r.omega0 / kPi, std::ldexp(e.omega0, -31), std::ldexp(1, -31)},
            {"OMEGA dot", r.omegaDot / kPi, std::ldexp(e.omegaDot, -43), std::ldexp(1, -43)},
            {"i0", r.i0 / kPi, std::ldexp(e.i0, -31), std::ldexp(1, -31)},
            {"IDOT", r.idot / kPi, std::ldexp(e.idot, -43), std::ldexp(1, -43)},
            {"omega", r.omega / kPi, std::ldexp(e.omega, -31), std::ldexp(1, -31)},
            {"TGD", r.tgd, std::ldexp(e.tgd, -31), std::ldexp(1, -31)},
            {"af0", r.af0, std::ldexp(e.af0, -31), std::ldexp(1, -31)},
            {"af1", r.af1, std::ldexp(e.af1, -43), std::ldexp(1, -43)},
            {"af2", r.af2, std::ldexp(e.af2, -55), std::ldexp(1, -55)},
        },
        r.prn, lsbs);
}

}  // namespace rinex_nav_expect

using rinex_nav_expect::ExpectBroadcast;
