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

// "Mon  1:01:01.005 GMT (90061.005)"; -3 when nothing could be written.
NvStatus NvTimeToText(const SNvGpsTime* time, char* buffer, uint32_t size);
// The UTC calendar text: flag DATE "yyyy/mm/dd", TIME "hh:mm:ss" (after a
// blank when the date precedes), HI_RES " %.3lf" counter seconds. -3 when
// size is below 20.
NvStatus NvTimeFormat(const SNvGpsTime* time, uint32_t flags, char* buffer, uint32_t size);

// The full week nearest referenceWeek whose low 10 bits are broadcastWeek's.
uint16_t NvTimeResolveWeek(uint16_t broadcastWeek, uint16_t referenceWeek);
// The week to resolve broadcast weeks against: the engine's current time when
// it can be read, else the build's date.
uint16_t NvTimeReferenceWeek(void);

// ---- The engine clock and the platform's time services --------------------
// The engine's current time: the platform UTC clock as GPS time plus the delta.
NvStatus NvTimeNow(SNvGpsTime* out);
// The platform UTC clock as GPS time, without the delta.
NvStatus NvTimeSystemNow(SNvGpsTime* out);
// Makes the engine clock read time now (save: keep the old delta first).
NvStatus NvTimeSetCurrent(const SNvGpsTime* time, int32_t save);
// Asks the host to set the platform clock to the engine's time; -3 when refused.
NvStatus NvTimeSyncSystemClock(void);
NvStatus NvTimeDeltaGet(double* out);
NvStatus NvTimeDeltaSet(double delta);
NvStatus NvTimeDeltaAdjust(int32_t microseconds);
NvStatus NvTimeDeltaSaveSet(double delta);
NvStatus NvTimeDeltaRestore(void);
NvStatus NvTimeRtcDeltaGet(double* out);
NvStatus NvTimeRtcDeltaSet(double delta);
// Keeps the old value, then adds.
NvStatus NvTimeRtcDeltaAdd(double delta);
// Copies the kept value back.
NvStatus NvTimeRtcDeltaRestore(void);
NvStatus NvTimeSystemCalendarGet(SNvCalendarTime* out);
NvStatus NvTimeSystemCalendarSet(const SNvCalendarTime* calendar);
// The high-resolution counter; -6 without one.
NvStatus NvTimePerformanceCounter(uint64_t* out);
// The counter frequency NvTimeFormat divides by (taken from the platform while 0).
NvStatus NvTimeSetCounterFrequency(uint64_t frequency);
NvStatus NvTimeTickCount(uint32_t* out);
// Milliseconds since then, modulo 2^32.
NvStatus NvTimeTickElapsed(uint32_t then, uint32_t* elapsed);
// Sleeps microseconds / 1000 whole milliseconds.
NvStatus NvSleep(uint32_t microseconds);

// UTC parameters: week in the low half, GPS-UTC leap seconds in the third byte.
NvStatus NvTimeUtcParamsSet(uint32_t word);
NvStatus NvTimeUtcParamsGet(uint8_t* out4);
// The leap seconds of the UTC parameters.
int8_t NvTimeLeapSeconds(void);
