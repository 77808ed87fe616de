// The engine's NMEA protocol on its virtual port, configured as the engine's
// folder configures it: a reader on the slave sees the banner and the
// sentences; its commands, and the idle commands its open and close inject,
// reach the manager as COMMAND messages.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvEngineTypes.h"
#include "NvOsSystemServices.h"
#include "NvVirtualComPty.h"
#include "../../../NVCommon/tests/support/NvCommConfigTest.h"
#include "../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "../../../NVCommon/tests/support/NvPtyApp.h"

using nvtest::ReadUntil;
namespace fs = std::filesystem;

namespace {

std::mutex gMutex;
std::vector<uint32_t> gCommands;  // command codes in arrival order

NvStatus CommandHandler(void*, uint32_t, uint32_t, void* payload) {
    std::lock_guard<std::mutex> guard(gMutex);
    gCommands.push_back(static_cast<const SNvCommandData*>(payload)->code);
    return ENvOk;
}
const SNvCommHandlerEntry kHandlers[] = {{"COMMAND-REQUEST", CommandHandler}, {nullptr, nullptr}};
constexpr uint32_t kCs = 2, kIdleOn = 25, kIdleOff = 26;

bool WaitForCommands(size_t count) {
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard<std::mutex> guard(gMutex);
            if (gCommands.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The handler runs on the receiver thread: read what it stored under its lock.
uint32_t Command(size_t index) {
    std::lock_guard<std::mutex> guard(gMutex);
    return index < gCommands.size() ? gCommands[index] : 0xFFFFFFFFu;
}

TEST(NmeaOverVirtualCom, ReaderSeesBannerAndSentencesAndItsCommandsArrive) {
    NvContextTestReset();
    char pattern[] = "/tmp/nvnmeavcom-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    NvOsDeviceRootSet(root.c_str());
    NvLogSinkCapture log;
    log.Install();
    ASSERT_EQ(NvVirtualComPtyRegister(), ENvOk);
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gCommands.clear();
    }
    SNvCommManager* m = nullptr;
    ASSERT_EQ(NvCommCreate(&m, kHandlers), ENvOk);
    std::string config = R"(<NORVELANT><COMM>
<INTERFACE NAME="VCOM" TYPE="VCOM"><PROPERTY NAME="PortNumber" VALUE="6"/></INTERFACE>
<PROTOCOL NAME="NMEA" TYPE="NMEA" INTERFACE="VCOM"/>
<MESSAGE NAME="COMMAND" PROTOCOL="NMEA" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="COMMAND" PROTOCOL="NMEA" TYPE="DATA" DIRECTION="INCOMING" HANDLER="COMMAND-REQUEST"/>
</COMM></NORVELANT>
)";
    ASSERT_EQ(NvXmlParseText(config.data(), nvtest::kCommConfigRoot, m, nullptr), ENvOk);
    ASSERT_EQ(NvCommStart(m), ENvOk);

    char link[4096];
    ASSERT_EQ(NvGpsVirtualComGetPath(link, sizeof link), ENvOk);
    const int app = nvtest::OpenRawPort(link);
    ASSERT_GE(app, 0);
    ASSERT_TRUE(WaitForCommands(1)) << "the open injects IDLEOFF";
    EXPECT_EQ(Command(0), kIdleOff);

    // The engine answers a command with a REC sentence; the banner comes first.
    SNvCommandData rec{};
    rec.code = 24;
    rec.number = 1;
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = ENvCommKeyCommand;
    list.messages[0].payload = &rec;
    ASSERT_EQ(NvCommMgrSend(m, &list), ENvOk);
    const std::string seen = ReadUntil(app, "$PNVDC,REC");
    EXPECT_NE(seen.find("NOR-VELANT Version"), std::string::npos) << seen;
    EXPECT_LT(seen.find("NOR-VELANT Version"), seen.find("$PNVDC,REC")) << seen;

    const std::string typed = "$PNVDC,CS*00\r\n";
    ASSERT_EQ(write(app, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(WaitForCommands(2));
    EXPECT_EQ(Command(1), kCs);
    close(app);
    ASSERT_TRUE(WaitForCommands(3)) << "the last close injects IDLEON";
    EXPECT_EQ(Command(2), kIdleOn);

    EXPECT_EQ(NvCommStop(m), ENvOk);
    EXPECT_EQ(NvCommDestroy(&m), ENvOk);
    NvOsDeviceRootSet(nullptr);
    NvContextTestReset();
    fs::remove_all(root);
}

}  // namespace
