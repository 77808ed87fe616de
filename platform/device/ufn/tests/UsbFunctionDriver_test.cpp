#include <gtest/gtest.h>

#include "UsbFunctionDriver.h"

namespace {

class UsbFunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver_.Activate());
        ASSERT_EQ(NvOsDeviceOpen("UFN1:", &h_), ENvOk);
    }
    void TearDown() override { NvOsDeviceClose(&h_); }
    // The platform error; the record in *record.
    uint32_t Send(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>* record,
                  uint32_t outSize = kUfnRecordSize) {
        std::vector<uint8_t> out(outSize, 0xCC);
        uint32_t returned = 0;
        NvOsIoControl(h_, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()), out.data(),
                      outSize, &returned);
        uint32_t platform = 0;
        NvOsLastError(&platform);
        if (record) *record = out;
        return platform;
    }
    static std::u16string Name(const std::vector<uint8_t>& record) {
        return UsbFunctionField(record.data() + kUfnNameOffset, kUfnNameUnits);
    }
    UsbFunctionDriver driver_;
    NvOsHandle h_ = 0;
};

TEST_F(UsbFunctionTest, EnumerationWalksTheClientsInOrderThenEnds) {
    std::vector<uint8_t> record;
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_RESTART, {}, nullptr, 0), 0u);
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_NEXT, {}, &record), 0u);
    EXPECT_EQ(Name(record), u"Mass_Storage_Class");
    EXPECT_EQ(UsbFunctionField(record.data() + kUfnDescriptionOffset, kUfnDescriptionUnits),
              u"Mass Storage Class");
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_NEXT, {}, &record), 0u);
    EXPECT_EQ(Name(record), u"Serial_Class");
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_NEXT, {}, &record), kDriverErrorNoMoreItems);
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_RESTART, {}, nullptr, 0), 0u);
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_NEXT, {}, &record, kUfnRecordSize - 1),
              kDriverErrorBufferTooSmall);
    // A refused record does not move the enumeration on.
    EXPECT_EQ(Send(IOCTL_UFN_ENUMERATE_NEXT, {}, &record), 0u);
    EXPECT_EQ(Name(record), u"Mass_Storage_Class");
}

TEST_F(UsbFunctionTest, ChangeMakesTheNamedClientCurrent) {
    std::vector<uint8_t> record;
    EXPECT_EQ(Send(IOCTL_UFN_GET_CURRENT, {}, &record), 0u);
    EXPECT_EQ(Name(record), u"Serial_Class");
    std::vector<uint8_t> name = UsbFunctionRecord({u"Mass_Storage_Class", u""});
    name.resize(256);
    EXPECT_EQ(Send(IOCTL_UFN_CHANGE_CURRENT, name, nullptr, 0), 0u);
    EXPECT_EQ(driver_.Current(), 0u);
    EXPECT_EQ(Send(IOCTL_UFN_GET_CURRENT, {}, &record), 0u);
    EXPECT_EQ(Name(record), u"Mass_Storage_Class");
    std::vector<uint8_t> unknown = UsbFunctionRecord({u"Mass_Storage", u""});
    unknown.resize(256);
    EXPECT_EQ(Send(IOCTL_UFN_CHANGE_CURRENT, unknown, nullptr, 0), 87u);
    EXPECT_EQ(Send(IOCTL_UFN_CHANGE_CURRENT, {}, nullptr, 0), 87u);
    EXPECT_EQ(driver_.Current(), 0u);
}

TEST_F(UsbFunctionTest, TextsThatFillTheirFieldsHaveNoTerminatorAndStayInside) {
    const std::u16string longName(200, u'N');
    const std::u16string longDescription(300, u'D');
    driver_.SetClients({{longName, longDescription}, {u"Serial_Class", u"x"}}, 0);
    std::vector<uint8_t> record;
    ASSERT_EQ(Send(IOCTL_UFN_GET_CURRENT, {}, &record), 0u);
    // The name fills bytes 0..255 and the description 256..755, edge to edge.
    EXPECT_EQ(record[254], 'N');
    EXPECT_EQ(record[256], 'D');
    EXPECT_EQ(record[754], 'D');
    EXPECT_EQ(Name(record), std::u16string(128, u'N'));
    EXPECT_EQ(UsbFunctionField(record.data() + kUfnDescriptionOffset, kUfnDescriptionUnits),
              std::u16string(250, u'D'));
    // The unterminated name field selects the client whose name it holds.
    std::vector<uint8_t> name(record.begin(), record.begin() + 256);
    driver_.SetClients({{u"Serial_Class", u"x"}, {longName, longDescription}}, 0);
    EXPECT_EQ(Send(IOCTL_UFN_CHANGE_CURRENT, name, nullptr, 0), 0u);
    EXPECT_EQ(driver_.Current(), 1u);
}

}  // namespace
