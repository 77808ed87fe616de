// The engine's VCOM interface on the pseudo-terminal driver: configured like
// the engine configures it, with an application on the slave side.
#include "NvCommInterfaceVirtualCom.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvOsSystemServices.h"
#include "NvVirtualComPty.h"
#include "../../../NVCommon/tests/support/NvCommConfigTest.h"
#include "../../../NVCommon/tests/support/NvCommFakes.h"
#include "../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "../../../NVCommon/tests/support/NvPtyApp.h"

using nvtest::NvCommRecorder;
using nvtest::ReadUntil;
namespace fs = std::filesystem;

namespace {

class CommVirtualComTest : public nvtest::NvCommConfigTest {
protected:
    void SetUp() override {
        NvContextTestReset();
        char pattern[] = "/tmp/nvvcomif-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), ENvOk);
        log_.Install();
        ASSERT_EQ(NvVirtualComPtyRegister(), ENvOk);
        ASSERT_EQ(NvCommCreate(&m_, nvtest::kRecordTextHandlers), ENvOk);
    }
    void TearDown() override {
        if (m_) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvOsDeviceRootSet(nullptr);
        NvContextTestReset();
        fs::remove_all(root_);
    }
    NvLogSinkCapture log_;
    std::string root_;
};

TEST_F(CommVirtualComTest, ApplicationSeesEngineOutputAndItsCommandsBecomeKeyedMessages) {
    ASSERT_EQ(Configure(R"(<INTERFACE NAME="vcom" TYPE="VCOM">
  <PROPERTY NAME="PortNumber" VALUE="7"/>
</INTERFACE>
<PROTOCOL NAME="nmea" TYPE="FAKE-PROTOCOL" INTERFACE="vcom"/>
<MESSAGE NAME="COMMAND" PROTOCOL="nmea" TYPE="DATA" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "vcom", ENvCommKindInterface, &o), ENvOk);
    auto* vcom = static_cast<SNvCommVirtualComInterface*>(o);
    EXPECT_EQ(vcom->interfaceType->write(vcom, reinterpret_cast<const uint8_t*>("x"), 1),
              ENvInitError)
        << "not open yet";
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    ASSERT_NE(vcom->receiver, nullptr);
    char link[4096];
    ASSERT_EQ(NvGpsVirtualComGetPath(link, sizeof link), ENvOk);
    EXPECT_EQ(std::string(link), root_ + "/dev/COM7");

    const int app = nvtest::OpenRawPort(link);
    ASSERT_GE(app, 0);
    // What goes out before the pump has seen the open is dropped by the
    // open's reset: write once the driver says the application is there.
    for (int i = 0; i < 2000 && NvGpsVirtualComAppOpen() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(NvGpsVirtualComAppOpen(), 1);
    const std::string banner = "$PNVDS,VERSION*00\r\n";
    ASSERT_EQ(vcom->interfaceType->write(vcom, reinterpret_cast<const uint8_t*>(banner.data()),
                                         static_cast<uint32_t>(banner.size())),
              ENvOk);
    EXPECT_NE(ReadUntil(app, banner).find(banner), std::string::npos);

    const std::string command = "\n20 CS\n";  // the newline ends the injected line and its NUL
    ASSERT_EQ(write(app, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_TRUE(WaitFor("handle 20 0 CS", 1));
    std::vector<uint8_t> tooLong(kNvVcomMaxWrite + 1, 'a');
    EXPECT_EQ(
        vcom->interfaceType->write(vcom, tooLong.data(), static_cast<uint32_t>(tooLong.size())),
        ENvInvalidArgument);
    close(app);

    ASSERT_EQ(NvCommStop(m_), ENvOk);
    EXPECT_FALSE(NvCommObjectIsOpen(vcom));
    for (const auto& r : log_.records)
        EXPECT_NE(r.text, "a3k") << "a close's wake-up is not an error";
    ASSERT_EQ(NvCommDestroy(&m_), ENvOk);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)))
        << "the driver is unloaded with the interface";
}

TEST_F(CommVirtualComTest, MissingDriverLeavesTheInterfaceClosed) {
    ASSERT_EQ(NvOsDriverTableRemove("VirtualComDriver"), ENvOk);
    ASSERT_EQ(NvCommCreateObject(m_, "vcom", "VCOM", nullptr), ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "vcom", ENvCommKindInterface, &o), ENvOk);
    auto* vcom = static_cast<SNvCommVirtualComInterface*>(o);
    EXPECT_EQ(vcom->interfaceType->open(vcom), ENvInvalidData);
    EXPECT_FALSE(NvCommObjectIsOpen(vcom));
    EXPECT_EQ(vcom->receiver, nullptr);
    ASSERT_EQ(NvVirtualComPtyRegister(), ENvOk);
}

}  // namespace
