// The virtual port as applications see it: a pseudo-terminal slave behind a
// stable link, with the engine side driving the driver through its codes.
#include "NvVirtualComPty.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NvOsSystemServices.h"
#include "../../../NVCommon/tests/support/NvLogSinkCapture.h"

namespace {

const std::string kIdleOffLine("$PNVDC,IDLEOFF,1,*1\r\n\0", 22);
const std::string kIdleOnLine("$PNVDC,IDLEON,1,*1\r\n\0", 21);

// An application on the slave side, raw like a serial program sets it.
class App {
public:
    explicit App(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio;
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~App() { Close(); }
    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool Write(const std::string& s) {
        return write(fd_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // Reads until the text has arrived or the time is up.
    std::string ReadUntil(const std::string& wanted, int timeout_ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) got_.append(buffer, static_cast<size_t>(n));
        }
        return got_;
    }
    void Forget() { got_.clear(); }

private:
    int fd_ = -1;
    std::string got_;
};

class NvVirtualComPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("nvvcom_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        NvOsDeviceRootSet(root_.c_str());
        log_.Install();
        ASSERT_EQ(NvVirtualComPtyRegister(), 0);
    }
    void TearDown() override {
        if (device_) {
            EXPECT_EQ(NvOsDriverUnload("VirtualComDriver", "COM", 6, driver_, &device_), 0);
        }
        NvGpsVirtualComSetPath(nullptr);
        NvOsDeviceRootSet(nullptr);
        std::filesystem::remove_all(root_);
    }
    // The engine side's load and open of the port.
    void Load() {
        ASSERT_EQ(NvOsDriverLoad("VirtualComDriver", "COM", 6, "", &driver_, &device_), 0);
    }

    bool EngineWrite(const std::string& bytes) {
        SNvVirtualComTransfer t{static_cast<uint32_t>(bytes.size()),
                                const_cast<char*>(bytes.data()), 0};
        char out[36];
        return NvOsDeviceIoControl(device_, ENvVcomEngineWrite, &t, sizeof t, out, sizeof out,
                                   nullptr) == 0;
    }
    // Engine reads until `count` bytes came or the time is up (a pending read
    // is then woken through the wake code).
    std::string EngineRead(size_t count, int timeout_ms = 5000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            char buffer[100];
            SNvVirtualComTransfer t{100, buffer, 0};
            auto read = std::async(std::launch::async, [&] {
                return NvOsDeviceIoControl(device_, ENvVcomEngineRead, &t, sizeof t, nullptr, 0,
                                           nullptr);
            });
            const auto left = end - std::chrono::steady_clock::now();
            if (read.wait_for(left > std::chrono::milliseconds(0)
                                  ? left
                                  : std::chrono::milliseconds(0)) != std::future_status::ready) {
                NvOsDeviceIoControl(device_, ENvVcomWakeEngineRead, nullptr, 0, nullptr, 0,
                                    nullptr);
            }
            if (read.get() == 0) got.append(buffer, t.count);
        }
        return got;
    }
    std::string LinkPath() {
        char path[4096] = {};
        EXPECT_EQ(NvGpsVirtualComGetPath(path, sizeof path), 0);
        return path;
    }

    std::filesystem::path root_;
    NvLogSinkCapture log_;
    NvOsHandle driver_ = 0;
    NvOsHandle device_ = 0;
};

TEST_F(NvVirtualComPtyTest, ReaderSeesOutputAndItsCommandsReachTheEngine) {
    Load();
    const std::string link = LinkPath();
    EXPECT_EQ(link, (root_ / "dev" / "COM6").string());
    char slave[256];
    ASSERT_EQ(NvGpsVirtualComGetSlave(slave, sizeof slave), 0);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);

    ASSERT_TRUE(EngineWrite("$GPGGA,dropped while nobody reads*00\r\n"));
    App app(link);
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine) << "the first open wakes the engine";
    const std::string banner = "$PNVDS,VERSION,1.8.3*00\r\n";
    ASSERT_TRUE(EngineWrite(banner));
    ASSERT_TRUE(EngineWrite("$GPRMC,1*00\r\n"));
    const std::string seen = app.ReadUntil("$GPRMC,1*00\r\n");
    EXPECT_EQ(seen, banner + "$GPRMC,1*00\r\n") << "nothing from before the open, nothing echoed";

    ASSERT_TRUE(app.Write("$PNVDC,CS*00\r\n"));
    EXPECT_EQ(EngineRead(14), "$PNVDC,CS*00\r\n");
    app.Close();
    EXPECT_EQ(EngineRead(kIdleOnLine.size()), kIdleOnLine)
        << "the last close puts the engine to idle";
}

