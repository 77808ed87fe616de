// Handlers of the software version leaves (SYSTEM/VERSION/SOFTWARE/...) and of
// the log reporter's TCP server flag (CONFIG/LOG/REPORTER/TCP/SERVER).
#pragma once

#include "NvProperties.h"

constexpr uint32_t kNvLogSinkServerFlag = 0x08;  // sink flags: the sink serves as a TCP server

// Text getters; they ignore their owner.
NvStatus NvPropertyVersionGet(void* owner, const char* name, SNvVariant* out,
                              const SNvProperty* children, uint32_t parameter1,
                              uint32_t parameter2);
NvStatus NvPropertyBuildGet(void* owner, const char* name, SNvVariant* out,
                            const SNvProperty* children, uint32_t parameter1, uint32_t parameter2);
NvStatus NvPropertyDateGet(void* owner, const char* name, SNvVariant* out,
                           const SNvProperty* children, uint32_t parameter1, uint32_t parameter2);

// Boolean: the server flag of the first log sink named "TCP". Without such a
// sink both return the last name comparison's status and change nothing.
NvStatus NvLogReporterTcpServerGet(void* owner, const char* name, SNvVariant* out,
                                   const SNvProperty* children, uint32_t parameter1,
                                   uint32_t parameter2);
NvStatus NvLogReporterTcpServerSet(void* owner, const char* name, const SNvVariant* value,
                                   const SNvProperty* children, uint32_t parameter1,
                                   uint32_t parameter2);
