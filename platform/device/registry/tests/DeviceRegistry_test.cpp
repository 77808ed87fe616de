// The file-backed registry below the device root.
#include "DeviceRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace fs = std::filesystem;

namespace {

class DeviceRegistryTest : public ::testing::Test {
protected:
    ScratchDeviceRoot scratch_;
    const fs::path& root_ = scratch_.path();
};

TEST_F(DeviceRegistryTest, ValuesSurviveReopeningAndIgnoreCase) {
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS"));
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetDword("Index", 6));
    ASSERT_TRUE(key->SetDword("Prefix", 4000000000u));
    ASSERT_TRUE(key->SetDword("INDEX", 7)) << "the same value";
    key->Close();
    uint32_t v = 0;
    EXPECT_FALSE(key->QueryDword("Index", &v)) << "closed";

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
    std::ofstream(root_ / "Registry" / "HKEY_LOCAL_MACHINE" / "Drivers" / "BuiltIn" / "GPS" / ".values")
        << "Index=sz:six\nA=dword:\nB=dword:12x\nC=dword:-1\nD=dword:4294967296\nE=dword:0x10\nno equals sign\n";
    uint32_t v = 99;
    for (const char* name : {"Index", "A", "B", "C", "D"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key->QueryDword(name, &v));
    }
    ASSERT_TRUE(key->QueryDword("E", &v));
    EXPECT_EQ(v, 16u);
    EXPECT_FALSE(key->SetDword("bad=name", 1));
    EXPECT_FALSE(key->SetDword("", 1));
}

TEST_F(DeviceRegistryTest, KeysCannotClimbAboveTheDeviceRoot) {
    EXPECT_FALSE(DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "..\\..\\..\\outside"));
    EXPECT_FALSE(fs::exists(root_.parent_path() / "outside"));
}

}  // namespace
