// What the communication manager tests share: a configuration root that holds
// only COMM, a handler that records what reaches it, and a fixture base with
// the fake types registered and helpers to configure, set, write and wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvXmlParser.h"
#include "NvCommFakes.h"

namespace nvtest {

inline NvStatus CommRootReader(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                               const SNvXmlNode**) {
    return ENvOk;
}

// <NORVELANT> with its <COMM> element, and nothing else.
inline const SNvXmlNode kCommConfigRoot[] = {
    {"NORVELANT", nullptr, CommRootReader, nullptr, NvCommMgrXmlCommNode, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Records "handle <key> <direction> <payload text>".
inline NvStatus RecordTextHandler(void*, uint32_t key, uint32_t direction, void* payload) {
    NvCommRecorder::Get().Add("handle " + std::to_string(key) + " " + std::to_string(direction) +
                              " " + static_cast<const char*>(payload));
    return ENvOk;
}
inline const SNvCommHandlerEntry kRecordTextHandlers[] = {{"RECORD", RecordTextHandler},
                                                          {nullptr, nullptr}};

// Fixture base: the fake types stay registered for the test; m_ is the
// manager the derived fixture creates and destroys.
class NvCommConfigTest : public ::testing::Test {
protected:
    // Parses the COMM element's content into m_.
    NvStatus Configure(const std::string& comm) {
        std::string text = "<NORVELANT><COMM>\n" + comm + "</COMM></NORVELANT>\n";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        return NvXmlParseText(buffer.data(), kCommConfigRoot, m_, nullptr);
    }
    static NvStatus Set(SNvCommInterface* i, const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        return NvPropertySetByPath(i->properties, path, &v, i);
    }
    static NvStatus Write(SNvCommInterface* i, const std::string& text) {
        return i->interfaceType->write(i, reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size()));
    }
    // Waits (real time, generous) until the recorder holds count events with prefix.
    static bool WaitFor(const std::string& prefix, size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (NvCommRecorder::Get().With(prefix).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    NvCommFakes fakes_;
    SNvCommManager* m_ = nullptr;
};

}  // namespace nvtest
