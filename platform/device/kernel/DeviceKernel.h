// The device kernel's OEM requests (KernelIoControl) as a table of handlers
// by code, with a log of every request and fault hooks. KernelModel holds
// what the diagnostics ask of it: the CPU's unique id, the clock service and
// the register blocks a reserved range can be bound to.
//
//   KernelModel kernel;
//   kernel.Install();
//   uint8_t id[256] = {};
//   uint32_t units = 0;
//   uint8_t word[4] = {0xF4, 0xFF, 0, 0};
//   DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, id, sizeof id, &units);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "ClockModel.h"
#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_HAL_GET_CPU_ID = 0x01010004;
inline constexpr uint32_t IOCTL_HAL_CLOCK_REQUEST = 0x01010FA0;
inline constexpr uint32_t IOCTL_HAL_MAP_PHYSICAL = 0x222E68;
// Platform error of a code without a handler.
inline constexpr uint32_t kKernelErrorNotSupported = 50;

// Returns the platform error (0 success); *returned what it answers.
using KernelHandler = std::function<uint32_t(const uint8_t* in, uint32_t inSize, uint8_t* out,
                                             uint32_t outSize, uint32_t* returned)>;

// Null removes the code's handler.
void DeviceKernelSetHandler(uint32_t code, KernelHandler handler);
// True on success; false with the platform error set (NvOsLastError).
// *returned (when given) is set to what the handler answered, also on failure.
bool DeviceKernelIoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned);
// Every request since the last clear, as it arrived.
std::vector<DriverRequest> DeviceKernelRequests();
void DeviceKernelClearRequests();
// Fault hook: the n-th request of that code from now (1: the next) fails
// with error before its handler runs.
void DeviceKernelFailRequest(uint32_t code, uint32_t n, uint32_t error = kDriverErrorGeneral);

// The DRAM interface's PHY registers: a 1076-byte block at 0xF0304000
// whose thirteen words from 0x400 hold fixed values.
inline constexpr uint32_t kDramPhyBase = 0xF0304000;
inline constexpr uint32_t kDramPhyBlockSize = 1076;
inline constexpr uint32_t kDramPhyFirstRegister = 0x400;
inline constexpr uint32_t kDramPhyRegisters = 13;
extern const uint32_t kDramPhyValues[kDramPhyRegisters];

class KernelModel {
public:
    KernelModel();
    ~KernelModel();
    // Installs the handlers of the CPU id, the clock service and the
    // mapping; Uninstall (and the destructor) removes them.
    void Install();
    void Uninstall();

    // CPU id: IOCTL_HAL_GET_CPU_ID takes the u32 0xFFF4 and answers the id,
    // reporting its size in 4-byte units (error 122, with the units needed,
    // when the output is shorter than the id).
    void SetCpuId(std::vector<uint8_t> id);
    std::vector<uint8_t> CpuId() const;

    ClockModel& Clocks() { return clocks_; }

    // IOCTL_HAL_MAP_PHYSICAL takes {physical address / 256, bus handle of a
    // reserved range} and copies the register block at that address into
    // the range (error 87 for an unknown block or a range that cannot hold it).
    struct Binding {
        uint32_t physical;
        uint32_t handle;
    };
    std::vector<Binding> Bindings() const;

private:
    uint32_t CpuIdRequest(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                          uint32_t* returned);
    uint32_t MapRequest(const uint8_t* in, uint32_t inSize);

    mutable std::mutex mutex_;
    std::vector<uint8_t> cpuId_;
    std::map<uint32_t, std::vector<uint8_t>> blocks_;  // by physical address
    std::vector<Binding> bindings_;
    ClockModel clocks_;
    bool installed_ = false;
};
