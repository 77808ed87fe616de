// Numbers read strictly, a folder held by one run, standard output checked,
// and an input never taken as an output.
#include "CommandLine.h"
#include "InputFile.h"
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(Numbers, OnlyAWholeFiniteNumberInRangeIsTaken) {
    const struct {
        const char* text;
        const char* why;  // empty: taken
        double value;
    } cases[] = {
        {"1.5", "", 1.5},
        {"-2", "", -2},
        {"1e1", "", 10},
        {"abc", "--x: \"abc\" is not a number", 0},
        {"", "--x: \"\" is not a number", 0},
        {" 1", "--x: \" 1\" is not a number", 0},
        {"1.5x", "--x: \"1.5x\" is not a number", 0},
        {"nan", "--x: nan is not a finite number", 0},
        {"inf", "--x: inf is not a finite number", 0},
        {"1e300", "--x: 1e300 lies outside -10 to 10", 0},
        {"1e-300", "", 1e-300},
    };
    double v = 0;
    std::string why;
    EXPECT_FALSE(toolfiles::ParseReal("--x",
                                      std::string("1\0"
                                                  "2",
                                                  3),
                                      -10, 10, &v, &why))
        << "the whole text, a NUL in it too";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        std::string why;
        EXPECT_EQ(toolfiles::ParseReal("--x", c.text, -10, 10, &v, &why), *c.why == '\0');
        EXPECT_EQ(why, c.why);
        if (*c.why == '\0') {
            EXPECT_EQ(v, c.value);
        }
    }
    const struct {
        const char* text;
        bool hex;
        const char* why;
        int64_t value;
    } whole[] = {
        {"2190", false, "", 2190},
        {"2190.5", false, "--week: \"2190.5\" is not a whole number", 0},
        {"99999999999999", false, "--week: 99999999999999 lies outside 1 to 2920", 0},
        {"99999999999999999999999", false, "--week: 99999999999999999999999 lies outside 1 to 2920",
         0},
        {"0x10", false, "--week: \"0x10\" is not a whole number", 0},
        {"0x10", true, "", 16},
    };
    for (const auto& c : whole) {
        SCOPED_TRACE(c.text);
        int64_t v = -99;
        std::string why;
        EXPECT_EQ(toolfiles::ParseInteger("--week", c.text, 1, 2920, &v, &why, c.hex),
                  *c.why == '\0');
        EXPECT_EQ(why, c.why);
        if (*c.why == '\0') {
            EXPECT_EQ(v, c.value);
        }
    }
}

class ScratchTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("commandline-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ScratchTest, AFolderIsHeldByOneRunAtATime) {
    auto first = std::make_unique<toolfiles::FolderLock>();
    toolfiles::FolderLock second;
    std::string why;
    ASSERT_TRUE(first->Take(dir_.string(), "tool-a", &why)) << why;
    EXPECT_FALSE(second.Take(dir_.string(), "tool-b", &why));
    const std::string name = std::string(program_invocation_short_name).substr(0, 15);
    EXPECT_EQ(why, dir_.string() + ": in use by " + name + " (process " + std::to_string(getpid()) +
                       "); wait for it to end or use another folder");
    EXPECT_TRUE(fs::is_empty(dir_)) << "nothing is added to the folder";
    EXPECT_FALSE(second.Take((dir_ / "none").string(), "tool-b", &why));
    EXPECT_NE(why.find("none: cannot hold it for this run"), std::string::npos) << why;
    first.reset();
    EXPECT_TRUE(second.Take(dir_.string(), "tool-b", &why)) << "free once the first run ends";
}

