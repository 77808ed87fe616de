// The download checks on the Lausanne sky of the recordings' day: which
// satellites' subframes and TLM words are marked for download, the almanac
// and ionosphere still required, with the aiding data manager's answers
// chosen by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "../../../../../NVCommon/tests/support/RinexNavPack.h"
#include "NvAdmTestSupport.h"
#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingTlm.h"
#include "NvCoreTestContext.h"
#include "NvFmAiding.h"
#include "NvFmDownloadMarks.h"
#include "NvGeodesy.h"
#include "NvLte.h"
#include "NvPredict.h"
#include "trnNavRecord.h"
#include "trnPredict.h"

namespace {

// Degrees to radians; the site's latitude and longitude and the elevation limit are all given to
// the engine in radians.
constexpr double kDeg = 3.141592653589793 / 180.0;
// Each value is the manager's bit for a kind, 1 << (id - 1): the TLM kind is registered as id 11,
// hence 0x400. Bits like these select kinds in Active, in aidingRequiredMask and in aidingDisable.
constexpr uint32_t kAlmanacFmDownloadCheck = 0x1, kEphemerisFmDownloadCheck = 0x2,
                   kIonosphere = 0x4, kTlm = 0x400;
// Seconds into GPS week 2190: 554400 / 3600 = 154 hours, which is day 6 at 10:00. The snapshot,
// the sky look-up and the TLM ages are all measured from it.
constexpr uint32_t kTow = 554400;

// What the manager answers, by kind bit: the satellites whose data is
// required (bit PRN-1), or for a kind without satellites any bit.
uint32_t gRequired[16];
// Answer is a plain callback that receives only a data pointer, so it reaches the manager through
// this global. SetUp points it at the new record before any kind is registered.
SNvAdmRecord* gAdmFmDownloadCheck = nullptr;

// One callback serves five kinds. It learns which kind is being asked about by finding the slot
// whose active data is the pointer passed in, then reads gRequired at that slot. With gRequired[1]
// = 0x5, satMask 0x4 (PRN 3) gives 1 and satMask 0x2 (PRN 2) gives 0; satMask 0 gives 1 if any bit
// is set. The flag is left untouched when no slot matches.
NvStatus Answer(void* record, const SNvGpsTime*, int32_t, uint32_t satMask, uint32_t* flag) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (gAdmFmDownloadCheck->kinds[i].activeData != record) continue;
        *flag = satMask == 0 ? (gRequired[i] != 0 ? 1u : 0u)
                             : ((gRequired[i] & satMask) != 0 ? 1u : 0u);
        return ENvOk;
    }
    return ENvInvalidArgument;
}

// Reports a zero time with success, so the age of these kinds plays no part in the manager's view
// and the answers rest on gRequired.
NvStatus NoTime(void*, SNvGpsTime* out) {
    *out = SNvGpsTime{};
    return ENvOk;
}

// PRN 1 maps to bit 0 and PRN 32 to bit 31. The argument must lie in 1 to 32, since any other
// shift count is undefined for a 32-bit value.
uint32_t Bit(int prn) {
    return 1u << (prn - 1);
}

