// An outside reader of the engine's sentences: gpsd's gpsdecode (Debian
// package gpsd-clients) must accept every sentence and decode the time,
// position, altitude, speed and satellites that were sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NvNmea.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvNmeaTestPort.h"

namespace {

// Tries three fixed directories in order and returns the first path that may be executed. PATH is
// not consulted. An empty result means the tool is missing, which makes the test skip instead of
// fail.
std::string FindGpsdecode() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/gpsdecode";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// One second of input, which is also what the decoder must give back. Speeds are in m/s, and the
// longitude may be given as 0 to 360 degrees.
struct Epoch {
    int second;  // of 12:35 UTC on 5 March 2024
    double latDeg, lonDeg, altitude, vEast, vNorth, course;
    std::vector<SNvSatInfoEntry> sats;
    std::vector<uint8_t> used;
};

// A number after "key": in a flat JSON object; NaN when absent.
double JsonNumber(const std::string& json, const std::string& key) {
    // The key is matched with its quotes, so a longer name ending the same way does not count. It
    // goes into the pattern unescaped and must hold no regex characters.
    const std::regex re("\"" + key + "\":(-?[0-9.]+)");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::stod(m[1]) : NAN;
}
// Gives the text up to the next quote, or an empty string when the key is absent; an escaped quote
// would end it early.
std::string JsonText(const std::string& json, const std::string& key) {
    const std::regex re("\"" + key + "\":\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(json, m, re) ? m[1].str() : "";
}

TEST(NmeaGpsdecode, AcceptsEverySentenceAndDecodesWhatWasSent) {
    const std::string gpsdecode = FindGpsdecode();
    if (gpsdecode.empty()) GTEST_SKIP() << "gpsdecode not installed (Debian package gpsd-clients)";

    NvLogSinkCapture log;
    log.Install();
    // The reader assumes today's leap seconds and rejects dates that disagree with them.
    NvTestSetLeapSeconds(18);
    NvNmeaTestPort port;
    port.nmea.sentenceMask = NV_NMEA_GGA | NV_NMEA_GSA | NV_NMEA_RMC | NV_NMEA_GLL | NV_NMEA_VTG |
                             NV_NMEA_ZDA | NV_NMEA_GSV;

    // The fields are satellite number, level, elevation and azimuth. Azimuths may be negative: -21
    // is expected back as 339.
    const std::vector<SNvSatInfoEntry> sky1 = {{3, 39.0f, 71, -21},
                                               {7, 12.0f, 6, 1},
                                               {12, 44.0f, 31, 101},
                                               {1, 25.0f, 60, -160},
                                               {9, 41.0f, 15, 0}};
    std::vector<SNvSatInfoEntry> sky16;
    // Even numbers 2 to 32 with levels 21 to 36, elevations 5 to 80 and azimuths -158 to 172:
    // enough satellites to fill four GSV sentences of four.
    for (uint8_t s = 1; s <= 16; ++s)
        sky16.push_back({static_cast<uint8_t>(s * 2), static_cast<float>(20 + s),
                         static_cast<uint32_t>(5 * s), static_cast<int32_t>(s * 22 - 180)});
    // The tight position check below works because these angles come to at most four decimals of a
    // minute: 48.125 degrees is 48 degrees 7.5000 minutes, and 12.0625 is 12 degrees 3.7500. A new
    // row needs such values, and an altitude with one decimal.
    const Epoch epochs[] = {
        {19, 48.125, 11.5, 545.4, 3, 4, 36.87, sky1, {3, 12, 9, 1}},
        {20, 48.125, 11.5, 545.5, 3, 4, 36.87, sky1, {3, 12, 9, 1}},
        {21,
         -33.5,
         350.0,
         -12.3,
         -6,
         8,
         -36.87,
         sky16,
         {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}},
        {22, 12.0625, -70.25, 0.0, 0, 0, 0, sky16, {2, 4, 6, 8, 10}},
        {23, 0.5, 179.75, 8848.0, 100, 0, 90, sky1, {3, 7, 12, 1}},
        {24, 0.5, 179.75, 8848.0, 100, 0, 90, sky1, {3, 7, 12, 1}},
    };

    // The stream as the engine writes it: banner, a command answer, a status
    // and a trace record, then one second after another.
    bool produced = false;
    ASSERT_EQ(NvNmeaSendBegin(&port.nmea), 0);
    SNvCommandData rec{};
    rec.code = NV_NMEA_CMD_REC;
    rec.number = 1;
    char status[] = "CS";
    char trace[] = "aJC,432019,0";
    ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_COMMAND, &rec, &produced), 0);
    ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_STATUS, status, &produced), 0);
    ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_XLOG, trace, &produced), 0);
    for (const auto& e : epochs) {
        SNvNavResult r{};
        r.time = NvTestGpsTime(2024, 3, 5, 12, 35, e.second);
        r.latitude = NvTestRadians(e.latDeg);
        r.longitude = NvTestRadians(e.lonDeg);
        r.altitude = e.altitude;
        r.velocity[0] = e.vEast;
        r.velocity[1] = e.vNorth;
        r.course = e.course;
        r.satellitesUsed = static_cast<uint16_t>(e.used.size());
        for (size_t i = 0; i < e.used.size(); ++i) r.satellitesUsedList[i] = e.used[i];
        r.hdop = 0.9;
        r.pdop = 1.8;
        r.vdop = 1.5;
        SNvSatInfoResult sats{};
        sats.count = static_cast<uint16_t>(e.sats.size());
        for (size_t i = 0; i < e.sats.size(); ++i) sats.entries[i] = e.sats[i];
        ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_NAV_RESULT, &r, &produced), 0);
        ASSERT_EQ(NvNmeaSendMessage(&port.nmea, NV_NMEA_KEY_SAT_INFO_RESULT, &sats, &produced), 0);
    }
    NvNmeaSendEnd(&port.nmea);
    // Takes back the leap seconds set above, which would otherwise carry over into later tests.
    NvTimeUtcParamsSet(0);

    char dir[] = "/tmp/nvnmea-gpsdecode-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/engine.nmea";
    const std::string out = std::string(dir) + "/decoded.txt";
    std::vector<std::string> sentences;
    {
        // The inner block closes the stream, and so flushes the file, before the decoder opens it.
        std::ofstream f(in, std::ios::binary);
        for (const auto& w : port.writes) {
            f << w.bytes;
            // The banner does not start with '$' and is left out of the list. CR LF is cut here
            // because the echoed lines are compared without it.
            if (w.bytes[0] == '$') sentences.push_back(w.bytes.substr(0, w.bytes.size() - 2));
        }
    }
    // The shell is needed for the redirections; the paths hold no blanks and can stand unquoted.
    const std::string command = gpsdecode + " -v < " + in + " > " + out + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream decoded(out);
    std::vector<std::string> echoed, tpv, sky;
    for (std::string line; std::getline(decoded, line);) {
        // getline removes the LF alone; a CR left behind would spoil the comparison with the
        // sentences sent.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("$", 0) == 0) echoed.push_back(line);
        if (line.find("\"class\":\"TPV\"") != std::string::npos) tpv.push_back(line);
        if (line.find("\"class\":\"SKY\"") != std::string::npos) sky.push_back(line);
    }
    // The files go first because rmdir removes nothing but an empty directory. An assertion that
    // fails before this point leaves them in place.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);

    // gpsdecode echoes each sentence its lexer accepted (bad checksums are not).
    EXPECT_EQ(echoed, sentences);

    // The reader learns the end of a cycle from the first second; every later
    // second is reported.
    ASSERT_GE(tpv.size(), 4u);
    // The number of position reports is not fixed, so each one finds its input by time stamp and
    // not by index. The pointers lead into epochs, which outlives the map.
    std::map<std::string, const Epoch*> byTime;
    for (const auto& e : epochs) {
        char t[32];
        std::snprintf(t, sizeof t, "2024-03-05T12:35:%02d.000Z", e.second);
        byTime[t] = &e;
    }
    for (const auto& line : tpv) {
        SCOPED_TRACE(line);
        const auto it = byTime.find(JsonText(line, "time"));
        ASSERT_NE(it, byTime.end());
        const Epoch& e = *it->second;
        // The decoder reports west as negative: 350 becomes 350 - 360 = -10.
        const double lon = e.lonDeg > 180 ? e.lonDeg - 360 : e.lonDeg;
        EXPECT_NEAR(JsonNumber(line, "lat"), e.latDeg, 1e-9)
            << "positions are whole ten-thousandths of a minute";
        EXPECT_NEAR(JsonNumber(line, "lon"), lon, 1e-9)
            << "positions are whole ten-thousandths of a minute";
        EXPECT_NEAR(JsonNumber(line, "altMSL"), e.altitude, 1e-9)
            << "altitudes of one decimal are printed exactly";
        const double speed = std::hypot(e.vEast, e.vNorth);
        EXPECT_NEAR(JsonNumber(line, "speed"), speed, 0.0026 + 1e-6 * speed)
            << "RMC carries knots with two decimals (0.005 kn = 0.0026 m/s)";
        // More than three used satellites make a fix with height, mode 3. Each row here has at
        // least four, so 3 is expected throughout.
        EXPECT_EQ(JsonNumber(line, "mode"), e.used.size() > 3 ? 3 : 2);
    }

    // Each SKY report lists the satellites of the GSV set that preceded it.
    ASSERT_EQ(sky.size(), std::size(epochs));
    // Captures number, elevation, azimuth, signal and the used flag in that fixed order. An entry
    // printed differently does not match and shows up as a wrong count in seen.
    const std::regex satRe(
        R"(\{"PRN":([0-9]+),"el":([-0-9.]+),"az":([-0-9.]+),"ss":([-0-9.]+),"used":(true|false))");
    // Reports and epochs are paired by position, which the size check above makes possible.
    for (size_t k = 0; k < sky.size(); ++k) {
        SCOPED_TRACE(sky[k]);
        std::map<int, const SNvSatInfoEntry*> want;
        for (const auto& s : epochs[k].sats) want[s.satellite] = &s;
        size_t seen = 0, used = 0;
        for (std::sregex_iterator i(sky[k].begin(), sky[k].end(), satRe), end; i != end; ++i) {
            const int prn = std::stoi((*i)[1]);
            ASSERT_EQ(want.count(prn), 1u) << prn;
            const SNvSatInfoEntry& s = *want[prn];
            EXPECT_EQ(std::stod((*i)[2]), static_cast<double>(s.elevation));
            EXPECT_EQ(std::stod((*i)[3]),
                      static_cast<double>(s.azimuth < 0 ? s.azimuth + 360 : s.azimuth));
            // The sentence carries the level as a whole number, so the fraction is cut before
            // comparing.
            EXPECT_EQ(std::stod((*i)[4]), static_cast<double>(static_cast<int>(s.level)));
            ++seen;
            if ((*i)[5] == "true") ++used;
        }
        EXPECT_EQ(seen, epochs[k].sats.size());
        EXPECT_EQ(JsonNumber(sky[k], "nSat"), static_cast<double>(epochs[k].sats.size()));
        size_t wantUsed = 0;
        for (uint8_t u : epochs[k].used)
            if (want.count(u)) ++wantUsed;
        EXPECT_EQ(used, wantUsed);
    }
}

}  // namespace
