// The NMEA protocol inside the communication manager: configured from XML,
// writing to recording interfaces, parsing into registered handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvCommProtocolBinary.h"
#include "NvCommProtocolNmea.h"
#include "NvContext.h"
#include "NvXmlParser.h"
#include "support/NvCommConfigTest.h"
#include "support/NvCommFakes.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvNmeaTestPort.h"

using nvtest::NvCommRecorder;

namespace {

std::vector<std::string> gHandled;

// Flattens each call into one line of text, so a test can compare a whole sequence at once. A
// property request for GGA becomes "32787/1 GGA=".
NvStatus RecordHandlerCommProtocolNmea(void*, uint32_t key, uint32_t direction, void* payload) {
    std::string text = std::to_string(key) + "/" + std::to_string(direction);
    // The mask removes the request bit, so 32787, which is 0x8000 plus 19, takes the same branch
    // as the plain key 19.
    const uint32_t k = key & kNvCommKeyMask;
    if (k == ENvCommKeyPropSet || k == ENvCommKeyPropGet || k == ENvCommKeyProperty) {
        const auto* p = static_cast<SNvPropertyData*>(payload);
        // A get has no value, so a null value or null text is printed as nothing after the equals
        // sign.
        text += std::string(" ") + p->path + "=" +
                (p->value && p->value->value.text ? p->value->value.text : "");
    } else if (k == ENvCommKeyCommand) {
        const auto* c = static_cast<SNvCommandData*>(payload);
        text += " code " + std::to_string(c->code) + " number " + std::to_string(c->number);
    }
    gHandled.push_back(text);
    return ENvOk;
}

const SNvCommHandlerEntry kHandlersCommProtocolNmea[] = {{"RECORD", RecordHandlerCommProtocolNmea},
                                                         {nullptr, nullptr}};

// Builds a manager whose only named handler is RECORD. Tests load XML through the base fixture,
// start the manager and then read either the interface recorder or gHandled.
class CommProtocolNmea : public nvtest::NvCommConfigTest {
protected:
    void SetUp() override {
        log.Install();
        gHandled.clear();
        // Context entries outlive a manager, so they are cleared on both sides of a test.
        NvContextTestReset();
        ASSERT_EQ(NvCommCreate(&m_, kHandlersCommProtocolNmea), ENvOk);
    }
    void TearDown() override {
        // The manager is still null if creation failed, and then there is nothing to destroy.
        if (m_ != nullptr) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvContextTestReset();
    }
    SNvCommObject* Find(const char* name) {
        SNvCommObject* o = nullptr;
        return FindObject(m_, name, ENvCommKindAny, &o) == ENvOk ? o : nullptr;
    }
    // What each interface received, in order: "<interface> <bytes>".
    static std::vector<std::string> Writes() { return NvCommRecorder::Get().With("write "); }
    // Packs key and payload pairs into one list in the order given. The pairs must fit the list's
    // fixed message array, and the payloads are only pointed to, so they must outlive the send.
    static NvStatus Send(SNvCommManager* m,
                         std::initializer_list<std::pair<uint16_t, void*>> messages) {
        SNvCommMessageList list{};
        for (const auto& [key, payload] : messages) {
            list.messages[list.count].key = key;
            // The count is advanced only after both fields of the slot have been written.
            list.messages[list.count++].payload = payload;
        }
        return NvCommMgrSend(m, &list);
    }

    NvLogSinkCapture log;
};

// One protocol writes to two interfaces, of which the second fails to open with -47. RECORD
// receives PROP-SET, COMMAND and PROP-GET requests; PROP-GET is bound in both directions, and
// STATUS is outgoing only.
const char* kConfig = R"(
<INTERFACE NAME="port" TYPE="FAKE-INTERFACE"/>
<INTERFACE NAME="closed" TYPE="FAKE-INTERFACE"><PROPERTY NAME="OPEN-RESULT" VALUE="-47"/></INTERFACE>
<PROTOCOL NAME="nmea" TYPE="NMEA" INTERFACE="port" INTERFACE2="closed"/>
<MESSAGE NAME="NAV-RESULT" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="SAT-INFO-RESULT" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="STATUS" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="PROP-SET" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="PROP-GET" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="PROP-GET" PROTOCOL="nmea" TYPE="REQUEST" HANDLER="RECORD"/>
<MESSAGE NAME="COMMAND" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
)";

