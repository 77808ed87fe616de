// The download window end to end: the USB device simulator's command in
// child processes (in the test's process where the test plugs the device
// itself), a project of a stamped boot ROM, a kernel and a FAT image
// of the USERDATA disk, and the window on the real widgets. Each step of a
// box's colour is saved as a picture.
#include "BrovDownloadDlg.h"
#include "CommandLine.h"
#include "Controls.h"
#include "DlkUsbTransport.h"
#include "MessageBox.h"
#include "NvOsClock.h"
#include "QtUiBridge.h"
#include "Screenshot.h"
#include "../../../download/tests/DownloadTestSupport.h"
#include "SimProcess.h"
#include "WindowTime.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace brovtest;
using brovui::CBrovDownloadDlg;

namespace {

std::string Text(const fs::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Calls look on each event the application's thread dispatches, while it lives.
class StateRecorder : public QObject {
public:
    explicit StateRecorder(std::function<void()> look) : look_(std::move(look)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~StateRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        look_();
        return false;
    }

private:
    std::function<void()> look_;
};

// A scratch bus, the project's files and INI loaded as the headless
// download command loads them, and the window. Its time is the one given,
// else one of its own for the whole process that runs only while the
// simulator processes it started have nothing to do.
struct WindowBench {
    explicit WindowBench(WindowTime* given = nullptr)
        : ownTime(given ? nullptr : std::make_unique<WindowTime>(WindowTime::kWholeProcess)),
          time(given ? given : ownTime.get()) {
        if (!given) time->Follow([this] { return ProcessesIdle(); });
        root = (dir / "usb").string();
        fs::create_directory(root);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        dlkusb::SetRuntimeDir(root);
        boot = dir / "boot.rom";
        MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80001000u);
        kernel = dir / "kernel.rom";
        MakeRom(kernel, "_K__", 4 << 20);
        fs::create_directories(dir / "files");
        WriteText(dir / "files" / "hello.txt", "hello\n");
        std::ofstream(dir / "plan.ini")
            << "[disk]\nname = USERDATA\nsize_kb = 65552\n\n"
               "[partition 1]\nsize_kb = 32768\nlabel = DATA\nsource = files\n";
        image = dir / "userdata.fai";
        EXPECT_EQ(Shell(std::string(FATIMAGE_EXE) + " '" + (dir / "plan.ini").string() + "' '" +
                        image.string() + "'"),
                  "");
        const fs::path project = dir / "project.ini";
        std::ofstream(project) << "[File List Section]\nCount=3\n"
                               << "File0Check=1\nFile0Path=" << boot.string() << "\n"
                               << "File1Check=1\nFile1Path=" << kernel.string() << "\n"
                               << "File2Check=1\nFile2Path=" << image.string() << "\n";
        FixSerialSources(params);
        params.projectFileName = project.string();
        params.LoadProjectIni();
        params.mainWindowTitle = "BROV V7 -- v1.00";
        params.logFilePath = (dir / "brov_log.txt").string();
    }
    ~WindowBench() {
        // The window ends on its own time, with the device gone or not.
        time->RunFreely();
        dlkusb::SetRuntimeDir("");
    }

    // The simulator's command with its devices; it runs as long as the bench.
    SimProcess& Devices(const std::vector<std::string>& arguments, const std::string& killOn = "") {
        auto process = std::make_unique<SimProcess>(root, arguments, killOn);
        EXPECT_TRUE(process->Started()) << process->Output();
        std::lock_guard<std::mutex> lock(processesLock);
        processes.push_back(std::move(process));
        return *processes.back();
    }
    bool ProcessesIdle() {
        std::lock_guard<std::mutex> lock(processesLock);
        for (const auto& process : processes)
            if (!process->Idle()) return false;
        return true;
    }
    bool Open(int count) {
        EXPECT_EQ(
            dialog.Setup(count == 1 ? "Single-Download" : "Multi-Download", &params, count, 0), 1);
        if (!dialog.OnInitDialog()) return false;
        dialog.show();
        return QTest::qWaitForWindowExposed(&dialog);
    }
    std::string Lines(int k) {
        std::string text;
        for (const auto& line : dialog.Controller().Box(k).lines) text += line.text + "\n";
        return text;
    }
    // Every box's state and lines, for a failure's message.
    std::string AllLines() {
        std::string text;
        for (int k = 0; k < dialog.Controller().Count(); ++k)
            text += "box " + std::to_string(k) + ", state " +
                    std::to_string(dialog.Controller().Box(k).state) + ":\n" + Lines(k);
        return text;
    }
    bool Has(int k, const std::string& prefix) {
        for (const auto& line : dialog.Controller().Box(k).lines)
            if (line.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    int GreyLines(int k) {
        int grey = 0;
        for (const auto& line : dialog.Controller().Box(k).lines)
            grey += line.text.empty() && line.textColour == BROV_GREY;
        return grey;
    }
    std::string Store(const std::string& port) const { return root + ".store/" + port; }
    // The device path the parameters keep for box k (the controller writes it).
    std::string StoredPort(int k) {
        std::lock_guard<std::recursive_mutex> lock(params.Lock());
        return params.portNames[size_t(k)];
    }
    // The box of the device published as port, -1 when none holds it.
    int BoxOf(const std::string& port) {
        for (int k = 0; k < dialog.Controller().Count(); ++k)
            if (dialog.Controller().Port().GetPortPath(k) == root + "/" + port) return k;
        return -1;
    }
    void Shot(const std::string& name) {
        EXPECT_FALSE(nvui::SaveScreenshot(&dialog, "brov_v7", name).empty());
    }

    std::unique_ptr<WindowTime> ownTime;
    WindowTime* time;
    WindowsFolder windows;
    TempDir dir;
    std::string root;
    fs::path boot, kernel, image;
    BrovParams params;
    CBrovDownloadDlg dialog{*nvui::QtUiBridge::Current(), nullptr, &time->clock};
    std::mutex processesLock;
    std::vector<std::unique_ptr<SimProcess>> processes;
};

// A boot-ROM device on "chip" that stays away after each of its two loads
// until the test plugs it back.
usbdevsim::SimDeviceConfig HeldAwayBootRom() {
    usbdevsim::SimDeviceConfig config;
    config.port = "chip";
    config.personality = "bootrom";
    config.cpuClass = 2;
    config.faults = {{usbdevsim::SimFault::Kind::ReturnNever},
                     {usbdevsim::SimFault::Kind::ReturnNever}};
    return config;
}

// That device on a window of one box. The clock, the transfers' too, runs
// only while the device is on the bus waiting on the PC and the window shows
// the box as the controller holds it: however long a loaded machine keeps
// the device or the window's thread from running, no time-out passes and no
// colour goes by unshown. An answer the PC has not read yet does not hold
// the time: the PC may be in a pause (the boot image's "nothing yet"
// request), and a read finds what came before its limit.
struct HeldAwayBootRomBench {
    HeldAwayBootRomBench() {
        time.Follow([this] {
            return WindowTime::OnTheBus(device.Path()) && device.WaitsOnThePc(false) &&
                   shown.load() == bench.dialog.Controller().Box(0, UINT64_MAX).state;
        });
    }
    ~HeldAwayBootRomBench() { time.RunFreely(); }
    // The device present as a boot ROM and the window open on it.
    ::testing::AssertionResult Up() {
        std::string error;
        if (!device.Start(&error)) return ::testing::AssertionFailure() << error;
        if (!device.WaitPresent("bootrom", usbdevsim::kFarNetMs))
            return ::testing::AssertionFailure() << device.Error();
        if (!bench.Open(1)) return ::testing::AssertionFailure() << "the window did not open";
        return ::testing::AssertionSuccess();
    }
    WindowTime time{WindowTime::kWholeProcess};
    WindowBench bench{&time};
    usbdevsim::SimDevice device{bench.root, bench.Store("chip"), HeldAwayBootRom()};
    // The box's colour as the window's thread last saw it shown.
    std::atomic<int> shown{-1};
    StateRecorder recorder{[this] { shown.store(bench.dialog.BoxState(0)); }};
};

}  // namespace

// A boot-ROM device: blue while the boot supporter goes in, no colour while
// it is away, blue again for the boot image, away, blue for the download,
// then green; the device holds the files and the log file what the screen
// hides. The device comes back after each load only once the window has
// shown it away: on a machine slow enough, a timed comeback can land before
// the window looks, and the window rightly never shows the gap.
TEST(DownloadWindow, OneBootRomDeviceBroughtUpAndWritten) {
    HeldAwayBootRomBench rig;
    ASSERT_TRUE(rig.Up());
    WindowBench& bench = rig.bench;
    usbdevsim::SimDevice& device = rig.device;
    // Every colour the box held, looked at on each event the window's thread
    // handles: a loaded machine may run two of the window's refreshes in one
    // wait of the test.
    std::vector<int> seen = {bench.dialog.BoxState(0)};
    StateRecorder recorder([&] {
        const int state = bench.dialog.BoxState(0);
        if (state != seen.back()) seen.push_back(state);
    });
    // Each colour as it first shows; working again as each load starts.
    const char* const shots[] = {"single-none", "single-working", "single-success",
                                 "single-failure"};
    std::set<int> shot = {seen.back()};
    bench.Shot(shots[seen.back()]);
    size_t shown = seen.size();
    long plugs = 0;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(60 * NV_SANITIZER_SLOWDOWN);
    while (seen.back() < 2 && std::chrono::steady_clock::now() < limit) {
        QTest::qWait(10);
        if (seen.size() == shown) continue;
        shown = seen.size();
        if (std::count(seen.begin(), seen.end(), 0) > plugs) {
            device.Plug();
            ++plugs;
        }
        const int state = bench.dialog.BoxState(0);
        if (shot.insert(state).second || state == 1) bench.Shot(shots[state]);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 1, 2})) << bench.Lines(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bench.dialog.isEnabled(); }, 1000));
    EXPECT_TRUE(bench.Has(0, "UBS(USB Boot Supporter) Load Complete! - (")) << bench.Lines(0);
    EXPECT_TRUE(bench.Has(0, "BOOT Load Complete! - (")) << bench.Lines(0);
    EXPECT_TRUE(bench.Has(0, "Download Session Complete!")) << bench.Lines(0);
    EXPECT_EQ(bench.GreyLines(0), 0) << "it came back in time";
    EXPECT_FALSE(bench.Has(0, "[DEBUG]")) << "debug lines stay off the screen";

    // What the device holds.
    const std::string store = bench.Store("chip");
    EXPECT_EQ(ReadBytes(store + "/firmware.bin"), ReadBytes(bench.boot));
    const auto kernelBytes = ReadBytes(bench.kernel);
    EXPECT_EQ(Stored(store + "/disk-KERNEL.img", 8 * 512, kernelBytes.size()), kernelBytes)
        << "the kernel from sector 8";
    const fs::path laid = bench.dir / "laid.img";
    ASSERT_EQ(brovimage::testing::LayOut(bench.image, laid, nullptr, nullptr), "");
    const auto laidBytes = ReadBytes(laid);
    EXPECT_TRUE(Stored(store + "/disk-USERDATA.img", 0, laidBytes.size()) == laidBytes)
        << "USERDATA equals the image";

    // The log file: the banner and the debug lines.
    const std::string log = Text(bench.dir / "brov_log.txt");
    EXPECT_EQ(log.rfind("============================================\n        BROV V7 -- v1.00\n"
                        "============================================\n\n",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("[DEBUG] "), std::string::npos) << log;
    EXPECT_NE(log.find("Download Session Complete!\n"), std::string::npos) << log;
}

