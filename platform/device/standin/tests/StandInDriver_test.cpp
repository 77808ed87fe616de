// The shared base of the small stand-in drivers: activation under the
// device name, opens, the request log and the fault hooks.
#include <gtest/gtest.h>

#include "NvOsSystemServices.h"
#include "StandInDriver.h"

namespace {

// Answers code 7 with its input reversed; streams echo their sizes.
class EchoDriver : public StandInDriver {
public:
    explicit EchoDriver(bool exclusive) : StandInDriver("EchoDriver", "ECH", 1, exclusive) {}
    int lastClosed = 0;

protected:
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override {
        if (code != 7) return kDriverErrorInvalidFunction;
        if (outSize < inSize) return kDriverErrorBufferTooSmall;
        for (uint32_t i = 0; i < inSize; ++i) out[i] = in[inSize - 1 - i];
        *returned = inSize;
        return 0;
    }
    uint32_t ServeWrite(const uint8_t*, uint32_t size, uint32_t* done) override {
        *done = size;
        return 0;
    }
    void LastClosed() override { ++lastClosed; }
};

TEST(StandInDriver, RequestsAreLoggedWithTheirBytesAndResults) {
    EchoDriver driver(false);
    ASSERT_TRUE(driver.Activate());
    NvOsHandle h = 0;
    ASSERT_EQ(NvOsDeviceOpen("ECH1:", &h), ENvOk);
    const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    uint32_t returned = 0;
    EXPECT_EQ(NvOsIoControl(h, 7, in, 8, out, 8, &returned), ENvOk);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(out[0], 8);
    EXPECT_NE(NvOsIoControl(h, 9, in, 4, out, 8, &returned), ENvOk);
    uint32_t platform = 0;
    NvOsLastError(&platform);
    EXPECT_EQ(platform, kDriverErrorInvalidFunction);
    uint32_t done = 0;
    EXPECT_EQ(NvOsDeviceWrite(h, in, 3, &done), ENvOk);
    EXPECT_EQ(done, 3u);
    EXPECT_NE(NvOsDeviceRead(h, out, 8, &done), ENvOk);  // the base has no reads

    const std::vector<DriverRequest> log = driver.Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].code, 7u);
    EXPECT_EQ(log[0].Word(0), 0x04030201u);
    EXPECT_EQ(log[0].Word(1), 0x08070605u);
    EXPECT_EQ(log[0].Word(2), 0u);  // past the input
    EXPECT_EQ(log[0].outSize, 8u);
    EXPECT_EQ(log[0].returned, 8u);
    EXPECT_EQ(log[1].error, kDriverErrorInvalidFunction);
    EXPECT_EQ(log[2].kind, DriverRequest::Kind::Write);
    EXPECT_EQ(log[2].in, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(log[3].kind, DriverRequest::Kind::Read);
    EXPECT_EQ(log[3].error, kDriverErrorInvalidFunction);
    NvOsDeviceClose(&h);
}

TEST(StandInDriver, FaultHooksFailTheChosenRequestAndRefuseOpens) {
    EchoDriver driver(false);
    ASSERT_TRUE(driver.Activate());
    NvOsHandle h = 0;
    ASSERT_EQ(NvOsDeviceOpen("ECH1:", &h), ENvOk);
    driver.FailRequest(2, 1167);
    const uint8_t in[4] = {};
    uint8_t out[4];
    uint32_t returned;
    std::vector<uint32_t> errors;
    for (int i = 0; i < 3; ++i) {
        NvOsIoControl(h, 7, in, 4, out, 4, &returned);
        uint32_t platform = 0;
        NvOsLastError(&platform);
        errors.push_back(platform);
    }
    EXPECT_EQ(errors, (std::vector<uint32_t>{0, 1167, 0}));
    driver.RefuseOpens(true);
    NvOsHandle second = 0;
    EXPECT_NE(NvOsDeviceOpen("ECH1:", &second), ENvOk);
    driver.RefuseOpens(false);
    EXPECT_EQ(NvOsDeviceOpen("ECH1:", &second), ENvOk);
    EXPECT_EQ(driver.OpenCount(), 2u);
    NvOsDeviceClose(&second);
    NvOsDeviceClose(&h);
    EXPECT_EQ(driver.OpenCount(), 0u);
    EXPECT_EQ(driver.lastClosed, 1);
}

TEST(StandInDriver, AnExclusiveDeviceTakesOneOpenAndDeactivationClosesIt) {
    EchoDriver driver(true);
    ASSERT_TRUE(driver.Activate());
    EXPECT_EQ(driver.DeviceName(), "ECH1:");
    NvOsHandle first = 0, second = 0;
    ASSERT_EQ(NvOsDeviceOpen("ECH1:", &first), ENvOk);
    EXPECT_NE(NvOsDeviceOpen("ECH1:", &second), ENvOk);
    // A second driver of the same name cannot take the table entry.
    EchoDriver twin(true);
    EXPECT_FALSE(twin.Activate());
    driver.Deactivate();
    EXPECT_EQ(driver.OpenCount(), 0u);
    EXPECT_EQ(driver.lastClosed, 1);
    const uint8_t in[4] = {};
    uint8_t out[4];
    EXPECT_NE(NvOsIoControl(first, 7, in, 4, out, 4, nullptr), ENvOk);
    NvOsDeviceClose(&first);
    EXPECT_EQ(NvOsDriverFindActive("ECH1:"), 0u);
    // Gone from the table, so the twin can take its place.
    EXPECT_TRUE(twin.Activate());
}

}  // namespace
