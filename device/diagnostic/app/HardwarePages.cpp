#include "HardwarePages.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

#include "DeviceKernel.h"
#include "MessageBox.h"

namespace {

constexpr char kAppName[] = "KVNDIAGNOSTIC";

QPushButton* Button(QWidget* page, const char* text, int id, int left, int top, int width = 50, int height = 14)
{
    return PlaceControl(page, new QPushButton(text), id, left, top, width, height);
}

// A clicked button of a page runs fn.
template <typename F>
void OnClick(QPushButton* button, QObject* context, F fn)
{
    QObject::connect(button, &QPushButton::clicked, context, fn);
}

}  // namespace

// ---- Clock ---------------------------------------------------------------------

CShmooTestDlg::CShmooTestDlg(QWidget* owner) : DiagnosticPage(owner, 130, "Clock", 300, 200)
{
    PlaceControl(this, new QGroupBox("Fxbus Control"), -1, 4, 2, 146, 96);
    QListWidget* bus = List(ClockList::Bus, 1003, 10, 13, 72, 80);
    const struct {
        const char* text;
        int id;
        uint32_t bus;
    } buses[] = {{"FGBUS", 1005, kClockBusFgbus}, {"FVBUS", 1006, kClockBusFvbus}, {"FVCOD", 1007, kClockBusFvcod},
                 {"FDDI", 1011, kClockBusFddi},   {"FSMU", 1012, kClockBusFsmu},   {"FIOB", 1025, kClockBusFiob}};
    int top = 13;
    for (const auto& b : buses) {
        const uint32_t which = b.bus;
        OnClick(Button(this, b.text, b.id, 88, top, 56, 11), this,
                [this, bus, which] { controller_.SetBus(which, bus->currentRow()); });
        top += 12;
    }
    OnClick(Button(this, "Get BUS Info", 1008, 88, top + 2, 56, 11), this, [this] { controller_.Report(); });

    PlaceControl(this, new QGroupBox("CPU Control"), -1, 152, 2, 70, 96);
    QListWidget* core = List(ClockList::Core, 1009, 157, 13, 60, 64);
    OnClick(Button(this, "Set Fcore", 1010, 157, 80, 60, 13), this,
            [this, core] { controller_.SetCore(core->currentRow()); });

    PlaceControl(this, new QGroupBox("Fmbus Control"), -1, 224, 2, 72, 96);
    QListWidget* memory = List(ClockList::Memory, 1015, 229, 13, 62, 64);
    OnClick(Button(this, "Set Fmbus", 1016, 229, 80, 62, 13), this,
            [this, memory] { controller_.SetMemory(memory->currentRow()); });

    PlaceControl(this, new QGroupBox("IO BUS"), -1, 4, 100, 96, 96);
    QListWidget* io = List(ClockList::Io, 1013, 10, 111, 84, 64);
    OnClick(Button(this, "ON", 1014, 10, 178, 40, 13), this, [this, io] { controller_.SwitchIo(io->currentRow(), true); });
    OnClick(Button(this, "OFF", 1017, 54, 178, 40, 13), this,
            [this, io] { controller_.SwitchIo(io->currentRow(), false); });

    PlaceControl(this, new QGroupBox("DDI PWDN"), -1, 102, 100, 96, 96);
    QListWidget* ddi = List(ClockList::Display, 1018, 108, 111, 84, 64);
    OnClick(Button(this, "ON", 1019, 108, 178, 40, 13), this,
            [this, ddi] { controller_.SwitchDisplay(ddi->currentRow(), true); });
    OnClick(Button(this, "OFF", 1020, 152, 178, 40, 13), this,
            [this, ddi] { controller_.SwitchDisplay(ddi->currentRow(), false); });

    PlaceControl(this, new QGroupBox("ETC Block"), -1, 200, 100, 96, 96);
    QListWidget* etc = List(ClockList::Etc, 1022, 206, 111, 84, 64);
    OnClick(Button(this, "SET", 1023, 206, 178, 84, 13), this, [this, etc] { controller_.SetEtc(etc->currentRow()); });
}

