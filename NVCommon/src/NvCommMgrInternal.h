// Log helpers shared by the communication manager's units.
#pragma once

#include "NvLog.h"

#define COMM_LOG(level, ...) NvLogPrint((level), NVLOG_MODULE_COMM, __func__, __VA_ARGS__)
#define COMM_TRACE(level, ...) NvLogTrace((level), NVLOG_MODULE_COMM, __func__, __VA_ARGS__)
// The common failure line of the manager's unit.
#define COMM_FAILURE(status)                                                                      \
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "%s (%ld) [%s:%d]", NvErrorName(status), \
               static_cast<long>(status), "NVCommon/src/NvCommMgr", __LINE__)
