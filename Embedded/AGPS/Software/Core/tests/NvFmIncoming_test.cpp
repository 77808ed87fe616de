// Aiding from outside: the host's ephemeris update (192-byte records of a
// broadcast file) and almanac aiding, completion and publishing, the apply step's reports, and
// the clearing that the request actions use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AlmanacRecord.h"
#include "EphemerisRecord.h"
#include "NvAdmTestSupport.h"
#include "NvAgpsProperties.h"
#include "NvAidingEphemeris.h"
#include "NvContext.h"
#include "NvCoreTestContext.h"
#include "NvFmAiding.h"
#include "NvGpsHostApi.h"
#include "NvAidingAlmanac.h"
#include "RinexNav.h"
#include "support/RinexNavPack.h"

namespace {

// Bit 1 of the kind masks. The same kind is registered below under id 2 and lies at kinds[1], so
// id, mask and index are three different numbers for one kind.
constexpr uint32_t kEphemerisFmIncoming = 0x2;

// Wires the real ephemeris callbacks into a fresh aiding record, so an update made through the
// context runs the whole store path, and the tests then read the stored collection directly.
class HostAiding : public ::testing::Test {
protected:
    void SetUp() override {
        adm = nvtest::NewAdmRecord();
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 2, "Ephemeris", sizeof(SNvEphemerisCollection),
                                    NvAidingEphemerisGetTime, NvAidingEphemeirsSet,
                                    NvAidingEphemeirsClear, NvAidingEphemerisIsRequired,
                                    NvAidingEphemerisIsExpired, nullptr),
                  ENvOk);
        // The 14400 is the expiration period: a later test finds the expiry exactly 14400 s after
        // the data's own time. Kind 2 has to be registered before this call can name it.
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 2, 14400, 7200, 300, 600), ENvOk);
        ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), kEphemerisFmIncoming), ENvOk);
        c->admRecord = adm.get();
        // Second of the GPS week: six days (518400 s) plus ten hours (36000 s) make 554400. The
        // tests skip records whose toe is greater, so no update lies ahead of this reference.
        c->lastTimeReference.time = nvtest::At(554400);  // time aiding: 2022-01-01 10:00
        ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));
    }
    // Members are destroyed in reverse order, so adm goes before c. Dropping the pointer here
    // keeps the context from holding a freed record while it is taken down itself.
    void TearDown() override { c->admRecord = nullptr; }

    SNvEphemerisCollection* Stored() {
        // Index 1 belongs to kind id 2. The pointer is read again on each call, so a test sees
        // whichever buffer is active after its last update. It is valid before anything is stored
        // too: the refusal test reads a count of 0 through it.
        return static_cast<SNvEphemerisCollection*>(adm->kinds[1].activeData);
    }

    nvtest::NvCoreTestContext c;
    nvtest::AdmPtr adm;
    RinexNavFile nav;
};

