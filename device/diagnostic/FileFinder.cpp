/*
 * Runs a folder search one entry ahead: FindFile fills next_, and FindNextFile moves it to
 * current_ and fetches another, so the getters describe an entry only after the first
 * FindNextFile.
 */
#include "FileFinder.h"

bool CFileFinder::FindFile(const std::string& pattern) {
    Close();
    const size_t slash = pattern.find_last_of('\\');
    root_ = slash == std::string::npos ? std::string() : pattern.substr(0, slash);
    hasNext_ = find_.First(pattern, &next_);
    return hasNext_;
}

bool CFileFinder::FindNextFile() {
    if (!hasNext_) return false;
    current_ = next_;
    hasNext_ = find_.Next(&next_);
    return hasNext_;
}

bool CFileFinder::IsDots() const {
    return current_.folder && (current_.name == "." || current_.name == "..");
}

std::string CFileFinder::GetFilePath() const {
    // For "\*.*" root_ is empty, and the added backslash gives "\name".
    if (!root_.empty() && root_.back() == '\\') return root_ + current_.name;
    return root_ + "\\" + current_.name;
}

void CFileFinder::Close() {
    find_.Close();
    root_.clear();
    current_ = {};
    next_ = {};
    hasNext_ = false;
}
