// The navigation's way to the satellite state service: with no service
// installed every question fails cleanly and the navigation goes on without
// satellites; an installed table is the one reached until it is taken out.
// (This program installs no fake: the navigation tests that do reach theirs.)
#include "NvSatStateService.h"

#include <gtest/gtest.h>

#include <memory>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "trnPredict.h"

namespace {
namespace nvsatstateservice_test {

namespace {

int gIonosphereCalls = 0;
void* gIonosphereInfo = nullptr;

NvStatus CountIonosphere(void* info, const SNvIonosphere** record) {
    ++gIonosphereCalls;
    gIonosphereInfo = info;
    *record = nullptr;
    return ENvOk;
}

class SatStateServiceTest : public ::testing::Test {
protected:
    // Other tests of the program install a fake before main: each case
    // starts without a service and leaves theirs as it found it.
    void SetUp() override {
        log_.Install();
        before_ = NvSatStateServiceGet();
        NvSatStateServiceInstall(nullptr);
    }
    void TearDown() override { NvSatStateServiceInstall(before_); }
    NvLogSinkCapture log_;
    const SNvSatStateService* before_ = nullptr;
};

TEST_F(SatStateServiceTest, WithoutAServiceEveryQuestionIsRefused) {
    const SNvSatStateService* s = NvSatStateServiceGet();
    ASSERT_NE(s, nullptr);
    int info = 0;
    SNvSatState state{};
    const double rx[3] = {4.3e6, 0.5e6, 4.6e6}, geo[3] = {0.8, 0.1, 500.0};
    const SNvGpsTime time{2190, 554400, 0};
    uint32_t used = 99;
    double range = -1.0;
    EXPECT_EQ(s->satellite(&info, 5, &state, rx, geo, &time, 0xB, &used, 0, 0), ENvInvalidArgument);
    EXPECT_EQ(s->satelliteWithPropagation(&info, 5, &state, rx, geo, &time, 0xB, &used, 0, 0, 0),
              ENvInvalidArgument);
    EXPECT_EQ(s->satelliteRange(&info, 5, &state, rx, geo, &time, &range, 0xB, &used),
              ENvInvalidArgument);
    EXPECT_EQ(s->clearForce(&info), ENvInvalidArgument);
    const SNvIonosphere stale{};
    const SNvIonosphere* record = &stale;
    EXPECT_EQ(s->getIonosphere(&info, &record), ENvInvalidArgument);
    EXPECT_EQ(record, nullptr);
}

// The navigation reset, the list above the mask and the full prediction
// each run to their own "nothing found" answer.
TEST_F(SatStateServiceTest, NavigationWithoutAServiceFindsNoSatellite) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[NvNavGetRecordSize()]);
    auto* nav = reinterpret_cast<SNvNavRecord*>(bytes.get());
    uint8_t pad[256];
    int database = 0;
    EXPECT_EQ(NvNavReset(nav, pad, sizeof pad, &database, 0.0f, 4.3e6, 0.5e6, 4.6e6, nullptr, 0, 0,
                         nullptr, 1, 0, 0, 0),
              -1);
    const SNvGpsTime time{2190, 554400, 0};
    SNvSatPredictionList list{};
    list.count = 7;
    EXPECT_EQ(NvNavListSatsAboveMask(nav, &time, 0.0, &list, 0xB), ENvOk);
    EXPECT_EQ(list.count, 0);
    list.count = 7;
    EXPECT_EQ(NvNavPredictVisibleSatellites(nav, &time, 0.0, &list, 0xB, 1, 0), ENvGeneralError);
    EXPECT_EQ(list.count, 0);
}

TEST_F(SatStateServiceTest, InstalledServiceIsReachedUntilTakenOut) {
    const SNvSatStateService* none = NvSatStateServiceGet();
    SNvSatStateService counting = *none;
    counting.getIonosphere = CountIonosphere;
    NvSatStateServiceInstall(&counting);
    EXPECT_EQ(NvSatStateServiceGet(), &counting);

    std::unique_ptr<uint8_t[]> bytes(new uint8_t[NvNavGetRecordSize()]);
    uint8_t pad[256];
    int database = 0;
    gIonosphereCalls = 0;
    NvNavReset(bytes.get(), pad, sizeof pad, &database, 0.0f, 4.3e6, 0.5e6, 4.6e6, nullptr, 0, 0,
               nullptr, 1, 0, 0, 0);
    EXPECT_EQ(gIonosphereCalls, 1);
    EXPECT_EQ(gIonosphereInfo, &database);

    NvSatStateServiceInstall(nullptr);
    EXPECT_EQ(NvSatStateServiceGet(), none);
}

}  // namespace

}  // namespace nvsatstateservice_test
}  // namespace
