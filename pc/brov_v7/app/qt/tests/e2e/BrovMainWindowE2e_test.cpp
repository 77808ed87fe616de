// The main window end to end: the USB device simulator's command in a child
// process, scratch folders for the bus, the settings and the program, and
// the window on its real widgets: the probe of an attached device, one
// device written from dropped files, area images built through the area
// buttons and written, and sixteen at once.
#include "BrovImageDlgs.h"
#include "BrovMainDlg.h"
#include "Controls.h"
#include "GuiTestSupport.h"
#include "MessageBox.h"
#include "QtUiBridge.h"
#include "Screenshot.h"
#include "../../../../download/tests/DownloadTestSupport.h"
#include "SimProcess.h"
#include "WindowTime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace brovtest;
using MainWindow = brovui::CBROVDlg;

namespace {

std::string Text(const fs::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The program's time (its download windows', their transfers') runs only
// while every simulator process has nothing to do: a machine too loaded to
// run a device in time (to answer a ping within 300 ms, to come back within
// 2 s of a load) cannot fail it.
struct Bench {
    Bench()
        : boxes([this](const nvui::MessageBoxRequest& r) {
              seen.push_back(r.text);
              return nvui::kIdOk;
          }) {
        for (const char* sub : {"prog", "run", "usb"}) fs::create_directory(dir / sub);
        fs::permissions(dir / "usb", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        root = (dir / "usb").string();
        dlkusb::SetRuntimeDir(root);
        time.Follow([this] {
            std::lock_guard<std::mutex> lock(simsLock);
            for (const auto& sim : sims)
                if (!sim->Idle()) return false;
            return true;
        });
    }
    ~Bench() {
        window.reset();
        time.RunFreely();
        dlkusb::SetRuntimeDir("");
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The simulator's command with its devices; it runs as long as the bench.
    SimProcess& Sim(const std::vector<std::string>& arguments) {
        auto devices = std::make_unique<SimProcess>(root, arguments);
        EXPECT_TRUE(devices->Started()) << devices->Output();
        std::lock_guard<std::mutex> lock(simsLock);
        sims.push_back(std::move(devices));
        return *sims.back();
    }
    bool Open() {
        auto core = std::make_unique<::CBROVDlg>(out, err);
        core->SetProgramFolder((dir / "prog").string());
        FixSerialSources(core->Params());
        window = std::make_unique<MainWindow>(*nvui::QtUiBridge::Current(), std::move(core));
        if (!window->Start()) return false;
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // Waits for the probes to end and the timer to stay quiet. A probe's
    // window that has not ended by the net is closed, with what its box
    // says in `failure`: the window runs modally, so nothing else would
    // end it.
    bool Settled(size_t runs) {
        const auto net = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            brovui::CBrovDownloadDlg* d = window->DownloadWindow();
            if (!d || !d->IsActive() || std::chrono::steady_clock::now() < net) return;
            failure = "the probe's window was still open, its box in state " +
                      std::to_string(d->Controller().Box(0).state) + ":\n";
            for (const auto& line : d->Controller().Box(0).lines) failure += line.text + "\n";
            d->reject();
        });
        watch.start(20);
        const bool done = nvui::guitest::ProcessEventsUntil(
            [&] { return window->DownloadRuns().size() >= runs && !window->DownloadWindow(); },
            std::chrono::seconds(60));
        QTest::qWait(300);
        return done && failure.empty() && window->DownloadRuns().size() == runs &&
               !window->DownloadWindow();
    }
    template <typename T = QWidget>
    T* Find(int id) {
        return nvui::FindControl<T>(window.get(), id);
    }
    // Presses "Download"; while its window runs, step is called every 20 ms
    // until it says the work is done, then the window is closed.
    void Download(const std::function<bool(brovui::CBrovDownloadDlg&)>& step,
                  std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        QTimer timer;
        bool done = false;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            brovui::CBrovDownloadDlg* d = window->DownloadWindow();
            if (!d || !d->IsActive()) return;
            d->Refresh();
            if (!done && (step(*d) || std::chrono::steady_clock::now() > end)) {
                EXPECT_LT(std::chrono::steady_clock::now(), end)
                    << "the download did not end in time";
                done = true;
            }
            if (done) d->reject();
        });
        timer.start(20);
        QTest::mouseClick(Find<QPushButton>(1010), Qt::LeftButton);
        EXPECT_TRUE(done);
    }
    void Drop(const std::vector<fs::path>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        data.setUrls(urls);
        // Qt hands a drop only to a widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&window->Page(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window->Page(), &drop);
    }
    void Shot(QWidget* widget, const std::string& name) {
        EXPECT_FALSE(nvui::SaveScreenshot(widget, "brov_v7", name).empty());
    }
    std::string Store(const std::string& port) const { return root + ".store/" + port; }
    // The area button whose text begins with the area's name.
    brovui::CBrovBtn* AreaButton(const std::string& name) {
        for (auto* button : window->findChildren<brovui::CBrovBtn*>())
            if (button->isVisible() && button->text().toStdString().rfind(name + "\n", 0) == 0)
                return button;
        return nullptr;
    }
    // Clicks the area's button and runs fill on the area image dialog once it
    // shows (the click returns when the dialog has ended); a dialog that fill
    // leaves open is cancelled. True when the dialog was seen.
    bool OpenArea(const std::string& name,
                  const std::function<void(brovui::CCreateImageDlg&)>& fill) {
        brovui::CBrovBtn* button = AreaButton(name);
        EXPECT_NE(button, nullptr) << name;
        if (!button) return false;
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog =
                dynamic_cast<brovui::CCreateImageDlg*>(QApplication::activeModalWidget());
            if (seen || !dialog || !dialog->isVisible()) return;
            seen = true;
            poll.stop();
            fill(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        poll.start(20);
        QTest::mouseClick(button, Qt::LeftButton);
        return seen;
    }

    WindowTime time{WindowTime::kWholeProcess};
    WindowsFolder windows;
    TempDir dir;
    std::string root;
    std::vector<std::string> seen;
    std::string failure;  // why Settled closed a probe's window
    nvui::ScopedMessageBoxHook boxes;
    std::ostringstream out, err;
    std::mutex simsLock;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::unique_ptr<MainWindow> window;
};

// Types the text into the edit and ends the edit with Return.
void Type(QLineEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
    QTest::keyClick(edit, Qt::Key_Return);
}

void Choose(QComboBox* combo, int index) {
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// A tree with long, accented and nested names and a file of several clusters.
void MakeUserTree(const fs::path& root) {
    WriteText(root / "A long file name with spaces (and parentheses).txt", "long\n");
    WriteText(root / "Ünïcödé näme.txt", "latin\n");
    WriteText(root / "日本語のファイル.txt", "cjk\n");
    WriteText(root / "café" / "ñandú" / "level three" / "leaf.txt", "leaf\n");
    WriteText(root / "empty.bin", "");
    fs::create_directories(root / "empty folder");
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + i / 251);
    WriteText(root / "café" / "big.dat", big);
}

}  // namespace

// A device attached before the start is probed once; its areas become the
// buttons; a device that comes and goes within 100 ms gives one probe more.
TEST(MainWindowE2e, ProbeOfAnAttachedDevice) {
    Bench b;
    b.Sim({"--port", "dev", "--personality", "v7", "--disk", "BOOT:2048", "--disk", "KERNEL:16384",
           "--disk", "USERDATA:131104"});
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(1)) << b.window->DownloadRuns().size() << b.failure;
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
    b.window->Page().Model().SetAreaImageHook(
        [&](BrovParams&, int area, const std::string& name, uint32_t sectors) {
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
    ASSERT_TRUE(b.Settled(2)) << b.failure;
    EXPECT_EQ(b.window->DownloadRuns().size(), 2u);
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
}

// Files dropped on the page go to one device: "Single-Download" ends green,
// the device holds the files, and "Save Log" writes the lines.
TEST(MainWindowE2e, OneDeviceWrittenFromDroppedFiles) {
    Bench b;
    const fs::path boot = b.dir / "boot.rom", kernel = b.dir / "kernel.rom",
                   image = b.dir / "userdata.fai";
    MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80001000u);
    MakeRom(kernel, "_K__", 256 << 10);
    fs::create_directories(b.dir / "files");
    WriteText(b.dir / "files" / "hello.txt", "hello\n");
    std::ofstream(b.dir / "plan.ini")
        << "[disk]\nname = USERDATA\nsize_kb = 65552\n\n"
           "[partition 1]\nsize_kb = 32768\nlabel = DATA\nsource = files\n";
    ASSERT_EQ(Shell(std::string(FATIMAGE_EXE) + " '" + (b.dir / "plan.ini").string() + "' '" +
                    image.string() + "'"),
              "");
    b.Sim({"--port", "dev", "--personality", "v7"});
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(1)) << b.failure;
    b.Drop({boot, kernel, image});
    ASSERT_EQ(b.window->Page().FileTable()->RowCount(), 3);
    QTest::mouseClick(b.Find<brovui::CBrovBtn>(1153), Qt::LeftButton);
    EXPECT_TRUE(b.Find<brovui::CBrovBtn>(1153)->isChecked());
    b.Shot(b.window.get(), "main-device");

