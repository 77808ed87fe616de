// gpssim-sky: writes a synthetic recording of a whole sky seen from a static
// receiver (see SkyRecording.h), for runs of the engine host at places and
// signal levels the shared recordings do not have.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SkyRecording.h"

namespace {

const char kHelp[] =
    "Usage: gpssim-sky [options] NAVFILE OUTPUT.iq1\n"
    "\n"
    "Writes OUTPUT.iq1 (1.024 MHz complex sign samples, neutral layout), its\n"
    "OUTPUT.iq1.time sidecar and OUTPUT.truth.csv: every satellite of the RINEX 2\n"
    "navigation file NAVFILE above the elevation mask, seen from a static receiver\n"
    "with an exact clock, each with its code, carrier and LNAV bits from its orbit,\n"
    "a C/N0 that is the zenith value at 90 degrees and 10 dB less at the horizon,\n"
    "in white noise. No ionosphere, no troposphere. The same options give the same\n"
    "bytes.\n"
    "\n"
    "Options:\n"
    "  --position LAT,LON,H  receiver (degrees, degrees, metres above the ellipsoid)\n"
    "  --week W --tow S      GPS time of the first sample (whole seconds of week)\n"
    "  --seconds N           length (default 10)\n"
    "  --cn0 DBHZ            C/N0 at zenith (default 47; 50 reads like the shared weak file)\n"
    "  --mask DEG            elevation mask (default 5)\n"
    "  --satellites N        only the N highest satellites (default all)\n"
    "  --seed N              noise seed (default 1)\n"
    "  --help                this text\n"
    "\n"
    "Example:\n"
    "  gpssim-sky --position 46.02,7.75,2850 --week 2190 --tow 554400 --seconds 12 \\\n"
    "      --cn0 50 data/gps/brdc0010.22n /tmp/alpine.iq1\n"
    "\n"
    "Exit status 0 on success, 1 when the recording cannot be made, 2 on a usage error.\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "gpssim-sky: %s (--help for usage)\n", message.c_str());
    return 2;
}

bool Number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    gpssim::SkyOptions o;
    std::vector<std::string> files;
    bool havePosition = false, haveWeek = false, haveTow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a.rfind("--", 0) != 0) {
            files.push_back(a);
            continue;
        }
        if (i + 1 >= argc) return Usage(a + " needs a value");
        const char* v = argv[++i];
        double x = 0;
        if (a == "--position") {
            if (std::sscanf(v, "%lf,%lf,%lf", &o.latitudeDeg, &o.longitudeDeg, &o.heightM) != 3)
                return Usage("--position is LAT,LON,H");
            havePosition = true;
        } else if (a == "--week" && Number(v, &x) && x >= 0) {
            o.week = static_cast<uint32_t>(x);
            haveWeek = true;
        } else if (a == "--tow" && Number(v, &x) && x >= 0 && x < 604800) {
            o.tow = static_cast<uint32_t>(x);
            haveTow = true;
        } else if (a == "--seconds" && Number(v, &x) && x >= 1 && x <= 3600) {
            o.seconds = static_cast<uint32_t>(x);
        } else if (a == "--cn0" && Number(v, &x)) {
            o.cn0ZenithDbHz = x;
        } else if (a == "--mask" && Number(v, &x)) {
            o.elevationMaskDeg = x;
        } else if (a == "--satellites" && Number(v, &x) && x >= 1) {
            o.maxSatellites = static_cast<uint32_t>(x);
        } else if (a == "--seed" && Number(v, &x) && x >= 0) {
            o.seed = static_cast<uint32_t>(x);
        } else {
            return Usage("bad option or value: " + a + " " + v);
        }
    }
    if (files.size() != 2) return Usage("NAVFILE and OUTPUT are needed");
    if (!havePosition || !haveWeek || !haveTow)
        return Usage("--position, --week and --tow are needed");
    o.rinexPath = files[0];
    std::vector<gpssim::SkySatellite> satellites;
    std::string error;
    if (!gpssim::WriteSkyRecording(o, files[1], &satellites, &error)) {
        std::fprintf(stderr, "gpssim-sky: %s\n", error.c_str());
        return 1;
    }
    for (const gpssim::SkySatellite& s : satellites)
        std::printf("PRN %2d  elevation %5.1f deg  C/N0 %4.1f dB-Hz\n", s.prn, s.elevationDeg,
                    s.cn0DbHz);
    std::printf("gpssim-sky: wrote %s (%u s)\n", files[1].c_str(), o.seconds);
    return 0;
}
