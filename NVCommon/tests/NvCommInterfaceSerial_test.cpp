// The SERIAL interface over a pseudo-terminal: protocol input from the line,
// padded output, settings by name and the SaveFile copy.
#include "NvCommInterfaceSerial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvOsSystemServices.h"
#include "support/NvCommConfigTest.h"
#include "support/NvCommFakes.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvPtyPair.h"

using nvtest::NvCommRecorder;
namespace fs = std::filesystem;

namespace {

// Each test runs against a private device root in a temporary folder in which one end of a
// pseudo-terminal is linked as COM3. An interface with PortNumber 3 therefore opens that line,
// while the test plays the remote device through pty_. The tests either build the manager's
// objects from a COMM configuration or create a single interface directly, and then compare what
// crossed the line, what the handlers recorded and what the fields hold.
class CommSerialTest : public nvtest::NvCommConfigTest {
protected:
    void SetUp() override {
        NvContextTestReset();
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/nvserialif-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), ENvOk);
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(pty_.LinkAs(root_, "COM3"));
        log_.Install();
        ASSERT_EQ(NvCommCreate(&m_, nvtest::kRecordTextHandlers), ENvOk);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the test of m_. The manager goes
    // first because its interfaces hold pointers to ports, and the folder goes last because the
    // device root refers to it until it is reset.
    void TearDown() override {
        if (m_) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvSerialPortTestReset();
        NvOsDeviceRootSet(nullptr);
        NvContextTestReset();
        fs::remove_all(root_);
    }
    // A failed lookup is reported but does not end the test, and the result is then null. The cast
    // is unchecked: the name has to belong to an object of type SERIAL.
    SNvCommSerialInterface* Find(const char* name) {
        SNvCommObject* o = nullptr;
        EXPECT_EQ(FindObject(m_, name, ENvCommKindInterface, &o), ENvOk);
        return static_cast<SNvCommSerialInterface*>(o);
    }
    // Text comes back as it is and other types are read through the u32 member, so this suits text
    // and 32-bit properties. The text "<error>" stands for a failed read and lets a test expect
    // one.
    static std::string Get(SNvCommInterface* i, const char* path) {
        SNvVariant v{};
        if (NvPropertyGetByPath(i->properties, path, &v, i, 0) != ENvOk) return "<error>";
        return v.type == ENvVariantText ? std::string(v.value.text) : std::to_string(v.value.u32);
    }
    NvLogSinkCapture log_;
    std::string root_;
    NvPtyPair pty_;
};

