// End to end: positions and skies the tracking flow publishes leave the engine
// as NMEA on its virtual serial port and an outside reader, gpsd, reports them. The
// engine runs on the virtual clock; the test plays the flow: one published
// result a second from a recorded drive on a circle, three seconds left out
// (the output thread extrapolates them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../NvEngineFixture.h"
#include "NvDspServices.h"
#include "NvFmNavInfo.h"
#include "NvGeodesy.h"
#include "NvOsLockstepClock.h"
#include "NvPortSentence.h"
#include "NvVirtualComPty.h"
#include "EphemerisRecord.h"
#include "RinexNav.h"
#include "trnNavRecord.h"
#include "trnPredict.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr uint16_t kWeek = 2190;
constexpr uint32_t kStartTow = 523800;
constexpr int kSeconds = 16;
const int kSkipped[] = {8, 9, 10};

struct STruth {
    double lat, lon, height;  // degrees, m
};

std::vector<STruth> ReadTruth() {
    std::ifstream in(std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-60s.truth.csv");
    std::vector<STruth> rows;
    std::string line;
    while (std::getline(in, line)) {
        double t = 0;
        STruth r{};
        if (std::sscanf(line.c_str(), "%lf, %lf, %lf, %lf", &t, &r.lat, &r.lon, &r.height) == 4)
            rows.push_back(r);
    }
    return rows;
}

void Ecef(const STruth& t, double out[3]) {
    const double g[3] = {t.lat * kDeg, t.lon * kDeg, t.height};
    NvGeodeticToEcef(g, out);
}

// North-east-up velocity at row i from the rows around it (10 rows a second).
void Velocity(const std::vector<STruth>& rows, size_t i, double v[3]) {
    const size_t a = i == 0 ? 0 : i - 1, b = i + 1;
    double pa[3], pb[3], local[3];
    Ecef(rows[a], pa);
    Ecef(rows[b], pb);
    NvEcefDifferenceToLocal(pb, pa, local);
    const double dt = (b - a) * 0.1;
    for (int k = 0; k < 3; ++k) v[k] = local[k] / dt;
}

// A fix at a truth row, second k after start, as the flow publishes it.
SNvNavResult FixAt(const STruth& at, const SNvGpsTime& start, int k) {
    SNvNavResult r{};
    r.fixState = kNvFixStateFix;
    r.time = start;
    NvTimeAddWholeSeconds(&r.time, k);
    r.latitude = at.lat * kDeg;
    r.longitude = at.lon * kDeg;
    r.altitude = at.height;
    Ecef(at, r.ecef);
    r.satellitesUsed = 8;
    r.pdop = 1.5;
    r.hdop = 0.9;
    r.vdop = 1.2;
    return r;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    close(s);
    return port;
}

struct SChild {
    pid_t pid = -1;
    int out = -1;
};

SChild Spawn(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    SChild c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    fcntl(c.out, F_SETFL, O_NONBLOCK);
    return c;
}

void Stop(SChild& c) {
    if (c.pid > 0) {
        // gpsd can miss a SIGTERM that comes while it starts a poll: a far
        // limit, then SIGKILL, so the test never waits forever.
        kill(c.pid, SIGTERM);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(c.pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        c.pid = -1;
    }
    if (c.out >= 0) close(c.out);
    c.out = -1;
}

// A connection to the loopback port; -1 while nothing listens there.
int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    return -1;
}

// A gpsd client watching its JSON reports, as gpspipe -w is, that can also
// tell when it holds every report gpsd wrote before a given moment: gpsd
// answers a request on the same connection after the reports it wrote
// before it read the request.
class SGpsdWatcher {
public:
    ~SGpsdWatcher() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void Watch(int fd) {
        fd_ = fd;
        Send("?WATCH={\"enable\":true,\"json\":true};\n");
    }
    bool Watching() const { return fd_ >= 0; }
    // Appends what gpsd has sent so far, without waiting.
    void Drain(std::string& text) { Read(text, 0); }
    // Appends what gpsd has sent up to now: returns once gpsd answered a
    // version request sent now (false only past a far limit).
    bool Sync(std::string& text) {
        Send("?VERSION;\n");
        ++asked_;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (answers_ <= asked_) {  // gpsd greets each client with a VERSION too
            if (std::chrono::steady_clock::now() > limit) return false;
            Read(text, 100);
        }
        return true;
    }

private:
    void Send(const std::string& request) {
        EXPECT_EQ(write(fd_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    }
    // Reads what is there, waiting up to waitMs for the first bytes, and
    // counts gpsd's version answers in it.
    void Read(std::string& text, int waitMs) {
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return;
        static const std::string kAnswer = "\"class\":\"VERSION\"";
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            tail_.append(buffer, static_cast<size_t>(n));
            for (size_t at = tail_.find(kAnswer); at != std::string::npos;
                 at = tail_.find(kAnswer, at + 1))
                ++answers_;
            // Keep only what could begin an answer split across reads.
            tail_.erase(0, tail_.size() - std::min(tail_.size(), kAnswer.size() - 1));
        }
    }

    int fd_ = -1;
    int asked_ = 0;
    int answers_ = 0;
    std::string tail_;
};

// Waits for done() in real time: the limit is only a safety net.
template <typename Done>
bool WaitFor(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The tool's path on PATH or in the system folders (gpsd lives in sbin).
std::string Find(const char* tool) {
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        const std::string path = dir + "/" + tool;
        if (!dir.empty() && access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

struct STpv {
    std::string time;
    double lat, lon, alt;
};

std::vector<STpv> Tpvs(const std::string& text) {
    std::vector<STpv> out;
    std::istringstream in(text);
    std::string line;
    const std::regex time("\"time\":\"([^\"]+)\""), lat("\"lat\":(-?[0-9.]+)"),
        lon("\"lon\":(-?[0-9.]+)"), alt("\"altMSL\":(-?[0-9.]+)|\"alt\":(-?[0-9.]+)");
    while (std::getline(in, line)) {
        if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
        std::smatch mt, ma, mo, mh;
        if (!std::regex_search(line, mt, time) || !std::regex_search(line, ma, lat) ||
            !std::regex_search(line, mo, lon)) {
            continue;
        }
        STpv t{mt[1], std::stod(ma[1]), std::stod(mo[1]), NAN};
        if (std::regex_search(line, mh, alt))
            t.alt = std::stod(mh[1].matched ? mh[1].str() : mh[2].str());
        out.push_back(t);
    }
    return out;
}

std::string UtcText(const SNvGpsTime& gps) {
    SNvCalendarTime c{};
    NvTimeToCalendar(&gps, &c);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month + 1,
                  c.day + 1, c.hour, c.minute, c.second);
    return text;
}

class NvOutputGpsdTest : public NvEngineFixture {
protected:
    void SetUp() override {
        NvEngineFixture::SetUp();
        NvOsClockInstall(&clock_);
        // The test takes part: time moves only while it and every engine thread wait.
        clock_.Join("test");
    }
    void TearDown() override {
        watcher_.Close();
        Stop(gpsd_);
        if (watch_ >= 0) close(watch_);
        if (engine_ != nullptr) NvGpsStop(&engine_);
        clock_.Leave();
        NvOsClockInstall(nullptr);
        NvGpsVirtualComSetPath(nullptr);
        NvEngineFixture::TearDown();
    }
    // The engine of the default engine folder on the virtual port, up to its output thread.
    void StartEngine() {
        fs::copy(fs::path(NV_SOURCE_ENGINE_DIR), root_ / "Engine",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string link = (root_ / "gps0").string();
        NvVirtualComPtyRegister();
        NvGpsVirtualComSetPath(link.c_str());
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
        ASSERT_EQ(NvGpsStart(engine_, this), 0);
        // The main loop's first pass follows the output thread's start.
        ASSERT_TRUE(RunUntil([&] { return Context()->mainLoopPasses.load() != 0; }));
        ASSERT_TRUE(OutputThreadStarted()) << "the engine did not start its output thread";
    }
    // The engine's own start, with nothing to find on the idle board, would
    // publish its results among those the test plays: the host stands it by.
    void StandBy() {
        SNvVariant mode{};
        mode.type = ENvVariantText;
        mode.value.text = const_cast<char*>("STANDBY");
        ASSERT_EQ(NvGpsPropertySet(engine_, "CONFIG/MODE", &mode), 0);
        ASSERT_TRUE(RunUntil([&] {
            SNvVariant now{};
            return NvGpsPropertyGet(engine_, "CONFIG/MODE", &now) == 0 &&
                   now.value.text != nullptr && std::string(now.value.text) == "STANDBY";
        })) << "the engine never stood by";
    }
    // The engine, then gpsd on its port with the test watching what gpsd
    // makes of it; skips the test where gpsd is not installed.
    void StartEngineWithGpsd() {
        const std::string gpsd = Find("gpsd");
        if (gpsd.empty()) GTEST_SKIP() << "gpsd not installed (scripts/setup.sh)";
        StartEngine();
        if (HasFatalFailure()) return;
        StandBy();
        if (HasFatalFailure()) return;
        char slave[256] = "";
        ASSERT_EQ(NvGpsVirtualComGetSlave(slave, sizeof slave), 0);
        // Never read: holds the port open, so the engine writes to it before gpsd opens it.
        watch_ = open(slave, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(watch_, 0) << slave;
        const int portNumber = FreePort();
        const std::string port = std::to_string(portNumber);
        gpsd_ = Spawn(
            {gpsd, "-N", "-n", "-b", "-S", port, "-F", (root_ / "gpsd.sock").string(), slave});
        // gpsd reports only to clients already watching.
        int client = -1;
        ASSERT_TRUE(WaitFor([&] { return (client = Connect(portNumber)) >= 0; }))
            << "gpsd never listened";
        watcher_.Watch(client);
        ASSERT_TRUE(WaitFor([&] {
            watcher_.Drain(text_);
            return text_.find("\"class\":\"WATCH\"") != std::string::npos;
        })) << "gpsd never took the watch\n"
            << text_;

        // Until gpsd knows the device, the engine reports no fix once a second:
        // virtual time goes on as long as gpsd takes (a loaded machine slows it).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (text_.find("NMEA0183") == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            Run(1000);
        ASSERT_NE(text_.find("NMEA0183"), std::string::npos)
            << "gpsd did not take the port as NMEA\n"
            << text_;
        Run(2000);
    }
    // The application side of the engine's virtual port, as a peer opens it;
    // -1 (with the failure recorded) when it cannot be opened.
    int OpenPort(int access) {
        char slave[256] = "";
        if (NvGpsVirtualComGetSlave(slave, sizeof slave) != 0) {
            ADD_FAILURE() << "the engine has no virtual port";
            return -1;
        }
        const int fd = open(slave, access | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) ADD_FAILURE() << "cannot open " << slave;
        return fd;
    }
    // The engine thread writes the output thread's handle unguarded: read it
    // only once the start-up's end is published.
    bool OutputThreadStarted() {
        return Context()->startupDone.load() && Context()->threadOtpt != nullptr;
    }
    // Publishes a result as the tracking flow does. With navigation active
    // that wakes the output thread, which makes its pass at this instant of
    // virtual time: time moves on only once it has and waits again.
    NvStatus Publish(SNvMeasurementSet* set, const SNvNavResult* r,
                     const SNvSatPredictionList* sky = nullptr) {
        SNvEngineContext* c = Context();
        const uint32_t passes = c->outputPasses.load();
        const bool wakes = c->navInactive.load() == 0 && OutputThreadStarted();
        const NvStatus status = NvFmNavInfoPublish(c, set, r, sky);
        clock_.Settle();
        if (wakes && status == ENvOk) {
            EXPECT_NE(c->outputPasses.load(), passes)
                << "the output thread made no pass after a publish";
        }
        return status;
    }
    // Virtual time on in 50 ms steps until done() (a far real-time limit only
    // as a safety net): for what another thread takes up when the machine lets it.
    template <typename Done>
    bool RunUntil(Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            Run(50);
        }
        return true;
    }
    // Holds virtual time until done(): for what a thread outside the engine
    // (the port's reader) hands it, which must not land seconds of virtual
    // time later on a loaded machine, after fixes stamped for those seconds.
    template <typename Done>
    bool HoldUntil(Done done) {
        return WaitFor([&] {
            clock_.Settle();
            return done();
        });
    }
    // Virtual time on by ms, in 50 ms steps, each once the engine and gpsd caught up.
    void Run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 50) {
            clock_.SleepUntil(clock_.MonotonicNanos() + 50000000ULL);
            CatchUp();
        }
    }
    // Lets every engine thread due now run until it waits, then holds time
    // until gpsd has read the port: a loaded machine must not leave gpsd's
    // reports for a later window.
    void CatchUp() {
        clock_.Settle();
        // The port writes the engine's output from a thread of its own.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (watch_ >= 0 && NvGpsVirtualComOutputPending() > 0 &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(200us);
        // gpsd's reports of what it read are one hop further: all there once
        // it answered a request sent after its read.
        if (watcher_.Watching()) {
            EXPECT_TRUE(watcher_.Sync(text_)) << "gpsd stopped answering";
        }
    }
    // The engine clock's next whole second, with virtual time run up to it.
    // The fixes published from there are of the engine's own seconds, as a
    // capture's are: one older than the port's last report would be carried
    // forward to the time of its sending.
    SNvGpsTime EngineSecond() {
        SNvGpsTime now{};
        NvTimeNow(&now);
        SNvGpsTime next{now.week, now.seconds, 0};
        NvTimeAddWholeSeconds(&next, 1);
        clock_.SleepUntil(clock_.MonotonicNanos() + 1000000000ULL - now.nanoseconds);
        CatchUp();
        return next;
    }
    // 2022-01-01 01:29:42 UTC: the recording's start (GPS-UTC 18 s).
    NvOsLockstepClock clock_{(315964800LL + kWeek * 604800LL + kStartTow - 18) * 1000000000LL};
    SChild gpsd_;
    SGpsdWatcher watcher_;
    int watch_ = -1;
    std::string text_;
};

}  // namespace

TEST_F(NvOutputGpsdTest, GpsdReportsThePublishedAndExtrapolatedPositions) {
    const std::vector<STruth> truth = ReadTruth();
    ASSERT_GT(truth.size(), static_cast<size_t>(kSeconds * 10 + 1));

    StartEngineWithGpsd();
    if (IsSkipped() || HasFatalFailure()) return;

    Context()->navInactive = 0;
    const SNvGpsTime start = EngineSecond();
    for (int k = 0; k < kSeconds; ++k) {
        if (std::find(std::begin(kSkipped), std::end(kSkipped), k) == std::end(kSkipped)) {
            const size_t row = static_cast<size_t>(k) * 10;
            SNvNavResult r = FixAt(truth[row], start, k);
            Velocity(truth, row, r.velocity);
            SNvMeasurementSet set{};
            set.week = static_cast<int16_t>(r.time.week);
            set.seconds = r.time.seconds;
            ASSERT_EQ(Publish(&set, &r), ENvOk);
        }
        Run(1000);
    }

    std::map<std::string, STpv> byTime;
    for (const STpv& t : Tpvs(text_)) byTime[t.time.substr(0, 19)] = t;
    // The constant-velocity error of an extrapolation by n seconds, from the truth.
    auto extrapolationError = [&](int from, int n) {
        double p[3], v[3], moved[3], actual[3], local[3];
        Ecef(truth[from * 10], p);
        Velocity(truth, static_cast<size_t>(from) * 10, v);
        const double g[3] = {truth[from * 10].lat * kDeg, truth[from * 10].lon * kDeg,
                             truth[from * 10].height};
        const double sLat = std::sin(g[0]), cLat = std::cos(g[0]), sLon = std::sin(g[1]),
                     cLon = std::cos(g[1]);
        const double ve[3] = {-sLat * cLon * v[0] - sLon * v[1] + cLat * cLon * v[2],
                              -sLat * sLon * v[0] + cLon * v[1] + cLat * sLon * v[2],
                              cLat * v[0] + sLat * v[2]};
        for (int i = 0; i < 3; ++i) moved[i] = p[i] + ve[i] * n;
        Ecef(truth[(from + n) * 10], actual);
        NvEcefDifferenceToLocal(moved, actual, local);
        return std::hypot(local[0], local[1]);
    };
    const double minute =
        1.0 / 60.0 / 10000.0;  // one unit of the sentences' latitude and longitude
    for (int k = 1; k < kSeconds - 1; ++k) {
        SCOPED_TRACE(k);
        SNvGpsTime t = start;
        NvTimeAddWholeSeconds(&t, k);
        const auto it = byTime.find(UtcText(t));
        ASSERT_NE(it, byTime.end()) << "no TPV at " << UtcText(t) << " (GPS-UTC offset applied)\n"
                                    << text_.substr(0, 3000);
        const STpv& tpv = it->second;
        const STruth& want = truth[static_cast<size_t>(k) * 10];
        const bool skipped =
            std::find(std::begin(kSkipped), std::end(kSkipped), k) != std::end(kSkipped);
        if (!skipped) {
            EXPECT_NEAR(tpv.lat, want.lat, minute) << "published: the sentences' precision";
            EXPECT_NEAR(tpv.lon, want.lon, minute);
            // GGA's altitude field (gpsd's altMSL; it adds its own geoid for altHAE).
            EXPECT_NEAR(tpv.alt, want.height, 0.051);
        } else {
            const int n = k - (kSkipped[0] - 1);
            const double expected = extrapolationError(kSkipped[0] - 1, n);
            const double north = (tpv.lat - want.lat) * kDeg * 6378137.0;
            const double east = (tpv.lon - want.lon) * kDeg * 6378137.0 * std::cos(want.lat * kDeg);
            const double error = std::hypot(north, east);
            EXPECT_NEAR(error, expected, 0.3 + expected * 0.05)
                << "extrapolated " << n << " s: constant-velocity error " << expected << " m";
        }
    }
}

namespace {

// The lines of text that start with prefix.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace

// A peer on the port reads and sets properties with $PNVDP; the host-only
// folder leaves are refused there and still taken through the host API.
TEST_F(NvOutputGpsdTest, PropertySentencesOnThePortReadAndSetTheTree) {
    StartEngine();
    if (HasFatalFailure()) return;
    const int port = OpenPort(O_RDWR);
    ASSERT_GE(port, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(port, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &raw), 0);
    std::string received;
    auto type = [&](const std::string& body) {
        const std::string s = NvPortSentence(body);
        ASSERT_EQ(write(port, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    };
    // Virtual time on until a line with prefix came: the port's reader and
    // the answer take real time, which a loaded machine stretches (the
    // limit is only a safety net).
    auto awaitLine = [&](const std::string& prefix) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < limit) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(port, buffer, sizeof buffer)) > 0)
                received.append(buffer, static_cast<size_t>(n));
            const auto lines = Lines(received, prefix);
            if (!lines.empty()) {
                received.clear();
                return lines.front();
            }
            Run(50);
        }
        return std::string();
    };

    // The value up to the checksum of the first VAL answer for path.
    auto valueOf = [&](const std::string& path) {
        const std::string prefix = "$PNVDP,VAL," + path + ",";
        const std::string line = awaitLine(prefix);
        return line.empty() ? std::string("(no answer)")
                            : line.substr(prefix.size(), line.find('*') - prefix.size());
    };
    type("PNVDP,GET,CONFIG/MAX-SPEED");
    EXPECT_EQ(valueOf("CONFIG/MAX-SPEED"), "100");
    type("PNVDP,SET,CONFIG/MAX-SPEED,42");
    type("PNVDP,GET,CONFIG/MAX-SPEED");
    EXPECT_EQ(valueOf("CONFIG/MAX-SPEED"), "42");
    SNvVariant value{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "CONFIG/MAX-SPEED", &value), 0);
    EXPECT_EQ(value.value.u32, 42u);

    SNvVariant before{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "SYSTEM/DATA-FILES-PATH", &before), 0);
    const std::string kept = before.value.text != nullptr ? before.value.text : "";
    type("PNVDP,SET,SYSTEM/DATA-FILES-PATH,\\Elsewhere\\");
    type("PNVDP,GET,SYSTEM/DATA-FILES-PATH");
    EXPECT_EQ(valueOf("SYSTEM/DATA-FILES-PATH"), kept);
    SNvVariant elsewhere{};
    elsewhere.type = ENvVariantText;
    elsewhere.value.text = const_cast<char*>("\\Elsewhere\\");
    EXPECT_EQ(NvGpsPropertySet(engine_, "SYSTEM/DATA-FILES-PATH", &elsewhere), 0);
    SNvVariant after{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "SYSTEM/DATA-FILES-PATH", &after), 0);
    EXPECT_STREQ(after.value.text, "\\Elsewhere\\");
    close(port);
}

