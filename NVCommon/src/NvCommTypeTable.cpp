// Every communication type the configuration can name: one row each.
#include "NvCommInterfaceCallback.h"
#include "NvCommInterfaceDummy.h"
#include "NvCommInterfaceFile.h"
#include "NvCommInterfaceLog.h"
#include "NvCommInterfaceRetailMsg.h"
#include "NvCommInterfaceTraceFile.h"
#include "NvCommMgr.h"
#include "NvCommProtocolFile.h"

const SNvCommTypeEntry NvCommTypeTable[] = {
    // Protocols: NMEA, FILE, BINARY.
    {"FILE", nullptr, &NvCommProtocolFileType},
    // Interfaces (SERIAL and VCOM to come beside these):
    {"LOG", &NvCommLogType, nullptr},
    {"IFILE", &NvCommFileType, nullptr},
    {"RETAIL", &NvCommRetailMsgType, nullptr},
    {"TRACE", &NvCommTraceFileType, nullptr},
    {"DUMMY", &NvCommDummyType, nullptr},
    {"CALLBACK", &NvCommCallbackType, nullptr},
    {nullptr, nullptr, nullptr},
};
