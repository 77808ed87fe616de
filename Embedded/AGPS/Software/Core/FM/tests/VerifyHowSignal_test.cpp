// HOW verification on signals: the broadcast of the shared navigation file
// encoded bit by bit, generated as raw samples, run through the correlator
// channel around each satellite's code phase, and job 13 on JOBE with the
// engine's own HOW correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "GpsSim.h"
#include "NvCorrelator.h"
#include "NvFlowFakes.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvHowCorrelate.h"
#include "VerifyHow.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace verifyhowsignal_test {

namespace {

constexpr double kLightMps = 299792458.0;
constexpr uint32_t kSubframeStart = 30 * 7000 + 12;  // seconds of week of a subframe 3
// The capture starts this long before the subframe, so that its HOW comes
// 920 ms into the capture (TLM 600 ms, HOW from 600 ms on).
constexpr double kLeadS = 0.32;

struct Signal {
    uint8_t prn;
    double transitMs;  // satellite to receiver
    double dopplerHz;
    bool present;  // false: only noise on the satellite's channel
};

// The correlator outputs of the 2304-ms capture around each satellite's
// code phase, three taps every 2 ms, as the verify-HOW records keep them.
// offsetMs moves the capture later than the time the records give.
std::vector<std::vector<int16_t>> Capture(const std::vector<Signal>& signals, double offsetMs) {
    const nvnavbits::lnav::Message base = nvnavbits::MessageOf(nvnavbits::File().records.at(0));
    gpssim::Scenario scenario;
    scenario.lengthMs = kNvVhSnapMs;
    scenario.seed = 7;
    for (const Signal& s : signals) {
        if (!s.present) continue;
        nvnavbits::lnav::Message m = base;
        m.prn = s.prn;
        // Bits of the subframe before and this one, from the first edge that
        // reaches the receiver after the capture starts.
        const std::vector<uint8_t> bits = nvnavbits::lnav::Bits(m, kSubframeStart - 6, 2);
        const double startMs =
            6000.0 - kLeadS * 1000.0 + offsetMs - s.transitMs;  // into the first subframe
        const size_t first = static_cast<size_t>(std::ceil(startMs / 20.0));
        gpssim::Satellite sat;
        sat.prn = s.prn;
        sat.dopplerHz = s.dopplerHz;
        sat.cn0DbHz = 45.0;
        sat.codePhaseChips = std::fmod(s.transitMs - offsetMs, 1.0) * 1023.0;
        if (sat.codePhaseChips < 0) sat.codePhaseChips += 1023.0;
        sat.firstEdgeMs = 20.0 * static_cast<double>(first) - startMs;
        sat.bits = nvnavbits::lnav::Signs(
            std::vector<uint8_t>(bits.begin() + static_cast<long>(first), bits.end()));
        scenario.satellites.push_back(sat);
    }
    const std::vector<std::complex<float>> samples = gpssim::Samples(scenario);
    std::vector<int8_t> iq(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        iq[2 * i] = samples[i].real() < 0 ? -1 : 1;
        iq[2 * i + 1] = samples[i].imag() < 0 ? -1 : 1;
    }
    std::vector<std::vector<int16_t>> out;
    for (const Signal& s : signals) {
        // The predicted code phase in the middle tap.
        const double chips = std::fmod(s.transitMs, 1.0) * 1023.0;
        SNvCorrChannel channel{};
        EXPECT_EQ(NvCorrInit(&channel, {s.prn, chips + 0.5, -s.dopplerHz, 0}), 0);
        std::vector<int16_t> taps(kNvVhEpochs * kNvVhTaps);
        const uint32_t epochSamples = kNvVhMsPerEpoch * kNvCorrSamplesPerMs;
        for (uint32_t e = 0; e < kNvVhEpochs; ++e) {
            int32_t sums[2 * kNvVhTaps] = {};
            NvCorrRun(&channel, iq.data() + 2 * e * epochSamples, epochSamples, kNvVhTaps, sums);
            int8_t bytes[2 * kNvVhTaps];
            NvCorrTapsToBytes(sums, kNvVhTaps, kNvVhMsPerEpoch, bytes);
            std::memcpy(&taps[e * kNvVhTaps], bytes, sizeof bytes);
        }
        out.push_back(taps);
    }
    return out;
}

class VerifyHowSignalTest : public ::testing::Test {
protected:
    VerifyHowSignalTest() {
        // The fakes with the engine's HOW correlation.
        services = NvFlowFakes::Services();
        services.sp.howCorrelate = NvFmEngineFlowServices().sp.howCorrelate;
        NvFmFlowServicesInstall(&services);
        // A JOBE of its own: the pad is sized at the start, from the jobs
        // registered by then.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, kNvVhRecords, nullptr, nullptr);
        NvJobsExecutorRegister(c.jobe, kNvVerifyHowJobType, NvFmVerifyHowJob, &c,
                               NvHowGetWorkSize(), 18, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        c.working.spoofBit = 1;
    }

    // One attempt on the records of the signals; the capture's time as the
    // records give it is the subframe's start less the lead.
    void Attempt(const std::vector<Signal>& signals, double offsetMs) {
        const std::vector<std::vector<int16_t>> taps = Capture(signals, offsetMs);
        for (SNvVhJob& j : c.flow->verifyHow.jobs) j.use = ENvVhFree;
        for (size_t i = 0; i < signals.size(); ++i) {
            SNvVhJob& j = c.flow->verifyHow.jobs[i];
            j.use = ENvVhFilled;
            j.prn = signals[i].prn;
            // Capture time plus the kind's offset: the subframe's second.
            j.time = {2100, kSubframeStart, 0};
            j.doppler = static_cast<float>(signals[i].dopplerHz);
            j.range = static_cast<float>(signals[i].transitMs * 1e-3 * kLightMps);
            j.strongBlocks = kNvVhBlocks;
            j.lastLevel = 20.0f;
            j.epochs = kNvVhEpochs;
            std::copy(taps[i].begin(), taps[i].end(), j.samples);
        }
        c.flow->how.state = 2;
        c.flow->how.good = 0;
        c.flow->how.usableSats = 0;
        ASSERT_EQ(VerifyHowSendJobs(0, &c, ENvOk, 0), ENvOk);
        h.DrainJobe();
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvFmFlowServices services{};
};

TEST_F(VerifyHowSignalTest, HowFoundWhereTheTimeSaysConfirmsIt) {
    const struct {
        const char* name;
        bool secondPresent;
        double offsetMs;
        uint32_t state, good;
    } cases[] = {
        {"two satellites at the time", true, 0.0, 0, 2},
        {"one satellite: still needed", false, 0.0, 1, 1},
        {"capture 20 ms later than its time", true, 20.0, 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.flow->how.failRounds = 0;
        const std::vector<Signal> signals = {{5, 72.25, 150.0, true},
                                             {17, 80.6, -220.0, k.secondPresent}};
        Attempt(signals, k.offsetMs);
        EXPECT_EQ(c.flow->how.state.load(), k.state);
        EXPECT_EQ(c.flow->how.good.load(), k.good);
    }
    EXPECT_TRUE(h.Traced("aLt"));
    // Found 20 ms early against the capture's time: 900 ms, not 920.
    EXPECT_TRUE(h.Traced("aLs,5,89"));
    EXPECT_TRUE(h.Traced("aLs,17,90"));
}

}  // namespace

}  // namespace verifyhowsignal_test
}  // namespace
