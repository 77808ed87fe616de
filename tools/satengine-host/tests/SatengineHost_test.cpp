// satengine-host end to end: the engine starts on a copy of the default
// engine folder, a reader on the virtual serial port sees the banner, and
// SIGINT stops the engine cleanly, leaving its saved files behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CmdCheck.h"
#include "CommandLine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // the host's standard output and error
    std::string text;

    // Reads output until it holds needle or the time runs out.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find(needle) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return text.find(needle) != std::string::npos;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        while (WaitFor("\x01", 100ms)) {
        }
        return status;
    }
};

Child Spawn(const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

class SatengineHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("satengine-host-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { cmdcheck::RemoveAll(dir_); }
    fs::path dir_;
};

// The engine writes its banner once, with its first output, and the port
// drops what was written before a reader opened it: the engine's clock
// stands at the first sample until the test has the port open, so the
// banner comes after the open however late the test gets to it.
TEST_F(SatengineHostTest, ReaderOnTheVirtualPortSeesTheBannerAndSigintStopsCleanly) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const fs::path link = dir_ / "gps0";
    Child host = Spawn({NV_SATENGINE_HOST, "--port-link", link.string(), "--recording",
                        NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", "--clock", "lockstep",
                        "--wait-reader", "600", engine.string()});
    ASSERT_TRUE(host.WaitFor("virtual port " + link.string(), 60s)) << host.text;

    const int port = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << "cannot open " << link;
    termios raw{};
    tcgetattr(port, &raw);
    cfmakeraw(&raw);
    tcsetattr(port, TCSANOW, &raw);
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (seen.find("$PNVDC,REC") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{port, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(port, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
    close(port);
    EXPECT_NE(seen.find("NOR-VELANT Version"), std::string::npos) << "port gave: " << seen;
    EXPECT_NE(seen.find("$PNVDC,REC,1,0"), std::string::npos)
        << "the opening IDLEOFF is answered: " << seen;

    ASSERT_EQ(kill(host.pid, SIGINT), 0);
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << host.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host.text;
    EXPECT_NE(host.text.find(std::string(strsignal(SIGINT)) + ", stopping the engine"),
              std::string::npos)
        << "stopped by the signal, not by the recording's end: " << host.text;
    EXPECT_NE(host.text.find("engine stopped"), std::string::npos) << host.text;
    // The folder holds no position and the engine cannot fix yet: once the
    // automatic mode's first pass has found the position unknown, the time is
    // not kept over the next start; a stop before that pass saves it.
    if (fs::exists(engine / "timestamp.XML")) {
        std::ifstream saved(engine / "timestamp.XML");
        const std::string xml((std::istreambuf_iterator<char>(saved)), {});
        EXPECT_NE(xml.find("INITIAL-TIME"), std::string::npos) << xml;
    }
    EXPECT_TRUE(fs::is_directory(engine / "log")) << "the PATH folder";
}

// A first run on a fresh folder leaves its user nothing to act on: no error
// line, and each saved file it finds no copy of yet is named as such.
TEST_F(SatengineHostTest, AFirstRunLogsNoErrorAndNamesTheSavedFilesNotThereYet) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    Child host = Spawn({NV_SATENGINE_HOST, "--port-link", (dir_ / "gps0").string(), "--seconds",
                        "1", engine.string()});
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << host.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host.text;
    EXPECT_EQ(host.text.find(" ERR "), std::string::npos) << host.text;
    EXPECT_EQ(host.text.find("(-31)"), std::string::npos) << host.text;
    for (const char* name : {"lastpos", "drift", "timestamp"}) {
        EXPECT_NE(host.text.find("No \"\\" + std::string(name) +
                                 ".XML\" saved yet: nothing read from it, as on a first start"),
                  std::string::npos)
            << name << "\n"
            << host.text;
    }
}

TEST_F(SatengineHostTest, SigtermStopsAsWell) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    Child host =
        Spawn({NV_SATENGINE_HOST, "--port-link", (dir_ / "gps1").string(), engine.string()});
    ASSERT_TRUE(host.WaitFor("running", 20s)) << host.text;
    ASSERT_EQ(kill(host.pid, SIGTERM), 0);
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << host.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host.text;
}

// Two runs on different engine folders with one port link: the second
// leaves the first's link alone and names its holder; a run killed outright
// leaves a lock file that never blocks the next.
TEST_F(SatengineHostTest, ASecondRunNeverRepointsTheFirstsPortLink) {
    const fs::path link = dir_ / "gps0";
    for (const char* name : {"a", "b"})
        fs::copy(NV_DEFAULT_ENGINE_FOLDER, dir_ / name, fs::copy_options::recursive);
    Child first = Spawn({NV_SATENGINE_HOST, "--port-link", link.string(), (dir_ / "a").string()});
    ASSERT_TRUE(first.WaitFor("running", 20s)) << first.text;
    const fs::path slave = fs::read_symlink(link);

    Child second = Spawn({NV_SATENGINE_HOST, "--port-link", link.string(), (dir_ / "b").string()});
    const bool refused = second.WaitFor("in use", 20s);
    if (!refused) kill(second.pid, SIGKILL);
    int status = second.Wait();
    ASSERT_TRUE(refused) << second.text;
    ASSERT_TRUE(WIFEXITED(status)) << second.text;
    EXPECT_EQ(WEXITSTATUS(status), 2) << second.text;
    EXPECT_NE(second.text.find(link.string() + ": in use by satengine-host (process " +
                               std::to_string(first.pid) + ")"),
              std::string::npos)
        << second.text;
    EXPECT_EQ(fs::read_symlink(link), slave) << "the first run's link was re-pointed";

    ASSERT_EQ(kill(first.pid, SIGKILL), 0);
    first.Wait();
    ASSERT_TRUE(fs::exists(dir_ / ".gps0.lock")) << "a killed run leaves its lock file";
    Child third = Spawn({NV_SATENGINE_HOST, "--port-link", link.string(), (dir_ / "b").string()});
    ASSERT_TRUE(third.WaitFor("running", 20s)) << third.text;
    EXPECT_NE(third.text.find("virtual port " + link.string()), std::string::npos) << third.text;
    ASSERT_EQ(kill(third.pid, SIGTERM), 0);
    status = third.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << third.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << third.text;
    EXPECT_FALSE(fs::exists(link)) << "a run that ends takes its link away";
    EXPECT_FALSE(fs::exists(dir_ / ".gps0.lock")) << "and its lock";
}

// Two runs that share a device root share its default port link: the second
// cannot link its port, so it stops instead of running unreachable.
TEST_F(SatengineHostTest, ASecondRunOnTheSameDeviceRootStopsWithoutAPortLink) {
    const fs::path root = dir_ / "root";
    fs::create_directories(root);
    for (const char* name : {"a", "b"})
        fs::copy(NV_DEFAULT_ENGINE_FOLDER, root / name, fs::copy_options::recursive);
    Child first = Spawn({NV_SATENGINE_HOST, "--device-root", root.string(), (root / "a").string()});
    ASSERT_TRUE(first.WaitFor("running", 20s)) << first.text;

    Child second =
        Spawn({NV_SATENGINE_HOST, "--device-root", root.string(), (root / "b").string()});
    const bool refused = second.WaitFor("could not be linked", 20s);
    if (!refused) kill(second.pid, SIGKILL);
    const int status = second.Wait();
    ASSERT_TRUE(refused) << second.text;
    ASSERT_TRUE(WIFEXITED(status)) << second.text;
    EXPECT_NE(WEXITSTATUS(status), 0) << second.text;
    EXPECT_EQ(second.text.find("running"), std::string::npos) << second.text;

    ASSERT_EQ(kill(first.pid, SIGTERM), 0);
    first.Wait();
}

// Careless command lines and files: each is refused with the file or option
// and the reason, and leaves nothing in the scratch folder it runs from (a
// case whose engine starts may leave its log in its own engine folder).
TEST_F(SatengineHostTest, BadArgumentsAndFoldersFailWithAReason) {
    const std::string engine = (dir_ / "engine").string();
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, dir_ / "ran-port", fs::copy_options::recursive);
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, dir_ / "ran-state", fs::copy_options::recursive);
    fs::create_directories(dir_ / "ran-state" / "timestamp.XML");  // where the state must go
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, dir_ / "read-only", fs::copy_options::recursive);
    fs::permissions(dir_ / "read-only",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::permissions(dir_, fs::perms::all);  // for the unprivileged user
    fs::create_directories(dir_ / "empty");
    // The link's lock cannot be made there, whoever runs it: a folder in its place.
    fs::create_directories(dir_ / "locked" / ".gps0.lock");
    fs::copy(NV_GPS_DATA_DIR "/circle-dynamic-1s.iq1", dir_ / "untimed.iq1");
    fs::create_directories(dir_ / "untimed.iq1.time");
    // A FIFO as the sidecar once held the host for good, signals and all.
    fs::copy(NV_GPS_DATA_DIR "/circle-dynamic-1s.iq1", dir_ / "piped.iq1");
    ASSERT_EQ(mkfifo((dir_ / "piped.iq1.time").c_str(), 0600), 0);
    std::ofstream(dir_ / "bad.22n") << "not a navigation file\n";
    std::ofstream(dir_ / "plain.txt") << "a file\n";
    fs::create_symlink("plain.txt", dir_ / "receiver");
    const std::string recording = NV_GPS_DATA_DIR "/lausanne-static-46s.iq1";
    const std::string of2010 = NV_GPS_DATA_DIR "/brdc1820.10n";  // another year than the recording
    auto saveStateIn = [&](const fs::path& folder) {
        return std::vector<std::string>{
            NV_SATENGINE_HOST, "--save-state", "--recording",
            recording,         "--ephemeris",  NV_GPS_DATA_DIR "/brdc0010.22n",
            "--position",      "46.5,6.6,500", "--clock",
            "playback",        folder.string()};
    };
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;
        bool unprivileged = false;  // file permissions hold for root too
    };
    const Case cases[] = {
        {{NV_SATENGINE_HOST, (dir_ / "missing").string()}, 2, "does not exist"},
        {{NV_SATENGINE_HOST, (dir_ / "plain.txt").string()}, 2, "plain.txt is not a folder"},
        {{NV_SATENGINE_HOST, (dir_ / "empty").string()}, 2, "holds no readable SkyvaneEngine.xml"},
        {{NV_SATENGINE_HOST, "--device-root", (dir_ / "plain.txt").string(), engine},
         2,
         "plain.txt is not a folder"},
        {{NV_SATENGINE_HOST, "--frobnicate"}, 2, "unknown option"},
        {{NV_SATENGINE_HOST, "--seconds", "x"}, 2, "whole number"},
        {{NV_SATENGINE_HOST, "--library", (dir_ / "none.so").string(), engine},
         2,
         "cannot load the engine"},
        {{NV_SATENGINE_HOST, "--help"}, 0, "usage: satengine-host"},
        {{NV_SATENGINE_HOST, "--clock", "fast"}, 2, "real, playback or lockstep"},
        {{NV_SATENGINE_HOST, "--wait-reader", "-1"}, 2, "--wait-reader needs seconds"},
        {{NV_SATENGINE_HOST, "--fault", "overrun"}, 2, "NAME@SECONDS"},
        {{NV_SATENGINE_HOST, "--fault", "meltdown@3", engine}, 2, "unknown fault meltdown"},
        {{NV_SATENGINE_HOST, "--week", "2190", engine}, 2, "go together"},
        {{NV_SATENGINE_HOST, "--week", "5000", "--tow", "0", engine},
         2,
         "GPS week 5000 lies outside weeks 1 to 2920"},
        {{NV_SATENGINE_HOST, "--week", "0", "--tow", "0", engine},
         2,
         "GPS week 0 lies outside weeks 1 to 2920"},
        {{NV_SATENGINE_HOST, "--clock", "playback", engine}, 2, "needs a --recording"},
        {{NV_SATENGINE_HOST, "--clock", "lockstep", engine}, 2, "needs a --recording"},
        {{NV_SATENGINE_HOST, "--pace-reader", engine}, 2, "--pace-reader needs --clock lockstep"},
        {{NV_SATENGINE_HOST, "--recording", (dir_ / "none.iq1").string(), engine},
         2,
         "none.iq1: no such file"},
        {{NV_SATENGINE_HOST, "--recording", dir_.string(), engine},
         2,
         dir_.string() + ": a folder, not a file"},
        {{NV_SATENGINE_HOST, "--recording", dir_.string(), (dir_ / "e").string()},
         2,
         "e does not exist"},
        {{NV_SATENGINE_HOST, "--recording", (dir_ / "untimed.iq1").string(), engine},
         2,
         "untimed.iq1.time: a folder, not a time sidecar"},
        {{NV_SATENGINE_HOST, "--recording", (dir_ / "piped.iq1").string(), engine},
         2,
         "piped.iq1.time: a FIFO, not a file"},
        {{NV_SATENGINE_HOST, "--ephemeris", (dir_ / "none.22n").string(), engine}, 2, "none.22n"},
        {{NV_SATENGINE_HOST, "--ephemeris", (dir_ / "empty").string(), engine},
         2,
         "empty: a folder, not a file"},
        {{NV_SATENGINE_HOST, "--path", "\\..\\..\\x\\", engine},
         2,
         "climbs out of the device root"},
        {{NV_SATENGINE_HOST, "--ephemeris", (dir_ / "bad.22n").string(), engine},
         2,
         "ephemeris file " + (dir_ / "bad.22n").string()},
        {{NV_SATENGINE_HOST, "--ephemeris"}, 2, "--ephemeris needs a file"},
        {{NV_SATENGINE_HOST, "--start", "warm"}, 2, "auto, autonomous, hot or aided"},
        {{NV_SATENGINE_HOST, "--position", "46.5,6.6"}, 2, "LAT,LON,HEIGHT"},
        {{NV_SATENGINE_HOST, "--position", "95,6.6,500"}, 2, "LAT,LON,HEIGHT"},
        {{NV_SATENGINE_HOST, "--start", "autonomous", "--position", "46.5,6.6,500", engine},
         2,
         "takes no --ephemeris, --almanac or --position"},
        {{NV_SATENGINE_HOST, "--start", "autonomous", "--almanac", NV_GPS_DATA_DIR "/brdc0010.22n",
          engine},
         2,
         "takes no --ephemeris, --almanac or --position"},
        {{NV_SATENGINE_HOST, "--almanac"}, 2, "--almanac needs a file"},
        {{NV_SATENGINE_HOST, "--almanac", (dir_ / "bad.22n").string(), engine},
         2,
         "almanac file " + (dir_ / "bad.22n").string()},
        {{NV_SATENGINE_HOST, "--start", "aided", "--position", "46.5,6.6,500", engine},
         2,
         "--start aided needs --recording"},
        {{NV_SATENGINE_HOST, "--start", "aided", "--recording", recording, "--ephemeris", of2010,
          "--position", "46.5,6.6,500", engine},
         2,
         "brdc1820.10n holds no record within 2 hours of the recording's first sample (GPS week "
         "2190, 554400 s)"},
        {{NV_SATENGINE_HOST, "--save-state", "--recording", recording, "--ephemeris", of2010,
          "--position", "46.5,6.6,500", engine},
         2,
         "its records span GPS week 1590"},
        {{NV_SATENGINE_HOST, "--recording", recording, "--almanac", of2010, engine},
         2,
         "almanac file " NV_GPS_DATA_DIR "/brdc1820.10n holds no record within 2 hours"},
        {{NV_SATENGINE_HOST, "--start", "hot", engine}, 2, "holds no timestamp.XML"},
        {{NV_SATENGINE_HOST, "--save-state", "--position", "46.5,6.6,500", engine},
         2,
         "--save-state needs --recording"},
        {{NV_SATENGINE_HOST, "--save-state", "--start", "hot", engine}, 2, "and no --start"},
        {{NV_SATENGINE_HOST, "--port-link", (dir_ / "no" / "gps0").string(), engine},
         2,
         "gps0: no folder"},
        {{NV_SATENGINE_HOST, "--port-link", (dir_ / "plain.txt").string(), engine},
         2,
         "plain.txt: exists and is not a link"},
        // A user's own link (to a real receiver) is not an older run's port.
        {{NV_SATENGINE_HOST, "--port-link", (dir_ / "receiver").string(), engine},
         2,
         "receiver: a link to plain.txt, not to a port (it is not replaced)"},
        // The engine starts, and what it cannot do stops it with the reason.
        {{NV_SATENGINE_HOST, "--port-link", (dir_ / "locked" / "gps0").string(), "--seconds", "5",
          (dir_ / "ran-port").string()},
         1,
         "could not be linked at " + (dir_ / "locked" / "gps0").string()},
        {saveStateIn(dir_ / "ran-state"), 1,
         "the engine could not write " + (dir_ / "ran-state" / "timestamp.XML").string() +
             ": a folder, not a file"},
        {saveStateIn(dir_ / "read-only"), 2, "read-only cannot be written", true},
    };
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto before = cmdcheck::Listing(dir_);
        cmdcheck::Options options;
        options.unprivileged = c.unprivileged;
        // the state runs play 46 s of signal: a hang net, never a slow build
        options.limit *= NV_ENGINE_SLOWDOWN;
        const cmdcheck::Outcome run = cmdcheck::Run(c.args, dir_, options);
        if (!run.notRun.empty()) {
            notRun += "\n" + c.says + ": " + run.notRun;
            continue;
        }
        EXPECT_EQ(run.status, c.exitStatus) << run.text;
        EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
        auto after = cmdcheck::Listing(dir_);
        std::erase_if(after, [](const std::string& name) { return name.rfind("ran-", 0) == 0; });
        auto expected = before;
        std::erase_if(expected, [](const std::string& name) { return name.rfind("ran-", 0) == 0; });
        EXPECT_EQ(after, expected) << "a refused run leaves nothing behind";
    }
    if (!notRun.empty()) GTEST_SKIP() << "cases not run:" << notRun;
}

