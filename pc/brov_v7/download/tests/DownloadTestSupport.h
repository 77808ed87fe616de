// A download bench: a scratch bus with simulated devices, a slot set whose
// boxes record, download parameters and ROM files made as the ROM tool
// makes them.
#pragma once

#include "../../tests/BrovTestSupport.h"
#include "../../tests/port/BrovTestSupport.h"
#include "BrovDownload.h"

#include <array>
#include <string>
#include <vector>

namespace brovtest {

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    NvPutLe32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

// A boot ROM: type tag, base address at 96, "V7  " and the CPU signature at
// 104, the init-code words at 112.
inline void MakeBootRom(const fs::path& path, size_t size, const char* signature = "55xx",
                        uint32_t base = 0x30000000, uint32_t initStart = 0, uint32_t initEnd = 0,
                        const char tag[5] = "_B__") {
    const size_t shift = tag[0] == 'W' ? 4096 : 0;
    MakeRom(path, tag, size,
            {{96 + shift, Le32(base)},
             {104 + shift, std::string("V7  ") + signature},
             {112 + shift, Le32(initStart) + Le32(initEnd)}});
}

// One slot bound to the scratch bus with its session.
struct SessionBench {
    SessionBench() {
        FixSerialSources(params);
        session.Init(0, &slots.Port(), &params, &slots.Sink(0), 0);
    }
    // The device left and came back (after a load): the slot is bound anew.
    void Rebind() {
        slots.Port().GetPort(0)->Close();
        slots.Refresh();
    }
    std::string Add(const fs::path& path, uint32_t check = 1) {
        params.AddFile(path.string(), check, 0);
        return path.string();
    }
    WindowsFolder windows;
    TempDir dir;
    ScratchUsb usb;
    BrovParams params;
    SlotSet slots{1};
    CBrovDownload session;
};

}  // namespace brovtest