namespace {

struct SSkyEntry {
    int prn;
    double azimuth, elevation;  // degrees
};

// The simulator's sky at the recording's start: "prn azimuth elevation range iono".
std::vector<SSkyEntry> ReadSats(const std::string& path) {
    std::ifstream in(path);
    std::vector<SSkyEntry> out;
    SSkyEntry e{};
    double range = 0, iono = 0;
    while (in >> e.prn >> e.azimuth >> e.elevation >> range >> iono) out.push_back(e);
    return out;
}

// The satellites of the last SKY report that lists any.
std::map<int, SSkyEntry> LastSky(const std::string& text) {
    std::map<int, SSkyEntry> out;
    std::istringstream in(text);
    std::string line;
    const std::regex satellite("\\{\"PRN\":([0-9]+),\"el\":(-?[0-9.]+),\"az\":(-?[0-9.]+)");
    while (std::getline(in, line)) {
        if (line.find("\"class\":\"SKY\"") == std::string::npos) continue;
        std::map<int, SSkyEntry> sky;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), satellite);
             it != std::sregex_iterator(); ++it) {
            const int prn = std::stoi((*it)[1]);
            sky[prn] = {prn, std::stod((*it)[3]), std::stod((*it)[2])};
        }
        if (!sky.empty()) out = sky;
    }
    return out;
}

}  // namespace