// The device's question in a box: OK goes on to green, Cancel ends red with
// "User cancel" (in the log file: on the screen the failure line takes the
// error line's place).
TEST(DownloadWindow, TheDevicesQuestionInABox) {
    const struct {
        int answer;
        int state;
        const char* shot;
        const char* logged;
    } cases[] = {
        {nvui::kIdOk, 2, nullptr, "[DEBUG] CBrovPort::DEVICE_Init : Device Init(UPDATE)\n"},
        {nvui::kIdCancel, 3, "single-failure", "[ERROR] CBrovPort::DEVICE_Init : User cancel\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nvui::AnswerName(c.answer));
        WindowBench bench;
        std::vector<nvui::MessageBoxRequest> asked;
        nvui::ScopedMessageBoxHook hook([&](const nvui::MessageBoxRequest& request) {
            asked.push_back(request);
            return c.answer;
        });
        bench.Devices({"--port", "dev", "--personality", "v7", "--question", "Update the device?"});
        ASSERT_TRUE(bench.Open(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) >= 2; }, 30000))
            << bench.Lines(0);
        EXPECT_EQ(bench.dialog.BoxState(0), c.state) << bench.Lines(0);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "Update the device?");
        EXPECT_EQ(asked[0].type, nvui::kMbOkCancel | nvui::kMbIconQuestion);
        EXPECT_NE(Text(bench.dir / "brov_log.txt").find(c.logged), std::string::npos);
        if (c.shot) {
            bench.dialog.Refresh();
            bench.Shot(c.shot);
        }
    }
}