// A run killed outright in a save leaves the save's temporary; the next run
// that holds the folder removes those of the engine's own files, and a run
// refused because another holds the folder removes nothing.
TEST_F(SatengineHostTest, AStartRemovesWhatInterruptedSavesLeft) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const std::vector<std::string> stale = {".ephemeris.nv.Ab12Cd", ".lastpos.XML.x9Y8z7",
                                            ".timestamp.XML.000000", ".drift.XML.qQwWeE"};
    const std::vector<std::string> others = {".notes.txt.abcdef", ".lastpos.XML.tmp"};
    for (const auto& names : {stale, others})
        for (const std::string& name : names) std::ofstream(engine / name) << "part";
    const std::vector<std::string> hot = {NV_SATENGINE_HOST, "--start", "hot", engine.string()};
    {
        toolfiles::FolderLock held;
        std::string why;
        ASSERT_TRUE(held.Take(engine.string(), "test", &why)) << why;
        const cmdcheck::Outcome busy = cmdcheck::Run(hot, dir_);
        EXPECT_EQ(busy.status, 2) << busy.text;
        for (const std::string& name : stale)
            EXPECT_TRUE(fs::exists(engine / name)) << name << " while another holds the folder";
    }
    const cmdcheck::Outcome run = cmdcheck::Run(hot, dir_);
    EXPECT_EQ(run.status, 2) << "no saved state for a hot start: " << run.text;
    EXPECT_NE(run.text.find("removed what interrupted saves left in " + engine.string() + ": " +
                            ".drift.XML.qQwWeE, .ephemeris.nv.Ab12Cd, .lastpos.XML.x9Y8z7, "
                            ".timestamp.XML.000000"),
              std::string::npos)
        << run.text;
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(engine / name)) << name;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(engine / name)) << name;
}

