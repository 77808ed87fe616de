// Navigation bits from recorded (simulated) signals, end to end: the batch
// tracker's code phase and Doppler set up the correlator channel, its 1-ms
// prompt values (bytes exchanged as the code-phase save stores them) go
// through bit synchronisation, bit detection, word decoding and the bit
// merge, and what comes out is checked against the broadcast file the
// signals were made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BitDetect.h"
#include "BitSync.h"
#include "Iq1Conv.h"
#include "NavSim.h"
#include "NvBitMerge.h"
#include "NvCorrelator.h"
#include "NvMathFixed.h"
#include "support/NvNavBitsTestSupport.h"
#include "support/NvPlainAcquisition.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {

using namespace nvnavbits;

const std::string kData = NV_GPS_DATA_DIR;
constexpr int32_t kResetCount = 10;
constexpr uint16_t kTrackMs = 256;
// Bits a detection takes: a subframe with 15 bits before its TLM and 30 after.
constexpr int32_t kWindowBits = 345;
constexpr int32_t kLeadBits = 15;

// The first seconds of a recording.
struct Recording {
    const char* first;  // "<name>.iq1", with .time and .sats.txt
    uint32_t tow;       // GPS time of the first sample, week 2190
    int subframes;      // whole subframes in the seconds used
    uint64_t ms;        // how much of it the test reads
};

const Recording kStatic{"lausanne-static-46s", 554400, 3, 19000};
const Recording kWeak{"lausanne-weak-7s", 555600, 1, 7000};

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

uint32_t SidecarTow(const std::string& iq1) {
    iq1conv::TimeSidecar t;
    std::string error;
    EXPECT_TRUE(iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(iq1), &t, &error)) << error;
    EXPECT_EQ(t.firstSample.week, 2190u);
    return t.firstSample.seconds;
}

// The seconds the test uses, as .iq1 bytes.
std::vector<uint8_t> Load(const Recording& rec) {
    const std::string path = kData + "/" + rec.first + ".iq1";
    std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_GE(bytes.size(), rec.ms * 256);
    bytes.resize(rec.ms * 256);
    EXPECT_EQ(SidecarTow(path), rec.tow);
    return bytes;
}

const RinexNavRecord* RecordOf(int prn, int iode) {
    for (const RinexNavRecord& r : File().records) {
        if (r.prn == prn && static_cast<int>(r.iode) == iode) return &r;
    }
    return nullptr;
}

// Predicted Dopplers of the satellites above 30 degrees, and their travel
// time: range and ionospheric delay of the sats file, less the satellite's
// clock offset.
struct Sky {
    std::map<int, double> dopplerHz;
    std::map<int, double> travelS;
};

Sky Predict(const Recording& rec, double minElevationDeg = 30.0) {
    navsim::Sky orbits;
    std::string error;
    EXPECT_TRUE(orbits.LoadRinex(NV_GPS_DATA_DIR "/brdc0010.22n", &error)) << error;
    navsim::Receiver rx;
    rx.latitudeDeg = 46.5197;
    rx.longitudeDeg = 6.6323;
    rx.height = 500.0;
    const navsim::Snapshot snap =
        navsim::MakeSnapshot(orbits, rx, 2190, rec.tow, navsim::SnapshotOptions{});
    Sky sky;
    for (const auto& [prn, sat] : nvplainacq::ReadSats(kData + "/" + rec.first + ".sats.txt")) {
        if (sat.elevationDeg <= minElevationDeg) continue;
        // Satellites the file gives no usable orbit (unhealthy ones) are left out.
        navsim::Real position[3], clock = 0;
        if (!orbits.State(prn, navsim::GpsSeconds(2190, rec.tow), position, &clock)) continue;
        for (const navsim::Observation& o : snap.observations) {
            if (o.prn == prn) sky.dopplerHz[prn] = o.dopplerHz;
        }
        sky.travelS[prn] =
            (sat.rangeM + sat.ionoM) / static_cast<double>(navsim::kC) - static_cast<double>(clock);
    }
    return sky;
}

