// NMEA 0183 for the engine: the standard sentences out of navigation results,
// the proprietary PNVDC/PNVDP/PNVDS/PNVXL sentences both ways, the version
// banner and the scrambled trace; and the incoming sentence assembler with
// its parsers. Everything here works on SNvNmea (the NMEA protocol's own
// fields) and reaches the outside through its port, so the sentences can be
// built and parsed without a communication manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvEngineTypes.h"
#include "NvLock.h"
#include "NvLookup.h"
#include "NvOsTypes.h"
#include "NvStatus.h"
#include "NvVariant.h"

constexpr uint32_t kNvNmeaBufferSize = 1024;
constexpr uint32_t kNvNmeaMaxFields = 50;
constexpr uint32_t kNvNmeaGsvOrderSize = 33;

// Sentence mask bits (properties GGA .. ZDA).
enum ENvNmeaSentenceBit : uint32_t {
    NV_NMEA_GGA = 0x01,
    NV_NMEA_GSV = 0x02,
    NV_NMEA_GSA = 0x04,
    NV_NMEA_RMC = 0x08,
    NV_NMEA_GLL = 0x10,
    NV_NMEA_VTG = 0x20,
    NV_NMEA_ZDA = 0x40,
};

// Command codes of the PNVDC command words that the common library itself names.
enum ENvNmeaCommandCode : uint32_t {
    NV_NMEA_CMD_BIASINC = 16,
    NV_NMEA_CMD_CLE = 18,
    NV_NMEA_CMD_BIASDEC = 20,
    NV_NMEA_CMD_REC = 24,
};

// Where the sentences go and the parsed messages come out. The protocol
// record fills it in with its interfaces and HandleMsg; tests with fakes.
struct SNvNmeaPort {
    // Writes one finished sentence to every attached interface that has a
    // write operation: only the open ones when openOnly, else all of them.
    // Returns the lowest of 0 and the write results.
    NvStatus (*write)(void* user, const uint8_t* bytes, uint32_t length, bool openOnly);
    // Hands one parsed message (key with bit 15 for a request) to its handler.
    NvStatus (*deliver)(void* user, uint32_t key, void* payload);
    void* user;
};

struct SNvNmea {
    SNvNmeaPort port;

    // ---- Output (one send at a time, under sendLock) ----
    uint32_t bannerPending;  // 1 until the banner went out
    uint32_t sentenceMask;   // ENvNmeaSentenceBit; 0 after init
    double speed;            // knots of the result being written; a void RMC forces 0
    char timeText[48];       // "hhmmss.ss" of the result being written
    char output[kNvNmeaBufferSize];
    uint8_t gsvOrder[kNvNmeaGsvOrderSize];  // satellite numbers of the last GSV set, 0-terminated
    uint8_t gsvOrderIndex;                  // read position in gsvOrder
    SNvCalendarTime calendar;               // UTC of the result being written (month, day from 0)
    double longitude;                       // degrees of the result being written
    double latitude;
    NvLock sendLock;    // "NmeaSend"
    uint32_t drReport;  // 1: estimated positions are GGA quality 6

    // ---- Input (the receiver threads', one read at a time under inputLock) ----
    // Several reading interfaces may feed one protocol: each read is assembled
    // whole, so interleaved reads cannot tear the buffer. Not sendLock: a
    // handler may send.
    NvLock inputLock;                  // "NmeaInput"
    char sentence[kNvNmeaBufferSize];  // '$' up to the two characters after '*'
    uint32_t sentenceLength;
    const char* fields[kNvNmeaMaxFields];  // 0 is the word after '$'
    uint32_t fieldCount;
    uint32_t assemblerState;  // 0 waiting for '$', 1 in the sentence, 2 after '*'
    uint8_t checksumChars;    // characters taken after '*'
};

