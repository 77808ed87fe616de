// nand.cfg from anywhere: read, checked as the NAND setting dialog checks it,
// turned into the library's request and nand_map.h; a file that reads is
// saved and must read back with the same numbers.
#include <string>

#include "FuzzSupport.h"
#include "NandCfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nvfuzz::WriteDeviceFile("nand.cfg", data, size);
    const std::string path = (nvfuzz::DeviceRoot() / "nand.cfg").string();
    NandCfg cfg;
    std::string error;
    if (!cfg.Load(path, &error)) {
        NV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    ValidateNandCfg(cfg, false);
    ValidateNandCfg(cfg, true);
    cfg.Request();
    NV_FUZZ_CHECK(WriteNandMapHeader(cfg, (nvfuzz::DeviceRoot() / "nand_map.h").string()) == 1);
    const std::string copy = (nvfuzz::DeviceRoot() / "copy.cfg").string();
    std::filesystem::remove(copy);
    NV_FUZZ_CHECK(cfg.Save(copy));
    NandCfg back;
    NV_FUZZ_CHECK(back.Load(copy, &error));
    NV_FUZZ_CHECK(back.selectedNand == cfg.selectedNand && back.bootSizeMb == cfg.bootSizeMb &&
                  back.hiddenCount == cfg.hiddenCount && back.hiddenSizes == cfg.hiddenSizes &&
                  back.hiddenCacheNumbers == cfg.hiddenCacheNumbers &&
                  back.normalDiskSize == cfg.normalDiskSize);
    return 0;
}