TEST_F(CommSerialTest, LineInputReachesTheHandlersAndShortWritesArePadded) {
    ASSERT_EQ(Configure(R"(<INTERFACE NAME="gps" TYPE="SERIAL">
  <PROPERTY NAME="PortNumber" VALUE="3"/>
  <PROPERTY NAME="BaudRate" VALUE="9600"/>
  <PROPERTY NAME="OUT-MIN-LEN" VALUE="100"/>
  <PROPERTY NAME="OUT-PAD-CHAR" VALUE="xyz"/>
  <PROPERTY NAME="SaveFile" VALUE="\serial-copy.bin"/>
</INTERFACE>
<PROTOCOL NAME="in" TYPE="FAKE-PROTOCOL" INTERFACE="gps"/>
<MESSAGE NAME="COMMAND" PROTOCOL="in" TYPE="DATA" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    auto* gps = Find("gps");
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    ASSERT_NE(gps->port, nullptr);
    EXPECT_EQ(gps->port->baudRate, 9600u);

    // A line is a key number, a blank and the text: "20 CS" is recorded as "handle 20 0 CS", that
    // is key 20, direction 0 and the payload.
    ASSERT_TRUE(pty_.Write("20 CS\n20 HS\n"));
    ASSERT_TRUE(WaitFor("handle", 2));
    EXPECT_EQ(NvCommRecorder::Get().With("handle"),
              (std::vector<std::string>{"handle 20 0 CS", "handle 20 0 HS"}));

    const std::string sentence(40, 's');
    ASSERT_EQ(Write(gps, sentence), ENvOk);
    // 40 characters are filled up with 60 to reach 100. The pad property was set to "xyz", but its
    // first character alone is used. The 120 characters below exceed the minimum and leave
    // unchanged.
    EXPECT_EQ(pty_.Read(100), sentence + std::string(60, 'x'));
    const std::string longer(120, 'l');
    ASSERT_EQ(Write(gps, longer), ENvOk);
    EXPECT_EQ(pty_.Read(120), longer);
    EXPECT_EQ(Write(gps, std::string()), ENvOk);  // empty: padded to the minimum as well
    EXPECT_EQ(pty_.Read(100), std::string(100, 'x'));

    // Close keeps the port connected (input still flows) and closes the copy.
    ASSERT_EQ(NvCommStop(m_), ENvOk);
    // The copy is read after the stop has closed it, so that buffered bytes are in the file. It
    // holds the two received lines and none of the padded output.
    std::ifstream copy(fs::path(root_) / "serial-copy.bin", std::ios::binary);
    std::stringstream text;
    text << copy.rdbuf();
    EXPECT_EQ(text.str(), "20 CS\n20 HS\n");
    ASSERT_TRUE(pty_.Write("20 GO\n"));
    EXPECT_TRUE(WaitFor("handle 20 0 GO", 1));
}

// Two protocols on one line send at once (each under its own send lock):
// every padded record leaves whole.
TEST_F(CommSerialTest, PaddedWritesFromTwoProtocolsStayWhole) {
    ASSERT_EQ(Configure(R"(<INTERFACE NAME="gps" TYPE="SERIAL">
  <PROPERTY NAME="PortNumber" VALUE="3"/>
  <PROPERTY NAME="OUT-MIN-LEN" VALUE="100"/>
  <PROPERTY NAME="OUT-PAD-CHAR" VALUE="-"/>
</INTERFACE>
<PROTOCOL NAME="in" TYPE="FAKE-PROTOCOL" INTERFACE="gps"/>
)"),
              ENvOk);
    auto* gps = Find("gps");
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    constexpr int kRecords = 2000;
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until the other has arrived, so that the writes
    // overlap from the start. The character picks the length: 'a' gives 40 characters and 'b'
    // gives 60, which need different amounts of padding.
    auto sender = [gps, &ready](char c) {
        const std::string sentence(40 + (c - 'a') * 20, c);
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kRecords; ++i) Write(gps, sentence);
    };
    std::thread first(sender, 'a');
    std::thread second(sender, 'b');
    // The far end has to be drained while the senders run: a pseudo-terminal buffers a limited
    // amount, so joining first could block both writers. The total is 2 * 2000 * 100 = 400000
    // bytes.
    const std::string got = pty_.Read(2 * kRecords * 100, 10000);
    first.join();
    second.join();
    // A full count guarantees that the loop below cuts nothing but complete 100-byte slices.
    ASSERT_EQ(got.size(), 2u * kRecords * 100);
    const std::string a = std::string(40, 'a') + std::string(60, '-');
    const std::string b = std::string(60, 'b') + std::string(40, '-');
    int mixed = 0;
    for (size_t at = 0; at < got.size(); at += 100) {
        const std::string record = got.substr(at, 100);
        if (record != a && record != b) ++mixed;
    }
    EXPECT_EQ(mixed, 0);
}

TEST_F(CommSerialTest, SettingsByName) {
    ASSERT_EQ(NvCommCreateObject(m_, "line", "SERIAL", nullptr), ENvOk);
    auto* line = Find("line");
    EXPECT_EQ(Get(line, "BaudRate"), "115200");
    EXPECT_EQ(Get(line, "PortNumber"), "1");
    EXPECT_EQ(Get(line, "DataBits"), "8");
    EXPECT_EQ(Get(line, "StopBit"), "1");
    EXPECT_EQ(Get(line, "ParityBit"), "NONE");
    struct Case {
        const char* property;
        const char* written;
        const char* read;
        uint8_t code;
    };
    // The order of the rows matters. "even" follows SPACE and "3" follows "2", so reading back
    // NONE and 1 shows that an unmatched value falls back to the default instead of keeping the
    // previous setting.
    const Case cases[] = {
        {"ParityBit", "ODD", "ODD", ENvParityOdd},
        {"ParityBit", "SPACE", "SPACE", ENvParitySpace},
        {"ParityBit", "even", "NONE", ENvParityNone},
        {"ParityBit", "BOGUS", "NONE", ENvParityNone},
        {"StopBit", "1.5", "1.5", ENvStopBitsOneAndHalf},
        {"StopBit", "2", "2", ENvStopBitsTwo},
        {"StopBit", "3", "1", ENvStopBitsOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.written);
        ASSERT_EQ(Set(line, c.property, c.written), ENvOk);
        EXPECT_EQ(Get(line, c.property), c.read);
        EXPECT_EQ(std::string(c.property) == "ParityBit" ? line->parity : line->stopBits, c.code);
    }
    EXPECT_EQ(Get(line, "OUT-MIN-LEN"), "<error>") << "write-only";
    const std::string tooLong(300, 'a');
    // A name that is too long is refused as a whole, not cut: the property still reads as empty.
    EXPECT_EQ(Set(line, "SaveFile", tooLong.c_str()), ENvOutOfBounds);
    EXPECT_EQ(Get(line, "SaveFile"), "");
}

// A minimum beyond the longest record is refused and the previous one kept:
// near 2^32 the padded buffer's size wrapped to nothing.
TEST_F(CommSerialTest, OutMinLengthIsBoundedByTheLongestRecord) {
    ASSERT_EQ(NvCommCreateObject(m_, "line", "SERIAL", nullptr), ENvOk);
    auto* line = Find("line");
    ASSERT_EQ(Set(line, "OUT-MIN-LEN", "100"), ENvOk);
    const std::string limit = std::to_string(kNvSerialMaxOutMinLength);
    const std::string above = std::to_string(kNvSerialMaxOutMinLength + 1);
    // The values are the largest 32-bit number and the first one past the limit. After each
    // refusal both the length of 100 and its buffer must still be there, since the two belong
    // together.
    for (const char* value : {"4294967295", above.c_str()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Set(line, "OUT-MIN-LEN", value), ENvOutOfBounds);
        EXPECT_EQ(line->outMinLength, 100u);
        ASSERT_NE(line->paddedOutput, nullptr);
    }
    EXPECT_EQ(Set(line, "OUT-MIN-LEN", limit.c_str()), ENvOk);
    EXPECT_EQ(line->outMinLength, kNvSerialMaxOutMinLength);
    // Zero switches padding off, which also gives up the buffer.
    EXPECT_EQ(Set(line, "OUT-MIN-LEN", "0"), ENvOk);
    EXPECT_EQ(line->paddedOutput, nullptr);
}

TEST_F(CommSerialTest, OpenFailsCleanlyWithoutTheDevice) {
    ASSERT_EQ(NvCommCreateObject(m_, "line", "SERIAL", nullptr), ENvOk);
    auto* line = Find("line");
    SNvVariant v{};
    v.type = ENvVariantU32;
    v.value.u32 = 8;  // no COM8 below the device root
    ASSERT_EQ(NvPropertySetByPath(line->properties, "PortNumber", &v, line), ENvOk);
    // The failed open returns a negative status and leaves the object closed, and the log line
    // names both the interface and the port.
    EXPECT_LT(line->interfaceType->open(line), 0);
    EXPECT_FALSE(NvCommObjectIsOpen(line));
    EXPECT_TRUE(log_.Contains("Interface \"line\": COM8: does not open"));
}

}  // namespace
