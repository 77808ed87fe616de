/*
 * Routes device I/O requests by code to registered handlers, lets a planted fault take a handler's
 * place, and logs each outcome. One process-wide table holds handlers, faults and log under its
 * own mutex, while KernelModel guards its id and bindings with a second one. Installing the model
 * registers lambdas that capture its address, so they have to be removed before it goes away,
 * which the destructor does. A request enters the log after its handler has returned, so entries
 * stand in order of completion.
 */
#include "DeviceKernel.h"

#include <algorithm>
#include <cstring>

#include "NvOsSystemServices.h"

namespace {

struct Table {
    std::mutex mutex;
    std::map<uint32_t, KernelHandler> handlers;
    std::vector<DriverRequest> requests;
    struct Fault {
        // Requests of this code left, counting the one that fails; the entry is erased on reaching
        // 0, so a stored count is at least 1.
        uint32_t countdown;
        uint32_t error;
    };
    std::map<uint32_t, Fault> faults;
};

Table& Kernel() {
    // Never freed, so a model destroyed during static destruction can still remove its handlers.
    static Table* table = new Table;
    return *table;
}

}  // namespace

const uint32_t kDramPhyValues[kDramPhyRegisters] = {
    0x0000000B, 0x00000003, 0x00000000, 0x00000101, 0x00000028, 0x00000029, 0x0000002A,
    0x0000002B, 0x00000010, 0x00000017, 0x0000D0C6, 0x00004A3B, 0x00000002,
};

void DeviceKernelSetHandler(uint32_t code, KernelHandler handler) {
    Table& t = Kernel();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (handler)
        t.handlers[code] = std::move(handler);
    else
        t.handlers.erase(code);
}

bool DeviceKernelIoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
    Table& t = Kernel();
    DriverRequest request;
    request.code = code;
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Copied before the handler runs, so the log keeps what was sent even if the caller reuses the
    // buffer. A null input is logged as empty whatever inSize says.
    if (bytes) request.in.assign(bytes, bytes + inSize);
    request.outSize = out ? outSize : 0;
    // A copy, so the call below stays valid if another thread replaces the table entry once the
    // lock is released.
    KernelHandler handler;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        auto fault = t.faults.find(code);
        // With a countdown of 2, the first request lowers it to 1 and is served, the second
        // reaches 0, fails and erases the fault, and the third is served again.
        if (fault != t.faults.end() && --fault->second.countdown == 0) {
            request.error = fault->second.error;
            t.faults.erase(fault);
        } else {
            auto it = t.handlers.find(code);
            if (it == t.handlers.end())
                request.error = kKernelErrorNotSupported;
            else
                handler = it->second;
        }
    }
    // The handler runs outside the table's lock: a model has its own.
    if (handler)
        request.error = handler(bytes, bytes ? inSize : 0, static_cast<uint8_t*>(out),
                                out ? outSize : 0, &request.returned);
    if (returned) *returned = request.returned;
    NvOsSetLastError(request.error);
    const bool ok = request.error == 0;
    std::lock_guard<std::mutex> guard(t.mutex);
    t.requests.push_back(std::move(request));
    return ok;
}

std::vector<DriverRequest> DeviceKernelRequests() {
    Table& t = Kernel();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.requests;
}

void DeviceKernelClearRequests() {
    Table& t = Kernel();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.requests.clear();
}

void DeviceKernelFailRequest(uint32_t code, uint32_t n, uint32_t error) {
    Table& t = Kernel();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (n == 0)
        t.faults.erase(code);
    else
        t.faults[code] = {n, error};
}

KernelModel::KernelModel()
    : cpuId_{0x4B, 0x37, 0x91, 0x0C, 0x5E, 0xA2, 0x16, 0x80,
             0x00, 0x00, 0x01, 0x25, 0xD3, 0x6F, 0x08, 0x71} {
    std::vector<uint8_t> phy(kDramPhyBlockSize, 0);
    // The last word lands at 0x400 + 4 * 12 = 1072, so its four bytes end exactly at the block
    // size of 1076.
    for (uint32_t i = 0; i < kDramPhyRegisters; ++i)
        NvPutLe32(phy.data() + kDramPhyFirstRegister + 4 * i, kDramPhyValues[i]);
    blocks_.emplace(kDramPhyBase, std::move(phy));
}

KernelModel::~KernelModel() {
    Uninstall();
}

void KernelModel::Install() {
    DeviceKernelSetHandler(
        IOCTL_HAL_GET_CPU_ID,
        [this](const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* r) {
            return CpuIdRequest(in, inSize, out, outSize, r);
        });
    DeviceKernelSetHandler(
        IOCTL_HAL_CLOCK_REQUEST,
        [this](const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* r) {
            return clocks_.Request(in, inSize, out, outSize, r);
        });
    DeviceKernelSetHandler(IOCTL_HAL_MAP_PHYSICAL,
                           [this](const uint8_t* in, uint32_t inSize, uint8_t*, uint32_t,
                                  uint32_t*) { return MapRequest(in, inSize); });
    installed_ = true;
}

void KernelModel::Uninstall() {
    // Without this check, destroying a model that was never installed would remove the handlers of
    // another one.
    if (!installed_) return;
    for (uint32_t code : {IOCTL_HAL_GET_CPU_ID, IOCTL_HAL_CLOCK_REQUEST, IOCTL_HAL_MAP_PHYSICAL})
        DeviceKernelSetHandler(code, nullptr);
    installed_ = false;
}

void KernelModel::SetCpuId(std::vector<uint8_t> id) {
    std::lock_guard<std::mutex> guard(mutex_);
    cpuId_ = std::move(id);
}

std::vector<uint8_t> KernelModel::CpuId() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return cpuId_;
}

std::vector<KernelModel::Binding> KernelModel::Bindings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bindings_;
}

uint32_t KernelModel::CpuIdRequest(const uint8_t* in, uint32_t inSize, uint8_t* out,
                                   uint32_t outSize, uint32_t* returned) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!in || inSize < 4 || NvGetLe32(in) != 0xFFF4) return kDriverErrorInvalidParameter;
    *returned = uint32_t((cpuId_.size() + 3) / 4);
    // The length is compared in bytes although the answer counts units: a 6-byte id reports (6 +
    // 3) / 4 = 2 units but fits in 6 bytes.
    if (!out || outSize < cpuId_.size()) return kDriverErrorBufferTooSmall;
    std::copy(cpuId_.begin(), cpuId_.end(), out);
    return 0;
}

uint32_t KernelModel::MapRequest(const uint8_t* in, uint32_t inSize) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!in || inSize < 8) return kDriverErrorInvalidParameter;
    // Widened before multiplying: 0xF03040 gives 0xF0304000, while 0x1000000 gives 0x100000000,
    // which would wrap to 0 in 32 bits.
    const uint64_t physical = uint64_t(NvGetLe32(in)) * 256;
    const uint32_t handle = NvGetLe32(in + 4);
    auto block = blocks_.find(uint32_t(physical));
    // The lookup used the truncated address, so 0x1F03040 finds the block at 0xF0304000 and is
    // refused only by the range test.
    if (physical > UINT32_MAX || block == blocks_.end()) return kDriverErrorInvalidParameter;
    void* range = NvOsPhysicalResolve(handle, uint32_t(block->second.size()));
    if (!range) return kDriverErrorInvalidParameter;
    // A one-time copy: later writes to the range do not reach the block, and mapping again
    // restores its values.
    std::memcpy(range, block->second.data(), block->second.size());
    bindings_.push_back({uint32_t(physical), handle});
    return 0;
}
