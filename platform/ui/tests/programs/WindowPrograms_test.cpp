// What every program with a window does as a whole process, by the rules
// that nvui::GuiProgram holds for them all: SIGINT and SIGTERM close it as
// its window's close box does (saving what that saves), a display that
// cannot be reached ends it with status 2 and the reason, and a second
// downloader ends with the same non-zero status as the other one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BrovInstance.h"
#include "CmdCheck.h"
#include "NamedMutex.h"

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
