// The text of a log control of the NAND page. Any thread appends; the window
// reads the text when its version has moved on. The text keeps its newest
// kEditInfoLimit bytes, cut at a line start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr std::size_t kEditInfoLimit = 512 * 1024;

class EditInfo {
public:
    void Clear();
    // "\r\n" before the line unless the text is empty.
    void AppendLine(const std::string& line);
    std::string Text() const;
    // Moves on with every change.
    uint64_t Version() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    uint64_t version_ = 0;
};
