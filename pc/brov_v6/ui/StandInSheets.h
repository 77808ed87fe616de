// The preference and INI rename sheets until their pages are built: a
// marked stand-in that only ends with OK or Cancel.
#pragma once

#include "V6Dialog.h"

class QWidget;

namespace brov6ui {

class CStandInSheets : public brov6::IV6Sheets {
public:
    explicit CStandInSheets(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    bool RunPreferences(Config& settings, const std::string& page) override;
    bool RunRename(Config& settings) override;

private:
    bool Run(const char* caption);
    QWidget* parent_;
};

} // namespace brov6ui
