// NMEA written from a truth track by a Python writer goes both through gpsd's
// gpsdecode (Debian package gpsd-clients) and through the viewer's parse:
// time, position, status, DOPs and satellites must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NmeaState.h"
#include "NvOsClock.h"
#include "support/NvTestFiles.h"
#include "support/ViewerTestSupport.h"

namespace {

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

double Number(const std::string& json, const std::string& key) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9.]+)")) ? std::stod(m[1])
                                                                                 : NAN;
}

double Degrees(double ddmm) {
    const double sign = ddmm < 0 ? -1 : 1;
    ddmm = std::fabs(ddmm);
    const double d = std::trunc(ddmm / 100);
    return sign * (d + (ddmm - d * 100) / 60);
}

struct Satellite {
    int prn;
    double el, az, ss;
    bool used;
};
std::vector<Satellite> Satellites(const std::string& sky) {
    std::vector<Satellite> out;
    const std::regex re(
        "\\{\"PRN\":([0-9]+),\"el\":([0-9.]+),\"az\":([0-9.]+),\"ss\":([0-9.]+),\"used\":(true|"
        "false)");
    for (auto it = std::sregex_iterator(sky.begin(), sky.end(), re); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        out.push_back(
            {std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5] == "true"});
    }
    return out;
}

TEST(NmeaGpsdecode, TruthTrackParsesAsGpsdDecodesIt) {
    if (access("/usr/bin/gpsdecode", X_OK) != 0)
        GTEST_SKIP() << "gpsdecode not installed (gpsd-clients)";
    char dir[] = "/tmp/kvgps-gpsdecode-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string nmea = std::string(dir) + "/track.nmea";
    ASSERT_EQ(std::system(("python3 " NV_VIEWER_TEST_DATA "/truth_to_nmea.py " NV_GPS_DATA_DIR
                           "/circle-dynamic-60s.truth.csv > " +
                           nmea)
                              .c_str()),
              0);
    const std::string decoded = Output("/usr/bin/gpsdecode < " + nmea + " 2>/dev/null");
    const std::string text = nvtest::ReadFile(nmea);
    std::filesystem::remove_all(dir);

    // The viewer parses each epoch as the reader would hand it over.
    NvOsVirtualClock clock;
    NmeaState state(&clock);
    std::map<int, NmeaState> epochs;  // by second of the track
    size_t at = 0;
    int second = 0;
    while ((at = text.find("$GPGGA", at)) != std::string::npos) {
        const size_t next = text.find("$GPGGA", at + 1);
        SCOPED_TRACE(second);
        ASSERT_TRUE(state.ParseBuffer(
            text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
        ASSERT_TRUE(state.gsaParsed && state.gsvParsed && state.gllParsed);
        epochs.emplace(second++, state);
        at = next == std::string::npos ? text.size() : next;
    }
    ASSERT_EQ(epochs.size(), 60u);

    int tpvs = 0, skies = 0;
    std::istringstream lines(decoded);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"class\":\"TPV\"") != std::string::npos) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(
                line, m, std::regex("\"time\":\"2022-01-01T01:(\\d\\d):(\\d\\d)\\.000Z\"")))
                << line;
            const int t = std::stoi(m[1]) * 60 + std::stoi(m[2]) - (29 * 60 + 42);
            ASSERT_TRUE(epochs.count(t)) << line;
            const NmeaState& e = epochs.at(t);
            SCOPED_TRACE(line);
            EXPECT_EQ(static_cast<int>(e.gga.utc),
                      10000 + (29 + (42 + t) / 60) * 100 + (42 + t) % 60);
            EXPECT_EQ(e.rmc.date, 10122);
            FixRecord fix;
            e.BuildFixRecord(&fix);
            EXPECT_NEAR(Degrees(fix.latitude), Number(line, "lat"), 1e-9);
            EXPECT_NEAR(Degrees(fix.longitude), Number(line, "lon"), 1e-9);
            EXPECT_NEAR(fix.altitude, Number(line, "altMSL"), 1e-9);
            EXPECT_EQ(Number(line, "mode"), 3);
            EXPECT_EQ(e.rmc.status, 'A');
            EXPECT_EQ(e.gsa.fixType, '3');
            EXPECT_NEAR(e.rmc.course, Number(line, "track"), 1e-9);
            ++tpvs;
        } else if (line.find("\"class\":\"SKY\"") != std::string::npos) {
            const auto sats = Satellites(line);
            ASSERT_EQ(sats.size(), 8u) << line;
            const int t =
                static_cast<int>(sats[0].az) - 40;  // the writer turns the sky a degree a second
            ASSERT_TRUE(epochs.count(t)) << line;
            const NmeaState& e = epochs.at(t);
            SCOPED_TRACE(line);
            EXPECT_NEAR(e.gsa.pdop, Number(line, "pdop"), 1e-9);
            EXPECT_NEAR(e.gsa.hdop, Number(line, "hdop"), 1e-9);
            EXPECT_NEAR(e.gsa.vdop, Number(line, "vdop"), 1e-9);
            EXPECT_EQ(e.gsv.inView, Number(line, "nSat"));
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(e.gsv.number[i], sats[i].prn);
                EXPECT_EQ(e.gsv.elevation[i], sats[i].el);
                EXPECT_EQ(e.gsv.azimuth[i], sats[i].az);
                EXPECT_EQ(e.gsv.signal[i], sats[i].ss);
                bool used = false;
                for (int s : e.gsa.satellites) used = used || s == sats[i].prn;
                EXPECT_EQ(used, sats[i].used) << sats[i].prn;
            }
            ++skies;
        }
    }
    EXPECT_GE(tpvs, 58) << "gpsd reports an epoch once it has seen the next";
    EXPECT_GE(skies, 58);
}

}  // namespace