// Code phase (chips, correlator convention) and Doppler of each satellite
// from the batch tracker over the recording's first kTrackMs.
std::map<int, std::pair<double, double>> Track(const Recording& rec, const Sky& sky) {
    std::vector<uint8_t> raw;
    std::string error;
    EXPECT_TRUE(iq1conv::LoadIq1AsRaw(kData + "/" + rec.first + ".iq1", 0, kTrackMs, &raw, &error))
        << error;
    SNvSnapRequest r{};
    r.snapLengthMs = kTrackMs;
    r.processLengthMs = kTrackMs;
    r.searchWindow = 1000;
    for (const auto& [prn, doppler] : sky.dopplerHz)
        nvsnaptest::AddPrediction(&r, static_cast<uint8_t>(prn), static_cast<float>(doppler));
    uint16_t count = 0;
    SNvSnapResult results[kNvMaxMeasurements]{};
    EXPECT_EQ(nvsnaptest::TrackListed(&r, raw.data(), &count, results), 0);
    std::map<int, std::pair<double, double>> out;
    for (uint16_t i = 0; i < count; ++i) {
        // The pass counts its samples from one after the code period's start.
        double chips = std::fmod(results[i].codePhase - 1.0 + 1024.0, 1024.0) * 1023.0 / 1024.0;
        out[results[i].prn] = {chips, results[i].doppler};
    }
    return out;
}

// 1-ms prompt values of the whole recording: the board writes each tap as
// (Q, I); the code-phase save exchanges them to (I, Q) for bit detection.
std::vector<int8_t> Prompt(const std::vector<uint8_t>& iq1, int prn, double codePhaseChips,
                           double dopplerHz) {
    SNvCorrSetup setup{static_cast<uint32_t>(prn), codePhaseChips, -dopplerHz, 0};
    setup.stepIntervalMs = static_cast<int32_t>(std::lround(1.0 / (dopplerHz * 1.2987012e-06)));
    SNvCorrChannel channel;
    EXPECT_EQ(NvCorrInit(&channel, setup), 0);
    const uint32_t ms = static_cast<uint32_t>(iq1.size() / 256);
    std::vector<int8_t> iq(2 * kNvCorrSamplesPerMs);
    std::vector<int8_t> values(2 * static_cast<size_t>(ms));
    for (uint32_t k = 0; k < ms; ++k) {
        NvCorrUnpackIq1(iq1.data(), static_cast<uint64_t>(k) * kNvCorrSamplesPerMs,
                        kNvCorrSamplesPerMs, iq.data());
        int32_t sums[2] = {};
        NvCorrRun(&channel, iq.data(), kNvCorrSamplesPerMs, 1, sums);
        int8_t bytes[2];
        NvCorrTapsToBytes(sums, 1, 1, bytes);
        values[2 * k] = bytes[1];
        values[2 * k + 1] = bytes[0];
    }
    return values;
}

// Milliseconds a circle of 20 apart.
double BitPhaseError(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 20.0);
    return std::min(d, 20.0 - d);
}

struct Bits {
    NvStatus status = -1;
    std::vector<uint8_t> transitions, confidences;
};

// Detection of up to kWindowBits bits starting at value `first`.
Bits Detect(const std::vector<int8_t>& values, size_t first) {
    Bits b;
    const size_t available = values.size() / 2 - std::min(first, values.size() / 2);
    const int32_t count = static_cast<int32_t>(std::min<size_t>(available, 20 * kWindowBits));
    std::vector<uint8_t> pad(NvBitDetectGetWorkPadSize());
    SNvBitDetectInput in{values.data() + 2 * first, count, 0.0f, 20};
    b.transitions.assign(count / 20 + 2, 0);
    b.confidences.assign(count / 20 + 2, 0);
    SNvBitDetectResult r{};
    r.transitions = b.transitions.data();
    r.confidences = b.confidences.data();
    b.status = NvBitDetect(pad.data(), static_cast<int32_t>(pad.size()), &in, 1, &r);
    if (b.status == ENvOk) {
        b.transitions.resize(r.count);
        b.confidences.resize(r.count);
    }
    return b;
}

