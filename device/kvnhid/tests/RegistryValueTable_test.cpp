// Registry values read and written by table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceRegistry.h"
#include "HidClientContext.h"
#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace {

constexpr const char* kKey = "Drivers\\USB\\KestrolinDrivers\\1234\\00020001\\KVNHIDClient";

uint32_t LastError() {
    uint32_t error = 0;
    NvOsLastError(&error);
    return error;
}

class RegistryValueTableTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so this member is constructed before every test
    // body and destroyed after it. The tests share kKey and rely on that.
    ScratchDeviceRoot root_;
};

TEST_F(RegistryValueTableTest, WrittenValuesReadBackWithTheirTypesAndDeviceSizes) {
    // The buffer's 20 bytes are passed as the size although the text fills only 6 of them. The 12
    // read back below shows that the stored size follows the text, not the buffer.
    char name[20] = "KVH1:";
    uint32_t count = 7;
    // The literal holds a, 0, b, c, 0 and the compiler's own 0, so sizeof gives 6: two strings and
    // the empty one that ends the list.
    const char items[] = "a\0bc\0";  // and the final terminator
    // Types 1, 4 and 7 are used here for a string, a DWORD and a multi-string. A row with a null
    // name ends the table.
    RegistryValueEntry write[] = {{"DriverString", 1, sizeof name, name},
                                  {"OpenCount", 4, 4, &count},
                                  {"Items", 7, sizeof items, const_cast<char*>(items)},
                                  {nullptr, 0, 0, nullptr}};
    ASSERT_TRUE(RegistryValueTable(kKey, write, true, true));

    char text[20];
    uint32_t number = 0;
    char list[16];
    // The filler shows how far the read writes: list[6] must still be '#' after a 6-byte result.
    std::memset(list, '#', sizeof list);
    // On a read the type goes in as 0 and comes back filled in. The size goes in as the room in
    // the buffer and comes back as the device size.
    RegistryValueEntry read[] = {{"DriverString", 0, sizeof text, text},
                                 {"OpenCount", 0, 4, &number},
                                 {"Items", 0, sizeof list, list},
                                 {nullptr, 0, 0, nullptr}};
    ASSERT_TRUE(RegistryValueTable(kKey, read, false, false));
    EXPECT_STREQ(text, "KVH1:");
    EXPECT_EQ(read[0].type, 1u);
    EXPECT_EQ(read[0].size, 12u) << "(5 + 1) x 2";
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(read[1].type, 4u);
    EXPECT_EQ(read[1].size, 4u);
    // Both strings are built with an explicit length, because the embedded zeros would otherwise
    // end the comparison after "a".
    EXPECT_EQ(std::string(list, 6), std::string("a\0bc\0\0", 6));
    EXPECT_EQ(list[6], '#');
    EXPECT_EQ(read[2].type, 7u);
    EXPECT_EQ(read[2].size, 12u) << "(2 + 3 + 1) x 2";
}

TEST_F(RegistryValueTableTest, ReadsStopAtTheFirstValueThatIsMissingOrDoesNotFit) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, kKey);
    // "Euro" is four characters of 3 bytes each in UTF-8 and 2 bytes each on the device. It
    // therefore measures (4 + 1) x 2 = 10 device bytes but needs 4 x 3 + 1 = 13 bytes in the
    // caller's buffer, so a room of 12 passes the first test and fails the second.
    ASSERT_TRUE(key && key->SetString("Name", "KVH1:") &&
                key->SetString("Euro", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC") &&
                key->SetDword("Count", 3));
    struct Case {
        const char* what;
        const char* first;
        uint32_t room;
        uint32_t error;
        uint32_t size;  // stored on failure: what the value needs
    };
    // Too little room gives 234 and replaces the size with the device size. A missing value gives
    // 2 and leaves the size at the room passed in, 20.
    const Case cases[] = {
        {"one byte short of the device size", "Name", 11, 234, 12},
        {"fits the device size but not as UTF-8", "Euro", 12, 234, 10},
        {"a DWORD into 3 bytes", "Count", 3, 234, 4},
        {"missing", "Missing", 20, 2, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[32];
        // The stored Count is 3, so a surviving 99 proves that the second row was not read.
        uint32_t later = 99;
        RegistryValueEntry table[] = {
            {c.first, 0, c.room, buffer}, {"Count", 0, 4, &later}, {nullptr, 0, 0, nullptr}};
        EXPECT_FALSE(RegistryValueTable(kKey, table, false, false));
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(table[0].size, c.size);
        EXPECT_EQ(later, 99u) << "stops there";
    }
    uint32_t v;
    // A missing key gives the same error as a missing value.
    RegistryValueEntry any[] = {{"Count", 0, 4, &v}, {nullptr, 0, 0, nullptr}};
    EXPECT_FALSE(RegistryValueTable("Drivers\\Nowhere", any, false, false));
    EXPECT_EQ(LastError(), 2u);
}

TEST_F(RegistryValueTableTest, WritesRefuseWhatTheyCannotStoreOrMeasure) {
    char unterminated[4] = {'K', 'V', 'H', '1'};
    uint32_t v = 1;
    const char no_end[] = {'a', '\0', 'b'};
    struct Case {
        const char* what;
        RegistryValueEntry entry;
        uint32_t error;
    };
    const Case cases[] = {
        {"a string not ended within its size", {"S", 1, sizeof unterminated, unterminated}, 13},
        {"a multi-string without its final terminator",
         {"M", 7, sizeof no_end, const_cast<char*>(no_end)},
         13},
        {"a DWORD of 2 bytes", {"D", 4, 2, &v}, 13},
        {"no data", {"N", 4, 4, nullptr}, 13},
        {"a binary value", {"B", 3, 4, &v}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The refused row stands between two good ones, so the absence of "After" shows that the
        // rows behind it are not written. The key itself must be there even though the call
        // failed.
        RegistryValueEntry table[] = {
            {"Before", 4, 4, &v}, c.entry, {"After", 4, 4, &v}, {nullptr, 0, 0, nullptr}};
        EXPECT_FALSE(RegistryValueTable(kKey, table, true, true));
        EXPECT_EQ(LastError(), c.error);
        auto key = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, kKey);
        ASSERT_TRUE(key);
        EXPECT_FALSE(key->Query(c.entry.name));
        EXPECT_FALSE(key->Query("After")) << "stops there";
    }
    RegistryValueEntry table[] = {{"OpenCount", 4, 4, &v}, {nullptr, 0, 0, nullptr}};
    EXPECT_FALSE(RegistryValueTable("Drivers\\Gone", table, true, false))
        << "without create the key must exist";
    EXPECT_EQ(LastError(), 2u);
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Gone"));
    // A null key name and a null table have to return false, without being followed.
    EXPECT_FALSE(RegistryValueTable(nullptr, table, true, true));
    EXPECT_FALSE(RegistryValueTable(kKey, nullptr, false, false));
}

}  // namespace
