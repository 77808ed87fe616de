// stcnc-sweep: runs the short-time detector over synthesised channel
// snapshots in each of its eight variants and reports, per variant and C/N0,
// how often the satellite is found where it is, how often an entry lands
// elsewhere, the worst errors, and how often the channel of noise gives an
// entry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "NvStcNcSweep.h"
#include "NvSweepArgs.h"

namespace {

// Printed with fputs, so the percent signs stay single. The default seeds and C/N0 list named here
// repeat the initial values in main and have to be changed with them.
const char kHelp[] =
    "Usage: stcnc-sweep [options]\n"
    "\n"
    "Synthesises 3,072-ms channel snapshots (one satellite at the given C/N0 with its\n"
    "window a few half-chips and hertz off, a channel of noise, the noise reference)\n"
    "and runs the short-time detector in each variant: sub-blocks of 1 or 2 ms, 15 or\n"
    "30 taps, bit-aligned or not. Seed s puts the satellite at a code phase, Doppler\n"
    "(-3 kHz up in 97-Hz steps), residual and bit edge of its own. One line per\n"
    "variant and C/N0:\n"
    "  e taps aligned cn0 trials found(%) wrong(%) worst-code(chips)\n"
    "  worst-doppler(Hz) noise-entries(%) mean-integrated(ms)\n"
    "found: an entry within 0.15 chip and half a frequency bin; wrong: an entry\n"
    "further off.\n"
    "\n"
    "Options:\n"
    "  --seeds N     seeds per variant and C/N0 (default 50)\n"
    "  --cn0 LIST    C/N0 values in dB-Hz, comma-separated (default 40,34,30,28,26,24,22,20)\n"
    "  --help        this text\n"
    "\n"
    "Exit status 0, 1 when a detection call fails, 2 on a usage error.\n";

// Gives back status 2, apart from the 1 that a failed detection returns, so a script can tell the
// two.
int Usage(const std::string& message) {
    std::fprintf(stderr, "stcnc-sweep: %s\nTry 'stcnc-sweep --help'.\n", message.c_str());
    return 2;
}

}  // namespace

// Runs all seeds for one variant and C/N0, prints their line and goes on to the next C/N0; the
// variant changes slowest.
int main(int argc, char** argv) {
    long seeds = 50;
    std::vector<double> cn0s = {40, 34, 30, 28, 26, 24, 22, 20};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            return toolfiles::FinishOutput("stcnc-sweep", 0);
        }
        // An option that comes last without its value fails this test and ends as incomplete in
        // the last branch.
        if (a == "--seeds" && i + 1 < argc) {
            int64_t value = 0;
            std::string why;
            if (!toolfiles::ParseInteger("--seeds", argv[++i], 1, 100000, &value, &why))
                return Usage("--seeds wants 1 to 100000");
            seeds = static_cast<long>(value);
        } else if (a == "--cn0" && i + 1 < argc) {
            if (!nvsweep::ParseCn0List(argv[++i], &cn0s))
                return Usage("--cn0 wants dB-Hz values 0 to 70");
        } else {
            return Usage("unknown or incomplete option '" + a + "'");
        }
    }
    std::printf(
        "e taps aligned cn0 trials found%% wrong%% worst-code worst-doppler noise-entries%% "
        "mean-integrated\n");
    for (const stcncsweep::Variant& v : stcncsweep::kVariants) {
        for (const double cn0 : cn0s) {
            long found = 0, wrong = 0, noise = 0, integrated = 0;
            double worstCode = 0, worstDoppler = 0;
            // Seeds count from 0 here, so --seeds 50 runs seeds 0 to 49. The same range serves
            // every variant and C/N0.
            for (long seed = 0; seed < seeds; ++seed) {
                const stcncsweep::Trial t = stcncsweep::Run(v, cn0, static_cast<int>(seed));
                // One failed call ends the whole sweep: the counts of the current line are
                // dropped, while the lines printed before it stand. The message names the variant
                // and seed needed to repeat the trial, and goes to stderr to keep the table clean.
                if (t.status != ENvOk) {
                    std::fprintf(
                        stderr, "stcnc-sweep: detection failed with %d (e %d, taps %d, seed %ld)\n",
                        static_cast<int>(t.status), v.e, v.taps, seed);
                    return 1;
                }
                found += t.found;
                wrong += t.wrong;
                noise += t.noiseEntry;
                // Only a trial with an entry has errors and an integration time to add. Wrong
                // entries take part too, so a single one far off can set both worst columns. The
                // errors are signed, hence the fabs.
                if (t.found || t.wrong) {
                    integrated += t.integratedMs;
                    worstCode = std::max(worstCode, std::fabs(t.codeError));
                    worstDoppler = std::max(worstDoppler, std::fabs(t.dopplerError));
                }
            }
            // The mean integration time is taken over entries, not seeds. With 50 seeds, 40 found
            // and 2 wrong, the line shows 80.0 and 4.0 percent, and the mean divides by 42. With
            // no entry it prints 0 rather than dividing by zero.
            const long entries = found + wrong;
            std::printf("%d %d %d %.1f %ld %.1f %.1f %.3f %.2f %.2f %.0f\n", v.e, v.taps,
                        v.bitAligned, cn0, seeds, 100.0 * found / seeds, 100.0 * wrong / seeds,
                        worstCode, worstDoppler, 100.0 * noise / seeds,
                        entries > 0 ? static_cast<double>(integrated) / entries : 0.0);
            // Lets a long sweep be followed line by line when its output is redirected.
            std::fflush(stdout);
        }
    }
    return 0;
}
