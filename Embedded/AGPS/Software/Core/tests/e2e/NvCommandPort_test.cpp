// The 33 command words typed into the engine's virtual serial port: the NMEA
// protocol reads each, the engine's command handler acts on it, and the REC
// report with the command counter comes back on the port. No flow-manager
// thread runs, so the request bits stay where the command left them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../NvCommandWords.h"
#include "../NvCoreTestContext.h"
#include "NvFmComm.h"
#include "NvPortSentence.h"
#include "NvVirtualComPty.h"
#include "../../../../../../NVCommon/tests/support/NvCommConfigTest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The engine's own bindings of the port (data/engine).
const char kComm[] =
    "<INTERFACE NAME=\"VCOM\" TYPE=\"VCOM\"><PROPERTY NAME=\"PortNumber\" "
    "VALUE=\"6\"/></INTERFACE>\n"
    "<PROTOCOL NAME=\"NMEA\" TYPE=\"NMEA\" INTERFACE=\"VCOM\"/>\n"
    "<MESSAGE NAME=\"STATUS\" PROTOCOL=\"NMEA\" TYPE=\"DATA\" DIRECTION=\"OUTGOING\"/>\n"
    "<MESSAGE NAME=\"COMMAND\" PROTOCOL=\"NMEA\" TYPE=\"DATA\" DIRECTION=\"OUTGOING\"/>\n"
    "<MESSAGE NAME=\"COMMAND\" PROTOCOL=\"NMEA\" TYPE=\"DATA\" DIRECTION=\"INCOMING\" "
    "HANDLER=\"COMMAND-REQUEST\"/>\n";

template <typename Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

class NvCommandPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bare context's recording manager gives way to the engine's own.
        auto* recorder = static_cast<SNvCommManager*>(c_->commMgr);
        NvCommStop(recorder);
        NvCommDestroy(&recorder);
        c_->commMgr = nullptr;
        root_ = fs::temp_directory_path() / ("nvcmdport-" + std::to_string(getpid()));
        fs::create_directories(root_);
        NvVirtualComPtyRegister();
        link_ = (root_ / "gps0").string();
        NvGpsVirtualComSetPath(link_.c_str());
        ASSERT_EQ(NvFmCommCreate(c_.get()), ENvOk);
        std::string text = std::string("<NORVELANT><COMM>\n") + kComm + "</COMM></NORVELANT>\n";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        ASSERT_EQ(NvXmlParseText(buffer.data(), nvtest::kCommConfigRoot, c_->commMgr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvFmCommRegisterHandlers(c_.get()), ENvOk);
        ASSERT_EQ(NvFmCommStart(c_.get()), ENvOk);
        char slave[256] = "";
        ASSERT_EQ(NvGpsVirtualComGetSlave(slave, sizeof slave), 0);
        port_ = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port_, 0) << slave;
        termios raw{};
        ASSERT_EQ(tcgetattr(port_, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(port_, TCSANOW, &raw), 0);
        // An application opening the port asks the engine out of idle.
        ASSERT_EQ(AwaitLine("$PNVDC,REC,1,").rfind("$PNVDC,REC,1,0*", 0), 0u)
            << "opening the port is an IDLEOFF";
    }
    void TearDown() override {
        if (port_ >= 0) close(port_);
        NvFmCommStop(c_.get());
        NvFmCommDestroy(c_.get());
        // The context's own teardown finds a manager to stop: an empty one.
        SNvCommManager* empty = nullptr;
        NvCommCreate(&empty, nvtest::recorder::kNoHandlers);
        c_->commMgr = empty;
        NvGpsVirtualComSetPath(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void Type(const std::string& body) {
        const std::string s = NvPortSentence(body);
        ASSERT_EQ(write(port_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // The first line from the port that starts with prefix (at most 5 s).
    std::string AwaitLine(const std::string& prefix) {
        for (int i = 0; i < 5000; ++i) {
            char buffer[1024];
            ssize_t n;
            while ((n = read(port_, buffer, sizeof buffer)) > 0)
                received_.append(buffer, static_cast<size_t>(n));
            std::istringstream in(received_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind(prefix, 0) == 0) {
                    received_.clear();
                    return line;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return "";
    }
    nvtest::NvCoreTestContext c_;
    fs::path root_;
    std::string link_;
    int port_ = -1;
    std::string received_;
};

TEST_F(NvCommandPortTest, EveryWordTypedIsReportedCountedAndLeavesItsRequestBits) {
    uint32_t counter = c_->commandCounter.load();
    for (const nvtest::WordCase& k : nvtest::kWords) {
        SCOPED_TRACE(k.word);
        c_->requestWord = 0;
        c_->abortWord = ENvAbortRun;
        const std::string word = k.word;
        // CLE carries its mask; the others need no argument.
        Type("PNVDC," + word + (word == "CLE" ? ",0,2" : ""));
        ++counter;
        const std::string rec = AwaitLine("$PNVDC,REC,");
        EXPECT_EQ(rec.substr(0, rec.find('*')), "$PNVDC,REC," + std::to_string(counter) + ",0")
            << "one REC report with the counter, also for refused codes";
        // The report goes out before the command acts: wait for its marks.
        const uint32_t abort = k.aborts ? uint32_t{ENvAbortFlow} : uint32_t{ENvAbortRun};
        EXPECT_TRUE(Eventually([&] {
            return c_->requestWord.load() == k.bits && c_->abortWord.load() == abort;
        })) << std::hex
            << c_->requestWord.load() << " against " << k.bits << ", abort "
            << c_->abortWord.load();
        EXPECT_EQ(c_->commandCounter.load(), counter);
    }
    // Refused words leave nothing behind, not even late: the next word's
    // report shows that the handler finished with them.
    c_->requestWord = 0;
    Type("PNVDC,XL");
    ASSERT_FALSE(AwaitLine("$PNVDC,REC,").empty());
    Type("PNVDC,IDLEOFF");
    ASSERT_FALSE(AwaitLine("$PNVDC,REC,").empty());
    EXPECT_EQ(c_->requestWord.load(), 0u);
}

}  // namespace
