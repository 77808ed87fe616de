// The satellite state service on the broadcast ephemerides of the day the
// simulated recordings were made: the sky the simulator put in view, the
// source order, the range cache, propagation and the refusals; and precise
// orbits taken as long-term ephemeris against the broadcast orbits of their day.
#include "NvPredict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <filesystem>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvGeodesy.h"
#include "NvLte.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "NvAdmTestSupport.h"
#include "support/NvLogSinkCapture.h"
#include "RinexNav.h"
#include "support/RinexNavPack.h"

namespace {

using nvtest::At;
using nvtest::Diff;

// The angle constants turn degrees into radians by multiplication. LookAngles divides by the same
// constant to come back to degrees.
constexpr double kPiPredict = 3.141592653589793;
constexpr double kDegPredict = kPiPredict / 180.0;
// One bit for each registered kind, 1 << (kind - 1): kind 1 gives 0x1, kind 2 gives 0x2, kind 4
// gives 0x8. The same bits choose records in the aiding store and permitted sources in the
// prediction calls, so 0xB in the tests means almanac, ephemeris and long-term ephemeris together.
constexpr uint32_t kAlmanacPredict = 0x1, kEphemerisPredict = 0x2, kLtEphemeris = 0x8;

// Receiver of the Lausanne recordings (the data folder's README).
struct Receiver {
    // Latitude and longitude in radians, then height in metres. LookAngles relies on this order,
    // and the prediction calls take the array beside the Cartesian position derived from it.
    double geo[3] = {46.5197 * kDegPredict, 6.6323 * kDegPredict, 500.0};
    double ecef[3];
    Receiver() { NvGeodeticToEcef(geo, ecef); }
};

// One row of the simulator's sky file: angles in degrees, range in metres.
struct SkyEntry {
    int prn;
    double azimuth, elevation, range;
};

// A file that cannot be opened, or a row that does not parse, ends the loop without an error and
// may leave the list empty. Callers therefore assert a minimum number of entries before they loop
// over it, or they would pass having compared nothing.
std::vector<SkyEntry> ReadSky(const std::string& path) {
    std::ifstream in(path);
    std::vector<SkyEntry> out;
    SkyEntry e{};
    // The fifth column is read only to keep the stream aligned with the rows; its value is
    // dropped.
    double iono = 0.0;
    while (in >> e.prn >> e.azimuth >> e.elevation >> e.range >> iono) out.push_back(e);
    return out;
}

// Azimuth (deg from north through east), elevation (deg) and range of a
// position seen from the receiver, computed here independently of the engine.
void LookAngles(const double sat[3], const Receiver& rx, double* az, double* el, double* range) {
    // The line of sight is taken in the Earth-fixed frame and then rotated by longitude and
    // latitude into east, north and up at the receiver. Azimuth follows from the horizontal pair,
    // elevation from the up component over the range.
    const double d[3] = {sat[0] - rx.ecef[0], sat[1] - rx.ecef[1], sat[2] - rx.ecef[2]};
    const double sl = std::sin(rx.geo[1]), cl = std::cos(rx.geo[1]);
    const double sp = std::sin(rx.geo[0]), cp = std::cos(rx.geo[0]);
    const double east = -sl * d[0] + cl * d[1];
    const double north = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    const double up = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
    *range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    *el = std::asin(up / *range) / kDegPredict;
    *az = std::atan2(east, north) / kDegPredict;
    // atan2 answers between -180 and 180 degrees while the sky file counts from 0 to 360, so a
    // satellite due west comes out as -90 and becomes 270.
    if (*az < 0.0) *az += 360.0;
}

// The context lives in raw storage whose size is known only at run time, so an ordinary delete
// does not match its allocation. The destructor is run by hand, then the storage is returned to
// the operator new that gave it.
struct InfoDeleter {
    void operator()(SNvPredictedSatInfo* info) const {
        info->~SNvPredictedSatInfo();
        ::operator delete(info);
    }
};

// Seconds of the GPS week: 6 * 86400 + 36000, which is 10:00 on the seventh day.
const SNvGpsTime kStart = At(554400);  // first sample of the static recording

// Fixture with an aiding record of four kinds and a prediction context working on it. The kinds
// start empty; each test fills what it needs through StoreEphemerides and StoreAlmanac, which
// write straight into the active data the service reads.
class PredictOnBroadcast : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        adm = nvtest::NewAdmRecord();
        // The registration numbers 1 to 4 fix the mask bits used everywhere else in these tests.
        // Renumbering a kind here without changing the constants would make Active hand out a
        // record of another type.
        ASSERT_EQ(
            NvAdmRegisterKind(adm.get(), 1, "Almanac", sizeof(SNvAlmanacCollection),
                              NvAidingAlmanacGetTime, NvAidingAlmanacSet, NvAidingAlmanacClear,
                              NvAidingAlmanacIsRequired, NvAidingAlmanacIsExpired, nullptr),
            ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 2, "Ephemeris", sizeof(SNvEphemerisCollection),
                                    NvAidingEphemerisGetTime, NvAidingEphemeirsSet,
                                    NvAidingEphemeirsClear, NvAidingEphemerisIsRequired,
                                    NvAidingEphemerisIsExpired, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 3, "Ionosphere", sizeof(SNvIonosphere),
                                    NvAidingIonosphereGetTime, NvAidingIonosphereSet,
                                    NvAidingIonosphereClear, NvAidingIonosphereIsRequired,
                                    NvAidingIonosphereIsExpired, nullptr),
                  ENvOk);
        // The long-term ephemeris takes its size from a call, since SNvLteData is not measured
        // with sizeof here, and it is the one kind registered with an update function. The other
        // three pass null in that place.
        ASSERT_EQ(
            NvAdmRegisterKind(adm.get(), 4, "LTEphemeris", NvLteDataSize(), NvLteGetTime, NvLteSet,
                              NvLteClear, NvLteIsRequired, NvLteIsExpired, NvLteUpdate),
            ENvOk);
        // The periods are in seconds. For the almanac the first two are 364 days and 21 days, for
        // the ephemeris 4 hours and 2 hours, for the long-term ephemeris 9 days and 6 hours. The
        // fixture for precise orbits below widens the last of these.
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 1, 31449600, 1814400, 300, 3600), ENvOk);
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 2, 14400, 7200, 300, 600), ENvOk);
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 3, 94348800, 7200, 300, 600), ENvOk);
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 4, 777600, 21600, 300, 900), ENvOk);
        // 0xF enables all four kinds, bits 0x1 to 0x8.
        ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), 0xF), ENvOk);
        // NvPredictGetContextSize decides how much storage the context gets, so the block is
        // allocated raw and handed to NvPredictInit, and InfoDeleter takes it apart again.
        info.reset(static_cast<SNvPredictedSatInfo*>(::operator new(NvPredictGetContextSize())));
        // The 60 is the life of a cached range in seconds; the cache test asks at 59.9 s and at 60
        // s to find both sides of it.
        ASSERT_EQ(NvPredictInit(info.get(), adm.get(), 60), ENvOk);
        ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));
    }
    // The long-term record is cleared while the aiding record still exists, because the members
    // are destroyed only after TearDown returns.
    void TearDown() override { NvLteClear(Active<SNvLteData>(kLtEphemeris), 0); }

    template <typename T>
    T* Active(uint32_t kind) {
        // The returned pointer leads into the live record, so writes through it bypass
        // NvAdmSetData. A failed lookup is reported but does not stop the test, and the pointer is
        // then null.
        void* record = nullptr;
        EXPECT_EQ(NvAdmGetActiveData(adm.get(), kind, &record), ENvOk);
        return static_cast<T*>(record);
    }

    // The ephemeris of each satellite broadcast last before 10:00.
    void StoreEphemerides() {
        auto* c = Active<SNvEphemerisCollection>(kEphemerisPredict);
        for (const RinexNavRecord& r : nav.records) {
            // Records with a reference time after the first sample are skipped, one exactly at
            // 554400 is kept. The PRN check guards the array, which is indexed by PRN directly
            // from 1 to 32.
            if (r.toe > 554400 || r.prn < 1 || r.prn > 32) continue;
            // A zero svId marks an empty slot. The packed toe counts units of 16 s, so a stored
            // 34200 stands for 547200 s and gives way to a record of 554400 s. With equal times
            // the record read first stays.
            if (c->ephemeris[r.prn].svId == 0 || c->ephemeris[r.prn].toe * 16 < r.toe)
                c->ephemeris[r.prn] = PackBroadcast(r);
        }
    }

    // Almanac entries from the same orbits, moved to a whole-4096 s reference
    // time so that the almanac's simpler model can be compared with them.
    void StoreAlmanac() {
        auto* c = Active<SNvAlmanacCollection>(kAlmanacPredict);
        for (const RinexNavRecord& broadcast : nav.records) {
            // There is no comparison of ages here: each accepted record overwrites the slot, so
            // the one that comes last in the file stays.
            if (broadcast.toe > 554400 || broadcast.prn < 1 || broadcast.prn > 32) continue;
            RinexNavRecord r = broadcast;
            // Rounding down gives, for a toe of 554400, 135 * 4096 = 552960, so dt is -1440 s and
            // the elements are moved back by 24 minutes.
            const double toa = std::floor(r.toe / 4096.0) * 4096.0;
            const double dt = toa - r.toe;
            // Mean motion from the semi-major axis: sqrtA to the sixth power is the axis cubed.
            // The broadcast correction deltaN is added because the almanac has no field to carry
            // it.
            const double n = std::sqrt(3.986005e14 / std::pow(r.sqrtA, 6)) + r.deltaN;
            r.m0 += n * dt;
            // Only the node's own drift is applied. The Earth's rotation depends on the time asked
            // for and not on the reference time once the orbit formula is written out, so adding
            // it here would turn the orbit away.
            r.omega0 += r.omegaDot * dt;
            r.i0 += r.idot * dt;
            r.toe = toa;
            c->almanac[r.prn] = PackAlmanac(r);
        }
        c->week = 2190;
        NvAidingAlmanacCount(c);
    }

    NvLogSinkCapture log;
    // Members are destroyed in reverse order, so the context declared after this record goes first
    // and never outlives the store it was initialised with.
    nvtest::AdmPtr adm;
    std::unique_ptr<SNvPredictedSatInfo, InfoDeleter> info;
    RinexNavFile nav;
    Receiver rx;
};

