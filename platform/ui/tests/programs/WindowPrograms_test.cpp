// What every program with a window does as a whole process, by the rules
// that nvui::GuiProgram holds for them all: SIGINT and SIGTERM close it as
// its window's close box does (saving what that saves), also while it waits
// on a person or a device; a display that cannot be reached ends it with
// status 2 and the reason, and a second downloader ends with the same
// non-zero status as the other one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BrovInstance.h"
#include "CmdCheck.h"
#include "NamedMutex.h"
#include "NvPtyPair.h"

namespace fs = std::filesystem;

namespace {

// Once the event loop runs (the windows stand, the signals are taken), the
// click script says that it found no control 65535.
constexpr char kReady[] = "NV_UI_CLICKS: 65535 not found";

static_assert(kBrovStartFailedExit != 0, "a start that failed is not a success");

struct Program {
    const char* name;
    const char* exe;
    std::vector<std::string> args;     // after the program, in the scratch folder's terms
    std::vector<std::string> closing;  // settings files that closing the window writes
    const char* shows = "";            // what it says before its window stands
};

// The five programs; args name the scratch folder as "@".
const std::vector<Program>& Programs() {
    static const std::vector<Program> programs = {
        // No port in a bare device root: the Com Port dialog is open, modal.
        {"kvgps_viewer", KVGPS_VIEWER_EXE, {"--device-root", "@/device"}, {}, "configure failed!"},
        {"BROV_V7", BROV_V7_EXE, {}, {"windows/BROV_V7_CFG.ini", "windows/BROV_V7_0.INI"}},
        {"BROV_V6", BROV_V6_EXE, {}, {"windows/BROV_V6_CFG.INI"}},
        {"KVNDIAGNOSTIC", KVNDIAGNOSTIC_EXE, {"--device-root", "@/device"}, {}},
        {"powerprobe", POWERPROBE_EXE, {"--device-root", "@/device"}, {}},
    };
    return programs;
}

class WindowPrograms : public ::testing::Test {
protected:
    WindowPrograms() : scratch_("window-programs") {
        for (const char* dir : {"run", "usb", "windows", "device", "home", "prog"})
            fs::create_directories(scratch_ / dir);
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(scratch_ / "usb", fs::perms::owner_all, fs::perm_options::replace);
    }

    std::vector<std::string> Argv(const Program& p) const {
        std::vector<std::string> argv{p.exe};
        for (std::string a : p.args) {
            if (a.rfind("@", 0) == 0) a = scratch_.path().string() + a.substr(1);
            argv.push_back(a);
        }
        return argv;
    }
    // Each run's own folders; the display comes from the case.
    std::vector<std::string> Environment() const {
        const std::string s = scratch_.path().string();
        return {"XDG_RUNTIME_DIR=" + s + "/run",
                "BROV_USB_DIR=" + s + "/usb",
                "NV_WINDOWS_DIR=" + s + "/windows",
                "HOME=" + s + "/home",
                "XDG_DATA_HOME=" + s + "/home",
                "XDG_CONFIG_HOME=" + s + "/home",
                "NV_UI_ANSWER=ok"};
    }

    cmdcheck::ScratchDir scratch_;
};

TEST_F(WindowPrograms, ASignalClosesTheWindowAsItsCloseBoxDoes) {
    for (const Program& p : Programs()) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string name = signal == SIGTERM  ? "SIGTERM"
                                     : signal == SIGINT ? "SIGINT"
                                                        : "SIGHUP";
            SCOPED_TRACE(std::string(p.name) + " " + name);
            fs::remove_all(scratch_ / "windows");
            fs::create_directories(scratch_ / "windows");
            cmdcheck::Options options;
            options.env = Environment();
            options.env.push_back("QT_QPA_PLATFORM=offscreen");
            options.env.push_back("NV_UI_CLICKS=65535@0");
            // The close must finish on its own; a 1-s deadline would race a
            // loaded machine.
            options.env.push_back("NV_UI_CLOSE_DEADLINE_S=60");
            options.stopWhen = kReady;
            options.stopSignal = signal;
            const cmdcheck::Outcome out = cmdcheck::Run(Argv(p), scratch_ / "prog", options);
            EXPECT_EQ(out.status, 0) << out.text;
            EXPECT_NE(out.text.find(kReady), std::string::npos) << out.text;
            EXPECT_NE(out.text.find(p.shows), std::string::npos) << out.text;
            EXPECT_NE(out.text.find(std::string(p.name) + ": " + name +
                                    ": closing as if the window were closed"),
                      std::string::npos)
                << out.text;
            for (const std::string& file : p.closing)
                EXPECT_TRUE(fs::exists(scratch_ / file)) << file << " saved at the close\n"
                                                         << out.text;
        }
    }
}

