/*
 * Builds the GPS LNAV bit stream that a satellite sends, from the records of a RINEX navigation
 * file. MessageFromRinex gathers ephemeris, almanac, health and ionosphere into a Message. Bits
 * then walks the time of week in 6-second steps: SubframeData lays out ten 24-bit data words and
 * EncodeWords adds parity, which depends on the last two bits sent before, so words must be
 * encoded in sending order. Signs turns the bits into the +-1 form that Satellite::bits takes, and
 * Transitions marks where they change.
 */
#include "Lnav.h"

#include <cmath>

#include "RinexNavPack.h"

namespace gpssim::lnav {

namespace {

// Places value (width bits) at data bits from..from+width-1 (d1 first) of a 24-bit word.
uint32_t Put(uint32_t value, int from, int width) {
    // A shift by 32 would be undefined, hence the special case. The mask cuts a value to its
    // field, so the low bits of a sign-extended negative remain as two's complement: Put(U(-1), 1,
    // 8) is 0xFF0000.
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return (value & mask) << (24 - (from + width - 1));
}

uint32_t U(int64_t v) {
    return static_cast<uint32_t>(v);
}

// Parity equations: the data bits (1..24) each parity bit covers, and
// whether D29* (29) or D30* (30) enters it.
struct ParityRow {
    int previous;
    std::vector<int> bits;
};
// The rows stand in sending order, D25 to D30: ParityBits shifts each result in from below, so the
// first row ends up in bit 5.
const std::array<ParityRow, 6>& ParityRows() {
    static const std::array<ParityRow, 6> rows = {{
        {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
        {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
        {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
        {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
        {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
        {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
    }};
    return rows;
}

uint8_t UraFromAccuracy(double meters) {
    static const double kBounds[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24,  48,
                                     96,  192, 384,  768,  1536, 3072,  6144};
    // Takes the first bound not exceeded: 2.4 m gives 0, 5 m gives 3, and more than 6144 m falls
    // through to 15.
    for (uint8_t i = 0; i < 15; ++i) {
        if (meters <= kBounds[i]) return i;
    }
    return 15;
}

// Subframe 4 page (1..25) to its SV id when it carries no almanac.
uint32_t Subframe4DummyId(uint32_t page) {
    switch (page) {
        case 13:
            return 52;
        case 14:
            return 53;
        case 15:
            return 54;
        case 17:
            return 55;
        case 18:
            return 56;
        case 25:
            return 63;
        case 1:
        case 6:
        case 11:
        case 16:
        case 21:
            return 57;
        default:
            return 62;
    }
}

std::array<uint32_t, 10> AlmanacPage(const Message& m, uint32_t sv) {
    // Words 1 and 2 stay zero in a page, since SubframeData writes them itself and copies words 3
    // to 10.
    std::array<uint32_t, 10> w{};
    const auto it = m.almanac.find(static_cast<uint8_t>(sv));
    if (it == m.almanac.end()) {
        w[2] = Put(1, 1, 2);  // dummy: SV id 0
        return w;
    }
    const SNvAlmanacEntry& a = it->second;
    w[2] = Put(1, 1, 2) | Put(sv, 3, 6) | Put(a.e, 9, 16);
    w[3] = Put(a.toa, 1, 8) | Put(U(a.deltaI), 9, 16);
    w[4] = Put(U(a.omegaDot), 1, 16) | Put(a.status, 17, 8);
    w[5] = Put(a.sqrtA, 1, 24);
    w[6] = Put(U(a.omega0), 1, 24);
    w[7] = Put(U(a.omega), 1, 24);
    w[8] = Put(U(a.m0), 1, 24);
    // The 11 bits of af0 are split around af1: 0x123 puts 0x24 in bits 1-8 and 3 in bits 20-22.
    // Bits 23-24 stay free for EncodeWords.
    const uint32_t af0 = U(a.af0) & 0x7FFu;
    w[9] = Put(af0 >> 3, 1, 8) | Put(U(a.af1), 9, 11) | Put(af0 & 7u, 20, 3);
    return w;
}

std::array<uint32_t, 10> Subframe4(const Message& m, uint32_t page) {
    if (page >= 2 && page <= 10 && page != 6) {
        // Indexed by page; the zeros at 0, 1 and 6 are not reached. With pages 1 to 24 of subframe
        // 5 this covers satellites 1 to 32.
        static const uint32_t kSv[] = {0, 0, 25, 26, 27, 28, 0, 29, 30, 31, 32};
        return AlmanacPage(m, kSv[page]);
    }
    std::array<uint32_t, 10> w{};
    const uint32_t id = Subframe4DummyId(page);
    if (page == 18) {
        const Ionosphere& i = m.ionosphere;
        const Utc& u = m.utc;
        w[2] = Put(1, 1, 2) | Put(id, 3, 6) | Put(U(i.alpha[0]), 9, 8) | Put(U(i.alpha[1]), 17, 8);
        w[3] = Put(U(i.alpha[2]), 1, 8) | Put(U(i.alpha[3]), 9, 8) | Put(U(i.beta[0]), 17, 8);
        w[4] = Put(U(i.beta[1]), 1, 8) | Put(U(i.beta[2]), 9, 8) | Put(U(i.beta[3]), 17, 8);
        w[5] = Put(U(u.a1), 1, 24);
        // The 32 bits of a0 span two words: 0x12345678 sends 0x123456 here and 0x78 at the start
        // of the next.
        w[6] = Put(U(u.a0) >> 8, 1, 24);
        w[7] = Put(U(u.a0), 1, 8) | Put(u.tot, 9, 8) | Put(u.wnt, 17, 8);
        w[8] = Put(U(u.deltaTls), 1, 8) | Put(u.wnlsf, 9, 8) | Put(u.dn, 17, 8);
        w[9] = Put(U(u.deltaTlsf), 1, 8);
    } else if (page == 25) {
        // Four-bit codes of satellites 1..32 from word 3 bit 9 on, then the health of 25..32.
        uint32_t bits[240] = {};
        // Writes v, highest bit first, at a 0-based offset counted from word 3 with 24 data bits a
        // word, so fields can be placed without regard to words.
        auto set = [&bits](int at, uint32_t v, int width) {
            for (int b = 0; b < width; ++b) bits[at + b] = (v >> (width - 1 - b)) & 1u;
        };
        set(0, 1, 2);
        set(2, id, 6);
        // Satellite 5 lands at 24, the start of word 4, and satellite 32 ends at 135. Two zero
        // bits follow before the health of satellite 25 at 138.
        for (int s = 0; s < 32; ++s) set(8 + 4 * s, m.configuration[s], 4);
        set(5 * 24 + 18, m.health[24], 6);
        for (int s = 0; s < 4; ++s) set(6 * 24 + 6 * s, m.health[25 + s], 6);
        for (int s = 0; s < 3; ++s) set(7 * 24 + 6 * s, m.health[29 + s], 6);
        for (int k = 0; k < 8; ++k) {
            uint32_t v = 0;
            for (int b = 0; b < 24; ++b) v = (v << 1) | bits[24 * k + b];
            w[2 + k] = v;
        }
    } else {
        w[2] = Put(1, 1, 2) | Put(id, 3, 6);
    }
    return w;
}

std::array<uint32_t, 10> Subframe5(const Message& m, uint32_t page) {
    if (page <= 24) return AlmanacPage(m, page);
    std::array<uint32_t, 10> w{};
    w[2] = Put(1, 1, 2) | Put(51, 3, 6) | Put(m.almanacToa, 9, 8) | Put(m.almanacWeek, 17, 8);
    // Four six-bit healths a word: satellite 6 (s = 5) goes to word 5, bits 7-12.
    for (int s = 0; s < 24; ++s) w[3 + s / 4] |= Put(m.health[s], 1 + 6 * (s % 4), 6);
    return w;
}

}  // namespace

Ephemeris EphemerisFromRinex(const RinexNavRecord& r) {
    Ephemeris e;
    e.eph = PackBroadcast(r);
    e.iodc = static_cast<uint16_t>(static_cast<int>(r.iodc) & 0x3FF);
    e.ura = UraFromAccuracy(r.accuracy);
    e.codesOnL2 = static_cast<uint8_t>(static_cast<int>(r.codesL2) & 3);
    e.l2pFlag = static_cast<uint8_t>(static_cast<int>(r.l2pFlag) & 1);
    e.fitFlag = r.fitInterval > 4.0 ? 1 : 0;
    return e;
}

bool MessageFromRinex(const RinexNavFile& file, uint8_t prn, Message* out) {
    Message m;
    m.prn = prn;
    bool found = false;
    for (const RinexNavRecord& r : file.records) {
        // Keeps id - 1 within 0..31 for the health and configuration arrays.
        if (r.prn < 1 || r.prn > 32) continue;
        const uint8_t id = static_cast<uint8_t>(r.prn);
        if (!found && id == prn) {
            m.ephemeris = EphemerisFromRinex(r);
            found = true;
        }
        // The first record of a satellite in file order wins, as it does for the ephemeris above.
        // A satellite with no record gets no entry, and AlmanacPage then sends a dummy page for
        // it.
        if (m.almanac.count(id) == 0) {
            m.almanac[id] = PackAlmanac(r);
            m.health[id - 1] = static_cast<uint8_t>(static_cast<int>(r.health) & 0x3F);
            m.configuration[id - 1] = 1;
        }
    }
    if (!found) return false;
    // Powers of two that turn the file's values into the message's units: an alpha0 of 1.1176e-8
    // times 2^30 is 12, a beta0 of 90112 over 2^11 is 44.
    static const int kAlphaScale[4] = {30, 27, 24, 24};
    static const int kBetaScale[4] = {-11, -14, -16, -16};
    for (int i = 0; i < 4; ++i) {
        m.ionosphere.alpha[i] =
            static_cast<int8_t>(std::lround(std::ldexp(file.ionAlpha[i], kAlphaScale[i])));
        m.ionosphere.beta[i] =
            static_cast<int8_t>(std::lround(std::ldexp(file.ionBeta[i], kBetaScale[i])));
    }
    // The record that set found also added an almanac entry, so begin() can be dereferenced here.
    const SNvAlmanacEntry& first = m.almanac.begin()->second;
    m.almanacToa = first.toa;
    m.almanacWeek = static_cast<uint8_t>(first.week & 0xFF);
    m.utc.tot = first.toa;
    m.utc.wnt = m.almanacWeek;
    m.utc.wnlsf = m.almanacWeek;
    *out = m;
    return true;
}

std::array<uint32_t, 10> SubframeData(const Message& m, uint32_t secondsOfWeek) {
    const uint32_t id = (secondsOfWeek / 6) % 5 + 1;
    // The count names the start of the next subframe, in 6-second units. At 36 s the id is 2 and
    // the count 7; at 604794 s, the week's last subframe, it wraps to 0.
    const uint32_t count = (secondsOfWeek / 6 + 1) % 100800;
    std::array<uint32_t, 10> w{};
    w[0] = Put(0x8B, 1, 8) | Put(m.tlmMessage, 9, 14);
    w[1] = Put(count, 1, 17) | Put(m.alert, 18, 1) | Put(m.antiSpoof, 19, 1) | Put(id, 20, 3);
    const SNvPackedEphemeris& e = m.ephemeris.eph;
    const Ephemeris& x = m.ephemeris;
    switch (id) {
        case 1:
            w[2] = Put(e.week % 1024, 1, 10) | Put(x.codesOnL2, 11, 2) | Put(x.ura, 13, 4) |
                   Put(e.health, 17, 6) | Put(x.iodc >> 8, 23, 2);
            w[3] = Put(x.l2pFlag, 1, 1);
            w[6] = Put(U(e.tgd), 17, 8);
            w[7] = Put(x.iodc, 1, 8) | Put(e.toc, 9, 16);
            w[8] = Put(U(e.af2), 1, 8) | Put(U(e.af1), 9, 16);
            w[9] = Put(U(e.af0), 1, 22);
            break;
        case 2:
            w[2] = Put(e.iode, 1, 8) | Put(U(e.crs), 9, 16);
            // Values of 32 bits give their top 8 to the end of one word and their low 24 to the
            // next, where Put's mask drops the top part. The same split recurs below and in
            // subframe 3.
            w[3] = Put(U(e.deltaN), 1, 16) | Put(U(e.m0) >> 24, 17, 8);
            w[4] = Put(U(e.m0), 1, 24);
            w[5] = Put(U(e.cuc), 1, 16) | Put(e.e >> 24, 17, 8);
            w[6] = Put(e.e, 1, 24);
            w[7] = Put(U(e.cus), 1, 16) | Put(e.sqrtA >> 24, 17, 8);
            w[8] = Put(e.sqrtA, 1, 24);
            w[9] = Put(e.toe, 1, 16) | Put(x.fitFlag, 17, 1) | Put(x.aodo, 18, 5);
            break;
        case 3:
            w[2] = Put(U(e.cic), 1, 16) | Put(U(e.omega0) >> 24, 17, 8);
            w[3] = Put(U(e.omega0), 1, 24);
            w[4] = Put(U(e.cis), 1, 16) | Put(e.i0 >> 24, 17, 8);
            w[5] = Put(e.i0, 1, 24);
            w[6] = Put(U(e.crc), 1, 16) | Put(U(e.omega) >> 24, 17, 8);
            w[7] = Put(U(e.omega), 1, 24);
            w[8] = Put(U(e.omegaDot), 1, 24);
            w[9] = Put(e.iode, 1, 8) | Put(U(e.idot), 9, 14);
            break;
        default: {
            // A page lasts one 30-second frame and the cycle 750 s: at 528 s the id is 4 and the
            // page 18, ionosphere and UTC. The week holds 20160 frames, so it ends on page 10 and
            // the next starts again at page 1.
            const uint32_t page = (secondsOfWeek / 30) % 25 + 1;
            const std::array<uint32_t, 10> p = id == 4 ? Subframe4(m, page) : Subframe5(m, page);
            for (int k = 2; k < 10; ++k) w[k] = p[k];
            break;
        }
    }
    return w;
}

uint32_t ParityBits(uint32_t data24, int d29Star, int d30Star) {
    uint32_t p = 0;
    for (const ParityRow& row : ParityRows()) {
        // The earlier word's bit seeds the sum: with all data bits zero, D29* = 0 and D30* = 1,
        // the three rows that take D30* come out 1, giving 010110.
        int v = row.previous == 29 ? d29Star : d30Star;
        for (int b : row.bits) v ^= static_cast<int>((data24 >> (24 - b)) & 1u);
        p = (p << 1) | static_cast<uint32_t>(v & 1);
    }
    return p;
}

std::array<uint32_t, 10> EncodeWords(const std::array<uint32_t, 10>& data, int d29, int d30) {
    std::array<uint32_t, 10> out{};
    for (int k = 0; k < 10; ++k) {
        uint32_t d = data[k] & 0xFFFFFFu;
        uint32_t word = 0;
        // Bit 24 enters both D29 and D30 but bit 23 just D30, so exactly one of the four
        // candidates fits. Whatever stood in bits 23-24 of words 2 and 10 is overwritten, so the
        // layouts leave them zero. Words 3 and the next subframe's first then start from zeros and
        // are sent upright.
        if (k == 1 || k == 9) {
            // The two last data bits are chosen so that D29 and D30 come out 0.
            for (uint32_t t = 0; t < 4; ++t) {
                const uint32_t candidate = (d & ~3u) | t;
                if ((ParityBits(candidate, d29, d30) & 3u) == 0) {
                    d = candidate;
                    break;
                }
            }
        }
        // After a D30 of 1 the data bits go out inverted, while the parity is taken over the
        // upright ones; a receiver undoes this with the D30 it received before.
        const uint32_t sent = d30 ? (~d & 0xFFFFFFu) : d;
        word = (sent << 6) | ParityBits(d, d29, d30);
        out[k] = word;
        d29 = static_cast<int>((word >> 1) & 1u);
        d30 = static_cast<int>(word & 1u);
    }
    return out;
}

std::vector<uint8_t> Bits(const Message& message, uint32_t secondsOfWeek, uint32_t subframes) {
    std::vector<uint8_t> bits;
    bits.reserve(300 * subframes);
    int d29 = 0, d30 = 0;
    for (uint32_t s = 0; s < subframes; ++s) {
        // Wraps at the week's end: from 604794 s the second subframe is that of 0 s.
        const uint32_t t = (secondsOfWeek + 6 * s) % 604800;
        const std::array<uint32_t, 10> words = EncodeWords(SubframeData(message, t), d29, d30);
        for (uint32_t w : words) {
            // A word has 30 bits with D1 in bit 29, so counting down gives the sending order.
            for (int b = 29; b >= 0; --b) bits.push_back(static_cast<uint8_t>((w >> b) & 1u));
        }
        d29 = bits[bits.size() - 2];
        d30 = bits.back();
    }
    return bits;
}

std::vector<int8_t> Signs(const std::vector<uint8_t>& bits) {
    std::vector<int8_t> out(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) out[i] = bits[i] ? -1 : 1;
    return out;
}

// Gives one entry fewer than there are bits, and none for empty input. Inverting the whole stream
// leaves the result unchanged, so it can be compared without knowing the carrier's sign.
std::vector<uint8_t> Transitions(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> out;
    for (size_t i = 1; i < bits.size(); ++i) out.push_back(bits[i] != bits[i - 1] ? 1 : 0);
    return out;
}

}  // namespace gpssim::lnav