// The simulator's sky at the first sample: azimuth, elevation and the
// geometric range (light time and Earth rotation included).
TEST_F(PredictOnBroadcast, SkyOfTheRecordingFromBroadcastEphemeris) {
    StoreEphemerides();
    const auto sky = ReadSky(std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s.sats.txt");
    ASSERT_GE(sky.size(), 8u);
    double worstAngle = 0.0, worstRange = 0.0;
    for (const SkyEntry& e : sky) {
        SCOPED_TRACE(e.prn);
        SNvSatState state{};
        // A value no source uses, so a call that leaves the output untouched fails the comparison
        // below.
        uint32_t source = 99;
        const NvStatus st = NvPredictSatellite(info.get(), e.prn, &state, rx.ecef, rx.geo, &kStart,
                                               0xB, &source, 0, 0);
        // An unhealthy satellite must be refused although the simulator included it. Its position
        // is not compared, since the state is not filled by a successful call.
        if (Active<SNvEphemerisCollection>(kEphemerisPredict)->ephemeris[e.prn].health != 0) {
            EXPECT_LT(st, 0) << "broadcast unhealthy, simulated all the same";
            continue;
        }
        ASSERT_EQ(st, ENvOk);
        EXPECT_EQ(source, kNvPredictUsedEphemeris);
        EXPECT_EQ(state.satellite, e.prn);
        double az, el, range;
        LookAngles(state.position, rx, &az, &el, &range);
        // The difference is wrapped to the nearest turn: 359.95 against 0.05 degrees gives -0.1
        // and not 359.9.
        const double dAz = std::remainder(az - e.azimuth, 360.0);
        EXPECT_NEAR(dAz, 0.0, 0.1);
        EXPECT_NEAR(el, e.elevation, 0.1);
        EXPECT_NEAR(range, e.range, 5.0);
        worstAngle = std::max({worstAngle, std::fabs(dAz), std::fabs(el - e.elevation)});
        worstRange = std::max(worstRange, std::fabs(range - e.range));
    }
    // The largest differences are printed for the reader; the limits themselves are enforced
    // satellite by satellite above.
    std::printf("largest difference to the simulator's sky: %.3f deg, %.2f m\n", worstAngle,
                worstRange);
}

// Once the service's forced recomputation is cleared, a satellite asked for
// the first time (its state never computed, or last computed long before)
// must still be placed where its signal left it: the forced computation's
// position, within centimetres.
TEST_F(PredictOnBroadcast, AFirstComputationFindsItsOwnLightTime) {
    StoreEphemerides();
    const auto sky = ReadSky(std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s.sats.txt");
    ASSERT_GE(sky.size(), 8u);
    // Ten minutes before the first sample, far enough that the travel time and position kept in
    // the old state no longer fit.
    const SNvGpsTime earlier = At(554400 - 600);
    for (const SkyEntry& e : sky) {
        if (Active<SNvEphemerisCollection>(kEphemerisPredict)->ephemeris[e.prn].health != 0)
            continue;
        SCOPED_TRACE(e.prn);
        SNvSatState forced{};
        uint32_t source = 0;
        // The forced computation is the reference for both states below. Its force stays set in
        // the service, so it is cleared afterwards, or the later unforced calls would not test the
        // ordinary path.
        ASSERT_EQ(NvPredictSatellite(info.get(), e.prn, &forced, rx.ecef, rx.geo, &kStart, 0xB,
                                     &source, 1, 0),
                  ENvOk);
        ASSERT_EQ(NvPredictClearForce(info.get()), ENvOk);
        SNvSatState fresh{};
        SNvSatState old{};
        // This call is forced too, only to give the old state a complete earlier computation, and
        // so needs its own clearing of the force.
        ASSERT_EQ(NvPredictSatellite(info.get(), e.prn, &old, rx.ecef, rx.geo, &earlier, 0xB,
                                     &source, 1, 0),
                  ENvOk);
        ASSERT_EQ(NvPredictClearForce(info.get()), ENvOk);
        // The same unforced question is put to an all-zero state and to the outdated one; neither
        // may carry its starting travel time into the answer.
        for (SNvSatState* s : {&fresh, &old}) {
            ASSERT_EQ(NvPredictSatellite(info.get(), e.prn, s, rx.ecef, rx.geo, &kStart, 0xB,
                                         &source, 0, 0),
                      ENvOk);
            // A satellite moves some 3 km/s, so leaving out a travel time of 0.07 s would displace
            // it by about 200 m, far outside these 5 cm. The 1e-9 s allowed for the travel time is
            // about 0.3 m of light path.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(s->position[k], forced.position[k], 0.05)
                    << (s == &fresh ? "never computed" : "computed 10 minutes before");
            EXPECT_NEAR(s->travelTime, forced.travelTime, 1e-9);
        }
    }
}

TEST_F(PredictOnBroadcast, AlmanacAgreesWithTheEphemerisWithinAFewKilometres) {
    StoreEphemerides();
    StoreAlmanac();
    for (int prn : {5, 7, 13, 20, 30}) {
        SCOPED_TRACE(prn);
        SNvSatState fromEph{}, fromAlm{};
        uint32_t source = 0;
        // Each call is limited to one source by its flags, 0x2 for the ephemeris and 0x1 for the
        // almanac, so neither can stand in for the other.
        ASSERT_EQ(NvPredictSatellite(info.get(), prn, &fromEph, rx.ecef, rx.geo, &kStart, 0x2,
                                     &source, 0, 0),
                  0);
        ASSERT_EQ(NvPredictSatellite(info.get(), prn, &fromAlm, rx.ecef, rx.geo, &kStart, 0x1,
                                     &source, 0, 1),
                  0);
        EXPECT_EQ(source, kNvPredictUsedAlmanac);
        const double d[3] = {fromEph.position[0] - fromAlm.position[0],
                             fromEph.position[1] - fromAlm.position[1],
                             fromEph.position[2] - fromAlm.position[2]};
        EXPECT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 5000.0);
    }
}

TEST_F(PredictOnBroadcast, SourcesInPriorityOrder) {
    // Long-term ephemeris is never loaded in this fixture, so its bit 0x8 in 0xB and 0xA only
    // shows that an empty source is passed over. Flags of zero have a status of their own,
    // distinct from the failure when permitted sources hold nothing.
    struct Case {
        const char* name;
        bool ephemeris, almanac;
        uint32_t flags;
        NvStatus status;
        uint32_t source;
    } cases[] = {
        {"ephemeris first", true, true, 0xB, ENvOk, kNvPredictUsedEphemeris},
        {"only almanac", false, true, 0xB, ENvOk, kNvPredictUsedAlmanac},
        {"almanac not asked for", false, true, 0xA, ENvGeneralFailure, 0},
        {"nothing stored", false, false, 0xB, ENvGeneralFailure, 0},
        {"no source allowed", true, true, 0x0, kNvPredictNoSource, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The range cache outlives the data it was computed from, as the cache test shows, so both
        // are emptied before each row. Otherwise a row could be answered from what the row before
        // had stored.
        NvAdmClear(adm.get(), kEphemerisPredict | kAlmanacPredict, 0xFFFFFFFF);
        NvPredictCacheClear(info.get());
        if (c.ephemeris) StoreEphemerides();
        if (c.almanac) StoreAlmanac();
        SNvSatState state{};
        uint32_t source = 99;
        EXPECT_EQ(NvPredictSatellite(info.get(), 7, &state, rx.ecef, rx.geo, &kStart, c.flags,
                                     &source, 0, 1),
                  c.status);
        // The two failing rows with permitted sources and the one without expect 0, so the output
        // must be written even when no position is found.
        EXPECT_EQ(source, c.source);
    }
}

TEST_F(PredictOnBroadcast, RangesComeFromTheCacheForSixtySeconds) {
    StoreEphemerides();
    SNvSatState state{};
    double range = 0.0;
    uint32_t source = 0;
    ASSERT_EQ(NvPredictSatelliteRange(info.get(), 5, &state, rx.ecef, rx.geo, &kStart, &range, 0x3,
                                      &source),
              0);
    EXPECT_EQ(source, kNvPredictUsedEphemeris);
    // Kept for exact comparison: an answer from the cache is the same number, while a new
    // computation at another time is not.
    const double first = range;
    EXPECT_NEAR(first, 20837272.6, 200.0) << "one pass, no light time";
    // The elevation comes with the range (the navigation's list of
    // satellites above its mask reads it), also from the cache.
    double az = 0.0, el = 0.0, r = 0.0;
    LookAngles(state.position, rx, &az, &el, &r);
    EXPECT_NEAR(state.elevation / kDegPredict, el, 0.01);
    EXPECT_GT(el, 5.0);
    const double elevation = state.elevation;

    // Ephemeris gone, almanac there: the cache still answers with its source.
    NvAdmClear(adm.get(), kEphemerisPredict, 0xFFFFFFFF);
    // With the ephemeris cleared and an almanac in place, the reported source tells whether the
    // cache answered or a new computation was made.
    StoreAlmanac();
    // The life of an entry excludes its end: 59.9 s after the first question it still answers, at
    // exactly 60 s the range is computed anew.
    const SNvGpsTime soon = At(554400 + 59.9);
    // The state is emptied so that the elevation checked below can come only from the cached
    // entry.
    state = SNvSatState{};
    ASSERT_EQ(NvPredictSatelliteRange(info.get(), 5, &state, rx.ecef, rx.geo, &soon, &range, 0x3,
                                      &source),
              0);
    EXPECT_EQ(range, first);
    EXPECT_EQ(source, kNvPredictUsedEphemeris);
    EXPECT_EQ(state.elevation, elevation);
    const SNvGpsTime later = At(554400 + 60);
    ASSERT_EQ(NvPredictSatelliteRange(info.get(), 5, &state, rx.ecef, rx.geo, &later, &range, 0x3,
                                      &source),
              0);
    EXPECT_EQ(source, kNvPredictUsedAlmanac);
    EXPECT_NE(range, first);

    // The cache refuses a satellite number past 32 instead of storing it.
    EXPECT_EQ(NvPredictCacheSet(info.get(), 33, 1.0, &kStart, 1), ENvInvalidArgument);
}

// The navigation reaches the service through the table its start installs:
// the core's own functions, with the core's answers.
TEST_F(PredictOnBroadcast, StartInstallsTheServiceTheNavigationReaches) {
    // SetUp has already initialised a context and with it installed the table. Removing it first
    // makes the checks depend on the second NvPredictInit below.
    NvSatStateServiceInstall(nullptr);
    std::unique_ptr<SNvPredictedSatInfo, InfoDeleter> other(
        static_cast<SNvPredictedSatInfo*>(::operator new(NvPredictGetContextSize())));
    ASSERT_EQ(NvPredictInit(other.get(), adm.get(), 60), ENvOk);
    const SNvSatStateService* s = NvSatStateServiceGet();
    EXPECT_EQ(s->satellite, &NvPredictSatellite);
    EXPECT_EQ(s->satelliteWithPropagation, &NvPredictSatelliteWithPropagation);
    EXPECT_EQ(s->satelliteRange, &NvPredictSatelliteRange);
    EXPECT_EQ(s->clearForce, &NvPredictClearForce);
    EXPECT_EQ(s->getIonosphere, &NvPredictGetIonosphere);

    StoreEphemerides();
    SNvSatState state{};
    double range = 0.0;
    uint32_t source = 0;
    // The question goes through the installed table to the second context, which shares the aiding
    // record with the fixture's own. It must give the range the direct call gives in the cache
    // test.
    ASSERT_EQ(
        s->satelliteRange(other.get(), 5, &state, rx.ecef, rx.geo, &kStart, &range, 0x3, &source),
        0);
    EXPECT_EQ(source, kNvPredictUsedEphemeris);
    EXPECT_NEAR(range, 20837272.6, 200.0);
}

// The navigation lists the satellites above a mask from the state a range
// question leaves: its elevation comes with the range, from the cache too.
TEST_F(PredictOnBroadcast, RangeQuestionLeavesTheElevationComputedOrCached) {
    StoreEphemerides();
    const auto sky = ReadSky(std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s.sats.txt");
    ASSERT_GE(sky.size(), 8u);
    // This local constant hides the one of the same name at the top and is its inverse, about 57.3
    // degrees per radian. That is why the elevation is multiplied by it here and divided by the
    // other elsewhere.
    constexpr double kDegPredict = 180.0 / 3.14159265358979323846;
    // Both passes ask for the same instant, so the first fills the cache and the second is
    // answered from it. Each question starts from an empty state, so no elevation can be left
    // over.
    for (const char* pass : {"computed", "cached"}) {
        for (const SkyEntry& e : sky) {
            if (Active<SNvEphemerisCollection>(kEphemerisPredict)->ephemeris[e.prn].health != 0)
                continue;
            SCOPED_TRACE(std::string(pass) + " PRN " + std::to_string(e.prn));
            SNvSatState state{};
            double range = 0.0;
            uint32_t source = 0;
            ASSERT_EQ(NvPredictSatelliteRange(info.get(), e.prn, &state, rx.ecef, rx.geo, &kStart,
                                              &range, 0x2, &source),
                      0);
            EXPECT_NEAR(state.elevation * kDegPredict, e.elevation, 0.1)
                << "0.1 deg: no light time in one pass";
        }
    }
}

TEST_F(PredictOnBroadcast, PropagationWithinTwentySeconds) {
    StoreEphemerides();
    SNvSatState state{};
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 13, &state, rx.ecef, rx.geo, &kStart, 1), ENvOk);
    const SNvGpsTime reference = state.referenceTime;
    // Steps are counted from the state's reference time. The span is open at 20 s, and the
    // refusals differ: 20.0 s and a step backwards give ENvGeneralError, 21.0 s gives
    // ENvGeneralFailure.
    struct Case {
        double step;
        NvStatus status;
    } cases[] = {
        {19.9, ENvOk}, {20.0, ENvGeneralError}, {21.0, ENvGeneralFailure}, {-0.5, ENvGeneralError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Each row works on its own copy, since a successful propagation moves the state and its
        // reference time on.
        SNvSatState s = state;
        SNvGpsTime t = reference;
        NvTimeAddSeconds(&t, c.step);
        EXPECT_EQ(NvPredictPropagate(info.get(), 13, &s, rx.ecef, rx.geo, &t, 0), c.status);
    }
    // Five seconds on, against a full computation: the propagation is taken to
    // the time the full computation keeps, its receive time, so both describe
    // one instant.
    SNvSatState full = state;
    const SNvGpsTime later = At(554400 + 5);
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 13, &full, rx.ecef, rx.geo, &later, 1), ENvOk);
    const SNvGpsTime t = full.time;
    SNvSatState s = state;
    EXPECT_EQ(NvPredictPropagate(info.get(), 13, &s, rx.ecef, rx.geo, &t, 1), ENvGeneralError)
        << "forced";
    // The state is taken afresh after the refused call, so the propagation checked next starts
    // from the full computation whatever that call did.
    s = state;
    ASSERT_EQ(NvPredictPropagate(info.get(), 13, &s, rx.ecef, rx.geo, &t, 0), ENvOk);
    // A successful propagation makes its target the new reference time and records the distance it
    // covered.
    EXPECT_EQ(Diff(s.referenceTime, t), 0.0);
    EXPECT_NEAR(s.extrapolationTime, 5.0, 0.01);
    // An acceleration of 0.6 m/s^2 left out for 5 s costs 0.5 * 0.6 * 25 = 7.5 m, which the 20 m
    // allow for.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(s.position[k], full.position[k], 20.0) << "no acceleration known yet";
}

