// kvnhid-cat's copy between an open KVH1: and a pair of streams: what the
// device sends goes out, what the input holds goes to the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "NvOsTypes.h"

// The device's bytes as they come, or as hex, 16 a line.
class Output {
public:
    Output(FILE* file, bool hex) : file_(file), hex_(hex) {}
    void Put(const uint8_t* data, size_t n);
    void End();

private:
    FILE* file_;
    bool hex_;
    int column_ = 0;
};

// Why a copy ended, beside a stop or the input's end.
struct CatEnd {
    bool removed = false;       // the device went away
    uint32_t read_error = 0;    // why KVH1: stopped giving reports, the device still there
    int input_error = 0;        // why the input could not be read (errno)
    bool write_failed = false;  // KVH1: refused what the input held
    uint32_t write_error = 0;   // and why
    size_t unsent = 0;          // the bytes of that refused write
    // What the device or the input held was lost: the run failed.
    bool Failed() const { return read_error != 0 || input_error != 0 || write_failed; }
};

// Copies until stopped() says so, the device goes, its reads fail, or the
// input has ended (or failed, or a write to the device failed) and the
// device has been quiet for half a second. written is called after each
// write to the device.
CatEnd CatCopy(NvOsHandle stream, int input, Output& out, const std::function<bool()>& stopped,
               const std::function<void()>& written);
