// BROV_V6 as a process: its usage ends it with 1, and a second copy ends with
// the duplicate box while the first runs on. Each run has folders of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Program : public ::testing::Test {
protected:
    Program() {
        char pattern[] = "/tmp/brovv6progXXXXXX";
        base_ = mkdtemp(pattern);
        for (const char* dir : {"run", "usb", "windows", "prog"}) fs::create_directory(base_ / dir);
        fs::permissions(base_ / "usb", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Program() override {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    // Starts BROV_V6 with the arguments; its standard error goes to errFile.
    pid_t Launch(const std::vector<std::string>& arguments, const std::string& errFile) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("NV_UI_ANSWER", "ok", 1);
            setenv("XDG_RUNTIME_DIR", (base_ / "run").c_str(), 1);
            setenv("BROV_USB_DIR", (base_ / "usb").c_str(), 1);
            setenv("NV_WINDOWS_DIR", (base_ / "windows").c_str(), 1);
            if (chdir((base_ / "prog").c_str()) != 0) _exit(126);
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(BROV_V6_EXE)};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(BROV_V6_EXE, argv.data());
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }
    // The exit status, or -1 when it did not end within the limit.
    int Wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path base_;
    std::vector<pid_t> started_;
};

}  // namespace

// A usage error, or a settings file that cannot be one: a box says so and
// the run ends with 1. A FIFO in the settings file's place once held the
// start for good, waiting for a reader.
TEST_F(Program, UsageAndSettingsFileRefusalsEndWithOne) {
    struct Case {
        std::vector<std::string> arguments;
        const char* fifo;  // made in the program's folder for the run, or null
        const char* shown;
    };
    const Case cases[] = {
        {{"-ini"}, nullptr, "Usage : brov_v5.exe [-ini INI-file]"},
        {{"/ini", "x.ini"}, nullptr, "Usage : brov_v5.exe [-ini INI-file]"},
        {{"-ini", "no/dir/x.ini"}, nullptr, "no/dir/x.ini open failure!"},
        {{}, "BROV_V6_My.INI", "BROV_V6_My.INI: a FIFO, not a file"},
        {{"-ini", "pipe.ini"}, "pipe.ini", "pipe.ini: a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? c.fifo : c.arguments.back());
        const fs::path fifo = base_ / "prog" / (c.fifo ? c.fifo : "");
        if (c.fifo) {
            fs::remove(fifo);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        const std::string err = (base_ / "err.txt").string();
        EXPECT_EQ(Wait(Launch(c.arguments, err)), 1) << Read(err);
        EXPECT_NE(Read(err).find(c.shown), std::string::npos) << Read(err);
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(fifo)) << "left as it was";
            fs::remove(fifo);
        }
    }
    EXPECT_TRUE(fs::is_empty(base_ / "windows")) << "nothing saved";
}

TEST_F(Program, ASecondCopyEndsAndTheFirstRunsOn) {
    const std::string firstErr = (base_ / "first.txt").string();
    const pid_t first = Launch({}, firstErr);
    // The first copy holds the lock once it has made its settings file.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(base_ / "prog" / "BROV_V6_My.INI") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(base_ / "prog" / "BROV_V6_My.INI")) << Read(firstErr);
    const std::string secondErr = (base_ / "second.txt").string();
    EXPECT_EQ(Wait(Launch({}, secondErr)), 1);
    EXPECT_NE(Read(secondErr).find("Duplicate execution is not allowed!"), std::string::npos)
        << Read(secondErr);
    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first copy runs on";
}
