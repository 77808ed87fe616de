// Whole device lives on the simulator: the two boot loads that bring a chip
// up to the V7 image, and sixteen devices written at once.
#include "BrovTestSupport.h"
#include "BrovUbsImage.h"

#include <thread>

using namespace brovtest;

namespace {

// Wraps the boot supporter of one CPU class in boot-ROM frames and writes them one by one. The
// frame data must be a whole number of frames, since each write takes a full BROV_BOOTROM_FRAME. A
// failed assertion leaves only this helper, not the test that called it.
void LoadBootSupporter(CBrovPort& port, int cpuClass) {
    const auto& ubs = BrovUbsImage(cpuClass);
    const auto frames = BrovFrameBootRom(ubs.data(), uint32_t(ubs.size()), BROV_UBS_LOAD_ADDRESS);
    for (size_t at = 0; at < frames.size(); at += BROV_BOOTROM_FRAME) {
        uint32_t written = 0;
        ASSERT_EQ(port.WriteGuarded(0, frames.data() + at, BROV_BOOTROM_FRAME, &written), 1);
    }
}

// A small type-1 boot ROM: "_B__" at 12, base address at 96, a class-2
// signature at 108 and init-code words at 112.
std::vector<uint8_t> BootRom() {
    // The fixed fields are laid over a pattern, so the other bytes are distinct enough to compare
    // later. The address at 96 must equal the one the ROM load names, and 0x200 and 0x400 enclose
    // the bytes the test sends as init code.
    auto rom = Pattern(4096, 31);
    std::memcpy(&rom[12], "_B__", 4);
    NvPutLe32(&rom[96], 0x30000000);
    std::memcpy(&rom[108], "54xx", 4);
    NvPutLe32(&rom[112], 0x200);
    NvPutLe32(&rom[116], 0x400);
    return rom;
}

// Binds slot 0 again after the device came back in another personality. The old port is closed
// first so that the refresh can open the device anew, and the time limit is then lifted for the
// new port. Returns what the refresh returned, 1 when the slots changed.
int Rebind(SlotSet& slots) {
    slots.Port().GetPort(0)->Close();
    const int changed = slots.Refresh();
    slots.Port().SetTimeout(0, 0);
    return changed;
}

// Follows one chip through three personalities, with a rebind after each change: the boot ROM
// takes the framed boot supporter, the boot supporter takes init code and a ROM, and the V7 image
// answers the device ping.
TEST(BrovDevices, BootRomThenBootSupporterThenTheV7Image) {
    ScratchUsb usb;
    usbdevsim::SimDeviceConfig config;
    config.port = "chip";
    config.personality = "bootrom";
    config.cpuClass = 2;
    auto& device = usb.Add(config);
    SlotSet slots(1);
    ASSERT_EQ(slots.Refresh(), 1);
    CBrovPort& port = slots.Port();

    // In boot-ROM mode neither ping is answered.
    uint32_t version = 0;
    EXPECT_EQ(port.DEVICE_Ping(0, 300, &version, 0), 0);
    BROV_COMMAND_T ping;
    ping.CmdType = BROV_CMD_UBS_PING;
    port.SetTimeout(0, 300);
    // Sending succeeds even though nobody answers. Only reading the response fails, once the 300
    // ms set above have passed.
    ASSERT_EQ(port.BROV_Command(0, ping, nullptr), 1);
    BROV_RESPONSE_T response;
    EXPECT_EQ(port.BROV_Response(0, &response), 0);
    EXPECT_TRUE(slots.Sink(0).Errors().empty()) << "unanswered pings leave no error line";

    LoadBootSupporter(port, 1);  // the other class's image is refused
    LoadBootSupporter(port, 2);
    ASSERT_TRUE(device.WaitPresent("ubs", usbdevsim::kFarNetMs));
    // The refusal of class 1 shows only in the events, because the frame writes succeed for both
    // images. The chip stays in boot-ROM mode after it, so the second load needs no replug.
    EXPECT_EQ(device.Events(),
              (std::vector<std::string>{"bootrom rejected", "bootrom loaded class 2"}));
    ASSERT_EQ(Rebind(slots), 1);

    ASSERT_EQ(port.BROV_Command(0, ping, nullptr), 1);
    ASSERT_EQ(port.BROV_Normal_Response(0), 1);
    auto rom = BootRom();
    BROV_COMMAND_T init;
    init.CmdType = BROV_CMD_UBS_INITCODE_LOAD;
    // The 0x200 bytes announced here are the ones sent from offset 0x200 of the ROM. Command, data
    // and response must follow in this order.
    init.DataSize = 0x200;
    ASSERT_EQ(port.BROV_Command(0, init, nullptr), 1);
    ASSERT_EQ(port.BROV_SendData(0, rom.data() + 0x200, 0x200), 1);
    ASSERT_EQ(port.BROV_Normal_Response(0), 1);

    BROV_COMMAND_T load;
    load.CmdType = BROV_CMD_UBS_ROM_LOAD;
    load.DataSize = uint32_t(rom.size());
    load.Param0 = 0x30000001;  // not the ROM's address
    load.Param1 = 11;
    // Changed before both load attempts, so the comparison with the stored boot image below covers
    // this byte too.
    rom[11] = '?';
    ASSERT_EQ(port.BROV_Command(0, load, nullptr), 1);
    // The data goes out in full even though the address is wrong; the refusal arrives only in the
    // response that follows.
    ASSERT_EQ(port.BROV_SendData(0, rom.data(), uint32_t(rom.size())), 1);
    EXPECT_EQ(port.BROV_Normal_Response(0), 0);
    EXPECT_TRUE(slots.Sink(0).Has("E [ERR]  ERR_BROV_DRV_WRONG_PARAMETER"));

    // Now equal to the word at offset 96 of the ROM. Nothing else differs from the refused
    // attempt, so the address alone decided it.
    load.Param0 = 0x30000000;
    ASSERT_EQ(port.BROV_Command(0, load, nullptr), 1);
    ASSERT_EQ(port.BROV_SendData(0, rom.data(), uint32_t(rom.size())), 1);
    ASSERT_EQ(port.BROV_Normal_Response(0), 1);
    ASSERT_TRUE(device.WaitPresent("v7", usbdevsim::kFarNetMs));
    EXPECT_EQ(ReadFile(device.Store().BootPath()), rom);
    ASSERT_EQ(Rebind(slots), 1);
    ASSERT_EQ(port.DEVICE_Ping(0, 2000, &version, 1), 1);
    EXPECT_EQ(version, BROV_PROTOCOL_VERSION);
}

// Each worker touches only its own slot, file and result element, so the workers share the port
// object without a lock of their own. The checks run after all of them are joined.
TEST(BrovDevices, SixteenDevicesWriteInParallel) {
    ScratchUsb usb;
    constexpr int kCount = BROV_MAX_SLOTS;
    std::vector<usbdevsim::SimDevice*> devices;
    for (int k = 0; k < kCount; ++k) {
        usbdevsim::SimDeviceConfig config;
        config.port = BrovFormat("D%02d", k);
        // Every device pulls in a different size, from 8192 bytes for slot 0 up by 512 per slot,
        // so the transfers don't run in step.
        config.pullPiece = 8192 + 512 * uint32_t(k);
        devices.push_back(&usb.Add(config));
    }
    SlotSet slots(kCount);
    ASSERT_EQ(slots.Refresh(), 1);
    std::vector<std::string> files;
    for (int k = 0; k < kCount; ++k) {
        // The checks at the end compare file k with device k, which holds only if slot k was bound
        // to that device.
        ASSERT_EQ(slots.Port().GetPortPath(k), devices[size_t(k)]->Path());
        files.push_back(usb.Base() + BrovFormat("/kernel%02d.bin", k));
        // Length and pattern both depend on k, so data that reached the wrong device would not
        // compare equal.
        WriteFile(files.back(), Pattern(150000 + 777 * size_t(k), unsigned(k)));
    }
    std::vector<int> results(kCount, 0);
    std::vector<std::thread> workers;
    for (int k = 0; k < kCount; ++k) {
        // k is captured by value because the loop goes on changing it while the worker runs; the
        // rest outlives the workers and is taken by reference.
        workers.emplace_back([&, k] {
            CBrovPort& port = slots.Port();
            port.SetTimeout(k, 0);
            uint32_t version = 0;
            BROV_DEVICE_INFO_T info;
            FILE* file = std::fopen(files[size_t(k)].c_str(), "rb");
            // The chain stops at the first step that returns 0, so the result is 1 only when the
            // whole session went through. The file is closed either way.
            results[size_t(k)] =
                port.DEVICE_Ping(k, 2000, &version, 0) && port.DEVICE_SessionStart(k) &&
                port.DEVICE_Init(k, 0) && port.DEVICE_InfoRead(k, &info) &&
                port.AREA_Write(k, "KERNEL", 8, file) && port.DEVICE_SessionEnd(k, 1);
            std::fclose(file);
        });
    }
    for (auto& w : workers) w.join();
    for (int k = 0; k < kCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(results[size_t(k)], 1);
        EXPECT_TRUE(slots.Sink(k).Errors().empty());
        const auto data = ReadFile(files[size_t(k)]);
        std::vector<uint8_t> stored(data.size());
        // The area write started at sector 8, which is byte 4096 of the disk. Only the file's own
        // length is read back, so the padding of the last sector is not compared.
        ASSERT_TRUE(devices[size_t(k)]->Store().Read(devices[size_t(k)]->Store().DiskPath("KERNEL"),
                                                     8 * 512, stored.data(), stored.size()));
        EXPECT_EQ(stored, data);
        EXPECT_EQ(devices[size_t(k)]->Events().back(), "session-end 1");
    }
}

}  // namespace
