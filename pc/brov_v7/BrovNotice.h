// Where the downloader's parameter code shows a message box: the window
// puts one up, a command-line run prints it, tests record it.
#pragma once

#include <string>

// Question: an OK box with a question mark.
enum class BrovNoticeKind { Information, Warning, Error, Question };

class BrovNotice {
public:
    virtual ~BrovNotice() = default;
    virtual void ShowNotice(BrovNoticeKind kind, const std::string& text,
                            const std::string& caption) = 0;
};

// Prints each notice on standard error.
class BrovStderrNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind kind, const std::string& text,
                    const std::string& caption) override;
    static BrovStderrNotice& Instance();
};
