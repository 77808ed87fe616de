#include "BrovUiHandoff.h"

#include "MessageBoxRequest.h"

#include <algorithm>

unsigned BrovPromptBoxType(BrovPromptIcon icon, BrovPromptButtons buttons) {
    return (buttons == BrovPromptButtons::OkCancel ? nvui::kMbOkCancel : nvui::kMbOk) |
           (icon == BrovPromptIcon::Question ? nvui::kMbIconQuestion : nvui::kMbIconError);
}

unsigned BrovNoticeBoxType(BrovNoticeKind kind) {
    switch (kind) {
        case BrovNoticeKind::Information:
            return nvui::kMbOk | nvui::kMbIconInformation;
        case BrovNoticeKind::Warning:
            return nvui::kMbOk | nvui::kMbIconWarning;
        case BrovNoticeKind::Question:
            return nvui::kMbOk | nvui::kMbIconQuestion;
        default:
            return nvui::kMbOk | nvui::kMbIconError;
    }
}

BrovUiHandoff::BrovUiHandoff(UiBridge& bridge, Ask ask, Tell tell)
    : bridge_(bridge), shared_(std::make_shared<Shared>()) {
    shared_->ask = std::move(ask);
    shared_->tell = std::move(tell);
}

BrovUiHandoff::~BrovUiHandoff() {
    Close();
}

BrovPromptAnswer BrovUiHandoff::Show(const std::string& text, BrovPromptIcon icon,
                                     BrovPromptButtons buttons) {
    const std::shared_ptr<Shared> shared = shared_;
    if (buttons == BrovPromptButtons::Ok) {
        bridge_.PostTask([shared, text, icon] {
            if (!shared->closed.load()) shared->ask(text, icon, BrovPromptButtons::Ok);
        });
        return BrovPromptAnswer::Ok;
    }
    if (shared->closed.load()) return BrovPromptAnswer::Cancel;
    // Waiting for ourselves would never end.
    if (bridge_.OnUiThread()) return shared->ask(text, icon, buttons);
    auto answer = std::make_shared<BrovPromptAnswer>(BrovPromptAnswer::Cancel);
    auto call = std::make_shared<SyncCall>([shared, answer, text, icon, buttons] {
        if (!shared->closed.load()) *answer = shared->ask(text, icon, buttons);
    });
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (shared->closed.load()) return BrovPromptAnswer::Cancel;
        shared->waiting.push_back(call);
    }
    bridge_.Post(call);
    const bool ran = call->Wait();
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        auto& waiting = shared->waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), call), waiting.end());
    }
    return ran ? *answer : BrovPromptAnswer::Cancel;
}

void BrovUiHandoff::ShowNotice(BrovNoticeKind kind, const std::string& text,
                               const std::string& caption) {
    const std::shared_ptr<Shared> shared = shared_;
    bridge_.PostTask([shared, kind, text, caption] {
        if (!shared->closed.load()) shared->tell(kind, text, caption);
    });
}

void BrovUiHandoff::Close() {
    shared_->closed.store(true);
    std::lock_guard<std::mutex> lock(shared_->lock);
    for (const auto& call : shared_->waiting) call->Abandon();
}
