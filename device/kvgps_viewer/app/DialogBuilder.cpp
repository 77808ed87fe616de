#include "DialogBuilder.h"

QFont ViewerFont() {
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

DialogBuilder::DialogBuilder(QWidget* dialog, int id, const char* title, int widthUnits, int heightUnits)
    : dialog_(dialog) {
    nvui::SetControlId(dialog, id);
    dialog->setWindowTitle(title);
    dialog->setFont(ViewerFont());
    dialog->setFixedSize(nvui::MapDialogRect(dialog->font(), {0, 0, widthUnits, heightUnits}).size());
}

template <typename T>
T* DialogBuilder::Place(T* control, int id, int x, int y, int w, int h) {
    if (id >= 0) nvui::SetControlId(control, id);
    control->setGeometry(nvui::MapDialogRect(dialog_->font(), {x, y, x + w, y + h}));
    return control;
}

QPushButton* DialogBuilder::Button(const char* text, int id, int x, int y, int w, int h) {
    auto* b = Place(new QPushButton(text, dialog_), id, x, y, w, h);
    b->setAutoDefault(false);
    return b;
}

QCheckBox* DialogBuilder::Check(const char* text, int id, int x, int y, int w, int h) {
    return Place(new QCheckBox(text, dialog_), id, x, y, w, h);
}

QRadioButton* DialogBuilder::Radio(const char* text, int id, int x, int y, int w, int h) {
    return Place(new QRadioButton(text, dialog_), id, x, y, w, h);
}

QComboBox* DialogBuilder::Combo(int id, int x, int y, int w, int h) {
    return Place(new QComboBox(dialog_), id, x, y, w, h);
}

QLineEdit* DialogBuilder::Edit(int id, int x, int y, int w, int h, bool readOnly) {
    auto* e = Place(new QLineEdit(dialog_), id, x, y, w, h);
    e->setReadOnly(readOnly);
    return e;
}

QPlainTextEdit* DialogBuilder::MultiLine(int id, int x, int y, int w, int h) {
    auto* e = Place(new QPlainTextEdit(dialog_), id, x, y, w, h);
    e->setReadOnly(true);
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    return e;
}

QLabel* DialogBuilder::Label(const char* text, int x, int y, int w, int h) {
    return Place(new QLabel(text, dialog_), -1, x, y, w, h);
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
