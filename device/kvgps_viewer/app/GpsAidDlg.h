// The AID GPS dialog (146): shows and forwards; GpsAidController decides.
// It owns the aiding port, which it closes before it goes.
#pragma once

#include <QDialog>

#include <memory>

#include "GpsAidController.h"
#include "GpsSerialPort.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class ViewerCore;

class CGpsAidDlg : public QDialog, public GpsAidView {
public:
    // The aiding port's hand-overs go to core, which passes them on to the
    // dialog the application registered.
    CGpsAidDlg(UiBridge& bridge, ViewerCore& core, QWidget* parent, GpsAidServices services = {});
    ~CGpsAidDlg() override;

    GpsAidController& controller() { return *controller_; }
    GpsSerialPort& aidingPort() { return aidPort_; }

    void FillFilters(const std::vector<std::string>& items) override;
    void SelectFilter(int index) override;
    void SetSerialSource(bool serial) override;
    void FillPorts(const std::vector<std::string>& items) override;
    void SelectPort(int index) override;
    int SelectedPort() const override;
    void FillSpeeds(const std::vector<std::string>& items) override;
    void SelectSpeed(int index) override;
    int SelectedSpeed() const override;
    void SetPathText(const std::string& text) override;
    std::string PathText() const override;
    void SetStartButtonText(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetSummaryText(const std::string& text) override;
    std::string SummaryText() const override;
    void SetListText(const std::string& text) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    void CloseDialog() override { done(8); }

protected:
    // Escape and the title bar's close act as "CLOSE".
    void reject() override;

private:
    void Browse();

    GpsSerialPort aidPort_;
    std::unique_ptr<GpsAidController> controller_;
    QPushButton* start_;
    QRadioButton* fromUart_;
    QRadioButton* fromFile_;
    QComboBox* ports_;
    QComboBox* speeds_;
    QComboBox* filter_;
    QLineEdit* path_;
    QLineEdit* status_;
    QPlainTextEdit* summary_;
    QPlainTextEdit* list_;
    std::string summaryText_;  // as written, "\r\n" line ends kept
};
