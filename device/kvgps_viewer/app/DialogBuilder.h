// Building a dialog from its template's numbers: controls placed in dialog
// units of the dialog's font and named by their ids (nvui::PlaceControl).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>
#include <vector>

#include "Controls.h"

class DialogBuilder {
public:
    // Sets the dialog's id, title and font, and its size in dialog units.
    DialogBuilder(QWidget* dialog, int id, const char* title, int widthUnits, int heightUnits);

    QPushButton* Button(const char* text, int id, int x, int y, int w, int h);
    QCheckBox* Check(const char* text, int id, int x, int y, int w, int h);
    QRadioButton* Radio(const char* text, int id, int x, int y, int w, int h);
    QComboBox* Combo(int id, int x, int y, int w, int h);
    QLineEdit* Edit(int id, int x, int y, int w, int h, bool readOnly = false);
    QPlainTextEdit* MultiLine(int id, int x, int y, int w, int h);
    QLabel* Label(const char* text, int x, int y, int w, int h);

private:
    QWidget* dialog_;
};

// The views' and dialogs' font: small, as on the device's screen.
QFont ViewerFont();

void FillCombo(QComboBox* combo, const std::vector<std::string>& items);
// Text with "\r\n" line ends as a text box shows it.
QString ShownText(const std::string& text);