// Compares two routes for the same broadcast data. One goes from RINEX through the host's byte
// record and the store, the other packs the RINEX record directly with PackBroadcast.
TEST_F(HostAiding, BroadcastRecordsAreStoredAsTheirPackedValues) {
    // The last record of each satellite up to 10:00 is the one kept.
    std::map<int, RinexNavRecord> last;
    for (const RinexNavRecord& r : nav.records) {
        // The toe limit is inclusive, so a record for exactly 10:00 is still sent. The PRN range
        // matters because the number later indexes the stored array.
        if (r.toe > 554400 || r.prn < 1 || r.prn > 32) continue;
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
        ASSERT_EQ(NvFmAidingUpdate(c.get(), bytes, sizeof bytes, 1), ENvOk) << "PRN " << r.prn;
        // Overwrites any earlier record of the same satellite, so the expectation follows the
        // order of the updates and not the greatest toe. It holds only if the store replaces an
        // entry in the same way.
        last[r.prn] = r;
    }
    // Guards the loop below against passing for nothing: with an empty or nearly empty navigation
    // file there would be no satellites to compare.
    ASSERT_GT(last.size(), 20u);
    EXPECT_EQ(NvAdmIsComplete(adm.get(), kEphemerisFmIncoming), ENvOk)
        << "each stored record completes the kind";
    // Tests the bit and not the whole word, because this check is only about the ephemeris being
    // marked as changed.
    EXPECT_NE(c->aidingChanged.load() & kEphemerisFmIncoming, 0u);
    for (const auto& [prn, r] : last) {
        SCOPED_TRACE(prn);
        const SNvPackedEphemeris want = PackBroadcast(r);
        // The array is indexed by the PRN itself and not by PRN minus one, so satellite 32 sits in
        // element 32.
        const SNvPackedEphemeris& got = Stored()->ephemeris[prn];
        EXPECT_EQ(got.svId, prn);
        // The issue number is an identifier and must match exactly. The scaled fields after it may
        // differ by one unit, since the two routes can round differently.
        EXPECT_EQ(got.iode, want.iode);
        // Widening to 64 bits before subtracting keeps a difference of -1 from wrapping to a huge
        // value should the field be unsigned.
        EXPECT_LE(std::abs(int64_t{got.toe} - want.toe), 1);
        EXPECT_EQ(got.week, want.week);
        // Within one unit of each field's scale.
        EXPECT_LE(std::abs(int64_t{got.m0} - want.m0), 1);
        EXPECT_LE(std::abs(int64_t{got.sqrtA} - want.sqrtA), 1);
        EXPECT_LE(std::abs(int64_t{got.e} - want.e), 1);
        EXPECT_LE(std::abs(int64_t{got.omega0} - want.omega0), 1);
        EXPECT_LE(std::abs(int64_t{got.i0} - want.i0), 1);
        EXPECT_LE(std::abs(int64_t{got.omega} - want.omega), 1);
        EXPECT_LE(std::abs(int64_t{got.af0} - want.af0), 1);
        EXPECT_LE(std::abs(int64_t{got.crs} - want.crs), 1);
    }
}

// CONFIG/AIDING/<kind>/EXPIRATION-PERIOD reaches the aiding manager: the
// stored ephemeris expires that long after its own time.
TEST_F(HostAiding, ExpirationPeriodSetMovesTheExpiryOfTheStoredData) {
    // Stores all usable records first, because the expiry is worked out from the data's time and
    // there is none to measure from while the collection is empty.
    for (const RinexNavRecord& r : nav.records) {
        if (r.toe > 554400 || r.prn < 1 || r.prn > 32) continue;
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
        ASSERT_EQ(NvFmAidingUpdate(c.get(), bytes, sizeof bytes, 1), ENvOk) << "PRN " << r.prn;
    }
    SNvGpsTime dataTime{};
    // Uses the same callback the kind was registered with, so the test and the manager take the
    // data's time from one source.
    ASSERT_EQ(NvAidingEphemerisGetTime(Stored(), &dataTime), ENvOk);
    // The starting point is the period given in SetUp. Without this check, a property that had no
    // effect could be confused with a different default.
    EXPECT_EQ(nvtest::Diff(adm->kinds[1].expiryTime, dataTime), 14400.0);
    // One value below the initial 14400 and one above it, so the expiry has to move both ways:
    // 7200 s earlier first, then out to a full day after the data's time.
    for (const char* period : {"7200", "86400"}) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = period;
        // The new period must act on data already stored. No update follows the set, so the expiry
        // can only have moved because of the property itself.
        ASSERT_EQ(NvAgpsPropertySet(c.get(), "CONFIG/AIDING/EPHEMERIS/EXPIRATION-PERIOD", &v),
                  ENvOk);
        EXPECT_EQ(nvtest::Diff(adm->kinds[1].expiryTime, dataTime), std::atof(period)) << period;
    }
}

