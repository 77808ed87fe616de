// Incoming NMEA: the sentence assembler, checksum and field split, and the
// parsers that turn sentences into keyed messages.
#include <cstring>

#include "NvLock.h"
#include "NvLog.h"
#include "NvNmea.h"
#include "NvString.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kExecuteTextCode = 32;

// Begins a new sentence and drops whatever was collected before. The '$' is stored at index 0, so
// the length starts at 1 and the sentence word at index 1.
void Start(SNvNmea* n) {
    std::memset(n->sentence, 0, sizeof n->sentence);
    n->sentence[0] = '$';
    n->sentenceLength = 1;
    n->checksumChars = 0;
    n->assemblerState = 1;
}

// Keeps one byte for the terminator; false when the sentence no longer fits.
bool Store(SNvNmea* n, char c) {
    // At length 1023 the next character is refused, which leaves index 1023 for the NUL.
    if (n->sentenceLength + 1 >= kNvNmeaBufferSize) return false;
    n->sentence[n->sentenceLength++] = c;
    return true;
}

// A missing field reads as an empty string, so the parsers can ask for optional fields without
// checking the count.
const char* Field(const SNvNmea* n, uint32_t index) {
    return index < n->fieldCount && n->fields[index] ? n->fields[index] : "";
}

// The conversion status is ignored; "123519.00" gives 123519.
uint32_t U32(const char* text) {
    uint32_t value = 0;
    NvStringToU32(text, &value);  // stops at a '.'
    return value;
}

// A field that is a whole number and nothing else.
bool WholeNumber(const char* text, uint32_t* value) {
    // The first test also refuses an empty field, which the loop below would let through. "12"
    // passes; "12.5" and "-3" do not.
    if (text[0] < '0' || text[0] > '9') return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return NvStringToU32(text, value) == ENvOk;
}

// Truncates toward zero and saturates, because converting an out-of-range double to an integer is
// undefined in C++. NaN, the one value unequal to itself, becomes 0.
int32_t ToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Copies at most 6 characters and relies on the record having been zeroed by NvNmeaDispatch for
// the closing NUL. The sentence pointer refers to the assembler's own buffer, not to a copy.
void Head(SNvNmea* n, SNvNmeaHead* head, bool withSentence) {
    std::strncpy(head->word, Field(n, 0), sizeof head->word - 1);
    head->sentence = withSentence ? n->sentence : nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void NvNmeaReadAngle(const char* value, const char* hemisphere, SNvNmeaAngle* out) {
    const float v = NvStringToFloat(value ? value : "");
    // A negative, NaN or huge value gives 0 here, which keeps the cast to an integer defined.
    const int64_t whole = (v >= 0.0f && v < 2147483647.0f) ? static_cast<int64_t>(v) : 0;
    // Held in 64 bits because ToInt can return 2147483647, which times 6 would overflow an
    // int32_t.
    const int64_t scaled = ToInt(v * 10000.0f);  // single precision, as the field is read
    out->degrees = static_cast<uint8_t>(whole / 100);
    out->minutes = static_cast<uint8_t>(whole % 100);
    // One ten-thousandth of a minute is 6 thousandths of an arc-second, and a whole minute is
    // 60000. For 4807.5, degrees is 48, minutes is 7 and rest is 48075000 * 6 - 4807 * 60000 =
    // 30000, or 30 arc-seconds.
    out->rest = static_cast<int32_t>(scaled * 6 - whole * 60000);
    out->hemisphere = hemisphere ? hemisphere[0] : 0;
}

NvStatus NvNmeaIncomingBytes(SNvNmea* nmea, const uint8_t* bytes, uint32_t length) {
    if (nmea == nullptr || (bytes == nullptr && length != 0)) return ENvInvalidArgument;
    NvStatus status = ENvOk;
    // Held over the whole read, including any parsing and delivery that a completed sentence sets
    // off, so the handler runs with this lock taken.
    NvLockAcquire(nmea->inputLock);
    for (uint32_t i = 0; i < length; ++i)
        status = NvNmeaParseChar(nmea, static_cast<char>(bytes[i]));
    NvLockRelease(nmea->inputLock);
    return status;
}

// Takes one character through the assembler states; the caller must hold the input lock. The
// sentence is complete at the second character after '*', without waiting for a line end.
NvStatus NvNmeaParseChar(SNvNmea* nmea, char c) {
    if (nmea == nullptr) return ENvInvalidArgument;
    switch (nmea->assemblerState) {
        case 0:
            // Anything between sentences, such as the CR LF after a checksum, is skipped without
            // an error.
            if (c == '$') Start(nmea);
            return ENvOk;
        case 1:
        case 2:
            // A '$' inside an unfinished sentence: the sentence was cut short,
            // and the next one must not be lost in it.
            if (c == '$') {
                Start(nmea);
                return ENvOk;
            }
            if (!Store(nmea, c)) {
                // Going back to waiting makes the rest of the long sentence pass unread until the
                // next '$'.
                nmea->assemblerState = 0;
                NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__,
                           "Sentence longer than %u characters dropped", kNvNmeaBufferSize - 1);
                return ENvInvalidData;
            }
            // The '*' has already been stored at this point, and NvNmeaParseSentence needs it
            // there to find the end of the fields.
            if (nmea->assemblerState == 1) {
                if (c == '*') nmea->assemblerState = 2;
                return ENvOk;
            }
            if (++nmea->checksumChars < 2) return ENvOk;
            // Reset before parsing, so the assembler is ready for the next '$' whatever the parser
            // returns.
            nmea->assemblerState = 0;
            return NvNmeaParseSentence(nmea);
        default:
            return ENvGeneralFailure;
    }
}

