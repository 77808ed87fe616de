// kvnhid-cat on its fake device, and on devices it cannot use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CatCopy.h"
#include "DeviceRegistry.h"
#include "DeviceWindowMessages.h"
#include "KvnHidTestSupport.h"
#include "support/ChildProcess.h"
#include "support/DeviceTestSupport.h"

namespace {

class KvnHidCatTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> words) {
        words.insert(words.begin(), {KVNHID_CAT_EXE, "--device-root", root_.path().string()});
        return words;
    }
    ScratchDeviceRoot root_;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(KvnHidCatTest, AHundredBytesGoOutAsTwoReports) {
    ChildProcess cat(Args({"--fake", "--log-reports"}), true);
    ASSERT_TRUE(cat.Write(std::string(100, '0')));
    cat.CloseInput();
    EXPECT_EQ(cat.Wait(), 0) << cat.err;
    EXPECT_NE(cat.err.find("kvnhid-cat: KVH1: KVNH_NVX7100_KVNHID_DRIVER_V01_00-BUILD_20240601\n"),
              std::string::npos)
        << cat.err;
    EXPECT_EQ(Count(cat.err, "report 1 (64 bytes) control 0x02: 01 02 30 30"), 1u) << cat.err;
    EXPECT_EQ(Count(cat.err, "report 1 (64 bytes) control 0x01: 01 01 30 30"), 1u) << cat.err;
    EXPECT_EQ(Count(cat.err, "kvnhid-cat: report "), 2u);
    EXPECT_NE(cat.err.find("kvnhid-cat: detached"), std::string::npos);
    EXPECT_EQ(cat.out, "") << "a fake device sends nothing";
    EXPECT_TRUE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                        "Drivers\\HID\\ClientDrivers\\KVNHIDClient"));
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                         "Drivers\\USB\\KestrolinDrivers\\1234\\00020001"))
        << "gone with the detach";
}

// Input that could not be read never reached the device: the run fails,
// saying why, after detaching as at the input's end.
TEST_F(KvnHidCatTest, AnInputThatCannotBeReadFailsTheRun) {
    std::vector<std::string> args = Args({"--fake"});
    std::string line;
    for (const std::string& a : args) line += "'" + a + "' ";
    const std::string command = line + "< '" + root_.path().string() + "' 2>&1";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string text;
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, run)) > 0;) text.append(chunk, n);
    const int status = pclose(run);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("kvnhid-cat: standard input cannot be read: Is a directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("kvnhid-cat: detached"), std::string::npos) << text;
}

// A write the device refuses fails the copy, and nothing of the input after
// it reaches the device: it would arrive with a gap. (The fake device of the
// command line never refuses one, so the copy runs here on its own.)
class CatCopyTest : public KvnHidTest {};

TEST_F(CatCopyTest, AWriteTheDeviceRefusesFailsTheCopyAndEndsTheSending) {
    const struct {
        const char* what;
        uint32_t fail_send;  // the n-th report sent fails; 0 none
        size_t input;        // bytes on the input, read 4096 at a time
        bool failed;
        size_t reports;  // reports the device took
        size_t unsent;
    } cases[] = {
        {"every report taken", 0, 100, false, 2, 0},
        {"the first report refused", 1, 100, true, 0, 100},
        {"the last report of a chain refused", 2, 100, true, 1, 100},
        // The first 4096 bytes are 67 reports (66 of 62 bytes, one of 4); the
        // rest must not follow a gap.
        {"a later read's report refused", 68, 4096 + 100, true, 67, 100},
        {"the first read refused, more waiting", 1, 4096 + 100, true, 0, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHidClassDriver* device = Attach();
        ASSERT_TRUE(device);
        if (c.fail_send) device->FailSend(c.fail_send);
        NvOsHandle stream = 0;
        ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const std::string bytes(c.input, 'x');
        ASSERT_EQ(write(pipe_fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(pipe_fds[1]);
        Output out(stdout, false);
        const CatEnd end = CatCopy(
            stream, pipe_fds[0], out, [] { return false; }, [] {});
        close(pipe_fds[0]);
        EXPECT_EQ(end.Failed(), c.failed);
        EXPECT_EQ(end.write_failed, c.failed);
        EXPECT_EQ(end.unsent, c.unsent);
        if (c.failed) {
            EXPECT_EQ(end.write_error, 12u) << "the driver's error for a failed send";
        }
        EXPECT_EQ(device->sent().size(), c.reports);
        NvOsDeviceClose(&stream);
        device->Close();
    }
}

TEST_F(KvnHidCatTest, AttachAndDetachAreBroadcastWithItsMessage) {
    ChildProcess listen({DEVMSG_EXE, "--device-root", root_.path().string(), "listen",
                         "KVNHID_CONNECTION", "--count", "2"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!DeviceFindWindow("devmsg listen") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ChildProcess cat(Args({"--fake", "--msg-id", "KVNHID_CONNECTION"}), true);
    ASSERT_TRUE(cat.WaitForError("KVH1: ")) << cat.err;
    cat.Signal(SIGINT);
    EXPECT_EQ(cat.Wait(), 0) << cat.err;
    EXPECT_EQ(listen.Wait(), 0) << listen.err;
    EXPECT_EQ(listen.out,
              "KVNHID_CONNECTION msg=0xC000 wParam=0x00000000 lParam=0x00020001\n"
              "KVNHID_CONNECTION msg=0xC000 wParam=0x00000001 lParam=0x00020001\n");
}

TEST_F(KvnHidCatTest, UnusableDevicesAndArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"--hidraw", "/dev/no-such-hidraw"},
         2,
         "kvnhid-cat: /dev/no-such-hidraw: No such file or directory"},
        {{"--hidraw", "/dev/null"}, 2, "kvnhid-cat: /dev/null: not a hidraw node"},
        {{"--match", "12:34:56"}, 2, "--match \"12:34:56\": not VID:PID in hex"},
        {{"--match", "12345:1"}, 2, "--match VID: 12345 lies outside 0 to FFFF"},
        {{"--match", ""}, 2, "--match: the value is empty"},
        {{"--match", "FFFF:FFFE"}, 2, "no hidraw node of FFFF:FFFE"},
        {{}, 2, "name one device"},
        {{"--fake", "--hidraw", "/dev/null"}, 2, "name one device"},
        {{"--fake", "--bogus"}, 2, "unknown argument --bogus"},
        {{"--fake", "--msg-id", "12x"},
         2,
         "--msg-id \"12x\": neither a number from 1 (decimal, or hex after 0x) nor a message name"},
        {{"--fake", "--msg-id", "0"}, 2, "--msg-id \"0\": neither a number from 1"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ChildProcess cat(Args(c.args));
        EXPECT_EQ(cat.Wait(), c.status);
        EXPECT_NE(cat.err.find(c.error), std::string::npos) << cat.err;
    }
    ChildProcess help({KVNHID_CAT_EXE, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.out.find("usage: kvnhid-cat"), std::string::npos);
}

}  // namespace