// One subframe as received: the hand-over word's time and the data words.
struct Subframe {
    NvStatus howStatus = -1, wordsStatus = -1;
    uint32_t sow = 0;
    int16_t tlm = -1;  // packed offset of the TLM word
    SNvSubframeWords words{};
};

Subframe Decode(const Bits& b) {
    Subframe s;
    const SNvSpThresholds t = Thresholds();
    uint8_t id = 0, as = 0;
    const uint16_t n = static_cast<uint16_t>(b.transitions.size());
    s.howStatus =
        NvNavBitsDecodeHow(&s.words, nullptr, &t, nullptr, nullptr, nullptr, b.transitions.data(),
                           b.confidences.data(), n, &s.sow, &s.tlm, &id, &as);
    if (s.howStatus == ENvOk)
        s.wordsStatus = NvNavBitsSubframeWords(&s.words, b.confidences.data(), &t, s.tlm + 30, n);
    return s;
}

// What one satellite gave.
struct SatelliteRun {
    double edgeMs = 0;
    int16_t edgeFlag = -1;
    std::vector<Bits> bits;
    std::vector<Subframe> subframes;
    std::vector<NvStatus> mergeStatus;
    SNvBitMergeContext context{};
    SNvPackedEphemeris eph{};
};

SatelliteRun Receive(const std::vector<int8_t>& values, int prn, int subframes) {
    SatelliteRun run;
    std::vector<uint8_t> scratch(NvBitSyncGetWorkPadSize());
    run.edgeMs =
        NvBitSyncFindEdge(values.data(), 0, 0, 0.0f, 3072, 1, scratch.data(), &run.edgeFlag);
    const size_t edge = static_cast<size_t>(std::lround(run.edgeMs)) % 20;
    NvBitMergeInit(&run.context);
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    const SNvSpThresholds thresholds = Thresholds();
    for (int k = 0; k < subframes; ++k) {
        // The recordings start on a subframe 1, sent about 70 ms (3 bits)
        // earlier: subframe k's TLM lies about 300 k + 3 bits after the first edge.
        const size_t firstBit = k == 0 ? 0 : 300 * k - kLeadBits;
        run.bits.push_back(Detect(values, edge + 20 * firstBit));
        const Bits& b = run.bits.back();
        run.subframes.push_back(b.status == ENvOk ? Decode(b) : Subframe{});
        const Subframe& s = run.subframes.back();
        if (s.howStatus != ENvOk) {
            run.mergeStatus.push_back(s.howStatus);
            continue;
        }
        int16_t how = static_cast<int16_t>(s.tlm + 30);
        uint8_t pending = 0, reset = 0;
        run.mergeStatus.push_back(NvBitMergeProcess(
            work.data(), static_cast<uint32_t>(work.size()), &run.context, &run.eph, &thresholds,
            b.transitions.data(), b.confidences.data(), &how, 0,
            static_cast<int32_t>(b.transitions.size()), prn, kResetCount, k, &pending, &reset));
    }
    return run;
}

