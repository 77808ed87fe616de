// Report descriptors made up for the cases: ids, lengths, push/pop, long
// items, and the truncated or inconsistent ones that are refused.
#include "HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The left side is taken by value and returned, so a chain of pieces builds one new descriptor and
// leaves the named pieces, such as head, unchanged for the next case.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short items: prefix (tag << 4 | type << 2 | size code) and data, little-endian.
Bytes Item(uint8_t tag, uint8_t type, uint32_t value, int size) {
    // Sizes 0, 1 and 2 are their own code and four bytes is code 3, so no other size can be
    // encoded. Item(0x9, 1, 0xFFFF, 2) starts with 9 << 4 | 1 << 2 | 2 = 0x96, followed by FF FF.
    const uint8_t code = size == 4 ? 3 : static_cast<uint8_t>(size);
    Bytes b{static_cast<uint8_t>(tag << 4 | type << 2 | code)};
    // Size 0 appends no data, and value bytes beyond the size are dropped, so the caller has to
    // pick a size that holds the value.
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}
Bytes UsagePage(uint32_t v, int size = 2) {
    return Item(0x0, 1, v, size);
}
Bytes Usage(uint32_t v, int size = 1) {
    return Item(0x0, 2, v, size);
}
Bytes Collection() {
    return Item(0xA, 0, 1, 1);
}
Bytes EndCollection() {
    return Item(0xC, 0, 0, 0);
}
Bytes ReportSize(uint32_t v) {
    return Item(0x7, 1, v, 1);
}
Bytes ReportCount(uint32_t v, int size = 1) {
    return Item(0x9, 1, v, size);
}
Bytes ReportId(uint32_t v) {
    // One data byte holds ids up to 255; the case with id 256 therefore calls Item directly with
    // two bytes.
    return Item(0x8, 1, v, 1);
}
Bytes Input() {
    return Item(0x8, 0, 2, 1);
}
Bytes Output() {
    return Item(0x9, 0, 2, 1);
}
Bytes Feature() {
    return Item(0xB, 0, 2, 1);
}
Bytes Push() {
    return Item(0xA, 1, 0, 0);
}
Bytes Pop() {
    return Item(0xB, 1, 0, 0);
}
Bytes LogicalMax(uint32_t v) {
    // Two data bytes, because logical limits are signed in HID: 255 in a single byte would read as
    // -1.
    return Item(0x2, 1, v, 2);
}

// A vendor collection around the items.
Bytes App(const Bytes& items) {
    // The usage page and usage stand before the collection, which is why the cases built with App
    // expect caps that begin with usage 1 and page 0xFF00.
    return UsagePage(0xFF00) + Usage(1) + Collection() + LogicalMax(255) + items + EndCollection();
}

// Report 1 of 64 bytes and report 2 of 8 (with the id byte), input and output.
Bytes TwoReports() {
    // Report size is a global item and stays 8 after the second id, so report 2 sets only its
    // count: 63 and 7 data bytes, 64 and 8 with the id.
    return App(ReportId(1) + ReportSize(8) + ReportCount(63) + Usage(2) + Input() + Usage(3) +
               Output() + ReportId(2) + ReportCount(7) + Usage(4) + Input() + Usage(5) + Output());
}

struct Expected {
    // 0 stands for the single report of a descriptor without ids.
    uint8_t id;
    uint32_t input, output, feature;  // bytes without the id byte
};