// With --seconds beyond the recording, the recording's end stops the engine,
// which asks for no capture past it; the board says the end once, as news.
TEST_F(SatengineHostTest, TheRecordingsEndStopsTheEngineBeforeATimeLimitBeyondIt) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const cmdcheck::Outcome run =
        cmdcheck::Run({NV_SATENGINE_HOST, "--recording", NV_GPS_DATA_DIR "/circle-dynamic-1s.iq1",
                       "--clock", "playback", "--seconds", "60", engine.string()},
                      dir_);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(
        run.text.find(
            "circle-dynamic-1s.iq1 ended after 1.0 s of signal (before --seconds 60), stopping"),
        std::string::npos)
        << run.text;
    std::string log;
    for (const auto& entry : fs::directory_iterator(engine / "log")) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.find("NvxDriver") != std::string::npos) log += line + "\n";
        }
    }
    EXPECT_EQ(log.find("ERR"), std::string::npos) << log;
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// --path names a device folder: the host makes and shows the folder the
// engine writes to, which is the existing one whatever the case of the name.
TEST_F(SatengineHostTest, TheOutputFolderIsTheOneTheEngineWritesTo) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    fs::create_directories(engine / "Logs");
    const cmdcheck::Outcome run =
        cmdcheck::Run({NV_SATENGINE_HOST, "--path", "\\LOGS", "--recording",
                       NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", "--clock", "lockstep",
                       "--wait-reader", "0", "--seconds", "1", engine.string()},
                      dir_);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("output " + (engine / "Logs").string() + "/\n"), std::string::npos)
        << run.text;
    EXPECT_FALSE(fs::exists(engine / "LOGS")) << "a second folder the engine never writes to";
    EXPECT_FALSE(fs::is_empty(engine / "Logs")) << "the engine's log files go where the host said";
}

