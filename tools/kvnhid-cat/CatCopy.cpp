#include "CatCopy.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "HidClassDriver.h"
#include "NvOsSystemServices.h"

void Output::Put(const uint8_t* data, size_t n) {
    if (!hex_) {
        std::fwrite(data, 1, n, file_);
    } else {
        for (size_t i = 0; i < n; ++i) {
            std::fprintf(file_, column_ ? " %02X" : "%02X", data[i]);
            if (++column_ == 16) {
                std::fputc('\n', file_);
                column_ = 0;
            }
        }
    }
    std::fflush(file_);
}

void Output::End() {
    if (hex_ && column_) std::fputc('\n', file_);
    std::fflush(file_);
}

CatEnd CatCopy(NvOsHandle stream, int input, Output& out, const std::function<bool()>& stopped,
               const std::function<void()>& written) {
    CatEnd end;
    std::vector<uint8_t> buffer(65536);
    bool input_open = true;
    auto quiet_since = std::chrono::steady_clock::now();
    while (!stopped()) {
        uint32_t n = 0;
        if (NvOsDeviceRead(stream, buffer.data(), static_cast<uint32_t>(buffer.size()), &n) !=
            ENvOk) {
            uint32_t error = 0;
            NvOsLastError(&error);
            if (error == kHidErrorDeviceGone || error == ENvOsErrorInvalidHandle)
                end.removed = true;
            else
                end.read_error = error;
            break;
        }
        if (n > 0) {
            out.Put(buffer.data(), n);
            quiet_since = std::chrono::steady_clock::now();
            continue;
        }
        if (!input_open) {
            if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(500))
                break;
            usleep(10000);
            continue;
        }
        pollfd in{input, POLLIN, 0};
        if (poll(&in, 1, 10) <= 0) continue;
        const ssize_t got = read(input, buffer.data(), 4096);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // What could not be read never reached the device: not an end.
            if (got < 0) end.input_error = errno;
            input_open = false;
            quiet_since = std::chrono::steady_clock::now();
            continue;
        }
        uint32_t sent = 0;
        if (NvOsDeviceWrite(stream, buffer.data(), static_cast<uint32_t>(got), &sent) != ENvOk) {
            // The rest would reach the device with a gap in it: nothing more
            // goes, and the run fails once the device has had its say.
            uint32_t error = 0;
            NvOsLastError(&error);
            end.write_failed = true;
            end.write_error = error;
            end.unsent = size_t(got);
            input_open = false;
            quiet_since = std::chrono::steady_clock::now();
        }
        written();
    }
    return end;
}
