// KVNDIAGNOSTIC and powerprobe as programs: their command lines, the
// power-off requests another program posts to their windows, a recording
// in a real window under Xvfb and the display test program they start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceWindowMessages.h"
#include "DiagTestSupport.h"
#include "support/ChildProcess.h"
#include "support/DeviceTestSupport.h"

namespace {

// The search moves on by one character after each hit, so overlapping copies count too: "aa" is
// found twice in "aaa". `part` should not be empty, as an empty string matches at every position.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits end on what they wait for; this bound only keeps a broken run from
// hanging (a loaded machine can take tens of seconds to start a window).
constexpr auto kSafetyNet = std::chrono::seconds(120);

// The programs run as child processes, while the test watches them from outside through their
// windows, their output and the files below the root they share.
class ProgramTest : public ::testing::Test {
protected:
    // Puts the program and the device root before the words, so {"post", "powerprobe", "0x8001"}
    // becomes a full command line aimed at this test's root. `words` is a copy, so the caller's
    // list stays as it was.
    std::vector<std::string> Devmsg(std::vector<std::string> words) {
        words.insert(words.begin(), {DEVMSG_EXE, "--device-root", Root()});
        return words;
    }
    std::string Root() const { return root_.path().string(); }
    // Polls every 10 ms and gives up with false after kSafetyNet. Tests call it before they post,
    // since a message needs its window to exist.
    bool WaitForWindow(const std::string& caption) {
        const auto end = std::chrono::steady_clock::now() + kSafetyNet;
        while (!DeviceFindWindow(caption)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Reads the program's standard error until it holds `count` copies of `text`.
    static bool WaitForErr(ChildProcess& program, const std::string& text, size_t count) {
        // Counting copies lets a test wait for the second of two equal lines. The count is taken
        // again after the loop, so text that came with the last read still counts when the time is
        // up.
        const auto end = std::chrono::steady_clock::now() + kSafetyNet;
        while (Count(program.err, text) < count && std::chrono::steady_clock::now() < end)
            program.WaitForOutput("\x01", 20);  // reads both outputs for a while
        return Count(program.err, text) >= count;
    }

    // GoogleTest makes a new fixture object for each test, so no test sees the files another one
    // left in its root.
    ScratchDeviceRoot root_{true};
};

TEST_F(ProgramTest, CommandLines) {
    std::ofstream(root_.path() / "plain") << "x";
    // A path below a plain file can never become a folder, so the store cannot be made there,
    // whoever runs the test.
    const std::string blocked = (root_.path() / "plain" / "store").string();
    const struct {
        std::vector<std::string> argv;
        // Help ends with 0, and a command line the program cannot accept ends with 2.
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
        // Both outputs are searched together, so the check does not depend on which of them
        // carries the text.
        EXPECT_NE((program.out + program.err).find(c.text), std::string::npos)
            << program.out << program.err;
    }
}

TEST_F(ProgramTest, DiagnosticsSuspendOnAPowerOffRequestAndAnnounceTheResume) {
    ChildProcess diag({KVNDIAGNOSTIC_EXE, "--device-root", Root()});
    ASSERT_TRUE(WaitForWindow("Kestrolin Diagnostic Application")) << diag.err;
    // With a count of 1 the listener ends by itself after the first broadcast, so its Wait below
    // is also the wait for the announcement.
    ChildProcess listen(Devmsg({"listen", "KVN_HDMI_RESTART", "--count", "1"}));
    // The listener's window must be up before the request is posted, or the broadcast could go out
    // with nobody there to hear it.
    ASSERT_TRUE(WaitForWindow("devmsg listen")) << listen.err;
    ChildProcess post(Devmsg({"post", "Kestrolin Diagnostic Application", "0x8002"}));
    EXPECT_EQ(post.Wait(), 0) << post.err;
    EXPECT_EQ(listen.Wait(), 0) << listen.err;
    // Only the first digit of the message number is compared: registered window messages lie from
    // 0xC000 to 0xFFFF, and which one is given out is not fixed.
    EXPECT_EQ(Count(listen.out, "KVN_HDMI_RESTART msg=0xC"), 1u) << listen.out;
    ASSERT_TRUE(WaitForErr(diag, "Suspend requested", 1)) << diag.err;
    // By now the suspend has been reported, so these counts show that one request led to exactly
    // one power-off call and one suspend.
    EXPECT_EQ(Count(diag.err, "[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n"), 1u) << diag.err;
    EXPECT_EQ(Count(diag.err, "NvOsSuspend"), 1u) << diag.err;
    diag.Signal(SIGTERM);
    diag.Wait();
}

// The program in a real window under Xvfb records a sox tone given as
// --audio-in into "\Test.wav", which sox reads back.
TEST_F(ProgramTest, DiagnosticsRecordTheAudioInputUnderXvfb) {
    if (std::system("{ command -v Xvfb && command -v sox; } >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or sox is missing (scripts/setup.sh installs them)";
    // The tone has the format the page records in, 44100 Hz with two 16-bit channels, so the
    // recording can be compared with it byte for byte.
    const std::filesystem::path tone = root_.path() / "tone.wav";
    ASSERT_EQ(
        diagtest::Shell("sox -n -r 44100 -c 2 -b 16 '" + tone.string() + "' synth 5 sine 1000"),
        "");
    // The test creates this file to tell the script that the recording is complete. The script's
    // loop also ends if the diagnostics exit on their own.
    const std::filesystem::path stop = root_.path() / "stop";
    // Start, then Stop a second later, on the Common page (template 129).
    const std::string script =
        "unset QT_QPA_PLATFORM\n"
        "NV_UI_CLICKS=129/1000@500,129/1002@1500 \"" KVNDIAGNOSTIC_EXE "\" --device-root \"" +
        Root() + "\" --audio-in \"" + tone.string() +
        "\" & diag=$!\n"
        "while [ ! -e \"" +
        stop.string() +
        "\" ] && kill -0 $diag 2>/dev/null; do sleep 0.1; done\n"
        "kill -TERM $diag; wait $diag; echo \"diagnostics exit $?\"\n";
    std::ofstream(root_.path() / "run.sh") << script;
    ChildProcess xvfb(
        {NV_XVFB_PRIVATE, "-screen 0 1280x1024x24", "sh", (root_.path() / "run.sh").string()});
    // The result is kept and not asserted yet: returning here would leave the script waiting for
    // its stop file.
    const bool stopped = WaitForErr(xvfb, "NV_UI_CLICKS: 129/1002 clicked", 1);
    WavInfo info;
    std::vector<uint8_t> recorded;
    const auto end = std::chrono::steady_clock::now() + kSafetyNet;
    // The click on Stop comes before the file is complete, so the header is polled until it is
    // finished. If the click was never seen, this wait is skipped.
    while (stopped && !diagtest::FinishedWav(root_.path() / "Test.wav", &info, &recorded) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Written whether or not the waits succeeded, so the script can end the program and report its
    // exit; the assertions come only after that.
    std::ofstream(stop).put('\n');
    EXPECT_TRUE(xvfb.WaitForOutput("diagnostics exit", 120000)) << xvfb.out << xvfb.err;
    ASSERT_TRUE(stopped) << xvfb.out << xvfb.err;
    ASSERT_TRUE(diagtest::FinishedWav(root_.path() / "Test.wav", &info, &recorded)) << xvfb.err;

    const std::string soxInfo =
        diagtest::Shell("sox --i '" + (root_.path() / "Test.wav").string() + "'");
    EXPECT_NE(soxInfo.find("Channels       : 2"), std::string::npos) << soxInfo;
    EXPECT_NE(soxInfo.find("Sample Rate    : 44100"), std::string::npos) << soxInfo;
    EXPECT_NE(soxInfo.find("Precision      : 16-bit"), std::string::npos) << soxInfo;
    // sox counts samples per channel, which is one for each 4-byte frame: 176400 data bytes would
    // be 44100 samples.
    const std::string samples = std::to_string(info.dataBytes / 4) + " samples";
    EXPECT_NE(soxInfo.find(samples), std::string::npos) << samples << "\n" << soxInfo;
    // What was recorded is the tone from its start; a loaded machine can click
    // Stop after the 5-s tone ended, and past its end the input is silent.
    WavInfo source;
    std::vector<uint8_t> toneBytes;
    ASSERT_TRUE(diagtest::FinishedWav(tone, &source, &toneBytes));
    // The comparison starts at the audio data, as the headers of the two files need not have the
    // same length.
    const auto data = recorded.begin() + long(info.dataOffset);
    // The shorter of the two lengths. A recording of 1 s, 176400 bytes, is compared whole with the
    // start of the 882000-byte tone, and the silence check below then has nothing left to look at.
    const long toneLength = long(std::min(info.dataBytes, source.dataBytes));
    EXPECT_TRUE(std::equal(data, data + toneLength, toneBytes.begin() + long(source.dataOffset)));
    EXPECT_TRUE(std::all_of(data + toneLength, recorded.end(), [](uint8_t b) { return b == 0; }))
        << "past the tone's end the recording is silence";
}

// "Run HDMI Test App" on the Graphic page (template 131) starts dispcheck
// from the program's folder only with --launch; it is logged either way.
TEST_F(ProgramTest, DisplayTestProgramStartsOnlyWithLaunch) {
    std::filesystem::create_directories(root_.path() / "NAND");
    // The program started here is a shell script under the expected name, and this file is the
    // proof that it ran.
    const std::filesystem::path marker = root_.path() / "dispcheck-ran";
    const std::filesystem::path program = root_.path() / "NAND" / "dispcheck.exe";
    std::ofstream(program) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "--launch" : "logged only");
        // Removed before each pass, so a marker found later was written in that pass.
        std::filesystem::remove(marker);
        std::vector<std::string> argv{"/usr/bin/env", "NV_UI_CLICKS=131/1049@300",
                                      KVNDIAGNOSTIC_EXE, "--device-root", Root()};
        if (launch) argv.push_back("--launch");
        ChildProcess diag(argv);
        // The click is awaited first, then the logged path, which must appear with and without
        // --launch.
        ASSERT_TRUE(WaitForErr(diag, "NV_UI_CLICKS: 131/1049 clicked", 1)) << diag.err;
        ASSERT_TRUE(WaitForErr(diag, "\\NAND\\dispcheck.exe", 1)) << diag.err;
        // With --launch the loop ends as soon as the marker appears, so 20 s is only a bound.
        // Without it the full second passes, to give a program started by mistake time to show
        // itself.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(launch ? 20 : 1);
        while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(std::filesystem::exists(marker), launch) << diag.err;
        diag.Signal(SIGTERM);
        diag.Wait();
    }
}

// "SetAlarm" on the Alarm/ETC page (template 134), 5 s by default: with
// --launch the program at \NAND\KVNDIAGNOSTIC.exe starts 5 s later; without
// it the host refuses and the page says the notification failed.
TEST_F(ProgramTest, TimedRelaunchStartsTheProgramOnlyWithLaunch) {
    std::filesystem::create_directories(root_.path() / "NAND");
    const std::filesystem::path marker = root_.path() / "relaunched";
    const std::filesystem::path program = root_.path() / "NAND" / "KVNDIAGNOSTIC.exe";
    std::ofstream(program) << "#!/bin/sh\necho ran > '" << marker.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    // The pass without --launch must come first: the marker is not removed between passes, so one
    // left by a real start would fail the other's check.
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "--launch" : "without --launch");
        std::vector<std::string> argv{"/usr/bin/env", "NV_UI_CLICKS=134/1002@300",
                                      KVNDIAGNOSTIC_EXE, "--device-root", Root()};
        if (launch) argv.push_back("--launch");
        ChildProcess diag(argv);
        ASSERT_TRUE(WaitForErr(diag, "NV_UI_CLICKS: 134/1002 clicked", 1)) << diag.err;
        ASSERT_TRUE(
            WaitForErr(diag, launch ? "Notification Set Success.." : "Notification Set Fail..", 1))
            << diag.err;
        // The success text must be missing without --launch, so a page that printed both messages
        // would fail here.
        EXPECT_EQ(Count(diag.err, "Notification Set Success.."), launch ? 1u : 0u) << diag.err;
        if (launch) {
            // The bound has to cover the 5 s delay and the start of the script, with room for a
            // slow machine. The program is told to end only after this wait.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(std::filesystem::exists(marker)) << diag.err;
        }
        diag.Signal(SIGTERM);
        diag.Wait();
        if (!launch) {
            EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing was set to run";
        }
    }
}

TEST_F(ProgramTest, PowerprobeSuspendsForEachRequestWithoutABroadcast) {
    ChildProcess probe({POWERPROBE_EXE, "--device-root", Root()});
    ASSERT_TRUE(WaitForWindow("powerprobe")) << probe.err;
    // The listener is declared after the queue and `got`, both of which it uses, so it is
    // destroyed before them.
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> got;
    auto listener = DeviceWindow::Create(
        "listener", [&](const DeviceMessage& m) { got.push_back(m); }, queue.dispatcher());
    ASSERT_TRUE(listener);
    // Either message number must lead to a suspend. Each post is waited for, so the second request
    // is sent only after the first post has ended.
    for (const char* msg : {"0x8001", "0x8002"}) {
        ChildProcess post(Devmsg({"post", "powerprobe", msg}));
        EXPECT_EQ(post.Wait(), 0) << post.err;
    }
    // Both suspends are awaited before the queue is looked at, so a broadcast made on the way to
    // either would already have been sent.
    ASSERT_TRUE(WaitForErr(probe, "Suspend requested", 2)) << probe.err;
    EXPECT_EQ(Count(probe.err, "[DIAGNOSTIC  ]Call GwesPowerOffSystem...\r\n"), 2u) << probe.err;
    // The listener's messages are handed over through this queue, so it has to run before an empty
    // `got` says anything.
    queue.Run(300);
    EXPECT_TRUE(got.empty()) << "nothing was broadcast";
    probe.Signal(SIGTERM);
    probe.Wait();
}

}  // namespace
