// gpssim-sky: writes a synthetic recording of a whole sky seen from a static
// or moving receiver (see SkyRecording.h), for runs of the engine host at
// places, signal levels, crystals and speeds the shared recordings do not have.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "SkyRecording.h"

namespace {

// The ranges given here are repeated as numbers in the calls of Drive and main (week 1..2920,
// front end 50e3..5e6 and so on), or held by the gpssim parsers for position, tow and C/N0. A
// limit changed in one place has to be changed in the other.
const char kHelp[] =
    "Usage: gpssim-sky [options] NAVFILE OUTPUT.iq1\n"
    "\n"
    "Writes OUTPUT.iq1 (1.024 MHz complex sign samples, neutral layout), its\n"
    "OUTPUT.iq1.time sidecar and OUTPUT.truth.csv: every satellite of the RINEX 2\n"
    "navigation file NAVFILE above the elevation mask, seen from a static receiver\n"
    "(or one that drives: --drive) with an exact crystal (or one off by --drift),\n"
    "each with its code, carrier and LNAV bits from its orbit, a C/N0 that is the\n"
    "zenith value at 90 degrees and 10 dB less at the horizon,\n"
    "in white noise, delayed by a standard troposphere (about 2.3 m at zenith at sea\n"
    "level). No ionosphere. The same options give the same bytes.\n"
    "\n"
    "Options:\n"
    "  --position LAT,LON,H  receiver (degrees -90..90, degrees -180..180, metres above\n"
    "                        the ellipsoid -10000..100000)\n"
    "  --week W --tow S      GPS time of the first sample (week 1..2920, whole seconds\n"
    "                        of week 0..604799)\n"
    "  --seconds N           length, 1..3600 (default 10)\n"
    "  --cn0 DBHZ            C/N0 at zenith, 0..100 (default 47; 50 reads like the\n"
    "                        shared weak file)\n"
    "  --mask DEG            elevation mask, -10..90 (default 5)\n"
    "  --satellites N        only the N highest satellites, 1..32 (default all)\n"
    "  --seed N              noise seed (default 1)\n"
    "  --front-end HZ        a brick-wall low-pass of HZ each side of the carrier\n"
    "                        (50000..5000000) shapes the chips before the sampler,\n"
    "                        as a device's front end does (default: square chips)\n"
    "  --drift PPM           the receiver's crystal error, -100..100 (default 0): its\n"
    "                        samples come that much faster and every carrier lies\n"
    "                        PPM x 1575.42 Hz lower, as on a device\n"
    "  --drive SPEED,HEADING the receiver drives from --position at SPEED m/s\n"
    "                        (0.1..100), heading HEADING degrees from north (0..360):\n"
    "                        20 s straight, a half turn to the right at 12 deg/s\n"
    "                        (15 s), then straight on; the truth file then holds\n"
    "                        10 rows a second\n"
    "  --help                this text\n"
    "\n"
    "Example:\n"
    "  gpssim-sky --position 46.02,7.75,2850 --week 2190 --tow 554400 --seconds 12 \\\n"
    "      --cn0 50 data/gps/brdc0010.22n /tmp/alpine.iq1\n"
    "\n"
    "The three outputs are written beside their names and take them only when whole\n"
    "(a failure or a signal leaves older ones as they were); none may be NAVFILE, a\n"
    "device or a FIFO.\n"
    "\n"
    "Exit status 0 on success, 1 when the recording cannot be made, 2 on a usage error.\n";

// Hands back the exit status, so a caller ends the run with "return Usage(...)". The text goes to
// stderr, which keeps stdout for the help and the report.
int Usage(const std::string& message) {
    std::fprintf(stderr, "gpssim-sky: %s (--help for usage)\n", message.c_str());
    return 2;
}

// SPEED,HEADING of --drive.
bool Drive(const std::string& text, gpssim::SkyOptions* o, std::string* why) {
    // Exactly one comma is accepted: "20,90" splits into "20" and "90", while "20" and "20,90,5"
    // are both refused.
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        *why = "--drive: \"" + text + "\" is not SPEED,HEADING";
        return false;
    }
    double speed = 0, heading = 0;
    // The heading is not parsed once the speed has failed, so *why keeps the message about the
    // speed.
    if (!toolfiles::ParseReal("--drive speed", text.substr(0, comma), 0.1, 100, &speed, why) ||
        !toolfiles::ParseReal("--drive heading", text.substr(comma + 1), 0, 360, &heading, why))
        return false;
    // Set only after both numbers passed, so a refused value leaves *o as it was.
    o->motion = gpssim::StraightAndTurn(speed, heading);
    return true;
}

}  // namespace

