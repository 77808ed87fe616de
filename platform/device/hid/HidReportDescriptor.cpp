/*
 * Walks a report descriptor item by item and adds up the bits of each report, then turns the
 * totals into the caps and output list that clients see. Global items change a running state,
 * local items hold a pending usage, and main items use both: a collection may name the device, a
 * data item adds to the report of the current id. The first inconsistency ends the parse with its
 * offset. Preparse works on the finished result, adding the id byte to the lengths.
 */
#include "HidReportDescriptor.h"

#include <algorithm>

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

// Main item tags.
constexpr uint8_t kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB,
                  kEndCollection = 0xC;
// Global item tags.
constexpr uint8_t kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9,
                  kPush = 0xA, kPop = 0xB, kLastGlobal = 0xB;
// Local item tags.
constexpr uint8_t kUsage = 0x0;

// Has to be tested before the prefix is split up: as a short item it would read as size 2, type 3,
// tag 15 and be refused as reserved.
constexpr uint8_t kLongItem = 0xFE;
// With the id byte a report of 65534 bytes has length 65535, the most a uint16_t holds.
constexpr uint64_t kMaxReportBits = 65534ull * 8;

// The state that Push saves and Pop restores as a whole; the pending usage and the numbered flag
// are not part of it.
struct GlobalState {
    uint32_t usage_page = 0;
    uint32_t report_size = 0;
    uint32_t report_count = 0;
    uint32_t report_id = 0;
};

// Good for one Run, since the totals and the state build up in its members. The bytes are not
// copied and must outlive it.
class Parser {
public:
    Parser(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    std::optional<HidReportDescriptor> Run(std::string* error) {
        size_t at = 0;
        while (at < size_) {
            item_ = at;
            const uint8_t prefix = data_[at];
            if (prefix == kLongItem) {
                // at is below size_ here, so the subtraction cannot wrap; comparing what is left
                // avoids overflow in at + length.
                if (size_ - at < 3) return Fail(error, "long item truncated");
                const size_t length = 3 + size_t(data_[at + 1]);
                if (size_ - at < length) return Fail(error, "long item truncated");
                at += length;
                continue;
            }
            // Size code 3 stands for four bytes. Example: 96 00 01 has size 2, type 1 (global) and
            // tag 9, and its little-endian value is 256, a Report Count of 256.
            const size_t bytes = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (size_ - at - 1 < bytes) return Fail(error, "item truncated");
            uint32_t value = 0;
            for (size_t i = 0; i < bytes; ++i) value |= uint32_t(data_[at + 1 + i]) << (8 * i);
            const auto type = static_cast<ItemType>((prefix >> 2) & 3);
            const uint8_t tag = prefix >> 4;
            at += 1 + bytes;
            // Stays empty when the item was accepted.
            std::string reason;
            switch (type) {
                case kMain:
                    reason = Main(tag);
                    break;
                case kGlobal:
                    reason = Global(tag, value);
                    break;
                case kLocal:
                    Local(tag, value, bytes);
                    break;
                case kReserved:
                    reason = "reserved item type";
                    break;
            }
            if (!reason.empty()) return Fail(error, reason);
        }
        // An unclosed collection is reported at the end of the data, not at the last item.
        item_ = size_;
        if (depth_ != 0) return Fail(error, "collection not closed");
        return result_;
    }

private:
    std::optional<HidReportDescriptor> Fail(std::string* error, const std::string& reason) {
        if (error) *error = "byte " + std::to_string(item_) + ": " + reason;
        return std::nullopt;
    }

    std::string Main(uint8_t tag) {
        switch (tag) {
            case kCollection:
                if (depth_ == 0 && !top_seen_) {
                    top_seen_ = true;
                    // A page given inside a four-byte usage goes before the global Usage Page.
                    result_.usage_page = static_cast<uint16_t>(
                        usage_page_of_usage_ ? usage_page_of_usage_ : state_.usage_page);
                    result_.usage = static_cast<uint16_t>(usage_);
                }
                ++depth_;
                break;
            case kEndCollection:
                if (depth_ == 0) return "end collection without a collection";
                --depth_;
                break;
            case kInput:
            case kOutput:
            case kFeature: {
                // Report ID refuses 0, but a Pop can bring it back: Push, Report ID 1, Pop, Input
                // ends here.
                if (result_.numbered && state_.report_id == 0)
                    return "report without an id in a descriptor with ids";
                HidReportLengths& report = Report(static_cast<uint8_t>(state_.report_id));
                uint64_t& bits = tag == kInput    ? report.input_bits
                                 : tag == kOutput ? report.output_bits
                                                  : report.feature_bits;
                // Widened before multiplying: two 32-bit factors plus a total already within the
                // limit fit 64 bits, so the check below sees the true sum. Size 8 and count 63 add
                // 504 bits.
                bits += uint64_t(state_.report_size) * state_.report_count;
                if (bits > kMaxReportBits)
                    return "report " + std::to_string(report.id) + " longer than 65534 bytes";
                if (!result_.numbered) unnumbered_data_ = true;
                break;
            }
            default:
                return "unknown main item";
        }
        // Local items apply to one main item only, so a usage must not reach the next one.
        usage_ = 0;
        usage_page_of_usage_ = 0;
        return {};
    }

    std::string Global(uint8_t tag, uint32_t value) {
        if (tag > kLastGlobal) return "unknown global item";
        switch (tag) {
            case kUsagePage:
                state_.usage_page = value;
                break;
            case kReportSize:
                state_.report_size = value;
                break;
            case kReportCount:
                state_.report_count = value;
                break;
            case kReportId:
                if (value == 0 || value > 255)
                    return "report id " + std::to_string(value) + " outside 1..255";
                // Data counted under id 0 cannot be given an id afterwards, so a first Report ID
                // must come before all data items.
                if (unnumbered_data_) return "report id after reports without one";
                result_.numbered = true;
                state_.report_id = value;
                break;
            case kPush:
                stack_.push_back(state_);
                break;
            case kPop:
                if (stack_.empty()) return "pop without a push";
                state_ = stack_.back();
                stack_.pop_back();
                break;
            default:
                break;  // logical and physical ranges, units: no bearing on lengths
        }
        return {};
    }

    // A later usage replaces an earlier one, so a collection takes the last before it. The
    // four-byte value 0x000C0001 gives page 0x0C and usage 1; shorter ones leave the page 0, which
    // makes Main use the global page.
    void Local(uint8_t tag, uint32_t value, size_t bytes) {
        if (tag != kUsage) return;
        // A four-byte usage carries its page in the high half.
        usage_ = bytes == 4 ? value & 0xFFFF : value;
        usage_page_of_usage_ = bytes == 4 ? value >> 16 : 0;
    }

    // Finds the report or appends an empty one, which keeps the order of first use. The reference
    // holds only until the next append.
    HidReportLengths& Report(uint8_t id) {
        auto it = std::find_if(result_.reports.begin(), result_.reports.end(),
                               [&](const HidReportLengths& r) { return r.id == id; });
        if (it != result_.reports.end()) return *it;
        result_.reports.push_back(HidReportLengths{id});
        return result_.reports.back();
    }

    const uint8_t* data_;
    size_t size_;
    size_t item_ = 0;  // offset of the item being read
    HidReportDescriptor result_;
    GlobalState state_;
    std::vector<GlobalState> stack_;
    uint32_t usage_ = 0;
    uint32_t usage_page_of_usage_ = 0;
    int depth_ = 0;
    bool top_seen_ = false;
    bool unnumbered_data_ = false;  // a main data item came before any Report ID
};

}  // namespace

