/*
 * Checks the generator's signal level, its code chips and its packed sign stream. The level is
 * found by correlating the float samples with a replica rebuilt from the same scenario, so an
 * error in code phase, Doppler or bit timing lowers the result just as a weak amplitude does. The
 * packed stream is compared sign by sign with the float samples, which relies on both calls
 * drawing the same noise for one seed.
 */
#include "GpsSim.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Iq1Conv.h"

namespace {

// C/N0 from a long correlation at the satellite's own code phase, Doppler
// (with code Doppler) and bits, against the noise of the same samples.
double MeasuredCn0(const gpssim::Scenario& s, const std::vector<std::complex<float>>& samples) {
    const gpssim::Satellite& sat = s.satellites[0];
    const std::vector<int8_t> code = gpssim::CaCode(sat.prn);
    const double f = gpssim::ApparentDopplerHz(sat.dopplerHz, s.oscillatorPpm);
    // One chip lasts 1540 carrier cycles. At 1234 Hz the code gains 0.8 chips a second, enough to
    // slide a replica at the nominal rate off the peak within the recording.
    const double chipRate = gpssim::kChipRate + f / 1540.0;
    const double start = sat.codePhaseChips / gpssim::kChipRate;
    std::complex<double> sum = 0.0;
    double power = 0.0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = n / gpssim::kSampleRateSps;
        double chip = std::fmod((t - start) * chipRate, 1023.0);
        // fmod keeps the sign of its input, so samples before the code's start come out negative:
        // -0.25 becomes 1022.75, the end of the period before.
        if (chip < 0) chip += 1023.0;
        const size_t ms = n / 1024;
        // Taken at the middle of the millisecond, clear of the edges. With a first edge at 7,
        // millisecond 6 gives -0.5 and the last bit, 7 gives 0.5 and bit 0, 27 gives 20.5 and bit
        // 1.
        const double since = ms + 0.5 - sat.firstEdgeMs;
        const int bit = since < 0 ? sat.bits.back()
                                  : sat.bits[static_cast<size_t>(since / 20.0) % sat.bits.size()];
        const std::complex<double> replica =
            std::polar(1.0, -(2.0 * M_PI * f * t + sat.carrierPhaseRad)) *
            static_cast<double>(code[static_cast<size_t>(chip)] * bit);
        const std::complex<double> v(samples[n].real(), samples[n].imag());
        sum += v * replica;
        power += std::norm(v);
    }
    const double n = static_cast<double>(samples.size());
    // The replica has magnitude 1, so the squared mean is the signal's power; a constant phase
    // offset drops out.
    const double amplitude2 = std::norm(sum / n);
    const double noisePerSample = power / n - amplitude2;  // both parts
    return 10.0 * std::log10(amplitude2 / (noisePerSample / gpssim::kSampleRateSps));
}

}  // namespace

TEST(GpsSim, LongCorrelationGivesTheCn0AskedBeforeTheSignCut) {
    struct Case {
        double cn0, doppler, ppm, codePhase;
    } cases[] = {
        {45.0, 1234.0, 0.0, 100.25}, {40.0, -3210.0, 2.0, 1000.5}, {35.0, 4000.0, -1.0, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cn0 << " dB-Hz, " << c.doppler << " Hz, " << c.ppm << " ppm");
        gpssim::Scenario s;
        s.lengthMs = 1000;
        s.seed = 5;
        s.oscillatorPpm = c.ppm;
        gpssim::Satellite sat;
        sat.prn = 19;
        sat.codePhaseChips = c.codePhase;
        sat.dopplerHz = c.doppler;
        sat.cn0DbHz = c.cn0;
        // Five bits of 20 ms last 100 ms, so the list is run through about ten times.
        sat.bits = {1, -1, 1, 1, -1};
        sat.firstEdgeMs = 7;
        sat.carrierPhaseRad = 0.4;
        s.satellites.push_back(sat);
        EXPECT_NEAR(MeasuredCn0(s, gpssim::Samples(s)), c.cn0, 0.5)
            << "0.5 dB: estimation noise over 1 s";
    }
}

TEST(GpsSim, CodeChipsFollowTheBroadcastConvention) {
    // IS-GPS-200: the first ten chips of PRN 1 are octal 1440, logic 1 as +1.
    const std::vector<int8_t> code = gpssim::CaCode(1);
    ASSERT_EQ(code.size(), 1023u);
    int first = 0;
    // The first chip becomes the highest bit; octal 1440 is 1100100000.
    for (int i = 0; i < 10; ++i) first = first * 2 + (code[i] > 0 ? 1 : 0);
    EXPECT_EQ(first, 01440);
}

TEST(GpsSim, RawStreamHoldsTheSignsAndRepeatsForASeed) {
    gpssim::Scenario s;
    s.lengthMs = 4;
    s.seed = 9;
    s.satellites.push_back(gpssim::Satellite{});
    const std::vector<std::complex<float>> samples = gpssim::Samples(s);
    std::vector<uint8_t> raw = gpssim::RawStream(s);
    ASSERT_EQ(raw.size(), 4u * 256u);
    EXPECT_EQ(raw, gpssim::RawStream(s));
    s.seed = 10;
    EXPECT_NE(raw, gpssim::RawStream(s));
    // Converts in place, so the comparisons of raw streams have to come first. raw and samples
    // both still belong to seed 9.
    iq1conv::RawToIq1(raw.data(), raw.data(), raw.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const int j = static_cast<int>(i % 4);
        // The first sample sits in the top two bits, real part in bit 7 and imaginary in bit 6;
        // the fourth uses bits 1 and 0. A set bit means negative.
        ASSERT_EQ((raw[i / 4] >> (7 - 2 * j)) & 1, samples[i].real() < 0 ? 1 : 0) << i;
        ASSERT_EQ((raw[i / 4] >> (6 - 2 * j)) & 1, samples[i].imag() < 0 ? 1 : 0) << i;
    }
}
