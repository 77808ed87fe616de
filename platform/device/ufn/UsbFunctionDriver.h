// "UFN1:", the USB function driver: its table of function clients (the
// mass-storage client at index 0 and the serial client at 1 by default)
// and the current one.
//
// Client record, 756 bytes: name, 128 UTF-16LE units at byte 0; description,
// 250 units at byte 256. A text that fills its field has no terminator.
#pragma once

#include <string>
#include <vector>

#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_UFN_ENUMERATE_RESTART = 0x220004;
inline constexpr uint32_t IOCTL_UFN_ENUMERATE_NEXT = 0x220008;
inline constexpr uint32_t IOCTL_UFN_GET_CURRENT = 0x22000C;
inline constexpr uint32_t IOCTL_UFN_CHANGE_CURRENT = 0x220010;

inline constexpr uint32_t kUfnRecordSize = 756;
inline constexpr uint32_t kUfnNameOffset = 0;
inline constexpr uint32_t kUfnNameUnits = 128;
inline constexpr uint32_t kUfnDescriptionOffset = 256;
inline constexpr uint32_t kUfnDescriptionUnits = 250;

struct UsbFunctionClient {
    std::u16string name;         // cut to 128 units in the record
    std::u16string description;  // cut to 250 units
};

// The record of a client.
std::vector<uint8_t> UsbFunctionRecord(const UsbFunctionClient& client);
// A UTF-16LE text of a field: up to its first zero unit, never past the field.
std::u16string UsbFunctionField(const uint8_t* field, uint32_t units);

class UsbFunctionDriver : public StandInDriver {
public:
    UsbFunctionDriver();
    void SetClients(std::vector<UsbFunctionClient> clients, uint32_t current);
    uint32_t Current() const;

protected:
    // RESTART sets the enumeration to the first client; NEXT answers the
    // next record (error 259 after the last); GET_CURRENT answers the current
    // client's record; CHANGE_CURRENT takes a name field (up to 256 bytes)
    // and makes the client of that name current (error 87 for none).
    // Records need a 756-byte output (error 122).
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override;

private:
    uint32_t Answer(uint32_t index, uint8_t* out, uint32_t outSize, uint32_t* returned) const;

    std::vector<UsbFunctionClient> clients_;
    uint32_t current_ = 1;
    uint32_t cursor_ = 0;
};