QListWidget* CShmooTestDlg::List(ClockList list, int id, int left, int top, int width, int height)
{
    auto* widget = PlaceControl(this, new QListWidget, id, left, top, width, height);
    for (const ClockListEntry& e : ClockListEntries(list))
        widget->addItem(QString::fromLatin1(e.label));
    widget->setCurrentRow(0);
    return widget;
}

// ---- Graphic -------------------------------------------------------------------

CGraphicDlg::CGraphicDlg(QWidget* owner) : DiagnosticPage(owner, 131, "Graphic", 300, 200)
{
    controller_ = std::make_unique<GraphicPageController>(
        [this](const std::string& text) { nvui::MessageBox(this, text, kAppName); });
    PlaceControl(this, new QGroupBox("TV OUT"), -1, 4, 2, 292, 120);
    PlaceControl(this, new QLabel("TV Type"), -1, 12, 16, 40, 10);
    type_ = PlaceControl(this, new QComboBox, 1015, 54, 14, 90, 60);
    type_->setFixedHeight(nvui::MapDialogRect(font(), {0, 0, 1, 12}).height());
    for (const TvType& t : kTvTypes)
        type_->addItem(t.name);
    type_->setCurrentIndex(0);
    OnClick(Button(this, "TV Output", 1000, 12, 34, 60), this, [this] { controller_->TvOutput(type_->currentIndex()); });
    OnClick(Button(this, "LCD Output", 1001, 78, 34, 60), this, [this] { controller_->LcdOutput(); });
    const struct {
        const char* text;
        int id;
        int left;
    } back[] = {{"Success", 1018, 12}, {"Fail", 1019, 66}, {"Exit", 1017, 120}};
    for (const auto& b : back)
        OnClick(Button(this, b.text, b.id, b.left, 54), this, [this] { controller_->LcdOutput(); });
    // Controls the device's page leaves without an action.
    PlaceControl(this, new QGroupBox("Adjust"), -1, 180, 14, 108, 70);
    Button(this, "UP", 1011, 214, 26, 40);
    Button(this, "<--", 1012, 186, 44, 34);
    Button(this, "-->", 1013, 248, 44, 34);
    Button(this, "Down", 1014, 214, 62, 40);
    Button(this, "SVIDEO", 1016, 12, 90, 60);
    Button(this, "CVBS", 1002, 78, 90, 60);

    PlaceControl(this, new QGroupBox("HDMI"), -1, 4, 126, 292, 36);
    OnClick(Button(this, "Run HDMI Test App", 1049, 12, 140, 100), this, [this] { controller_->RunDisplayTest(); });
}

// ---- Serial/SPI ----------------------------------------------------------------

CCommunicationDlg::CCommunicationDlg(QWidget* owner, UiBridge& bridge)
    : DiagnosticPage(owner, 132, "Serial/SPI", 300, 200)
{
    PlaceControl(this, new QGroupBox("serial"), -1, 4, 2, 292, 128);
    port_ = PlaceControl(this, new QComboBox, 1001, 12, 14, 50, 60);
    port_->addItems({"COM1", "COM2", "COM3"});
    rate_ = PlaceControl(this, new QComboBox, 1002, 68, 14, 50, 60);
    rate_->addItems({"115200", "57600", "38400", "19200", "14400", "9600"});
    for (QComboBox* combo : {port_, rate_}) {
        combo->setCurrentIndex(0);
        combo->setFixedHeight(nvui::MapDialogRect(font(), {0, 0, 1, 12}).height());
    }
    PlaceControl(this, new QLabel("Log"), -1, 12, 32, 20, 10);
    log_ = PlaceControl(this, new QLineEdit, 1003, 34, 30, 254, 12);
    log_->setReadOnly(true);
    PlaceControl(this, new QLabel("data"), -1, 12, 46, 20, 10);
    data_ = PlaceControl(this, new QPlainTextEdit, 1004, 34, 46, 254, 60);

    controller_ = std::make_unique<CommunicationController>(*this, bridge, [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    });
    OnClick(Button(this, "Open Port", 1000, 126, 13), this,
            [this] { controller_->OpenPort(port_->currentIndex(), rate_->currentIndex()); });
    OnClick(Button(this, "Close Port", 1005, 180, 13), this, [this] { controller_->ClosePort(); });
    OnClick(Button(this, "Send Test Data", 1006, 34, 110, 70), this, [this] { controller_->SendTestData(); });
    OnClick(Button(this, "Speed Test", 1007, 110, 110, 70), this, [this] { controller_->SpeedTest(); });

    PlaceControl(this, new QGroupBox("SPI"), -1, 4, 134, 292, 56);
    const struct {
        const char* text;
        int id;
        uint32_t controller;
        int action;  // 0 open, 1 test, 2 close
    } spi[] = {{"SPI0 OPEN", 1008, 0, 0}, {"SPI0 TEST", 1010, 0, 1}, {"SPI0 CLOSE", 1013, 0, 2},
               {"SPI1 OPEN", 1009, 1, 0}, {"SPI1 TEST", 1011, 1, 1}, {"SPI1 CLOSE", 1012, 1, 2}};
    for (const auto& s : spi) {
        const uint32_t c = s.controller;
        const int action = s.action;
        OnClick(Button(this, s.text, s.id, 12 + 66 * s.action, 146 + 20 * int(c), 60), this, [this, c, action] {
            SpiTest& test = controller_->Spi(c);
            if (action == 0)
                test.Open();
            else if (action == 1)
                test.Test();
            else
                test.Close();
        });
    }
}