// The switches are set by property messages on receiver threads while a
// send reads them.
inline uint32_t NvNmeaSentenceMask(SNvNmea* nmea) {
    return std::atomic_ref<uint32_t>(nmea->sentenceMask).load();
}
inline uint32_t NvNmeaDrReport(SNvNmea* nmea) {
    return std::atomic_ref<uint32_t>(nmea->drReport).load();
}

// ---- Records of incoming sentences (key NMEA, data form) ----

// Latitude or longitude as received: ddmm.mmmm split up.
struct SNvNmeaAngle {
    uint8_t degrees;
    uint8_t minutes;
    int32_t rest;     // rest of the minute, thousandths of an arc-second
    char hemisphere;  // 'N', 'S', 'E', 'W' or 0
};

struct SNvNmeaHead {
    char word[7];          // "GPGGA" and its NUL
    const char* sentence;  // the received sentence; null for VTG and ZDA
};

struct SNvNmeaGga {
    SNvNmeaHead head;
    uint32_t time;  // integer part of hhmmss
    SNvNmeaAngle latitude;
    SNvNmeaAngle longitude;
    uint8_t quality;
    uint8_t satellites;
    float hdop;
    int32_t altitudeDm;  // decimetres
};

struct SNvNmeaGsvSat {
    uint8_t satellite;
    float snr;
};

struct SNvNmeaGsv {
    SNvNmeaHead head;
    uint32_t inView;  // field 3
    uint32_t first;   // 1 in the first sentence of a set
    uint32_t last;    // 1 in the last
    SNvNmeaGsvSat satellites[4];
};

constexpr uint32_t kNvNmeaGsaMaxSatellites = kNvNmeaMaxFields - 3;

struct SNvNmeaGsa {
    SNvNmeaHead head;
    uint8_t count;
    uint32_t automatic;  // field 1 holds "A"
    uint8_t fixType;
    uint8_t satellites[kNvNmeaGsaMaxSatellites];
};

struct SNvNmeaRmc {
    SNvNmeaHead head;
    uint32_t time;
    uint32_t valid;  // field 2 holds "A"
    SNvNmeaAngle latitude;
    SNvNmeaAngle longitude;
    float speedKnots;
    double course;  // degrees
};

struct SNvNmeaGll {
    SNvNmeaHead head;
    uint32_t time;
    uint32_t valid;
    SNvNmeaAngle latitude;
    SNvNmeaAngle longitude;
};

struct SNvNmeaVtg {
    SNvNmeaHead head;
    float course;
    float speedKnots;
    float speedKmh;
};

struct SNvNmeaZda {
    SNvNmeaHead head;
    uint32_t time;
    uint8_t day;
    uint8_t month;
    uint16_t year;
};

// PNVDP: the property payload {path; value} followed by the text variant the
// value points at.
struct SNvNmeaPropertyRecord {
    const char* path;
    SNvVariant* value;
    SNvVariant variant;
};

// PNVDS: the status text (after a leading '@') and the sentence.
struct SNvNmeaStatusRecord {
    const char* text;
    const char* sentence;
};

// PNVXL: the received sentence, still scrambled.
struct SNvNmeaXlogRecord {
    const char* sentence;
};

union UNvNmeaRecord {
    SNvNmeaHead head;
    SNvNmeaGga gga;
    SNvNmeaGsv gsv;
    SNvNmeaGsa gsa;
    SNvNmeaRmc rmc;
    SNvNmeaGll gll;
    SNvNmeaVtg vtg;
    SNvNmeaZda zda;
    SNvNmeaPropertyRecord property;
    SNvNmeaStatusRecord status;
    SNvNmeaXlogRecord xlog;
    SNvCommandData command;
};

// A sentence parser fills the record and sets *key (0: nothing to deliver).
typedef NvStatus (*PFNvNmeaParser)(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);

struct SNvNmeaSentenceEntry {
    const char* word;        // sentence word after '$'
    uint32_t minimumFields;  // fields including the word; shorter sentences are refused
    PFNvNmeaParser parser;
};