TEST_F(HostAiding, BadUpdatesAreRefusedWithTheirStatus) {
    uint8_t record[kEphemerisRecordSize];
    EphemerisRecordToBytes(EphemerisRecordFromRinex(nav.records.front()), record);
    // Data and length are separate fields so that they can disagree: the 100-byte case points at a
    // full record, and the null case still claims 192 bytes.
    struct Case {
        const char* name;
        const void* data;
        uint32_t length;
        uint32_t type;
        NvStatus result;
    };
    // Has the right size but a satellite id of 0, so it passes the length check and has to be
    // refused for its content.
    uint8_t zero[kEphemerisRecordSize] = {};
    const uint8_t junk[64] = {1, 2, 3};
    const Case kCases[] = {
        {"100-byte record", record, 100, 1, -6},
        {"satellite id 0", zero, sizeof zero, 1, ENvInvalidArgument},
        {"unknown type", record, sizeof record, 3, ENvNotSupported},
        {"no data", nullptr, sizeof record, 1, ENvInvalidArgument},
        {"container too short", junk, sizeof junk, 2, -1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const NvStatus st = NvFmAidingUpdate(c.get(), k.data, k.length, k.type);
        // For the container case -1 only stands for some negative status, so the exact code is
        // left open. The other rows, including the -6 for a wrong length, are compared exactly.
        if (k.result == -1 && k.type == 2) {
            EXPECT_LT(st, 0);
        } else {
            EXPECT_EQ(st, k.result);
        }
        // Checked after each case, and no valid update is ever sent here, so a count above zero
        // points at the case named in the trace.
        EXPECT_EQ(Stored()->count, 0) << "nothing stored";
    }
    EXPECT_EQ(NvFmAidingUpdate(nullptr, record, sizeof record, 1), ENvInvalidArgument);
}

// A set callback that fails without touching its arguments, standing in for a store that will not
// take the record.
NvStatus RefusingSet(void*, uint32_t, void*, const SNvGpsTime*, int32_t, uint32_t*) {
    return ENvGeneralFailure;
}
// Gives the kind a fixed time, so that only the set callback can be the cause of the failure under
// test.
NvStatus SomeTime(void*, SNvGpsTime* out) {
    *out = nvtest::At(100);
    return ENvOk;
}

// Replaces the fixture's aiding record with one whose set callback always fails, and checks that
// this failure travels back through the update call to the host.
TEST_F(HostAiding, ARecordTheStoreRefusesIsReportedToTheHost) {
    nvtest::AdmPtr refusing = nvtest::NewAdmRecord();
    ASSERT_EQ(NvAdmRegisterKind(refusing.get(), 2, "Ephemeris", sizeof(SNvEphemerisCollection),
                                SomeTime, RefusingSet, nullptr, nullptr, nullptr, nullptr),
              ENvOk);
    ASSERT_EQ(NvAdmSetEnabledKinds(refusing.get(), kEphemerisFmIncoming), ENvOk);
    c->admRecord = refusing.get();
    uint8_t bytes[kEphemerisRecordSize];
    EphemerisRecordToBytes(EphemerisRecordFromRinex(nav.records.front()), bytes);
    // Any negative status will do. What counts is that the store's refusal is not turned into
    // success on the way up.
    EXPECT_LT(NvFmAidingUpdate(c.get(), bytes, sizeof bytes, 1), 0)
        << "not taken, not reported as taken";
    EXPECT_EQ(c->aidingChanged.load(), 0u);
    // The refusing record dies at the end of this body, so the context must let go of it first.
    // Only EXPECTs stand between the swap and this line, so it is reached whatever they find.
    c->admRecord = adm.get();
}

// Follows one record through its whole course: update, completion, apply before and after
// start-up, then publishing. Each stage relies on the marks left by the one before, so the order
// of the blocks matters.
TEST_F(HostAiding, CompletionPublishesAndTheApplyReportsReception) {
    const RinexNavRecord& r = nav.records.front();
    uint8_t bytes[kEphemerisRecordSize];
    EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
    ASSERT_EQ(NvFmAidingUpdate(c.get(), bytes, sizeof bytes, 1), ENvOk);
    ASSERT_EQ(NvFmAidingUpdateComplete(c.get()), ENvOk);
    uint32_t pending = 0;
    // The query covers the low 16 mask bits while the result must equal the ephemeris bit alone,
    // so completion may not leave any other of those kinds waiting to be published.
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), 0xFFFF, &pending), ENvOk);
    EXPECT_EQ(pending, kEphemerisFmIncoming);

    // Before start-up the mark is only dropped.
    EXPECT_EQ(NvFmAidingUpdatesApply(c.get()), ENvOk);
    EXPECT_EQ(c->aidingChanged.load() & kEphemerisFmIncoming, 0u);
    EXPECT_TRUE(nvtest::NvSentMessages::Get().With(ENvCommKeyStatus).empty());

    c->engineState.fetch_or(ENvEngineStarted);
    // The apply above already dropped the mark, so it is set again by hand. Without it the second
    // apply would have nothing to report.
    c->aidingChanged.fetch_or(kEphemerisFmIncoming);
    EXPECT_EQ(NvFmAidingUpdatesApply(c.get()), ENvOk);
    const auto status = nvtest::NvSentMessages::Get().With(ENvCommKeyStatus);
    // Exactly one message, which also shows that the apply made before start-up left none behind.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].text, "Ephemeris received");
    const auto notes = nvtest::NvSentMessages::Get().With(ENvCommKeyNotification);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, 6145);

    // The ephemeris key gets a protocol just before the publish, giving the message a way out to
    // be counted.
    ASSERT_EQ(
        NvCommAttachProtocol(static_cast<SNvCommManager*>(c->commMgr), ENvCommKeyEphemeris, "REC"),
        ENvOk);
    EXPECT_EQ(NvFmAidingPublish(c.get(), kEphemerisFmIncoming), ENvOk);
    EXPECT_EQ(nvtest::NvSentMessages::Get().With(ENvCommKeyEphemeris).size(), 1u);
    // Publishing has to take back the pending bit that completion set, otherwise the same data
    // would stay due for publishing.
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), 0xFFFF, &pending), ENvOk);
    EXPECT_EQ(pending, 0u);
}

