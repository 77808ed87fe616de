// A plain FFT acquisition built from the signal-processing kernels, run on
// the first 10 ms of a real (simulated, sign-quantised) GPS recording: it must
// find the high satellites the recording lists and reject PRNs not in view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "AcquisitionSearch.h"
#include "Iq1Conv.h"
#include "NvCaCode.h"
#include "NvFft.h"
#include "NvSampleFormat.h"
#include "SpExponent.h"
#include "support/NvPlainAcquisition.h"

namespace {
namespace acquisition_test {

namespace {

using nvplainacq::ReadSats;
using nvplainacq::Satellite;
using namespace acquisition;

// Ten non-coherent milliseconds over 41 x 1024 cells: pure noise peaks near
// 2.8 times the mean (2.7 to 3.9 seen for PRNs not in view, with the other
// satellites' cross-correlation); a satellite above 30 degrees gives 6 or more.
constexpr double kFoundRatio = 5.0;
constexpr double kRejectedRatio = 4.5;

class Acquisition : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string base = std::string(NV_GPS_DATA_DIR) + "/lausanne-static-46s";
        std::string error;
        ASSERT_TRUE(iq1conv::LoadIq1AsRaw(base + ".iq1", 0, 1000, &raw_, &error)) << error;
        ASSERT_EQ(raw_.size(), 256000u);
        sats_ = ReadSats(base + ".sats.txt");
        ASSERT_EQ(sats_.size(), 14u);
    }
    static std::vector<uint8_t> raw_;
    static std::map<int, Satellite> sats_;
};

std::vector<uint8_t> Acquisition::raw_;
std::map<int, Satellite> Acquisition::sats_;

TEST_F(Acquisition, FindsTheHighSatellitesAndRejectsPrnsNotInView) {
    const BlockSearch search(raw_, 0);
    int found = 0;
    for (int prn = 1; prn <= NvCaPrnCount; ++prn) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        const Detection d = search.Search(prn);
        const auto it = sats_.find(prn);
        if (it == sats_.end()) {
            EXPECT_LT(d.ratio, kRejectedRatio)
                << "not in view, yet detected at " << d.dopplerHz << " Hz";
        } else if (it->second.elevationDeg > 30.0) {
            EXPECT_GE(d.ratio, kFoundRatio) << "elevation " << it->second.elevationDeg;
            ++found;
        }
    }
    EXPECT_EQ(found, 6) << "PRNs 5, 7, 13, 14, 20 and 30 stand above 30 degrees";
}

// The peak of a real satellite stays in its cell: nearly a second later the
// same Doppler bin (or its neighbour) and the same code lag, moved only by the
// code Doppler. The peak's height varies more (data-bit edges inside a
// millisecond), so only its place is compared.
TEST_F(Acquisition, NearlyASecondLaterTheHighSatellitesSitInTheSameCells) {
    const BlockSearch first(raw_, 0), later(raw_, 990);
    for (const auto& [prn, sat] : sats_) {
        if (sat.elevationDeg <= 30.0) continue;
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        const Detection a = first.Search(prn), b = later.Search(prn);
        EXPECT_LE(std::abs(a.dopplerHz - b.dopplerHz), kDopplerStepHz)
            << "one bin: the peak may straddle two";
        const int lagMove = std::abs(a.codeLagSamples - b.codeLagSamples);
        EXPECT_LE(std::min(lagMove, kSamples - lagMove), 4)
            << "5 kHz of Doppler moves the code 3.2 samples a second";
    }
}

}  // namespace

}  // namespace acquisition_test
}  // namespace
