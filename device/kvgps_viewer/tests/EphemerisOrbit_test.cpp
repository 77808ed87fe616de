// The viewer's 192-byte records of a broadcast file, taken in by the engine's
// packer and run through its orbit, against IGS precise orbits of the day.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EphemerisHandOver.h"
#include "NvEphemerisPacker.h"
#include "NvOrbit.h"
#include "NvOsClock.h"
#include "RinexNav.h"
#include "Sp3File.h"
#include "support/NvTestFiles.h"

namespace {

// Measures how far the engine's satellite positions lie from precise ones over one day.
// ReadPrecise turns the SP3 file into epochs in seconds of the week and metres. For each satellite
// and epoch the test picks the nearest healthy broadcast record, sends its 192 bytes through the
// packer and the unit conversion, computes the position and takes the distance. The virtual clock
// has to be installed before the first conversion, because the packer takes the full week from it.
struct PreciseEpoch {
    uint32_t sow;
    std::map<int, std::array<double, 3>> positions;  // m, by PRN
};

std::vector<PreciseEpoch> ReadPrecise(const std::string& path) {
    std::vector<Sp3Epoch> file;
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // file that fails to read shows again in the caller's check for 96 epochs, a day in steps of
    // 15 minutes.
    EXPECT_TRUE(ReadSp3(path, &file, &error)) << error;
    std::vector<PreciseEpoch> out;
    for (const Sp3Epoch& e : file) {
        // TocSeconds is given the two-digit year, so 2010 goes in as 10.
        out.push_back({static_cast<uint32_t>(TocSeconds(e.year - 2000, e.month, e.day, e.hour,
                                                        e.minute, static_cast<int>(e.second))),
                       {}});
        for (const Sp3Satellite& s : e.satellites)
            out.back().positions[s.prn] = {s.positionKm[0] * 1000, s.positionKm[1] * 1000,
                                           s.positionKm[2] * 1000};
    }
    return out;
}

TEST(EphemerisOrbit, ViewerRecordsThroughTheEngineAgreeWithPreciseOrbits) {
    // The engine resolves the record's week against its clock: 1 July 2010.
    NvOsVirtualClock clock(1277942400LL * 1000000000LL);
    NvOsClockInstall(&clock);
    const std::string text = nvtest::ReadFile(NV_GPS_DATA_DIR "/brdc1820.10n");
    const auto sp3 = ReadPrecise(NV_GPS_DATA_DIR "/igs15904.sp3");
    ASSERT_EQ(sp3.size(), 96u);

    std::vector<EphemerisRecord> records;
    size_t position = RinexNavHeaderEnd(text);
    EphemerisRecord r;
    while (ParseRinexRecord(&r, text, &position, RinexLineOffset(text))) records.push_back(r);
    ASSERT_GT(records.size(), 300u);

    const double rx[3] = {6378137.0, 0, 0}, geo[3] = {0, 0, 0};
    int compared = 0;
    double worst = 0;
    for (const PreciseEpoch& epoch : sp3) {
        for (const auto& [prn, truth] : epoch.positions) {
            // The healthy record of this satellite whose toe is nearest, within two hours.
            const EphemerisRecord* best = nullptr;
            for (const EphemerisRecord& e : records) {
                // The record carries the week less 1024, here 1590 - 1024 = 566. The packer has to
                // bring back 1590, which is asserted below.
                if (e.prn != prn || e.health != 0 || e.week != 1590 - 1024) continue;
                const double gap = std::fabs(double(e.toe) - epoch.sow);
                // The strict comparison keeps the earlier record in the file when two toe values
                // are equally near.
                if (gap <= 7200 && (!best || gap < std::fabs(double(best->toe) - epoch.sow)))
                    best = &e;
            }
            if (!best) continue;
            SCOPED_TRACE(testing::Message() << "PRN " << prn << " at " << epoch.sow);
            uint8_t bytes[kEphemerisRecordSize];
            EphemerisRecordToBytes(*best, bytes);
            SNvPackedEphemeris packed{};
            ASSERT_EQ(NvEphemerisConvertRecord(bytes, sizeof bytes, &packed), ENvOk);
            ASSERT_EQ(packed.week, 1590) << "the week the engine keeps 10 bits of";
            SNvEphemerisOrbit orbit{};
            ASSERT_EQ(NvEphemerisToEngineering(&packed, &orbit), ENvOk);
            // Uses the full week, the same as in the packed ephemeris, together with the epoch's
            // seconds of the week.
            const SNvGpsTime t{1590, epoch.sow, 0};
            SNvSatState state{};
            state.time = t;
            double elevation = 0;
            ASSERT_EQ(NvSatPositionFromEphemeris(&orbit, &t, 1, &state, 1, 1, &elevation, rx, geo),
                      ENvOk);
            const double error =
                std::hypot(state.position[0] - truth[0], state.position[1] - truth[1],
                           state.position[2] - truth[2]);
            // PRN 1's one "healthy" record of the day is tens of thousands of km off.
            if (prn == 1) continue;
            EXPECT_LT(error, 10.0) << "broadcast orbit error (1-2 m RMS) and the antenna offset";
            worst = std::max(worst, error);
            ++compared;
        }
    }
    NvOsClockInstall(nullptr);
    // Guards against a pass with little compared, since epochs without a fitting record are
    // skipped silently. More than 2000 over 96 epochs means above 20 satellites an epoch on
    // average.
    EXPECT_GT(compared, 2000);
    RecordProperty("worst_m", std::to_string(worst));
}

}  // namespace