// Collects all options into one SkyOptions before any file is touched, then checks that the
// required ones came, then that NAVFILE can be read. Up to there a mistake ends with status 2 and
// no output has been started; a failure while making the recording ends with 1.
int main(int argc, char** argv) {
    gpssim::SkyOptions o;
    std::vector<std::string> files;
    // Whether an option was given has to be kept apart from its value, since a time of week of 0
    // is valid and could not mark a missing one.
    bool havePosition = false, haveWeek = false, haveTow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are taken from left to right, so help wins over a mistake after it but not
        // over one before it. In "--week --help" the second word is the value of --week.
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return toolfiles::FinishOutput("gpssim-sky", 0);
        }
        // "--" ends the options: a file named "--x" may follow.
        if (a == "--") {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        }
        // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
        // A word with a single dash, other than -h, therefore counts as a file name.
        if (a.rfind("--", 0) != 0) {
            files.push_back(a);
            continue;
        }
        // The value is the next argument whatever it looks like, so "--mask -5" works. The
        // "--mask=-5" form is not split. This test comes before the name is looked up, so an
        // unknown option in last place is reported as lacking a value.
        if (i + 1 >= argc) return Usage(a + " needs a value");
        const std::string v = argv[++i];
        std::string why;
        if (v.empty()) return Usage(a + ": the value is empty");
        int64_t n = 0;
        // Shared by the integer options. The result lands in a 64-bit n, so even the limit
        // UINT32_MAX fits, and the casts to uint32_t below lose nothing once the range has passed.
        // After a refusal the cast value is stored too, but the check of ok at the end of the loop
        // returns before it is used.
        const auto whole = [&](int64_t lo, int64_t hi) {
            return toolfiles::ParseInteger(a, v, lo, hi, &n, &why);
        };
        bool ok = true;
        if (a == "--position") {
            ok = gpssim::ParseSkyPosition(a, v, &o, &why);
            havePosition = true;
        } else if (a == "--week") {
            ok = whole(1, 2920);
            // Given twice, the later value replaces the earlier one; the same goes for the other
            // plain number fields.
            o.week = static_cast<uint32_t>(n);
            haveWeek = true;
        } else if (a == "--tow") {
            ok = gpssim::ParseSkyTow(a, v, &o.tow, &why);
            haveTow = true;
        } else if (a == "--seconds") {
            ok = whole(1, 3600);
            o.seconds = static_cast<uint32_t>(n);
        } else if (a == "--cn0") {
            ok = gpssim::ParseSkyCn0(a, v, &o.cn0ZenithDbHz, &why);
        } else if (a == "--mask") {
            ok = toolfiles::ParseReal(a, v, -10, 90, &o.elevationMaskDeg, &why);
        } else if (a == "--satellites") {
            ok = whole(1, 32);
            o.maxSatellites = static_cast<uint32_t>(n);
        } else if (a == "--drift") {
            ok = toolfiles::ParseReal(a, v, -100, 100, &o.driftPpm, &why);
        } else if (a == "--drive") {
            ok = Drive(v, &o, &why);
        } else if (a == "--front-end") {
            // The range leaves out 0, so square chips are had by omitting the option, not by a
            // value.
            ok = toolfiles::ParseReal(a, v, 50e3, 5e6, &o.frontEndHz, &why);
        } else if (a == "--seed") {
            ok = whole(0, UINT32_MAX);
            o.seed = static_cast<uint32_t>(n);
        } else {
            return Usage("unknown option " + a);
        }
        // The one exit for a refused value: each branch above leaves its message in why and its
        // verdict in ok.
        if (!ok) return Usage(why);
    }
    // A third name is refused just as a missing one is.
    if (files.size() != 2) return Usage("NAVFILE and OUTPUT are needed");
    if (!havePosition || !haveWeek || !haveTow)
        return Usage("--position, --week and --tow are needed");
    o.rinexPath = files[0];
    std::vector<gpssim::SkySatellite> satellites;
    std::string error;
    // A FIFO is refused rather than waited on.
    if (!toolfiles::ReadableFile(o.rinexPath, &error)) return Usage("NAVFILE " + error);
    // A signal takes the unfinished outputs with it; older ones stay whole.
    toolfiles::RemoveOutputTemporariesOnSignals();
    // Has to come after the signal handling is set up, or an interrupt during the writing could
    // leave unfinished outputs behind. Reasons known only now, such as no satellite above the
    // mask, end with 1 rather than 2.
    if (!gpssim::WriteSkyRecording(o, files[1], &satellites, &error)) {
        std::fprintf(stderr, "gpssim-sky: %s\n", error.c_str());
        return 1;
    }
    // Printed only after the recording was made, so a failed run lists no satellites on stdout.
    for (const gpssim::SkySatellite& s : satellites)
        std::printf("PRN %2d  elevation %5.1f deg  C/N0 %4.1f dB-Hz  troposphere %4.1f m\n", s.prn,
                    s.elevationDeg, s.cn0DbHz, s.troposphereM);
    std::printf("gpssim-sky: wrote %s (%u s)\n", files[1].c_str(), o.seconds);
    return toolfiles::FinishOutput("gpssim-sky", 0);
}
