/*
 * Checks the navigation message made from one satellite's RINEX record, first as the transmitted
 * bit stream and then as the data words before parity. The stream test decodes each word as a
 * receiver would, with the last two bits of the word before it.
 */
#include "Lnav.h"

#include <gtest/gtest.h>

#include <string>

namespace lnav = gpssim::lnav;

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value; after
// a failure the tests still run on.
lnav::Message FirstMessage() {
    RinexNavFile file;
    std::string error;
    EXPECT_TRUE(ReadRinexNav(NV_GPS_DATA_DIR "/brdc0010.22n", &file, &error)) << error;
    lnav::Message m;
    EXPECT_TRUE(lnav::MessageFromRinex(file, 5, &m));
    return m;
}

uint32_t Word(const std::vector<uint8_t>& bits, size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 30; ++i) w = (w << 1) | bits[at + i];
    return w;
}

// Two whole frames: every word's parity holds against the two bits before
// it, words 2 and 10 end in 00, the TLM and hand-over words carry the
// preamble, the time count and the subframe id.
TEST(Lnav, WordsCarryParityPreambleAndTime) {
    const lnav::Message m = FirstMessage();
    // A multiple of 30 s, so the stream opens with subframe 1, as the id check below expects.
    const uint32_t start = 554400;
    const std::vector<uint8_t> bits = lnav::Bits(m, start, 10);
    ASSERT_EQ(bits.size(), 3000u);
    int complemented = 0;
    for (size_t k = 0; k < 100; ++k) {
        SCOPED_TRACE("word " + std::to_string(k));
        const uint32_t w = Word(bits, 30 * k);
        const int d29 = k == 0 ? 0 : bits[30 * k - 2];
        const int d30 = k == 0 ? 0 : bits[30 * k - 1];
        // A last bit of 1 in the word before inverts the 24 data bits; they are restored before
        // parity is computed.
        const uint32_t data = d30 ? (~(w >> 6) & 0xFFFFFFu) : (w >> 6);
        complemented += d30;
        EXPECT_EQ(w & 0x3Fu, lnav::ParityBits(data, d29, d30));
        const size_t inFrame = k % 10;
        if (inFrame == 1 || inFrame == 9) {
            EXPECT_EQ(w & 3u, 0u);
        }
        if (inFrame == 0) {
            EXPECT_EQ(data >> 16, 0x8Bu);
        }
        if (inFrame == 1) {
            const uint32_t subframe = static_cast<uint32_t>(k / 10);
            // 554400 / 6 is 92400, so the first subframe carries 92401.
            EXPECT_EQ(data >> 7, start / 6 + subframe + 1) << "count of the next subframe";
            EXPECT_EQ((data >> 2) & 7u, subframe % 5 + 1);
        }
    }
    EXPECT_GT(complemented, 10) << "words after a D30* of 1 go out complemented";
}

TEST(Lnav, SubframeOneCarriesTheRecordsRawIntegers) {
    const lnav::Message m = FirstMessage();
    const std::array<uint32_t, 10> d = lnav::SubframeData(m, 554400);
    const SNvPackedEphemeris& e = m.ephemeris.eph;
    EXPECT_EQ(d[2] >> 14, e.week % 1024u);
    EXPECT_EQ(d[7] >> 16, e.iode) << "the IODC's low byte";
    EXPECT_EQ(m.ephemeris.iodc & 0xFFu, e.iode);
    EXPECT_EQ(d[7] & 0xFFFFu, e.toc);
    // The left shift brings the sign to bit 31; the right shift drops the two low bits and extends
    // the sign.
    EXPECT_EQ(static_cast<int32_t>(d[9] << 8) >> 10, e.af0);
    EXPECT_EQ(lnav::Transitions({0, 1, 1, 0}), (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(lnav::Signs({0, 1}), (std::vector<int8_t>{1, -1}));
}

TEST(Lnav, MessageOfAnAbsentSatelliteIsRefused) {
    RinexNavFile file;
    lnav::Message m;
    // The file was never loaded and holds no records.
    EXPECT_FALSE(lnav::MessageFromRinex(file, 3, &m));
}

}  // namespace
