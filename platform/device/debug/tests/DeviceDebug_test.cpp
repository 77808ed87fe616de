// Debug output: the program's tag on standard error, or a sink of the test's.
#include "DeviceDebug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Standard error while fn runs.
template <typename F>
std::string StandardError(F fn) {
    // Text already buffered must reach the real standard error before descriptor 2 is redirected.
    fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return "";
    const int saved = dup(2);
    dup2(fds[1], 2);
    fn();
    fflush(stderr);
    // Restoring descriptor 2 drops one write end of the pipe and closing fds[1] the other; with a
    // writer left open, the read loop would block instead of meeting end of file.
    dup2(saved, 2);
    close(saved);
    close(fds[1]);
    std::string out;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

TEST(DeviceDebug, TextsCarryTheProgramTagOnce) {
    DeviceDebugSetProgram("[kvgps_viewer]");
    const std::string out = StandardError([] {
        DeviceDebugOutput("\n\r [read_nmea] started!!! \n\r");
        DeviceDebugOutput("\n\r[kvgps_viewer] configure failed!");
        DeviceDebugPrintf(" [FIX]ttff %d/%d", 12, 22);
        // Tag, space and text make 14 + 1 + 1200 = 1215 characters, written as 512, 512 and 191;
        // finding the unbroken run shows the pieces join with nothing between them.
        DeviceDebugOutput(std::string(1200, 'x'));
    });
    EXPECT_NE(out.find("[kvgps_viewer] \n\r [read_nmea] started!!! \n\r"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n\r[kvgps_viewer] configure failed!"), std::string::npos) << out;
    EXPECT_EQ(out.find("[kvgps_viewer] \n\r[kvgps_viewer]"), std::string::npos)
        << "not twice: " << out;
    EXPECT_NE(out.find("[kvgps_viewer]  [FIX]ttff 12/22"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(1200, 'x')), std::string::npos)
        << "long texts are written whole";
    DeviceDebugSetProgram(nullptr);
}

TEST(DeviceDebug, SinkTakesTheTextsAsWritten) {
    std::string seen;
    DeviceDebugSetSink([&](const std::string& text) { seen += text; });
    DeviceDebugSetProgram("[kvgps_viewer]");
    const std::string err =
        StandardError([] { DeviceDebugPrintf("2de %.2fm,he %.2fm", 1.005, -2.0); });
    // The sink holds a reference to the local string, so it must go before the test returns.
    DeviceDebugSetSink(nullptr);
    DeviceDebugSetProgram(nullptr);
    // The double nearest 1.005 lies just below it, hence 1.00; the tag is set but not added for a
    // sink.
    EXPECT_EQ(seen, "2de 1.00m,he -2.00m");
    EXPECT_EQ(err, "");
}

}  // namespace
