// "FWUG" (template 135): the firmware update page. The operations are the
// controller's; the page draws its controls and answers its view calls.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "DiagPages.h"
#include "NandFwugController.h"

class CNandFWUG : public DiagnosticPage, public NandFwugView {
public:
    explicit CNandFWUG(QWidget* owner);
    void Reset() { controller_.Reset(); }

    // NandFwugView
    void SetStatus(const std::string& text) override;
    void SetProgress(int position) override;
    std::string StartSectorText() override;
    void SetStartSectorText(const std::string& text) override;
    std::string SizeText() override;
    void SetSizeText(const std::string& text) override;
    void CheckArea(int area) override;
    void ShowSerial(const std::string& serial, const std::string& pcMac,
                    const std::string& bluetooth, const std::string& wifi) override;
    std::string ChooseFile(const std::string& filter, std::string* refusal) override;
    void Redraw() override;

private:
    NandFwugController controller_{*this};
    QPlainTextEdit* status_;  // the page's text, and a reason on a second line
    QProgressBar* progress_;
    QRadioButton* areas_[3];
    QLineEdit* startSector_;
    QLineEdit* size_;
    QLineEdit* serial_;
    QLineEdit* pcMac_;
    QLineEdit* bluetooth_;
    QLineEdit* wifi_;
};
