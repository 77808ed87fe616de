// CEditInfo: the text of a log box without its window. Lines are appended
// with "\r\n" between them, the box scrolls to its last line, and lines below
// the level threshold are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class CEditInfo {
public:
    CEditInfo() = default;
    virtual ~CEditInfo() = default;

    void AppendLine(const std::string& text);
    // "<prefix> <short function>(<line>) : <text>" at or above the threshold.
    void LogFunc(int level, const char* function, int line, const std::string& text);
    void Log(int level, const std::string& text);
    void LogF(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // "[ERROR] <text>" whatever the threshold.
    void LogError(const std::string& text);
    void LogErrorF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetLevel(int level) { level_ = level; }
    int GetLevel() const { return level_; }
    void Clear();

    const std::string& Text() const { return text_; }
    size_t LineCount() const;
    // The first line shown after the last scroll: the box shows its last line.
    size_t ScrolledLines() const { return scrolled_; }
    // A window or a console mirrors the box: appended gets each line as it
    // is added, cleared hears of Clear.
    void SetObserver(std::function<void(const std::string&)> appended,
                     std::function<void()> cleared = {}) {
        observer_ = std::move(appended);
        cleared_ = std::move(cleared);
    }

    // Prefix of a level: 0 "[DBG] " ... 3 "[ERR] "; above 3 as 3, below 0 as 0.
    static const char* Prefix(int level);

private:
    int level_ = 0;
    std::string text_;
    size_t scrolled_ = 0;
    std::function<void(const std::string&)> observer_;
    std::function<void()> cleared_;
};
