// The engine's property tree and its access: by path (host, peers, the
// engine itself) and as XML text or files (configuration).
#pragma once

#include <cstdint>

#include "NvProperties.h"
#include "NvStatus.h"
#include "NvVariant.h"
#include "NvXmlParser.h"

struct SNvEngineContext;

// Root table: CONFIG, SYSTEM, AIDING, RUN-TIME, HARDWARE.
extern const SNvProperty NvAgpsPropertyRoot[];
// Element table of the configuration files (NORVELANT and its children).
extern const SNvXmlNode NvFmXmlNodeTable[];

// Paths below HARDWARE reach the front-end context, all others the engine context.
NvStatus NvAgpsPropertySet(SNvEngineContext* context, const char* path, const SNvVariant* value);
NvStatus NvAgpsPropertyGet(SNvEngineContext* context, const char* path, SNvVariant* out);
// -1 null context or text; -27 length 0; -5 when the copy cannot be made;
// otherwise 0 (errors inside the text are only logged).
NvStatus NvAgpsPropertySetXml(SNvEngineContext* context, const char* text, uint32_t length);

// Child selector of NORVELANT: COMM gives the communication manager,
// HARDWARE the front-end context; always 0.
NvStatus NvFmConfigSubtreeSelect(void** context, const char* element);