std::optional<HidReportDescriptor> HidReportDescriptor::Parse(const uint8_t* data, size_t size,
                                                              std::string* error) {
    if (!data && size > 0) {
        if (error) *error = "byte 0: no descriptor";
        return std::nullopt;
    }
    return Parser(data, size).Run(error);
}

HidPreparsedData HidReportDescriptor::Preparse() const {
    HidPreparsedData p;
    p.caps.usage_page = usage_page;
    p.caps.usage = usage;
    // Longest report of one kind plus the id byte, counted even for devices without ids: 63 bytes
    // give 64, while 0 stays 0 to show that the kind is absent.
    auto longest = [&](uint32_t (HidReportLengths::*bytes)() const) -> uint16_t {
        uint32_t n = 0;
        for (const HidReportLengths& r : reports) n = std::max(n, (r.*bytes)());
        return static_cast<uint16_t>(n == 0 ? 0 : n + 1);
    };
    p.caps.input_report_length = longest(&HidReportLengths::InputBytes);
    p.caps.output_report_length = longest(&HidReportLengths::OutputBytes);
    p.caps.feature_report_length = longest(&HidReportLengths::FeatureBytes);
    for (const HidReportLengths& r : reports) {
        // A report with only input or feature data is no output report and stays off the list.
        if (r.OutputBytes() > 0)
            p.output_reports.push_back({r.id, static_cast<uint16_t>(r.OutputBytes() + 1)});
    }
    return p;
}