// An empty payload is a signal and not data: it completes the kind, yet stores no entry and leaves
// the changed mask at zero, unlike a real record.
TEST_F(HostAiding, EndOfTransferMarksCompleteWithoutStoring) {
    SNvAidingPayload end{NV_AIDING_SET_WHOLE, 0, nullptr};
    EXPECT_EQ(NvFmAidingReceived(c.get(), kEphemerisFmIncoming, &end), ENvOk);
    EXPECT_EQ(NvAdmIsComplete(adm.get(), kEphemerisFmIncoming), ENvOk);
    EXPECT_EQ(Stored()->count, 0);
    EXPECT_EQ(c->aidingChanged.load(), 0u);
}

TEST_F(HostAiding, ClearEmptiesTheKindAndMarksItChanged) {
    const RinexNavRecord& r = nav.records.front();
    uint8_t bytes[kEphemerisRecordSize];
    EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
    ASSERT_EQ(NvFmAidingUpdate(c.get(), bytes, sizeof bytes, 1), ENvOk);
    // Storing the record already set this bit. Resetting it means the mark found at the end can
    // only come from the clear.
    c->aidingChanged = 0;
    EXPECT_EQ(NvFmAidingClear(c.get(), kEphemerisFmIncoming, 0xFFFFFFFF), ENvOk);
    // An svId of 0 marks an empty slot, which is also why an update carrying satellite id 0 is
    // refused.
    EXPECT_EQ(Stored()->ephemeris[r.prn].svId, 0);
    // Compares the whole mask, so clearing one kind must not mark another as changed.
    EXPECT_EQ(c->aidingChanged.load(), kEphemerisFmIncoming);
    EXPECT_EQ(NvFmAidingClear(nullptr, kEphemerisFmIncoming, 0xFFFFFFFF), ENvInvalidArgument);
}

