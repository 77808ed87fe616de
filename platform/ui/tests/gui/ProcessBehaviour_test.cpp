// What the programs with a window do as whole processes: no display, and
// message boxes answered through the environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CmdCheck.h"
#include "MessageBoxRequest.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string err;
};

// Runs the probe with env (and the sanitizers' settings of this test, if
// any), standard error captured.
Result RunProbe(std::vector<std::string> args, std::vector<std::string> env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::string probe = NV_UI_PROBE;
    std::vector<char*> argv{probe.data()}, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Result r;
    char buffer[512];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        r.err.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

TEST(GuiProgram, WithoutADisplayItSaysSoAndExits2) {
    for (std::vector<std::string> env :
         {std::vector<std::string>{"HOME=/tmp"},
          {"HOME=/tmp", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}}) {
        const Result r = RunProbe({}, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "nvui-probe: no display is available (set DISPLAY, WAYLAND_DISPLAY or "
                  "QT_QPA_PLATFORM)\n");
    }
}

// WAYLAND_DISPLAY naming a compositor that is not there (a session's
// leftover) and no DISPLAY: Qt would try it, then X, and abort. The program
// names the compositor's socket and exits 2.
TEST(GuiProgram, AWaylandDisplayWithoutItsCompositorIsNamedAndExits2) {
    cmdcheck::ScratchDir scratch("probe-wayland");
    // A socket file that nobody listens on any longer.
    const std::string stale = scratch.P("wayland-stale");
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    const struct {
        std::string display;
        std::string says;
    } cases[] = {
        {"wayland-9", scratch.P("wayland-9") + ": No such file or directory"},
        {stale, stale + ": Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const Result r = RunProbe(
            {}, {"HOME=/tmp", "DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=" + c.display,
                 "XDG_RUNTIME_DIR=" + scratch.path().string()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("nvui-probe: the display cannot be reached: "), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(GuiProgram, BoxesAnswerFromTheEnvironment) {
    struct Case {
        const char* answer;
        unsigned type;
        int exitCode;
    } cases[] = {
        {"ok", nvui::kMbOk | nvui::kMbIconError, nvui::kIdOk},
        {"no", nvui::kMbYesNo, nvui::kIdNo},
        {"cancel", nvui::kMbYesNoCancel, nvui::kIdCancel},
        {"yes", nvui::kMbOkCancel, nvui::kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const Result r = RunProbe(
            {"box", std::to_string(c.type)},
            {"HOME=/tmp", "QT_QPA_PLATFORM=offscreen", std::string("NV_UI_ANSWER=") + c.answer});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find("message box \"nvui-probe\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Probe question"), std::string::npos) << r.err;
    }
}

// A user whose locale writes a decimal comma (German here, made with
// localedef in the scratch folder): Qt hands that locale to the C library,
// where strtod would read a sentence's "4631.1820" as 4631 and printf write
// "1,5" into a comma-separated file. Numbers keep their point; text stays
// in the user's locale.
TEST(GuiProgram, NumbersKeepTheirDecimalPointInACommaLocale) {
    cmdcheck::ScratchDir scratch("probe-locale");
    const cmdcheck::Outcome made = cmdcheck::Run(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", scratch.P("de_DE.UTF-8")},
        scratch.path());
    if (!std::filesystem::is_directory(scratch / "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale can be made here (Debian locales): " << made.text;
    const Result r =
        RunProbe({"numbers"}, {"HOME=/tmp", "QT_QPA_PLATFORM=offscreen",
                               "LOCPATH=" + scratch.path().string(), "LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("text de_DE.UTF-8, numbers 1.5 4631.1820\n"), std::string::npos) << r.err;
}

// A window that refuses every close, or a UI thread that never comes back
// to its loop: the signal still ends the program, saying why it ended so.
TEST(GuiProgram, ASignalEndsTheProgramWhateverItWaitsFor) {
    cmdcheck::ScratchDir scratch("probe-signal");
    for (const char* mode : {"refuse", "block"}) {
        SCOPED_TRACE(mode);
        cmdcheck::Options options;
        options.env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + scratch.path().string()};
        options.stopWhen = "probe ready";
        options.stopSignal = SIGTERM;
        const cmdcheck::Outcome out = cmdcheck::Run({NV_UI_PROBE, mode}, scratch.path(), options);
        EXPECT_EQ(out.status, 128 + SIGTERM) << out.text;
        EXPECT_NE(out.text.find("nvui-probe: SIGTERM: still not closed 1 s after the signal: "
                                "ending now"),
                  std::string::npos)
            << out.text;
    }
}

}  // namespace