// Every satellite's record goes in, as ephemeris and as an almanac at the
// broadcast almanac's scales.
TEST_F(SatengineHostTest, EphemerisAndAlmanacOfABroadcastFileAreHandedToTheEngine) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const std::string file = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";
    Child host = Spawn({NV_SATENGINE_HOST, "--seconds", "1", "--ephemeris", file, "--almanac", file,
                        engine.string()});
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << host.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host.text;
    for (const char* kind : {"ephemeris records", "almanac entries"}) {
        SCOPED_TRACE(kind);
        const size_t line = host.text.find(std::string(kind) + " ");
        ASSERT_NE(line, std::string::npos) << host.text;
        const size_t at = host.text.rfind("the engine took ", line);
        ASSERT_NE(at, std::string::npos) << host.text;
        unsigned taken = 0, total = 0;
        ASSERT_EQ(std::sscanf(host.text.c_str() + at, "the engine took %u of %u", &taken, &total),
                  2)
            << host.text;
        EXPECT_EQ(total, 32u) << "one record for each satellite of the 422\n" << host.text;
        EXPECT_EQ(taken, total) << host.text;
    }
}

// Aiding the engine takes none of would leave a start that looks aided to
// run without it: the run fails, naming the file and the refusals.
TEST_F(SatengineHostTest, AidingTheEngineTakesNoneOfFailsTheRunNamingTheFile) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const std::string file = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";
    const struct {
        const char* option;
        std::string says;
    } cases[] = {
        {"--ephemeris",
         "the engine took none of the 32 ephemeris records from " + file + " (refused: PRN 1 (-5)"},
        {"--almanac", "the engine took none of the 32 almanac entries made from " + file +
                          " (refused: PRN 1 (-8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const cmdcheck::Outcome run =
            cmdcheck::Run({NV_SATENGINE_HOST, "--library", NV_REFUSING_AIDING_LIBRARY, "--seconds",
                           "1", c.option, file, engine.string()},
                          dir_);
        EXPECT_EQ(run.status, 1) << run.text;
        EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("running; SIGINT"), std::string::npos)
            << "ran on without its aiding\n"
            << run.text;
    }
}

