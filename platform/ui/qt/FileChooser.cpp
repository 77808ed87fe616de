#include "FileChooser.h"

#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QStringList>

#include "FileFilter.h"

namespace nvui {

namespace {

ChooserHook installedHook;  // UI thread only

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "Rom Files(*.rom) (*.rom)": Qt reads the patterns from the last
// parentheses; HideNameFilterDetails shows only the description.
QStringList NameFilters(const std::string& text) {
    QStringList filters;
    for (const FileFilter& f : ParseFileFilter(text)) {
        QStringList patterns;
        for (const std::string& p : f.patterns) patterns << FromUtf8(HostPattern(p));
        filters << FromUtf8(f.description) + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

QString DefaultTitle(FileChooserRequest::Kind kind) {
    switch (kind) {
        case FileChooserRequest::Kind::Open:
            return "Open";
        case FileChooserRequest::Kind::Save:
            return "Save As";
        case FileChooserRequest::Kind::Folder:
            return "Select Folder";
    }
    return {};
}

}  // namespace

std::optional<std::string> ChooseFile(QWidget* parent, const FileChooserRequest& request) {
    if (installedHook) return installedHook(request);

    QFileDialog dialog(parent,
                       request.title.empty() ? DefaultTitle(request.kind) : FromUtf8(request.title),
                       FromUtf8(request.initialFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    switch (request.kind) {
        case FileChooserRequest::Kind::Open:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case FileChooserRequest::Kind::Save:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
            break;
        case FileChooserRequest::Kind::Folder:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
    }
    if (request.kind != FileChooserRequest::Kind::Folder) {
        const QStringList filters = NameFilters(request.filter);
        if (!filters.isEmpty()) {
            dialog.setOption(QFileDialog::HideNameFilterDetails);
            dialog.setNameFilters(filters);
        }
        dialog.setDefaultSuffix(FromUtf8(request.defaultExtension));
        if (!request.initialName.empty()) dialog.selectFile(FromUtf8(request.initialName));
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.front()).absoluteFilePath()).toStdString();
}

ScopedChooserHook::ScopedChooserHook(ChooserHook hook) : previous_(std::move(installedHook)) {
    installedHook = std::move(hook);
}

ScopedChooserHook::~ScopedChooserHook() {
    installedHook = std::move(previous_);
}

}  // namespace nvui