// The host's almanac: each satellite's entry at the broadcast almanac's
// scales, through the ALMANAC-DATA handler; a value the broadcast cannot
// carry stores nothing.
TEST(HostAlmanac, EntriesAreStoredAtTheBroadcastScalesAndOutOfRangeOnesRefused) {
    // Serves as both kind id and mask, which works for the value 1 only: id 1 uses bit 0 and index
    // 0. For the ephemeris, id and index already differ.
    constexpr uint32_t kAlmanac = 0x1;
    nvtest::NvCoreTestContext c;
    nvtest::AdmPtr adm = nvtest::NewAdmRecord();
    ASSERT_EQ(NvAdmRegisterKind(adm.get(), kAlmanac, "Almanac", sizeof(SNvAlmanacCollection),
                                NvAidingAlmanacGetTime, NvAidingAlmanacSet, NvAidingAlmanacClear,
                                NvAidingAlmanacIsRequired, NvAidingAlmanacIsExpired, nullptr),
              ENvOk);
    ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), kAlmanac), ENvOk);
    c->admRecord = adm.get();
    c->lastTimeReference.time = nvtest::At(554400);
    // Looks the pointer up on each call, so it reads the buffer that is active after the update
    // and not one remembered from before.
    auto stored = [&] { return static_cast<SNvAlmanacCollection*>(adm->kinds[0].activeData); };
    RinexNavFile nav;
    ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));
    // The fields are filled by position, so this order must match the host structure. Most of them
    // are plain doubles, and two swapped ones would still compile.
    auto host = [](const AlmanacRecord& a) {
        return SNvGpsHostAlmanac{static_cast<uint32_t>(a.prn),
                                 static_cast<uint32_t>(a.health),
                                 static_cast<uint32_t>(a.week),
                                 static_cast<uint32_t>(a.toa),
                                 a.e,
                                 a.i0,
                                 a.omegaDot,
                                 a.sqrtA,
                                 a.omega0,
                                 a.omega,
                                 a.m0,
                                 a.af0,
                                 a.af1};
    };
    const RinexNavRecord& r = nav.records.front();
    const AlmanacRecord a = AlmanacRecordFromRinex(r);
    SNvGpsHostAlmanac entry = host(a);

    // Each row spoils one field of a good entry. The limits in numbers: 148 * 4096 is 606208, past
    // the 604800 s of a week. An eccentricity of 0.04 scales to about 83886, above 65535. An af0
    // of 0.001 s scales to about 1049, above the 1023 that a signed 11-bit field holds.
    struct Bad {
        const char* what;
        void (*spoil)(SNvGpsHostAlmanac*);
    } bad[] = {
        {"PRN 0", [](SNvGpsHostAlmanac* h) { h->prn = 0; }},
        {"PRN 33", [](SNvGpsHostAlmanac* h) { h->prn = 33; }},
        {"week 0", [](SNvGpsHostAlmanac* h) { h->week = 0; }},
        {"toa off the 4096-s grid", [](SNvGpsHostAlmanac* h) { h->toaS += 16; }},
        {"toa past the week", [](SNvGpsHostAlmanac* h) { h->toaS = 148 * 4096; }},
        {"eccentricity above 16 bits of 2^-21", [](SNvGpsHostAlmanac* h) { h->e = 0.04; }},
        {"negative sqrt(A)", [](SNvGpsHostAlmanac* h) { h->sqrtA = -1.0; }},
        {"af0 above 11 bits of 2^-20 s", [](SNvGpsHostAlmanac* h) { h->af0 = 0.001; }},
        {"inclination not a number", [](SNvGpsHostAlmanac* h) { h->i0 = std::nan(""); }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Works on a copy, so each case has exactly one bad field and the good entry is left for
        // the successful update afterwards.
        SNvGpsHostAlmanac spoilt = entry;
        b.spoil(&spoilt);
        EXPECT_EQ(NvGpsHostAlmanacAid(c.get(), &spoilt), ENvOutOfBounds);
        EXPECT_EQ(c->aidingChanged.load(), 0u) << "nothing stored";
    }
    EXPECT_EQ(NvGpsHostAlmanacAid(nullptr, &entry), ENvInvalidArgument);
    EXPECT_EQ(NvGpsHostAlmanacAid(c.get(), nullptr), ENvInvalidArgument);

    entry.m0 += 4 * M_PI;  // any turn of an angle is the same angle
    // The unspoilt entry must be taken, which shows that the refusals above came from the spoilt
    // fields and not from something else in the entry.
    ASSERT_EQ(NvGpsHostAlmanacAid(c.get(), &entry), ENvOk);
    EXPECT_EQ(c->aidingChanged.load(), kAlmanac);
    const SNvAlmanacEntry& got = stored()->almanac[r.prn];
    // Divides radians into semicircles, the unit in which the broadcast almanac carries its
    // angles.
    const double sc = 3.14159265358979;
    EXPECT_EQ(got.svId, r.prn);
    // The week is kept whole. Cut to the 10 bits of the broadcast it would read 142, as 2190 -
    // 2048 = 142.
    EXPECT_EQ(got.week, 2190);
    EXPECT_EQ(got.toa * 4096.0, a.toa);
    EXPECT_EQ(got.e, std::llround(std::ldexp(a.e, 21)));
    // Inclination is stored as the offset from 0.3 semicircles. An inclination of 0.31 semicircles
    // leaves 0.01, and 0.01 * 2^19 = 5242.88 rounds to 5243.
    EXPECT_EQ(got.deltaI, std::llround(std::ldexp(a.i0 / sc - 0.3, 19)));
    EXPECT_EQ(got.sqrtA, std::llround(std::ldexp(a.sqrtA, 11)));
    // Uses the original a.m0, without the two added turns, so the handler has to fold the angle
    // itself. The remainder lies within half a turn either way: a quarter turn is 0.5 semicircle
    // and becomes 4194304.
    EXPECT_EQ(got.m0, std::llround(std::ldexp(std::remainder(a.m0, 2 * sc) / sc, 23)));
    EXPECT_EQ(got.omega0, std::llround(std::ldexp(std::remainder(a.omega0, 2 * sc) / sc, 23)));
    EXPECT_EQ(got.omegaDot, std::llround(std::ldexp(a.omegaDot / sc, 38)));
    EXPECT_EQ(got.af0, std::llround(std::ldexp(a.af0, 20)));
    EXPECT_EQ(got.af1, std::llround(std::ldexp(a.af1, 38)));
}