TEST_F(SatengineHostTest, TheSimulatedBoardIsBroughtUpOrItsFailureStopsTheEngineCleanly) {
    struct Case {
        const char* board;  // empty: the default
        int exitStatus;
        const char* says;
    };
    const Case cases[] = {
        {"", 0, "Board ZELPA, RF chip ZELPA"},
        {"NVX7600", 0, "Board NVX7600, RF chip NVA1400"},
        // A board the engine knows by id but has no descriptor for: the
        // engine would do nothing until stopped.
        {"0x02120106", 1, "Failed to initialize hardware sub-system (-4108)"},
        {"NOBOARD", 2, "unknown board NOBOARD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const fs::path engine = dir_ / (std::string("engine") + c.board);
        fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
        // In lockstep: two seconds of engine time, however long the machine takes.
        std::vector<std::string> args = {NV_SATENGINE_HOST,
                                         "--recording",
                                         NV_GPS_DATA_DIR "/lausanne-static-46s.iq1",
                                         "--clock",
                                         "lockstep",
                                         "--wait-reader",
                                         "0",
                                         "--seconds",
                                         "2"};
        if (c.board[0] != '\0') args.insert(args.end(), {"--board", c.board});
        args.push_back(engine.string());
        Child host = Spawn(args);
        const int status = host.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << host.text;
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << host.text;
        EXPECT_NE(host.text.find(c.says), std::string::npos) << host.text;
        if (c.exitStatus != 2) {
            EXPECT_NE(host.text.find("engine stopped"), std::string::npos) << host.text;
        }
    }
}

// A configuration the engine's reader refuses is named with its line and
// what is wrong, before an engine exists to stop and save a state of nothing.
TEST_F(SatengineHostTest, AFailingConfigurationIsReportedAndExitsNonZero) {
    const fs::path engine = dir_ / "engine";
    fs::create_directories(engine);
    std::ofstream(engine / "SkyvaneEngine.xml") << "<NORVELANT>\n x\n</NORVELANT>\n";
    Child host = Spawn({NV_SATENGINE_HOST, "--seconds", "1", engine.string()});
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << host.text;
    EXPECT_NE(host.text.find((engine / "SkyvaneEngine.xml").string() +
                             " line 2: a character out of place"),
              std::string::npos)
        << host.text;
    EXPECT_EQ(cmdcheck::Listing(engine), std::vector<std::string>{"SkyvaneEngine.xml"})
        << "no saved state, no log";
    // A companion cut short, in any case of its name, is refused the same way.
    fs::remove(engine / "SkyvaneEngine.xml");
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    fs::rename(engine / "hw.xml", engine / "HW.XML");
    std::ofstream(engine / "HW.XML", std::ios::trunc) << "<NORVELANT>\n  <HARDWARE>\n    <TCXO>";
    Child cut = Spawn({NV_SATENGINE_HOST, "--seconds", "1", engine.string()});
    const int cutStatus = cut.Wait();
    ASSERT_TRUE(WIFEXITED(cutStatus));
    EXPECT_EQ(WEXITSTATUS(cutStatus), 2) << cut.text;
    EXPECT_NE(cut.text.find((engine / "HW.XML").string() + " line 3: "), std::string::npos)
        << cut.text;
}

}  // namespace