// Splits the sentence in place: each comma and the '*' become a NUL, and fields[] points into the
// buffer. The checksum is summed in the same pass, then the sentence goes to NvNmeaDispatch.
NvStatus NvNmeaParseSentence(SNvNmea* nmea) {
    if (nmea == nullptr) return ENvInvalidArgument;
    std::memset(nmea->fields, 0, sizeof nmea->fields);
    nmea->fieldCount = 0;
    const uint32_t length =
        nmea->sentenceLength < kNvNmeaBufferSize ? nmea->sentenceLength : kNvNmeaBufferSize - 1;
    nmea->sentence[length] = '\0';
    nmea->fields[nmea->fieldCount++] = &nmea->sentence[1];
    uint8_t sum = 0;
    // 0 can stand for "no star found" because index 0 holds the '$' and the search starts at 1.
    uint32_t star = 0;
    for (uint32_t i = 1; i < length; ++i) {
        const char c = nmea->sentence[i];
        if (c == '*') {
            star = i;
            nmea->sentence[i] = '\0';
            break;
        }
        // Must come before the comma is overwritten, since commas count in the checksum while '$'
        // and '*' do not. For "$AB*03" the sum is 0x41 ^ 0x42 = 0x03.
        sum ^= static_cast<uint8_t>(c);
        if (c == ',') {
            // The word takes the first of the 50 places, so 49 commas fit and the 50th drops the
            // sentence.
            if (nmea->fieldCount >= kNvNmeaMaxFields) {
                NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__,
                           "More than %u fields: sentence dropped", kNvNmeaMaxFields);
                return ENvInvalidData;
            }
            nmea->sentence[i] = '\0';
            nmea->fields[nmea->fieldCount++] = &nmea->sentence[i + 1];
        }
    }
    if (star == 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a68");
        return ENvInvalidData;
    }
    // Counts the characters after the star: "$AB*0" has length 5 and star 3, which leaves 1 and is
    // refused. It guards the two reads below and applies to the typed sentences too, which still
    // need '*' and two characters.
    if (length - star - 1 < 2) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a67");
        return ENvInvalidData;
    }
    // Commands and property sentences are typed by hand: no checksum asked.
    const char* word = nmea->fields[0];
    if (std::strcmp(word, "PNVDC") != 0 && std::strcmp(word, "PNVDP") != 0) {
        const int high = HexDigit(nmea->sentence[star + 1]);
        const int low = HexDigit(nmea->sentence[star + 2]);
        // A character that is not hexadecimal gives -1, which can't equal a sum of 0 to 255, so
        // the sentence is refused.
        const int received = (high < 0 || low < 0) ? -1 : high * 16 + low;
        if (received != sum) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__, "a66,%X",
                       received < 0 ? 0u : static_cast<unsigned>(received));
            return ENvGeneralFailure;
        }
    }
    return NvNmeaDispatch(nmea);
}