// A usbdevsim process serving one device under dir until it is stopped.
class DeviceProcess {
public:
    DeviceProcess(const fs::path& dir, std::vector<std::string> args) {
        std::vector<std::string> argv{USBDEVSIM_EXE, "--root", dir.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DeviceProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// True once the device folder holds both pipes (a far net of 30 s).
bool DeviceAppears(const fs::path& folder) {
    for (int i = 0; i < 1500; ++i) {
        if (fs::exists(folder / "PIPE00") && fs::exists(folder / "PIPE01")) return true;
        usleep(20000);
    }
    return false;
}

// Every program with a window, each held where it waits on a person or a
// device (a box open, a file chooser open, a question of a device, a cold
// start's reply that never comes), ends on SIGTERM at once, never behind
// the box and never after the wait: each wait here would last a minute or
// for ever, and the run's far net is a minute.
TEST_F(WindowPrograms, ASignalEndsEveryProgramWhateverItWaitsFor) {
    const std::string s = scratch_.path().string();
    // The viewer: its GPS port (COM1) never answers the cold start that port
    // aiding sends; the aiding text comes on COM2 once the dialog opened it.
    NvPtyPair gps, aid;
    ASSERT_TRUE(gps.ok() && aid.ok());
    ASSERT_TRUE(gps.LinkAs(s + "/device", "COM1") && aid.LinkAs(s + "/device", "COM2"));
    std::string toEngine;
    bool started = false;
    auto lastEnd = std::chrono::steady_clock::now();
    // The text starts once the aiding port's reader runs (after the port was
    // opened, and its input flushed). Its end comes in a later chunk than its
    // start, as a sender's does: sent again every 200 ms until the cold
    // start came, on which the signal goes.
    auto coldStartWaited = [&](const std::string& output) {
        const size_t clicked = output.find("NV_UI_CLICKS: 146/1 clicked");
        const auto now = std::chrono::steady_clock::now();
        if (!started && clicked != std::string::npos &&
            output.find("[read_nmea] started", clicked) != std::string::npos) {
            const std::string start = "$AID_GPSno header here";
            started = write(aid.master(), start.data(), start.size()) == ssize_t(start.size());
            lastEnd = now;
        } else if (started && now - lastEnd > std::chrono::milliseconds(200)) {
            [[maybe_unused]] const ssize_t n = write(aid.master(), "$SET_AID", 8);
            lastEnd = now;
        }
        char buffer[256];
        for (ssize_t n; (n = read(gps.master(), buffer, sizeof buffer)) > 0;)
            toEngine.append(buffer, size_t(n));
        return toEngine.find("$PNVDC,CS") != std::string::npos;
    };
    // The downloaders' devices; the settings folder V7 cannot write.
    fs::create_directories(scratch_ / "usb" / "v7");
    fs::create_directories(scratch_ / "usb" / "v6");
    fs::permissions(scratch_ / "usb" / "v7", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(scratch_ / "usb" / "v6", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(scratch_ / "not-a-folder") << "a file where the settings folder should be\n";
    DeviceProcess asks(scratch_ / "usb" / "v7", {"--port", "dev", "--personality", "v7",
                                                 "--question", "Update the device?"});
    DeviceProcess bootRom(scratch_ / "usb" / "v6",
                          {"--port", "dev", "--personality", "bootrom6", "--cpu-class", "4"});
    ASSERT_TRUE(asks.Started() && bootRom.Started());
    ASSERT_TRUE(DeviceAppears(scratch_ / "usb" / "v7" / "dev"));
    ASSERT_TRUE(DeviceAppears(scratch_ / "usb" / "v6" / "dev"));

    const struct {
        const char* name;
        const char* exe;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* waiting;                               // in its output once it waits
        std::function<bool(const std::string&)> waitedOn;  // else this says so
        const char* said;                                  // what it says as it ends
        int status = 0;  // settings that could not be saved fail the run
    } rows[] = {
        {"the viewer waiting for a cold start's reply",
         KVGPS_VIEWER_EXE,
         {"--device-root", s + "/device"},
         {"NV_UI_ANSWER=ok", "NV_UI_CLICKS=32777@300,146/1@2500"},
         nullptr,
         coldStartWaited,
         "the cold start's reply is not waited for: closing"},
        {"V7 saving into a folder it cannot write",
         BROV_V7_EXE,
         {},
         {"NV_WINDOWS_DIR=" + s + "/not-a-folder", "NV_UI_CLICKS=65535@0"},
         kReady,
         {},
         "message box not shown: closing on signal 15",
         1},
        {"V6 saving into a folder it cannot write",
         BROV_V6_EXE,
         {},
         {"NV_WINDOWS_DIR=" + s + "/not-a-folder", "NV_UI_CLICKS=65535@0"},
         kReady,
         {},
         "message box not shown: closing on signal 15",
         1},
        {"V7 with a device's question open",
         BROV_V7_EXE,
         {},
         {"BROV_USB_DIR=" + s + "/usb/v7", "NV_UI_CLICKS=1010@300"},
         "[OK/Cancel]: Update the device?",
         {},
         "BROV_V7: SIGTERM: closing as if the window were closed"},
        {"V6 with the ROM box of a boot-ROM device open",
         BROV_V6_EXE,
         {},
         {"BROV_USB_DIR=" + s + "/usb/v6"},
         "message box \"ERROR\"",
         {},
         "BROV_V6: SIGTERM: closing as if the window were closed"},
        {"the diagnostics with a file chooser open",
         KVNDIAGNOSTIC_EXE,
         {"--device-root", s + "/device"},
         {"NV_UI_CLICKS=1025@300"},
         "NV_UI_CLICKS: 1025 clicked",
         {},
         "KVNDIAGNOSTIC: SIGTERM: closing as if the window were closed"},
        {"the power-off test",
         POWERPROBE_EXE,
         {"--device-root", s + "/device"},
         {"NV_UI_CLICKS=65535@0"},
         kReady,
         {},
         "powerprobe: SIGTERM: closing as if the window were closed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cmdcheck::Options options;
        for (const std::string& e : Environment())
            if (e != "NV_UI_ANSWER=ok" && e.rfind("BROV_USB_DIR=", 0) != 0 &&
                (e.rfind("NV_WINDOWS_DIR=", 0) != 0 ||
                 std::none_of(row.env.begin(), row.env.end(), [](const std::string& r) {
                     return r.rfind("NV_WINDOWS_DIR=", 0) == 0;
                 })))
                options.env.push_back(e);
        if (std::none_of(row.env.begin(), row.env.end(),
                         [](const std::string& r) { return r.rfind("BROV_USB_DIR=", 0) == 0; }))
            options.env.push_back("BROV_USB_DIR=" + s + "/usb");
        options.env.insert(options.env.end(), row.env.begin(), row.env.end());
        options.env.push_back("QT_QPA_PLATFORM=offscreen");
        // The close must finish on its own; a 1-s deadline would race a
        // loaded machine.
        options.env.push_back("NV_UI_CLOSE_DEADLINE_S=60");
        if (row.waiting) options.stopWhen = row.waiting;
        if (row.waitedOn) options.stopOnOutput = row.waitedOn;
        options.stopSignal = SIGTERM;
        std::vector<std::string> argv{row.exe};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const cmdcheck::Outcome out = cmdcheck::Run(argv, scratch_ / "prog", options);
        EXPECT_NE(out.status, -1) << "still running a minute on:\n" << out.text;
        EXPECT_EQ(out.status, row.status) << out.text;
        EXPECT_NE(out.text.find(row.said), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("still not closed"), std::string::npos)
            << "ended by its own close, not by the deadline:\n"
            << out.text;
    }
}

// The programs started at once, each with standard output and error in a
// file: a display that does not answer costs each its whole wait.
std::vector<cmdcheck::Outcome> RunAll(const std::vector<std::vector<std::string>>& argvs,
                                      const std::vector<std::string>& env, const fs::path& dir) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string pair = *e;
        const std::string name = pair.substr(0, pair.find('='));
        if (name != "QT_QPA_PLATFORM" && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
            environment.push_back(pair);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<pid_t> pids;
    for (size_t k = 0; k < argvs.size(); ++k) {
        std::vector<std::string> args = argvs[k];
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = (dir / ("out" + std::to_string(k))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    std::vector<cmdcheck::Outcome> outcomes(argvs.size());
    // A program still running after a minute hangs: killed, status -1.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t k = 0; k < pids.size(); ++k) {
        int status = 0;
        pid_t ended = 0;
        while (pids[k] > 0 && (ended = waitpid(pids[k], &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < limit)
            usleep(20000);
        if (pids[k] > 0 && ended == 0) {
            kill(pids[k], SIGKILL);
            waitpid(pids[k], &status, 0);
        } else if (ended == pids[k]) {
            outcomes[k].status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::ifstream in(dir / ("out" + std::to_string(k)));
        outcomes[k].text.assign(std::istreambuf_iterator<char>(in), {});
    }
    return outcomes;
}

// A TCP port on the loopback that takes connections (the kernel completes
// them) and never answers, or, bound without listening, refuses them: an X
// display number 6000 below it. Held while it lives, so that no other test
// running beside this one can take it and answer.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        for (int display = 180; display < 900 && fd_ < 0; display += 7) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(uint16_t(6000 + display));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                (!listening || listen(fd, 16) == 0)) {
                fd_ = fd;
                display_ = display;
            } else {
                close(fd);
            }
        }
    }
    ~LoopbackPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::string Display() const { return "127.0.0.1:" + std::to_string(display_); }
    bool Found() const { return display_ != 0; }

private:
    int fd_ = -1;
    int display_ = 0;
};

TEST_F(WindowPrograms, ADisplayThatCannotBeReachedEndsThemWithStatus2) {
    LoopbackPort silent(true), closed(false);
    ASSERT_TRUE(silent.Found() && closed.Found());
    // A local display number with no server: its socket file is missing.
    int local = 7391;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(local))) ++local;
    struct Case {
        std::vector<std::string> env;
        const char* said;
    } cases[] = {
        {{"DISPLAY=" + silent.Display()}, "no answer within"},
        {{"DISPLAY=" + closed.Display()}, "Connection refused"},
        {{"DISPLAY=:" + std::to_string(local)}, "No such file or directory"},
        {{"DISPLAY=" + closed.Display(), "QT_QPA_PLATFORM=xcb"}, "Connection refused"},
        {{"QT_QPA_PLATFORM=xcb"}, "QT_QPA_PLATFORM=xcb needs DISPLAY"},
        {{"DISPLAY=nonsense"}, "not a display name such as :0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front());
        std::vector<std::vector<std::string>> argvs;
        for (const Program& p : Programs()) argvs.push_back(Argv(p));
        std::vector<std::string> env = Environment();
        env.insert(env.end(), c.env.begin(), c.env.end());
        const auto outcomes = RunAll(argvs, env, scratch_.path());
        for (size_t k = 0; k < outcomes.size(); ++k) {
            SCOPED_TRACE(Programs()[k].name);
            EXPECT_EQ(outcomes[k].status, 2) << outcomes[k].text;
            EXPECT_NE(outcomes[k].text.find(c.said), std::string::npos) << outcomes[k].text;
            EXPECT_EQ(outcomes[k].text.find("Reinstalling"), std::string::npos) << outcomes[k].text;
        }
    }
    EXPECT_TRUE(fs::is_empty(scratch_ / "windows")) << "nothing saved";
}

TEST_F(WindowPrograms, ASecondDownloaderEndsWithTheStartFailureStatus) {
    setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
    auto held = nvdesktop::NamedMutex::TryAcquire(kBrovInstanceLock);
    ASSERT_TRUE(held);
    for (const Program& p : Programs()) {
        if (std::string(p.name).rfind("BROV", 0) != 0) continue;
        SCOPED_TRACE(p.name);
        cmdcheck::Options options;
        options.env = Environment();
        options.env.push_back("QT_QPA_PLATFORM=offscreen");
        const cmdcheck::Outcome out = cmdcheck::Run(Argv(p), scratch_ / "prog", options);
        EXPECT_EQ(out.status, kBrovStartFailedExit) << out.text;
        EXPECT_NE(out.text.find("Duplicate execution is not allowed!"), std::string::npos)
            << out.text;
    }
    EXPECT_TRUE(fs::is_empty(scratch_ / "windows")) << "nothing saved";
}

}  // namespace
