#include "DialogBuilder.h"

QFont ViewerFont() {
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

DialogBuilder::DialogBuilder(QWidget* dialog, int id, const char* title, int widthUnits,
                             int heightUnits)
    : dialog_(dialog) {
    nvui::SetControlId(dialog, id);
    dialog->setWindowTitle(title);
    dialog->setFont(ViewerFont());
    dialog->setFixedSize(
        nvui::MapDialogRect(dialog->font(), {0, 0, widthUnits, heightUnits}).size());
}

QPushButton* DialogBuilder::Button(const char* text, int id, int x, int y, int w, int h) {
    auto* b = nvui::PlaceControl(new QPushButton(text, dialog_), id, {x, y, x + w, y + h});
    b->setAutoDefault(false);
    return b;
}

QCheckBox* DialogBuilder::Check(const char* text, int id, int x, int y, int w, int h) {
    return nvui::PlaceControl(new QCheckBox(text, dialog_), id, {x, y, x + w, y + h});
}

QRadioButton* DialogBuilder::Radio(const char* text, int id, int x, int y, int w, int h) {
    return nvui::PlaceControl(new QRadioButton(text, dialog_), id, {x, y, x + w, y + h});
}

QComboBox* DialogBuilder::Combo(int id, int x, int y, int w, int h) {
    return nvui::PlaceControl(new QComboBox(dialog_), id, {x, y, x + w, y + h});
}

QLineEdit* DialogBuilder::Edit(int id, int x, int y, int w, int h, bool readOnly) {
    auto* e = nvui::PlaceControl(new QLineEdit(dialog_), id, {x, y, x + w, y + h});
    e->setReadOnly(readOnly);
    return e;
}

QPlainTextEdit* DialogBuilder::MultiLine(int id, int x, int y, int w, int h) {
    auto* e = nvui::PlaceControl(new QPlainTextEdit(dialog_), id, {x, y, x + w, y + h});
    e->setReadOnly(true);
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    return e;
}

QLabel* DialogBuilder::Label(const char* text, int x, int y, int w, int h) {
    return nvui::PlaceControl(new QLabel(text, dialog_), 0, {x, y, x + w, y + h});
}

void FillCombo(QComboBox* combo, const std::vector<std::string>& items) {
    combo->clear();
    for (const auto& item : items) combo->addItem(QString::fromStdString(item));
}

QString ShownText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    return shown;
}