TEST_F(NvVirtualComPtyTest, TwoReadersShareThePortAndOnlyTheLastCloseIdles) {
    Load();
    App first(LinkPath());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine);
    App second(LinkPath());
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(EngineWrite("$GPGSV,1*00\r\n"));
    EXPECT_NE(second.ReadUntil("$GPGSV,1*00\r\n").find("$GPGSV"), std::string::npos);
    first.Close();
    ASSERT_TRUE(second.Write("$PNVDC,HS*00\r\n"));
    EXPECT_EQ(EngineRead(14), "$PNVDC,HS*00\r\n")
        << "no idle command while the second reader stays";
    second.Close();
    EXPECT_EQ(EngineRead(kIdleOnLine.size()), kIdleOnLine);
    // A new reader wakes the engine again.
    App third(LinkPath());
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine);
}

// Output the last reader left unread, or that the engine wrote while that
// reader was leaving, is gone when the next reader opens the port.
TEST_F(NvVirtualComPtyTest, TheNextReaderSeesNothingTheLastOneLeftBehind) {
    Load();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        App first(LinkPath());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine);
        std::atomic<bool> writing{true};
        std::thread engine([&] {
            while (writing.load()) {
                EngineWrite("$GPOLD,left for nobody*00\r\n");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.Close();  // never read what came
        EXPECT_EQ(EngineRead(kIdleOnLine.size()), kIdleOnLine);
        writing = false;
        engine.join();

        App second(LinkPath());
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine);
        ASSERT_TRUE(EngineWrite("$GPNEW,1*00\r\n"));
        EXPECT_EQ(second.ReadUntil("$GPNEW,1*00\r\n"), "$GPNEW,1*00\r\n");
        second.Close();
        EXPECT_EQ(EngineRead(kIdleOnLine.size()), kIdleOnLine);
    }
}

// Output waits for the reader wherever it is: in the ring, with the output
// thread, or in the slave's queue, where the kernel moves it a moment after
// the master's write. A host whose clock waits for the reader relies on
// never being told too early that all was read.
bool PendingEnds() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NvGpsVirtualComOutputPending() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(NvVirtualComPtyTest, OutputIsPendingUntilTheReaderTookItAll) {
    EXPECT_EQ(NvGpsVirtualComOutputPending(), -9) << "no port";
    Load();
    ASSERT_TRUE(EngineWrite("$GPGGA,for nobody*00\r\n"));
    EXPECT_EQ(NvGpsVirtualComOutputPending(), 0) << "nobody has the port open";
    App app(LinkPath());
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(EngineRead(kIdleOffLine.size()), kIdleOffLine);
    const std::string sentence = "$GPRMC,1*00\r\n";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(EngineWrite(sentence));
        EXPECT_EQ(NvGpsVirtualComOutputPending(), 1);
        ASSERT_TRUE(EngineWrite(sentence));
        EXPECT_EQ(NvGpsVirtualComOutputPending(), 1);
        EXPECT_EQ(app.ReadUntil(sentence + sentence), sentence + sentence);
        app.Forget();
        // The output thread counts a piece as pending until it has let go of
        // it, a moment after the reader may have it: 0 comes, and stays.
        EXPECT_TRUE(PendingEnds()) << "output pending after the reader took it all";
        EXPECT_EQ(NvGpsVirtualComOutputPending(), 0);
    }
    ASSERT_TRUE(EngineWrite(sentence));
    app.Close();
    EXPECT_EQ(EngineRead(kIdleOnLine.size()), kIdleOnLine);
    EXPECT_TRUE(PendingEnds()) << "the reader left";
}

TEST_F(NvVirtualComPtyTest, HostChosenPathIsLinkedAndMovesWithTheSetting) {
    const std::string chosen = (root_ / "run" / "gps0").string();
    ASSERT_EQ(NvGpsVirtualComSetPath(chosen.c_str()), 0);
    EXPECT_EQ(LinkPath(), chosen);
    Load();
    EXPECT_TRUE(std::filesystem::is_symlink(chosen));
    const std::string moved = (root_ / "gps1").string();
    ASSERT_EQ(NvGpsVirtualComSetPath(moved.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(chosen)));
    EXPECT_TRUE(std::filesystem::is_symlink(moved));
    ASSERT_EQ(NvOsDriverUnload("VirtualComDriver", "COM", 6, driver_, &device_), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(moved)))
        << "unload removes the link";
    char small[4];
    EXPECT_EQ(NvGpsVirtualComGetPath(small, sizeof small), -8);
    EXPECT_EQ(NvGpsVirtualComGetSlave(small, sizeof small), -9);
}

