// Capture data of the simulated board: raw bytes and channel sub-blocks.
#include "NvxCaptureData.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Iq1Conv.h"

namespace {

// Position of each 10-bit window of a generator, most significant bit first.
struct Windows {
    int16_t g1[1024];
    int16_t g2[1024];
    Windows() {
        uint8_t s1[kNvCorrChips];
        uint8_t s2[kNvCorrChips];
        NvCorrGoldSequences(s1, s2);
        for (int i = 0; i < 1024; ++i) g1[i] = g2[i] = -1;
        for (uint32_t p = 0; p < kNvCorrChips; ++p) {
            uint32_t w1 = 0;
            uint32_t w2 = 0;
            for (uint32_t k = 0; k < 10; ++k) {
                w1 = (w1 << 1) | s1[(p + k) % kNvCorrChips];
                w2 = (w2 << 1) | s2[(p + k) % kNvCorrChips];
            }
            g1[w1] = static_cast<int16_t>(p);
            g2[w2] = static_cast<int16_t>(p);
        }
    }
};

const Windows& GeneratorWindows() {
    static const Windows windows;
    return windows;
}

}  // namespace

bool NvxLoadRecording(const std::string& path, SNvxRecording* recording, std::string* error) {
    // A folder opens as a stream whose first read throws.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type != std::filesystem::file_type::regular) {
        *error =
            path + (type == std::filesystem::file_type::directory   ? ": a folder, not a recording"
                    : type == std::filesystem::file_type::not_found ? ": no such recording file"
                                                                    : ": not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open the recording";
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % 4 != 0) {
        *error = path + ": a recording holds whole 4-byte words of samples";
        return false;
    }
    SNvxRecording r;
    r.name = path;
    iq1conv::TimeSidecar sidecar;
    sidecar.format = iq1conv::Format::Iq1;
    std::string sidecarError;
    const std::string sidecarPath = iq1conv::SidecarPath(path);
    // Looked for without opening it: the reader refuses a FIFO there, which
    // an open would wait on for good.
    if (std::filesystem::exists(sidecarPath, ec)) {
        if (!iq1conv::ReadTimeSidecar(sidecarPath, &sidecar, &sidecarError)) {
            *error = sidecarError;
            return false;
        }
        r.timeKnown = true;
        r.week = sidecar.firstSample.week;
        r.seconds = sidecar.firstSample.seconds;
        r.nanoseconds = sidecar.firstSample.nanoseconds;
    }
    if (sidecar.format == iq1conv::Format::Raw)
        iq1conv::RawToIq1(bytes.data(), bytes.data(), bytes.size());
    r.iq1 = std::move(bytes);
    *recording = std::move(r);
    return true;
}

double NvxRecordingPlace(uint64_t counter, uint64_t start, double countsPerSecond) {
    if (counter < start) return -1.0;
    return static_cast<double>(counter - start) / countsPerSecond * kNvxRecordingRate;
}

double SNvxSampling::Place(uint64_t k) const {
    return first + static_cast<double>(k) / (1.0 + ppm * 1e-6);
}

bool NvxRawBytes(const SNvxRecording& recording, const SNvxSampling& sampling, uint64_t k,
                 uint8_t* out, uint32_t bytes) {
    const uint64_t total = recording.Samples();
    if (sampling.ppm == 0.0) {
        // An exact crystal's samples are whole bytes of the recording, shifted.
        const double place = sampling.Place(k);
        if (place < 0.0) return false;
        const auto first = static_cast<uint64_t>(std::floor(place + 0.5));
        if (first + uint64_t{bytes} * 4 > total) return false;
        const uint8_t* in = recording.iq1.data() + first / 4;
        const uint32_t shift = 2 * static_cast<uint32_t>(first % 4);
        for (uint32_t i = 0; i < bytes; ++i) {
            // The last byte of a shifted cut borrows from the one after it,
            // which exists unless the cut ends at the recording's end.
            out[i] = shift == 0
                         ? in[i]
                         : static_cast<uint8_t>((in[i] << shift) | (in[i + 1] >> (8 - shift)));
        }
        iq1conv::Iq1ToRaw(out, out, bytes);
        return true;
    }
    // The local oscillator's phase, in quarter turns a recording sample: a
    // sign sample turns only by whole quarters.
    const double quarters = -4.0 * sampling.ppm * 1e-6 * kNvxL1Hz / kNvxRecordingRate;
    std::memset(out, 0, bytes);
    for (uint32_t n = 0; n < 4 * bytes; ++n) {
        const double place = sampling.Place(k + n);
        if (place < 0.0) return false;
        const auto s = static_cast<uint64_t>(std::floor(place + 0.5));
        if (s >= total) return false;
        uint32_t iq = (recording.iq1[s / 4] >> (6 - 2 * (s % 4))) & 3;
        const auto turn = static_cast<uint32_t>(std::llround(place * quarters) & 3);
        // x j: (I, Q) to (-Q, I); a set bit is negative.
        for (uint32_t q = 0; q < turn; ++q) iq = ((~iq & 1) << 1) | (iq >> 1);
        out[n / 4] = static_cast<uint8_t>(out[n / 4] | (iq << (6 - 2 * (n % 4))));
    }
    iq1conv::Iq1ToRaw(out, out, bytes);
    return true;
}

