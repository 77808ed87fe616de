// The file-backed registry below the device root.
#include "DeviceRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so scratch_ is constructed anew every
// time.
class DeviceRegistryTest : public ::testing::Test {
protected:
    ScratchDeviceRoot scratch_;
    // A reference into scratch_, so it has to be declared after it: members are initialized in
    // declaration order.
    const fs::path& root_ = scratch_.path();
};

TEST_F(DeviceRegistryTest, ValuesSurviveReopeningAndIgnoreCase) {
    // Open must not create what it fails to find; the key comes into being with the Create below.
    EXPECT_FALSE(
        DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS"));
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetDword("Index", 6));
    // Above 2147483647, so a parse or print through a signed 32-bit number would not bring it
    // back.
    ASSERT_TRUE(key->SetDword("Prefix", 4000000000u));
    // Replaces the 6 stored as "Index" instead of adding a second line; the reopened key reads 7.
    ASSERT_TRUE(key->SetDword("INDEX", 7)) << "the same value";
    key->Close();
    uint32_t v = 0;
    EXPECT_FALSE(key->QueryDword("Index", &v)) << "closed";

    // Lower case and forward slashes reach the folder that was created with capitals and
    // backslashes.
    auto again = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "drivers/builtin/gps");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->QueryDword("index", &v));
    EXPECT_EQ(v, 7u);
    ASSERT_TRUE(again->QueryDword("Prefix", &v));
    EXPECT_EQ(v, 4000000000u);
    EXPECT_FALSE(again->QueryDword("Missing", &v));
    EXPECT_TRUE(again->DeleteValue("Index"));
    EXPECT_FALSE(again->QueryDword("Index", &v));
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::CurrentUser, "Drivers\\BuiltIn\\GPS"))
        << "the other root";
}

TEST_F(DeviceRegistryTest, ValuesThatAreNoNumbersAreRefused) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key);
    // Writes the lines past Set, which would not produce them. The temporary stream is closed at
    // the end of the statement, so the text is in the file before the first query.
    std::ofstream(root_ / "Registry" / "HKEY_LOCAL_MACHINE" / "Drivers" / "BuiltIn" / "GPS" /
                  ".values")
        << "Index=sz:six\nA=dword:\nB=dword:12x\nC=dword:-1\nD=dword:4294967296\nE=dword:0x10\nno "
           "equals sign\n";
    uint32_t v = 99;
    // In order: a string type, no digits, trailing text, a sign, and 2^32, which is one more than
    // a u32 holds.
    for (const char* name : {"Index", "A", "B", "C", "D"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key->QueryDword(name, &v));
    }
    // Hexadecimal with a 0x prefix is accepted, 0x10 being 16, and the line without an equals sign
    // after it does not spoil the rest of the file.
    ASSERT_TRUE(key->QueryDword("E", &v));
    EXPECT_EQ(v, 16u);
    // The first '=' of a line parts name from value, so a name holding one could not be read back.
    EXPECT_FALSE(key->SetDword("bad=name", 1));
    EXPECT_FALSE(key->SetDword("", 1));
}

// A FIFO in a key's value file once held every program that read the key
// (the viewer before its window showed): the key reads as one without
// values, a write to it fails, and the FIFO stays.
TEST_F(DeviceRegistryTest, AFifoAsAKeysValueFileIsNeverWaitedOn) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key);
    const fs::path values =
        root_ / "Registry" / "HKEY_LOCAL_MACHINE" / "Drivers" / "BuiltIn" / "GPS" / ".values";
    // mkfifo fails on a path that exists, so a value file that Create may have left has to go
    // first; removing a missing file is no error.
    fs::remove(values);
    ASSERT_EQ(mkfifo(values.c_str(), 0600), 0);
    uint32_t v = 99;
    // A plain blocking open of a FIFO waits for a writer, and none ever comes here, so a
    // regression shows as a hang and not as a failed check.
    EXPECT_FALSE(key->QueryDword("Index", &v));
    EXPECT_FALSE(key->SetDword("Index", 6));
    // A write that put a new regular file in place of the old one would have removed the FIFO.
    EXPECT_TRUE(fs::is_fifo(values));
}