// Finds the parser by an exact, case-sensitive match of the word, runs it on the split fields and
// delivers the record if the parser set a key.
NvStatus NvNmeaDispatch(SNvNmea* nmea) {
    if (nmea == nullptr || nmea->fieldCount == 0) return ENvInvalidArgument;
    const SNvNmeaSentenceEntry* entry = nullptr;
    for (const SNvNmeaSentenceEntry* e = NvNmeaSentenceTable; e->word; ++e) {
        if (std::strcmp(e->word, nmea->fields[0]) == 0) {
            entry = e;
            break;
        }
    }
    if (entry == nullptr) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__, "Sentence \"%.16s\" not handled",
                   nmea->fields[0]);
        return ENvDataNotFound;
    }
    if (nmea->fieldCount < entry->minimumFields) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__,
                   "%s with %u fields dropped (needs %u)", entry->word, nmea->fieldCount,
                   entry->minimumFields);
        return ENvInvalidData;
    }
    UNvNmeaRecord record;
    // The parsers count on this: they leave absent satellites untouched, the GSA count starts from
    // 0, and Head needs its last byte to be NUL.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    uint32_t key = 0;
    const NvStatus status = entry->parser(nmea, &record, &key);

    // For these keys the commas return once the parser is done. Property keys are left out because
    // their path and value point at separate fields that must stay terminated.
    if (key == NV_NMEA_KEY_STATUS || key == NV_NMEA_KEY_NMEA || key == NV_NMEA_KEY_COMMAND ||
        key == NV_NMEA_KEY_XLOG) {
        // The sentence pointer shows the whole received sentence again.
        char* last = const_cast<char*>(nmea->fields[nmea->fieldCount - 1]);
        // The last field ends at the NUL that replaced the '*', so its end is the place of the
        // star.
        char* star = last + std::strlen(last);
        // The byte before each field is where its comma stood; field 0 is skipped because '$'
        // stands before it.
        for (uint32_t i = 1; i < nmea->fieldCount; ++i)
            const_cast<char*>(nmea->fields[i])[-1] = ',';
        // Status and command sentences keep the NUL here and so end before the checksum. A status
        // text points into the same buffer and would otherwise run on into "*hh".
        if (key == NV_NMEA_KEY_NMEA || key == NV_NMEA_KEY_XLOG) *star = '*';
    }
    // A parser can succeed with key 0, as NvNmeaParsePnvdp does for an unknown verb; nothing is
    // delivered then.
    if (status < 0 || key == 0) return status;
    if (nmea->port.deliver == nullptr) return ENvNotSupported;
    // The record lives on this stack frame and its text in the assembler buffer, which the next
    // '$' clears, so a handler must copy whatever it wants to keep.
    return nmea->port.deliver(nmea->port.user, key, &record);
}