namespace {

// A recording played faster than real time: the engine clock starts at the
// first sample's GPS time (GPS - 18 s as UTC in the log), the faults fire on
// engine time, and the recording's end is reported, not fatal.
TEST_F(SatengineHostTest, PlaysARecordingInPlaybackTimeWithFaults) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    Child host =
        Spawn({NV_SATENGINE_HOST, "--recording", NV_GPS_DATA_DIR "/lausanne-static-46s.iq1",
               "--clock", "playback", "--speed", "4", "--fault", "overrun@2", "--fault",
               "counter-zero@3", "--seconds", "2", engine.string()});
    const int status = host.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << host.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host.text;
    EXPECT_NE(host.text.find("from GPS week 2190, 554400.000000000 s"), std::string::npos)
        << host.text;
    EXPECT_NE(host.text.find("2022/01/01 09:59:4"), std::string::npos)
        << "the engine's clock: " << host.text;
    EXPECT_NE(host.text.find("fault overrun at 2.0 s"), std::string::npos) << host.text;
    EXPECT_NE(host.text.find("fault counter-zero at 3.0 s"), std::string::npos) << host.text;
    EXPECT_NE(host.text.find("engine stopped"), std::string::npos) << host.text;
}

}  // namespace

namespace {

// Recordings and files the user got wrong: each refused with its name and
// exit status 2 before the engine starts.
TEST_F(SatengineHostTest, BadRecordingsSidecarsAndRinexFilesAreRefusedByName) {
    const std::string excerpt = NV_GPS_DATA_DIR "/lausanne-static-46s.iq1";
    const fs::path truncated = dir_ / "truncated.iq1";
    {
        std::ifstream in(excerpt, std::ios::binary);
        std::vector<char> bytes(256001);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(truncated, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path badTime = dir_ / "badtime.iq1";
    std::ofstream(badTime, std::ios::binary) << std::string(1024, '\x55');
    std::ofstream(badTime.string() + ".time") << "format=iq1\ngps_week=2190\ngps_seconds=604800\n";
    const fs::path observation = dir_ / "obs.22o";
    std::ofstream(observation)
        << "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
           "                                                            END OF HEADER\n";
    const std::string engine = NV_DEFAULT_ENGINE_FOLDER;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--recording", truncated.string()},
         truncated.string() + ": a recording holds whole 4-byte words"},
        {{"--recording", badTime.string()}, badTime.string() + ".time:3: gps_seconds"},
        {{"--ephemeris", observation.string()},
         observation.string() + ": line 1: not GPS navigation data"},
        {{"--start", "aided", "--recording", (dir_ / "none.iq1").string(), "--ephemeris",
          NV_GPS_DATA_DIR "/brdc0010.22n", "--position", "46.5,6.6,500"},
         "none.iq1: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {NV_SATENGINE_HOST};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(engine);
        Child host = Spawn(args);
        const int status = host.Wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << host.text;
        EXPECT_NE(host.text.find(c.says), std::string::npos) << host.text;
        EXPECT_EQ(host.text.find("engine stopped"), std::string::npos)
            << "refused before the start: " << host.text;
    }
}

// The start modes check what each needs in the engine folder; the aided
// start hands its ephemeris and position, and a recording's end stops the
// engine cleanly with exit status 0.
// Two seconds of the bundled recording, with its time.
fs::path TwoSecondCut(const fs::path& dir) {
    const fs::path cut = dir / "two.iq1";
    std::ifstream in(NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", std::ios::binary);
    std::vector<char> bytes(2 * 256000);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(cut, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::copy_file(NV_GPS_DATA_DIR "/lausanne-static-46s.iq1.time", cut.string() + ".time");
    return cut;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SatengineHostTest, StartModesAndTheRecordingsEnd) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const fs::path cut = TwoSecondCut(dir_);
    Child aided =
        Spawn({NV_SATENGINE_HOST, "--start", "aided", "--recording", cut.string(), "--clock",
               "playback", "--speed", "4", "--ephemeris", NV_GPS_DATA_DIR "/brdc0010.22n",
               "--position", "46.52,6.63,500", engine.string()});
    int status = aided.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << aided.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << aided.text;
    EXPECT_NE(aided.text.find("initial position 46.520000, 6.630000, 500.0 m"), std::string::npos)
        << aided.text;
    EXPECT_NE(aided.text.find("aided start"), std::string::npos) << aided.text;
    EXPECT_NE(aided.text.find("ephemeris records from"), std::string::npos) << aided.text;
    EXPECT_NE(aided.text.find("time aiding GPS week 2190, 5544"), std::string::npos) << aided.text;
    // The engine waits for its aiding only about a second of signal, four
    // times faster here: the host hands it over before it waits on the port.
    EXPECT_LT(aided.text.find("time aiding GPS week"),
              aided.text.find("satengine-host: virtual port "))
        << aided.text;
    EXPECT_EQ(aided.text.find("refused"), std::string::npos) << aided.text;
    EXPECT_NE(aided.text.find("the recording " + cut.string() + " ended after 2.0 s of signal"),
              std::string::npos)
        << aided.text;
    EXPECT_NE(aided.text.find("engine stopped"), std::string::npos) << aided.text;

    // A folder with saved state takes a hot start and refuses an autonomous one.
    std::ofstream(engine / "timestamp.XML") << "<NORVELANT>\n</NORVELANT>\n";
    Child hot = Spawn({NV_SATENGINE_HOST, "--start", "hot", "--seconds", "1", engine.string()});
    status = hot.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << hot.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << hot.text;
    EXPECT_NE(hot.text.find("hot start from "), std::string::npos) << hot.text;
    EXPECT_NE(hot.text.find("timestamp.XML"), std::string::npos) << hot.text;
    Child autonomous =
        Spawn({NV_SATENGINE_HOST, "--start", "autonomous", "--seconds", "1", engine.string()});
    status = autonomous.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << autonomous.text;
    EXPECT_EQ(WEXITSTATUS(status), 2) << autonomous.text;
    EXPECT_NE(autonomous.text.find("holds saved state ("), std::string::npos) << autonomous.text;
    EXPECT_NE(autonomous.text.find("timestamp.XML)"), std::string::npos) << autonomous.text;
}

// The state an engine with a fix leaves is written by the engine itself:
// its time with the clock's offset, the position as the last one, the
// ephemeris through the folder's FILE protocol. A hot start takes it with
// the device clock's time.
TEST_F(SatengineHostTest, SavedStateIsWrittenByTheEngineAndTakenByAHotStart) {
    const fs::path engine = dir_ / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    const fs::path cut = TwoSecondCut(dir_);
    Child seed = Spawn({NV_SATENGINE_HOST, "--save-state", "--recording", cut.string(), "--clock",
                        "playback", "--ephemeris", NV_GPS_DATA_DIR "/brdc0010.22n", "--position",
                        "46.5197,6.6323,500", engine.string()});
    int status = seed.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << seed.text;
    ASSERT_EQ(WEXITSTATUS(status), 0) << seed.text;
    EXPECT_NE(seed.text.find("state saved in " + engine.string()), std::string::npos) << seed.text;
    const std::string time = ReadText(engine / "timestamp.XML");
    EXPECT_NE(time.find("\"WEEK-NUMBER\" VALUE = \"2190\""), std::string::npos) << time;
    EXPECT_NE(time.find("\"SECOND\" VALUE = \"554400\""), std::string::npos)
        << "the first sample's time\n"
        << time;
    // The engine reads GPS time off the device's UTC clock with the leap
    // seconds the host handed (the navigation file's), saved with the time
    // so that a hot start reads the clock alike; the saved offset is then
    // only the host's delay in handing the time.
    EXPECT_NE(time.find("\"DIFF\" VALUE = \"18\""), std::string::npos) << time;
    EXPECT_NE(time.find("\"WEEK-NUMBER\" VALUE = \"2191\""), std::string::npos)
        << "the UTC parameters' week\n"
        << time;
    const size_t delta = time.find("\"DELTA\" VALUE = \"");
    ASSERT_NE(delta, std::string::npos) << time;
    EXPECT_LT(std::fabs(std::stod(time.substr(delta + 17))), 0.5) << time;
    const std::string position = ReadText(engine / "lastpos.XML");
    EXPECT_NE(position.find("\"SOURCE\" VALUE = \"LAST\""), std::string::npos) << position;
    EXPECT_NE(position.find("\"LATITUDE\" VALUE = \"46.5197"), std::string::npos) << position;
    EXPECT_NE(position.find("\"TIMESTAMP\" VALUE = \"2190:554400."), std::string::npos) << position;
    const size_t lastValid = position.find("<LAST-VALID>");
    ASSERT_NE(lastValid, std::string::npos) << position;
    EXPECT_NE(position.find("\"ALTITUDE\" VALUE = \"500.000000\"", lastValid), std::string::npos)
        << "the navigation holds its height to the last valid one\n"
        << position;
    ASSERT_TRUE(fs::exists(engine / "ephemeris.nv"));
    EXPECT_GT(fs::file_size(engine / "ephemeris.nv"), 1000u) << "the NV container of 33 slots";

    Child hot = Spawn({NV_SATENGINE_HOST, "--start", "hot", "--recording", cut.string(), "--clock",
                       "playback", engine.string()});
    status = hot.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << hot.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << hot.text;
    EXPECT_NE(hot.text.find("hot start from ephemeris.nv, lastpos.XML, timestamp.XML"),
              std::string::npos)
        << hot.text;
    EXPECT_NE(hot.text.find("time aiding GPS week 2190, 5544"), std::string::npos) << hot.text;
    EXPECT_NE(hot.text.find("to 0.001 s"), std::string::npos) << hot.text;
    EXPECT_EQ(hot.text.find("refused"), std::string::npos) << hot.text;
}

}  // namespace

// A saved file the engine cannot take is named with the reason before the
// start, and the hot start names only what it takes: an ephemeris file left
// empty or short (as one rewritten in place and cut off by a kill would be),
// a state file that is no XML, a saved time from after the recording's start.
TEST_F(SatengineHostTest, AStartNamesTheSavedFilesItCannotUse) {
    const fs::path cut = TwoSecondCut(dir_);
    const fs::path seeded = dir_ / "seeded";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, seeded, fs::copy_options::recursive);
    Child seed = Spawn({NV_SATENGINE_HOST, "--save-state", "--recording", cut.string(), "--clock",
                        "lockstep", "--ephemeris", NV_GPS_DATA_DIR "/brdc0010.22n", "--position",
                        "46.5197,6.6323,500", seeded.string()});
    int status = seed.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seed.text;
    ASSERT_TRUE(fs::exists(seeded / "ephemeris.nv"));

    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string named;  // the line that names what is not used
        std::string from;   // what the hot start is from
    } cases[] = {
        {"empty ephemeris", [](const fs::path& e) { fs::resize_file(e / "ephemeris.nv", 0); },
         "not using ephemeris.nv: empty (0 bytes)", "hot start from lastpos.XML, timestamp.XML"},
        {"short ephemeris", [](const fs::path& e) { fs::resize_file(e / "ephemeris.nv", 1000); },
         "not using ephemeris.nv: short (1000 of 2030 bytes)",
         "hot start from lastpos.XML, timestamp.XML"},
        {"broken position",
         [](const fs::path& e) { std::ofstream(e / "lastpos.XML") << "<NORVELANT><CONFIG>"; },
         "not using lastpos.XML: ", "hot start from ephemeris.nv, timestamp.XML"},
        {"time from the future",
         [](const fs::path& e) {
             std::string text = ReadText(e / "timestamp.XML");
             const size_t at = text.find("554400");
             ASSERT_NE(at, std::string::npos) << text;
             text.replace(at, 6, "554460");
             std::ofstream(e / "timestamp.XML") << text;
         },
         "not using timestamp.XML: its time (GPS week 2190, 554460 s) lies after the recording's "
         "first sample",
         "hot start from ephemeris.nv, lastpos.XML\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path engine = dir_ / c.name;
        fs::copy(seeded, engine, fs::copy_options::recursive);
        c.spoil(engine);
        Child hot =
            Spawn({NV_SATENGINE_HOST, "--start", "hot", "--recording", cut.string(), "--clock",
                   "lockstep", "--seconds", "1", "--wait-reader", "0", engine.string()});
        status = hot.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << hot.text;
        EXPECT_EQ(WEXITSTATUS(status), 0) << hot.text;
        EXPECT_NE(hot.text.find(c.named), std::string::npos) << hot.text;
        EXPECT_NE(hot.text.find("not using drift.XML: no such file"), std::string::npos)
            << hot.text;
        EXPECT_NE(hot.text.find(c.from), std::string::npos) << hot.text;
    }
}
