/*
 * Answers control calls from a table of clients, building each record afresh when asked.
 * Enumeration and the current client are separate indices into that table, and Serve checks each
 * against its size before Answer uses it. The enumeration position belongs to the driver, so its
 * callers share it.
 */
#include "UsbFunctionDriver.h"

#include <algorithm>

namespace {

// Writes the low byte first and leaves units past the text untouched; a short text ends properly
// only because the record starts zeroed.
void PutField(uint8_t* field, uint32_t units, const std::u16string& text) {
    const size_t n = std::min<size_t>(text.size(), units);
    for (size_t i = 0; i < n; ++i) {
        field[2 * i] = uint8_t(text[i]);
        field[2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

}  // namespace

std::vector<uint8_t> UsbFunctionRecord(const UsbFunctionClient& client) {
    std::vector<uint8_t> record(kUfnRecordSize, 0);
    PutField(record.data() + kUfnNameOffset, kUfnNameUnits, client.name);
    // The description fills the record to its end: 256 + 2 * 250 = 756.
    PutField(record.data() + kUfnDescriptionOffset, kUfnDescriptionUnits, client.description);
    return record;
}

std::u16string UsbFunctionField(const uint8_t* field, uint32_t units) {
    std::u16string text;
    for (uint32_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(field[2 * i] | field[2 * i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

UsbFunctionDriver::UsbFunctionDriver()
    : StandInDriver("UsbFunctionDriver", "UFN", 1, false),
      clients_{{u"Mass_Storage_Class", u"Mass Storage Class"},
               {u"Serial_Class", u"USB Serial Client (ActiveSync)"}} {}

// Restarts the enumeration, as the old position refers to the replaced table. An out-of-range
// current is stored as given, and GET_CURRENT then fails.
void UsbFunctionDriver::SetClients(std::vector<UsbFunctionClient> clients, uint32_t current) {
    std::lock_guard<std::mutex> guard(mutex_);
    clients_ = std::move(clients);
    current_ = current;
    cursor_ = 0;
}

uint32_t UsbFunctionDriver::Current() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

// The caller must have checked index.
uint32_t UsbFunctionDriver::Answer(uint32_t index, uint8_t* out, uint32_t outSize,
                                   uint32_t* returned) const {
    if (!out || outSize < kUfnRecordSize) return kDriverErrorBufferTooSmall;
    const std::vector<uint8_t> record = UsbFunctionRecord(clients_[index]);
    std::copy(record.begin(), record.end(), out);
    *returned = kUfnRecordSize;
    return 0;
}

uint32_t UsbFunctionDriver::Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                  uint32_t outSize, uint32_t* returned) {
    switch (code) {
        case IOCTL_UFN_ENUMERATE_RESTART:
            cursor_ = 0;
            return 0;
        case IOCTL_UFN_ENUMERATE_NEXT: {
            if (cursor_ >= clients_.size()) return kDriverErrorNoMoreItems;
            const uint32_t error = Answer(cursor_, out, outSize, returned);
            // After a too-small buffer the position stays, so a retry gets the same record.
            if (error == 0) ++cursor_;
            return error;
        }
        case IOCTL_UFN_GET_CURRENT:
            if (current_ >= clients_.size()) return kDriverErrorGeneral;
            return Answer(current_, out, outSize, returned);
        case IOCTL_UFN_CHANGE_CURRENT: {
            if (!in || inSize < 2) return kDriverErrorInvalidParameter;
            // Whole units only, at most 128: 7 bytes give 3 units, 300 bytes give 128.
            const std::u16string name =
                UsbFunctionField(in, std::min(inSize, 2 * kUfnNameUnits) / 2);
            for (uint32_t i = 0; i < clients_.size(); ++i) {
                // Cut as in the record, so a long name read from a record still matches. With
                // equal names the first client wins.
                if (clients_[i].name.substr(0, kUfnNameUnits) == name) {
                    current_ = i;
                    return 0;
                }
            }
            return kDriverErrorInvalidParameter;
        }
        default:
            return kDriverErrorInvalidFunction;
    }
}
