// The serial-number text that the downloaders store on a device: 32 ASCII
// characters at fixed positions, upper-case hexadecimal.
//
//   0-1    type: "F0" Bluetooth, "F1" WiFi, "F2" both, else a custom number
//   2-3    product number
//   4-15   PC MAC address (custom), NAP UAP LAP (F0, F2) or OUI NIC (F1)
//   16-27  local time yymmddhhmmss, or OUI NIC (F2)
//   28-31  count
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr std::size_t kSerialTextLength = 32;

// Type bytes that mark inserted addresses; custom numbers stay at or below 0xEF.
inline constexpr uint8_t kSerialTypeBluetooth = 0xF0;
inline constexpr uint8_t kSerialTypeWifi = 0xF1;
inline constexpr uint8_t kSerialTypeBoth = 0xF2;

struct SerialTextFields {
    uint8_t customNumber = 0;
    uint8_t productNumber = 0;
    bool bluetooth = false;
    uint16_t nap = 0;
    uint8_t uap = 0;
    uint32_t lap = 0;  // low 24 bits printed
    bool wifi = false;
    uint32_t oui = 0;                // low 24 bits printed
    uint32_t nic = 0;                // low 24 bits printed
    std::array<uint8_t, 6> pcMac{};  // printed only without an inserted address
    std::tm localTime{};             // printed unless both addresses are
    uint16_t count = 0;
};

// Bluetooth and WiFi 0xF2, Bluetooth 0xF0, WiFi 0xF1, else the custom number.
uint8_t SerialTextType(bool bluetooth, bool wifi, uint8_t customNumber);

// The 32 characters (no terminating zero in the string's content).
std::string FormatSerialText(const SerialTextFields& fields);

// A stored text taken apart by its type. A field the text ends inside is
// cut where it ends, one past its end is empty; an address kind the type
// does not carry is empty.
struct SerialTextParts {
    std::string type;       // characters 0-1, as stored
    std::string product;    // 2-3
    std::string bluetooth;  // 4-15 for F0 and F2
    std::string wifi;       // 4-15 for F1, 16-27 for F2
    std::string pcMac;      // 4-15 for any other type
    std::string time;       // 16-27 unless F2
    std::string count;      // 28-31
};

// The type is compared exactly: "f2" is a custom type.
SerialTextParts SplitSerialText(std::string_view text);
