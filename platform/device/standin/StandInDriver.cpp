/*
 * Connects a driver object to the OS layer's table of plain functions and records what reaches it.
 * The table functions cast their context back to the object and call its Entry methods; those pack
 * the call into a DriverRequest, and Record serves and logs it under mutex_. Activate adds the
 * table entry and then registers the device, and Deactivate undoes both in reverse. The count of
 * opens, the fault settings and the log share the one mutex, which is held while a driver's Serve
 * methods run.
 */
#include "StandInDriver.h"

namespace {

StandInDriver* Of(void* context) {
    return static_cast<StandInDriver*>(context);
}

// The driver object itself serves as the open's context, so every open of a device shares one
// state; null refuses the open.
void* TableOpen(void* device, uint32_t) {
    return Of(device)->EntryOpen() ? device : nullptr;
}

void TableClose(void* open) {
    Of(open)->EntryClose();
}

uint32_t TableIoControl(void* open, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* returned) {
    return Of(open)->EntryIoControl(code, in, inSize, out, outSize, returned);
}

uint32_t TableRead(void* open, void* buffer, uint32_t size) {
    return Of(open)->EntryRead(buffer, size);
}

uint32_t TableWrite(void* open, const void* data, uint32_t size) {
    return Of(open)->EntryWrite(data, size);
}

}  // namespace

// With 6 input bytes, word 0 is read and word 1 is 0, since 8 bytes would be needed.
uint32_t DriverRequest::Word(size_t i) const {
    return 4 * i + 4 <= in.size() ? NvGetLe32(in.data() + 4 * i) : 0;
}

// deviceName_ is built from the member prefix_, as the parameter has been moved from by then. That
// relies on prefix_ being declared first.
StandInDriver::StandInDriver(std::string driverName, std::string prefix, uint32_t index,
                             bool exclusive)
    : driverName_(std::move(driverName)),
      prefix_(std::move(prefix)),
      index_(index),
      deviceName_(prefix_ + std::to_string(index) + ":"),
      exclusive_(exclusive) {
    // Points into driverName_, which is const in an object that cannot be copied, so the pointer
    // holds as long as the driver lives.
    table_.name = driverName_.c_str();
    table_.open = TableOpen;
    table_.close = TableClose;
    table_.io_control = TableIoControl;
    table_.read = TableRead;
    table_.write = TableWrite;
}

// Leaves the table while table_ and driverName_, which the entry points at, still exist.
StandInDriver::~StandInDriver() {
    Deactivate();
}

bool StandInDriver::Activate() {
    // A second call on an active driver changes nothing and succeeds.
    if (activation_) return true;
    if (NvOsDriverTableAdd(&table_, this) != ENvOk) {
        NvOsSetLastError(ENvOsErrorAlreadyExists);
        return false;
    }
    inTable_ = true;
    activation_ = NvOsDriverRegister(driverName_.c_str(), prefix_.c_str(), index_, "\\Windows\\");
    if (activation_ == 0) {
        uint32_t error = 0;
        // Saved before the table entry is taken back, because that call may set an error of its
        // own; the caller should see why the registration failed.
        NvOsLastError(&error);
        NvOsDriverTableRemove(driverName_.c_str());
        inTable_ = false;
        NvOsSetLastError(error);
        return false;
    }
    return true;
}

// Takes no lock, since closes caused by the deactivation arrive at EntryClose, which locks mutex_
// itself. The cleared fields make a repeated call harmless.
void StandInDriver::Deactivate() {
    if (activation_) NvOsDriverDeactivate(activation_);
    activation_ = 0;
    if (inTable_) NvOsDriverTableRemove(driverName_.c_str());
    inTable_ = false;
}

void StandInDriver::FailRequest(uint32_t n, uint32_t error) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces a fault still pending; n = 0 cancels it.
    failCountdown_ = n;
    failError_ = error;
}