// A device not back 2 s after a load fails its box: red, with an error line
// and a grey empty line after each load it was late from. Its return is a
// new arrival, which ends green. The device stays away until the test plugs
// it back, and the window's clock stands still while it is away until the
// test moves it past the 2 s: no load on the machine can bring it back early.
TEST(DownloadWindow, LateReturnsFailTheBoxUntilTheDeviceIsBack) {
    HeldAwayBootRomBench rig;
    ASSERT_TRUE(rig.Up());
    WindowTime& time = rig.time;
    WindowBench& bench = rig.bench;
    usbdevsim::SimDevice& device = rig.device;
    const char* const loads[] = {"UBS(USB Boot Supporter) Load Complete!", "BOOT Load Complete!"};
    for (const char* load : loads) {
        SCOPED_TRACE(load);
        // Away after the load: the box waits for the device's return.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bench.Has(0, load) && bench.dialog.BoxState(0) == 0; }, 60000))
            << bench.Lines(0);
        time.clock.AdvanceMillis(BROV_COMEBACK_MS);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) == 3; }, 60000))
            << bench.Lines(0);
        if (load == loads[0]) {
            bench.dialog.Refresh();
            bench.Shot("single-not-back");
        }
        device.Plug();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) == 2; }, 60000))
        << bench.Lines(0);
    EXPECT_EQ(bench.GreyLines(0), 2) << bench.Lines(0);
    const auto lines = bench.dialog.Controller().Box(0).lines;
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].text.rfind("UBS(USB Boot Supporter) Load Complete!", 0) == 0 ||
            lines[k].text.rfind("BOOT Load Complete!", 0) == 0) {
            ASSERT_LT(k + 2, lines.size());
            EXPECT_EQ(lines[k + 1].text,
                      "[ERROR] The device did not come back within 2 s of its load");
            EXPECT_EQ(lines[k + 2], (CBROV_LISTBOX_ITEM{"", BROV_NO_COLOUR, BROV_GREY}))
                << lines[k].text;
        }
}

