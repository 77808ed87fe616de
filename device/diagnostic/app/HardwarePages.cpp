/*
 * Lays out four hardware pages in dialog units and turns their clicks into controller calls. A
 * handler passes on what the page knows, such as a list row, a combo index or a fixed choice, and
 * leaves the decision to the controller. The serial page also works in the other direction: its
 * controller reports through the view methods, which write to the log line, the received data or a
 * message box. List and combo positions are handed over as plain numbers, so the order of the
 * items is part of the agreement with the controllers.
 */
#include "HardwarePages.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

#include "DeviceKernel.h"
#include "MessageBox.h"

namespace {

// Caption of the message boxes raised by the Graphic and Serial/SPI pages.
constexpr char kAppName[] = "KVNDIAGNOSTIC";

// Takes a width and height, while PlaceControl() wants the right and bottom edges: 12, 34 with
// width 60 and the default height becomes {12, 34, 72, 48}. Control ids repeat between pages (1000
// is on both Graphic and Serial/SPI), so look one up within its page.
QPushButton* Button(QWidget* page, const char* text, int id, int left, int top, int width = 50,
                    int height = 14) {
    return nvui::PlaceControl(new QPushButton(text, page), id,
                              {left, top, left + width, top + height});
}

// A clicked button of a page runs fn.
template <typename F>
void OnClick(QPushButton* button, QObject* context, F fn) {
    // The context object ties the connection to the page: once the page is destroyed, fn, which
    // captures it, is no longer called.
    QObject::connect(button, &QPushButton::clicked, context, fn);
}

}  // namespace

// ---- Clock ---------------------------------------------------------------------

CShmooTestDlg::CShmooTestDlg(QWidget* owner) : DiagnosticPage(owner, 130, "Clock", 300, 200) {
    // The lists are wider than the template's where their items need it
    // ("FCORE_600Mhz", "FMBUS_185Mhz", "ETC_OVERLAYMIXEROFF" whole beside a
    // scroll bar); their neighbours give up the room.
    nvui::PlaceControl(new QGroupBox("Fxbus Control", this), 0, {4, 2, 136, 98});
    QListWidget* bus = List(ClockList::Bus, 1003, 9, 13, 67, 80);
    const struct {
        const char* text;
        int id;
        uint32_t bus;
    } buses[] = {{"FGBUS", 1005, kClockBusFgbus}, {"FVBUS", 1006, kClockBusFvbus},
                 {"FVCOD", 1007, kClockBusFvcod}, {"FDDI", 1011, kClockBusFddi},
                 {"FSMU", 1012, kClockBusFsmu},   {"FIOB", 1025, kClockBusFiob}};
    int top = 13;
    for (const auto& b : buses) {
        // Copied out of the local table, which is gone by the time a click runs the handler. The
        // row, in contrast, is read at the click, so the button applies whatever is selected then.
        const uint32_t which = b.bus;
        OnClick(Button(this, b.text, b.id, 80, top, 51, 11), this,
                [this, bus, which] { controller_.SetBus(which, bus->currentRow()); });
        // Buttons are 11 high in steps of 12, so the six rows start at 13, 25 and so on to 73. The
        // loop leaves top at 85, which puts "Get BUS Info" at 87 to 98, level with the bottom of
        // the group box.
        top += 12;
    }
    OnClick(Button(this, "Get BUS Info", 1008, 80, top + 2, 51, 11), this,
            [this] { controller_.Report(); });

    nvui::PlaceControl(new QGroupBox("CPU Control", this), 0, {138, 2, 215, 98});
    QListWidget* core = List(ClockList::Core, 1009, 143, 13, 67, 64);
    OnClick(Button(this, "Set Fcore", 1010, 143, 80, 67, 13), this,
            [this, core] { controller_.SetCore(core->currentRow()); });

    nvui::PlaceControl(new QGroupBox("Fmbus Control", this), 0, {217, 2, 297, 98});
    QListWidget* memory = List(ClockList::Memory, 1015, 222, 13, 70, 64);
    OnClick(Button(this, "Set Fmbus", 1016, 222, 80, 70, 13), this,
            [this, memory] { controller_.SetMemory(memory->currentRow()); });

    nvui::PlaceControl(new QGroupBox("IO BUS", this), 0, {4, 100, 92, 196});
    QListWidget* io = List(ClockList::Io, 1013, 9, 111, 78, 64);
    // ON and OFF share one list and differ only in the flag, so the selected row is the block that
    // gets switched. The DDI pair below works the same way.
    OnClick(Button(this, "ON", 1014, 9, 178, 38, 13), this,
            [this, io] { controller_.SwitchIo(io->currentRow(), true); });
    OnClick(Button(this, "OFF", 1017, 49, 178, 38, 13), this,
            [this, io] { controller_.SwitchIo(io->currentRow(), false); });

    nvui::PlaceControl(new QGroupBox("DDI PWDN", this), 0, {94, 100, 190, 196});
    QListWidget* ddi = List(ClockList::Display, 1018, 99, 111, 86, 64);
    OnClick(Button(this, "ON", 1019, 99, 178, 41, 13), this,
            [this, ddi] { controller_.SwitchDisplay(ddi->currentRow(), true); });
    OnClick(Button(this, "OFF", 1020, 144, 178, 41, 13), this,
            [this, ddi] { controller_.SwitchDisplay(ddi->currentRow(), false); });

    nvui::PlaceControl(new QGroupBox("ETC Block", this), 0, {192, 100, 297, 196});
    QListWidget* etc = List(ClockList::Etc, 1022, 197, 111, 95, 64);
    OnClick(Button(this, "SET", 1023, 197, 178, 95, 13), this,
            [this, etc] { controller_.SetEtc(etc->currentRow()); });
}

