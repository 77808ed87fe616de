// KVNDIAGNOSTIC and powerprobe as programs: their command lines, and the
// power-off requests another program posts to their windows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceWindowMessages.h"
#include "support/ChildProcess.h"
#include "support/DeviceTestSupport.h"

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ProgramTest : public ::testing::Test {
protected:
    std::vector<std::string> Devmsg(std::vector<std::string> words)
    {
        words.insert(words.begin(), {DEVMSG_EXE, "--device-root", Root()});
        return words;
    }
    std::string Root() const { return root_.path().string(); }
    bool WaitForWindow(const std::string& caption)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!DeviceFindWindow(caption)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Reads the program's standard error until it holds `count` copies of `text`.
    static bool WaitForErr(ChildProcess& program, const std::string& text, size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Count(program.err, text) < count && std::chrono::steady_clock::now() < end)
            program.WaitForOutput("\x01", 20);  // reads both outputs for a while
        return Count(program.err, text) >= count;
    }

    ScratchDeviceRoot root_{true};
};

TEST_F(ProgramTest, CommandLines)
{
    std::ofstream(root_.path() / "plain") << "x";
    const std::string blocked = (root_.path() / "plain" / "store").string();
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string text;
    } cases[] = {
        {{KVNDIAGNOSTIC_EXE, "--help"}, 0, "usage: KVNDIAGNOSTIC"},
        {{KVNDIAGNOSTIC_EXE, "--medium", "NAND=lots"}, 2, "--medium 'NAND=lots'"},
        {{KVNDIAGNOSTIC_EXE, "--device-root", Root(), "--nand-store", blocked}, 2, blocked},
        {{POWERPROBE_EXE, "--help"}, 0, "usage: powerprobe"},
        {{POWERPROBE_EXE, "--bogus"}, 2, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ChildProcess program(c.argv);
        EXPECT_EQ(program.Wait(), c.status);
        EXPECT_NE((program.out + program.err).find(c.text), std::string::npos) << program.out << program.err;
    }
}

TEST_F(ProgramTest, DiagnosticsSuspendOnAPowerOffRequestAndAnnounceTheResume)
{
    ChildProcess diag({KVNDIAGNOSTIC_EXE, "--device-root", Root()});
    ASSERT_TRUE(WaitForWindow("Kestrolin Diagnostic Application")) << diag.err;
    ChildProcess listen(Devmsg({"listen", "KVN_HDMI_RESTART", "--count", "1"}));
    ASSERT_TRUE(WaitForWindow("devmsg listen")) << listen.err;
    ChildProcess post(Devmsg({"post", "Kestrolin Diagnostic Application", "0x8002"}));
    EXPECT_EQ(post.Wait(), 0) << post.err;
    EXPECT_EQ(listen.Wait(), 0) << listen.err;
    EXPECT_EQ(Count(listen.out, "KVN_HDMI_RESTART msg=0xC"), 1u) << listen.out;
    ASSERT_TRUE(WaitForErr(diag, "Suspend requested", 1)) << diag.err;
    EXPECT_EQ(Count(diag.err, "[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n"), 1u) << diag.err;
    EXPECT_EQ(Count(diag.err, "NvOsSuspend"), 1u) << diag.err;
    diag.Signal(SIGTERM);
    diag.Wait();
}

TEST_F(ProgramTest, PowerprobeSuspendsForEachRequestWithoutABroadcast)
{
    ChildProcess probe({POWERPROBE_EXE, "--device-root", Root()});
    ASSERT_TRUE(WaitForWindow("powerprobe")) << probe.err;
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> got;
    auto listener = DeviceWindow::Create("listener", [&](const DeviceMessage& m) { got.push_back(m); },
                                         queue.dispatcher());
    ASSERT_TRUE(listener);
    for (const char* msg : {"0x8001", "0x8002"}) {
        ChildProcess post(Devmsg({"post", "powerprobe", msg}));
        EXPECT_EQ(post.Wait(), 0) << post.err;
    }
    ASSERT_TRUE(WaitForErr(probe, "Suspend requested", 2)) << probe.err;
    EXPECT_EQ(Count(probe.err, "[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n"), 2u) << probe.err;
    queue.Run(300);
    EXPECT_TRUE(got.empty()) << "nothing was broadcast";
    probe.Signal(SIGTERM);
    probe.Wait();
}

}  // namespace
