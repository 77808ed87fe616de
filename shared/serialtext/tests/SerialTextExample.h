// The worked example of the serial-number text, for the tests of its writers
// and readers: custom number 0x12, product 0x34, PC address
// 00-1A-2B-3C-4D-5E, 5 February 2010 07:12:44, count 1.
#pragma once

#include <ctime>

#include "SerialText.h"

inline constexpr char kSerialExampleText[] = "1234001A2B3C4D5E1002050712440001";

inline std::tm SerialExampleTime() {
    std::tm t{};
    t.tm_year = 110;
    t.tm_mon = 1;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 12;
    t.tm_sec = 44;
    return t;
}

inline SerialTextFields SerialExampleFields() {
    SerialTextFields f;
    f.customNumber = 0x12;
    f.productNumber = 0x34;
    f.pcMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    f.localTime = SerialExampleTime();
    f.count = 1;
    return f;
}
