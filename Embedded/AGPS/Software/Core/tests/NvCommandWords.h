// The 33 command words with what each leaves: the request bits after the
// command alone, the handler's result and whether it aborts the flow. Shared
// by the handler's tests and the tests that type the words into the port.
#pragma once

#include <cstdint>

#include "NvStatus.h"

namespace nvtest {

struct WordCase {
    const char* word;
    uint32_t bits;  // request word after the command alone
    NvStatus result;
    bool aborts;
};

// The request bits each word leaves (the lists given bit by bit).
constexpr uint32_t kCs =
    0x8 | 0x10 | 0x80 | 0x200 | 0x1000 | 0x8000 | 0x40000 | 0x80000 | 0x100000 | 0x200000;
constexpr uint32_t kFac = kCs | 0x2 | 0x4 | 0x20 | 0x40;
constexpr uint32_t kLtec = 0x80 | 0x200 | 0x1000 | 0x8000 | 0x40000 | 0x80000 | 0x200000;
constexpr uint32_t kWs = 0x80 | 0x200 | 0x800 | 0x40000 | 0x200000;
constexpr uint32_t kHs = 0x80 | 0x400 | 0x40000 | 0x200000;
constexpr uint32_t kGroup = 0x80 | 0x40000 | 0x200000;
constexpr uint32_t kSt = 0x80 | 0x20000 | 0x40000 | 0x200000;

inline const WordCase kWords[] = {
    {"FAC", kFac, ENvOk, true},
    {"CS", kCs, ENvOk, true},
    {"COLDSTART", kCs, ENvOk, true},
    {"ACS", kWs, ENvOk, true},
    {"AIDEDCOLDSTART", kWs, ENvOk, true},
    {"WS", kWs, ENvOk, true},
    {"WARMSTART", kWs, ENvOk, true},
    {"HS", kHs, ENvOk, true},
    {"HOTSTART", kHs, ENvOk, true},
    {"ADT", kGroup, ENvOk, true},
    {"AIDEDTRACKING", kGroup, ENvOk, true},
    {"ATT", kGroup, ENvOk, true},
    {"AUTOTRACKING", kGroup, ENvOk, true},
    {"STANDBY", 0x81 | 0x200000, ENvOk, true},
    {"CM", 0, ENvInvalidArgument, true},
    {"CHECKMEM", 0, ENvInvalidArgument, true},
    {"HST", 0x2000, ENvOk, true},
    {"UHS", 0x4000, ENvOk, true},
    {"RUGH", 0, ENvOk, true},
    {"BIASINC", 0x288000, ENvOk, true},
    {"LTECOLDSTART", kLtec, ENvOk, true},
    {"LTEC", kLtec, ENvOk, true},
    {"SIM", 0, ENvInvalidArgument, true},
    {"CLE", 0x2, ENvOk, true},
    {"GO", 0x240000, ENvOk, false},
    {"BIASDEC", 0x290000, ENvOk, true},
    {"SPD", 0x16, ENvOk, true},
    {"RSUM", 0x16, ENvOk, true},
    {"ST", kSt, ENvOk, true},
    {"REC", 0, ENvInvalidArgument, true},
    {"IDLEON", 0, ENvOk, false},
    {"IDLEOFF", 0, ENvOk, false},
    {"XL", 0, ENvInvalidArgument, true},
};

}  // namespace nvtest
