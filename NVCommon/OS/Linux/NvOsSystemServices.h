// The engine's OS layer: every service the engine takes from Linux passes
// through here (text and numbers, memory, platform errors, files, clocks,
// platform actions, device paths and drivers). Threads, mutexes and events
// are in NvOsThreadServices.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "NvOsTypes.h"
#include "NvStatus.h"
#include "NvTime.h"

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
// Id of the calling process (drivers that lend memory ask for it).
uint32_t NvOsCurrentProcessId(void);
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

// ---- Device paths --------------------------------------------------------------
// The engine names files with the device's paths ("\NAND\GPS\x.cfg",
// "\Storage Card\...", "\Windows\...") and devices with "COM3:"-style names.
// They all live below one device root folder that the host sets. Either slash
// separates; existing entries are found case-insensitively; "." and ".." may
// not climb above the root.
constexpr uint32_t kNvOsMaxPath = 260;
// The longest device root: what is below it (a device path, "/dev/NAME")
// must still fit in a Linux path of 4096 bytes.
constexpr uint32_t kNvOsMaxRoot = 4096 - kNvOsMaxPath - 8;

// Sets the device root (a Linux folder); null or empty restores the default
// ($XDG_DATA_HOME/skyvane/device, else ~/.local/share/skyvane/device; none
// without either variable). -8 for a folder longer than kNvOsMaxRoot, the
// root in use kept.
NvStatus NvOsDeviceRootSet(const char* linux_folder);
// The device root in use; -8 when the buffer is too small (kNvOsMaxRoot + 1
// always holds it), -32 when there is none (no root set, no default).
NvStatus NvOsDeviceRootGet(char* buffer, uint32_t size);
// The device root in use, or false with why there is none ("no device root:
// neither XDG_DATA_HOME nor HOME names a user's folder (an absolute path)"),
// for a program to say before it starts.
bool NvOsDeviceRootFind(std::string* root, std::string* why);
// A program's --device-root FOLDER made the root in use (empty: the
// default), or false with why, the option named, for the program to say
// before it starts: a folder that is missing, too long, or that this user
// cannot enter and write, or no default (or one that cannot be made, see
// NvOsDeviceRootMakeDefault).
bool NvOsDeviceRootChoose(const std::string& folder, std::string* why);
// The default device root, made when missing and checked that this user may
// enter and write it; false with why ("the default device root ROOT (below
// XDG_DATA_HOME or HOME): Permission denied"; no default; too long).
bool NvOsDeviceRootMakeDefault(std::string* why);
// Linux path of a device path or device name ("COM3:" -> <root>/dev/COM3).
// 0; -1 null argument; -35 for a path that is too long or climbs above the
// root; -8 when the buffer is too small; -32 without a device root.
NvStatus NvOsDevicePathMap(const char* device_path, char* buffer, uint32_t size);

