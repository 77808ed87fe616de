// The front end's time tag: a sample counter value and the GPS time it
// stands for. Snapshot requests and schedules carry it.
#pragma once

#include <cstdint>

// Counter and GPS time (week, seconds of week, nanoseconds): the time
// reference's four fields and the time-tag record alike.
struct SNvAgpsHwTimeTag {
    uint64_t counter;
    uint16_t week;
    uint32_t seconds;
    uint32_t nanoseconds;
};
