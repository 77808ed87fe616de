// Escaping of attribute values, so that any text a property holds survives a
// write and a read of the configuration files unchanged.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Writes text into buffer with & < > " replaced by their entities (always
// terminated). 0; -5 when it does not fit (the buffer holds a terminated prefix).
NvStatus NvXmlEscape(const char* text, char* buffer, uint32_t size);

// Replaces &amp; &lt; &gt; &quot; and &apos; in place; any other '&' stays as written.
void NvXmlUnescape(char* text);
