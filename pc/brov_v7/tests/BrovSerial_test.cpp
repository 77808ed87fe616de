#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "BrovParams.h"
#include "BrovTestSupport.h"
#include "SerialTextExample.h"

namespace {

using namespace brovtest;

class SerialTest : public ::testing::Test {
protected:
    SerialTest() {
        params.SetLocalTimeProvider(SerialExampleTime);
        params.SetMacProvider([this](std::array<uint8_t, 6>* mac) {
            *mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            return macWorks;
        });
    }
    std::string Next() {
        char text[kSerialTextSize];
        params.NextSerialNumber(text, sizeof text);
        return text;
    }
    bool macWorks = true;
    RecordingNotice notice;
    BrovParams params{&notice};
};

TEST_F(SerialTest, WorkedExample) {
    params.serialCustomNumber = 0x12;
    params.serialProductNumber = 0x34;
    params.serialCount = 1;
    EXPECT_EQ(Next(), kSerialExampleText);
    EXPECT_EQ(params.serialCount, 2);
    EXPECT_TRUE(notice.texts.empty());
}

TEST_F(SerialTest, TextsForEachAddressChoice) {
    struct Case {
        const char* name;
        BrovSerialOptions options;
        bool macWorks;
        const char* text;
    } cases[] = {
        {"custom 0xEF",
         {0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x0203},
         true,
         "EF01001A2B3C4D5E1002050712440203"},
        {"Bluetooth beats the custom number",
         {0xEF, 0x01, 1, 0x1234, 0x56, 0x789ABC, 0, 0, 0, 7},
         true,
         "F00112345678 9ABC1002050712440007"},
        {"WiFi alone hides NAP and UAP",
         {0x00, 0x02, 0, 0x1234, 0x56, 0, 1, 0xA1B2C3, 0x0D0E0F, 0},
         true,
         "F102A1B2C30D0E0F1002050712440000"},
        {"both: no time",
         {0x00, 0x03, 1, 0x0001, 0x02, 0x030405, 1, 0x112233, 0x445566, 0xFFFF},
         true,
         "F203000102030405112233445566FFFF"},
        {"high bits of OUI, NIC and LAP are not printed",
         {0x00, 0x04, 1, 0, 0, 0xFF123456, 1, 0xAB654321, 0xCD000001, 1},
         true,
         "F2040000001234566543210000010001"},
        {"no PC address",
         {0x42, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x10},
         false,
         "42050000000000001002050712440010"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.text;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        macWorks = c.macWorks;
        size_t notices = notice.texts.size();
        char text[kSerialTextSize + 4];
        std::memset(text, 'Z', sizeof text);
        params.MakeSerialNumber(text, sizeof text, &c.options);
        EXPECT_EQ(std::string(text), expected);
        EXPECT_EQ(text[33], 0) << "the rest of the buffer is zeroed";
        EXPECT_EQ(params.GetSerialType(&c.options),
                  static_cast<uint8_t>(std::stoi(expected.substr(0, 2), nullptr, 16)));
        if (!c.macWorks) {
            ASSERT_EQ(notice.texts.size(), notices + 1);
            EXPECT_EQ(notice.texts.back(),
                      "It failed to get MAC address from PC.\nIt will use "
                      "\"00-00-00-00-00-00-00-00\" instead.");
        } else {
            EXPECT_EQ(notice.texts.size(), notices);
        }
    }
}

TEST_F(SerialTest, ShortBufferGetsTheFirstCharactersOnly) {
    char text[8];
    std::memset(text, 'Z', sizeof text);
    params.MakeSerialNumber(text, 5);
    EXPECT_EQ(std::string(text, 5), "00000");
    EXPECT_EQ(text[5], 'Z');
}

TEST_F(SerialTest, AdvanceWrapsAndRespectsTheFixFlags) {
    struct Case {
        const char* name;
        uint32_t useBluetooth, fixLap, lap, useWifi, fixNic, nic;
        uint16_t count;
        uint32_t lapAfter, nicAfter;
        uint16_t countAfter;
    } cases[] = {
        {"count wraps", 0, 0, 5, 0, 0, 9, 0xFFFF, 5, 9, 0},
        {"LAP wraps, NAP and UAP stay", 1, 0, 0xFFFFFF, 0, 0, 0, 3, 0, 0, 4},
        {"fixed LAP", 1, 1, 0x10, 0, 0, 0, 3, 0x10, 0, 4},
        {"NIC wraps", 0, 0, 0, 1, 0, 0xFFFFFF, 3, 0, 0, 4},
        {"fixed NIC", 0, 0, 0, 1, 1, 0x20, 3, 0, 0x20, 4},
        {"hand-edited high bits dropped", 1, 0, 0xFF000001, 1, 0, 0x7F000002, 0, 2, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        params.useBluetoothAddress = c.useBluetooth;
        params.fixLap = c.fixLap;
        params.bluetoothLap = c.lap;
        params.bluetoothNap = 0x1234;
        params.bluetoothUap = 0x56;
        params.useWifiMacAddress = c.useWifi;
        params.fixNic = c.fixNic;
        params.wifiNic = c.nic;
        params.serialCount = c.count;
        std::string text = Next();
        char count[5];
        std::snprintf(count, sizeof count, "%.4X", c.count);
        EXPECT_EQ(text.substr(28), count);
        EXPECT_EQ(params.bluetoothLap, c.lapAfter);
        EXPECT_EQ(params.wifiNic, c.nicAfter);
        EXPECT_EQ(params.serialCount, c.countAfter);
        EXPECT_EQ(params.bluetoothNap, 0x1234);
        EXPECT_EQ(params.bluetoothUap, 0x56);
    }
}

TEST_F(SerialTest, SixteenWorkersGetSixteenCounts) {
    params.useBluetoothAddress = 1;
    params.serialCount = 0x0100;
    std::vector<std::string> texts(16);
    std::vector<std::thread> workers;
    for (int i = 0; i < 16; ++i) workers.emplace_back([this, &texts, i] { texts[i] = Next(); });
    for (auto& worker : workers) worker.join();
    std::set<std::string> counts, laps;
    for (const auto& text : texts) {
        counts.insert(text.substr(28));
        laps.insert(text.substr(10, 6));
    }
    EXPECT_EQ(counts.size(), 16u);
    EXPECT_EQ(laps.size(), 16u);
    EXPECT_EQ(params.serialCount, 0x0110);
    EXPECT_EQ(params.bluetoothLap, 16u);
}

}  // namespace
