// KVNHID on fake devices below a scratch device root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceRegistry.h"
#include "FakeHidClassDriver.h"
#include "HidClientContext.h"
#include "KvnHid.h"
#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

// Reports {1: 64 bytes, 2: 8 bytes} with their id bytes, in and out.
inline std::unique_ptr<FakeHidClassDriver> MakeKvhDevice(uint32_t instance = 1,
                                                         uint16_t output_length = 64) {
    HidCaps caps;
    caps.input_report_length = 64;
    caps.output_report_length = output_length;
    HidDriverSettings settings;
    settings.vendor_id = 0x1234;
    settings.product_id = 0x0002;
    settings.instance = instance;
    return std::make_unique<FakeHidClassDriver>(caps, std::vector<HidReportEntry>{{1, 64}, {2, 8}},
                                                settings);
}

// Polls until the condition holds (false only past a far safety net).
template <class Condition>
bool Eventually(Condition condition) {
    // A far safety net only: a loaded machine can take seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every scripted read taken and the reader back waiting: all handled.
inline bool Settled(FakeHidClassDriver& device) {
    return Eventually([&] { return device.Pending() == 0 && device.Waiting() == 1; });
}

class KvnHidTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WriteDriverKey()); }
    void TearDown() override {
        for (auto& d : devices_) {
            if (!d->closed()) d->Close();
        }
    }

    // The platform's configuration of the driver; with a message id, attaches
    // and detaches are broadcast.
    bool WriteDriverKey(std::optional<uint32_t> message = std::nullopt) {
        auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, kKvnHidDriverKey);
        if (!key || !key->SetString("Prefix", "KVH") || !key->SetString("Dll", kKvnHidDll))
            return false;
        return !message || key->SetDword("ConnectionEventMsgID", *message);
    }

    // A fake device, attached; null when the driver refused it.
    FakeHidClassDriver* Attach(std::unique_ptr<FakeHidClassDriver> device = MakeKvhDevice()) {
        devices_.push_back(std::move(device));
        return devices_.back()->Attach(kKvnHidClient) ? devices_.back().get() : nullptr;
    }

    // The context behind an active key's "ClientInfo".
    static HidClientContext* Context(const std::string& active_key = "Drivers\\Active\\01") {
        auto key = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, active_key);
        uint32_t handle = 0;
        if (!key || !key->QueryDword("ClientInfo", &handle)) return nullptr;
        return HidClientResolve(handle);
    }

    static std::optional<DeviceRegistryKey> Published(const char* id32 = "00020001") {
        return DeviceRegistryKey::Open(
            DeviceRegistryRoot::LocalMachine,
            std::string("Drivers\\USB\\KestrolinDrivers\\1234\\") + id32 + "\\KVNHIDClient");
    }

    ScratchDeviceRoot root_;
    std::vector<std::unique_ptr<FakeHidClassDriver>> devices_;
};