TEST_F(CommProtocolNmea, WithoutEnabledSentencesOnlyTheBannerAndProprietarySentencesGoOut) {
    ASSERT_EQ(Configure(kConfig), ENvOk);
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    SNvNavResult nav{};
    nav.time = {1573, 432015, 0};
    SNvSatInfoResult sats{};
    char status[] = "HS";
    // No sentence is enabled, so a navigation result yields no sentence of its own. The three
    // sends together produce one banner per interface, which shows that the banner is not
    // repeated.
    EXPECT_EQ(Send(m_, {{ENvCommKeyNavResult, &nav}}), ENvOk);
    EXPECT_EQ(Send(m_, {{ENvCommKeySatInfoResult, &sats}, {ENvCommKeyStatus, status}}), ENvOk);
    EXPECT_EQ(Send(m_, {{ENvCommKeyNavResult, &nav}}), ENvOk);
    const std::string banner = "\r\nNOR-VELANT Version 1.8.3 Build 3685 Date 25/01/2010 \r\n";
    // The closed interface is offered the banner but not the sentence after it. The checksum is
    // the XOR of the characters between the dollar sign and the star, which for PNVDS,HS comes to
    // 68 hexadecimal.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"write port " + banner, "write closed " + banner,
                                                  "write port $PNVDS,HS*68\r\n"}));
}

TEST_F(CommProtocolNmea, PropertiesSwitchSentencesAndTravelAsSentences) {
    ASSERT_EQ(Configure(std::string(kConfig) + R"(
<PROTOCOL NAME="other" TYPE="NMEA" INTERFACE="port">
  <PROPERTY NAME="GGA" VALUE="TRUE"/>
  <PROPERTY NAME="ZDA" VALUE="ON"/>
  <PROPERTY NAME="DR-REPORT" VALUE="OFF"/>
</PROTOCOL>
)"),
              ENvOk);
    // A null from Find stays null through both casts, so the check that follows still catches a
    // missing protocol.
    auto* other = static_cast<SNvCommProtocolNmea*>(static_cast<SNvCommProtocol*>(Find("other")));
    ASSERT_NE(other, nullptr);
    // TRUE and ON are both accepted as true. DR-REPORT has a field of its own and does not touch
    // the sentence mask.
    EXPECT_EQ(other->nmea.sentenceMask, static_cast<uint32_t>(NV_NMEA_GGA | NV_NMEA_ZDA));
    EXPECT_EQ(other->nmea.drReport, 0u);
    SNvVariant v{};
    // Switches are set from text but read back as a boolean variant.
    ASSERT_EQ(NvPropertyGetByPath(other->properties, "ZDA", &v, other, 0), ENvOk);
    EXPECT_EQ(v.type, ENvVariantBool);
    EXPECT_EQ(v.value.b, 1u);
    ASSERT_EQ(NvPropertyGetByPath(other->properties, "RMC", &v, other, 0), ENvOk);
    EXPECT_EQ(v.value.b, 0u);
    SNvVariant bad{};
    bad.type = ENvVariantText;
    bad.value.text = "MAYBE";
    // An unknown word is refused with a negative status and leaves the mask as it was.
    EXPECT_LT(NvPropertySetByPath(other->properties, "GSV", &bad, other), 0);
    EXPECT_EQ(other->nmea.sentenceMask, static_cast<uint32_t>(NV_NMEA_GGA | NV_NMEA_ZDA));

    // A PROP-SET and a PROP-GET in one list: a SET sentence, then a GET sentence.
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    SNvVariant on{};
    on.type = ENvVariantText;
    on.value.text = "ON";
    // The same path is used twice: the set carries a value, the get a null one.
    SNvPropertyData set{"CONFIG/LOG/LEVEL", &on}, get{"CONFIG/LOG/LEVEL", nullptr};
    SNvCommMessageList list{};
    list.count = 2;
    list.messages[0] = {ENvCommKeyPropSet, {}, &set};
    list.messages[1] = {ENvCommKeyPropGet, {}, &get};
    SNvCommProtocol* nmea = static_cast<SNvCommProtocol*>(Find("nmea"));
    // Clearing after the start still leaves two banners in the record below, because the banner
    // goes out with the first send and not when the manager starts.
    NvCommRecorder::Get().Clear();
    EXPECT_EQ(NvNmeaSend(nmea, &list), ENvOk);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 4u);  // banner twice (both interfaces), then the two sentences
    // The 34 characters are the 11 of "write port " plus the first 23 of the sentence, so the
    // value and the checksum are not compared.
    EXPECT_EQ(writes[2].substr(0, 34), "write port $PNVDP,SET,CONFIG/LOG/L");
    EXPECT_EQ(writes[3].substr(0, 34), "write port $PNVDP,GET,CONFIG/LOG/L");
    EXPECT_EQ(NvNmeaSend(nullptr, &list), ENvInvalidArgument);
    EXPECT_EQ(NvNmeaSend(nmea, nullptr), ENvInvalidArgument);
}