CCommunicationDlg::~CCommunicationDlg()
{
    // The port's thread ends before the widgets it reports to.
    controller_.reset();
}

void CCommunicationDlg::SetStatus(const std::string& text)
{
    log_->setText(QString::fromStdString(text));
}

void CCommunicationDlg::InsertReceived(const std::string& text)
{
    data_->insertPlainText(QString::fromLatin1(text.data(), int(text.size())));
}

void CCommunicationDlg::ShowMessage(const std::string& text)
{
    nvui::MessageBox(this, text, kAppName);
}

// ---- Alarm/ETC -----------------------------------------------------------------

CAlarmTestDlg::CAlarmTestDlg(QWidget* owner, DeviceDisplay& display)
    : DiagnosticPage(owner, 134, "Alarm/ETC", 300, 200), controller_(display)
{
    PlaceControl(this, new QGroupBox("Alarm Setting"), -1, 4, 2, 180, 70);
    PlaceControl(this, new QLabel("Time"), -1, 12, 14, 30, 10);
    const struct {
        const char* text;
        int id;
        int choice;
    } delays[] = {{"After 5s", 1003, 1}, {"After 30s", 1004, 2}, {"After 1m", 1005, 3}};
    for (const auto& d : delays) {
        auto* radio = PlaceControl(this, new QRadioButton(d.text), d.id, 44 + 46 * (d.choice - 1), 14, 44, 10);
        radio->setChecked(d.choice == controller_.DelayChoice());
        const int choice = d.choice;
        connect(radio, &QRadioButton::clicked, this, [this, choice] { controller_.SetDelayChoice(choice); });
    }
    PlaceControl(this, new QLabel("excute app path"), -1, 12, 30, 60, 10);
    PlaceControl(this, new QLabel("NAND\\KVNDIAGNOSTIC.exe"), -1, 74, 30, 100, 10);
    OnClick(Button(this, "SetAlarm", 1002, 12, 48), this, [this] { controller_.SetAlarm(); });

    PlaceControl(this, new QGroupBox("LCDC Control"), -1, 188, 2, 108, 70);
    OnClick(Button(this, "LCDC OFF", 1007, 196, 16, 46), this, [this] { controller_.LcdcPower(false); });
    OnClick(Button(this, "LCDC ON", 1008, 244, 16, 46), this, [this] { controller_.LcdcPower(true); });
    OnClick(Button(this, "Get DRAM PHY", 1042, 196, 40, 94), this, [this] { controller_.DumpDramPhy(kDramPhyBase); });

    PlaceControl(this, new QLabel("LCD Resolution"), -1, 12, 78, 80, 10);
    modes_ = PlaceControl(this, new QListWidget, 1018, 12, 90, 180, 100);
    for (const std::string& text : controller_.ModeTexts())
        modes_->addItem(QString::fromStdString(text));
    connect(modes_, &QListWidget::currentRowChanged, this, [this](int row) { controller_.SelectMode(row); });
}
