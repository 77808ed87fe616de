// The main window end to end: the USB device simulator's command in a child
// process, scratch folders for the bus, the settings and the program, and
// the window on its real widgets: the probe of an attached device, one
// device written from dropped files, and sixteen at once.
#include "BrovMainDlg.h"
#include "Controls.h"
#include "GuiTestSupport.h"
#include "MessageBox.h"
#include "QtUiBridge.h"
#include "Screenshot.h"
#include "../../../../download/tests/DownloadTestSupport.h"
#include "../../../../ui/tests/e2e/BrovSimProcess.h"

#include <QComboBox>
#include <QGroupBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace brovtest;
using MainWindow = brovui::CBROVDlg;

namespace {

std::string Text(const fs::path& path)
{
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Bench {
    Bench()
        : boxes([this](const nvui::MessageBoxRequest& r) {
              seen.push_back(r.text);
              return nvui::kIdOk;
          })
    {
        for (const char* sub : {"prog", "run", "usb"})
            fs::create_directory(dir / sub);
        fs::permissions(dir / "usb", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        root = (dir / "usb").string();
        dlkusb::SetRuntimeDir(root);
    }
    ~Bench()
    {
        window.reset();
        dlkusb::SetRuntimeDir("");
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::unique_ptr<SimProcess> Sim(const std::vector<std::string>& arguments)
    {
        auto devices = std::make_unique<SimProcess>(root, arguments);
        EXPECT_TRUE(devices->Started()) << devices->Output();
        return devices;
    }
    bool Open()
    {
        auto core = std::make_unique<::CBROVDlg>(out, err);
        core->SetProgramFolder((dir / "prog").string());
        FixSerialSources(core->Params());
        window = std::make_unique<MainWindow>(*nvui::QtUiBridge::Current(), std::move(core));
        if (!window->Start())
            return false;
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // Waits for the probes to end and the timer to stay quiet.
    bool Settled(size_t runs)
    {
        const bool done = nvui::guitest::ProcessEventsUntil(
            [&] { return window->DownloadRuns().size() >= runs && !window->DownloadWindow(); },
            std::chrono::seconds(30));
        QTest::qWait(300);
        return done && window->DownloadRuns().size() == runs && !window->DownloadWindow();
    }
    template <typename T = QWidget>
    T* Find(int id)
    {
        return nvui::FindControl<T>(window.get(), id);
    }
    // Presses "Download"; while its window runs, step is called every 20 ms
    // until it says the work is done, then the window is closed.
    void Download(const std::function<bool(brovui::CBrovDownloadDlg&)>& step, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        QTimer timer;
        bool done = false;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            brovui::CBrovDownloadDlg* d = window->DownloadWindow();
            if (!d || !d->IsActive())
                return;
            d->Refresh();
            if (!done && (step(*d) || std::chrono::steady_clock::now() > end)) {
                EXPECT_LT(std::chrono::steady_clock::now(), end) << "the download did not end in time";
                done = true;
            }
            if (done)
                d->reject();
        });
        timer.start(20);
        QTest::mouseClick(Find<QPushButton>(1010), Qt::LeftButton);
        EXPECT_TRUE(done);
    }
    void Drop(const std::vector<fs::path>& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        data.setUrls(urls);
        // Qt hands a drop only to a widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window->Page(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window->Page(), &drop);
    }
    void Shot(QWidget* widget, const std::string& name)
    {
        EXPECT_FALSE(nvui::SaveScreenshot(widget, "brov_v7", name).empty());
    }
    std::string Store(const std::string& port) const { return root + ".store/" + port; }

    WindowsFolder windows;
    TempDir dir;
    std::string root;
    std::vector<std::string> seen;
    nvui::ScopedMessageBoxHook boxes;
    std::ostringstream out, err;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// A device attached before the start is probed once; its areas become the
// buttons; a device that comes and goes within 100 ms gives one probe more.
TEST(MainWindowE2e, ProbeOfAnAttachedDevice)
{
    Bench b;
    auto devices =
        b.Sim({"--port", "dev", "--personality", "v7", "--disk", "BOOT:2048", "--disk", "KERNEL:16384", "--disk",
               "USERDATA:131104"});
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(1)) << b.window->DownloadRuns().size();
    EXPECT_EQ(b.window->DownloadRuns(), std::vector<std::string>{"Device Probing"});
    EXPECT_FALSE(b.Find<QComboBox>(1009)->isEnabled()) << "a device is attached";

    const int column = b.Find<QGroupBox>(1025)->height() - 30;
    const double total = 2048.0 + 16384 + 131104;
    const int spare = column - 90;
    const struct {
        int id;
        const char* text;
        bool enabled;
        uint32_t sectors;
    } buttons[] = {{1007, "BOOT\n(1024KB)", true, 2048},
                   {1008, "KERNEL\n(8192KB)", false, 16384},
                   {1011, "USERDATA\n(65552KB)", true, 131104}};
    int y = b.Find<brovui::CBrovBtn>(1007)->y();
    for (const auto& want : buttons) {
        auto* button = b.Find<brovui::CBrovBtn>(want.id);
        SCOPED_TRACE(want.text);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->text().toStdString(), want.text);
        EXPECT_EQ(button->isEnabled(), want.enabled);
        EXPECT_EQ(button->height(), 30 + int(want.sectors / total * spare));
        EXPECT_EQ(button->y(), y);
        y += button->height();
    }
    EXPECT_FALSE(b.Find<brovui::CBrovBtn>(1012)->isVisible());

    // An area button opens the area image dialog (a fake here) with its area.
    std::vector<std::string> opened;
    b.window->Page().Model().SetAreaImageHook([&](BrovParams&, int area, const std::string& name, uint32_t sectors) {
        opened.push_back(std::to_string(area) + " " + name + " " + std::to_string(sectors));
        return false;
    });
    QTest::mouseClick(b.Find<brovui::CBrovBtn>(1011), Qt::LeftButton);
    QTest::mouseClick(b.Find<brovui::CBrovBtn>(1008), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"2 USERDATA 131104"}) << "KERNEL is disabled";
    EXPECT_FALSE(b.Find<brovui::CBrovBtn>(1011)->hasFocus());

    // Plugged and unplugged at once: two notices, one probe.
    fs::create_directory(b.root + "/flash");
    fs::remove(b.root + "/flash");
    ASSERT_TRUE(b.Settled(2));
    EXPECT_EQ(b.window->DownloadRuns().size(), 2u);
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
}

// Files dropped on the page go to one device: "Single-Download" ends green,
// the device holds the files, and "Save Log" writes the lines.
TEST(MainWindowE2e, OneDeviceWrittenFromDroppedFiles)
{
    Bench b;
    const fs::path boot = b.dir / "boot.rom", kernel = b.dir / "kernel.rom", image = b.dir / "userdata.fai";
    MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80001000u);
    MakeRom(kernel, "_K__", 256 << 10);
    fs::create_directories(b.dir / "files");
    WriteText(b.dir / "files" / "hello.txt", "hello\n");
    std::ofstream(b.dir / "plan.ini") << "[disk]\nname = USERDATA\nsize_kb = 65552\n\n"
                                         "[partition 1]\nsize_kb = 32768\nlabel = DATA\nsource = files\n";
    ASSERT_EQ(Shell(std::string(FATIMAGE_EXE) + " '" + (b.dir / "plan.ini").string() + "' '" + image.string() + "'"), "");
    auto devices = b.Sim({"--port", "dev", "--personality", "v7"});
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(1));
    b.Drop({boot, kernel, image});
    ASSERT_EQ(b.window->Page().FileTable()->RowCount(), 3);
    QTest::mouseClick(b.Find<brovui::CBrovBtn>(1153), Qt::LeftButton);
    EXPECT_TRUE(b.Find<brovui::CBrovBtn>(1153)->isChecked());
    b.Shot(b.window.get(), "main-device");

    int state = 0;
    b.Download([&](brovui::CBrovDownloadDlg& d) { return (state = d.BoxState(0)) >= 2; }, std::chrono::seconds(60));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(b.window->DownloadRuns(), (std::vector<std::string>{"Device Probing", "Single-Download"}));

    const std::string store = b.Store("dev");
    EXPECT_EQ(ReadBytes(store + "/firmware.bin"), ReadBytes(boot));
    const auto kernelBytes = ReadBytes(kernel);
    EXPECT_EQ(Stored(store + "/disk-KERNEL.img", 8 * 512, kernelBytes.size()), kernelBytes);
    const fs::path laid = b.dir / "laid.img";
    ASSERT_EQ(brovimage::testing::LayOut(image, laid, nullptr, nullptr), "");
    const auto laidBytes = ReadBytes(laid);
    EXPECT_TRUE(Stored(store + "/disk-USERDATA.img", 0, laidBytes.size()) == laidBytes);
    const std::string log = Text(b.dir / "prog" / "brov_log.txt");
    EXPECT_NE(log.find("Download Session Complete!\n"), std::string::npos) << log;
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
}

