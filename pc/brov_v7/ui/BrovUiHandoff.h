// How the download's workers reach the user: a device's question waits on
// the UI thread for the answer, OK-only boxes and notices are handed over
// and never waited for (a worker may hold the parameters lock, which the
// window thread also takes). Workers call it with no lock of their own held.
// Closing it answers every question still waiting with Cancel.
#pragma once

#include "BrovNotice.h"
#include "BrovPrompt.h"
#include "UiBridge.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The message box type (nvui kMb* flags) of a device's question and of a notice.
unsigned BrovPromptBoxType(BrovPromptIcon icon, BrovPromptButtons buttons);
unsigned BrovNoticeBoxType(BrovNoticeKind kind);

class BrovUiHandoff : public IBrovPrompt, public BrovNotice {
public:
    // Both run on the UI thread and show the box.
    using Ask =
        std::function<BrovPromptAnswer(const std::string& text, BrovPromptIcon, BrovPromptButtons)>;
    using Tell =
        std::function<void(BrovNoticeKind, const std::string& text, const std::string& caption)>;

    BrovUiHandoff(UiBridge& bridge, Ask ask, Tell tell);
    ~BrovUiHandoff() override;
    BrovUiHandoff(const BrovUiHandoff&) = delete;
    BrovUiHandoff& operator=(const BrovUiHandoff&) = delete;

    // OK and Cancel: waits for the answer (Cancel once closed). OK alone:
    // handed over, answers OK at once.
    BrovPromptAnswer Show(const std::string& text, BrovPromptIcon icon,
                          BrovPromptButtons buttons) override;
    void ShowNotice(BrovNoticeKind kind, const std::string& text,
                    const std::string& caption) override;
    // UI thread. Questions not yet shown answer Cancel, and so does every
    // later one; boxes handed over and not yet shown are dropped.
    void Close();

private:
    struct Shared {
        Ask ask;
        Tell tell;
        std::atomic<bool> closed{false};
        std::mutex lock;
        std::vector<std::shared_ptr<SyncCall>> waiting;
    };
    UiBridge& bridge_;
    std::shared_ptr<Shared> shared_;
};