TEST_F(DeviceRegistryTest, KeysCannotClimbAboveTheDeviceRoot) {
    // The root's folder is Registry/HKEY_LOCAL_MACHINE below root_, so two steps up reach root_
    // and the third its parent, where the next check looks.
    EXPECT_FALSE(
        DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "..\\..\\..\\outside"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "outside"));
    // Nor out of the registry into the device's files.
    fs::create_directories(root_ / "NAND");
    // Two steps up would land on root_ and find the NAND folder just made, so the refusal comes
    // from the path and not from a missing folder.
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "..\\..\\NAND"));
    EXPECT_FALSE(DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, "..\\..\\NAND"));
    EXPECT_TRUE(fs::exists(root_ / "NAND"));
}

TEST_F(DeviceRegistryTest, StringsKeepTheirTextAndAreSizedAsOnTheDevice) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01");
    ASSERT_TRUE(key);
    struct Case {
        const char* text;
        uint32_t bytes;  // (UTF-16 units + 1) x 2
    };
    // Worked sizes: "KVH1:" has 5 units, (5 + 1) x 2 = 12; the third text has 11, giving 24; the
    // fourth is 5 bytes of UTF-8 but 3 units, giving 8; the last is one character of 2 units,
    // giving 6.
    const Case cases[] = {
        {"KVH1:", 12},
        {"", 2},
        {"a=b\\c\nd\re\\n", 24},   // escapes and the separator stay text
        {"\xC3\xA9t\xC3\xA9", 8},  // two-byte sequences are one unit
        {"\xF0\x9D\x84\x9E", 6},   // a four-byte sequence is a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(key->SetString("Name", c.text));
        // A second key object under another spelling of the path, so the text has to come from the
        // file and not from anything kept in key.
        auto again =
            DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "drivers\\active\\01");
        ASSERT_TRUE(again);
        std::string back = "stale";
        ASSERT_TRUE(again->QueryString("name", &back, c.bytes)) << "exactly the bytes it needs";
        EXPECT_EQ(back, c.text);
        back = "stale";
        // The limit counts the terminator too: even the empty string needs 2 bytes and is refused
        // at 1.
        EXPECT_FALSE(again->QueryString("Name", &back, c.bytes - 1)) << "one byte short";
        EXPECT_EQ(back, "stale") << "a refused query leaves the buffer";
        const auto value = again->Query("Name");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, DeviceRegistryType::String);
        EXPECT_EQ(value->Bytes(), c.bytes);
    }
    uint32_t v = 0;
    EXPECT_FALSE(key->QueryDword("Name", &v)) << "a string is no number";
    ASSERT_TRUE(key->SetDword("Count", 3));
    std::string text;
    EXPECT_FALSE(key->QueryString("Count", &text)) << "a number is no string";
    // The explicit length 3 keeps the NUL; built from the literal alone, the string would end at
    // "a".
    EXPECT_FALSE(key->SetString("Bad", std::string("a\0b", 3))) << "no NUL inside a string";
}

TEST_F(DeviceRegistryTest, MultiStringsKeepTheirItems) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\HID");
    ASSERT_TRUE(key);
    struct Case {
        std::vector<std::string> items;
        uint32_t bytes;  // the items as strings plus one terminator
    };
    // The first case is (1 + 1) x 2 + (2 + 1) x 2 + 2 = 12, and the empty list is just the final
    // terminator. In the third, a backslash followed by 0 is ordinary text of 4 units: 10 + 4 + 2
    // = 16.
    const Case cases[] = {
        {{"a", "bc"}, 12}, {{}, 2}, {{"x\\0y", "0"}, 16},  // an escape-like text is not an item end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.size());
        ASSERT_TRUE(key->SetMultiString("Items", c.items));
        // The old item must be gone after the query, which matters most for the empty list.
        std::vector<std::string> back{"stale"};
        ASSERT_TRUE(key->QueryMultiString("ITEMS", &back, c.bytes));
        EXPECT_EQ(back, c.items);
        EXPECT_FALSE(key->QueryMultiString("Items", &back, c.bytes - 1));
        EXPECT_EQ(key->Query("Items")->Bytes(), c.bytes);
    }
    EXPECT_FALSE(key->SetMultiString("Items", {"a", ""})) << "an empty item would end the list";
    std::string text;
    EXPECT_FALSE(key->QueryString("Items", &text)) << "a multi-string is no string";
}