TEST_F(PredictOnBroadcast, AnEarlierTimeLeavesTheStateAlone) {
    StoreEphemerides();
    SNvSatState state{};
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 20, &state, rx.ecef, rx.geo, &kStart, 1), ENvOk);
    const SNvSatState before = state;
    // Three seconds before the last full computation. The call is unforced, as the refusal is
    // checked on the ordinary path.
    SNvGpsTime earlier = state.lastFullTime;
    NvTimeAddSeconds(&earlier, -3.0);
    EXPECT_EQ(NvPredictFromEphemeris(info.get(), 20, &state, rx.ecef, rx.geo, &earlier, 0),
              ENvGeneralError);
    // The whole structure is compared byte by byte, so a change in a field that no other check
    // names is found as well.
    EXPECT_EQ(std::memcmp(&before, &state, sizeof state), 0);
}

TEST_F(PredictOnBroadcast, AccelerationEstimateIsKeptOnlyWhenPlausible) {
    StoreEphemerides();
    SNvSatState state{};
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 30, &state, rx.ecef, rx.geo, &kStart, 1), ENvOk);
    const SNvGpsTime t1 = At(554400 + 10);
    SNvSatState plausible = state;
    // An unforced computation 10 s after the first can set the change of velocity against the
    // elapsed time and so obtain an acceleration.
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 30, &plausible, rx.ecef, rx.geo, &t1, 0), ENvOk);
    double a = 0.0;
    for (double v : plausible.acceleration) a += v * v;
    EXPECT_GT(std::sqrt(a), 0.1) << "a satellite's acceleration, about 0.6 m/s^2";
    EXPECT_LT(std::sqrt(a), 1.0);

    // A velocity 35 m/s off 10 s ago reads as 3.5 m/s^2 more on that axis.
    SNvSatState odd = state;
    // Lowering both velocities by 35 m/s makes the difference to the newly computed one larger by
    // 35 m/s over 10 s. Both fields are changed so that the state stays consistent in itself.
    odd.velocity[0] -= 35.0;
    odd.previousVelocity[0] -= 35.0;
    ASSERT_EQ(NvPredictFromEphemeris(info.get(), 30, &odd, rx.ecef, rx.geo, &t1, 0), ENvOk);
    // The computation still succeeds, but the estimate is discarded: the acceleration is exactly
    // the one held before, and the trace records the rejection.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(odd.acceleration[k], state.acceleration[k]);
    EXPECT_TRUE(log.Traced("al5,"));
}

