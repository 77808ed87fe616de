// The hand-over-word correlation on the first three seconds of the static
// Lausanne recording: 2-ms streams of three taps around each satellite's
// true code phase from the board's correlator, the 22 bits that start the
// hand-over word of the first subframe from the LNAV encoder fed the day's
// broadcast file, the satellite's pseudorange taken off. Every satellite
// high in view gives the time of those bits, and they agree.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Lnav.h"
#include "NvCorrelator.h"
#include "NvHowCorrelate.h"
#include "RinexNav.h"
#include "support/NvRecordingSky.h"

namespace {
namespace nvhowrecording_test {

namespace {

constexpr int kTaps = 3;
constexpr int kSamples = 1500;  // 2-ms outputs a tap: three seconds
constexpr uint32_t kTow = 554400;
constexpr int kFirstBit = 30;  // the hand-over word's first bit in the subframe sent at kTow

// Streams of the first kSamples x 2 ms: tap 1 at the code phase, taps half a
// chip apart, each output (imaginary, real).
std::vector<int8_t> Stream(const std::vector<int8_t>& iq, const nvrecsky::Satellite& s) {
    SNvCorrChannel channel;
    const int32_t step = static_cast<int32_t>(std::lround(770000.0 / s.dopplerHz));
    EXPECT_EQ(NvCorrInit(&channel, {static_cast<uint32_t>(s.prn),
                                    std::fmod(s.codePhaseChips + 0.5, 1023.0), -s.dopplerHz, step}),
              0);
    std::vector<int8_t> out(2 * static_cast<size_t>(kTaps) * kSamples);
    for (int n = 0; n < kSamples; ++n) {
        int32_t sums[2 * kTaps] = {};
        NvCorrRun(&channel, iq.data() + 2 * 2048 * static_cast<size_t>(n), 2048, kTaps, sums);
        NvCorrTapsToBytes(sums, kTaps, 2, &out[2 * static_cast<size_t>(kTaps) * n]);
    }
    return out;
}

TEST(NvHowRecording, EverySatelliteHighInViewGivesTheTimeOfItsBits) {
    const std::vector<nvrecsky::Satellite> sky =
        nvrecsky::Predict("lausanne-static-46s", kTow, 30.0);
    ASSERT_GE(sky.size(), 4u);
    std::ifstream file(std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s.iq1", std::ios::binary);
    const std::vector<uint8_t> iq1((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    ASSERT_GE(iq1.size(), 256u * 2 * kSamples);
    std::vector<int8_t> iq(2 * 2048 * static_cast<size_t>(kSamples));
    NvCorrUnpackIq1(iq1.data(), 0, 2048 * kSamples, iq.data());
    RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav, &error))
        << error;

    auto work = std::make_unique<SNvHowWork>();
    std::vector<float> times, weights;
    for (const nvrecsky::Satellite& s : sky) {
        SCOPED_TRACE(testing::Message() << "PRN " << s.prn);
        gpssim::lnav::Message message;
        ASSERT_TRUE(gpssim::lnav::MessageFromRinex(nav, static_cast<uint8_t>(s.prn), &message));
        message.antiSpoof = 0;  // the recordings' hand-over words carry the flag clear
        const std::vector<int8_t> signs = gpssim::lnav::Signs(gpssim::lnav::Bits(message, kTow, 1));
        const std::vector<int8_t> bits(signs.begin() + kFirstBit,
                                       signs.begin() + kFirstBit + kNvHowBits);
        const std::vector<int8_t> stream = Stream(iq, s);
        float peak = 0, timeMs = 0, hz = 0, margin = 0;
        int8_t tap = 0;
        const float rangeM = static_cast<float>(s.travelS * 299792458.0);
        ASSERT_EQ(
            NvHowCorrelate(work.get(), NvHowGetWorkSize(), stream.data(), 1, kTaps, kTaps, kSamples,
                           2, bits.data(), 0, rangeM, 12.0f, &peak, &timeMs, &hz, &margin, &tap),
            0);
        // The bits were sent kFirstBit x 20 ms after the first sample's GPS time.
        EXPECT_NEAR(timeMs, 20.0 * kFirstBit, 1.0);
        times.push_back(timeMs);
        weights.push_back(1.0f);
    }
    int32_t size = 0, pair[2] = {};
    std::vector<int32_t> indices(times.size());
    EXPECT_EQ(NvHowCheckConsensus(nullptr, times.data(), weights.data(),
                                  static_cast<int32_t>(times.size()), &size, indices.data(), pair),
              static_cast<int32_t>(sky.size()));
    EXPECT_NEAR(pair[0] + pair[1] * 1e-6, 20.0 * kFirstBit, 1.0);
}

}  // namespace

}  // namespace nvhowrecording_test
}  // namespace