// The sky the satellite state service predicts from the host's ephemerides,
// handed out with the published results, reaches gpsd as GSV: its SKY report
// holds the satellites the simulator put above the horizon.
TEST_F(NvOutputGpsdTest, GpsdReportsTheSkyOfThePublishedResults) {
    const std::vector<STruth> truth = ReadTruth();
    ASSERT_FALSE(truth.empty());
    const std::vector<SSkyEntry> want =
        ReadSats(std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-1s.sats.txt");
    ASSERT_GT(want.size(), 6u);
    RinexNavFile nav;
    ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));

    StartEngineWithGpsd();
    if (IsSkipped() || HasFatalFailure()) return;

    // The host hands over the ephemeris of each satellite broadcast last before the start.
    std::map<int, RinexNavRecord> last;
    for (const RinexNavRecord& r : nav.records)
        if (r.toe <= kStartTow && r.prn >= 1 && r.prn <= 32 &&
            (!last.count(r.prn) || last[r.prn].toe < r.toe))
            last[r.prn] = r;
    for (const auto& [prn, r] : last) {
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
        ASSERT_EQ(NvGpsAidingUpdate(engine_, reinterpret_cast<const char*>(bytes), sizeof bytes, 1),
                  0)
            << prn;
    }
    ASSERT_EQ(NvGpsAidingUpdateComplete(engine_), 0);

    // The sky predicted at the drive's first position over the engine's
    // satellite data, in a navigation record of the test's own: the engine's
    // record is the engine thread's, which resets it at any time.
    double at[3];
    Ecef(truth[0], at);
    std::unique_ptr<uint8_t[]> navBytes(new uint8_t[NvNavGetRecordSize()]);
    auto* navRecord = reinterpret_cast<SNvNavRecord*>(navBytes.get());
    uint8_t navPad[256];
    NvNavReset(navRecord, navPad, sizeof navPad, Context()->predictedSatInfo, 0.0f, at[0], at[1],
               at[2], nullptr, 0, 0, nullptr, 1, 0, 0, 0);
    // The sky of the recording's own seconds: the engine's clock ran on by
    // however long gpsd took to know the port, more on a loaded machine.
    auto recordingSecond = [](int k) {
        SNvGpsTime t{kWeek, kStartTow, 0};
        NvTimeAddWholeSeconds(&t, k);
        return t;
    };
    ASSERT_TRUE(RunUntil([&] {
        const SNvGpsTime t = recordingSecond(0);
        SNvSatPredictionList probe{};
        return NvNavPredictVisibleSatellites(navRecord, &t, 0.0, &probe, 0xB, 1, 0) == ENvOk;
    })) << "the engine never took the aiding";
    const SNvGpsTime start = EngineSecond();
    for (int k = 0; k < 3; ++k) {
        const SNvNavResult r = FixAt(truth[0], start, k);
        SNvSatPredictionList sky{};
        const SNvGpsTime skyTime = recordingSecond(k);
        ASSERT_EQ(NvNavPredictVisibleSatellites(navRecord, &skyTime, 0.0, &sky, 0xB, 1, 0), ENvOk);
        SNvMeasurementSet set{};
        set.week = static_cast<int16_t>(r.time.week);
        set.seconds = r.time.seconds;
        ASSERT_EQ(Publish(&set, &r, &sky), ENvOk);
        Run(1000);
    }

    const std::map<int, SSkyEntry> got = LastSky(text_);
    ASSERT_FALSE(got.empty()) << "no SKY report with satellites\n" << text_.substr(0, 3000);
    int above = 0;
    for (const SSkyEntry& w : want) {
        // The simulator also sends satellites broadcast unhealthy; the service refuses them.
        if (w.elevation <= 0.0 || !last.count(w.prn) || last[w.prn].health != 0) continue;
        ++above;
        SCOPED_TRACE(testing::Message() << "PRN " << w.prn);
        const auto it = got.find(w.prn);
        if (it == got.end()) {
            ADD_FAILURE() << "not in gpsd's sky";
            continue;
        }
        EXPECT_NEAR(it->second.elevation, w.elevation, 1.0);
        const double azimuthError = std::remainder(it->second.azimuth - w.azimuth, 360.0);
        EXPECT_LE(std::fabs(azimuthError), 1.0) << it->second.azimuth << " against " << w.azimuth;
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(above))
        << "gpsd's sky holds only satellites above the horizon";
}

