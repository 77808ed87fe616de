// The driver's record of one attached device and the routines behind the
// entry points, open to the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "HidClassDriver.h"
#include "NvOsTypes.h"

constexpr uint32_t kHidClientMagic = 0x6D617348;  // "Hsam"
constexpr uint32_t kKvnHidRingSize = 0x100000;
constexpr int32_t kThreadPriorityHighest = 1;

struct HidClientContext {
    std::atomic<uint32_t> magic{0};  // kHidClientMagic while the context lives
    HidDevice device = nullptr;      // the class driver's handle
    const HidClassDriver* functions = nullptr;
    HidPreparsedData* preparsed = nullptr;
    HidCaps caps;                        // input and output report lengths
    std::thread reader;                  // ReportReadThread
    NvOsHandle stream_device = 0;        // the activation of "KVHn:"
    NvOsHandle event = 0;                // auto-reset: cancels the reader's read; set by KVH_Deinit
    uint8_t* output = nullptr;           // one output report (caps.output_report_length bytes)
    uint16_t output_length = 0;          // of the report last sent
    std::atomic<uint32_t> ring_size{0};  // kKvnHidRingSize while the stream instance lives
    uint8_t* ring = nullptr;             // freed with the context, after the reader ended
    std::atomic<uint32_t> read_index{0};   // next byte for KVH_Read (its only writer)
    std::atomic<uint32_t> write_index{0};  // next free byte (the reader's only)
    uint32_t message_id = 0;               // the broadcast message, 0 when none is configured
    uint32_t device_id32 = 0;              // product id << 16 | instance
    uint16_t device_id16 = 0;              // vendor id
    std::atomic<uint16_t> open_count{0};   // 0 or 1

    uint32_t handle = 0;                      // what "ClientInfo" carries
    std::atomic<bool> initialised{false};     // KVH_Init succeeded
    std::atomic<int32_t> reader_priority{0};  // as the reader set it
    // The class driver's error that ended the reader (0 while it runs, or
    // after a cancel); KVH_Read gives it as its error once the ring is empty.
    std::atomic<uint32_t> reader_error{0};
};

// The context of a handle that HIDDeviceAttach gave out; null when it is
// unknown or its magic is gone.
HidClientContext* HidClientResolve(uint32_t handle);
// A live context, checked before anything in it is read.
bool HidClientValid(const void* context);

// The reader: until a read fails (but for time-outs), appends bytes 2.. of
// each input report to the ring while the ring has room and exists. A
// failure other than the cancel is kept in reader_error and, unless the
// device went away, written to the debug output.
void ReportReadThread(HidClientContext* context);
// Sends data as chained feature reports; false with the last error set.
bool WriteReports(HidClientContext* context, const uint8_t* data, uint32_t length);
// Ends the reader (setting the event), closes the event, frees the buffers
// and the context.
void FreeContext(HidClientContext* context);

// Registry values read or written in one go. A table ends at an entry
// without a name. Strings are NUL-terminated narrow text in the entry's
// buffer; multi-strings are such strings one after the other, ended by an
// empty one; a DWORD is 4 bytes in host order. Sizes count the buffer in
// bytes; a value fits when both its device size (UTF-16, as the registry
// counts it) and its narrow form fit.
struct RegistryValueEntry {
    const char* name;
    uint32_t type;  // 1 string, 4 DWORD, 7 multi-string; a read stores the value's
    uint32_t size;  // the buffer's bytes; a read stores the value's device size
    void* data;
};
// Reading opens the key and fills each entry, stopping at the first value
// that is missing or does not fit. Writing creates the key when asked (else
// it must exist) and sets each value; other types and strings not ended
// within their size fail the call. False with the last error set.
bool RegistryValueTable(const char* key_path, RegistryValueEntry* table, bool write, bool create);

// Tests: the next reader thread fails to start.
void KvnHidFailNextReaderThread();