bool NvxDecodeCodeGenerator(uint32_t word, uint32_t* prn, double* codePhaseChips) {
    const Windows& w = GeneratorWindows();
    const int32_t p1 = w.g1[(word >> 10) & 0x3FF];
    const int32_t p2 = w.g2[word & 0x3FF];
    if (p1 < 0 || p2 < 0) return false;
    // G1 starts at 1023 - e; G2 at the PRN's start minus e.
    const uint32_t e = (kNvCorrChips - static_cast<uint32_t>(p1)) % kNvCorrChips;
    const uint32_t start = (static_cast<uint32_t>(p2) + e) % kNvCorrChips;
    for (uint32_t k = 1; k <= kNvCorrPrnCount; ++k) {
        if ((kNvCorrChips - kNvCorrG2Delay[k]) % kNvCorrChips == start) {
            *prn = k;
            *codePhaseChips = static_cast<double>(e) - ((word >> 20) & 1 ? 0.5 : 0.0);
            return true;
        }
    }
    return false;
}

double NvxCarrierHz(uint32_t word) {
    int32_t v = static_cast<int32_t>(word & 0xFFFFFF);
    if (v & 0x800000) v -= 0x1000000;
    return v * (1023000.0 / 16777216.0);
}

int32_t NvxStepInterval(uint32_t word) {
    const uint32_t field = word & 0x7FFF;
    if (word == 0 || field >= 0x7FFE) return 0;
    const int32_t ms = static_cast<int32_t>(field) + 1;
    return (word & 0x80000000u) ? ms : -ms;
}

void NvxChannelStream::Start(const SNvCorrSetup* setups, uint32_t channels, uint32_t taps,
                             uint32_t subBlockMs, const SNvxSampling& sampling) {
    channels_ = channels > kNvxMaxChannels ? kNvxMaxChannels : channels;
    taps_ = taps > kNvCorrMaxTaps ? kNvCorrMaxTaps : taps;
    subBlockMs_ = subBlockMs == 0 ? 1 : subBlockMs;
    sampling_ = sampling;
    subBlock_ = 0;
    nudged_ = 0.0;
    firstUsed_ = sampling.first > 0.0 ? static_cast<uint64_t>(std::llround(sampling.first)) : 0;
    // The replicas run on the recording's samples: the board's frequency in
    // recording time, less its oscillator's offset, and its code where the
    // board's stands at the first sample they meet.
    const double scale = 1.0 + sampling.ppm * 1e-6;
    const double lead = static_cast<double>(firstUsed_) - sampling.first;  // recording samples
    channel_.assign(channels_, SNvCorrChannel{});
    for (uint32_t c = 0; c < channels_; ++c) {
        SNvCorrSetup s = setups[c];
        s.carrierHz = setups[c].carrierHz * scale - sampling.ppm * 1e-6 * kNvxL1Hz;
        s.codePhaseChips -= lead * scale * kNvCorrChips / kNvCorrSamplesPerMs;
        NvCorrInit(&channel_[c], s);
        const double turns = s.carrierHz * lead / kNvxRecordingRate;
        channel_[c].carrierPhase = static_cast<uint32_t>(
            static_cast<uint64_t>(std::llround((turns - std::floor(turns)) * 4294967296.0)));
    }
    samples_.clear();
}

uint64_t NvxChannelStream::SubBlockStart(uint64_t subBlock) const {
    if (subBlock == 0) return firstUsed_;
    const double place = sampling_.Place(subBlock * kNvCorrSamplesPerMs * subBlockMs_);
    return place > 0.0 ? static_cast<uint64_t>(std::llround(place)) : 0;
}

bool NvxChannelStream::Next(const SNvxRecording& recording, std::vector<uint8_t>* out) {
    const uint64_t from = SubBlockStart(subBlock_);
    const uint64_t to = SubBlockStart(subBlock_ + 1);
    if (to > recording.Samples() || to <= from) return false;
    const auto count = static_cast<uint32_t>(to - from);
    // The board's code runs 1023/1024 chip a board sample, the replicas'
    // as much a recording sample: a fast oscillator's samples come closer.
    // Moved in steps of 1/512 chip (0.6 m): every move rebuilds the replicas'
    // code rows.
    const double want = static_cast<double>(from - firstUsed_) * sampling_.ppm * 1e-6 *
                        kNvCorrChips / kNvCorrSamplesPerMs;
    if (std::fabs(want - nudged_) >= 1.0 / 512) {
        for (SNvCorrChannel& channel : channel_) NvCorrMoveCode(&channel, want - nudged_);
        nudged_ = want;
    }
    samples_.resize(2 * size_t{count});
    NvCorrUnpackIq1(recording.iq1.data(), from, count, samples_.data());
    ++subBlock_;
    int32_t sums[2 * kNvCorrMaxTaps];
    int8_t bytes[2 * kNvCorrMaxTaps];
    for (uint32_t c = 0; c < channels_; ++c) {
        std::fill(sums, sums + 2 * taps_, 0);
        NvCorrRun(&channel_[c], samples_.data(), count, taps_, sums);
        NvCorrTapsToBytes(sums, taps_, subBlockMs_, bytes);
        for (uint32_t t = 0; t < 2 * taps_; ++t) out->push_back(static_cast<uint8_t>(bytes[t]));
    }
    return true;
}