TEST_F(CommProtocolNmea, IncomingSentencesReachHandlersAndTheProtocolsOwnSwitches) {
    ASSERT_EQ(Configure(kConfig), ENvOk);
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    auto* iface = static_cast<SNvCommInterface*>(Find("port"));
    auto* nmea = static_cast<SNvCommProtocolNmea*>(static_cast<SNvCommProtocol*>(Find("nmea")));
    ASSERT_EQ(nmea->nmea.sentenceMask, 0u);

    // One read holds three sentences, which the protocol must split. The SET takes effect although
    // its trailer, zz, is not hexadecimal.
    const std::string in = "$PNVDP,SET,GGA,TRUE*zz\r\n$PNVDC,CS*00\r\n$PNVDP,GET,GGA*00\r\n";
    EXPECT_EQ(NvCommReceiverDeliver(iface, reinterpret_cast<const uint8_t*>(in.data()),
                                    static_cast<uint32_t>(in.size())),
              ENvOk);
    EXPECT_EQ(nmea->nmea.sentenceMask, static_cast<uint32_t>(NV_NMEA_GGA))
        << "set on the protocol first";
    // The SET is applied to the protocol and also passed on to the handler. CS has no number
    // field, so its number is 0, and the GET arrives as a request, with the high bit in its key
    // and direction 1.
    EXPECT_EQ(gHandled,
              (std::vector<std::string>{"18/0 GGA=TRUE", "20/0 code 2 number 0", "32787/1 GGA="}));

    // Nothing to hand it to: the handler's absence comes back.
    const std::string status =
        "$PNVDS,x*"
        "0B"
        "\r\n";
    // The length leaves out the final carriage return and line feed. The checksum 0B is correct
    // for PNVDS,x, and the configuration binds STATUS for output only, so the refusal comes from
    // the missing handler.
    EXPECT_EQ(NvNmeaIncoming(nmea, reinterpret_cast<const uint8_t*>(status.data()),
                             static_cast<uint32_t>(status.size()) - 2),
              ENvNotSupported);
}

// Receivers of two interfaces feed one NMEA protocol at once; each read
// holds whole sentences, which must all arrive intact.
std::atomic<uint32_t> gGo{0}, gSt{0}, gOther{0};
// Code and number must match as a pair, so a GO carrying the other thread's number lands in
// gOther. The counters are atomic because two threads feed the protocol.
NvStatus CountCommand(void*, uint32_t, uint32_t, void* payload) {
    const auto* c = static_cast<SNvCommandData*>(payload);
    if (c->code == 19 && c->number == 1234567)
        ++gGo;
    else if (c->code == 23 && c->number == 7654321)
        ++gSt;
    else
        ++gOther;
    return ENvOk;
}

TEST_F(CommProtocolNmea, TwoReadingInterfacesFeedTheAssemblerOneReadAtATime) {
    ASSERT_EQ(Configure(R"(
<INTERFACE NAME="a" TYPE="FAKE-INTERFACE"/>
<INTERFACE NAME="b" TYPE="FAKE-INTERFACE"/>
<PROTOCOL NAME="nmea" TYPE="NMEA" INTERFACE="a" INTERFACE2="b"/>
)"),
              ENvOk);
    // The handler is bound directly because this configuration has no MESSAGE entries.
    ASSERT_EQ(NvCommSetMsgHandler(m_, "nmea", ENvCommKeyCommand, CountCommand, nullptr), ENvOk);
    const int rounds = 3000;
    // Each thread looks up its own interface and delivers the same complete sentence over and
    // over, so a mixed sentence could only come from the assembler they share.
    auto feed = [this](const char* name, const std::string& sentence) {
        auto* iface = static_cast<SNvCommInterface*>(Find(name));
        for (int i = 0; i < rounds; ++i)
            NvCommReceiverDeliver(iface, reinterpret_cast<const uint8_t*>(sentence.data()),
                                  static_cast<uint32_t>(sentence.size()));
    };
    std::thread a(feed, "a", "$PNVDC,GO,1234567*00\r\n");
    std::thread b(feed, "b", "$PNVDC,ST,7654321*00\r\n");
    // Both threads must have finished before the counters are compared.
    a.join();
    b.join();
    // Each sentence must be counted exactly once, 3000 per thread; a lost one would lower these
    // totals even if no mixed one appeared.
    EXPECT_EQ(gGo.load(), static_cast<uint32_t>(rounds));
    EXPECT_EQ(gSt.load(), static_cast<uint32_t>(rounds));
    EXPECT_EQ(gOther.load(), 0u) << "no sentence made of pieces of both";
}

