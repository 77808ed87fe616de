// Types shared by the OS layer's units and their callers.
#pragma once

#include <cstdint>

// Handles of threads, events, mutexes, files, searches and devices; 0 = none.
typedef uint32_t NvOsHandle;

// A 64-bit value held as two 32-bit words, low word first.
struct SNvInt64 {
    uint32_t low;
    uint32_t high;
};

// UTC calendar time; month and day count from 0.
struct SNvCalendarTime {
    uint16_t year;
    uint16_t month;   // 0..11
    uint16_t day;     // 0..30
    uint16_t hour;    // 0..23
    uint16_t minute;  // 0..59
    uint16_t second;  // 0..59
    uint32_t microseconds;
};