// ---- Property requests from peers ----------------------------------------------------

TEST(PeerProperties, SetReachesTheTreeButNeverTheHostOnlyPaths) {
    nvtest::NvCoreTestContext c;
    // Gives the folder a known value, so that the check after the loop can tell an untouched path
    // from an empty one.
    std::snprintf(c->dataFolder, sizeof c->dataFolder, "%s", "\\Engine\\");
    struct Case {
        const char* path;
        const char* value;
        NvStatus result;
    };
    // The refused paths also come in lower case and with a leading slash and a backslash
    // separator, so the comparison must work on the normalised path and not on the raw text.
    const Case kCases[] = {
        {"CONFIG/MAX-SPEED", "55", ENvOk},
        {"SYSTEM/DATA-FILES-PATH", "\\evil\\", ENvReadOnlyProperty},
        {"system/data-files-path", "\\evil\\", ENvReadOnlyProperty},
        {"/SYSTEM\\DATA-FILES-PATH", "\\evil\\", ENvReadOnlyProperty},
        {"SYSTEM/ID-FILE-PATH", "\\evil\\id", ENvReadOnlyProperty},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.path);
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = k.value;
        SNvPropertyData set{k.path, &v};
        EXPECT_EQ(NvFmOnPropSetRequest(c.get(), ENvCommKeyPropSet, 0, &set), k.result);
        // The command number is recorded for refused requests as well as for the one that
        // succeeds.
        EXPECT_EQ(c->pendingCommand.load(), 13u);
    }
    // The text "55" arrives as a number, so the set went through the property's conversion and did
    // not merely return success.
    EXPECT_EQ(c->maxSpeed, 55u);
    EXPECT_STREQ(c->dataFolder, "\\Engine\\") << "a peer never moves the data files";
    SNvVariant v{};
    v.type = ENvVariantText;
    v.value.text = "\\Other\\";
    EXPECT_EQ(NvAgpsPropertySet(c.get(), "SYSTEM/DATA-FILES-PATH", &v), ENvOk)
        << "the host still may";
    EXPECT_EQ(NvFmOnPropSetRequest(c.get(), 0, 0, nullptr), ENvInvalidArgument);
}

TEST(PeerProperties, GetAnswersWithAPropertyMessage) {
    nvtest::NvCoreTestContext c;
    ASSERT_EQ(
        NvCommAttachProtocol(static_cast<SNvCommManager*>(c->commMgr), ENvCommKeyProperty, "REC"),
        ENvOk);
    c->maxSpeed = 77;
    SNvPropertyData get{"CONFIG/MAX-SPEED", nullptr};
    EXPECT_EQ(NvFmOnPropGetRequest(c.get(), kNvCommPropGetRequest, 0, &get), ENvOk);
    EXPECT_EQ(nvtest::NvSentMessages::Get().With(ENvCommKeyProperty).size(), 1u);
    EXPECT_EQ(c->pendingCommand.load(), 14u);
    // Names an inner node with no value of its own. The count rises from 1 to 2, so the whole
    // subtree travels in a single message.
    SNvPropertyData node{"CONFIG/INITIAL-POSITION", nullptr};
    EXPECT_EQ(NvFmOnPropGetRequest(c.get(), kNvCommPropGetRequest, 0, &node), ENvOk)
        << "a node sends its subtree";
    EXPECT_EQ(nvtest::NvSentMessages::Get().With(ENvCommKeyProperty).size(), 2u);
    SNvPropertyData missing{"CONFIG/NO-SUCH", nullptr};
    EXPECT_LT(NvFmOnPropGetRequest(c.get(), kNvCommPropGetRequest, 0, &missing), 0);
    EXPECT_EQ(nvtest::NvSentMessages::Get().With(ENvCommKeyProperty).size(), 2u)
        << "nothing sent on failure";
}