    int state = 0;
    b.Download([&](brovui::CBrovDownloadDlg& d) { return (state = d.BoxState(0)) >= 2; },
               std::chrono::seconds(60));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(b.window->DownloadRuns(),
              (std::vector<std::string>{"Device Probing", "Single-Download"}));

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
TEST(MainWindowE2e, SixteenDevices) {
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

    SimProcess* devices = nullptr;
    bool plugged = false;
    int green = 0;
    std::array<int, 16> full{};  // what each box's bar shows
    std::string report;          // the boxes not green, for a failure's message
    b.Download(
        [&](brovui::CBrovDownloadDlg& d) {
            if (!plugged) {
                plugged = true;  // the start waits in an event loop that runs this again
                std::vector<std::string> arguments;
                for (int k = 0; k < 16; ++k) {
                    char name[8];
                    std::snprintf(name, sizeof name, "dev%.2d", k);
                    arguments.insert(arguments.end(), {"--port", name, "--personality", "bootrom",
                                                       "--cpu-class", "2"});
                }
                devices = &b.Sim(arguments);
            }
            green = 0;
            report.clear();
            for (int k = 0; k < 16; ++k) {
                const int bar = brovui::CBrovDownloadDlg::kBoxIds[size_t(k)].progress;
                full[size_t(k)] = nvui::FindControl<QProgressBar>(&d, bar)->value();
                green += d.BoxState(k) == 2;
                if (d.BoxState(k) != 2) {
                    const BrovBoxView box = d.Controller().Box(k);
                    report += "box " + std::to_string(k) + " (" + box.caption + "), state " +
                              std::to_string(box.state) + ":\n";
                    for (const auto& line : box.lines) report += "  " + line.text + "\n";
                }
            }
            return green == 16;
        },
        std::chrono::seconds(120 * NV_SANITIZER_SLOWDOWN));  // sixteen devices' work: a net only
    EXPECT_EQ(green, 16) << report << (devices ? devices->Output() : "");
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(full[size_t(k)], 100) << "box " << k << ": a device done shows a full bar";
    EXPECT_EQ(b.window->DownloadRuns(), std::vector<std::string>{"Multi-Download"});
    EXPECT_FALSE(ports->isEnabled()) << "devices remain";
    QTest::keyClick(b.window.get(), Qt::Key_Escape);
    ASSERT_FALSE(b.window->isVisible());

    std::vector<std::string> bound;
    {
        BrovParams saved;
        saved.LoadCfgIni();
        EXPECT_EQ(saved.portCount, 16u);
        for (const auto& name : saved.portNames) bound.push_back(name);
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

// Area images built through the area buttons and written: USERDATA as a FAT
// partition from a tree and a FAT32 image made by mkfs.fat, LOGO from a BMP
// made by convert. The built image and the device's disk pass fsck.fat and
// give back the tree; the logo area holds its descriptor and the pixels.
TEST(MainWindowE2e, AreaImagesBuiltThroughTheWindowAndWritten) {
    using namespace brovimage;
    using namespace brovimage::testing;
    if (const std::string missing =
            MissingTools({"mkfs.fat", "fsck.fat", "mcopy", "diff", "convert"});
        !missing.empty())
        GTEST_SKIP() << missing;
    Bench b;
    const fs::path tree = b.dir / "tree", fat32 = b.dir / "fat32.img", bmp = b.dir / "logo.bmp";
    MakeUserTree(tree);
    WriteText(b.dir / "image files" / "inside the image.txt", "from mkfs.fat\n");
    std::string out;
    ASSERT_EQ(RunCommand(FindTool("mkfs.fat") + " -F 32 -s 1 -n IMAGE -C " + Quote(fat32.string()) +
                             " 36000",
                         &out),
              0)
        << out;
    ASSERT_EQ(
        RunCommand("MTOOLS_SKIP_CHECK=1 " + FindTool("mcopy") + " -s -i " + Quote(fat32.string()) +
                       " " + Quote((b.dir / "image files" / "inside the image.txt").string()) +
                       " ::",
                   &out),
        0)
        << out;
    ASSERT_EQ(
        RunCommand(FindTool("convert") + " -size 480x272 gradient:red-blue -type TrueColor BMP3:" +
                       Quote(bmp.string()),
                   &out),
        0)
        << out;
    b.Sim({"--port", "dev", "--personality", "v7", "--disk", "BOOT:2048", "--disk", "LOGO:1100",
           "--disk", "USERDATA:131104"});
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(b.Settled(1)) << b.failure;

    // USERDATA: partition 1 FAT "DATA" of 16,384 KB from the tree, partition 2
    // the rest of the disk from the image, type 0x0B.
    const fs::path userFai = b.dir / "out" / "userdata.fai";
    fs::create_directories(userFai.parent_path());
    EXPECT_TRUE(b.OpenArea("USERDATA", [&](brovui::CCreateImageDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Image Creation Dialog for Area 'USERDATA'");
        Choose(nvui::FindControl<QComboBox>(&d, fsid::kCount), 1);
        Choose(nvui::FindControl<QComboBox>(&d, fsid::Mode(0)), 0);
        Type(nvui::FindControl<QLineEdit>(&d, fsid::Size(0)), "16384");
        auto* source = nvui::FindControl<QCheckBox>(&d, fsid::Check(0));
        if (!source->isChecked()) source->click();
        Type(nvui::FindControl<QLineEdit>(&d, fsid::Label(0)), "DATA");
        Type(nvui::FindControl<QLineEdit>(&d, fsid::Path(0)), tree.string());
        Choose(nvui::FindControl<QComboBox>(&d, fsid::Mode(1)), 1);
        Choose(nvui::FindControl<QComboBox>(&d, fsid::Type(1)), PartitionTypeIndex(0x0B));
        Type(nvui::FindControl<QLineEdit>(&d, fsid::Path(1)), fat32.string());
        EXPECT_EQ(nvui::FindControl<QLineEdit>(&d, fsid::Size(1))->text().toStdString(), "49152");
        Type(nvui::FindControl<QLineEdit>(&d, 1206), userFai.string());
        b.Shot(&d, "area-userdata-e2e");
        QTest::mouseClick(nvui::FindControl<QPushButton>(&d, 1205), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }));
    EXPECT_EQ(b.seen, std::vector<std::string>{"Make Fat Image Success"});
    b.seen.clear();
    ASSERT_TRUE(fs::exists(userFai));
    ASSERT_EQ(b.window->Page().Model().Rows().size(), 1u);
    EXPECT_EQ(b.window->Page().Model().Rows()[0].path, userFai.string());

    // The built image, laid out: its table, then each FAT partition.
    std::vector<areaimage::Part> parts;
    const fs::path laid = b.dir / "laid.img";
    ASSERT_EQ(LayOut(userFai, laid, &parts, nullptr), "");
    const auto mbr = ReadBytes(laid);
    ASSERT_GE(mbr.size(), 512u);
    const PartitionEntry first = DecodeEntry(&mbr[446]), second = DecodeEntry(&mbr[462]);
    EXPECT_EQ(first.first, 32u);
    EXPECT_EQ(first.count, 32768u);
    EXPECT_EQ(second.type, 0x0B);
    EXPECT_EQ(second.first, 32u + 32768u);
    const auto checkDisk = [&](const fs::path& disk) {
        ASSERT_EQ(CutPartition(disk, first.first, first.count, b.dir / "p1.img"), "");
        EXPECT_EQ(CheckFatVolume(b.dir / "p1.img", tree.string(), b.dir.path()), "");
        ASSERT_EQ(CutPartition(disk, second.first, 36000 * 2, b.dir / "p2.img"), "");
        EXPECT_EQ(CheckFatVolume(b.dir / "p2.img", (b.dir / "image files").string(), b.dir.path()),
                  "");
    };
    {
        SCOPED_TRACE("the built image");
        checkDisk(laid);
    }

    // LOGO: opens on the logo tab; type 0 (480x272, 16-bit) from the BMP.
    const fs::path logoFai = b.dir / "out" / "logo.fai";
    EXPECT_TRUE(b.OpenArea("LOGO", [&](brovui::CCreateImageDlg& d) {
        EXPECT_EQ(nvui::FindControl<brovui::CXTabCtrl>(&d, 1204)->currentIndex(), 1);
        Choose(nvui::FindControl<QComboBox>(&d, 1284), 0);
        Type(nvui::FindControl<QLineEdit>(&d, 1285), bmp.string());
        Type(nvui::FindControl<QLineEdit>(&d, 1206), logoFai.string());
        QTest::mouseClick(nvui::FindControl<QPushButton>(&d, 1205), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }));
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
    std::vector<std::string> listed;
    for (const BrovFileRow& row : b.window->Page().Model().Rows()) listed.push_back(row.path);
    EXPECT_EQ(listed, (std::vector<std::string>{logoFai.string(), userFai.string()}))
        << "in the areas' order";

    int state = 0;
    b.Download([&](brovui::CBrovDownloadDlg& d) { return (state = d.BoxState(0)) >= 2; },
               std::chrono::seconds(90));
    ASSERT_EQ(state, 2);

    const std::string store = b.Store("dev");
    {
        SCOPED_TRACE("the device's USERDATA disk");
        const auto stored = Stored(store + "/disk-USERDATA.img", 0, 512);
        EXPECT_TRUE(std::equal(stored.begin() + 446, stored.end(), mbr.begin() + 446))
            << "the partition table";
        checkDisk(store + "/disk-USERDATA.img");
    }

    // The logo area: the descriptor F0 FF FF FF and N = 510, then the pixels
    // top row first as RGB565 words.
    const auto descriptor = Stored(store + "/disk-LOGO.img", 0, 512);
    ASSERT_EQ(descriptor.size(), 512u);
    EXPECT_EQ(std::vector<uint8_t>(descriptor.begin(), descriptor.begin() + 8),
              (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(
        std::all_of(descriptor.begin() + 8, descriptor.end(), [](uint8_t v) { return v == 0xFF; }));
    const auto picture = ReadBytes(bmp);
    const uint32_t pixels = NvGetLe32(&picture[10]);
    std::vector<uint8_t> expected;
    for (int row = 271; row >= 0; --row)
        for (int x = 0; x < 480; ++x) {
            const uint8_t* bgr = &picture[pixels + (size_t(row) * 480 + size_t(x)) * 3];
            const uint16_t word = uint16_t((bgr[2] >> 3) << 11 | (bgr[1] >> 2) << 5 | bgr[0] >> 3);
            expected.push_back(uint8_t(word));
            expected.push_back(uint8_t(word >> 8));
        }
    EXPECT_TRUE(Stored(store + "/disk-LOGO.img", 512, expected.size()) == expected)
        << "the pixels from sector 1";
    EXPECT_TRUE(b.seen.empty()) << b.seen.front();
}