// The navigation's cadence: each second a satellite is propagated, and every
// few seconds computed in full. The state the propagations carry must stay on
// the orbit however long the run and whatever the spacing of the full
// computations: the acceleration each full computation finds is the orbit's.
TEST_F(PredictOnBroadcast, APropagatedStateStaysOnTheOrbit) {
    StoreEphemerides();
    // Fix times as tracking's captures give them, inside the second, stamped
    // on the state before each call as the navigation does. Under the travel
    // time (some 70 ms) the signal left in the second before.
    double fraction = 0.0;
    // The fraction is captured by reference, so the outer loop below shifts all fix times by
    // assigning it.
    auto fix = [&](int second) { return At(554400 + fraction + second); };
    auto compute = [&](uint32_t prn, SNvSatState* state, const SNvGpsTime& t, uint32_t force) {
        state->time = t;
        return NvPredictFromEphemeris(info.get(), prn, state, rx.ecef, rx.geo, &t, force);
    };
    // With a travel time near 0.07 s, a fix at .68 has its transmission at .61 of the same second,
    // while one at .03 falls at .96 of the second before.
    for (double f : {0.68, 0.03}) {
        fraction = f;
        // The longest spacing leaves at most 11 s of propagation between full computations, inside
        // the 20 s that NvPredictPropagate accepts.
        for (int every : {2, 4, 7, 12}) {
            for (uint32_t prn : {5u, 13u, 30u}) {
                SCOPED_TRACE(testing::Message() << "PRN " << prn << ", in full every " << every
                                                << " s, fix times at ." << f * 100);
                SNvSatState s{};
                ASSERT_EQ(compute(prn, &s, fix(0), 1), ENvOk);
                double worstVelocity = 0.0, worstPosition = 0.0;
                for (int k = 1; k <= 60; ++k) {
                    const SNvGpsTime t = fix(k);
                    // Second 1 is computed in full whatever the spacing, because the first
                    // computation alone gives no acceleration and the propagations after it need
                    // one. With a spacing of 4 the full seconds are 1, 4, 8 and so on.
                    if (k % every == 0 || k == 1) {
                        ASSERT_EQ(compute(prn, &s, t, 0), ENvOk) << "second " << k;
                        continue;
                    }
                    ASSERT_EQ(NvPredictPropagate(info.get(), prn, &s, rx.ecef, rx.geo, &t, 0),
                              ENvOk)
                        << "second " << k;
                    // The reference is computed on a copy. Computing it on the running state would
                    // correct the very drift that is being measured.
                    SNvSatState full = s;
                    ASSERT_EQ(compute(prn, &full, t, 1), ENvOk);
                    for (int a = 0; a < 3; ++a) {
                        worstVelocity =
                            std::max(worstVelocity, std::fabs(s.velocity[a] - full.velocity[a]));
                        worstPosition =
                            std::max(worstPosition, std::fabs(s.position[a] - full.position[a]));
                    }
                }
                // The limits apply to the worst single axis over the whole minute, so an error
                // that builds up from one propagation to the next is caught.
                EXPECT_LT(worstVelocity, 0.05) << "m/s";
                EXPECT_LT(worstPosition, 0.2) << "m";
            }
        }
    }
}