// ---- Files (buffered streams) ------------------------------------------------
// Opens with a fopen mode text ("rb", "wt+", ...); -12 when the open fails.
NvStatus NvOsFileOpen(const char* path, NvOsHandle* file, const char* mode);
// Closes and clears the handle; -3 when closing fails; -1 null; -11 handle 0.
NvStatus NvOsFileClose(NvOsHandle* file);
// Items read or written (0 on any bad argument).
uint32_t NvOsFileRead(void* buffer, uint32_t size, uint32_t count, NvOsHandle file);
uint32_t NvOsFileWrite(const void* buffer, uint32_t size, uint32_t count, NvOsHandle file);
NvStatus NvOsFileFlush(NvOsHandle file);
// Reads and drops single bytes, count times, until a read fails; origin must
// be 0..2 (otherwise nothing is read) and has no other effect. Returns 0.
NvStatus NvOsFileSkip(NvOsHandle file, uint32_t count, uint32_t origin);
// Formats at most 511 characters and writes them; returns the characters written.
int32_t NvOsFilePrintf(NvOsHandle file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Creates root + '\' + name (name alone when root is null). -1 for a null or
// empty name or one longer than 260 characters (traced); -36 when it exists;
// otherwise the mapped platform error.
NvStatus NvOsFolderCreate(const char* root, const char* name);
// Every file the engine saves is written whole: NvOsFileCreateWhole opens it
// (a temporary beside it, -12 when it cannot be written: a folder, a
// read-only file, nothing can be made beside it); NvOsFileWrite and
// NvOsFilePrintf add bytes; NvOsFileClose makes them the file's whole content:
// flushed to the disk, renamed over it and the folder flushed, so that at any
// instant, a killed process or lost power included, the file holds its old
// content or the new one (0, or the mapped error with the old file kept).
// A handle removed without its close leaves the file as it was.
NvStatus NvOsFileCreateWhole(const char* path, NvOsHandle* file);
// The same in one call.
NvStatus NvOsFileWriteWhole(const char* path, const void* data, uint32_t size);
// Copies, replacing the target as NvOsFileWriteWhole does; the mapped error.
NvStatus NvOsFileCopy(const char* source, const char* target);
bool NvOsFileExists(const char* path);
// The first write that failed since the clear (a file that could not be
// made, written, flushed or put in place): 1 and "PATH: reason" (at most
// size bytes), or 0. Whoever runs the engine learns that a save failed.
int NvOsFileWriteFailure(char* why, uint32_t size);
void NvOsFileWriteFailureClear();
// Files the engine keeps for itself (its configuration, its saved state):
// no aiding file may be written over one, whatever path names it.
// NvOsOwnFileFind gives 1 and what the file is (at most size bytes) when
// path names one (the same name, letters' case aside, or the same file
// through another path), else 0.
void NvOsOwnFileAdd(const char* path, const char* what);
void NvOsOwnFileClear();
int NvOsOwnFileFind(const char* path, char* what, uint32_t size);
// Folder and pattern are joined without a separator ("\NAND\" + "*.xml");
// '*' and '?' match case-insensitively. The first name goes to the buffer;
// -31 when nothing matches or the folder is missing, -8 when the name does not fit.
NvStatus NvOsFindFirst(NvOsHandle* search, const char* folder, const char* pattern, char* name,
                       uint32_t size);
// The next name; -33 when there are no more.
NvStatus NvOsFindNext(NvOsHandle search, char* name, uint32_t size);
NvStatus NvOsFindClose(NvOsHandle* search);
NvStatus NvOsFileSize(const char* path, uint32_t* size);
// The whole content of the regular file at path (a device path), read to its
// end and at most maxBytes: 0, or -12 with why naming the file ("a FIFO, not
// a file", more than maxBytes, ...): a FIFO is never waited on, and a file too
// large or growing past the bound is refused, never cut short.
NvStatus NvOsFileReadWhole(const char* path, uint32_t maxBytes, std::string* data,
                           std::string* why);
// The host process's executable as a device path (default "\Windows\" and
// the Linux executable's name); the host may set another.
NvStatus NvOsModulePathSet(const char* device_path);
// Folder of the executable up to and including the last '\' or '/'; "\" when
// that cannot be formatted.
NvStatus NvOsModuleFolder(char* buffer, uint32_t size);
// File name of the executable (after the last '\' or '/').
NvStatus NvOsModuleName(char* buffer, uint32_t size);

// ---- Time ----------------------------------------------------------------------
// All of these read the layer's clock (NvOsClock.h).
// Monotonic high-resolution counter (nanoseconds) and its frequency.
NvStatus NvOsPerfCounter(uint64_t* counter);
NvStatus NvOsPerfFrequency(uint64_t* frequency);
// Millisecond tick count from the monotonic clock (32 bits, wrapping).
uint32_t NvOsTickCount(void);
// Now minus then, modulo 2^32.
uint32_t NvOsTickElapsed(uint32_t then);
// Sleeps microseconds / 1000 whole milliseconds; below 1000 it only yields.
void NvOsSleep(uint32_t microseconds);
// The platform's UTC clock as a calendar.
NvStatus NvOsSystemCalendarGet(SNvCalendarTime* calendar);
// Setting the platform clock is passed to the host (never applied to Linux);
// a refusal is ignored.
NvStatus NvOsSystemCalendarSet(const SNvCalendarTime* calendar);
// The platform UTC clock as GPS time, without and with the engine time delta.
NvStatus NvOsSystemTimeNow(SNvGpsTime* time);
NvStatus NvOsTimeNow(SNvGpsTime* time);
// The engine time delta (seconds) and its saved copy.
NvStatus NvOsTimeDeltaGet(double* delta);
NvStatus NvOsTimeDeltaSet(double delta);
NvStatus NvOsTimeDeltaAdjust(int32_t microseconds);
NvStatus NvOsTimeDeltaSaveSet(double delta);
NvStatus NvOsTimeDeltaRestore(void);
// Makes NvOsTimeNow read `time` now (optionally saving the delta first); the
// difference is taken in single precision.
NvStatus NvOsTimeSetCurrent(const SNvGpsTime* time, bool save);
// Asks the host to set the platform clock to the engine's time; -3 when refused.
NvStatus NvOsSyncSystemClock(void);
// -8 for a year outside 1980..2035.
NvStatus NvOsYearCheck(uint32_t year);

// ---- Platform actions ----------------------------------------------------------
// What would act on the machine itself goes to the host (and the log), never
// to Linux. Each callback returns true when the host accepted the action.
struct SNvOsHostActions {
    bool (*reboot)(void* user);
    bool (*power_off)(void* user);
    bool (*set_system_time)(void* user, const SNvCalendarTime* utc);
    bool (*execute_text)(void* user, uint32_t code, const char* text);
    bool (*suspend)(void* user);
    // Starts a program of the device, named by its device path, with an
    // argument text (may be empty); nobody waits for it.
    bool (*launch)(void* user, const char* device_path, const char* arguments);
    // Starts a program of the device at a time, as the platform's timed
    // notification would.
    bool (*schedule_launch)(void* user, const char* device_path, const SNvCalendarTime* utc);
    // Changes the device's display; the text names the change
    // ("escape 0x321008 4", "mode 800x480x16").
    bool (*display)(void* user, const char* change);
};
// Null removes the host's callbacks (the actions are then only logged).
void NvOsHostActionsSet(const SNvOsHostActions* actions, void* user);
// 0 when the host accepted, -2 otherwise.
NvStatus NvOsReboot(void);
NvStatus NvOsPowerOff(void);
// Suspends the device: handed to the host and logged, then returns at once,
// as the platform's call returns after the resume.
NvStatus NvOsSuspend(void);
// Hands a text to the host with a code (32 when the code is 0).
NvStatus NvOsExecuteText(uint32_t code, const char* text);
// The program launches and display changes, each handed to the host and
// logged; 0 when the host accepted, -2 otherwise (-1 for a null argument).
NvStatus NvOsLaunch(const char* device_path, const char* arguments);
NvStatus NvOsScheduleLaunch(const char* device_path, const SNvCalendarTime* utc);
NvStatus NvOsDisplayChange(const char* change);
// Writes a text (at most 512 characters) to the debug output (stderr).
NvStatus NvOsDebugOutput(const char* text);

// ---- Devices and stream drivers ------------------------------------------------
// Drivers are in-process: each stand-in registers a table of its stream entry
// points under its file name; registration and activation then find it there
// instead of loading a library.
struct SNvOsStreamDriver {
    const char* name;  // driver file name without ".dll" ("NvxDriver", "VirtualComDriver")
    // Activation: the device context for "<prefix><index>:", null to refuse.
    void* (*init)(void* user, const char* device_name, uint32_t index);
    void (*deinit)(void* device);  // deactivation
    // An open of the device: the open context, null to refuse.
    void* (*open)(void* device, uint32_t access);
    void (*close)(void* open);
    // A control code; returns a platform error (0 = success).
    uint32_t (*io_control)(void* open, uint32_t code, const void* in, uint32_t in_size, void* out,
                           uint32_t out_size, uint32_t* returned);
    // Appended entries: tables written before them leave them null.
    // Bytes read or written, or kNvOsDeviceIoFailed with the last error set.
    uint32_t (*read)(void* open, void* buffer, uint32_t size) = nullptr;
    uint32_t (*write)(void* open, const void* data, uint32_t size) = nullptr;
    // First step of a deactivation: no new opens reach the device, but calls
    // already inside it may still run (and should be made to return).
    void (*pre_deinit)(void* device) = nullptr;
    // Activation by the device manager: the device context from the
    // device's active registry key ("Drivers\Active\01"); used instead of
    // init when set.
    void* (*init_active)(void* user, const char* active_key) = nullptr;
};
constexpr uint32_t kNvOsDeviceIoFailed = 0xFFFFFFFFu;
// Makes a driver available (the table is kept, not copied); -1 null, -36 when
// a driver of that name is already there.
NvStatus NvOsDriverTableAdd(const SNvOsStreamDriver* driver, void* user);
NvStatus NvOsDriverTableRemove(const char* name);
// The activation handle of the active device "<prefix><index>:", or 0.
NvOsHandle NvOsDriverFindActive(const char* device_name);
// Registers the driver file "<folder><name>.dll" as "<prefix><index>:" and
// activates it; the activation handle (0 with the platform error set on failure).
NvOsHandle NvOsDriverRegister(const char* name, const char* prefix, uint32_t index,
                              const char* folder);
// Finds or activates the device, then opens it for reading and writing.
// 0; -3 when no device could be found or activated; -47 when the open failed.
NvStatus NvOsDriverOpen(const char* name, const char* prefix, uint32_t index, const char* folder,
                        NvOsHandle* driver, NvOsHandle* device);
// Deactivates the device (found by name when driver is 0) and closes the
// device handle; -3 when the deactivation fails.
NvStatus NvOsDriverClose(const char* name, const char* prefix, uint32_t index, NvOsHandle driver,
                         NvOsHandle* device);
// Activates the driver whose file is `dll` ("\Windows\KVNHID.dll" or
// "KVNHID") as "<prefix><index>:", handing its init_active the active key
// (its init when it has none). The activation handle, or 0 with the
// platform error set.
NvOsHandle NvOsDriverActivate(const char* dll, const char* prefix, uint32_t index,
                              const char* active_key);
// Pre-deinit, then the outstanding opens are closed once running calls
// have left the driver, then deinit. -3 with the platform error set when
// the handle is no activation.
NvStatus NvOsDriverDeactivate(NvOsHandle activation);
// Opens an active device by its name ("COM6:") for reading and writing.
NvStatus NvOsDeviceOpen(const char* device_name, NvOsHandle* device);
NvStatus NvOsDeviceClose(NvOsHandle* device);
// Device I/O control on an open device; the mapped error on failure.
NvStatus NvOsIoControl(NvOsHandle device, uint32_t code, const void* in, uint32_t in_size,
                       void* out, uint32_t out_size, uint32_t* returned);
// Stream reads and writes on an open device; *done gets the bytes moved
// (0 on failure). The mapped error when the driver fails or has no entry.
NvStatus NvOsDeviceRead(NvOsHandle device, void* buffer, uint32_t size, uint32_t* done);
NvStatus NvOsDeviceWrite(NvOsHandle device, const void* data, uint32_t size, uint32_t* done);
// The callers' names for the same path: -1 without a handle.
NvStatus NvOsDeviceIoControl(NvOsHandle device, uint32_t code, const void* in, uint32_t in_size,
                             void* out, uint32_t out_size, uint32_t* returned);
// NvOsDriverOpen / NvOsDriverClose; the driver handle of Load is optional.
NvStatus NvOsDriverLoad(const char* name, const char* prefix, uint32_t index, const char* folder,
                        NvOsHandle* driver, NvOsHandle* device);
NvStatus NvOsDriverUnload(const char* name, const char* prefix, uint32_t index, NvOsHandle driver,
                          NvOsHandle* device);
