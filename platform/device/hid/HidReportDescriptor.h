// HID report descriptors: which reports a device has, and how long each of
// its input, output and feature reports is.
//
// Items are read as the HID class definition lays them out: short items
// (prefix byte with size 0, 1, 2 or 4, type main, global or local, tag) and
// long items (0xFE, data size, tag, data), which are skipped. Global items
// keep their state across main items and through Push/Pop; Report Size x
// Report Count bits add to the report of the current Report ID. Truncated
// or inconsistent descriptors are refused with the byte offset of the item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HidClassDriver.h"

struct HidReportLengths {
    uint8_t id = 0;  // 0 when the device numbers no reports
    uint64_t input_bits = 0;
    uint64_t output_bits = 0;
    uint64_t feature_bits = 0;
    // Bytes of each kind of report, without the id byte (bit fields rounded up).
    uint32_t InputBytes() const { return static_cast<uint32_t>((input_bits + 7) / 8); }
    uint32_t OutputBytes() const { return static_cast<uint32_t>((output_bits + 7) / 8); }
    uint32_t FeatureBytes() const { return static_cast<uint32_t>((feature_bits + 7) / 8); }
};

struct HidReportDescriptor {
    bool numbered = false;                  // reports carry an id byte
    std::vector<HidReportLengths> reports;  // in the order the descriptor first uses them
    uint16_t usage_page = 0;                // of the first top-level collection
    uint16_t usage = 0;

    // Nothing, and the reason with the item's byte offset in *error, when the
    // descriptor is truncated or inconsistent. A report may take at most
    // 65534 bytes, so that its length with the id byte fits 16 bits.
    static std::optional<HidReportDescriptor> Parse(const uint8_t* data, size_t size,
                                                    std::string* error);

    // Caps and output report list, lengths with the id byte; a kind of report
    // that no report has gets length 0.
    HidPreparsedData Preparse() const;
};
