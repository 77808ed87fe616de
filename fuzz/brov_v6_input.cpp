// The V6 downloader's readers of outside input: the records a device sends
// (response, device, disk, hidden and dump information), the file-system
// names taken from file names, and the hidden-area map of an INI set.
#include <cstring>
#include <string>
#include <vector>

#include "BrovV6Config.h"
#include "BrovV6Protocol.h"
#include "BrovSupport.h"
#include "FuzzSupport.h"
#include "PrivateProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // Device records, read from a buffer of the largest extra size.
        std::vector<uint8_t> buffer(BROV_V6_MAX_EXTRA_RSP, 0);
        std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
        const BROV_V6_RESPONSE_T r = UnpackV6Response(buffer.data());
        NV_FUZZ_CHECK(PackV6Response(r) == [&] {
            BrovV6Record b{};
            std::memcpy(b.data(), buffer.data(), b.size());
            return b;
        }());
        UnpackV6DeviceInfo(buffer.data());
        UnpackV6HiddenLayout(buffer.data() + 44);
        UnpackV6NandDiskInfo(buffer.data());
        UnpackV6SdmmcDiskInfo(buffer.data());
        UnpackV6PartitionTable(buffer.data());
        const BROV_V6_DUMP_GEOMETRY_T g = V6DumpGeometry(buffer.data());
        (void)g.BlockBytes();
        BrovV6ErrorName(r.Param0);
        BrovV6MemoryName(r.Param1);
        const std::string name = BrovV6NameFromUtf16(data, size);
        std::vector<uint8_t> back;
        size_t chars = 0;
        if (BrovV6Utf16Name(name, &back, &chars))
            NV_FUZZ_CHECK(BrovV6NameFromUtf16(back.data(), back.size()) == name);
    } else if (mode == 1) {
        // A name as the PC sends it: valid ones come back unchanged.
        const std::string name(reinterpret_cast<const char*>(data), size);
        std::vector<uint8_t> bytes;
        size_t chars = 0;
        if (BrovV6Utf16Name(name, &bytes, &chars)) {
            NV_FUZZ_CHECK(chars <= BROV_V6_NAME_CHARS - 1);
            NV_FUZZ_CHECK(bytes.size() == 2 * chars + 2);
            if (name.find('\0') == std::string::npos)
                NV_FUZZ_CHECK(BrovV6NameFromUtf16(bytes.data(), bytes.size()) == name);
        }
    } else {
        // The INI set with its hidden-area map, against a hidden folder of
        // two small files.
        const std::filesystem::path root = nvfuzz::DeviceRoot();
        nvprofile::SetWindowsFolder(root.string());
        std::filesystem::create_directories(root / "hidden");
        nvfuzz::WriteDeviceFile("hidden/a.bin", data, std::min<size_t>(size, 1500));
        nvfuzz::WriteDeviceFile("hidden/b.bin", data, 0);
        nvfuzz::WriteDeviceFile("BROV_V6_0.INI", data, size);
        std::filesystem::remove(root / "BROV_V6_CFG.INI");
        nvfuzz::QuietNotice notice;
        Config config;
        config.SetNotice(&notice);
        config.SetFileNames(root.string());
        config.Load(0, 0);
        config.m_HiddenImagePath = (root / "hidden").string();
        if (config.LoadHiddenAreaMap(size > 0 ? data[0] * 64u : 0) == 1) {
            uint32_t end = 0;
            for (const HiddenItem& item : config.m_HiddenItems.Items()) {
                NV_FUZZ_CHECK(item.start >= end);
                end = item.start + item.size;
            }
        }
        NV_FUZZ_CHECK(config.m_TargetCount >= 1 && config.m_TargetCount <= BROV_V6_MAX_TARGETS);
        nvprofile::SetWindowsFolder("");
    }
    return 0;
}