class DownloadCheck : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        // The array is global and outlives each fixture, so answers set by one test would
        // otherwise carry into the next.
        for (uint32_t& r : gRequired) r = 0;
        adm_ = nvtest::NewAdmRecord();
        gAdmFmDownloadCheck = adm_.get();
        // Real records (the satellite state service reads them), answers from the test.
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 1, "Almanac", sizeof(SNvAlmanacCollection), NoTime,
                                    nullptr, nullptr, Answer, nullptr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 2, "Ephemeris", sizeof(SNvEphemerisCollection),
                                    NoTime, nullptr, nullptr, Answer, nullptr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 3, "Ionosphere", sizeof(SNvIonosphere), NoTime,
                                    nullptr, nullptr, Answer, nullptr, nullptr),
                  ENvOk);
        // This kind brings its own callbacks instead of Answer, so gRequired[3] has no influence
        // on it.
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 4, "LTEphemeris", NvLteDataSize(), NvLteGetTime,
                                    NvLteSet, NvLteClear, NvLteIsRequired, NvLteIsExpired, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 10, "Bits", 16, NoTime, nullptr, nullptr, Answer,
                                    nullptr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm_.get(), 11, "TLM", sizeof(SNvTlmCollection), NoTime,
                                    nullptr, nullptr, Answer, nullptr, nullptr),
                  ENvOk);
        // 0x60F is bits 0 to 3, 9 and 10, which are exactly the six ids registered above: 1, 2, 3,
        // 4, 10 and 11.
        ASSERT_EQ(NvAdmSetEnabledKinds(adm_.get(), 0x60F), ENvOk);
        // The size is known only at run time, so raw storage is allocated here and initialised by
        // NvPredictInit. The deleter only returns the memory; TearDown has to run the destructor.
        info_.reset(static_cast<uint8_t*>(::operator new(NvPredictGetContextSize())));
        ASSERT_EQ(NvPredictInit(info_.get(), adm_.get(), 60), ENvOk);

        RinexNavFile nav;
        ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));
        auto* ephemeris = Active<SNvEphemerisCollection>(kEphemerisFmDownloadCheck);
        for (const RinexNavRecord& r : nav.records) {
            // Ephemerides from after the test's moment are left out, and the PRN bound keeps the
            // array index valid.
            if (r.toe > kTow || r.prn < 1 || r.prn > 32) continue;
            // Keeps the latest record per satellite. The packed toe counts units of 16 s, so it is
            // scaled before comparing: a stored 34200 means 547200 s and gives way to a record at
            // 554400 s. On equal times the first record stays. A svId of 0 marks an empty slot.
            if (ephemeris->ephemeris[r.prn].svId == 0 ||
                ephemeris->ephemeris[r.prn].toe * 16 < r.toe)
                ephemeris->ephemeris[r.prn] = PackBroadcast(r);
        }
        ephemeris->count = 32;

        record_ = std::make_unique<SNvNavRecord>();
        const double lausanne[3] = {46.5197 * kDeg, 6.6323 * kDeg, 500.0};
        NvGeodeticToEcef(lausanne, record_->reference_ecef);
        // The navigation record and the engine context below share this one prediction object, so
        // clearing its cache in Require affects both.
        record_->sat_database = info_.get();
        // The context gets raw pointers while the fixture keeps ownership; TearDown takes them
        // back.
        c_->navRecord = record_.get();
        c_->admRecord = adm_.get();
        c_->predictedSatInfo = info_.get();
        c_->working.elevationLimitRad = 5.0 * kDeg;
        c_->working.aidingDisable = 0;
        c_->working.bitsEnable = 0;
        c_->snapRequest.timeTag.week = 2190;
        c_->snapRequest.timeTag.seconds = kTow;

        // The sky from ephemeris; the highest three are the test's
        // satellites. The third gets an almanac entry: while its ephemeris is
        // required (stale), its orbit comes from the almanac.
        const std::vector<int> sky = Above();
        // Three satellites get roles of their own, and at least three more must remain for the TLM
        // test's loop over all the others.
        ASSERT_GE(sky.size(), 6u);
        a_ = sky[0];
        b_ = sky[1];
        other_ = sky[2];
        for (int prn : sky) aboveMask_ |= Bit(prn);
        auto* almanac = Active<SNvAlmanacCollection>(kAlmanacFmDownloadCheck);
        for (const RinexNavRecord& r : nav.records) {
            // Only this satellite gets an almanac entry, which the almanac test relies on as well.
            // Later records in the file overwrite earlier ones, up to the test's time.
            if (r.prn == other_ && r.toe <= kTow) almanac->almanac[other_] = PackAlmanac(r);
        }
        almanac->week = 2190;
        NvAidingAlmanacCount(almanac);
        const std::vector<int> again = Above();
        EXPECT_EQ(again, sky) << "a second look within the cache's age";
    }
    // The context is declared before the records, so it is destroyed after them; its pointers are
    // cleared here so that it does not hold freed memory. The explicit destructor call must come
    // while info_ still owns the storage.
    void TearDown() override {
        NvLteClear(Active<SNvLteData>(0x8), 0);
        Info()->~SNvPredictedSatInfo();
        c_->navRecord = nullptr;
        c_->admRecord = nullptr;
        c_->predictedSatInfo = nullptr;
    }

    // T is not checked against the kind, so the caller must name the type the kind was registered
    // with. A failed look-up is recorded as a test failure but does not stop the test.
    template <typename T>
    T* Active(uint32_t kind) {
        void* record = nullptr;
        EXPECT_EQ(NvAdmGetActiveData(adm_.get(), kind, &record), ENvOk);
        return static_cast<T*>(record);
    }
    SNvPredictedSatInfo* Info() { return reinterpret_cast<SNvPredictedSatInfo*>(info_.get()); }

    // Satellites above the limit, highest first, with their sources.
    std::vector<int> Above() {
        SNvSatPredictionList list{};
        const SNvGpsTime t{2190, kTow, 0};
        EXPECT_EQ(
            NvNavListSatsAboveMask(record_.get(), &t, c_->working.elevationLimitRad, &list, 11),
            ENvOk);
        std::vector<std::pair<int, int>> byElevation;
        for (uint32_t i = 0; i < list.count; ++i) {
            // Negating the elevation makes an ascending sort put the highest first: 71 and 40
            // become -71 and -40. Equal elevations fall back to the lower PRN, which keeps the
            // choice of a_, b_ and other_ repeatable.
            byElevation.push_back(
                {-static_cast<int>(list.entries[i].elevation), list.entries[i].prn});
            sources_[list.entries[i].prn] = list.entries[i].source;
        }
        std::sort(byElevation.begin(), byElevation.end());
        std::vector<int> out;
        for (const auto& [elevation, prn] : byElevation) out.push_back(prn);
        return out;
    }

    // The manager's answers change: cached ranges (and their sources) go.
    void Require(uint32_t kindIndex, uint32_t satellites) {
        // Replaces the kind's whole mask rather than adding to it. Without the cache clear that
        // follows, a satellite could keep the orbit source chosen under the old answers.
        gRequired[kindIndex] = satellites;
        NvPredictCacheClear(Info());
    }
    // The words the aiding-while-tracking flow plans its downloads from (an
    // earlier copy of its own never saw the check's marks).
    uint32_t Subframes(uint32_t index) { return c_->flowInputs.sfNeed[index].required.load(); }
    uint32_t Tlm() { return c_->flowInputs.tlmRequired.load(); }
    // TLM entries are indexed by PRN - 1, unlike the ephemeris and almanac arrays, which are
    // indexed by PRN. The age must not exceed kTow because the subtraction is unsigned; 216001
    // gives a time of 338399.
    void SetTlm(int prn, uint32_t ageS) {
        SNvTlmEntry& e = Active<SNvTlmCollection>(kTlm)->entries[prn - 1];
        e.svId = static_cast<uint8_t>(prn);
        e.state = 1;
        e.time = SNvGpsTime{2190, kTow - ageS, 0};
    }

    NvLogSinkCapture log_;
    nvtest::NvCoreTestContext c_;
    nvtest::AdmPtr adm_;
    // Matches the plain operator new in SetUp and runs no destructor.
    struct Deleter {
        void operator()(uint8_t* p) const { ::operator delete(p); }
    };
    std::unique_ptr<uint8_t, Deleter> info_;
    std::unique_ptr<SNvNavRecord> record_;
    int a_ = 0, b_ = 0, other_ = 0;
    uint32_t aboveMask_ = 0;
    uint32_t sources_[33] = {};
};

