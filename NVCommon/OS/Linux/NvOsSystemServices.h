// The engine's OS layer: every service the engine takes from Linux passes
// through here (text and numbers, memory, platform errors, files, clocks,
// platform actions, device paths and drivers). Threads, mutexes and events
// are in NvOsThreadServices.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

// ---- Platform errors -------------------------------------------------------
// Platform error numbers keep the original platform's values, so that the
// engine's error map stays one table; Linux errno values are translated.
enum ENvOsPlatformError : uint32_t {
    ENvOsErrorSuccess = 0,
    ENvOsErrorInvalidFunction = 1,
    ENvOsErrorFileNotFound = 2,
    ENvOsErrorPathNotFound = 3,
    ENvOsErrorAccessDenied = 5,
    ENvOsErrorInvalidHandle = 6,
    ENvOsErrorNotEnoughMemory = 8,
    ENvOsErrorNoMoreFiles = 18,
    ENvOsErrorDeviceNotAvailable = 55,
    ENvOsErrorInvalidParameter = 87,
    ENvOsErrorInvalidName = 123,
    ENvOsErrorAlreadyExists = 183,
    ENvOsErrorNotOwner = 288,
    ENvOsErrorGeneral = 31,  // "a device attached to the system is not functioning"
};

// The calling thread's last platform error, mapped to an engine status; the
// raw error goes to *platform_error when that is not null.
NvStatus NvOsLastError(uint32_t* platform_error);
// The engine status of one platform error (the error map).
NvStatus NvOsMapPlatformError(uint32_t platform_error);
// Records a platform error for the calling thread.
void NvOsSetLastError(uint32_t platform_error);
// Records the platform error that corresponds to a Linux errno value.
void NvOsSetLastErrno(int errno_value);

// ---- Text and numbers ------------------------------------------------------
char* NvOsStrChr(const char* text, int character);
char* NvOsStrPbrk(const char* text, const char* set);
char* NvOsStrStr(const char* text, const char* searched);
// Bounded copy (strncpy semantics); 0, or -1 for a null argument.
NvStatus NvOsStrNCopy(char* target, const char* source, uint32_t count);
// Appends source to target; returns target (null when an argument is null).
char* NvOsStrCat(char* target, const char* source);
// 0 equal, -50 first greater, -51 first smaller (unsigned bytes), -1 null argument.
NvStatus NvOsStrNCompare(const char* a, const char* b, uint32_t count);
// Length written; 0 when buffer or format is null or the text does not fit.
int32_t NvOsSnprintf(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t NvOsVsnprintf(char* buffer, uint32_t size, const char* format, va_list args);

// Truncating conversion; -1 for a null output.
NvStatus NvOsDoubleToInt64(double value, SNvInt64* out);
NvStatus NvOsInt64ToDouble(uint32_t low, uint32_t high, double* out);
// Adds to / subtracts from a 64-bit counter held as two words (wrapping); -1 null.
NvStatus NvOsInt64Add(SNvInt64* value, uint32_t low, uint32_t high);
NvStatus NvOsInt64Sub(SNvInt64* value, uint32_t low, uint32_t high);
// Low and high words of a 64-bit value; -1 for a null output.
NvStatus NvOsInt64Split(int64_t value, uint32_t* low, uint32_t* high);
double NvOsFabs(double x);
double NvOsFmod(double x, double y);
double NvOsFloor(double x);

// ---- Memory ----------------------------------------------------------------
// Heap block (not cleared); -1 null out, -5 when the heap refuses.
NvStatus NvOsMemAlloc(void** block, uint32_t size);
NvStatus NvOsMemFree(void* block);
// "Physically contiguous" block: ordinary page-aligned memory whose 32-bit
// bus address the capture driver stand-in resolves with NvOsPhysicalResolve.
NvStatus NvOsPhysicalAlloc(void** block, uint32_t size, uint32_t* physical_address);
NvStatus NvOsPhysicalFree(void* block, uint32_t physical_address);
// Address of `length` bytes at a bus address inside one contiguous block;
// null when the range is not wholly inside a live block.
void* NvOsPhysicalResolve(uint32_t physical_address, uint32_t length);
// Fill and copy. Linux has no way to survive an access fault, so what can be
// seen beforehand is refused with -5: a null block, or a count that is a
// negative 32-bit size. Count 0 does nothing.
NvStatus NvOsMemSet(void* block, uint8_t value, uint32_t count);
NvStatus NvOsMemCopy(void* target, const void* source, uint32_t count);
// Tests: the next `count` heap and contiguous allocations fail as if refused.
void NvOsMemInjectFailures(uint32_t count);