TEST_F(PredictOnBroadcast, RefusalsAsATable) {
    StoreEphemerides();
    StoreAlmanac();
    // Satellite 9 is marked unhealthy in both records, so each source must refuse it by its own
    // check.
    Active<SNvEphemerisCollection>(kEphemerisPredict)->ephemeris[9].health = 1;
    Active<SNvAlmanacCollection>(kAlmanacPredict)->almanac[9].status = 1;
    // 640800 s, a day on and beyond the 604800 s of one week; the ephemeris periods are only hours
    // long.
    const SNvGpsTime nextDay = At(554400 + 86400);
    SNvSatState state{};
    double range = 0.0;
    uint32_t source = 0;
    // The calls are made while the table is being initialised, in the order of the rows and on one
    // shared state. The loop below only compares the results, so a new row that needs an untouched
    // state must bring its own.
    struct Case {
        const char* name;
        NvStatus status;
        NvStatus expected;
    } cases[] = {
        {"ephemeris not fresh",
         NvPredictFromEphemeris(info.get(), 5, &state, rx.ecef, rx.geo, &nextDay, 1),
         ENvGeneralFailure},
        {"ephemeris unhealthy",
         NvPredictFromEphemeris(info.get(), 9, &state, rx.ecef, rx.geo, &kStart, 1),
         ENvInvalidData},
        {"almanac unhealthy",
         NvPredictFromAlmanac(info.get(), 9, &state, rx.ecef, rx.geo, &kStart, 1, 1),
         ENvInvalidData},
        {"long-term ephemeris not loaded",
         NvPredictFromLtEphemeris(info.get(), 5, &state, rx.ecef, rx.geo, &kStart, 1),
         ENvGeneralFailure},
        {"propagation of an expired ephemeris",
         NvPredictPropagate(info.get(), 5, &state, rx.ecef, rx.geo, &nextDay, 0),
         ENvGeneralFailure},
        {"satellite 0",
         NvPredictSatellite(info.get(), 0, &state, rx.ecef, rx.geo, &kStart, 0xB, &source, 0, 0),
         ENvInvalidArgument},
        {"satellite 33",
         NvPredictFromEphemeris(info.get(), 33, &state, rx.ecef, rx.geo, &kStart, 1),
         ENvInvalidArgument},
        {"satellite 33 almanac",
         NvPredictFromAlmanac(info.get(), 33, &state, rx.ecef, rx.geo, &kStart, 1, 1),
         ENvInvalidArgument},
        {"satellite 33 propagation",
         NvPredictPropagate(info.get(), 33, &state, rx.ecef, rx.geo, &kStart, 0),
         ENvInvalidArgument},
        {"satellite 33 range",
         NvPredictSatelliteRange(info.get(), 33, &state, rx.ecef, rx.geo, &kStart, &range, 0xB,
                                 &source),
         ENvInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.expected);
    }
}

