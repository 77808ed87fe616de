// GPS time: week, seconds of week and nanoseconds since 6 January 1980,
// its arithmetic, calendar conversion with the GPS-UTC leap seconds, the
// binary and text forms, and the engine clock (platform UTC + a delta).
#pragma once

#include <cstdint>

#include "NvOsTypes.h"  // SNvCalendarTime
#include "NvStatus.h"

constexpr uint32_t NV_SECONDS_PER_WEEK = 604800;
constexpr uint32_t kNvSecondsPerWeek = NV_SECONDS_PER_WEEK;
constexpr uint32_t NV_NANOSECONDS_PER_SECOND = 1000000000;

// Also used for durations (week 0 plus seconds and nanoseconds).
struct SNvGpsTime {
    uint16_t week;         // full week number since the GPS epoch
    uint32_t seconds;      // 0..604799
    uint32_t nanoseconds;  // 0..999999999
};

// Flags of NvTimeFormat.
enum { NV_TIME_FORMAT_TIME = 0x1, NV_TIME_FORMAT_DATE = 0x2, NV_TIME_FORMAT_HI_RES = 0x4 };

constexpr uint32_t NV_TIME_BINARY_SIZE = 10;

NvStatus NvTimeClear(SNvGpsTime* time);
NvStatus NvTimeAdd(SNvGpsTime* time, const SNvGpsTime* added);
NvStatus NvTimeAddSeconds(SNvGpsTime* time, double seconds);
NvStatus NvTimeAddMilliseconds(SNvGpsTime* time, int32_t milliseconds);
NvStatus NvTimeAddWholeSeconds(SNvGpsTime* time, int32_t seconds);
NvStatus NvTimeSubtract(SNvGpsTime* time, const SNvGpsTime* subtracted);
NvStatus NvTimeSubWholeSeconds(SNvGpsTime* time, uint32_t seconds);
NvStatus NvTimeSubNanoseconds(SNvGpsTime* time, uint32_t nanoseconds);

NvStatus NvTimeDiffSeconds(const SNvGpsTime* a, const SNvGpsTime* b, float* out);
NvStatus NvTimeDiffSecondsDouble(const SNvGpsTime* a, const SNvGpsTime* b, double* out);
NvStatus NvTimeDiffMilliseconds(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out);
NvStatus NvTimeDiffWholeSeconds(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out);
NvStatus NvTimeDiffDays(const SNvGpsTime* a, const SNvGpsTime* b, int32_t* out);

NvStatus NvTimeToSeconds(const SNvGpsTime* time, uint32_t* out);
NvStatus NvTimeFromSeconds(uint32_t seconds, SNvGpsTime* out);
NvStatus NvTimeToMilliseconds(const SNvGpsTime* time, uint32_t* out);
NvStatus NvTimeToMicroseconds(const SNvGpsTime* time, uint32_t* out);
NvStatus NvTimeFromMilliseconds(int32_t milliseconds, SNvGpsTime* out);
NvStatus NvTimeFromMicroseconds(int32_t microseconds, SNvGpsTime* out);

NvStatus NvTimeToCalendar(const SNvGpsTime* time, SNvCalendarTime* out);
NvStatus NvTimeFromCalendar(const SNvCalendarTime* calendar, SNvGpsTime* out);
NvStatus NvTimeCheckYear(const SNvCalendarTime* calendar);

// 10-byte form: u16 week, u32 seconds, u32 nanoseconds, little-endian.
// Returns the number of bytes written (0 for a null argument).
int32_t NvTimeWriteBinary(uint8_t* buffer, const SNvGpsTime* time);

NvStatus NvTimeToText(const SNvGpsTime* time, char* buffer, uint32_t size);
NvStatus NvTimeFormat(const SNvGpsTime* time, uint32_t flags, char* buffer, uint32_t size);

// The full week nearest referenceWeek whose low 10 bits are broadcastWeek's.
uint16_t NvTimeResolveWeek(uint16_t broadcastWeek, uint16_t referenceWeek);
// The week to resolve broadcast weeks against: the engine's current time when
// it can be read, else the build's date.
uint16_t NvTimeReferenceWeek(void);

// UTC parameters: week in the low half, GPS-UTC leap seconds in the third byte.
NvStatus NvTimeUtcParamsSet(uint32_t word);
NvStatus NvTimeUtcParamsGet(uint8_t* out4);
// The leap seconds of the UTC parameters.
int8_t NvTimeLeapSeconds(void);
