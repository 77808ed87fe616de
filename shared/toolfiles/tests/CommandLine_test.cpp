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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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
        {"0x10", "--x: \"0x10\" is not a number", 0},
        {"1,5", "--x: \"1,5\" is not a number", 0},
        {"-0", "", 0},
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
    using toolfiles::Digits;
    const struct {
        const char* text;
        Digits digits;
        const char* why;
        int64_t value;
    } whole[] = {
        {"2190", Digits::Decimal, "", 2190},
        {"+2190", Digits::Decimal, "", 2190},
        {"2190.5", Digits::Decimal, "--week: \"2190.5\" is not a whole number", 0},
        {"99999999999999", Digits::Decimal, "--week: 99999999999999 lies outside 1 to 2920", 0},
        {"99999999999999999999999", Digits::Decimal,
         "--week: 99999999999999999999999 lies outside 1 to 2920", 0},
        {"0x10", Digits::Decimal, "--week: \"0x10\" is not a whole number", 0},
        {" 12", Digits::Decimal, "--week: \" 12\" is not a whole number", 0},
        {"12 ", Digits::Decimal, "--week: \"12 \" is not a whole number", 0},
        {"", Digits::Decimal, "--week: \"\" is not a whole number", 0},
        {"-", Digits::Decimal, "--week: \"-\" is not a whole number", 0},
        {"1e3", Digits::Decimal, "--week: \"1e3\" is not a whole number", 0},
        {"1,5", Digits::Decimal, "--week: \"1,5\" is not a whole number", 0},
        // A leading zero is decimal, never octal.
        {"010", Digits::DecimalOrHex, "", 10},
        {"0x10", Digits::DecimalOrHex, "", 16},
        {"0X1f", Digits::DecimalOrHex, "", 31},
        {"1f", Digits::DecimalOrHex,
         "--week: \"1f\" is not a whole number (decimal, or hex after 0x)", 0},
        {"0x", Digits::DecimalOrHex,
         "--week: \"0x\" is not a whole number (decimal, or hex after 0x)", 0},
        {"-0x10", Digits::DecimalOrHex,
         "--week: \"-0x10\" is not a whole number (decimal, or hex after 0x)", 0},
        {"0xFFFFFFFFFFFFFFFFFF", Digits::DecimalOrHex,
         "--week: 0xFFFFFFFFFFFFFFFFFF lies outside 1 to 2920", 0},
        {"b68", Digits::Hex, "", 2920},
        {"0xB68", Digits::Hex, "", 2920},
        {"b69", Digits::Hex, "--week: b69 lies outside 1 to B68", 0},
        {"g1", Digits::Hex, "--week: \"g1\" is not a hex number", 0},
        {"+10", Digits::Hex, "--week: \"+10\" is not a hex number", 0},
    };
    for (const auto& c : whole) {
        SCOPED_TRACE(c.text);
        int64_t v = -99;
        std::string why;
        EXPECT_EQ(toolfiles::ParseInteger("--week", c.text, 1, 2920, &v, &why, c.digits),
                  *c.why == '\0');
        EXPECT_EQ(why, c.why);
        if (*c.why == '\0') {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Options and operands as every tool walks them: "--" ends the options, an
// option's value is never missing or empty, and its number is read strictly.
TEST(Arguments, OptionsOperandsAndValuesAreTakenOneWay) {
    const struct {
        std::vector<std::string> args;
        const char* walked;  // each argument: o(ption), f(ile), v(alue); or the refusal
    } cases[] = {
        {{"--week", "2190", "in", "out"}, "o:--week v:2190 f:in f:out"},
        {{"in", "--week", "2190", "out"}, "f:in o:--week v:2190 f:out"},
        {{"--", "-in", "--week"}, "f:-in f:--week"},
        {{"--quiet", "--", "--", "x"}, "o:--quiet f:-- f:x"},
        {{"-", "--quiet"}, "f:- o:--quiet"},
        {{"--offset", "-100"}, "o:--offset v:-100"},
        {{"--week"}, "--week needs a value"},
        {{"--week", ""}, "--week: the value is empty"},
        {{"--week", "0x10"}, "--week: \"0x10\" is not a whole number"},
        {{"--week", "nan"}, "--week: \"nan\" is not a whole number"},
        {{"--cn0", "nan"}, "--cn0: nan is not a finite number"},
        {{"--cn0", "101"}, "--cn0: 101 lies outside 0 to 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walked);
        toolfiles::Arguments args(c.args);
        std::string walked, why;
        bool refused = false;
        for (std::string a; !refused && args.Next(&a);) {
            walked += std::string(walked.empty() ? "" : " ") + (args.IsOption() ? "o:" : "f:") + a;
            if (!args.IsOption() || a == "--quiet") continue;
            std::string v;
            int64_t n = 0;
            double x = 0;
            const bool ok = a == "--week"  ? args.Integer(1, 2920, &n, &why)
                            : a == "--cn0" ? args.Real(0, 100, &x, &why)
                                           : args.Value(&v, &why);
            if (!ok) {
                walked = why;
                refused = true;
            } else {
                walked += " v:" + (a == "--week" ? std::to_string(n) : v);
            }
        }
        EXPECT_EQ(walked, c.walked);
    }
}

TEST(Shown, ANameShowsWhatItHoldsOnOneLine) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain name", "\"plain name\""},
        {"a\nb\r\t", "\"a\\nb\\r\\t\""},
        {"q\"\\", "\"q\\\"\\\\\""},
        {"\xed\x95\x9c", "\"\xed\x95\x9c\""},  // a Hangul syllable stays
        {"\xff\xc3(", "\"\\xff\\xc3(\""},
        {std::string("\0x", 2), "\"\\x00x\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(toolfiles::Shown(c.text), c.shown);
}

// Without its folder a tool refuses, naming the variable, rather than write
// to a shared place or the current folder.
TEST(Folders, AMissingTemporaryOrUserFolderIsNamedNotGuessed) {
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"TMPDIR", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    const struct {
        std::vector<std::pair<const char*, const char*>> env;  // nullptr: unset
        toolfiles::UserFolderKind kind;
        const char* user;  // the folder, or the start of why
        const char* temp;
    } cases[] = {
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", nullptr}, {"TMPDIR", nullptr}},
         toolfiles::UserFolderKind::Data,
         "/home/u/.local/share",
         "/tmp"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"TMPDIR", "/"}},
         toolfiles::UserFolderKind::Config,
         "/x/cfg",
         "/"},
        {{{"HOME", nullptr}, {"XDG_DATA_HOME", nullptr}, {"TMPDIR", "/nonexistent-tmp"}},
         toolfiles::UserFolderKind::Data,
         "neither XDG_DATA_HOME nor HOME",
         "TMPDIR=/nonexistent-tmp: no such folder"},
        {{{"HOME", "relative"}, {"XDG_CONFIG_HOME", "also/relative"}, {"TMPDIR", "/dev/null"}},
         toolfiles::UserFolderKind::Config,
         "neither XDG_CONFIG_HOME nor HOME",
         "TMPDIR=/dev/null: not a folder"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", nullptr}, {"TMPDIR", "."}},
         toolfiles::UserFolderKind::Data,
         "/home/u/.local/share",
         "TMPDIR=.: a relative path"},
        {{{"HOME", "/"}, {"XDG_DATA_HOME", ""}, {"TMPDIR", ""}},
         toolfiles::UserFolderKind::Data,
         "neither XDG_DATA_HOME nor HOME",
         "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        for (const auto& [name, value] : c.env) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        std::string folder, why;
        const bool user = toolfiles::UserFolder(c.kind, &folder, &why);
        EXPECT_EQ(user ? folder : why.substr(0, std::strlen(c.user)), c.user) << why;
        folder.clear();
        why.clear();
        const bool temp = toolfiles::TempFolder(&folder, &why);
        EXPECT_EQ(temp ? folder : why.substr(0, std::strlen(c.temp)), c.temp) << why;
        if (!temp) {
            EXPECT_NE(why.find("set TMPDIR to a folder"), std::string::npos) << why;
        }
    }
    for (const Saved& s : saved) {
        if (s.value)
            setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

// Files a test reads stay noted as inputs for the whole process: its folder
// stays until the process ends, so that no later test's file takes their
// inodes and is taken for an input.
class ScratchTest : public testing::Test {
protected:
    void SetUp() override {
        static const bool cleaned = [] {
            return std::atexit([] {
                       std::error_code ignored;
                       fs::remove_all(
                           fs::temp_directory_path() / ("commandline-" + std::to_string(getpid())),
                           ignored);
                   }) == 0;
        }();
        (void)cleaned;
        dir_ = fs::temp_directory_path() / ("commandline-" + std::to_string(getpid())) /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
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

// What stands in a lock file's place and is no lock file is refused and
// left as it was: a lock file is emptied and removed, and a FIFO, a folder,
// a link or another file's second name (whose bytes would be lost) is not
// one. A killed run's lock file is.
TEST_F(ScratchTest, WhatIsNoLockFileInItsPlaceIsRefusedAndKept) {
    const std::string out = (dir_ / "rec.iq1").string();
    const fs::path lock = dir_ / ".rec.iq1.lock";
    std::ofstream(dir_ / "notes.txt") << "keep me";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, "a FIFO"},
        {"folder", [&] { fs::create_directory(lock); }, "a folder"},
        {"link", [&] { fs::create_symlink("notes.txt", lock); }, "a link"},
        {"hard link", [&] { fs::create_hard_link(dir_ / "notes.txt", lock); },
         "a file with another name (a hard link)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const fs::file_status before = fs::symlink_status(lock);
        toolfiles::LockBeside held;
        std::string why;
        EXPECT_FALSE(held.Take(out, &why));
        EXPECT_EQ(why, lock.string() + ": " + c.says +
                           ", not a lock file: remove it or name another output");
        EXPECT_EQ(fs::symlink_status(lock).type(), before.type()) << "it was replaced";
        std::ifstream notes(dir_ / "notes.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "keep me");
        fs::remove(lock);
    }
    std::ofstream(lock) << "4242\n";  // a killed run's
    toolfiles::LockBeside held;
    std::string why;
    EXPECT_TRUE(held.Take(out, &why)) << why;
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

// A file holds what a read to its end finds, not what its size said before
// (a file that grows while read; here one whose size always reads 0): read
// whole, or refused once past the bound, never cut short.
TEST_F(ScratchTest, AFileIsReadToItsEndWithinTheBound) {
    const std::string growing = "/proc/self/status";
    std::string data, why;
    ASSERT_TRUE(toolfiles::ReadWholeFile(growing, 1 << 20, &data, &why, false)) << why;
    EXPECT_EQ(data.rfind("Name:", 0), 0u) << "cut short at the size first seen:\n" << data;
    EXPECT_FALSE(toolfiles::ReadWholeFile(growing, 10, &data, &why, false));
    EXPECT_EQ(why, growing + ": grew while it was read, past the 10 this program reads");
    // Read without being noted as an input: the program may save it again.
    std::ofstream(dir_ / "own.xml") << "<A/>";
    ASSERT_TRUE(toolfiles::ReadWholeFile((dir_ / "own.xml").string(), 100, &data, &why, false));
    EXPECT_EQ(data, "<A/>");
    toolfiles::OutputFile again((dir_ / "own.xml").string());
    EXPECT_TRUE(again.ok()) << again.error();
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