// Kind indexes of the manager (kind id - 1).
constexpr uint32_t kAlmanacKind = 0, kEphemerisKind = 1, kIonosphereKind = 2, kBitsKind = 9,
                   kTlmKind = 10;

TEST(DownloadMarks, SubframeMarksCoverSubframesOneToThreeOfPrn1To32) {
    auto flow = std::make_unique<SNvFlowInputs>();
    // The subframe argument is zero-based, so 2 is subframe 3, and PRN 32 exercises the top bit of
    // the word.
    ASSERT_EQ(NvFmSubframeDownloadMark(flow.get(), 32, 2, true), ENvOk);
    EXPECT_TRUE(NvFmSubframeDownloadIsMarked(flow.get(), 32, 2));
    EXPECT_FALSE(NvFmSubframeDownloadIsMarked(flow.get(), 32, 1));
    EXPECT_EQ(NvFmSubframeDownloadMark(flow.get(), 33, 0, true), ENvInvalidArgument);
}

TEST(DownloadMarks, TlmMarksCoverPrn1To32) {
    auto context = std::make_unique<SNvEngineContext>();
    for (uint8_t prn : {1, 17, 32}) {
        EXPECT_EQ(NvFmTlmDownloadMark(context.get(), prn, 1), ENvOk);
        EXPECT_EQ(NvFmTlmDownloadIsMarked(context.get(), prn), 1u);
    }
    // PRNs 1, 17 and 32 give bits 0, 16 and 31, together 0x80010001.
    EXPECT_EQ(context->flowInputs.tlmRequired.load(), 1u | 1u << 16 | 1u << 31);
    // Unlike the subframe mark, which rejects PRN 33 with an error, this call reports success and
    // changes nothing.
    EXPECT_EQ(NvFmTlmDownloadMark(context.get(), 33, 1), ENvOk);
    EXPECT_EQ(NvFmTlmDownloadIsMarked(context.get(), 33), 0u);
    EXPECT_EQ(context->flowInputs.tlmRequired.load(), 1u | 1u << 16 | 1u << 31)
        << "no bit for PRN 33";
    EXPECT_EQ(NvFmTlmDownloadMark(context.get(), 17, 0), ENvOk);
    EXPECT_EQ(NvFmTlmDownloadIsMarked(context.get(), 17), 0u);
}

