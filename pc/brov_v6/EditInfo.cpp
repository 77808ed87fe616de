#include "EditInfo.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formatted text cut to 255 characters, as the box's 256-character buffer.
std::string Format255(const char* format, va_list args) {
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    return n < 0 ? std::string() : std::string(buffer);
}

}  // namespace

const char* CEditInfo::Prefix(int level) {
    static const char* const kPrefixes[] = {"[DBG] ", "[INFO] ", "[WARN] ", "[ERR] "};
    if (level < 0) return kPrefixes[0];
    if (level > 3) return kPrefixes[3];
    return kPrefixes[level];
}

void CEditInfo::AppendLine(const std::string& text) {
    if (!text_.empty()) text_ += "\r\n";
    text_ += text;
    scrolled_ = LineCount();
    if (observer_) observer_(text);
}

size_t CEditInfo::LineCount() const {
    size_t lines = 1;
    for (size_t at = text_.find("\r\n"); at != std::string::npos; at = text_.find("\r\n", at + 2))
        ++lines;
    return lines;
}

void CEditInfo::LogFunc(int level, const char* function, int line, const std::string& text) {
    if (level < level_) return;
    std::string name = function ? function : "";
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) name = name.substr(colon + 1);
    char number[16];
    std::snprintf(number, sizeof number, "(%d)", line);
    AppendLine(std::string(Prefix(level)) + " " + name + number + " : " + text);
}

void CEditInfo::Log(int level, const std::string& text) {
    if (level >= level_) AppendLine(text);
}

void CEditInfo::LogF(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format255(format, args);
    va_end(args);
    Log(level, text);
}

void CEditInfo::LogError(const std::string& text) {
    AppendLine("[ERROR] " + text);
}

void CEditInfo::LogErrorF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format255(format, args);
    va_end(args);
    LogError(text);
}

void CEditInfo::Clear() {
    text_.clear();
    scrolled_ = 0;
    if (cleared_) cleared_();
}