// Receivers store ephemeris while the flows and executors ask ranges.
TEST_F(PredictOnBroadcast, StoringWhileTwoThreadsAskRanges) {
    StoreEphemerides();
    // Copied before the threads start, so the writing thread takes its content from here and not
    // from the live record the others are reading.
    const SNvEphemerisCollection copy = *Active<SNvEphemerisCollection>(kEphemerisPredict);
    std::atomic<bool> stop{false};
    std::thread store([&] {
        for (int i = 0; i < 200; ++i) {
            SNvEphemerisCollection c = copy;
            // The whole collection is replaced by one with the same content, so the right answer
            // does not change while the record is being rewritten. The payload points at the local
            // copy, which lives through the call.
            SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 0, &c};
            uint32_t changed = 0;
            NvAdmSetData(adm.get(), kEphemerisPredict, 0, &payload, &kStart, &changed);
            uint32_t refreshed = 0;
            NvAdmRefreshTimes(adm.get(), kEphemerisPredict, &kStart, &refreshed);
        }
        stop = true;
    });
    auto ask = [&](int prn) {
        int ok = 0;
        // The asking goes on as long as the store is being written, and for at least 50 rounds
        // should the writer finish first.
        for (int i = 0; !stop || i < 50; ++i) {
            SNvSatState state{};
            double range = 0.0;
            uint32_t source = 0;
            // Without this, the range would come from the cache after the first round and hardly
            // touch the ephemeris being rewritten. Both threads clear the one shared cache, which
            // puts that under load too.
            NvPredictCacheClear(info.get());
            // Successes are only counted, and a refused question does not fail the test. Each
            // thread must succeed at least once.
            ok += NvPredictSatelliteRange(info.get(), prn, &state, rx.ecef, rx.geo, &kStart, &range,
                                          0x2, &source) == ENvOk;
            ok += NvPredictSatellite(info.get(), prn, &state, rx.ecef, rx.geo, &kStart, 0x2,
                                     &source, 1, 1) == ENvOk;
        }
        return ok;
    };
    int a = 0, b = 0;
    std::thread first([&] { a = ask(5); });
    std::thread second([&] { b = ask(30); });
    // The counts are plain integers written by the threads; joining all three first is what makes
    // it valid to read them below.
    store.join();
    first.join();
    second.join();
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
}