// Field by field: identifiers and times exactly, the scaled values within
// one unit of their last bit (the simulator turns the file's values into
// integers a unit apart from the encoder now and then), the week modulo 1024.
void ExpectNearEphemeris(const SNvPackedEphemeris& got, const SNvPackedEphemeris& want) {
    EXPECT_EQ(got.health, want.health);
    EXPECT_EQ(got.iode, want.iode);
    EXPECT_EQ(got.toe, want.toe);
    EXPECT_EQ(got.toc, want.toc);
    EXPECT_EQ(got.week, want.week % 1024);
    const struct {
        const char* name;
        int64_t got, want;
    } scaled[] = {
        {"crc", got.crc, want.crc},
        {"crs", got.crs, want.crs},
        {"cic", got.cic, want.cic},
        {"cis", got.cis, want.cis},
        {"cuc", got.cuc, want.cuc},
        {"cus", got.cus, want.cus},
        {"e", got.e, want.e},
        {"m0", got.m0, want.m0},
        {"sqrtA", got.sqrtA, want.sqrtA},
        {"deltaN", got.deltaN, want.deltaN},
        {"omega0", got.omega0, want.omega0},
        {"omegaDot", got.omegaDot, want.omegaDot},
        {"i0", got.i0, want.i0},
        {"idot", got.idot, want.idot},
        {"omega", got.omega, want.omega},
        {"tgd", got.tgd, want.tgd},
        {"af0", got.af0, want.af0},
        {"af1", got.af1, want.af1},
        {"af2", got.af2, want.af2},
    };
    for (const auto& f : scaled)
        EXPECT_LE(std::llabs(f.got - f.want), 1) << f.name << " " << f.got << " " << f.want;
}

// The record's values with the integers of the subframes that decoded in
// place of its own.
lnav::Message Received(const RinexNavRecord& record, const SatelliteRun& run) {
    lnav::Message m = MessageOf(record);
    const uint16_t fullWeek = m.ephemeris.eph.week;
    for (size_t k = 0; k < run.subframes.size(); ++k) {
        if (run.subframes[k].wordsStatus == ENvOk) {
            EXPECT_EQ(NvNavBitsUnpackSubframe(&run.subframes[k].words, 300, static_cast<int32_t>(k),
                                              &m.ephemeris.eph),
                      ENvOk);
        }
    }
    EXPECT_EQ(m.ephemeris.eph.week, fullWeek % 1024);
    m.ephemeris.eph.week = fullWeek;
    return m;
}

// Every subframe that decoded holds the record's values (within a unit),
// and the encoder fed the record, with the received integers in place of
// those a unit apart, sends its data bits as received.
void ExpectBroadcastWords(const RinexNavRecord& record, const Recording& rec,
                          const SatelliteRun& run) {
    const lnav::Message m = Received(record, run);
    ExpectNearEphemeris(Expected(m), Expected(MessageOf(record)));
    for (size_t k = 0; k < run.subframes.size(); ++k) {
        if (run.subframes[k].wordsStatus != ENvOk) continue;
        const std::array<uint32_t, 10> sent =
            lnav::SubframeData(m, rec.tow + 6u * static_cast<uint32_t>(k));
        for (int w = 0; w < 8; ++w) {
            // The last two bits of word 10 are solved for its parity.
            const uint32_t mask = w == 7 ? 0xFFFFFCu : 0xFFFFFFu;
            EXPECT_EQ((run.subframes[k].words.words[w] >> 6) & mask, sent[w + 2] & mask)
                << std::hex << "subframe " << k + 1 << " word " << w + 3;
        }
    }
}

class NvNavBitsRecording : public testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }
    NvSkipClockScope clock_;
};