// The folders made for a link go with it, unless something else came to use
// them; a folder that was there stays.
TEST_F(NvVirtualComPtyTest, FoldersMadeForTheLinkGoWithIt) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::string link;
        std::string kept;  // a file put beside the link meanwhile, or empty
        std::vector<std::string> left;
    } kCases[] = {
        {"the device path's own folder", "", "", {}},
        {"two folders made", (root_ / "a" / "b" / "gps0").string(), "", {}},
        {"a file put beside it",
         (root_ / "a" / "b" / "gps0").string(),
         "a/b/other",
         {"a/", "a/b/", "a/b/other"}},
        {"a folder that was there", (root_ / "here" / "gps0").string(), "", {"here/"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(root_ / "here");
        ASSERT_EQ(NvGpsVirtualComSetPath(c.link.empty() ? nullptr : c.link.c_str()), 0);
        Load();
        EXPECT_TRUE(fs::is_symlink(LinkPath()));
        if (!c.kept.empty()) std::ofstream(root_ / c.kept) << "x";
        ASSERT_EQ(NvOsDriverUnload("VirtualComDriver", "COM", 6, driver_, &device_), 0);
        std::vector<std::string> left;
        for (auto it = fs::recursive_directory_iterator(root_);
             it != fs::recursive_directory_iterator(); ++it)
            left.push_back(it->path().lexically_relative(root_).string() +
                           (it->is_directory() ? "/" : ""));
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = c.left;
        if (std::find(expected.begin(), expected.end(), "here/") == expected.end())
            expected.push_back("here/");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
}

// Only an older run's link to a pseudo-terminal gives way to the port's: a
// file, or a user's link to a real receiver, stays as it was.
TEST_F(NvVirtualComPtyTest, AFileOrAUsersLinkInTheWayIsNotReplaced) {
    namespace fs = std::filesystem;
    const std::string chosen = (root_ / "gps0").string();
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;  // empty: the port's link replaced it
    } kCases[] = {
        {"a file", [&] { std::ofstream(chosen) << "keep"; }, "exists and is not a link"},
        {"a link to a receiver", [&] { fs::create_symlink("/dev/ttyUSB7", chosen); },
         "a link to /dev/ttyUSB7, not to a port (it is not replaced)"},
        {"an older run's port", [&] { fs::create_symlink("/dev/pts/4093", chosen); }, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        c.make();
        const fs::file_status before = fs::symlink_status(chosen);
        const std::string to = fs::is_symlink(chosen) ? fs::read_symlink(chosen).string() : "";
        ASSERT_EQ(NvGpsVirtualComSetPath(chosen.c_str()), 0);
        Load();
        if (*c.says) {
            EXPECT_TRUE(log_.Contains(c.says));
            EXPECT_EQ(fs::symlink_status(chosen).type(), before.type());
            if (!to.empty()) EXPECT_EQ(fs::read_symlink(chosen).string(), to);
        } else {
            ASSERT_TRUE(fs::is_symlink(chosen));
            EXPECT_NE(fs::read_symlink(chosen).string(), to) << "the port's link is in its place";
        }
        ASSERT_EQ(NvOsDriverUnload("VirtualComDriver", "COM", 6, driver_, &device_), 0);
        fs::remove(chosen);
    }
}

// ---- A real client: gpsd reads the slave and reports the engine's fix ----------

uint16_t FreeLocalPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// gpsd needs a moment before it listens; a client started earlier gives up.
bool WaitForListening(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string NmeaSentence(const std::string& body) {
    uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

TEST_F(NvVirtualComPtyTest, GpsdReportsTheFixTheEngineSent) {
    const char* gpsd = "/usr/sbin/gpsd";
    const char* gpspipe = "/usr/bin/gpspipe";
    if (access(gpsd, X_OK) != 0 || access(gpspipe, X_OK) != 0)
        GTEST_SKIP() << "gpsd and gpspipe are not installed (Debian packages gpsd, gpsd-clients)";
    Load();
    const std::string link = LinkPath();
    const uint16_t port = FreeLocalPort();
    ASSERT_NE(port, 0);
    const std::string portText = std::to_string(port);

    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        execl(gpsd, "gpsd", "-N", "-n", "-b", "-S", portText.c_str(), link.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (!WaitForListening(port)) {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        FAIL() << "gpsd did not listen on port " << port;
    }
    // gpspipe's output lands in a file; the engine side keeps sending a fix
    // until a TPV report with it appears there or the time is up.
    const std::string report = (root_ / "gpspipe.json").string();
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        execl("/usr/bin/timeout", "timeout", "20", gpspipe, "-w", ("localhost:" + portText).c_str(),
              (char*)nullptr);
        _exit(127);
    }
    const std::string gga =
        NmeaSentence("GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    const std::string rmc =
        NmeaSentence("GPRMC,123519.00,A,4807.038,N,01131.000,E,0.0,0.0,230324,,,A");
    std::string tpv;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tpv.empty() && std::chrono::steady_clock::now() < end) {
        EngineWrite(gga);
        EngineWrite(rmc);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        FILE* f = fopen(report.c_str(), "r");
        if (!f) continue;
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            const std::string l = line;
            if (l.find("\"class\":\"TPV\"") != std::string::npos &&
                l.find("\"lat\":") != std::string::npos)
                tpv = l;
        }
        fclose(f);
    }
    kill(client, SIGTERM);
    kill(daemon, SIGTERM);
    waitpid(client, nullptr, 0);
    waitpid(daemon, nullptr, 0);
    ASSERT_FALSE(tpv.empty()) << "no TPV report from gpsd";
    EXPECT_NE(tpv.find("\"lat\":48.1173"), std::string::npos) << tpv;
    EXPECT_NE(tpv.find("\"lon\":11.516666"), std::string::npos) << tpv;
    EXPECT_NE(tpv.find("\"time\":\"2024-03-23T12:35:19"), std::string::npos) << tpv;
}

}  // namespace
