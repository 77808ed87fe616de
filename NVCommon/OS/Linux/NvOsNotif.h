// System notifications for the notification monitor. Each notification bit
// has one process-wide named event ("NvEvent_%02d"). On Linux the system time
// change (bits 0x2 and 0x8) comes from a realtime timerfd armed with
// TFD_TIMER_CANCEL_ON_SET; a wake-up from suspend (0x1) and a time-zone
// change (0x4) have no such source and are injected by the host or by tests.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvNotifMonitor;

// Allocates the zero-filled monitor with its trigger event "NotifTriggerEvent".
NvStatus NvOsNotifAlloc(SNvNotifMonitor** monitor);
// Closes the trigger event, drops what is still armed and frees the monitor.
NvStatus NvOsNotifFree(SNvNotifMonitor** monitor);
// Arms bits 0..3 (higher bits ignored): -1 when an event cannot be made, -6
// when the system source refuses; stops at the first failure.
NvStatus NvNotifArmEvents(SNvNotifMonitor* monitor, uint32_t bits);
NvStatus NvOsNotifDisarm(SNvNotifMonitor* monitor, uint32_t bits);
// Waits without limit for an armed event or the trigger; *bits is the bit of
// the event that fired, 0 for the trigger.
NvStatus NvOsNotifWait(SNvNotifMonitor* monitor, uint32_t* bits);
// Sets the trigger when the monitor waits.
NvStatus NvOsNotifWake(SNvNotifMonitor* monitor);
// Signals the armed bits' events as if the system events had happened. The
// event stays set until the monitor takes it, so a pulse is never lost.
NvStatus NvOsNotifPulse(SNvNotifMonitor* monitor, uint32_t bits);
// What the system (or the host standing in for it) reports: signals the
// events of the given bits wherever they are armed.
NvStatus NvOsNotifInject(uint32_t bits);
// The system's clock was set (the watcher's report, or a test's): signals the
// time-change bits when the layer's clock is the system's; false when it is
// not, and nothing is signalled.
bool NvOsNotifSystemTimeSet();