namespace {

// A small sky handed out with each published result, so that every
// satellite-information cycle gives gpsd a GSV set with satellites.
SNvSatPredictionList SmallSky() {
    SNvSatPredictionList sky{};
    const struct {
        uint8_t prn;
        double elevation, azimuth;  // degrees
    } sats[] = {{3, 62.0, 40.0}, {7, 35.0, 130.0}, {12, 21.0, -100.0}, {19, 48.0, -20.0}};
    for (const auto& s : sats) {
        SNvSatPrediction& p = sky.entries[sky.count++];
        p.prn = s.prn;
        p.source = 1;
        p.elevation = static_cast<uint16_t>(s.elevation * kDeg * kNvPredElevationScale);
        p.azimuth = static_cast<int16_t>(s.azimuth * kDeg * kNvPredAzimuthScale);
    }
    return sky;
}

// SKY reports that list satellites.
int SkyReports(const std::string& text) {
    int n = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"class\":\"SKY\"") != std::string::npos &&
            line.find("\"PRN\":") != std::string::npos)
            ++n;
    }
    return n;
}

}  // namespace

// The output schedule's cycles, set from a peer on the port and from the host,
// change how often gpsd hears positions (TPV) and skies (SKY) while the flow
// publishes a fix every second.
TEST_F(NvOutputGpsdTest, OutputScheduleCyclesSetHowOftenGpsdReports) {
    const std::vector<STruth> truth = ReadTruth();
    ASSERT_FALSE(truth.empty());

    StartEngineWithGpsd();
    if (IsSkipped() || HasFatalFailure()) return;
    const int port = OpenPort(O_WRONLY);
    ASSERT_GE(port, 0);
    auto type = [&](const std::string& body) {
        const std::string s = NvPortSentence(body);
        ASSERT_EQ(write(port, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    };
    auto set = [&](const char* path, uint16_t value) {
        SNvVariant v{};
        v.type = ENvVariantU16;
        v.value.u16 = value;
        ASSERT_EQ(NvGpsPropertySet(engine_, path, &v), 0) << path;
    };

    Context()->navInactive = 0;
    const SNvGpsTime start = EngineSecond();
    const SNvSatPredictionList sky = SmallSky();
    int second = 0;
    // Publishes a fix a second for n seconds; the text gpsd gave meanwhile.
    auto publish = [&](int n) {
        const size_t from = text_.size();
        for (int i = 0; i < n; ++i, ++second) {
            const SNvNavResult r = FixAt(truth[0], start, second);
            SNvMeasurementSet measurements{};
            measurements.week = static_cast<int16_t>(r.time.week);
            measurements.seconds = r.time.seconds;
            EXPECT_EQ(Publish(&measurements, &r, &sky), ENvOk);
            Run(1000);
        }
        return text_.substr(from);
    };
    // The seconds (from the start) of the fixes gpsd reported in text.
    auto fixSeconds = [&](const std::string& text) {
        std::map<std::string, int> secondOf;
        for (int k = 0; k < second; ++k) {
            SNvGpsTime t = start;
            NvTimeAddWholeSeconds(&t, k);
            secondOf[UtcText(t)] = k;
        }
        std::vector<int> out;
        for (const STpv& t : Tpvs(text)) {
            const auto it = secondOf.find(t.time.substr(0, 19));
            if (it != secondOf.end() && (out.empty() || out.back() != it->second))
                out.push_back(it->second);
        }
        return out;
    };
    // The cycles count the output thread's passes, about one a second: a
    // window of n seconds holds n / cycle reports, give or take the one at
    // either end.
    struct SPhase {
        const char* who;
        uint16_t location, sky;
    };
    const SPhase phases[] = {{"defaults", 1, 5}, {"port", 2, 1}, {"host", 3, 2}, {"host", 1, 4}};
    constexpr int kWindow = 12;
    for (const SPhase& p : phases) {
        SCOPED_TRACE(testing::Message() << p.who << ": LOCATION-CYCLE " << p.location
                                        << ", SATELLITES-INFO-CYCLE " << p.sky);
        if (std::string(p.who) == "port") {
            type("PNVDP,SET,CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE," + std::to_string(p.location));
            type("PNVDP,SET,CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-CYCLE," +
                 std::to_string(p.sky));
            auto cycle = [&](const char* path) {
                SNvVariant v{};
                return NvGpsPropertyGet(engine_, path, &v) == 0 ? v.value.u16 : 0;
            };
            ASSERT_TRUE(HoldUntil([&] {
                return cycle("CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE") == p.location &&
                       cycle("CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-CYCLE") == p.sky;
            })) << "the port's settings never took";
        } else if (std::string(p.who) == "host") {
            set("CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE", p.location);
            set("CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-CYCLE", p.sky);
        }
        publish(2);
        const std::string text = publish(kWindow);
        const std::vector<int> fixes = fixSeconds(text);
        EXPECT_NEAR(static_cast<double>(fixes.size()), kWindow / p.location, 1.0)
            << text.substr(0, 3000);
        EXPECT_NEAR(SkyReports(text), kWindow / p.sky, 1) << text.substr(0, 3000);
    }
    close(port);
}

namespace {

// The fix modes of gpsd's TPV reports in text.
std::vector<int> TpvModes(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    std::string line;
    const std::regex mode("\"mode\":([0-9])");
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.find("\"class\":\"TPV\"") != std::string::npos && std::regex_search(line, m, mode))
            out.push_back(std::stoi(m[1]));
    }
    return out;
}

}  // namespace

