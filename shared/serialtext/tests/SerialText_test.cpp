/*
 * Checks the serial text in both directions against tables of named cases. The formatting test
 * starts from the shared worked example and varies its address flags, so that each of the four
 * type choices is printed once. The splitting test feeds stored texts in, including a short and an
 * empty one, and compares all seven parts.
 */
#include <gtest/gtest.h>

#include "SerialText.h"
#include "SerialTextExample.h"

namespace {

TEST(SerialText, FormatsEachAddressChoice) {
    const SerialTextFields custom = SerialExampleFields();

    SerialTextFields bluetooth = custom;
    bluetooth.bluetooth = true;
    bluetooth.nap = 0x0001;
    bluetooth.uap = 0x02;
    // The top byte is set on purpose: the expected text holds 030405, which shows that the bits
    // above 24 are dropped. The oui below does the same with 0xAB.
    bluetooth.lap = 0xFF030405;

    SerialTextFields wifi = custom;
    wifi.wifi = true;
    wifi.oui = 0xAB112233;
    wifi.nic = 0x445566;

    // Copied from the Bluetooth case, so localTime is still filled in; the expected text shows
    // that the second address takes its place.
    SerialTextFields both = bluetooth;
    both.wifi = true;
    both.oui = wifi.oui;
    both.nic = wifi.nic;
    // The largest count fills its four digits exactly.
    both.count = 0xFFFF;

    const struct {
        const char* name;
        SerialTextFields fields;
        const char* text;
    } cases[] = {
        {"worked example: custom number, PC address, local time", custom, kSerialExampleText},
        {"Bluetooth: NAP UAP LAP, then the time", bluetooth,
         "F034000102030405"
         "100205071244"
         "0001"},
        {"WiFi: OUI NIC, then the time", wifi,
         "F134112233445566"
         "100205071244"
         "0001"},
        {"both: no time", both, "F234000102030405112233445566FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatSerialText(c.fields), c.text);
    }
}

// In the "f2" case the second address lands in time, since a custom type has the time at 16-27.
// The short text has 8 characters: 4-7 give a cut Bluetooth part, while 16 and 28 lie past the end
// and give empty ones.
TEST(SerialText, SplitsByTypeExactly) {
    const struct {
        const char* name;
        std::string text;
        SerialTextParts parts;
    } cases[] = {
        {"custom: the PC address and the time",
         "1234001A2B3C4D5E1002050712440001",
         {"12", "34", "", "", "001A2B3C4D5E", "100205071244", "0001"}},
        {"F0",
         "F0340001020304051002050712440007",
         {"F0", "34", "000102030405", "", "", "100205071244", "0007"}},
        {"F1",
         "F134112233445566100205071244000A",
         {"F1", "34", "", "112233445566", "", "100205071244", "000A"}},
        {"F2: two addresses and no time",
         "F234000102030405112233445566FFFF",
         {"F2", "34", "000102030405", "112233445566", "", "", "FFFF"}},
        {"lower case is a custom type",
         "f234000102030405112233445566FFFF",
         {"f2", "34", "", "", "000102030405", "112233445566", "FFFF"}},
        {"short text: what is there", "F2340001", {"F2", "34", "0001", "", "", "", ""}},
        {"empty", "", {}},
    };
    // Each part has its own EXPECT, so one run reports every part that differs, under the name of
    // its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SerialTextParts got = SplitSerialText(c.text);
        EXPECT_EQ(got.type, c.parts.type);
        EXPECT_EQ(got.product, c.parts.product);
        EXPECT_EQ(got.bluetooth, c.parts.bluetooth);
        EXPECT_EQ(got.wifi, c.parts.wifi);
        EXPECT_EQ(got.pcMac, c.parts.pcMac);
        EXPECT_EQ(got.time, c.parts.time);
        EXPECT_EQ(got.count, c.parts.count);
    }
}

}  // namespace
