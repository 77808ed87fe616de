// Finds "<folder><name>.XML" and reads it into the node table's tree.
#pragma once

#include "NvStatus.h"
#include "NvXmlParser.h"

// Logs "Configuring system" and calls NvConfigureFromFile.
NvStatus NvConfigure(void* context, const char* folder, const char* name,
                     const SNvXmlNode* nodeTable);

// -31 when the file does not exist; the reader's status when it holds an error
// (then nothing of it is applied). *refused (if not null) receives the number
// of values the tree refused.
NvStatus NvConfigureFromFile(void* context, const char* folder, const char* name,
                             const SNvXmlNode* nodeTable, uint32_t* refused = nullptr);