// IGS final orbits of two days loaded as long-term ephemeris, and the
// broadcast ephemerides of the first day: the two sources give the same
// satellites within the broadcast orbits' own error.
class PredictOnLongTermEphemeris : public PredictOnBroadcast {
protected:
    void SetUp() override {
        // The aiding record and the context must exist before the precise orbits can be loaded
        // into the active long-term record further down.
        PredictOnBroadcast::SetUp();
        // mkdtemp writes the name it chose into this buffer, so it has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/nvpredict-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The engine's paths such as \igs.sp3 are resolved under this root, which is how the files
        // written here with the host's own path are found.
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), 0);
        NvOsClockInstall(&clock_);
        NvOsTimeDeltaSet(0);
        // Three hours into the day, in GPS week 1590, ahead of the first comparison at half past
        // four.
        const SNvGpsTime now = At(kDayStart + 3 * 3600, 1590);
        ASSERT_EQ(NvOsTimeSetCurrent(&now, false), ENvOk);
        {
            // The inner block closes the stream at its end, so the joined text of both days is
            // completely on disk before NvLteLoad reads it.
            std::ofstream out(root_ + "/igs.sp3", std::ios::binary);
            for (const char* name : {"/igs15904.sp3", "/igs15905.sp3"})
                out << std::ifstream(std::string(NV_GPS_DATA_DIR) + name, std::ios::binary).rdbuf();
        }
        // Text in, container out, container in: how the engine keeps them.
        auto* text = static_cast<SNvLteData*>(std::calloc(1, NvLteDataSize()));
        // The last argument selects the form of the file: 2 reads the orbit text, 0 writes and
        // reads the container.
        ASSERT_EQ(NvLteLoad(text, "\\igs.sp3", 2), ENvOk);
        ASSERT_EQ(NvLteSave(text, "\\igs.bin", 0), ENvOk);
        // The working copy is cleared before its memory is freed, the same order TearDown keeps
        // for the active record.
        NvLteClear(text, 0);
        std::free(text);
        ASSERT_EQ(NvLteLoad(Active<SNvLteData>(kLtEphemeris), "\\igs.bin", 0), ENvOk);
        // The tables cover two days: they need no newer file before then.
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 4, 777600, 2 * 86400, 300, 900), ENvOk);
        ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc1820.10n", &day));
    }
    void TearDown() override {
        // The base clears the long-term record first, while the clock and the device root it was
        // loaded under are still in place.
        PredictOnBroadcast::TearDown();
        NvOsTimeDeltaSet(0);
        // Clock, time offset and root are set for the whole process, so they are undone for the
        // tests that follow. The clock in particular is a member of this fixture and must not stay
        // installed after its destruction.
        NvOsClockInstall(nullptr);
        NvOsDeviceRootSet(nullptr);
        std::filesystem::remove_all(root_);
    }

    // The healthy ephemeris of each satellite broadcast last before t.
    void StoreEphemeridesOfTheDay(double t) {
        auto* c = Active<SNvEphemerisCollection>(kEphemerisPredict);
        // Zeroing sets each svId back to 0, so each hour chooses from an empty table and a
        // satellite without a healthy record up to t has no entry left from before.
        std::memset(c, 0, sizeof *c);
        for (const RinexNavRecord& r : day.records) {
            if (r.toe > t || r.health != 0 || r.prn < 1 || r.prn > 32) continue;
            if (c->ephemeris[r.prn].svId == 0 || c->ephemeris[r.prn].toe * 16 < r.toe)
                c->ephemeris[r.prn] = PackBroadcast(r);
        }
    }

    // Four whole days of the GPS week, 4 * 86400 s.
    static constexpr double kDayStart = 345600;  // 1 July 2010, 00:00
    // The virtual clock counts nanoseconds: the Unix time of the same midnight in seconds, times
    // 10^9.
    NvOsVirtualClock clock_{1277942400LL * 1000000000LL};
    std::string root_;
    RinexNavFile day;
};