// Sixteen boot-ROM devices, fifteen in one process and one in a second
// process that may be stopped while it is written: every other box goes
// green with its own serial count, that one red alone with its lines, and
// the window stays disabled until the last result. The window's time stands
// still while a device process works: on a loaded machine a boot supporter
// answering its ping after 300 ms of real time would be loaded again as a
// boot ROM and fail its box.
TEST(DownloadWindow, SixteenDevices) {
    for (const bool stopOne : {false, true}) {
        SCOPED_TRACE(stopOne ? "one stopped mid-write" : "all written");
        WindowTime time(WindowTime::kWholeProcess);
        WindowBench bench{&time};
        std::vector<std::string> fifteen;
        for (int k = 0; k < 15; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "dev%.2d", k);
            fifteen.insert(fifteen.end(),
                           {"--port", name, "--personality", "bootrom", "--cpu-class", "2"});
        }
        SimProcess& many = bench.Devices(fifteen);
        // Killed as its first area write begins: the kernel, large enough to
        // be still going.
        SimProcess& last =
            bench.Devices({"--port", "dev15", "--personality", "bootrom", "--cpu-class", "2"},
                          stopOne ? "command 0x0201" : "");
        time.Follow([&] { return many.Idle() && last.Idle(); });
        ASSERT_TRUE(bench.Open(16));
        // Every device past its loads: in its session, or ended before it.
        auto allStarted = [&] {
            for (int k = 0; k < 16; ++k)
                if (!bench.Has(k, "Download Session - Start!") &&
                    bench.dialog.Controller().Box(k).state < 2)
                    return false;
            return true;
        };
        // What the devices of unfinished boxes printed, for a failure's message.
        auto deviceLog = [&] {
            std::string text;
            for (int k = 0; k < 16; ++k) {
                const std::string path = bench.dialog.Controller().Port().GetPortPath(k);
                if (bench.dialog.Controller().Box(k).state >= 2 ||
                    path.rfind(bench.root + "/", 0) != 0)
                    continue;
                const std::string tag = "[" + path.substr(bench.root.size() + 1) + "]";
                for (const std::string& out : {many.Output(), last.Output()}) {
                    size_t at = 0;
                    while ((at = out.find(tag, at)) != std::string::npos) {
                        const size_t end = out.find('\n', at);
                        text += out.substr(at, end - at) + "\n";
                        at = end;
                    }
                }
            }
            return text;
        };
        ASSERT_TRUE(QTest::qWaitFor(allStarted, 120000)) << bench.AllLines() << deviceLog();
        // From here on no device leaves and comes back: the window is
        // enabled only once every result is in.
        bool early = false;
        auto results = [&] {
            bench.dialog.Refresh();
            int final = 0;
            for (int k = 0; k < 16; ++k) final += bench.dialog.BoxState(k) >= 2;
            early = early || (bench.dialog.isEnabled() && final < 16);
            return final == 16;
        };
        ASSERT_TRUE(QTest::qWaitFor(results, 120000)) << bench.AllLines() << deviceLog();
        EXPECT_EQ(last.Killed(), stopOne) << last.Output();
        EXPECT_FALSE(early) << "enabled before the last result";
        EXPECT_TRUE(bench.dialog.isEnabled());

        const int stopped = bench.BoxOf("dev15");
        ASSERT_NE(stopped, -1);
        std::vector<int> counts;
        for (int k = 0; k < 16; ++k) {
            SCOPED_TRACE(k);
            if (stopOne && k == stopped) {
                EXPECT_EQ(bench.dialog.Controller().Box(k).state, 3) << bench.Lines(k);
                EXPECT_TRUE(bench.Has(k, "[ERROR]")) << bench.Lines(k);
                continue;
            }
            EXPECT_EQ(bench.dialog.Controller().Box(k).state, 2) << bench.Lines(k);
            const std::string port =
                bench.dialog.Controller().Port().GetPortPath(k).substr(bench.root.size() + 1);
            const std::string serial = Text(bench.Store(port) + "/serial.txt");
            ASSERT_GE(serial.size(), 32u) << port;
            counts.push_back(std::stoi(serial.substr(28, 4), nullptr, 16));
        }
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(std::set<int>(counts.begin(), counts.end()).size(), counts.size())
            << "a count each";
        EXPECT_LE(counts.back() - counts.front(), 15) << "consecutive counts";
        if (!stopOne) {
            EXPECT_EQ(counts.back() - counts.front(), 15);
        }
        bench.dialog.Refresh();
        bench.Shot(stopOne ? "multi-16-one-stopped" : "multi-16-green");
    }
}

