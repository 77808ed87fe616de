#include "StandInSheets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace brov6ui {

bool CStandInSheets::Run(const char* caption)
{
    QDialog sheet(parent_);
    sheet.setObjectName("StandInSheet");
    sheet.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(new QLabel("STAND-IN: the pages of this sheet are not built yet.\n"
                                 "OK keeps the settings as they are; Cancel reads them back from the file.",
                                 &sheet));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    layout->addWidget(buttons);
    return sheet.exec() == QDialog::Accepted;
}

bool CStandInSheets::RunPreferences(Config&, const std::string&) { return Run("::: BROV Preference :::"); }

bool CStandInSheets::RunRename(Config&) { return Run("INI Rename"); }

} // namespace brov6ui
