// The COMM-only configuration root and a handler that accepts everything,
// for the harnesses that build a communication manager from XML text.
#pragma once

#include <string>
#include <vector>

#include "NvCommMgr.h"
#include "NvXmlParser.h"

namespace nvfuzz {

inline NvStatus CommRootReader(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                               const SNvXmlNode**) {
    return ENvOk;
}
inline NvStatus AcceptHandler(void*, uint32_t, uint32_t, void*) {
    return ENvOk;
}

inline const SNvXmlNode kCommRoot[] = {
    {"NORVELANT", nullptr, CommRootReader, nullptr, NvCommMgrXmlCommNode, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
inline const SNvCommHandlerEntry kCommHandlers[] = {{"RECORD", AcceptHandler}, {nullptr, nullptr}};

// Reads "<NORVELANT>...</NORVELANT>" text into the manager.
inline NvStatus ReadComm(SNvCommManager* m, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return NvXmlParseText(buffer.data(), kCommRoot, m, nullptr);
}

}  // namespace nvfuzz