// Sixteen ports chosen with no device attached; sixteen boot-ROM devices
// arrive in the download window and all end green. The port count and the
// ports' device paths outlive a restart.
TEST(MainWindowE2e, SixteenDevices)
{
    Bench b;
    const fs::path boot = b.dir / "boot.rom";
    MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80001000u);
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(0)) << "nothing to probe";
    b.window->Page().Model().AddFileAndRefresh(boot.string(), 1);
    auto* ports = b.Find<QComboBox>(1009);
    ASSERT_TRUE(ports->isEnabled());
    ports->setCurrentIndex(2);
    Q_EMIT ports->activated(2);

    std::unique_ptr<SimProcess> devices;
    bool plugged = false;
    int green = 0;
    std::string report; // the boxes not green, for a failure's message
    b.Download(
        [&](brovui::CBrovDownloadDlg& d) {
            if (!plugged) {
                plugged = true; // the start waits in an event loop that runs this again
                std::vector<std::string> arguments;
                for (int k = 0; k < 16; ++k) {
                    char name[8];
                    std::snprintf(name, sizeof name, "dev%.2d", k);
                    arguments.insert(arguments.end(), {"--port", name, "--personality", "bootrom", "--cpu-class", "2"});
                }
                devices = b.Sim(arguments);
            }
            green = 0;
            report.clear();
            for (int k = 0; k < 16; ++k) {
                green += d.BoxState(k) == 2;
                if (d.BoxState(k) != 2) {
                    const BrovBoxView box = d.Controller().Box(k);
                    report += "box " + std::to_string(k) + " (" + box.caption + "), state " +
                              std::to_string(box.state) + ":\n";
                    for (const auto& line : box.lines)
                        report += "  " + line.text + "\n";
                }
            }
            return green == 16;
        },
        std::chrono::seconds(120));
    EXPECT_EQ(green, 16) << report << (devices ? devices->Output() : "");
    EXPECT_EQ(b.window->DownloadRuns(), std::vector<std::string>{"Multi-Download"});
    EXPECT_FALSE(ports->isEnabled()) << "devices remain";
    QTest::keyClick(b.window.get(), Qt::Key_Escape);
    ASSERT_FALSE(b.window->isVisible());

    std::vector<std::string> bound;
    {
        BrovParams saved;
        saved.LoadCfgIni();
        EXPECT_EQ(saved.portCount, 16u);
        for (const auto& name : saved.portNames)
            bound.push_back(name);
    }
    std::sort(bound.begin(), bound.end());
    for (int k = 0; k < 16; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "dev%.2d", k);
        EXPECT_EQ(bound[size_t(k)], b.root + "/" + name);
    }
    b.window.reset();
    ASSERT_TRUE(b.Open());
    EXPECT_EQ(b.Find<QComboBox>(1009)->currentText(), "16");
    EXPECT_EQ(b.window->Core().Params().portCount, 16u);
    EXPECT_EQ(b.Find<brovui::CBrovBtn>(1007)->text(), "MultiDownload");
    std::vector<std::string> again(b.window->Core().Params().portNames.begin(),
                                   b.window->Core().Params().portNames.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, bound);
    EXPECT_TRUE(b.Settled(0)) << "no probe with sixteen ports";
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
}