TEST_F(PredictOnLongTermEphemeris, AgreesWithBroadcastEphemerisWithinTenMetres) {
    // The receiver sits where every satellite is seen at some time of the day.
    const double geocentre[3] = {0, 0, 0}, geo[3] = {0, 0, 0};
    double worst = 0;
    // Counted so that the test cannot pass merely because the broadcast side skipped nearly
    // everything.
    int compared = 0;
    // Half past each hour: at the whole hour the window an hour old is
    // dropped and the first query only refills it.
    for (double t = kDayStart + 4 * 3600 + 1800; t <= kDayStart + 20 * 3600; t += 3600) {
        StoreEphemeridesOfTheDay(t);
        const SNvGpsTime time = At(t, 1590);
        // The update is called by hand for each hour, because the test moves the time itself and
        // asks for orbits at that instant right after.
        ASSERT_EQ(NvLteUpdate(Active<SNvLteData>(kLtEphemeris), &time), ENvOk);
        for (int prn = 2; prn <= 32; ++prn) {  // PRN 1: no precise orbit that day
            SNvSatState fromLte{}, fromBroadcast{};
            uint32_t lteSource = 0, broadcastSource = 0;
            // Cleared before each of the two questions, so that neither source can be answered
            // with what the other left in the cache.
            NvPredictCacheClear(info.get());
            // Without a usable broadcast ephemeris there is nothing to compare and the satellite
            // is skipped. The other direction is strict: once the broadcast source answers, the
            // precise orbit must answer too.
            if (NvPredictSatellite(info.get(), prn, &fromBroadcast, geocentre, geo, &time,
                                   kEphemerisPredict, &broadcastSource, 0, 1) != ENvOk)
                continue;
            NvPredictCacheClear(info.get());
            ASSERT_EQ(NvPredictSatellite(info.get(), prn, &fromLte, geocentre, geo, &time,
                                         kLtEphemeris, &lteSource, 0, 1),
                      ENvOk)
                << "PRN " << prn << " at " << t;
            EXPECT_EQ(broadcastSource, kNvPredictUsedEphemeris);
            EXPECT_EQ(lteSource, kNvPredictUsedLtEphemeris);
            // The distance in space between the two positions, in metres, taken over all three
            // axes at once.
            const double d = std::hypot(fromLte.position[0] - fromBroadcast.position[0],
                                        fromLte.position[1] - fromBroadcast.position[1],
                                        fromLte.position[2] - fromBroadcast.position[2]);
            EXPECT_LT(d, 10.0) << "PRN " << prn << " at " << t;
            worst = std::max(worst, d);
            ++compared;
        }
    }
    // The loop runs from 04:30 to 19:30, 16 times over 31 satellites, which makes at most 496
    // comparisons; more than 400 must really have taken place.
    EXPECT_GT(compared, 400);
    RecordProperty("worst_m", std::to_string(worst));
}

}  // namespace