// The command words and their codes (searched by name for input, by value
// for output: the first name of a code is the one written).
extern const SNvLookupEntry ENvNmeaCommand[];
// The sentence-word table, searched in order; ends with a null word.
extern const SNvNmeaSentenceEntry NvNmeaSentenceTable[];

// Message keys the NMEA protocol reads and writes.
enum ENvNmeaKey : uint32_t {
    NV_NMEA_KEY_PROPERTY = 8,
    NV_NMEA_KEY_STATUS = 10,
    NV_NMEA_KEY_NMEA = 13,
    NV_NMEA_KEY_PROP_SET = 18,
    NV_NMEA_KEY_PROP_GET = 19,
    NV_NMEA_KEY_PROP_GET_REQUEST = 0x8013,
    NV_NMEA_KEY_COMMAND = 20,
    NV_NMEA_KEY_RAW_RESULT = 21,
    NV_NMEA_KEY_NAV_RESULT = 22,
    NV_NMEA_KEY_SAT_INFO_RESULT = 23,
    NV_NMEA_KEY_XLOG = 31,
};

// ---- Life cycle ----
// Clears everything, sets banner pending and DR-REPORT, creates the send and
// input locks. -11 for a null object.
NvStatus NvNmeaStateInit(SNvNmea* nmea, const SNvNmeaPort* port);
// Destroys the send and input locks. -1 for a null object.
NvStatus NvNmeaStateDestroy(SNvNmea* nmea);

// ---- Output ----
// Takes the send lock and sends the banner when it is pending. Returns the
// banner's status (0 also when none was due).
NvStatus NvNmeaSendBegin(SNvNmea* nmea);
void NvNmeaSendEnd(SNvNmea* nmea);
// One message of a send list (the caller holds the send lock). *produced
// tells whether it produced output or failed, i.e. whether its status counts.
NvStatus NvNmeaSendMessage(SNvNmea* nmea, uint32_t key, void* payload, bool* produced);

NvStatus NvNmeaWriteNavResult(SNvNmea* nmea, const SNvNavResult* result);
NvStatus NvNmeaWriteGsv(SNvNmea* nmea, const SNvSatInfoResult* result);
NvStatus NvNmeaSendPnvdc(SNvNmea* nmea, const SNvCommandData* command);
NvStatus NvNmeaSendBanner(SNvNmea* nmea);
// Finishes the text of `length` characters in the output buffer (scrambled
// when scramble is 1), appends the checksum and CR LF and writes it to the
// open interfaces.
NvStatus NvNmeaSendSentence(SNvNmea* nmea, uint32_t length, uint32_t scramble);
NvStatus NvNmeaScramble(SNvNmea* nmea, uint32_t length);
// The chain start of the scrambler.
constexpr uint8_t kNvNmeaScrambleStart = 0x5;

// XOR of the characters between '$' (excluded when text starts with it) and
// the end of text.
uint8_t NvNmeaChecksum(const char* text, uint32_t length);

// ---- Input ----
// Feeds every byte to the assembler under the input lock; the result of the last byte.
NvStatus NvNmeaIncomingBytes(SNvNmea* nmea, const uint8_t* bytes, uint32_t length);
NvStatus NvNmeaParseChar(SNvNmea* nmea, char character);
NvStatus NvNmeaParseSentence(SNvNmea* nmea);
NvStatus NvNmeaDispatch(SNvNmea* nmea);

NvStatus NvNmeaParseGga(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseGsv(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseRmc(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseGsa(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseGll(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseVtg(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParseZda(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParsePnvds(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParsePnvdc(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParsePnvdp(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);
NvStatus NvNmeaParsePnvxl(SNvNmea* nmea, UNvNmeaRecord* record, uint32_t* key);

// A latitude or longitude field and its hemisphere field into the record form.
void NvNmeaReadAngle(const char* value, const char* hemisphere, SNvNmeaAngle* out);