// A resume typed into the port acts as the device waking from a suspend: the
// engine stops publishing, so gpsd reports no fix from the next second on,
// however the flow goes on handing results out.
TEST_F(NvOutputGpsdTest, ResumeCommandEndsTheFixGpsdReports) {
    const std::vector<STruth> truth = ReadTruth();
    ASSERT_FALSE(truth.empty());

    StartEngineWithGpsd();
    if (IsSkipped() || HasFatalFailure()) return;
    const int port = OpenPort(O_WRONLY);
    ASSERT_GE(port, 0);

    Context()->navInactive = 0;
    const SNvGpsTime start = EngineSecond();
    int second = 0;
    auto publish = [&](int n) {
        for (int i = 0; i < n; ++i, ++second) {
            const SNvNavResult r = FixAt(truth[0], start, second);
            SNvMeasurementSet set{};
            set.week = static_cast<int16_t>(r.time.week);
            set.seconds = r.time.seconds;
            EXPECT_EQ(Publish(&set, &r), ENvOk);
            Run(1000);
        }
    };
    publish(4);
    const std::vector<int> before = TpvModes(text_);
    ASSERT_FALSE(before.empty());
    EXPECT_GE(before.back(), 2) << "gpsd has the fix before the resume\n" << text_.substr(0, 3000);

    const std::string resume = NvPortSentence("PNVDC,RSUM");
    ASSERT_EQ(write(port, resume.data(), resume.size()), static_cast<ssize_t>(resume.size()));
    ASSERT_TRUE(HoldUntil([&] { return Context()->navInactive.load() != 0; }))
        << "the engine never took the resume";
    publish(1);
    EXPECT_EQ(Context()->navInactive.load(), 1u);
    const size_t from = text_.size();
    publish(5);
    const std::string after = text_.substr(from);
    const std::vector<int> modes = TpvModes(after);
    ASSERT_FALSE(modes.empty()) << "gpsd reported nothing after the resume\n"
                                << after.substr(0, 3000);
    for (int mode : modes)
        EXPECT_EQ(mode, 1) << "a fix after the resume\n" << after.substr(0, 3000);
    close(port);
}
