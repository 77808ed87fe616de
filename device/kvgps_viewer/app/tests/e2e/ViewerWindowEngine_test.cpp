// The viewer's window against the real engine host: the sky and the track
// of the aided start on the bundled recording, a hot start, closing while
// the engine streams, and a real window under Xvfb.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "Controls.h"
#include "GuiTestSupport.h"
#include "MainFrame.h"
#include "NvOsClock.h"
#include "QtUiBridge.h"
#include "Screenshot.h"
#include "ViewDialogs.h"
#include "ViewerApp.h"
#include "ViewerIds.h"
#include "support/AppTestSupport.h"
#include "support/EngineHost.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace viewerid;
using nvui::guitest::ProcessEventsUntil;

namespace {

bool SkyShowsTheDate(const NmeaState& nmea) {
    nvui::RecordingCanvas canvas;
    SkyViewPaint(nmea, canvas, {0, 0, 192, 244});
    for (const auto& text : canvas.Texts())
        if (text.rfind(" DATE 2022/01/01", 0) == 0) return true;
    return false;
}

std::string LastLines(const std::string& text, int lines) {
    size_t at = text.size();
    while (lines-- > 0 && at > 0) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at);
}

class ViewerWindowEngine : public ::testing::Test {
protected:
    void SetUp() override { PrepareViewerDevice(root_.path(), 6); }
    // On the lockstep clock the engine's time starts once the viewer has the
    // port open; the host says "virtual port" before that.
    void StartHost(const std::vector<std::string>& extra = {}, const char* ready = "running") {
        host_ = StartEngineHost(root_.path(), extra);
        ASSERT_TRUE(host_->WaitForOutput(ready, EngineBound(30s))) << host_->Printed();
    }
    // clock: the viewer's own ticks and its reader's passes (null: the real one).
    void StartViewer(NvOsClock* clock = nullptr) {
        app_ = std::make_unique<CViewerApp>(*nvui::QtUiBridge::Current(), clock);
        auto repaint = app_->core().onNmea;
        app_->core().onNmea = [this, repaint](bool epoch) {
            ++handOvers_;
            repaint(epoch);
        };
        ASSERT_TRUE(InitWithItsPort(*app_)) << host_->Printed();
    }
    void TearDown() override {
        app_.reset();
        host_.reset();
    }
    // Whether the engine's port holds output the viewer has not read (looked
    // at through an open of our own, which the viewer's open keeps from
    // counting as an application's).
    bool PortHoldsOutput() {
        const int fd = open((root_.path() / "dev" / "COM6").c_str(),
                            O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        pollfd p = {fd, POLLIN, 0};
        const bool holds = poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
        close(fd);
        return holds;
    }
    // Runs the UI thread's events until done() holds, and lets the viewer's
    // reader make a pass on its virtual clock whenever it sleeps and the port
    // holds output for it: its passes (and the 51 it waits for a reply) count
    // what the engine wrote, however fast either side runs.
    bool PassesUntil(NvOsVirtualClock& clock, const std::function<bool()>& done,
                     std::chrono::seconds limit) {
        auto nextPass = std::chrono::steady_clock::now();
        return ProcessEventsUntil(
            [&] {
                if (done()) return true;
                if (std::chrono::steady_clock::now() >= nextPass && clock.TimedWaiters() > 0 &&
                    PortHoldsOutput()) {
                    clock.AdvanceMillis(100);
                    nextPass = std::chrono::steady_clock::now() + 10ms;
                }
                return false;
            },
            limit);
    }

    ScratchDeviceRoot root_;
    DebugCapture debug_;
    std::unique_ptr<ChildProcess> host_;
    NvOsVirtualClock clock_;  // the viewer's, where a test gives it (outlives the viewer)
    std::unique_ptr<CViewerApp> app_;
    int handOvers_ = 0;
};

// The engine's time moves only as fast as the viewer reads its port, so a
// viewer slower than the engine (a sanitizer's build) clicks its hot start
// with as much of the recording left as a fast one. The viewer's reader
// passes when the test moves the viewer's clock: the click comes while it
// sleeps, so the reply is read on its next pass, never dropped with what
// arrives during a hand-over.
TEST_F(ViewerWindowEngine, AidedStartShowsSatellitesDateAndFixThenAHotStartFixesAgain) {
    StartHost(
        AidedStartOnTheBundledRecording({"--clock", "lockstep", "--pace-reader", "--wait-reader",
                                         std::to_string(EngineBound(60s).count())}),
        "virtual port");
    NvOsVirtualClock& clock = clock_;
    StartViewer(&clock);
    app_->core().nmea().nmeaEcho = true;  // the sentences in the debug output
    const NmeaState& nmea = app_->core().nmea();
    EXPECT_TRUE(PassesUntil(
        clock, [&] { return BlueSatellites(nmea) >= 4; }, EngineBound(30s)))
        << "blue satellites: " << BlueSatellites(nmea) << "\n"
        << host_->Printed();
    EXPECT_TRUE(PassesUntil(
        clock, [&] { return SkyShowsTheDate(nmea); }, EngineBound(30s)));
    ASSERT_TRUE(PassesUntil(
        clock, [&] { return nmea.fixState == FixState::Fixed; }, EngineBound(30s)))
        << host_->Printed();
    QApplication::processEvents();
    EXPECT_GE(BlueSquaresIn(app_->skyView()->grab().toImage()), 4) << "as the picture shows them";
    EXPECT_FALSE(nvui::SaveScreenshot(app_->skyView(), "kvgps_viewer", "sky-view").empty());
    EXPECT_FALSE(nvui::SaveScreenshot(app_->trackView(), "kvgps_viewer", "track-view").empty());

    // A hot start: its reply restarts the bookkeeping, and the engine fixes again.
    ASSERT_TRUE(ProcessEventsUntil([&] { return clock.TimedWaiters() > 0; }, EngineBound(30s)));
    const uint32_t before = nmea.startTick;
    QTest::mouseClick(nvui::FindControl<QPushButton>(app_->trackView(), kHotStartButton),
                      Qt::LeftButton);
    ASSERT_TRUE(PassesUntil(
        clock, [&] { return !app_->core().port().ReplyPending(); }, EngineBound(30s)))
        << host_->Printed();
    EXPECT_TRUE(PassesUntil(
        clock,
        [&] {
            return nmea.startTick != before && nmea.fixState == FixState::Fixed &&
                   nmea.fixedEpochs >= 1;
        },
        EngineBound(30s)))
        << "a second TTFF after the hot start; the sentences last read:\n"
        << LastLines(debug_.Text(), 40) << host_->Printed();
    EXPECT_FALSE(app_->core().port().ReplyPending());
}

// The viewer's reader makes a pass over the stream each time the test moves
// the viewer's clock on; a close that returns with that clock where it stood
// waited for no pass, no sleep and no read of the stream.
TEST_F(ViewerWindowEngine, ClosingWhileTheEngineStreamsEndsAtOnce) {
    StartHost();
    NvOsVirtualClock& clock = clock_;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        handOvers_ = 0;
        StartViewer(&clock);
        ASSERT_TRUE(PassesUntil(
            clock, [&] { return handOvers_ > 0; }, EngineBound(15s)))
            << host_->Printed();
        const uint64_t before = clock.MonotonicNanos();
        // A far net only: a close stuck on the clock is let go, to fail below.
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        std::thread net([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, EngineBound(60s), [&] { return closed; }))
                clock.Advance(3600ull * 1000000000ull);
        });
        app_->frame()->close();
        app_.reset();
        {
            std::lock_guard<std::mutex> guard(mutex);
            closed = true;
        }
        changed.notify_all();
        net.join();
        ASSERT_EQ(clock.MonotonicNanos(), before) << "closing waited on the viewer's clock";
    }
}