TEST_F(DownloadCheck, EphemerisOrbitsMarkTheSubframesOfSatellitesStillRequired) {
    // Finds the lowest PRN that is not in the sky; it needs at least one such PRN between 1 and
    // 32.
    int low = 1;
    while (aboveMask_ & Bit(low)) ++low;
    // Marks left from before: a satellite below the limit loses all of them,
    // one whose data is not required loses its subframes.
    NvFmTlmDownloadMark(c_.get(), static_cast<uint8_t>(low), 1);
    for (uint32_t k = 0; k < 3; ++k) {
        NvFmSubframeDownloadMark(&c_->flowInputs, static_cast<uint8_t>(low), k, true);
        NvFmSubframeDownloadMark(&c_->flowInputs, static_cast<uint8_t>(b_), k, true);
    }
    // A fresh ephemeris whose bits are still wanted.
    c_->working.bitsEnable = 0x2;
    // No ephemeris is required here, so a_ is still seen on its ephemeris and the need for its
    // subframes comes from the Bits answer alone.
    Require(kBitsKind, Bit(a_));
    ASSERT_EQ(NvFmCheckEphemerisRequired(c_.get()), ENvOk);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Subframes(k), Bit(a_)) << k << ": b cleared, the one below the limit cleared";
    }
    EXPECT_EQ(Tlm() & Bit(low), 0u);
    // The need is reported under the ephemeris kind, although it was the Bits kind that raised it.
    EXPECT_EQ(c_->aidingRequiredMask.load(), kEphemerisFmDownloadCheck);
    EXPECT_TRUE(log_.Traced("aDX,Bits," + std::to_string(a_)));
    // Without BITS-ENABLE the bits are not asked about.
    c_->working.bitsEnable = 0;
    // Reset so that a bit found afterwards can only come from the second call.
    c_->aidingRequiredMask = 0;
    ASSERT_EQ(NvFmCheckEphemerisRequired(c_.get()), ENvOk);
    // The marks a_ received from the first call are taken away again once nothing requires them.
    EXPECT_EQ(Subframes(0), 0u);
    EXPECT_EQ(c_->aidingRequiredMask.load(), 0u);
}

