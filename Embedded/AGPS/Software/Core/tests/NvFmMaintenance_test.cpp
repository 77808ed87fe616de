// MANT's pass on a kind of fakes and the virtual clock: how long it sleeps,
// which request keys it sends, the cancel and the repeat after the pending
// period, and the saves that run on every pass.
#include <gtest/gtest.h>

#include "NvAdmTestSupport.h"
#include "NvCoreTestContext.h"
#include "NvFmCompanions.h"
#include "NvOsClock.h"

namespace {

constexpr uint32_t kEphemerisFmMaintenance = 0x2;
constexpr int32_t kUpdatePeriodS = 7200;
constexpr int32_t kPendingPeriodS = 300;

bool gRequiredFmMaintenance = false;
SNvGpsTime gDataTime{};

NvStatus DataTime(void*, SNvGpsTime* out) {
    *out = gDataTime;
    return ENvOk;
}
NvStatus Required(void*, const SNvGpsTime*, int32_t, uint32_t, uint32_t* out) {
    *out = gRequiredFmMaintenance ? 1u : 0u;
    return ENvOk;
}

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        gRequiredFmMaintenance = false;
        adm = nvtest::NewAdmRecord();
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 2, "Ephemeris", 16, DataTime, nullptr, nullptr,
                                    Required, nullptr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 2, 14400, kUpdatePeriodS, kPendingPeriodS, 0), ENvOk);
        ASSERT_EQ(NvAdmSetRequestKeys(adm.get(), 2, 0x8001, 0x8018), ENvOk);
        ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), kEphemerisFmMaintenance), ENvOk);
        c = std::make_unique<nvtest::NvCoreTestContext>();
        auto* m = static_cast<SNvCommManager*>((*c)->commMgr);
        for (uint32_t key : {0x8001u, 0x8018u})
            ASSERT_EQ(NvCommAttachProtocol(m, key, "REC"), ENvOk);
        (*c)->admRecord = adm.get();
        // After the front end's bring-up, which sleeps on the clock.
        NvOsClockInstall(&clock);
    }
    void TearDown() override {
        (*c)->admRecord = nullptr;
        NvOsClockInstall(nullptr);
        c.reset();
    }
    SNvGpsTime Now() {
        SNvGpsTime t{};
        NvTimeNow(&t);
        return t;
    }
    // Stores data now, so that the kind is next due after the update period.
    void StoreNow() {
        gDataTime = Now();
        uint32_t refreshed = 0;
        ASSERT_EQ(NvAdmRefreshTimes(adm.get(), kEphemerisFmMaintenance, &gDataTime, &refreshed),
                  ENvOk);
    }
    std::vector<uint16_t> Keys() {
        std::vector<uint16_t> keys;
        for (uint16_t k : {uint16_t{0x8001}, uint16_t{0x8018}}) {
            for (const auto& m : nvtest::NvSentMessages::Get().With(k)) keys.push_back(m.key);
        }
        return keys;
    }

    NvOsVirtualClock clock{1640995200LL * 1000000000LL};  // 2022-01-01
    nvtest::AdmPtr adm;
    std::unique_ptr<nvtest::NvCoreTestContext> c;
    SNvMaintenanceState m{0, 0, 0, 0, 3600};
};

TEST_F(Maintenance, SleepsAnHourWithNothingDueAndAMinuteBeforeADueKind) {
    StoreNow();
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(m.sleep, 3600u);
    EXPECT_TRUE(Keys().empty());
    clock.Advance(uint64_t(kUpdatePeriodS - 10) * 1000000000ULL);
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(m.sleep, 60u) << "due in 10 s";
}

TEST_F(Maintenance, RequestsWithTheFirstKeyThenRepeatsWithTheRegularOneAfterThePendingPeriod) {
    gRequiredFmMaintenance = true;
    (*c)->timeAided = 1;
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x8018});
    EXPECT_EQ(m.sent, 1u);
    // Still waiting for the answer: not asked again.
    clock.Advance(60ULL * 1000000000ULL);
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(Keys().size(), 1u);
    EXPECT_LE(m.sleep, uint32_t(kPendingPeriodS));
    // The request expired and the kind is still required: asked again.
    clock.Advance(uint64_t(kPendingPeriodS) * 1000000000ULL);
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{0x8001, 0x8018}));
    // Expired but no longer required: cancelled, not repeated.
    gRequiredFmMaintenance = false;
    clock.Advance(uint64_t(kPendingPeriodS + 1) * 1000000000ULL);
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(Keys().size(), 2u);
    uint32_t requested = 0;
    ASSERT_EQ(NvAdmGetRequested(adm.get(), kEphemerisFmMaintenance, &requested), ENvOk);
    EXPECT_EQ(requested, 0u);
}

TEST_F(Maintenance, BeforeTimeAidingOnlySleepsAfterARequestButStillSaves) {
    gRequiredFmMaintenance = true;
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    ASSERT_EQ(m.sent, 1u);
    clock.Advance(uint64_t(kPendingPeriodS + 1) * 1000000000ULL);
    (*c)->mantSaveRequest = 0x4;
    ASSERT_EQ(NvFmMaintenancePass(c->get(), &m), ENvOk);
    EXPECT_EQ(Keys().size(), 1u) << "no time aiding yet: no new request";
    EXPECT_GE(m.sleep, 60u);
    EXPECT_EQ((*c)->mantSaveRequest.load(), 0u) << "the drift save is not dropped";
}

}  // namespace