// A link one run makes is held beside it; a run that was killed leaves its
// lock file behind, and that never blocks the next.
TEST_F(ScratchTest, APathIsHeldBesideItByOneRunAndAKilledRunNeverBlocks) {
    const std::string link = (dir_ / "gps0").string();
    const std::string lock = (dir_ / ".gps0.lock").string();
    const pid_t child = fork();
    if (child == 0) {
        toolfiles::LockBeside dying;
        std::string ignored;
        _exit(dying.Take(link, &ignored) ? 9 : 1);  // never released
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_TRUE(fs::exists(lock)) << "the killed run's file stays";

    toolfiles::LockBeside first, second;
    std::string why;
    ASSERT_TRUE(first.Take(link, &why)) << why;
    bool busy = false;
    EXPECT_FALSE(second.Take(link, &why, &busy));
    EXPECT_TRUE(busy);
    const std::string name = std::string(program_invocation_short_name).substr(0, 15);
    EXPECT_EQ(why, link + ": in use by " + name + " (process " + std::to_string(getpid()) + ")");
    std::ifstream held(lock);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}),
              std::to_string(getpid()) + "\n");
    first.Release();
    EXPECT_FALSE(fs::exists(lock)) << "an ended run takes its file away";
    EXPECT_TRUE(second.Take(link, &why)) << why;
    EXPECT_FALSE(second.Take((dir_ / "none" / "gps0").string(), &why, &busy));
    EXPECT_FALSE(busy);
    EXPECT_NE(why.find("none/.gps0.lock: "), std::string::npos) << why;
}

// An input of the run, by any name (a link, another path), is never replaced.
TEST_F(ScratchTest, AnInputIsNeverAnOutput) {
    std::ofstream(dir_ / "in.txt") << "input";
    fs::create_symlink("in.txt", dir_ / "link.txt");
    fs::create_hard_link(dir_ / "in.txt", dir_ / "hard.txt");
    std::string data, why;
    ASSERT_TRUE(toolfiles::ReadWholeFile((dir_ / "in.txt").string(), 100, &data, &why)) << why;
    EXPECT_EQ(data, "input");
    for (const char* name : {"in.txt", "link.txt", "hard.txt"}) {
        SCOPED_TRACE(name);
        toolfiles::OutputFile out((dir_ / name).string());
        EXPECT_FALSE(out.ok());
        EXPECT_NE(out.error().find("an input of this run"), std::string::npos) << out.error();
        EXPECT_FALSE(toolfiles::WritableTarget((dir_ / name).string(), &why));
    }
    std::ifstream in(dir_ / "in.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "input");
}

TEST_F(ScratchTest, WhatIsNotAFileIsRefusedAtOnceAndASizeBeforeReading) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::ofstream(dir_ / "big") << std::string(101, 'x');
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {(dir_ / "fifo").string(), ": a FIFO, not a file"},
        {"/dev/null", "/dev/null: a device, not a file"},
        {dir_.string(), ": a folder, not a file"},
        {(dir_ / "none").string(), ": no such file"},
        {(dir_ / "big").string(), "big: 101 bytes, more than the 100 this program reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string data, why;
        EXPECT_FALSE(toolfiles::ReadWholeFile(c.path, 100, &data, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    for (const char* device : {"/dev/null", "/dev/full"}) {
        toolfiles::OutputFile out(device);
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.reason(), "a device, not a file");
    }
}

TEST(FinishOutput, AFullStandardOutputIsAFailure) {
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t child = fork();
        if (child == 0) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            dup2(err[1], 2);
            std::printf("%s\n", std::string(large ? 100000 : 10, 'x').c_str());
            _exit(toolfiles::FinishOutput("tool", 0));
        }
        close(err[1]);
        char text[256] = {};
        ssize_t n = 0, got = 0;
        while ((n = read(err[0], text + got, sizeof text - 1 - size_t(got))) > 0) got += n;
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(std::string(text).find("tool: standard output cannot be written"),
                  std::string::npos)
            << text;
    }
}

// A stop signal sent to the process while another thread runs waits, whole,
// for the thread that looks; none is lost and none ends the process.
TEST(StopSignals, ASignalToTheProcessWaitsForTheThreadThatLooks) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        {
            toolfiles::StopSignals stop;
            EXPECT_EQ(stop.Take(), 0) << "none came yet";
            std::thread other([signal] {
                sigset_t mask;
                pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                EXPECT_TRUE(sigismember(&mask, signal)) << "a later thread never takes it";
                kill(getpid(), signal);
            });
            other.join();
            EXPECT_EQ(stop.Wait(10000), signal);
            EXPECT_EQ(stop.Take(), 0) << "taken once";
        }
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        EXPECT_FALSE(sigismember(&mask, signal)) << "let through again at its end";
    }
}

}  // namespace
