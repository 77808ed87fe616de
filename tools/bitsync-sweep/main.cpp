// bitsync-sweep: runs bit synchronisation over synthetic 1-ms correlation
// streams and reports, per C/N0, stream length and carrier placement, how
// often the edge misses by more than 0.5 ms and how often it is flagged.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BitSync.h"
#include "CommandLine.h"
#include "NvBitSyncStream.h"
#include "NvMathFloat.h"

namespace {

const char kHelp[] =
    "Usage: bitsync-sweep [options]\n"
    "\n"
    "Makes 1-ms correlation streams (+-1 bits at 50 bit/s, complex Gaussian noise,\n"
    "a residual carrier) and runs the bit-edge search on each. For every C/N0 from\n"
    "--max down to --min dB-Hz, both lengths (1024 and 3072 ms) and both carrier\n"
    "placements (on a hypothesis of the 20-Hz grid, and 10 Hz off it), each seed\n"
    "runs the 20 whole edge offsets, shifted by a random fraction of a millisecond\n"
    "on odd seeds. Then noise alone. One line per case:\n"
    "  cn0 length carrier streams miss>0.5ms(%) mean|error|(ms) worst(ms)\n"
    "  flagged(%) flagged-but-right(%) unflagged-but-wrong(%)\n"
    "\n"
    "Options:\n"
    "  --seeds N     seeds per case (default 50)\n"
    "  --max DB      highest C/N0 (default 45)\n"
    "  --min DB      lowest C/N0 (default 24)\n"
    "  --sigma S     noise per part in LSB of the 8-bit values (default 4)\n"
    "  --help        this text\n"
    "\n"
    "Exit status 0, or 2 on a usage error.\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "bitsync-sweep: %s\nTry 'bitsync-sweep --help'.\n", message.c_str());
    return 2;
}

struct Tally {
    int streams = 0, misses = 0, flagged = 0, flaggedRight = 0, unflaggedWrong = 0;
    double sumError = 0, worst = 0;
    void Add(double error, int16_t flag) {
        ++streams;
        const bool miss = error > 0.5;
        misses += miss;
        flagged += flag != 0;
        flaggedRight += flag != 0 && !miss;
        unflaggedWrong += flag == 0 && miss;
        sumError += error;
        if (error > worst) worst = error;
    }
    void Print(const char* label, int length, const char* carrier) const {
        const double n = streams > 0 ? streams : 1;
        std::printf("%-6s %5d %-4s %6d %7.2f %8.3f %7.2f %7.2f %7.2f %7.2f\n", label, length,
                    carrier, streams, 100.0 * misses / n, sumError / n, worst, 100.0 * flagged / n,
                    100.0 * flaggedRight / n, 100.0 * unflaggedWrong / n);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    double seeds = 50, maxCn0 = 45, minCn0 = 24, sigma = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            return toolfiles::FinishOutput("bitsync-sweep", 0);
        }
        struct Option {
            const char* name;
            double lo, hi;
            double* value;
        };
        const Option options[] = {{"--seeds", 1, 100000, &seeds},
                                  {"--max", 0, 80, &maxCn0},
                                  {"--min", 0, 80, &minCn0},
                                  {"--sigma", 0.5, 30, &sigma}};
        const Option* o = nullptr;
        for (const Option& each : options)
            if (a == each.name) o = &each;
        if (o == nullptr) return Usage("unknown option " + a);
        if (i + 1 >= argc) return Usage("missing value after " + a);
        std::string why;
        if (!toolfiles::ParseReal(a, argv[++i], o->lo, o->hi, o->value, &why)) return Usage(why);
    }
    // A count of seeds is whole.
    if (seeds != std::floor(seeds)) return Usage("--seeds: a count is a whole number");
    if (minCn0 > maxCn0) return Usage("--min is above --max");

    NvMathTrigTablesInit();
    std::vector<uint8_t> scratch(NvBitSyncGetWorkPadSize());
    std::printf(
        "cn0    length carr streams  miss%%  mean|e|   worst flagged%% flag-ok%% noflag-bad%%\n");
    std::fflush(stdout);
    const int seedCount = static_cast<int>(seeds);
    for (int cn0 = static_cast<int>(maxCn0); cn0 >= static_cast<int>(minCn0); --cn0) {
        for (int length : {1024, 3072}) {
            for (bool onGrid : {true, false}) {
                Tally tally;
                for (int seed = 0; seed < seedCount; ++seed) {
                    std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + cn0 * 31 + length));
                    const double frac =
                        seed % 2 ? std::uniform_real_distribution<double>(0.0, 1.0)(rng) : 0.0;
                    // The caller's residual Doppler; the carrier sits on a hypothesis or 10 Hz off
                    // it.
                    const double passed = std::uniform_int_distribution<int>(-30, 30)(rng) * 10.0;
                    for (int offset = 0; offset < 20; ++offset) {
                        nvbitsync::StreamSpec s;
                        s.edgeMs = offset + frac;
                        s.carrierHz = passed + (onGrid ? 0.0 : 10.0);
                        s.cn0DbHz = cn0;
                        s.noiseSigma = sigma;
                        s.lengthMs = length;
                        s.seed = static_cast<uint32_t>(seed * 1000003 + offset * 101 + cn0);
                        const auto stream = nvbitsync::MakeStream(s);
                        int16_t flag = -1;
                        const float edge =
                            NvBitSyncFindEdge(stream.data(), 0, 2, static_cast<float>(passed),
                                              length, 1, scratch.data(), &flag);
                        tally.Add(nvbitsync::EdgeError(edge, s.edgeMs), flag);
                    }
                }
                tally.Print(std::to_string(cn0).c_str(), length, onGrid ? "on" : "off");
            }
        }
    }
    for (int length : {1024, 3072}) {
        Tally tally;
        for (int seed = 0; seed < seedCount * 20; ++seed) {
            nvbitsync::StreamSpec s;
            s.signal = false;
            s.noiseSigma = sigma;
            s.lengthMs = length;
            s.seed = static_cast<uint32_t>(seed + 17);
            const auto stream = nvbitsync::MakeStream(s);
            int16_t flag = -1;
            NvBitSyncFindEdge(stream.data(), 0, 2, 0.0f, length, 1, scratch.data(), &flag);
            tally.Add(0.0, flag);
        }
        tally.Print("noise", length, "-");
    }
    return toolfiles::FinishOutput("bitsync-sweep", 0);
}
