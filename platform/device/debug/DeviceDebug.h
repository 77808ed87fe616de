// The device programs' debug output. Texts go to a sink: by default the OS
// layer's debug output (standard error), each text led by the program's tag
// unless it already carries it; tests install a sink of their own.
#pragma once

#include <functional>
#include <string>

using DeviceDebugSink = std::function<void(const std::string& text)>;

// The tag that leads each text on the default sink ("[kvgps_viewer]").
void DeviceDebugSetProgram(const char* tag);
// Null restores the default sink. Install before the program's threads run.
void DeviceDebugSetSink(DeviceDebugSink sink);
void DeviceDebugOutput(const std::string& text);
void DeviceDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
