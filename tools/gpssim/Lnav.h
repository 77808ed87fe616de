// Legacy navigation message (LNAV) encoder for the tests: subframes 1 to 5
// with the TLM and hand-over words, the 24 data bits of every word and its
// six parity bits (D29* and D30* of the word before; the two last data bits
// of words 2 and 10 solved so that those words end in 00). Fields are the
// raw broadcast integers; helpers fill them from a RINEX navigation record.
//
//   gpssim::lnav::Message m = gpssim::lnav::MessageFromRinex(file, prn);
//   std::vector<uint8_t> bits = gpssim::lnav::Bits(m, 554400, 5);  // five subframes
//   satellite.bits = gpssim::lnav::Signs(bits);                     // through the generator
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "NvAidingAlmanac.h"
#include "NvPackedEphemeris.h"
#include "RinexNav.h"

namespace gpssim::lnav {

// Subframes 1 to 3 of one satellite. `eph` holds the fields the engine
// keeps (its week is the full week: the message carries it modulo 1024).
struct Ephemeris {
    SNvPackedEphemeris eph{};
    uint16_t iodc = 0;      // 10 bits; its low 8 bits are sent in word 8 of subframe 1
    uint8_t ura = 0;        // 4-bit accuracy index
    uint8_t codesOnL2 = 1;  // 2 bits
    uint8_t l2pFlag = 0;
    uint8_t fitFlag = 0;
    uint8_t aodo = 0;  // 5 bits
};

struct Ionosphere {
    int8_t alpha[4] = {};  // 2^-30, 2^-27, 2^-24, 2^-24
    int8_t beta[4] = {};   // 2^11, 2^14, 2^16, 2^16
};

struct Utc {
    int32_t a0 = 0;   // 2^-30 s
    int32_t a1 = 0;   // 2^-50 s/s, 24 bits
    uint8_t tot = 0;  // 2^12 s
    uint8_t wnt = 0;  // week modulo 256
    int8_t deltaTls = 18;
    uint8_t wnlsf = 0;
    uint8_t dn = 7;
    int8_t deltaTlsf = 18;
};

// Everything one satellite broadcasts.
struct Message {
    uint8_t prn = 1;
    Ephemeris ephemeris;
    std::map<uint8_t, SNvAlmanacEntry> almanac;  // by satellite id (1..32); absent: dummy page
    uint8_t almanacToa = 0;                      // 2^12 s, subframe 5 page 25
    uint8_t almanacWeek = 0;                     // week modulo 256
    Ionosphere ionosphere;
    Utc utc;
    std::array<uint8_t, 32> configuration{};  // 4-bit codes of satellites 1..32
    std::array<uint8_t, 32> health{};         // 6-bit health of satellites 1..32
    uint16_t tlmMessage = 0;                  // 14 bits of the TLM word
    uint8_t antiSpoof = 1;
    uint8_t alert = 0;
};

// The raw integers of a RINEX record (IS-GPS-200 scales).
Ephemeris EphemerisFromRinex(const RinexNavRecord& record);
// Message of prn: its ephemeris (the first record of that PRN), an almanac of
// the first record of every PRN in the file, the header's ionosphere words.
// False when the file has no record of prn.
bool MessageFromRinex(const RinexNavFile& file, uint8_t prn, Message* out);

// The 24 data bits (d1 at bit 23) of words 1..10 of the subframe that starts
// at secondsOfWeek (a multiple of 6; subframe id and page follow from it).
std::array<uint32_t, 10> SubframeData(const Message& message, uint32_t secondsOfWeek);

// Six parity bits over 24 data bits.
uint32_t ParityBits(uint32_t data24, int d29Star, int d30Star);
// Transmitted 30-bit words (d1 at bit 29) of ten data words; previous: the
// last two transmitted bits before word 1. Words 2 and 10 get their bits 23
// and 24 solved so that they end in 00.
std::array<uint32_t, 10> EncodeWords(const std::array<uint32_t, 10>& data, int previousD29,
                                     int previousD30);

// Transmitted bits (0 or 1) of count subframes from secondsOfWeek on.
std::vector<uint8_t> Bits(const Message& message, uint32_t secondsOfWeek, uint32_t subframes);
// Bits as the generator's +-1 values (bit 0 as +1).
std::vector<int8_t> Signs(const std::vector<uint8_t>& bits);
// Transitions between consecutive bits (entry i: bit i + 1 differs from bit i), count - 1 entries.
std::vector<uint8_t> Transitions(const std::vector<uint8_t>& bits);

}  // namespace gpssim::lnav