TEST_F(CommProtocolNmea, ResultsGoThroughTheManagerAsGoldenSentences) {
    // GPS time ran 15 seconds ahead of UTC in 2010, and the GGA time field is in UTC.
    NvTestSetLeapSeconds(15);
    ASSERT_EQ(Configure(std::string(kConfig)), ENvOk);
    auto* nmea = static_cast<SNvCommProtocolNmea*>(static_cast<SNvCommProtocol*>(Find("nmea")));
    SNvVariant on{};
    on.type = ENvVariantText;
    on.value.text = "TRUE";
    for (const char* s : {"GGA", "GSV"})
        ASSERT_EQ(NvPropertySetByPath(nmea->properties, s, &on, nmea), ENvOk);
    ASSERT_EQ(NvCommStart(m_), ENvOk);

    SNvNavResult nav{};
    nav.time = NvTestGpsTime(2010, 3, 5, 12, 35, 19);
    // Angles go in as radians and come out as degrees and minutes: -33.5 becomes 33 degrees
    // 30.0000 minutes south, and 350 becomes 10 degrees west.
    nav.latitude = NvTestRadians(-33.5);
    nav.longitude = NvTestRadians(350.0);
    nav.altitude = 545.4;
    nav.satellitesUsed = 4;
    nav.hdop = 0.9;
    SNvSatInfoResult sats{};
    sats.count = 1;
    // The azimuth of -90 must be brought into the range 0 to 360, giving 270 in the GSV sentence.
    sats.entries[0] = {5, 40.0f, 45, -90};
    // Kept for the comparison at the end: formatting must not alter the caller's result, for
    // instance by normalising its longitude in place.
    const SNvNavResult before = nav;
    EXPECT_EQ(Send(m_, {{ENvCommKeyNavResult, &nav}, {ENvCommKeySatInfoResult, &sats}}), ENvOk);
    // The leap second setting is global, so it is reset before the checks.
    NvTimeUtcParamsSet(0);
    const auto writes = Writes();
    // Two banners come first, then GGA and GSV on the open interface only. Dropping 11 characters
    // removes the "write port " prefix.
    ASSERT_EQ(writes.size(), 4u);
    std::string body, why;
    ASSERT_TRUE(NvTestSplitSentence(writes[2].substr(11), &body, &why)) << why;
    EXPECT_EQ(body, "$GPGGA,123519.00,3330.0000,S,01000.0000,W,1,04,0.9,545.4,M,,M,,0000");
    ASSERT_TRUE(NvTestSplitSentence(writes[3].substr(11), &body, &why)) << why;
    EXPECT_EQ(body, "$GPGSV,1,1,01,05,45,270,40");
    EXPECT_EQ(std::memcmp(&before, &nav, sizeof nav), 0);
}

TEST_F(CommProtocolNmea, TypeTableHasBothProtocols) {
    const SNvCommTypeEntry* entry = nullptr;
    ASSERT_EQ(NvCommTypeFind("NMEA", &entry), ENvOk);
    EXPECT_EQ(entry->protocolType, &NvCommProtocolNmeaType);
    EXPECT_EQ(entry->protocolType->properties, NvNmeaProperties);
    ASSERT_EQ(NvCommTypeFind("BINARY", &entry), ENvOk);
    EXPECT_EQ(entry->protocolType, &NvCommProtocolBinaryType);
    // The two functions report a null protocol with different codes.
    EXPECT_EQ(NvNmeaInit(nullptr, nullptr), ENvNullPointer);
    EXPECT_EQ(NvNmeaDestroy(nullptr), ENvInvalidArgument);
}

}  // namespace
