// File and folder choosers, on the UI thread. They are Qt's own dialogs (the
// same on every desktop, and scriptable in tests), never the desktop's
// native ones.
//
//   nvui::FileChooserRequest r;
//   r.title = "Open";
//   r.filter = "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||";
//   r.initialName = "kvBoot.rom";
//   if (auto path = nvui::ChooseFile(this, r)) UseRom(*path);
//
// Tests script them: while a ScopedChooserHook lives, every chooser calls
// the hook with its request instead of opening, and takes what the hook
// returns (std::nullopt: the user cancelled).
//
//   std::deque<std::optional<std::string>> answers{"/tmp/bad.rom", "/tmp/good.rom"};
//   nvui::ScopedChooserHook hook([&](const nvui::FileChooserRequest&) {
//       auto next = answers.front(); answers.pop_front(); return next;
//   });
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "FileChooserRequest.h"

class QWidget;

namespace nvui {

// The chosen path (absolute, UTF-8), or none when cancelled. Open needs an
// existing file; Folder returns a folder.
std::optional<std::string> ChooseFile(QWidget* parent, const FileChooserRequest& request);

using ChooserHook = std::function<std::optional<std::string>(const FileChooserRequest&)>;

// Replaces every chooser by hook while it lives; the hook it replaced comes
// back afterwards. UI thread only.
class ScopedChooserHook {
public:
    explicit ScopedChooserHook(ChooserHook hook);
    ~ScopedChooserHook();
    ScopedChooserHook(const ScopedChooserHook&) = delete;
    ScopedChooserHook& operator=(const ScopedChooserHook&) = delete;

private:
    ChooserHook previous_;
};

}  // namespace nvui
