// Every communication type the configuration can name: one row each.
#include "NvCommInterfaceCallback.h"
#include "NvCommInterfaceDummy.h"
#include "NvCommInterfaceFile.h"
#include "NvCommInterfaceLog.h"
#include "NvCommInterfaceRetailMsg.h"
#include "NvCommInterfaceSerial.h"
#include "NvCommInterfaceTraceFile.h"
#include "NvCommInterfaceVirtualCom.h"
#include "NvCommMgr.h"
#include "NvCommProtocolBinary.h"
#include "NvCommProtocolFile.h"
#include "NvCommProtocolNmea.h"

// Each row fills one of the two pointer columns, interface or protocol, and leaves the other null,
// which tells the kinds apart. FILE is a protocol while IFILE is an interface, so the two names
// must stay distinct. The all-null row marks the end; new rows go above it.
const SNvCommTypeEntry NvCommTypeTable[] = {
    // Protocols: NMEA, FILE, BINARY.
    {"NMEA", nullptr, &NvCommProtocolNmeaType},
    {"FILE", nullptr, &NvCommProtocolFileType},
    {"BINARY", nullptr, &NvCommProtocolBinaryType},
    // Interfaces:
    {"SERIAL", &NvCommSerialType, nullptr},
    {"VCOM", &NvCommVirtualComType, nullptr},
    {"LOG", &NvCommLogType, nullptr},
    {"IFILE", &NvCommFileType, nullptr},
    {"RETAIL", &NvCommRetailMsgType, nullptr},
    {"TRACE", &NvCommTraceFileType, nullptr},
    {"DUMMY", &NvCommDummyType, nullptr},
    {"CALLBACK", &NvCommCallbackType, nullptr},
    {nullptr, nullptr, nullptr},
};
