/*
 * Builds the path of an XML file in a fixed buffer, checks that the file exists and passes it to
 * NvXmlRead with the caller's context and node table. NvConfigure is a thin entry that gives up
 * the refused count. Once the arguments are accepted, the outcomes meet in one status, and a
 * negative one gets a closing log line.
 */
#include "NvConfigure.h"

#include <cstdio>

#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvConfigure";
constexpr int kLineFailure = 49;
constexpr size_t kPathSize = 260;

}  // namespace

NvStatus NvConfigure(void* context, const char* folder, const char* name,
                     const SNvXmlNode* nodeTable) {
    NvLogPrint(7, 0, "NvConfigure", "Configuring system");
    return NvConfigureFromFile(context, folder, name, nodeTable);
}

NvStatus NvConfigureFromFile(void* context, const char* folder, const char* name,
                             const SNvXmlNode* nodeTable, uint32_t* refused) {
    // Cleared before the argument check, so the count is defined on early errors too.
    if (refused != nullptr) *refused = 0;
    if (name == nullptr || nodeTable == nullptr) return ENvInvalidArgument;
    char path[kPathSize];
    // No separator is inserted, so folder must bring its own: "cfg/" and "Gps" give "cfg/Gps.XML".
    const int n = folder != nullptr
                      ? std::snprintf(path, sizeof path, "%s%s.%s", folder, name, "XML")
                      : std::snprintf(path, sizeof path, "%s.%s", name, "XML");
    NvStatus status = ENvOk;
    // snprintf returns the length it needed, so 260 or more means a truncated path; 259 characters
    // still fit.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        NvLogPrint(2, 0, "NvConfigureFromFile", "Configuration path too long: \"%s%s.XML\"",
                   folder != nullptr ? folder : "", name);
        status = ENvInvalidArgument;
    } else {
        NvLogPrint(6, 0, "NvConfigureFromFile", "Looking for \"%s\"", path);
        // The device-path mapper finds Name.xml and NAME.XML alike.
        if (NvOsFileExists(path)) {
            NvLogPrint(5, 0, "NvConfigureFromFile", "Loading from configuration file \"%s\"", path);
            NvLogTrace(5, 0, "NvConfigureFromFile", "ahx,%s", path);
            status = NvXmlRead(path, nodeTable, context, refused);
        } else {
            NvLogPrint(4, 0, "NvConfigureFromFile", "Did not find configuration file \"%s\"", path);
            NvLogTrace(4, 0, "NvConfigureFromFile", "ahy,%s", path);
            status = ENvFileNotFound;
        }
    }
    if (status < 0) {
        NvLogPrint(2, 0, "NvConfigureFromFile", "%s (%ld) [%s:%d]", NvErrorName(status),
                   static_cast<long>(status), kUnit, kLineFailure);
    }
    return status;
}