TEST(HidReportDescriptor, LengthsPerReport) {
    struct Case {
        const char* what;
        Bytes descriptor;
        bool numbered;
        std::vector<Expected> reports;
        HidCaps caps;  // usage and lengths with the id byte
        // The reports that have an output part, in descriptor order with the id byte counted; it
        // stays empty when there is none.
        std::vector<HidReportEntry> list;
    };
    // Bits of one report and kind add up before rounding: in the bit field case 3 + 2 input bits
    // make 1 byte and 3 * 3 = 9 output bits make 2, so the caps say 2 and 3. In the push and pop
    // case report 2 is listed first because its input comes first; Pop then brings back id 1, size
    // 8 and count 4 for the last input. Caps lengths are the longest report plus one id byte, even
    // without ids (7 becomes 8), and 0 for a kind that is absent.
    const Case cases[] = {
        {"without ids",
         App(ReportSize(8) + ReportCount(7) + Usage(2) + Input() + Usage(3) + Output() +
             ReportCount(2) + Feature()),
         false,
         {{0, 7, 7, 2}},
         {1, 0xFF00, 8, 8, 3},
         {{0, 8}}},
        {"ids 1 and 2",
         TwoReports(),
         true,
         {{1, 63, 63, 0}, {2, 7, 7, 0}},
         {1, 0xFF00, 64, 64, 0},
         {{1, 64}, {2, 8}}},
        {"ids in descriptor order, not numeric",
         App(ReportSize(8) + ReportCount(3) + ReportId(9) + Output() + ReportId(4) + Output() +
             ReportId(9) + Input()),
         true,
         {{9, 3, 3, 0}, {4, 0, 3, 0}},
         {1, 0xFF00, 4, 4, 0},
         {{9, 4}, {4, 4}}},
        {"bit fields rounded up",
         App(ReportId(1) + ReportSize(1) + ReportCount(3) + Input() + ReportCount(2) + Input() +
             ReportSize(3) + ReportCount(3) + Output()),
         true,
         {{1, 1, 2, 0}},
         {1, 0xFF00, 2, 3, 0},
         {{1, 3}}},
        {"push and pop restore size, count and id",
         App(ReportId(1) + ReportSize(8) + ReportCount(4) + Push() + ReportSize(1) +
             ReportCount(1) + ReportId(2) + Input() + Pop() + Input()),
         true,
         {{2, 1, 0, 0}, {1, 4, 0, 0}},
         {1, 0xFF00, 5, 0, 0},
         {}},
        {"long items skipped",
         App(Bytes{0xFE, 2, 0x10, 0x75, 0x40} + ReportSize(8) + ReportCount(2) + Input() +
             Bytes{0xFE, 0, 0x11}),
         false,
         {{0, 2, 0, 0}},
         {1, 0xFF00, 3, 0, 0},
         {}},
        {"a four-byte usage carries its page",
         UsagePage(0x01) + Usage(0x000C0001, 4) + Collection() + ReportSize(8) + ReportCount(1, 2) +
             Input() + EndCollection(),
         false,
         {{0, 1, 0, 0}},
         {1, 0x000C, 2, 0, 0},
         {}},
        {"empty", {}, false, {}, {0, 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto parsed =
            HidReportDescriptor::Parse(c.descriptor.data(), c.descriptor.size(), &error);
        // The checks below dereference the result, so a refused descriptor has to end the test
        // here.
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->numbered, c.numbered);
        // A wrong count has to stop the test before the loop indexes both lists.
        ASSERT_EQ(parsed->reports.size(), c.reports.size());
        for (size_t i = 0; i < c.reports.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parsed->reports[i].id, c.reports[i].id);
            EXPECT_EQ(parsed->reports[i].InputBytes(), c.reports[i].input);
            EXPECT_EQ(parsed->reports[i].OutputBytes(), c.reports[i].output);
            EXPECT_EQ(parsed->reports[i].FeatureBytes(), c.reports[i].feature);
        }
        // The caps and the output list are checked on the preparsed form, so each case covers the
        // parser and the conversion from its result.
        const HidPreparsedData p = parsed->Preparse();
        HidCaps caps;
        ASSERT_EQ(HidP_GetCaps(&p, &caps), kHidpStatusSuccess);
        EXPECT_EQ(caps.usage, c.caps.usage);
        EXPECT_EQ(caps.usage_page, c.caps.usage_page);
        EXPECT_EQ(caps.input_report_length, c.caps.input_report_length);
        EXPECT_EQ(caps.output_report_length, c.caps.output_report_length);
        EXPECT_EQ(caps.feature_report_length, c.caps.feature_report_length);
        ASSERT_EQ(p.output_reports.size(), c.list.size());
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(p.output_reports[i].id, c.list[i].id);
            EXPECT_EQ(p.output_reports[i].length, c.list[i].length);
        }
    }
}

TEST(HidReportDescriptor, TruncatedAndInconsistentOnesAreRefusedWithTheOffset) {
    const Bytes head = UsagePage(0xFF00) + Usage(1) + Collection();  // 7 bytes
    struct Case {
        const char* what;
        Bytes descriptor;
        const char* error;
    };
    // Offsets count from the start of the descriptor and name the item at fault, so those after
    // head start at 7. For the report without an id: push at 7, id at 8, size at 10, count at 12,
    // input at 14, pop at 16, and the refused input at 17. An unclosed collection has no such item
    // and gives the end, 7 + 2 = 9. The oversized report has 255 * 65535 bits, over two million
    // bytes, and is refused at its output item, not at the count.
    const Case cases[] = {
        {"a short item cut off", head + ReportSize(8) + Bytes{0x95}, "byte 9: item truncated"},
        {"a two-byte item cut off", head + Bytes{0x96, 0x01}, "byte 7: item truncated"},
        {"a long item cut off", head + Bytes{0xFE, 5, 0x10, 1, 2}, "byte 7: long item truncated"},
        {"a long item without its header", head + Bytes{0xFE, 5}, "byte 7: long item truncated"},
        {"pop without push", head + Pop(), "byte 7: pop without a push"},
        {"end collection without a collection", EndCollection(),
         "byte 0: end collection without a collection"},
        {"a collection not closed", head + ReportSize(8), "byte 9: collection not closed"},
        {"report id 0", head + ReportId(0), "byte 7: report id 0 outside 1..255"},
        {"report id above 255", head + Item(0x8, 1, 256, 2),
         "byte 7: report id 256 outside 1..255"},
        {"a report without an id among numbered ones",
         head + Push() + ReportId(1) + ReportSize(8) + ReportCount(1) + Input() + Pop() + Input(),
         "byte 17: report without an id in a descriptor with ids"},
        {"an id after reports without one",
         head + ReportSize(8) + ReportCount(1) + Input() + ReportId(1),
         "byte 13: report id after reports without one"},
        {"reserved item type", head + Bytes{0x0D, 0}, "byte 7: reserved item type"},
        {"unknown main item", head + Bytes{0xD1, 0}, "byte 7: unknown main item"},
        {"unknown global item", head + Bytes{0xC5, 0}, "byte 7: unknown global item"},
        {"a report longer than 65534 bytes",
         head + ReportSize(255) + ReportCount(0xFFFF, 2) + Output(),
         "byte 12: report 0 longer than 65534 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(HidReportDescriptor::Parse(c.descriptor.data(), c.descriptor.size(), &error));
        // The whole text is compared, so a change of wording or offset in the parser has to be
        // made here too.
        EXPECT_EQ(error, c.error);
    }
}

TEST(HidReportDescriptor, CapsOfDamagedPreparsedDataFail) {
    HidPreparsedData p;
    HidCaps caps;
    // A wrong signature has to be reported with the same status as a null pointer.
    p.signature = 0;
    EXPECT_EQ(HidP_GetCaps(&p, &caps), kHidpStatusInvalidPreparsedData);
    EXPECT_EQ(HidP_GetCaps(nullptr, &caps), kHidpStatusInvalidPreparsedData);
}

}  // namespace
