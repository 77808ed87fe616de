// devmsg against windows of the test process and against another devmsg.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DeviceWindowMessages.h"
#include "support/ChildProcess.h"
#include "support/DeviceTestSupport.h"

namespace {

class DevMsgTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> words) {
        words.insert(words.begin(), {DEVMSG_EXE, "--device-root", scratch_.path().string()});
        return words;
    }
    ScratchDeviceRoot scratch_;
};

bool WaitForWindow(const std::string& caption) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!DeviceFindWindow(caption)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(DevMsgTest, PostAndBroadcastReachTheTestsWindow) {
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> got;
    auto window = DeviceWindow::Create(
        "Kestrolin Diagnostic Application", [&](const DeviceMessage& m) { got.push_back(m); },
        queue.dispatcher());
    ASSERT_TRUE(window);
    ChildProcess post(Args({"post", "Kestrolin Diagnostic Application", "0x8001"}));
    EXPECT_EQ(post.Wait(), 0) << post.err;
    ChildProcess withParams(
        Args({"post", "Kestrolin Diagnostic Application", "32770", "0x10", "4294967295"}));
    EXPECT_EQ(withParams.Wait(), 0) << withParams.err;
    ChildProcess broadcast(Args({"broadcast", "KVN_HDMI_RESTART"}));
    EXPECT_EQ(broadcast.Wait(), 0) << broadcast.err;
    EXPECT_NE(broadcast.err.find("reached 1 window"), std::string::npos) << broadcast.err;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 3 && std::chrono::steady_clock::now() < end) queue.Run(20);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].msg, 0x8001u);
    EXPECT_EQ(got[0].wparam, 0u);
    EXPECT_EQ(got[1].msg, 0x8002u);
    EXPECT_EQ(got[1].wparam, 0x10u);
    EXPECT_EQ(got[1].lparam, 0xFFFFFFFFu);
    EXPECT_EQ(got[2].msg, DeviceRegisterWindowMessage("KVN_HDMI_RESTART"))
        << "the same id in both processes";
}

TEST_F(DevMsgTest, ListenPrintsTheMessagesOfItsNameAndEndsAfterItsCount) {
    ChildProcess listen(Args({"listen", "KVN_HDMI_RESTART", "--count", "2"}));
    ASSERT_TRUE(WaitForWindow("devmsg listen")) << listen.err;
    const uint32_t id = DeviceRegisterWindowMessage("KVN_HDMI_RESTART");
    EXPECT_EQ(DeviceBroadcast(0x8001, 5, 5), 1) << "another message: not printed";
    EXPECT_EQ(DeviceBroadcast(id, 0, 0x00020001), 1);
    ChildProcess post(Args({"post", "devmsg listen", "KVN_HDMI_RESTART", "1", "2"}));
    EXPECT_EQ(post.Wait(), 0) << post.err;
    EXPECT_EQ(listen.Wait(), 0) << listen.err;
    EXPECT_EQ(listen.out,
              "KVN_HDMI_RESTART msg=0xC000 wParam=0x00000000 lParam=0x00020001\n"
              "KVN_HDMI_RESTART msg=0xC000 wParam=0x00000001 lParam=0x00000002\n");
    EXPECT_FALSE(DeviceFindWindow("devmsg listen")) << "its window went with it";
}

TEST_F(DevMsgTest, ListenByNumberEndsOnSigint) {
    ChildProcess listen(Args({"listen", "0x8002"}));
    ASSERT_TRUE(WaitForWindow("devmsg listen")) << listen.err;
    EXPECT_TRUE(DevicePostMessage("devmsg listen", 0x8002, 3, 4));
    ASSERT_TRUE(listen.WaitForOutput("\n"));
    listen.Signal(SIGINT);
    EXPECT_EQ(listen.Wait(), 0);
    EXPECT_EQ(listen.out, "0x8002 msg=0x8002 wParam=0x00000003 lParam=0x00000004\n");
}

TEST_F(DevMsgTest, AWindowWhoseProcessEndedIsDroppedByTheNextBroadcast) {
    ChildProcess killed(Args({"listen", "0x8001"}));
    ASSERT_TRUE(WaitForWindow("devmsg listen")) << killed.err;
    killed.Signal(SIGKILL);  // no chance to close its window
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    EXPECT_TRUE(DeviceFindWindow("devmsg listen")) << "its socket is still there";
    EXPECT_EQ(DeviceBroadcast(0x8001, 0, 0), 0);
    EXPECT_FALSE(DeviceFindWindow("devmsg listen")) << "found gone and removed";
    ChildProcess post(Args({"post", "devmsg listen", "0x8001"}));
    EXPECT_EQ(post.Wait(), 1);
}

TEST_F(DevMsgTest, UnknownWindowsAndBadArguments) {
    ChildProcess nobody(Args({"post", "No Such Window", "0x8001"}));
    EXPECT_EQ(nobody.Wait(), 1);
    EXPECT_NE(nobody.err.find("\"No Such Window\""), std::string::npos) << nobody.err;

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"post", "Caption"},
        {"post", "Caption", "0x8001", "1"},
        {"post", "Caption", "12abc"},
        {"post", "Caption", "0x8001", "x", "1"},
        {"post", "Caption", "0x100000000"},
        {"broadcast"},
        {"listen"},
        {"listen", "A", "B"},
        {"listen", "A", "--count", "0"},
        {"broadcast", "A", "--count", "2"},
        {"send", "A"},
        {"--frobnicate", "broadcast", "A"},
    };
    for (const auto& words : bad) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        SCOPED_TRACE(line);
        ChildProcess run(Args(words));
        EXPECT_EQ(run.Wait(), 2);
        EXPECT_NE(run.err.find("devmsg: "), std::string::npos);
    }
    ChildProcess help({DEVMSG_EXE, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.out.find("usage: devmsg"), std::string::npos);
}

}  // namespace
