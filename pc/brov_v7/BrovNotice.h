// Where the downloader's parameter code shows a message box: the window
// puts one up, a command-line run prints it, tests record it.
#pragma once

#include <string>

enum class BrovNoticeKind { Information, Warning, Error };

class BrovNotice {
public:
    virtual ~BrovNotice() = default;
    virtual void ShowNotice(BrovNoticeKind kind, const std::string& text, const std::string& caption) = 0;
};

// Prints each notice on standard error.
class BrovStderrNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind kind, const std::string& text, const std::string& caption) override;
    static BrovStderrNotice& Instance();
};
