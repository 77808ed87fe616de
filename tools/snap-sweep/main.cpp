// snap-sweep: runs the snapshot pass over gpssim snapshots and reports, per
// case and C/N0, how often the satellites are found, their worst code-phase
// and Doppler errors, and how often PRNs that are not in the signal are
// reported.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "NvOsClock.h"
#include "NvSkipClock.h"
#include "NvSnapTestSupport.h"
#include "NvSweepArgs.h"

namespace {

// fputs prints this text as it stands, so its percent signs are single, where the printf header in
// main doubles them. The defaults and the case sizes quoted here repeat the initial values and the
// case table in main, so a change to one needs the other.
const char kHelp[] =
    "Usage: snap-sweep [options]\n"
    "\n"
    "Simulates snapshots (gpssim: satellites at one C/N0 with Dopplers spread over\n"
    "-4.2 .. +4.2 kHz, data bits, complex noise, one-bit I/Q) and runs the snapshot\n"
    "pass with every satellite's true Doppler: 7 satellites in 128 ms (kinds 1 and\n"
    "0) and 10 in 512 and 1024 ms (kind 2), at each C/N0, with no oscillator offset\n"
    "and with a 2-ppm offset given as the drift correction. Each seed then runs as\n"
    "many PRNs that are not in the signal, at the satellites' Dopplers over the same\n"
    "samples (C/A cross-correlation with the strong signals shows there) and over\n"
    "noise alone. One line per case:\n"
    "  sats ms kind cn0 ppm trials found(%) all-found(%) worst-code(samples)\n"
    "  worst-doppler(Hz) xcorr-absent(% of PRN trials) xcorr-seeds(% of seeds\n"
    "  with any) noise-absent(% of PRN trials)\n"
    "\n"
    "Options:\n"
    "  --seeds N     seeds per case (default 50)\n"
    "  --cn0 LIST    C/N0 values in dB-Hz, comma-separated (default 45,40,35,32)\n"
    "  --help        this text\n"
    "\n"
    "Exit status 0, or 2 on a usage error.\n";

// Returns the status so that main can pass it straight on; the message goes to stderr and leaves
// stdout to the result lines.
int Usage(const std::string& message) {
    std::fprintf(stderr, "snap-sweep: %s\nTry 'snap-sweep --help'.\n", message.c_str());
    return 2;
}

}  // namespace

// Prints one line for each offset, C/N0 and case, in that nesting order. With the defaults that is
// 2 offsets x 4 values x 4 cases = 32 lines after the header.
int main(int argc, char** argv) {
    long seeds = 50;
    std::vector<double> cn0s = {45, 40, 35, 32};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are handled from left to right, so a bad option ahead of --help ends in the
        // usage error instead.
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            return toolfiles::FinishOutput("snap-sweep", 0);
        }
        // Without a following argument the option drops to the last branch and is reported as
        // incomplete. The ++i below consumes the value, so the loop does not read it as an option.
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
    // The pass yields with 1-ms sleeps: on this clock they cost nothing.
    NvSkipClockScope clock;
    // Made once and lent to each RunCase call, so the work area is not set up again for every
    // seed.
    auto work = nvsnaptest::NewWork();
    std::printf(
        "sats ms kind cn0 ppm trials found%% all-found%% worst-code worst-doppler xcorr-absent%% "
        "xcorr-seeds%% noise-absent%%\n");
    for (double ppm : {0.0, 2.0}) {
        for (double cn0 : cn0s) {
            const nvsnaptest::SweepCase cases[] = {{7, 128, ENvSnapWhole, cn0, ppm},
                                                   {7, 128, ENvSnapReuseRows, cn0, ppm},
                                                   {10, 512, ENvSnapByGroup, cn0, ppm},
                                                   {10, 1024, ENvSnapByGroup, cn0, ppm}};
            for (const nvsnaptest::SweepCase& c : cases) {
                // The counters have different units: found, absent and noiseAbsent count PRNs,
                // while allFound and absentSeeds count seeds. The percentages below must divide by
                // the matching total.
                long found = 0, allFound = 0, absent = 0, absentSeeds = 0, noiseAbsent = 0;
                double worstCode = 0, worstDoppler = 0;
                for (long seed = 1; seed <= seeds; ++seed) {
                    nvsnaptest::PassOutcome present, none, quiet;
                    nvsnaptest::RunCase(c, static_cast<uint32_t>(seed), work.get(), &present, &none,
                                        &quiet);
                    noiseAbsent += quiet.absentReported;
                    found += present.found;
                    allFound += present.found == c.satellites;
                    worstCode = std::max(worstCode, present.worstCodeSamples);
                    worstDoppler = std::max(worstDoppler, present.worstDopplerHz);
                    // None of these PRNs is in the signal, so one that counts as found is as much
                    // a false report as one in absentReported.
                    absent += none.absentReported + none.found;
                    absentSeeds += (none.absentReported + none.found) > 0;
                }
                // With 50 seeds and 7 satellites the PRN total is 350: 343 found prints 98.0. If
                // the 7 misses fall in 7 different seeds, all-found is 43 of 50, or 86.0.
                std::printf("%d %d %d %.0f %.1f %ld %.1f %.1f %.3f %.1f %.2f %.1f %.2f\n",
                            c.satellites, c.lengthMs, c.kind, c.cn0DbHz, c.ppm, seeds,
                            100.0 * found / (seeds * c.satellites), 100.0 * allFound / seeds,
                            worstCode, worstDoppler, 100.0 * absent / (seeds * c.satellites),
                            100.0 * absentSeeds / seeds,
                            100.0 * noiseAbsent / (seeds * c.satellites));
                // Shows the line as soon as its case is done, also when stdout is a pipe or a file
                // and would be buffered.
                std::fflush(stdout);
            }
        }
    }
    // Reaching the end is success whatever the figures say; poor detection does not change the
    // exit status.
    return 0;
}
