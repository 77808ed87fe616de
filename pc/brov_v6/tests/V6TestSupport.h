// Shared by the V6 tests: a recording download sink, a silent notice
// receiver and a CBrovUSB bound to the devices of a scratch runtime folder.
#pragma once

#include "BrovTestSupport.h"
#include "BrovUSB.h"
#include "UsbDrv.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace v6test {

class RecordingDownloadSink : public CDownloadSink {
public:
    void SetProgress(int position, const char* text) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        progress_.push_back(position);
        if (text)
            texts_.push_back(text);
    }
    std::vector<int> Progress() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return progress_;
    }
    std::vector<std::string> ProgressTexts() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return texts_;
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::string& text = m_SystemLog.Text();
        if (text.empty())
            return lines;
        size_t from = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
            lines.push_back(text.substr(from, at - from));
            from = at + 2;
        }
        lines.push_back(text.substr(from));
        return lines;
    }
    // True when some line ends with the text.
    bool HasLineEnding(const std::string& tail) const
    {
        for (const std::string& line : Lines())
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }
    void ClearAll()
    {
        m_SystemLog.Clear();
        std::lock_guard<std::mutex> lock(lock_);
        progress_.clear();
        texts_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<int> progress_;
    std::vector<std::string> texts_;
};

class NullWindow : public dlkusb::DeviceNotifySink {
public:
    void OnDeviceArrival(const std::string&) override {}
    void OnDeviceRemoval(const std::string&) override {}
};

class RecordingNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind, const std::string& text, const std::string&) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

} // namespace v6test