// Fills a list from the controller's table in table order, so that a row number is also the index
// of its entry. Sorting or filtering the widget would break that match, since the handlers pass on
// currentRow() and not the label.
QListWidget* CShmooTestDlg::List(ClockList list, int id, int left, int top, int width, int height) {
    auto* widget =
        nvui::PlaceControl(new QListWidget(this), id, {left, top, left + width, top + height});
    for (const ClockListEntry& e : ClockListEntries(list))
        widget->addItem(QString::fromLatin1(e.label));
    // Gives the buttons a valid row before the user has picked one; without a current item
    // currentRow() would be -1.
    widget->setCurrentRow(0);
    return widget;
}

// ---- Graphic -------------------------------------------------------------------

CGraphicDlg::CGraphicDlg(QWidget* owner) : DiagnosticPage(owner, 131, "Graphic", 300, 200) {
    // The controller has no widget of its own, so it gets a callback that shows its texts over
    // this page.
    controller_ = std::make_unique<GraphicPageController>(
        [this](const std::string& text) { nvui::MessageBox(this, text, kAppName); });
    nvui::PlaceControl(new QGroupBox("TV OUT", this), 0, {4, 2, 296, 122});
    nvui::PlaceControl(new QLabel("TV Type", this), 0, {12, 16, 52, 26});
    type_ = nvui::PlaceControl(new QComboBox(this), 1015, {54, 14, 144, 74});
    // The rectangle above is 60 units high, far more than the closed box needs, so the height is
    // cut to 12 units, converted to pixels for the page's font.
    type_->setFixedHeight(nvui::MapDialogRect(font(), {0, 0, 1, 12}).height());
    // Added in kTvTypes order, so the index given to TvOutput() is a position in that table.
    for (const TvType& t : kTvTypes) type_->addItem(t.name);
    type_->setCurrentIndex(0);
    OnClick(Button(this, "TV Output", 1000, 12, 34, 60), this,
            [this] { controller_->TvOutput(type_->currentIndex()); });
    OnClick(Button(this, "LCD Output", 1001, 78, 34, 60), this,
            [this] { controller_->LcdOutput(); });
    const struct {
        const char* text;
        int id;
        int left;
    } back[] = {{"Success", 1018, 12}, {"Fail", 1019, 66}, {"Exit", 1017, 120}};
    // The three buttons differ only in text, id and place: each one switches back to the LCD, as
    // "LCD Output" does.
    for (const auto& b : back)
        OnClick(Button(this, b.text, b.id, b.left, 54), this, [this] { controller_->LcdOutput(); });
    // Controls the device's page leaves without an action.
    nvui::PlaceControl(new QGroupBox("Adjust", this), 0, {180, 14, 288, 84});
    Button(this, "UP", 1011, 214, 26, 40);
    Button(this, "<--", 1012, 186, 44, 34);
    Button(this, "-->", 1013, 248, 44, 34);
    Button(this, "Down", 1014, 214, 62, 40);
    Button(this, "SVIDEO", 1016, 12, 90, 60);
    Button(this, "CVBS", 1002, 78, 90, 60);

    nvui::PlaceControl(new QGroupBox("HDMI", this), 0, {4, 126, 296, 162});
    OnClick(Button(this, "Run HDMI Test App", 1049, 12, 140, 100), this,
            [this] { controller_->RunDisplayTest(); });
}