// A stale ephemeris is required and the satellite is seen on its almanac.
TEST_F(DownloadCheck, AnotherOrbitSourceAsksForSubframesAndTheTlmWordByItsAge) {
    struct Case {
        const char* name;
        int tlmAgeS;  // -1: no valid entry
        bool tlmMarked;
        bool tlmRequired;  // 0x400 in aidingRequiredMask
        const char* trace;
    };
    // The rows pin the age limit: 216000 s, or 60 hours, is still fresh, and one second more is
    // old. An old word adds the TLM kind to the mask, giving 0x402, while a missing word sets the
    // download mark but leaves the mask at 0x2.
    const Case cases[] = {
        {"fresh TLM word: no TLM download", 216000, false, false, nullptr},
        {"old TLM word: TLM download", 216001, true, true, "aDZ,"},
        {"no TLM word: TLM download", -1, true, false, nullptr},
    };
    // The manager never requires TLM in this test, so the TLM marks come only from the age or
    // absence of the word.
    Require(kEphemerisKind, Bit(other_));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        *Active<SNvTlmCollection>(kTlm) = SNvTlmCollection{};
        if (k.tlmAgeS >= 0) SetTlm(other_, static_cast<uint32_t>(k.tlmAgeS));
        c_->flowInputs.tlmRequired = 0;
        // Marks must be cleared between rows, because a satellite already marked is not traced
        // again, as the end of the test shows.
        for (auto& n : c_->flowInputs.sfNeed) n.required = 0;
        c_->aidingRequiredMask = 0;
        log_.records.clear();
        ASSERT_EQ(NvFmCheckEphemerisRequired(c_.get()), ENvOk);
        for (uint32_t k3 = 0; k3 < 3; ++k3) EXPECT_EQ(Subframes(k3), Bit(other_));
        EXPECT_EQ(Tlm(), k.tlmMarked ? Bit(other_) : 0u);
        EXPECT_EQ(c_->aidingRequiredMask.load(),
                  kEphemerisFmDownloadCheck | (k.tlmRequired ? kTlm : 0u));
        EXPECT_TRUE(log_.Traced("aDY," + std::to_string(other_)));
        if (k.trace != nullptr) {
            EXPECT_TRUE(log_.Traced(k.trace + std::to_string(other_)));
        }
    }
    // Already marked: only the kind is asked for again.
    c_->aidingRequiredMask = 0;
    // The last row's aDY trace would otherwise still be found. The marks themselves are kept on
    // purpose.
    log_.records.clear();
    ASSERT_EQ(NvFmCheckEphemerisRequired(c_.get()), ENvOk);
    EXPECT_EQ(Subframes(0), Bit(other_));
    EXPECT_EQ(c_->aidingRequiredMask.load(), kEphemerisFmDownloadCheck);
    EXPECT_FALSE(log_.Traced("aDY,"));
}

TEST_F(DownloadCheck, TlmIsMarkedForEphemerisOrbitsWhoseWordIsRequiredOrMissing) {
    // Both words are equally young, so only the manager's answer separates a_ from b_.
    SetTlm(a_, 10);  // valid and required
    SetTlm(b_, 10);  // valid, not required
    // Written directly, since the Require call on the next line clears the cache for both changes.
    gRequired[kTlmKind] = Bit(a_);
    Require(kEphemerisKind, Bit(other_));  // seen on its almanac: left alone
    NvFmTlmDownloadMark(c_.get(), static_cast<uint8_t>(b_), 1);
    // This earlier mark must survive, whereas the one on b_ must be removed by the check.
    NvFmTlmDownloadMark(c_.get(), static_cast<uint8_t>(other_), 1);
    ASSERT_EQ(NvFmCheckTlmRequired(c_.get()), ENvOk);
    EXPECT_EQ(Tlm() & Bit(a_), Bit(a_));
    EXPECT_EQ(Tlm() & Bit(b_), 0u);
    EXPECT_EQ(Tlm() & Bit(other_), Bit(other_));
    EXPECT_EQ(Tlm() & ~aboveMask_, 0u);
    EXPECT_TRUE(log_.Traced("aDW," + std::to_string(a_)));
    // Every other ephemeris satellite above has no valid word.
    for (int prn = 1; prn <= 32; ++prn) {
        if (prn == a_ || prn == b_ || prn == other_ || (aboveMask_ & Bit(prn)) == 0) continue;
        EXPECT_EQ(Tlm() & Bit(prn), Bit(prn)) << prn;
        EXPECT_TRUE(log_.Traced("aDV," + std::to_string(prn))) << prn;
    }
    // The ephemeris of other_ is required too, but this check reports only its own kind.
    EXPECT_EQ(c_->aidingRequiredMask.load(), kTlm);
}

