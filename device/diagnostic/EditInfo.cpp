/*
 * Guards a log text and its change counter with one mutex, taken by every method.
 */
#include "EditInfo.h"

void EditInfo::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    text_.clear();
    ++version_;
}

void EditInfo::AppendLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!text_.empty()) text_ += "\r\n";
    text_ += line;
    if (text_.size() > kEditInfoLimit) {
        // The search starts where exactly kEditInfoLimit bytes remain, so a line end found there
        // only shortens the text further; without one, the cut falls inside a line.
        size_t cut = text_.find("\r\n", text_.size() - kEditInfoLimit);
        cut = cut == std::string::npos ? text_.size() - kEditInfoLimit : cut + 2;
        text_.erase(0, cut);
    }
    ++version_;
}

std::string EditInfo::Text() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
}

uint64_t EditInfo::Version() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return version_;
}