void StandInDriver::RefuseOpens(bool refuse) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuseOpens_ = refuse;
}

std::vector<DriverRequest> StandInDriver::Requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

void StandInDriver::ClearRequests() {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.clear();
}

uint32_t StandInDriver::OpenCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return opens_;
}

bool StandInDriver::EntryOpen() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (refuseOpens_ || (exclusive_ && opens_ > 0)) return false;
    ++opens_;
    return true;
}

void StandInDriver::EntryClose() {
    std::lock_guard<std::mutex> guard(mutex_);
    // LastClosed runs just when the count falls from 1 to 0; a close without an open is ignored.
    if (opens_ > 0 && --opens_ == 0) LastClosed();
}

uint32_t StandInDriver::Record(DriverRequest request,
                               const std::function<uint32_t(DriverRequest&)>& serve) {
    std::lock_guard<std::mutex> guard(mutex_);
    // With n = 2 the first request lowers the count to 1 and is served, the second lowers it to 0
    // and fails unserved. At 0 the hook is off again.
    if (failCountdown_ && --failCountdown_ == 0)
        request.error = failError_;
    else
        request.error = serve(request);
    // Logged after serving, when the error and the byte count are known, and for failed requests
    // as well.
    requests_.push_back(request);
    return request.error;
}

uint32_t StandInDriver::EntryIoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                       uint32_t outSize, uint32_t* returned) {
    DriverRequest request;
    request.code = code;
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Copied before Serve runs, so the log keeps the input as sent even if the output shares its
    // buffer.
    if (bytes) request.in.assign(bytes, bytes + inSize);
    request.outSize = out ? outSize : 0;
    return Record(std::move(request), [&](DriverRequest& r) {
        const uint32_t error = Serve(code, bytes, bytes ? inSize : 0, static_cast<uint8_t*>(out),
                                     out ? outSize : 0, returned);
        // Read whatever Serve answered, so returned must not be null, and a request that leaves it
        // alone logs the value the caller passed in.
        r.returned = *returned;
        return error;
    });
}

uint32_t StandInDriver::EntryRead(void* buffer, uint32_t size) {
    DriverRequest request;
    request.kind = DriverRequest::Kind::Read;
    request.outSize = size;
    uint32_t done = 0;
    const uint32_t error = Record(std::move(request), [&](DriverRequest& r) {
        // A null buffer passes only for a read of 0 bytes; otherwise the driver is not called, but
        // the request is still logged.
        const uint32_t e = buffer || size == 0
                               ? ServeRead(static_cast<uint8_t*>(buffer), size, &done)
                               : kDriverErrorInvalidParameter;
        r.returned = done;
        return e;
    });
    // The table's read has no separate error result, so the number travels through the last error
    // and the return value marks the failure.
    if (error) {
        NvOsSetLastError(error);
        return kNvOsDeviceIoFailed;
    }
    return done;
}

uint32_t StandInDriver::EntryWrite(const void* data, uint32_t size) {
    DriverRequest request;
    request.kind = DriverRequest::Kind::Write;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes) request.in.assign(bytes, bytes + size);
    uint32_t done = 0;
    const uint32_t error = Record(std::move(request), [&](DriverRequest& r) {
        // Same rule as for a read: null data is accepted just for a size of 0.
        const uint32_t e =
            bytes || size == 0 ? ServeWrite(bytes, size, &done) : kDriverErrorInvalidParameter;
        r.returned = done;
        return e;
    });
    if (error) {
        NvOsSetLastError(error);
        return kNvOsDeviceIoFailed;
    }
    return done;
}

// Answer of a driver that does not stream; the attempt still appears in the log with this error.
uint32_t StandInDriver::ServeRead(uint8_t*, uint32_t, uint32_t*) {
    return kDriverErrorInvalidFunction;
}

uint32_t StandInDriver::ServeWrite(const uint8_t*, uint32_t, uint32_t*) {
    return kDriverErrorInvalidFunction;
}
