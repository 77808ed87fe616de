/*
 * Feeds bytes to the sentence parser and checks the status returned, the records handed to the
 * port and the trace entries in the captured log. Bytes go one at a time through NvNmeaParseChar,
 * which assembles a sentence in the protocol object and, once it is complete, has it parsed and
 * delivered under a key. Assembler state lasts between calls, so a sentence may come in pieces,
 * and the delivery list grows until a test clears it. Command and property sentences pass without
 * a matching checksum, while standard ones need it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NvNmea.h"
#include "NvOsSystemServices.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvNmeaSentence.h"
#include "support/NvNmeaTestPort.h"

namespace {

// Gives each test a fresh protocol object and port, so no half-read sentence or old delivery
// carries over from another test.
class NmeaInput : public ::testing::Test {
protected:
    void SetUp() override { log.Install(); }

    // The lowest status of the bytes fed one by one (the incoming operation
    // itself reports only the last byte's, usually that of a line feed).
    NvStatus Feed(const std::string& bytes) {
        // Starting at 0 means that negative statuses alone are noticed. Feeding goes on after an
        // error, so a text of several sentences yields the lowest status among them.
        NvStatus lowest = 0;
        for (char c : bytes) {
            const NvStatus s = NvNmeaParseChar(&port.nmea, c);
            if (s < lowest) lowest = s;
        }
        return lowest;
    }

    NvLogSinkCapture log;
    // Holds the protocol object under test, lists what the parser delivers, and answers each
    // delivery with deliverStatus.
    NvNmeaTestPort port;
};

TEST_F(NmeaInput, CommandsNeedNoChecksumAndMayArriveInPieces) {
    // The viewer's command with "00" in place of a checksum, in reads of 5 and 7 bytes.
    EXPECT_EQ(Feed("$PNVD"), 0);
    EXPECT_TRUE(port.deliveries.empty());
    EXPECT_EQ(Feed("C,CS*00"), 0);
    // No CR LF has been fed yet: the second character after the '*' is what completes the
    // sentence.
    ASSERT_EQ(port.deliveries.size(), 1u);
    const auto& d = port.deliveries[0];
    EXPECT_EQ(d.key, NV_NMEA_KEY_COMMAND);
    EXPECT_EQ(d.record.command.code, 2u);
    EXPECT_EQ(d.record.command.number, 0u);
    EXPECT_EQ(d.sentence, "$PNVDC,CS") << "the command's sentence ends before the '*'";
    EXPECT_TRUE(log.Traced("a6a,00000002,0"));

    // Holds what the command record should contain; a part that the command does not use is
    // expected to be 0.
    struct Case {
        const char* bytes;
        uint32_t code, number, mask;
        SNvGpsTime step;
    };
    // The last argument is read according to the word. CLE takes a signed number as a mask, so -5
    // becomes 0xFFFFFFFB. The bias commands take milliseconds, so 1500 becomes 1 s and 500000000
    // ns, while a trailing S means whole seconds, so 2S becomes 2 s. The first two rows have a
    // single character between '*' and CR LF and are accepted all the same.
    const Case cases[] = {
        {"$PNVDC,IDLEOFF,1,*1\r\n", 26, 1, 0, {}},  // what the virtual port injects
        {"$PNVDC,IDLEON,1,*1\r\n", 25, 1, 0, {}},
        {"$PNVDC,COLDSTART,3*FF\r\n", 2, 3, 0, {}},  // a second word of the same code
        {"$PNVDC,CLE,1,-5*00\r\n", 18, 1, 0xFFFFFFFB, {}},
        {"$PNVDC,BIASINC,2,1500*00\r\n", 16, 2, 0, {0, 1, 500000000}},
        {"$PNVDC,BIASDEC,2,2S*00\r\n", 20, 2, 0, {0, 2, 0}},
        {"$PNVDC,REC,9,0*00\r\n", 24, 9, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        port.deliveries.clear();
        EXPECT_EQ(Feed(c.bytes), 0);
        ASSERT_EQ(port.deliveries.size(), 1u);
        const SNvCommandData& cmd = port.deliveries[0].record.command;
        EXPECT_EQ(cmd.code, c.code);
        EXPECT_EQ(cmd.number, c.number);
        EXPECT_EQ(cmd.mask, c.mask);
        EXPECT_EQ(cmd.timeStep.seconds, c.step.seconds);
        EXPECT_EQ(cmd.timeStep.nanoseconds, c.step.nanoseconds);
    }

    port.deliveries.clear();
    EXPECT_EQ(Feed("$PNVDC,NOSUCH,1*00\r\n"), ENvDataNotFound);
    EXPECT_TRUE(port.deliveries.empty());

    // The incoming operation reports the last byte's status.
    const std::string unknown = "$PNVDC,NOSUCH,1*00";
    EXPECT_EQ(NvNmeaIncomingBytes(&port.nmea, reinterpret_cast<const uint8_t*>(unknown.data()),
                                  static_cast<uint32_t>(unknown.size())),
              ENvDataNotFound);
    // Sent in the same call as the command, these two bytes would have hidden its error, because
    // the line feed's own status is 0.
    EXPECT_EQ(NvNmeaIncomingBytes(&port.nmea, reinterpret_cast<const uint8_t*>("\r\n"), 2), 0);
}

TEST_F(NmeaInput, StandardSentencesAreCheckedAndParsed) {
    const std::string gga =
        WithChecksum("GPGGA,123519.00,4530.5000,N,01131.2500,W,1,08,0.9,545.4,M,46.9,M,,");
    std::string wrong = gga;
    // Index size - 3 is the second checksum digit, just before CR LF. It becomes '0', or '1' if it
    // was '0' already, so the digit changes whatever the checksum is.
    wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
    EXPECT_EQ(Feed(wrong), ENvGeneralFailure);
    EXPECT_TRUE(port.deliveries.empty());
    EXPECT_TRUE(log.Traced("a66,"));

    EXPECT_EQ(Feed(gga), 0);
    ASSERT_EQ(port.deliveries.size(), 1u);
    const auto& d = port.deliveries[0];
    EXPECT_EQ(d.key, NV_NMEA_KEY_NMEA);
    EXPECT_STREQ(d.record.gga.head.word, "GPGGA");
    EXPECT_EQ(d.sentence, gga.substr(0, gga.size() - 2))
        << "the whole sentence with its checksum, no CR LF";
    // The time is kept as the decimal number hhmmss, without its fraction.
    EXPECT_EQ(d.record.gga.time, 123519u);
    EXPECT_EQ(d.record.gga.latitude.degrees, 45);
    EXPECT_EQ(d.record.gga.latitude.minutes, 30);
    EXPECT_EQ(d.record.gga.latitude.rest, 30000)
        << "0.5 minute is 30000 thousandths of an arc-second";
    EXPECT_EQ(d.record.gga.latitude.hemisphere, 'N');
    EXPECT_EQ(d.record.gga.longitude.degrees, 11);
    EXPECT_EQ(d.record.gga.longitude.minutes, 31);
    // 01131.2500 splits into 11 degrees, 31 minutes and 0.25 minute, which is 15 arc-seconds or
    // 15000 thousandths.
    EXPECT_EQ(d.record.gga.longitude.rest, 15000);
    EXPECT_EQ(d.record.gga.longitude.hemisphere, 'W');
    EXPECT_EQ(d.record.gga.quality, 1);
    EXPECT_EQ(d.record.gga.satellites, 8);
    EXPECT_FLOAT_EQ(d.record.gga.hdop, 0.9f);
    // The altitude is held in tenths of a metre: 545.4 m gives 5454.
    EXPECT_EQ(d.record.gga.altitudeDm, 5454);

    // Lower-case checksum digits are read too.
    port.deliveries.clear();
    std::string lower = WithChecksum("GPZDA,235959.00,31,12,2010,00,00");
    for (size_t i = lower.size() - 4; i < lower.size() - 2; ++i)
        lower[i] = static_cast<char>(std::tolower(lower[i]));
    EXPECT_EQ(Feed(lower), 0);
    ASSERT_EQ(port.deliveries.size(), 1u);
    EXPECT_EQ(port.deliveries[0].record.zda.time, 235959u);
    EXPECT_EQ(port.deliveries[0].record.zda.day, 31);
    EXPECT_EQ(port.deliveries[0].record.zda.month, 12);
    EXPECT_EQ(port.deliveries[0].record.zda.year, 2010);
    // This record leaves its sentence pointer null, so a receiver must not expect the text there
    // as it does with GGA.
    EXPECT_EQ(port.deliveries[0].record.zda.head.sentence, nullptr);
}

TEST_F(NmeaInput, EachStandardSentenceFillsItsRecord) {
    EXPECT_EQ(
        Feed(WithChecksum("GPGSV,3,3,11,07,79,048,42,02,51,062,43,26,36,256,00,00,10,100,30")), 0);
    EXPECT_EQ(Feed(WithChecksum("GPGSV,3,1,11,03,03,111,00")), 0);
    EXPECT_EQ(Feed(WithChecksum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1")), 0);
    EXPECT_EQ(Feed(WithChecksum("GPGSA,M,2,01,02,03,04,05,06,07,08,09,10,11,12,1.8,1.0,1.5")), 0);
    EXPECT_EQ(
        Feed(WithChecksum("GPRMC,081836.75,A,3751.6500,S,14507.3600,E,0.5,360.0,130998,011.3,E")),
        0);
    EXPECT_EQ(Feed(WithChecksum("GPGLL,4916.4500,N,12311.1200,W,225444.00,V,N")), 0);
    EXPECT_EQ(Feed(WithChecksum("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A")), 0);
    // Deliveries keep the order of feeding, and the indices used below rely on that.
    ASSERT_EQ(port.deliveries.size(), 7u);
    for (const auto& d : port.deliveries) EXPECT_EQ(d.key, NV_NMEA_KEY_NMEA);

    const SNvNmeaGsv& last = port.deliveries[0].record.gsv;
    EXPECT_EQ(last.inView, 11u);
    // The first two numbers of the sentence are the size of the set and the position in it: 3,3 is
    // the last of three, while 3,1 below is the first. An 11 follows as the satellites in view
    // over the whole set.
    EXPECT_EQ(last.first, 0u);
    EXPECT_EQ(last.last, 1u);
    EXPECT_EQ(last.satellites[0].satellite, 7);
    EXPECT_FLOAT_EQ(last.satellites[0].snr, 42.0f);
    EXPECT_EQ(last.satellites[2].satellite, 26);
    EXPECT_EQ(last.satellites[3].satellite, 0) << "filled while the number is not 0";
    const SNvNmeaGsv& first = port.deliveries[1].record.gsv;
    EXPECT_EQ(first.first, 1u);
    EXPECT_EQ(first.last, 0u);
    EXPECT_EQ(first.satellites[0].satellite, 3);
    EXPECT_EQ(first.satellites[1].satellite, 0);

    const SNvNmeaGsa& gsa = port.deliveries[2].record.gsa;
    // The letter A gives 1, and M, in the next sentence, gives 0.
    EXPECT_EQ(gsa.automatic, 1u);
    EXPECT_EQ(gsa.fixType, 3);
    // The fields are 04, 05, an empty one, 09 and so on: the empty third field ends the list, so
    // 09, 12 and 24 are not taken although they are valid numbers.
    ASSERT_EQ(gsa.count, 2) << "taken while each field is a satellite number";
    EXPECT_EQ(gsa.satellites[1], 5);
    const SNvNmeaGsa& full = port.deliveries[3].record.gsa;
    EXPECT_EQ(full.automatic, 0u);
    EXPECT_EQ(full.count, 12) << "the dilution 1.8 after twelve satellites is no satellite 1";

    const SNvNmeaRmc& rmc = port.deliveries[4].record.rmc;
    // 081836.75 loses both its leading zero and its fraction.
    EXPECT_EQ(rmc.time, 81836u);
    EXPECT_EQ(rmc.valid, 1u);
    EXPECT_EQ(rmc.latitude.degrees, 37);
    EXPECT_EQ(rmc.latitude.minutes, 51);
    // 0.6500 minute is 39 arc-seconds, hence 39000; for the longitude 0.3600 minute is 21.6
    // arc-seconds, hence 21600.
    EXPECT_EQ(rmc.latitude.rest, 39000);
    EXPECT_EQ(rmc.latitude.hemisphere, 'S');
    EXPECT_EQ(rmc.longitude.degrees, 145);
    EXPECT_EQ(rmc.longitude.minutes, 7);
    EXPECT_EQ(rmc.longitude.rest, 21600);
    EXPECT_FLOAT_EQ(rmc.speedKnots, 0.5f);
    EXPECT_DOUBLE_EQ(rmc.course, 360.0);

    const SNvNmeaGll& gll = port.deliveries[5].record.gll;
    EXPECT_EQ(gll.time, 225444u);
    // The status letter V gives 0, where the A in the RMC sentence gave 1, yet the position is
    // filled in either way.
    EXPECT_EQ(gll.valid, 0u);
    EXPECT_EQ(gll.latitude.degrees, 49);
    EXPECT_EQ(gll.longitude.degrees, 123);
    EXPECT_EQ(gll.longitude.hemisphere, 'W');

    const SNvNmeaVtg& vtg = port.deliveries[6].record.vtg;
    // The sentence holds two courses; the true one, 54.7, is taken and not the magnetic 34.4.
    EXPECT_FLOAT_EQ(vtg.course, 54.7f);
    EXPECT_FLOAT_EQ(vtg.speedKnots, 5.5f);
    EXPECT_FLOAT_EQ(vtg.speedKmh, 10.2f);
    EXPECT_EQ(vtg.head.sentence, nullptr);
}

TEST_F(NmeaInput, PropertySentences) {
    // The two characters after '*' are not even hexadecimal here, and the sentence is still
    // accepted.
    EXPECT_EQ(Feed("$PNVDP,SET,GGA,TRUE*zz\r\n"), 0);
    EXPECT_EQ(Feed("$PNVDP,GET,CONFIG/LOG/LEVEL*00\r\n"), 0);
    EXPECT_EQ(Feed("$PNVDP,VAL,CONFIG/LOG/LEVEL,5*00\r\n"), 0);
    ASSERT_EQ(port.deliveries.size(), 3u);
    EXPECT_EQ(port.deliveries[0].key, NV_NMEA_KEY_PROP_SET);
    EXPECT_EQ(port.deliveries[0].text, "GGA=TRUE");
    EXPECT_EQ(port.deliveries[1].key, NV_NMEA_KEY_PROP_GET_REQUEST);
    // A GET has no value to carry, which the port's text shows as <null>.
    EXPECT_EQ(port.deliveries[1].text, "CONFIG/LOG/LEVEL=<null>");
    EXPECT_EQ(port.deliveries[2].key, NV_NMEA_KEY_PROPERTY);
    EXPECT_EQ(port.deliveries[2].text, "CONFIG/LOG/LEVEL=5");

    port.deliveries.clear();
    // An unknown verb is passed over with status 0, whereas a known verb lacking its value is an
    // error. Neither reaches the port.
    EXPECT_EQ(Feed("$PNVDP,XYZ,GGA,TRUE*00\r\n"), 0);
    EXPECT_EQ(Feed("$PNVDP,SET,GGA*00\r\n"), ENvInvalidData) << "a SET without a value";
    EXPECT_TRUE(port.deliveries.empty());
}

TEST_F(NmeaInput, StatusAndTraceSentences) {
    struct Host {
        std::vector<std::string> texts;
        std::vector<uint32_t> codes;
    } host;
    SNvOsHostActions actions{};
    // The lambda captures nothing, so that it converts to a plain function pointer; the Host comes
    // in through the user argument.
    actions.execute_text = [](void* user, uint32_t code, const char* text) {
        static_cast<Host*>(user)->texts.push_back(text);
        static_cast<Host*>(user)->codes.push_back(code);
        return false;
    };
    NvOsHostActionsSet(&actions, &host);

    EXPECT_EQ(Feed(WithChecksum("PNVDS,CS,started")), 0);
    EXPECT_EQ(Feed(WithChecksum("PNVDS,@reboot now")), 0);
    EXPECT_EQ(Feed(WithChecksum("PNVXL,aJC,1,2")), 0);
    // The registered pointer refers to the local host, so it is withdrawn before the assertions,
    // any of which may leave the function early.
    NvOsHostActionsSet(nullptr, nullptr);

    ASSERT_EQ(port.deliveries.size(), 3u);
    EXPECT_EQ(port.deliveries[0].key, NV_NMEA_KEY_STATUS);
    EXPECT_EQ(port.deliveries[0].text, "CS,started") << "a status text runs to the '*'";
    // A text starting with '@' goes two ways: the host gets it with the '@', and the port gets it
    // without. The ordinary status before it does not reach the host.
    EXPECT_EQ(port.deliveries[1].text, "reboot now");
    EXPECT_EQ(host.texts, std::vector<std::string>{"@reboot now"});
    EXPECT_EQ(host.codes, std::vector<uint32_t>{32});
    EXPECT_EQ(port.deliveries[2].key, NV_NMEA_KEY_XLOG);
    const std::string xl = WithChecksum("PNVXL,aJC,1,2");
    EXPECT_EQ(port.deliveries[2].sentence, xl.substr(0, xl.size() - 2));
}

TEST_F(NmeaInput, FramingEdges) {
    // Noise before the first '$' and CR LF after each sentence are ignored.
    EXPECT_EQ(Feed("garbage\r\n\r\n" + WithChecksum("GPZDA,010203.00,05,03,2010,,")), 0);
    EXPECT_EQ(port.deliveries.size(), 1u);

    // A sentence cut short by a new '$' gives way to it.
    port.deliveries.clear();
    EXPECT_EQ(Feed("$GPGGA,1235" + WithChecksum("GPZDA,010203.00,05,03,2010,,")), 0);
    // In the line above the new '$' comes in the middle of the fields; here it comes where
    // checksum digits are awaited. Both have to start a new sentence.
    EXPECT_EQ(Feed("$PNVDC,CS,1*" + WithChecksum("GPZDA,010204.00,05,03,2010,,")), 0);
    ASSERT_EQ(port.deliveries.size(), 2u);
    EXPECT_EQ(port.deliveries[0].record.zda.time, 10203u);
    EXPECT_EQ(port.deliveries[1].record.zda.time, 10204u);

    // Unknown sentence words.
    port.deliveries.clear();
    EXPECT_EQ(Feed(WithChecksum("GPTXT,01,01,02,hello")), ENvDataNotFound);
    EXPECT_TRUE(port.deliveries.empty());

    // Too few fields for the record: refused, nothing read past the fields.
    EXPECT_EQ(Feed(WithChecksum("GPGGA,123519.00,4530.5000,N")), ENvInvalidData);
    EXPECT_EQ(Feed(WithChecksum("GPRMC")), ENvInvalidData);
    EXPECT_TRUE(port.deliveries.empty());

    // More than 50 fields: dropped.
    std::string many = "GPGSA,A,3";
    // The 3 fields at the start and 60 more make 63, while the text stays short enough for the
    // buffer, so the field limit is what refuses it.
    for (int i = 0; i < 60; ++i) many += ",1";
    EXPECT_EQ(Feed(WithChecksum(many)), ENvInvalidData);
    EXPECT_TRUE(port.deliveries.empty());

    // A sentence longer than the buffer is dropped at the limit; the next one is read.
    EXPECT_EQ(Feed("$PNVDS," + std::string(1100, 'x')), ENvInvalidData);
    EXPECT_EQ(Feed(WithChecksum("PNVDS,ok")), 0);
    ASSERT_EQ(port.deliveries.size(), 1u);
    EXPECT_EQ(port.deliveries[0].text, "ok");

    // The handler's status comes back through the incoming operation.
    port.deliveries.clear();
    port.deliverStatus = ENvNotSupported;
    EXPECT_EQ(Feed(WithChecksum("PNVDS,x")), ENvNotSupported);
    port.deliverStatus = 0;

    // A broken sentence put into the buffer directly.
    const struct {
        const char* text;
        const char* trace;
    } broken[] = {{"$GPGGA,1,2", "a68"}, {"$GPGGA,1,2*4", "a67"}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.text);
        log.records.clear();
        std::memset(port.nmea.sentence, 0, sizeof port.nmea.sentence);
        std::strcpy(port.nmea.sentence, b.text);
        // Text and length are separate fields and have to be set together.
        port.nmea.sentenceLength = static_cast<uint32_t>(std::strlen(b.text));
        EXPECT_EQ(NvNmeaParseSentence(&port.nmea), ENvInvalidData);
        EXPECT_TRUE(log.Traced(b.trace));
    }
    // A state the assembler does not know is reported as a failure, even for a '$', which
    // otherwise begins a new sentence.
    port.nmea.assemblerState = 7;
    EXPECT_EQ(NvNmeaParseChar(&port.nmea, '$'), ENvGeneralFailure);
}

TEST_F(NmeaInput, CommandWordTable) {
    // Every word is unique, and each code is written back with its first word.
    uint32_t count = 0;
    ASSERT_EQ(NvLookupCount(ENvNmeaCommand, &count), 0);
    EXPECT_EQ(count, 33u);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            EXPECT_STRNE(ENvNmeaCommand[i].name, ENvNmeaCommand[j].name);
    const char* name = nullptr;
    // Code 2 also belongs to COLDSTART, so the reverse lookup depends on the order of the table:
    // the entry that comes first wins.
    ASSERT_EQ(NvLookupGetName(ENvNmeaCommand, 2, &name), 0);
    EXPECT_STREQ(name, "CS");
    ASSERT_EQ(NvLookupGetName(ENvNmeaCommand, 17, &name), 0);
    EXPECT_STREQ(name, "LTECOLDSTART");
    EXPECT_EQ(NvLookupGetName(ENvNmeaCommand, 13, &name), ENvDataNotFound);

    // This table has no count and ends at a null word; both loops rely on that last entry.
    for (const SNvNmeaSentenceEntry* a = NvNmeaSentenceTable; a->word; ++a)
        for (const SNvNmeaSentenceEntry* b = a + 1; b->word; ++b) EXPECT_STRNE(a->word, b->word);
}

}  // namespace

namespace {

// Any byte stream: nothing is read or written past the sentence buffer or the
// field table (checked under the address sanitizer), and every delivered
// standard sentence passed its checksum.
TEST_F(NmeaInput, ArbitraryBytesAreSafe) {
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing stream comes back on the next run.
    std::mt19937 random(7);
    const std::string alphabet = "$*,,,,0123456789ABCDEF.GPGGA PNVDCSXL\r\n";
    std::string stream;
    for (int i = 0; i < 200000; ++i) {
        // One number steers the whole step: bit 8 chooses between the alphabet and a raw byte, and
        // the remainders by 997 and 1999 now and then add a complete ZDA sentence or a status of
        // up to 1499 characters with no end.
        const uint32_t r = random();
        // No NUL: the record's sentence pointer is a C text.
        stream += (r & 0x100) ? alphabet[r % alphabet.size()]
                              : static_cast<char>((r & 0xFF) | ((r & 0xFF) == 0));
        if (r % 997 == 0) stream += WithChecksum("GPZDA,010203.00,05,03,2010,,");
        if (r % 1999 == 0) stream += "$PNVDS," + std::string(r % 1500, 'y');
    }
    // The status is not looked at, because a stream like this is bound to produce errors.
    Feed(stream);
    size_t zda = 0;
    for (const auto& d : port.deliveries) {
        if (d.key != NV_NMEA_KEY_NMEA) continue;
        // 10203 is the time in the inserted sentences. Finding at least one shows that the parser
        // gets back in step after noise.
        if (std::strcmp(d.record.head.word, "GPZDA") == 0 && d.record.zda.time == 10203) ++zda;
        if (d.sentence.empty()) continue;  // VTG and ZDA records carry no sentence
        std::string body = d.sentence;
        const size_t star = body.rfind('*');
        ASSERT_NE(star, std::string::npos) << body;
        unsigned sum = 0;
        // The checksum is the XOR of the characters between '$' and '*', so the sum starts at
        // index 1 and stops before the star.
        for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(body[i]);
        EXPECT_EQ(std::strtoul(body.substr(star + 1, 2).c_str(), nullptr, 16), sum) << body;
    }
    EXPECT_GT(zda, 0u);
}

}  // namespace
