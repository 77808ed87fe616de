// What a simulated device is and how it misbehaves.
#pragma once

#include "BrovProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace usbdevsim {

struct SimDisk {
    std::string name;      // letters, digits, '_' and '-'; at most 16
    uint32_t sectors = 0;  // 512-byte sectors
};

// One rule of a device's fault script. A rule fires once, on the first match.
struct SimFault {
    enum class Kind {
        UnplugAtCommand,  // the device leaves before it handles the matching command
        UnplugAfterByte,  // the device leaves once it has received `value` bytes
        ReturnLate,       // after a load, the device comes back `value` ms late
        ReturnNever,      // after a load, the device does not come back
        Short,            // the response is cut to `value` bytes (10 when 0)
        Silent,           // no response
        Delay,            // the response goes `value` ms late
        Refused,          // AckType 0 with the error code `value`
        StaleEcho,        // the response echoes the previous command's type
        WrongSignature,   // the response is signed `value` (0x52565243 when 0)
        MaskedField,      // field `field` (0 DataSize, 1-3 Param0-2) := `value` (1 when 0)
        Oversize,         // the response packet is padded to `value` bytes (32769 when 0)
        BadAckType,       // AckType := `value`
        PullBeyond,       // a data request asks for `value` bytes (512 when 0) beyond what is left
    };
    Kind kind = Kind::Silent;
    uint16_t cmdType = 0;     // command type to match; 0 any
    uint32_t occurrence = 1;  // the nth matching command
    uint32_t response = 1;    // the nth response of that command (response faults)
    uint32_t value = 0;
    int field = 3;
};

// A device speaking download protocol version 6.
struct SimV6Config {
    uint32_t protocolVersion = 0x03000005u;
    uint32_t defaultDisk = 4;  // 4 NAND, 5 OMNIDISK, others: no disk records
    uint32_t serialStatus = 0;
    std::string serial;
    // NAND: hidden area 0 and further areas in pages, read-only area
    uint32_t hiddenPages = 69632;
    std::vector<uint32_t> multiHiddenPages;
    uint32_t roArea = 0;
    uint32_t bootMB = 6, nandMB = 256, hiddenSystemMB = 40;
    // OMNIDISK
    uint32_t totalSectors = 262144, bootSectors = 12288;
    std::vector<uint32_t> hiddenSectors = {69632};
    // Hidden size in pages reported by other disk kinds.
    uint32_t hiddenSize = 69632;
    uint32_t dataSectors = 131072;  // the data disk that the partitions divide
    std::vector<uint32_t> initProgress = {0, 50};
    uint32_t pullPiece = 20480;  // bytes per data request
    uint32_t firmwareCapacity = 64u << 20;
    // dump geometry: media, blocks per medium, pages per block, data, spare
    uint32_t dumpMedia = 1;
    uint16_t dumpBlocks = 16, dumpPages = 4, dumpData = 512, dumpSpare = 16;
};

struct SimDeviceConfig {
    std::string port;                // folder name under the runtime directory
    std::string personality = "v7";  // "bootrom", "ubs", "v7", "bootrom6", "ubs6", "v6"
    int cpuClass = 1;                // what the boot ROM accepts (1-2; 3-5 for the V6 ones)
    uint32_t loadAddress = 0;        // expected by the boot supporter; 0: the ROM's own
    uint32_t reenumerateDelayMs = 20;
    // After leaving on its own (a load, a reset) the device stays off the bus
    // until Plug instead: a test that must see it gone is then sure to.
    bool awayUntilPlugged = false;
    uint32_t replugDelayMs = 20;  // after an unplug fault
    // V7 image
    uint32_t protocolVersion = BROV_PROTOCOL_VERSION;
    std::vector<SimDisk> disks = {{"BOOT", 2048}, {"KERNEL", 16384}, {"USERDATA", 131104}};
    uint32_t serialStatus = BROV_SN_NOT_EXIST;
    std::string serial;
    std::string question;  // asked by DEVICE_INIT unless the update bit is set
    std::vector<uint32_t> initProgress = {0, 50, 100};
    std::vector<uint32_t> sessionEndProgress = {50, 100};
    uint32_t pullPiece = 20480;         // bytes per data request
    uint32_t firmwareZeroRequests = 1;  // 0-byte requests before the firmware's first piece
    uint32_t firmwareCapacity = 64u << 20;
    uint32_t crcProgressSectors = 256;
    uint32_t initCodeLimit = 65536;
    uint32_t bootImageLimit = 16u << 20;  // the boot supporter's room for a boot image
    uint32_t bootRomRoom = 16u << 10;     // the boot ROM's room for what it loads (bytes)
    BROV_DUMP_INFO_T dump = {16, 4, 512, 16, 2};
    uint32_t dumpPiece = 0;  // bytes per dump read response; 0: one page
    std::vector<SimFault> faults;
    SimV6Config v6;
};

}  // namespace usbdevsim