// ---- Serial/SPI ----------------------------------------------------------------

CCommunicationDlg::CCommunicationDlg(QWidget* owner, UiBridge& bridge)
    : DiagnosticPage(owner, 132, "Serial/SPI", 300, 200) {
    nvui::PlaceControl(new QGroupBox("serial", this), 0, {4, 2, 296, 130});
    port_ = nvui::PlaceControl(new QComboBox(this), 1001, {12, 14, 62, 74});
    port_->addItems({"COM1", "COM2", "COM3"});
    rate_ = nvui::PlaceControl(new QComboBox(this), 1002, {68, 14, 118, 74});
    rate_->addItems({"115200", "57600", "38400", "19200", "14400", "9600"});
    // Both boxes start on their first entry, COM1 and 115200, so "Open Port" has a valid choice
    // from the start. As on the Graphic page, the tall rectangle is reduced to the closed box.
    for (QComboBox* combo : {port_, rate_}) {
        combo->setCurrentIndex(0);
        combo->setFixedHeight(nvui::MapDialogRect(font(), {0, 0, 1, 12}).height());
    }
    nvui::PlaceControl(new QLabel("Log", this), 0, {12, 32, 32, 42});
    log_ = nvui::PlaceControl(new QLineEdit(this), 1003, {34, 30, 288, 42});
    log_->setReadOnly(true);
    nvui::PlaceControl(new QLabel("data", this), 0, {12, 46, 32, 56});
    data_ = nvui::PlaceControl(new QPlainTextEdit(this), 1004, {34, 46, 288, 106});

    // Made after the log and data fields, because the controller reports to this page through view
    // methods that use those pointers unchecked. The callback flushes after each text, so output
    // shows up at once even when stdout is buffered.
    controller_ =
        std::make_unique<CommunicationController>(*this, bridge, [](const std::string& text) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        });
    // Only the two positions are passed, not the texts: COM2 at 38400 arrives as 1 and 2.
    // Reordering the items above would open another port or rate than the one shown.
    OnClick(Button(this, "Open Port", 1000, 126, 13), this,
            [this] { controller_->OpenPort(port_->currentIndex(), rate_->currentIndex()); });
    OnClick(Button(this, "Close Port", 1005, 180, 13), this, [this] { controller_->ClosePort(); });
    OnClick(Button(this, "Send Test Data", 1006, 34, 110, 70), this,
            [this] { controller_->SendTestData(); });
    OnClick(Button(this, "Speed Test", 1007, 110, 110, 70), this,
            [this] { controller_->SpeedTest(); });

    nvui::PlaceControl(new QGroupBox("SPI", this), 0, {4, 134, 296, 190});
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
        // The action picks the column and the SPI controller the row: "SPI1 TEST" (action 1,
        // controller 1) lands at left 78, top 166. Both values are copied for the handler, as the
        // table is local to the constructor.
        OnClick(Button(this, s.text, s.id, 12 + 66 * s.action, 146 + 20 * int(c), 60), this,
                [this, c, action] {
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

CCommunicationDlg::~CCommunicationDlg() {
    // The port's thread ends before the widgets it reports to.
    controller_.reset();
}

// Replaces the previous status, so the log line holds just the latest one. The text is read as
// UTF-8.
void CCommunicationDlg::SetStatus(const std::string& text) {
    log_->setText(QString::fromStdString(text));
}

void CCommunicationDlg::InsertReceived(const std::string& text) {
    // Latin-1 turns each byte into one character, so a block may end anywhere without spoiling the
    // text, and the explicit length keeps zero bytes from cutting it short. The text goes in at
    // the cursor with no line break added, so consecutive blocks join up.
    data_->insertPlainText(QString::fromLatin1(text.data(), int(text.size())));
}

void CCommunicationDlg::ShowMessage(const std::string& text) {
    nvui::MessageBox(this, text, kAppName);
}

// ---- Alarm/ETC -----------------------------------------------------------------

CAlarmTestDlg::CAlarmTestDlg(QWidget* owner, DeviceDisplay& display)
    : DiagnosticPage(owner, 134, "Alarm/ETC", 300, 200), controller_(display) {
    nvui::PlaceControl(new QGroupBox("Alarm Setting", this), 0, {4, 2, 184, 72});
    nvui::PlaceControl(new QLabel("Time", this), 0, {12, 14, 42, 24});
    const struct {
        const char* text;
        int id;
        int choice;
    } delays[] = {{"After 5s", 1003, 1}, {"After 30s", 1004, 2}, {"After 1m", 1005, 3}};
    for (const auto& d : delays) {
        // Choices count from 1, so the buttons start at 44, 90 and 136; the last ends at 180,
        // inside the group box's edge at 184.
        const int left = 44 + 46 * (d.choice - 1);
        auto* radio =
            nvui::PlaceControl(new QRadioButton(d.text, this), d.id, {left, 14, left + 44, 24});
        // The initial mark comes from the controller, so page and controller agree from the start.
        // Radio buttons with the same parent exclude each other, which leaves one delay marked at
        // a time.
        radio->setChecked(d.choice == controller_.DelayChoice());
        const int choice = d.choice;
        // clicked() is sent for the user's clicks and not for setChecked(), so the initial mark is
        // not reported back to the controller.
        connect(radio, &QRadioButton::clicked, this,
                [this, choice] { controller_.SetDelayChoice(choice); });
    }
    nvui::PlaceControl(new QLabel("excute app path", this), 0, {12, 30, 72, 40});
    nvui::PlaceControl(new QLabel("NAND\\KVNDIAGNOSTIC.exe", this), 0, {74, 30, 174, 40});
    OnClick(Button(this, "SetAlarm", 1002, 12, 48), this, [this] { controller_.SetAlarm(); });

    nvui::PlaceControl(new QGroupBox("LCDC Control", this), 0, {188, 2, 296, 72});
    OnClick(Button(this, "LCDC OFF", 1007, 196, 16, 46), this,
            [this] { controller_.LcdcPower(false); });
    OnClick(Button(this, "LCDC ON", 1008, 244, 16, 46), this,
            [this] { controller_.LcdcPower(true); });
    OnClick(Button(this, "Get DRAM PHY", 1042, 196, 40, 94), this,
            [this] { controller_.DumpDramPhy(kDramPhyBase); });

    nvui::PlaceControl(new QLabel("LCD Resolution", this), 0, {12, 78, 92, 88});
    modes_ = nvui::PlaceControl(new QListWidget(this), 1018, {12, 90, 192, 190});
    // Rows follow the order of ModeTexts(), and that row number is what SelectMode() receives.
    for (const std::string& text : controller_.ModeTexts())
        modes_->addItem(QString::fromStdString(text));
    // No button is involved: a change of the current row, by mouse or keyboard, goes to the
    // controller straight away. No row is selected here, so nothing is sent while the page is
    // built.
    connect(modes_, &QListWidget::currentRowChanged, this,
            [this](int row) { controller_.SelectMode(row); });
}
