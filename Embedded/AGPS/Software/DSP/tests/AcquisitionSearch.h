// A plain FFT acquisition built from the signal-processing kernels: spectra
// of every millisecond and Doppler bin of a 10-ms block of a raw capture,
// searched against each PRN's code spectrum. Shared by the acquisition and
// the snapshot-fix recording tests.
#pragma once

#include <cstdint>
#include <vector>

#include "NvCaCode.h"
#include "NvFft.h"
#include "NvSampleFormat.h"
#include "SpExponent.h"

namespace acquisition {

constexpr int kSamples = 1024;  // one code period at 1.024 MHz
constexpr int kMilliseconds = 10;
constexpr int kDopplerStepHz = 250;
constexpr int kDopplerMaxHz = 5000;
constexpr int kDopplerBins = 2 * kDopplerMaxHz / kDopplerStepHz + 1;

struct Detection {
    double ratio;  // peak over mean power of the search grid
    int dopplerHz;
    int codeLagSamples;
};

// Spectra of every millisecond and Doppler bin of one 10-ms block, carrier
// wiped with the NCO, searched against each PRN's code spectrum.
class BlockSearch {
public:
    BlockSearch(const std::vector<uint8_t>& raw, int firstMs)
        : spectra_(kMilliseconds * kDopplerBins) {
        std::vector<int16_t> samples(2 * kSamples), wiped(2 * kSamples), nco(2 * kSamples);
        for (int m = 0; m < kMilliseconds; ++m) {
            NvDspUnpackOneBitIq(raw.data() + 256 * (firstMs + m), samples.data(), kSamples, 13);
            for (int d = 0; d < kDopplerBins; ++d) {
                const int dopplerHz = -kDopplerMaxHz + d * kDopplerStepHz;
                // The replica turns at -(a + 0.5) x 125 Hz: it removes +dopplerHz.
                NvCarrierNco(nco.data(), dopplerHz / 125.0f - 0.5f, 0.0f, kSamples);
                wiped = samples;
                NvDspComplexMulShift(wiped.data(), nco.data(), kSamples, 15);
                auto& spectrum = spectra_[m * kDopplerBins + d];
                spectrum.resize(2 * kSamples);
                NvFftForward(wiped.data(), spectrum.data(), 10);
            }
        }
    }

    Detection Search(int prn) const {
        std::vector<int16_t> chips(NvCaChipsPerCode), replica(kSamples), reversed(2 * kSamples, 0),
            codeSpectrum(2 * kSamples), product(2 * kSamples), correlation(2 * kSamples);
        NvCaCodeGenerate(static_cast<uint16_t>(prn), chips.data());
        NvCaReplicaFullScale(chips.data(), kSamples, replica.data(), 0.0f);
        // Circular reversal: multiplying spectra then correlates instead of convolving.
        for (int n = 0; n < kSamples; ++n) reversed[2 * n] = replica[(kSamples - n) % kSamples];
        NvFftForward(reversed.data(), codeSpectrum.data(), 10);

        // Products shifted by 6 keep the spectrum within 16 bits (signal
        // bins about 360, code bins about 512 in magnitude).
        std::vector<double> power(kDopplerBins * kSamples, 0.0);
        for (int m = 0; m < kMilliseconds; ++m) {
            for (int d = 0; d < kDopplerBins; ++d) {
                product = spectra_[m * kDopplerBins + d];
                NvDspComplexMulShift(product.data(), codeSpectrum.data(), kSamples, 6);
                NvFftInverse(product.data(), correlation.data(), 10);
                for (int k = 0; k < kSamples; ++k) {
                    const double re = correlation[2 * k], im = correlation[2 * k + 1];
                    power[d * kSamples + k] += re * re + im * im;
                }
            }
        }
        double total = 0, best = -1;
        size_t bestCell = 0;
        for (size_t i = 0; i < power.size(); ++i) {
            total += power[i];
            if (power[i] > best) best = power[i], bestCell = i;
        }
        return {best / (total / static_cast<double>(power.size())),
                -kDopplerMaxHz + static_cast<int>(bestCell / kSamples) * kDopplerStepHz,
                static_cast<int>(bestCell % kSamples)};
    }

private:
    std::vector<std::vector<int16_t>> spectra_;
};

}  // namespace acquisition