// The callbacks are given no engine, only a null first argument, so they must find it through the
// context registered as "AGPS".
TEST(NvFmIncoming, OnUpdateCallbacksMarkTheRegisteredEngine) {
    nvtest::NvCoreTestContext c;
    ASSERT_EQ(NvContextRegister("AGPS", c.get()), ENvOk);
    struct Case {
        const char* name;
        NvStatus (*callback)(void*, const SNvGpsTime*);
        uint32_t mask;
    };
    const Case kCases[] = {
        {"almanac", NvFmOnAlmanacUpdated, 0x1},
        {"ephemeris and bits", NvFmOnEphemerisUpdated, 0x2},
        {"ionosphere", NvFmOnIonosphereUpdated, 0x4},
        {"TLM", NvFmOnTlmUpdated, 0x400},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // A foreign bit is set beforehand to show that the callbacks add to the mask and do not
        // overwrite it: the ephemeris case must give 0x1002.
        c->aidingUpdatedMask = 0x1000;
        const SNvGpsTime now{};
        EXPECT_EQ(k.callback(nullptr, &now), ENvOk);
        EXPECT_EQ(c->aidingUpdatedMask.load(), 0x1000u | k.mask);
    }
    // Removes the name so that the lookup fails in the last check, and so that no registration
    // outlives the local context.
    ASSERT_EQ(NvContextUnregister("AGPS", c.get()), ENvOk);
    c->aidingUpdatedMask = 0;
    // No engine: the lookup's status, nothing marked.
    EXPECT_LT(NvFmOnAlmanacUpdated(nullptr, nullptr), 0);
    EXPECT_EQ(c->aidingUpdatedMask.load(), 0u);
}

NvStatus RefreshGetTime(void*, SNvGpsTime* out) {
    *out = nvtest::At(1000);
    return ENvOk;
}

// The SMS keywords refresh their kind: the update time starts again, the
// flow manager is told and MANT wakes to request the data.
TEST(NvFmIncoming, RefreshKeywordsWakeMaintenance) {
    nvtest::NvCoreTestContext c;
    nvtest::AdmPtr adm = nvtest::NewAdmRecord();
    // One kind for each of the five keywords, all sharing a dummy 16-byte layout and a time
    // callback, since refreshing needs no real data.
    for (uint32_t id : {1u, 2u, 3u, 4u, 10u}) {
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), id, "Fake", 16, RefreshGetTime, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
                  ENvOk);
    }
    c->admRecord = adm.get();
    // Only the event of this structure is used. No thread runs behind it, so the test itself can
    // look for the wake-up.
    SNvThread mant{};
    ASSERT_EQ(NvEventCreate(&mant.event, nullptr), ENvOk);
    c->threadMant = &mant;
    for (const char* keyword : {"Ephem", "Almanac", "Iono", "Bits", "LTE"}) {
        SCOPED_TRACE(keyword);
        // Cleared on each pass, so that the bit found afterwards was set by this keyword and not
        // by the one before.
        c->engineState = 0;
        EXPECT_EQ(NvFmOnSmsData(c.get(), 0, 0, const_cast<char*>(keyword)), ENvOk);
        EXPECT_EQ(c->engineState.load() & 0x1u, 0x1u);
        // A zero timeout only polls. A successful wait also uses up the signal, which is why each
        // keyword has to wake anew and why the final poll can find nothing.
        EXPECT_EQ(NvEventWait(mant.event, 0), ENvOk) << "MANT not woken";
    }
    // Not a keyword: nothing.
    c->engineState = 0;
    // Begins with the keyword "Ephem" but is longer, so keywords must match as a whole. An unknown
    // word still returns ENvOk.
    EXPECT_EQ(NvFmOnSmsData(c.get(), 0, 0, const_cast<char*>("Ephemeris")), ENvOk);
    EXPECT_EQ(c->engineState.load(), 0u);
    EXPECT_NE(NvEventWait(mant.event, 0), ENvOk);
    // Both pointers refer to locals that are destroyed before the context, which was declared
    // first, so they are cleared while everything still exists.
    c->threadMant = nullptr;
    c->admRecord = nullptr;
    NvEventDestroy(&mant.event);
}

}  // namespace