// A real window: the program itself under Xvfb beside the engine, pictured
// from outside with ImageMagick until its sky shows blue satellites. The
// engine runs on the lockstep clock from the moment the viewer opens its
// port: in real time the recording can end before a machine too slow for
// it (a sanitizer's build) has shown a satellite.
TEST_F(ViewerWindowEngine, RealWindowUnderXvfb) {
    if (std::system("{ command -v Xvfb && command -v import; } >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or ImageMagick's import is missing (scripts/setup.sh "
                        "installs them)";
    StartHost(AidedStartOnTheBundledRecording({"--clock", "lockstep", "--wait-reader",
                                               std::to_string(EngineBound(60s).count())}),
              "virtual port");
    const fs::path shots = root_.path() / "shots";
    fs::create_directories(shots);
    // The test's own offscreen platform is not the viewer's: it draws on Xvfb.
    const std::string script =
        "unset QT_QPA_PLATFORM\n"
        // On a real display Qt opens a D-Bus connection the library keeps.
        "LSAN_OPTIONS=suppressions=" NV_LSAN_SUPPRESSIONS " \"" NV_KVGPS_VIEWER
        "\" --device-root \"" +
        root_.path().string() + "\" >\"" + (shots / "viewer.out").string() +
        "\" 2>&1 & viewer=$!\n"
        "n=0\n"
        "while [ ! -e \"" +
        (shots / "stop").string() + "\" ] && [ $n -lt " +
        std::to_string(2 * EngineBound(60s).count()) +
        " ] && kill -0 $viewer 2>/dev/null; do\n"
        "  sleep 0.5; n=$((n + 1))\n"
        "  import -window root \"" +
        (shots / "next.png").string() + "\" && mv \"" + (shots / "next.png").string() + "\" \"" +
        (shots / "shot.png").string() +
        "\"\n"
        "done\n"
        "kill -TERM $viewer; wait $viewer; echo \"viewer exit $?\"\n";
    std::ofstream(shots / "run.sh") << script;
    ChildProcess xvfb({NV_XVFB_PRIVATE, "-screen 0 640x480x24", "sh", (shots / "run.sh").string()});
    int squares = 0;
    const auto end = std::chrono::steady_clock::now() + EngineBound(60s);
    while (squares < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        QImage shot;
        if (fs::exists(shots / "shot.png") &&
            shot.load(QString::fromStdString((shots / "shot.png").string())))
            squares = BlueSquaresIn(shot);
    }
    std::ofstream(shots / "stop").put('\n');
    ASSERT_TRUE(xvfb.WaitForOutput("viewer exit", 30s)) << xvfb.Printed();
    std::ifstream viewerOutFile(shots / "viewer.out");
    const std::string viewerOut(std::istreambuf_iterator<char>(viewerOutFile), {});
    EXPECT_GE(squares, 4) << "blue satellites in the window in time; picture taken: "
                          << fs::exists(shots / "shot.png") << "\n"
                          << xvfb.Printed() << viewerOut << host_->Printed();
    EXPECT_NE(xvfb.Printed().find("viewer exit 0"), std::string::npos)
        << "SIGTERM closes it cleanly: " << xvfb.Printed() << viewerOut;
    const std::string target = nvui::ScreenshotPath("kvgps_viewer", "xvfb-frame");
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(shots / "shot.png", target, fs::copy_options::overwrite_existing);
}

// Under a window manager, which places the main window after the program
// showed it, the Com Port dialog of a start without a port opens centred on
// the window, not where the window stood before it was placed. Windows are
// read from the X server (xwininfo): title, client size and absolute place.
// The tree is read again until the dialog sits centred, since on a loaded
// machine the first reading can come before the window manager has placed
// either window; a dialog left where the window stood never gets there.
TEST(ViewerUnderAWindowManager, StartUpComPortDialogIsCentredOnTheWindow) {
    if (std::system("{ command -v Xvfb && command -v openbox && command -v xwininfo; } "
                    ">/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb, openbox or x11-utils is missing (scripts/setup.sh "
                        "installs them)";
    ScratchDeviceRoot root;
    PrepareViewerDevice(root.path(), 6);  // no COM6: the dialog shows at start
    const fs::path run = root.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path tree = run / "tree.txt", stop = run / "stop";
    std::ofstream(run / "run.sh") << "unset QT_QPA_PLATFORM\nexport XDG_RUNTIME_DIR='"
                                  << run.string() << "'\n'" NV_KVGPS_VIEWER "' --device-root '"
                                  << root.path().string()
                                  << "' >/dev/null 2>&1 & viewer=$!\n"
                                     "n=0; until [ -e '"
                                  << stop.string()
                                  << "' ]; do\n"
                                     "  n=$((n + 1)); [ $n -gt 2400 ] && break\n"
                                     "  xwininfo -root -tree >'"
                                  << tree.string() << ".next' 2>/dev/null && mv '" << tree.string()
                                  << ".next' '" << tree.string()
                                  << "'\n"
                                     "  sleep 0.05; done\n"
                                     "kill $viewer; echo 'windows read'\n";
    ChildProcess xvfb({NV_XVFB_PRIVATE, "-screen 0 1600x1000x24", NV_WM_PRIVATE, "sh",
                       (run / "run.sh").string()});
    // 0x40000d "Com Port": ("kvgps_viewer" "kvgps_viewer")  217x81+1+20  +691+459
    const std::regex window(
        R"re("([^"]+)": \(.*\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re");
    std::string printed;
    std::map<std::string, QRect> placed;
    QPoint off;
    auto centred = [&] { return std::abs(off.x()) <= 16 && std::abs(off.y()) <= 16; };
    const auto end = std::chrono::steady_clock::now() + 120s;  // a far net only
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(tree);
        printed.assign(std::istreambuf_iterator<char>(in), {});
        placed.clear();
        for (std::sregex_iterator it(printed.begin(), printed.end(), window), last; it != last;
             ++it)
            placed[(*it)[1]] = QRect(std::stoi((*it)[4]), std::stoi((*it)[5]), std::stoi((*it)[2]),
                                     std::stoi((*it)[3]));
        if (placed.count("Com Port") && placed.count("Untitled - kvgps_viewer")) {
            off = placed["Com Port"].center() - placed["Untitled - kvgps_viewer"].center();
            if (centred()) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::ofstream(stop).put('\n');
    EXPECT_TRUE(xvfb.WaitForOutput("windows read", 30s)) << xvfb.Printed();
    ASSERT_TRUE(placed.count("Com Port") && placed.count("Untitled - kvgps_viewer")) << printed;
    EXPECT_TRUE(centred()) << "the dialog's centre is " << off.x() << "," << off.y()
                           << " off the window's\n"
                           << printed;
}

}  // namespace