TEST_F(DeviceRegistryTest, DamagedStringLinesAreRefused) {
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key);
    // In the file a backslash and 0 end an item. A has an unknown escape, B a backslash with
    // nothing after it, C an item end inside a plain string, D a last item without its end, E an
    // empty item, F an unknown type.
    std::ofstream(root_ / "Registry" / "HKEY_LOCAL_MACHINE" / "Drivers" / "BuiltIn" / "GPS" /
                  ".values")
        << "A=sz:bad\\q\nB=sz:end\\\nC=sz:two\\0items\nD=multi_sz:a\\0b\nE=multi_sz:a\\0\\0\nF=reg:"
           "x\n"
        << "G=sz:\nH=multi_sz:\n";
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key->Query(name));
    }
    // G and H have nothing after the type, which is valid: an empty string and a list without
    // items. The preset "x" shows that the query really stores the empty result.
    std::string text = "x";
    ASSERT_TRUE(key->QueryString("G", &text));
    EXPECT_EQ(text, "");
    std::vector<std::string> items{"x"};
    ASSERT_TRUE(key->QueryMultiString("H", &items));
    EXPECT_TRUE(items.empty());
}

TEST_F(DeviceRegistryTest, DeletingAKeyTakesItsSubkeysAndNothingElse) {
    const auto lm = DeviceRegistryRoot::LocalMachine;
    // Create makes the missing parents as well, so this one call also yields the 00010002 key that
    // is deleted below.
    ASSERT_TRUE(DeviceRegistryKey::Create(lm, "Drivers\\USB\\Vendor\\1234\\00010002\\Client")
                    ->SetString("DriverString", "KVH1:"));
    ASSERT_TRUE(DeviceRegistryKey::Create(lm, "Drivers\\USB\\Vendor\\1234\\00010003")
                    ->SetDword("OpenCount", 0));
    auto parent = DeviceRegistryKey::Open(lm, "Drivers\\USB\\Vendor\\1234");
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->DeleteSubkeyTree("00010002"));
    EXPECT_FALSE(DeviceRegistryKey::Open(lm, "Drivers\\USB\\Vendor\\1234\\00010002\\Client"));
    EXPECT_FALSE(DeviceRegistryKey::Open(lm, "Drivers\\USB\\Vendor\\1234\\00010002"));
    EXPECT_TRUE(parent->OpenSubkey("00010003")) << "its sibling stays";
    EXPECT_FALSE(parent->DeleteSubkeyTree("00010002")) << "already gone";
    // An empty name or a climbing one would resolve to the parent key or above it, and a recursive
    // delete there would take far more than a subkey.
    EXPECT_FALSE(parent->DeleteSubkeyTree("")) << "not the key itself";
    EXPECT_FALSE(parent->DeleteSubkeyTree("..\\..")) << "nothing above it";
    EXPECT_FALSE(DeviceRegistryKey::DeleteTree(lm, "\\")) << "not the root";
    EXPECT_TRUE(DeviceRegistryKey::Open(lm, "Drivers\\USB"));

    // The lower-case path must find the folders made as "Drivers\USB"; the key above them stays.
    ASSERT_TRUE(DeviceRegistryKey::DeleteTree(lm, "drivers\\usb"));
    EXPECT_FALSE(DeviceRegistryKey::Open(lm, "Drivers\\USB\\Vendor"));
    EXPECT_TRUE(DeviceRegistryKey::Open(lm, "Drivers"));
}

}  // namespace