// Eight boxes: after "Clear Port" on the slot a device held, the next new
// device takes that slot.
TEST(DownloadWindow, ClearPortHandsTheSlotOn) {
    WindowBench bench;
    bench.params.ClearFileList();
    SimProcess& first = bench.Devices({"--port", "first", "--personality", "v7"});
    ASSERT_TRUE(bench.Open(8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) == 2; }, 30000))
        << bench.Lines(0);
    EXPECT_EQ(bench.BoxOf("first"), 0);
    first.Stop(SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) == 0; }, 10000));
    EXPECT_EQ(bench.StoredPort(0), bench.root + "/first") << "the slot keeps its device";
    auto* clear =
        nvui::FindControl<QPushButton>(&bench.dialog, CBrovDownloadDlg::kBoxIds[0].button);
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.StoredPort(0) == BROV_FREE_PORT; }, 5000));
    EXPECT_TRUE(clear->isEnabled());
    bench.Devices({"--port", "second", "--personality", "v7"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.BoxOf("second") != -1; }, 10000));
    EXPECT_EQ(bench.BoxOf("second"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) == 2; }, 30000))
        << bench.Lines(0);
    bench.dialog.Refresh();
    bench.Shot("multi-8");
}

// "Save Log" on, into a folder that cannot take the file, or that another
// run writes its logs into (a command-line download, another window): one
// error line with the reason, the download goes on, and the log already
// there is left whole rather than cut into.
TEST(DownloadWindow, SaveLogIntoAFolderThatCannotTakeIt) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const struct {
        const char* name;
        const char* folder;
        std::string reason;  // FOLDER stands for the folder
    } cases[] = {
        {"read-only folder", "readonly", "Permission denied"},
        {"a file in the folder's place", "plain", "Not a directory"},
        {"a folder another run holds", "held",
         "FOLDER: in use by " + comm + " (process " + std::to_string(getpid()) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowBench bench;
        bench.params.ClearFileList();
        const fs::path folder = bench.dir / c.folder;
        toolfiles::FolderLock other;
        if (std::string(c.folder) == "plain") {
            WriteText(folder, "not a folder\n");
        } else if (std::string(c.folder) == "held") {
            fs::create_directory(folder);
            WriteText(folder / "brov_log.txt", "the other run's log\n");
            std::string why;
            ASSERT_TRUE(other.Take(folder.string(), "test", &why)) << why;
        } else {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec,
                            fs::perm_options::replace);
            if (access(folder.c_str(), W_OK) == 0)  // the superuser writes anywhere
                continue;
        }
        std::string reason = c.reason;
        if (const size_t at = reason.find("FOLDER"); at != std::string::npos)
            reason.replace(at, 6, folder.string());
        bench.params.logFilePath = (folder / "brov_log.txt").string();
        bench.Devices({"--port", "dev", "--personality", "v7"});
        ASSERT_TRUE(bench.Open(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bench.dialog.BoxState(0) >= 2; }, 30000))
            << bench.Lines(0);
        EXPECT_EQ(bench.dialog.BoxState(0), 2) << bench.Lines(0);
        const auto lines = bench.dialog.Controller().Box(0).lines;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text.rfind("[ERROR] Log file " + bench.params.logFilePath +
                                               " cannot be created: " + reason,
                                           0),
                  0u)
            << lines.front().text;
        if (std::string(c.folder) == "held") {
            std::ifstream in(folder / "brov_log.txt");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the other run's log\n");
        }
        fs::permissions(bench.dir / c.folder, fs::perms::owner_all, fs::perm_options::replace);
    }
}
