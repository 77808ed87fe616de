// Data written to the stream goes out as chained feature reports: which
// report carries each chunk, its control byte, its exact bytes.
#include <gtest/gtest.h>

#include <vector>

#include "FakeHidClassDriver.h"
#include "HidClientContext.h"
#include "NvOsSystemServices.h"

namespace {

using BytesWriteReports = std::vector<uint8_t>;

// One report expected on the wire. The payload count leaves out the id and control bytes, so a
// report of length 64 carries at most 62, and the rest of the length is zeros.
struct Chunk {
    uint8_t id;
    uint16_t length;  // of the whole report
    uint8_t control;
    uint32_t payload;
};

struct Case {
    const char* what;
    // Pairs of report id and whole report length, in the order in which the device lists them.
    std::vector<HidReportEntry> list;
    uint16_t output_buffer;
    uint32_t fail_send;  // the n-th send fails (0: none)
    uint32_t data;
    bool ok;
    std::vector<Chunk> sent;
};

// A report as it must go out: id, control, the next payload bytes, zeros.
BytesWriteReports Expected(const Chunk& c, const BytesWriteReports& data, uint32_t offset) {
    BytesWriteReports r(c.length, 0);
    r[0] = c.id;
    r[1] = c.control;
    for (uint32_t i = 0; i < c.payload; ++i) r[2 + i] = data[offset + i];
    return r;
}

// Builds middles + 2 chunks. The 20-byte case below uses it with two middles: 6 + 6 + 6 + 2.
std::vector<Chunk> Repeat(Chunk first, Chunk middle, uint32_t middles, Chunk last) {
    std::vector<Chunk> chunks{first};
    for (uint32_t i = 0; i < middles; ++i) chunks.push_back(middle);
    chunks.push_back(last);
    return chunks;
}

TEST(WriteReports, ChunksReportsAndControlBytes) {
    const std::vector<HidReportEntry> kvh = {{1, 64}, {2, 8}};
    // In the control byte, 0x02 is set when more reports follow and 0x01 when the report continues
    // an earlier one: 0x00 alone, 0x02 first, 0x03 between, 0x01 last. A chain keeps to one report
    // id: the 38 bytes left of 100 go in report 1 again. With lengths 40 and then 24 listed for id
    // 5, the 24 counts, so 30 bytes go as 22 + 8.
    const Case cases[] = {
        {"5 bytes: the default report alone", kvh, 64, 0, 5, true, {{2, 8, 0x00, 5}}},
        {"6 bytes fill report 2", kvh, 64, 0, 6, true, {{2, 8, 0x00, 6}}},
        {"7 bytes need report 1", kvh, 64, 0, 7, true, {{1, 64, 0x00, 7}}},
        {"100 bytes: 62 + 38", kvh, 64, 0, 100, true, {{1, 64, 0x02, 62}, {1, 64, 0x01, 38}}},
        {"200 bytes: first, middles, last",
         kvh,
         64,
         0,
         200,
         true,
         {{1, 64, 0x02, 62}, {1, 64, 0x03, 62}, {1, 64, 0x03, 62}, {1, 64, 0x01, 14}}},
        {"an empty list", {}, 64, 0, 5, false, {}},
        {"only 2-byte reports carry nothing", {{3, 2}, {4, 1}}, 64, 0, 5, false, {}},
        {"the second send fails", kvh, 64, 2, 100, false, {{1, 64, 0x02, 62}}},
        {"an output buffer shorter than report 1", kvh, 32, 0, 20, true,
         Repeat({2, 8, 0x02, 6}, {2, 8, 0x03, 6}, 2, {2, 8, 0x01, 2})},
        {"an id's length is its last entry's",
         {{5, 40}, {6, 16}, {5, 24}},
         64,
         0,
         30,
         true,
         {{5, 24, 0x02, 22}, {5, 24, 0x01, 8}}},
        {"no report of at most 64 bytes: no default",
         {{7, 100}, {8, 80}},
         128,
         0,
         5,
         true,
         {{7, 100, 0x00, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HidCaps caps;
        caps.output_report_length = c.output_buffer;
        FakeHidClassDriver device(caps, c.list);
        // Sends are counted from 1, so 0 is free to mean that none fails.
        if (c.fail_send) device.FailSend(c.fail_send);
        BytesWriteReports output(c.output_buffer);
        HidClientContext context;
        context.device = device.handle();
        context.functions = &HidClassDevice::kFunctions;
        context.caps = caps;
        context.output = output.data();
        BytesWriteReports data(c.data);
        // The step of 3 is odd, so the byte values repeat only after 256 positions. No case sends
        // more than 200 bytes, so a chunk taken from a wrong offset shows up.
        for (uint32_t i = 0; i < c.data; ++i) data[i] = static_cast<uint8_t>(0xA0 + i * 3);

        // Clears what an earlier failing case left behind; the check for 0 after a success depends
        // on it.
        NvOsSetLastError(0);
        EXPECT_EQ(WriteReports(&context, data.data(), c.data), c.ok);
        uint32_t error = 0;
        NvOsLastError(&error);
        // An empty list, reports without room for payload and a failed send all end in the same
        // error, 12.
        EXPECT_EQ(error, c.ok ? 0u : 12u);
        // When the second send fails, only the first report is recorded, so the loop below then
        // covers 62 of the 100 bytes.
        const auto sent = device.sent();
        ASSERT_EQ(sent.size(), c.sent.size());
        uint32_t offset = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].type, kHidFeatureReport);
            EXPECT_EQ(sent[i].bytes, Expected(c.sent[i], data, offset));
            offset += c.sent[i].payload;
        }
        if (c.ok) {
            EXPECT_EQ(offset, c.data) << "every byte sent once";
        }
    }
}

}  // namespace