// $GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,quality,sats,hdop,alt,M,sep,M,age,station
NvStatus NvNmeaParseGga(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaGga& r = record->gga;
    Head(n, &r.head, true);
    r.time = U32(Field(n, 1));
    NvNmeaReadAngle(Field(n, 2), Field(n, 3), &r.latitude);
    NvNmeaReadAngle(Field(n, 4), Field(n, 5), &r.longitude);
    r.quality = static_cast<uint8_t>(U32(Field(n, 6)));
    r.satellites = static_cast<uint8_t>(U32(Field(n, 7)));
    r.hdop = NvStringToFloat(Field(n, 8));
    // Metres become decimetres: 545.5 gives 5455, and any further digits are cut off, not rounded.
    r.altitudeDm = ToInt(NvStringToDouble(Field(n, 9)) * 10.0);
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPGSV,sentences,index,inview{,prn,elevation,azimuth,snr}
NvStatus NvNmeaParseGsv(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaGsv& r = record->gsv;
    Head(n, &r.head, true);
    r.inView = U32(Field(n, 3));
    const uint32_t total = U32(Field(n, 1));
    const uint32_t index = U32(Field(n, 2));
    // In a set of three, index 1 sets first and index 3 sets last; a set of one sentence sets
    // both.
    r.first = index == 1;
    r.last = total == index;
    for (uint32_t j = 0; j < 4; ++j) {
        uint32_t number = 0;
        // Each satellite takes four fields, so j = 1 reads its number from field 8 and its snr
        // from field 11. The first empty or zero number ends the list, and a number above 255
        // would not fit the record's byte.
        if (!WholeNumber(Field(n, 4 + 4 * j), &number) || number == 0 || number > 255) break;
        r.satellites[j].satellite = static_cast<uint8_t>(number);
        r.satellites[j].snr = NvStringToFloat(Field(n, 7 + 4 * j));
    }
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPGSA,mode,fix,prn x 12,pdop,hdop,vdop
NvStatus NvNmeaParseGsa(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaGsa& r = record->gsa;
    Head(n, &r.head, true);
    r.automatic = std::strchr(Field(n, 1), 'A') != nullptr;
    r.fixType = static_cast<uint8_t>(U32(Field(n, 2)));
    // Indexes 3 to 49 allow at most 47 entries, which is the size of the satellites array.
    for (uint32_t i = 3; i < n->fieldCount && i < kNvNmeaMaxFields; ++i) {
        uint32_t number = 0;
        // Ends the list at the first field that is not a whole number from 1 to 32, such as an
        // empty slot or a dilution value like 1.8.
        if (!WholeNumber(Field(n, i), &number) || number < 1 || number > 32) break;
        r.satellites[r.count++] = static_cast<uint8_t>(number);
    }
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPRMC,hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,knots,course,ddmmyy,...
NvStatus NvNmeaParseRmc(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaRmc& r = record->rmc;
    Head(n, &r.head, true);
    r.time = U32(Field(n, 1));
    // Tests whether the field contains an 'A' anywhere. The position is filled in even when it
    // does not, so readers must look at valid.
    r.valid = std::strchr(Field(n, 2), 'A') != nullptr;
    NvNmeaReadAngle(Field(n, 3), Field(n, 4), &r.latitude);
    NvNmeaReadAngle(Field(n, 5), Field(n, 6), &r.longitude);
    r.speedKnots = NvStringToFloat(Field(n, 7));
    r.course = NvStringToDouble(Field(n, 8));
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPGLL,ddmm.mmmm,N,dddmm.mmmm,E,hhmmss.ss,A
NvStatus NvNmeaParseGll(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaGll& r = record->gll;
    Head(n, &r.head, true);
    // Here the position comes first and the time after it, unlike in GGA and RMC.
    NvNmeaReadAngle(Field(n, 1), Field(n, 2), &r.latitude);
    NvNmeaReadAngle(Field(n, 3), Field(n, 4), &r.longitude);
    r.time = U32(Field(n, 5));
    r.valid = std::strchr(Field(n, 6), 'A') != nullptr;
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPVTG,course,T,,M,knots,N,kmh,K
NvStatus NvNmeaParseVtg(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaVtg& r = record->vtg;
    Head(n, &r.head, false);
    r.course = NvStringToFloat(Field(n, 1));
    // The numbers sit at fields 1, 5 and 7 with unit letters between them; field 3 is not read.
    r.speedKnots = NvStringToFloat(Field(n, 5));
    r.speedKmh = NvStringToFloat(Field(n, 7));
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $GPZDA,hhmmss.ss,dd,mm,yyyy,zone hours,zone minutes
NvStatus NvNmeaParseZda(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvNmeaZda& r = record->zda;
    Head(n, &r.head, false);
    // Only the whole seconds are kept, and the zone fields are not read.
    r.time = U32(Field(n, 1));
    r.day = static_cast<uint8_t>(U32(Field(n, 2)));
    r.month = static_cast<uint8_t>(U32(Field(n, 3)));
    r.year = static_cast<uint16_t>(U32(Field(n, 4)));
    *key = NV_NMEA_KEY_NMEA;
    return ENvOk;
}

// $PNVDS,text   (a text starting with '@' is for the platform first)
NvStatus NvNmeaParsePnvds(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    const char* text = Field(n, 1);
    if (text[0] == '@') {
        NvSystemExecuteText(kExecuteTextCode, text);
        ++text;
    }
    // Points into the sentence buffer. Once NvNmeaDispatch has put the commas back, the handler
    // sees the whole text, so "$PNVDS,a,b*hh" gives "a,b".
    record->status.text = text;
    record->status.sentence = n->sentence;
    *key = NV_NMEA_KEY_STATUS;
    return ENvOk;
}

// $PNVDC,word,number[,argument]
NvStatus NvNmeaParsePnvdc(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    SNvCommandData& c = record->command;
    uint32_t code = 0;
    const NvStatus found = NvLookupGet(ENvNmeaCommand, Field(n, 1), nullptr, &code, nullptr);
    // An unknown command word leaves the key at 0, so no message goes out and the caller gets the
    // status.
    if (found != ENvOk) return ENvDataNotFound;
    c.code = code;
    c.number = U32(Field(n, 2));
    if (n->fieldCount > 3) {
        // What the third argument means depends on the command: a time step for the two bias
        // commands, a mask for CLE. For other commands it is ignored.
        if (code == NV_NMEA_CMD_BIASINC || code == NV_NMEA_CMD_BIASDEC) {
            NvTimeFromText(Field(n, 3), &c.timeStep);
        } else if (code == NV_NMEA_CMD_CLE) {
            int32_t mask = 0;
            // Read as signed, so "-1" can be typed to set all 32 mask bits.
            NvStringToI32(Field(n, 3), &mask);
            c.mask = static_cast<uint32_t>(mask);
        }
    }
    c.sentence = n->sentence;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_COMM, __func__, "a6a,%08X,%d", c.code, c.number);
    *key = NV_NMEA_KEY_COMMAND;
    return ENvOk;
}

// $PNVDP,SET|GET|VAL,path[,value]
NvStatus NvNmeaParsePnvdp(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    // The verb selects the message key. The GET key is PROP_GET with the request bit: 0x8000 + 19
    // = 0x8013.
    const char* verb = Field(n, 1);
    uint32_t k = 0;
    if (std::strcmp(verb, "SET") == 0)
        k = NV_NMEA_KEY_PROP_SET;
    else if (std::strcmp(verb, "GET") == 0)
        k = NV_NMEA_KEY_PROP_GET_REQUEST;
    else if (std::strcmp(verb, "VAL") == 0)
        k = NV_NMEA_KEY_PROPERTY;
    else
        return ENvOk;
    const bool needsValue = k != NV_NMEA_KEY_PROP_GET_REQUEST;
    // GET needs the verb and a path, 3 fields with the word; SET and VAL also need a value, which
    // makes 4.
    if (n->fieldCount < 3 || (needsValue && n->fieldCount < 4)) return ENvInvalidData;
    SNvNmeaPropertyRecord& p = record->property;
    p.path = Field(n, 2);
    p.variant.type = ENvVariantText;
    p.variant.value.text = n->fieldCount > 3 ? Field(n, 3) : nullptr;
    // Points into the record itself, so a plain copy of the record would still refer to the
    // variant in the original.
    p.value = &p.variant;
    *key = k;
    return ENvOk;
}

// $PNVXL,scrambled trace (not decoded here)
NvStatus NvNmeaParsePnvxl(SNvNmea* n, UNvNmeaRecord* record, uint32_t* key) {
    // Only the pointer is set here; NvNmeaDispatch then restores the commas and the '*', so the
    // handler gets the sentence as it was received.
    record->xlog.sentence = n->sentence;
    *key = NV_NMEA_KEY_XLOG;
    return ENvOk;
}
