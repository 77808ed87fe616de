// What the device's small stream drivers ("BKL1:", "SPI0:", "TVO1:", ...)
// share as in-process stand-ins: their entry in the OS layer's driver table
// and activation under their device name, a log of every request with the
// bytes it carried, and fault hooks. Each driver serves its own control
// codes in Serve (and Read, for the ones that stream).
//
//   BacklightDriver bkl;           // "BKL1:"
//   bkl.Activate();
//   ... the program opens "BKL1:" and sends its requests ...
//   bkl.Requests()[0].Word(0);     // the first u32 the first request sent
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NvByteOrder.h"
#include "NvOsSystemServices.h"

// Platform errors the stand-ins answer with.
inline constexpr uint32_t kDriverErrorInvalidFunction = 1;    // unknown control code
inline constexpr uint32_t kDriverErrorGeneral = 31;           // an injected fault
inline constexpr uint32_t kDriverErrorInvalidParameter = 87;  // a bad value or record
inline constexpr uint32_t kDriverErrorBufferTooSmall = 122;   // an output too short
inline constexpr uint32_t kDriverErrorNoMoreItems = 259;      // an enumeration's end

// One call that reached the driver, as it arrived.
struct DriverRequest {
    enum class Kind { IoControl, Read, Write };
    Kind kind = Kind::IoControl;
    uint32_t code = 0;        // control code (I/O controls only)
    std::vector<uint8_t> in;  // input bytes (written bytes for a write)
    uint32_t outSize = 0;     // output (or read) buffer size
    uint32_t returned = 0;    // bytes returned (moved, for a read or write)
    uint32_t error = 0;       // platform error answered, 0 for success

    // Little-endian u32 number i of the input; 0 past its end.
    uint32_t Word(size_t i) const;
};

class StandInDriver {
public:
    // driverName: the table's name ("BacklightDriver"); the device is
    // "<prefix><index>:". An exclusive device takes one open at a time.
    StandInDriver(std::string driverName, std::string prefix, uint32_t index, bool exclusive);
    virtual ~StandInDriver();
    StandInDriver(const StandInDriver&) = delete;
    StandInDriver& operator=(const StandInDriver&) = delete;

    // Adds the driver to the table and activates the device. False with the
    // platform error set when that name or device is taken.
    bool Activate();
    // Deactivates the device (closing what is still open) and leaves the table.
    void Deactivate();
    bool Active() const { return activation_ != 0; }
    const std::string& DeviceName() const { return deviceName_; }

    // Fault hooks. The n-th request from now (1: the next) fails with error
    // before the driver sees it.
    void FailRequest(uint32_t n, uint32_t error = kDriverErrorGeneral);
    // Opens are refused while set.
    void RefuseOpens(bool refuse);

    std::vector<DriverRequest> Requests() const;
    void ClearRequests();
    // Opens not closed yet.
    uint32_t OpenCount() const;

    // The table's entry points; public for the table's plain functions.
    bool EntryOpen();
    void EntryClose();
    uint32_t EntryIoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* returned);
    // Bytes moved, or kNvOsDeviceIoFailed with the last error set.
    uint32_t EntryRead(void* buffer, uint32_t size);
    uint32_t EntryWrite(const void* data, uint32_t size);

protected:
    // With mutex_ held: one control code. Returns the platform error.
    virtual uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                           uint32_t outSize, uint32_t* returned) = 0;
    // With mutex_ held: a stream read or write; the platform error, *done the bytes moved.
    virtual uint32_t ServeRead(uint8_t* buffer, uint32_t size, uint32_t* done);
    virtual uint32_t ServeWrite(const uint8_t* data, uint32_t size, uint32_t* done);
    // With mutex_ held: the last open closed.
    virtual void LastClosed() {}

    mutable std::mutex mutex_;

private:
    uint32_t Record(DriverRequest request, const std::function<uint32_t(DriverRequest&)>& serve);

    const std::string driverName_;
    const std::string prefix_;
    const uint32_t index_;
    const std::string deviceName_;
    const bool exclusive_;
    SNvOsStreamDriver table_{};
    NvOsHandle activation_ = 0;
    bool inTable_ = false;
    uint32_t opens_ = 0;
    bool refuseOpens_ = false;
    uint32_t failCountdown_ = 0;
    uint32_t failError_ = kDriverErrorGeneral;
    std::vector<DriverRequest> requests_;
};