TEST_F(NvNavBitsRecording, StaticSkyGivesEdgesTimesAndTheBroadcastEphemeris) {
    const Recording& rec = kStatic;
    const std::vector<uint8_t> iq1 = Load(rec);
    ASSERT_EQ(iq1.size(), 19u * 256000u);
    const Sky sky = Predict(rec);
    ASSERT_EQ(sky.dopplerHz.size(), 6u) << "PRNs 5, 7, 13, 14, 20 and 30 above 30 degrees";
    const auto tracked = Track(rec, sky);
    for (const auto& [prn, doppler] : sky.dopplerHz) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        ASSERT_TRUE(tracked.count(prn)) << "the tracker finds it";
        const auto [chips, trackedDoppler] = tracked.at(prn);
        EXPECT_NEAR(trackedDoppler, doppler, 31.0);
        const std::vector<int8_t> values = Prompt(iq1, prn, chips, trackedDoppler);
        const SatelliteRun run = Receive(values, prn, rec.subframes);

        const double travelMs = sky.travelS.at(prn) * 1000.0;
        EXPECT_EQ(run.edgeFlag, 0);
        EXPECT_LE(BitPhaseError(run.edgeMs, travelMs), 1.0)
            << "edge " << run.edgeMs << " ms, travel time " << travelMs << " ms";

        for (int k = 0; k < rec.subframes; ++k) {
            SCOPED_TRACE(testing::Message() << "subframe " << k + 1);
            ASSERT_EQ(run.bits[k].status, ENvOk);
            const Subframe& s = run.subframes[k];
            ASSERT_EQ(s.howStatus, ENvOk);
            EXPECT_EQ(s.sow, rec.tow + 6u * k);
            EXPECT_EQ(s.wordsStatus, ENvOk);
            EXPECT_EQ(run.mergeStatus[k], ENvOk);
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(run.context.slots[k].decoded, 1) << "subframe " << k + 1;
        const RinexNavRecord* record = RecordOf(prn, run.eph.iode);
        ASSERT_NE(record, nullptr) << "a broadcast record of IODE " << int(run.eph.iode);
        EXPECT_EQ(run.context.iode, run.eph.iode);
        ExpectNearEphemeris(run.eph, Expected(MessageOf(*record)));
        ExpectBroadcastWords(*record, rec, run);
    }
}

// Six decibels weaker: whatever decodes is the broadcast's, the rest fails
// with a code.
TEST_F(NvNavBitsRecording, WeakSkyDecodesNothingWrong) {
    const Recording& rec = kWeak;
    const std::vector<uint8_t> iq1 = Load(rec);
    ASSERT_EQ(iq1.size(), 7u * 256000u);
    // Every satellite in view, the low ones too: they are the ones that fail.
    const Sky sky = Predict(rec, 0.0);
    const auto tracked = Track(rec, sky);
    for (const auto& [prn, doppler] : sky.dopplerHz) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        if (!tracked.count(prn)) continue;
        const auto [chips, trackedDoppler] = tracked.at(prn);
        const SatelliteRun run =
            Receive(Prompt(iq1, prn, chips, trackedDoppler), prn, rec.subframes);
        const double travelMs = sky.travelS.at(prn) * 1000.0;
        if (run.edgeFlag == 0) {
            EXPECT_LE(BitPhaseError(run.edgeMs, travelMs), 1.0) << "a reliable edge is right";
        }
        const Subframe& s = run.subframes[0];
        if (s.howStatus == ENvOk) {
            EXPECT_EQ(s.sow, rec.tow);
        } else {
            EXPECT_LT(s.howStatus, 0);
        }
        if (run.context.iode != -1) {
            EXPECT_NE(RecordOf(prn, run.context.iode), nullptr)
                << "the merge's IODE " << run.context.iode;
        }
        if (s.wordsStatus != ENvOk) {
            EXPECT_LT(s.wordsStatus, 0);
            EXPECT_EQ(run.context.slots[0].decoded, 0) << "the merge keeps no failed subframe";
            continue;
        }
        SNvPackedEphemeris first{};
        ASSERT_EQ(NvNavBitsUnpackSubframe(&s.words, 300, 0, &first), ENvOk);
        const int iode = first.iode;
        const RinexNavRecord* record = RecordOf(prn, iode);
        ASSERT_NE(record, nullptr) << "a broadcast record of IODE " << iode;
        ExpectBroadcastWords(*record, rec, run);
        EXPECT_EQ(run.mergeStatus[0], ENvOk);
        if (run.context.slots[0].decoded == 1) {
            EXPECT_EQ(run.context.iode, iode);
        }
    }
}

}  // namespace