TEST_F(DownloadCheck, AlmanacMaskCoversSatellitesOneToThirtyTwo) {
    // A leftover bit for PRN 1: the exact comparison below shows that the check replaces the mask
    // instead of adding to it.
    c_->flowInputs.almanacRequiredMask = 0x1;
    gRequired[kAlmanacKind] = Bit(other_) | Bit(32);
    EXPECT_EQ(NvFmCheckAlmanacRequired(c_.get()), ENvOk);
    EXPECT_EQ(c_->flowInputs.almanacRequiredMask.load(), Bit(other_) | Bit(32));
    EXPECT_EQ(c_->aidingRequiredMask.load(), kAlmanacFmDownloadCheck);
    EXPECT_TRUE(log_.Traced("aDT," + std::to_string(other_))) << "the working almanac holds it";
    // PRN 32 is required but has no entry in the working almanac, so it is traced under a
    // different tag from other_.
    EXPECT_TRUE(log_.Traced("aDU,32"));
}

TEST_F(DownloadCheck, IonosphereIsRequiredByTheManagerOrByOldUtcParameters) {
    struct Case {
        const char* name;
        uint32_t required;  // the manager's answer
        uint32_t utc;       // week in the low half, leap seconds in the third byte
        bool want;
    };
    // The packed value for week 2190 and 18 leap seconds is 0x12088E: 0x88E in the low half and
    // 0x12 in the third byte. Each later row breaks one condition of the first, so each cause is
    // tested alone.
    const Case cases[] = {
        {"current UTC parameters, not required", 0, 2190 | (18u << 16), false},
        {"required by the manager", 1, 2190 | (18u << 16), true},
        {"no leap seconds", 0, 2190, true},
        {"week before the snapshot's", 0, 2189 | (18u << 16), true},
        {"no week", 0, 18u << 16, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        gRequired[kIonosphereKind] = k.required;
        NvTimeUtcParamsSet(k.utc);
        c_->aidingRequiredMask = 0;
        c_->flowInputs.ionosphereRequired = 0;
        EXPECT_EQ(NvFmCheckIonosphereRequired(c_.get()), ENvOk);
        EXPECT_EQ(c_->aidingRequiredMask.load(), k.want ? kIonosphere : 0u);
        EXPECT_EQ(c_->flowInputs.ionosphereRequired.load(), k.want ? 1u : 0u);
    }
    // The UTC parameters are set without a context and so outlive the fixture; they are put back
    // to zero for whatever test runs next.
    NvTimeUtcParamsSet(0);
}

TEST_F(DownloadCheck, DisabledKindsAreNotChecked) {
    // Every kind is required for every satellite and the UTC parameters are empty, so a zero
    // result can come only from the disable mask.
    for (uint32_t& r : gRequired) r = 0xFFFFFFFF;
    NvTimeUtcParamsSet(0);
    c_->working.aidingDisable =
        kAlmanacFmDownloadCheck | kEphemerisFmDownloadCheck | kIonosphere | kTlm | 0x1000;
    EXPECT_EQ(NvFmCheckEphemerisRequired(c_.get()), ENvOk);
    EXPECT_EQ(NvFmCheckTlmRequired(c_.get()), ENvOk);
    EXPECT_EQ(NvFmCheckAlmanacRequired(c_.get()), ENvOk);
    EXPECT_EQ(NvFmCheckIonosphereRequired(c_.get()), ENvOk);
    EXPECT_EQ(c_->aidingRequiredMask.load(), 0u);
    // The combined value is zero only if neither a subframe 1 mark nor a TLM mark was set.
    EXPECT_EQ(Subframes(0) | Tlm(), 0u);
    // The ionosphere alone disabled is still checked through the UTC parameters.
    c_->working.aidingDisable = kIonosphere;
    EXPECT_EQ(NvFmCheckIonosphereRequired(c_.get()), ENvOk);
    EXPECT_EQ(c_->aidingRequiredMask.load(), kIonosphere);
    // The four checks share one signature, so they can be looped over as function pointers; each
    // must refuse a null context with an error.
    for (auto check : {NvFmCheckEphemerisRequired, NvFmCheckTlmRequired, NvFmCheckAlmanacRequired,
                       NvFmCheckIonosphereRequired})
        EXPECT_EQ(check(nullptr), ENvInvalidArgument);
}

}  // namespace
