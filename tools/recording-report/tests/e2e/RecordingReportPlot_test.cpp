// The report's pictures from real runs: one PNG per recording and start
// mode, with the peer's figures where its file gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CmdCheck.h"
#include "ErrorPlot.h"

namespace fs = std::filesystem;

namespace {

TEST(RecordingReportPlot, EachRecordingAndModeGetsItsPicture) {
    if (recreport::FindGnuplot().empty()) {
        GTEST_SKIP()
            << "gnuplot is not installed (Debian gnuplot-nox, which scripts/setup.sh installs)";
    }
    cmdcheck::ScratchDir dir("recording-report-plot");
    // A folder of one recording with its time and truth; the peer fixed later and worse.
    fs::create_directories(dir / "gps");
    for (const char* name : {"lausanne-static-46s.iq1", "lausanne-static-46s.iq1.time",
                             "lausanne-static-46s.truth.csv"}) {
        fs::create_symlink(fs::path(NV_GPS_DATA_DIR) / name, dir / "gps" / name);
    }
    std::ofstream(dir / "peer.csv") << "lausanne-static-46s.iq1, 30.5, 12.0, -, -, -, -\n";
    cmdcheck::Options options;
    // Only a net for a hang: two lockstep runs take minutes under a sanitizer.
    options.limit = std::chrono::minutes(20);
    const cmdcheck::Outcome run =
        cmdcheck::Run({RECORDING_REPORT_EXE, "--modes", "aided,hot", "--peer", dir.P("peer.csv"),
                       "--work", dir.P("work"), "--plot", dir.P("plots"), dir.P("gps")},
                      dir.path(), options);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("2 plots in " + dir.P("plots")), std::string::npos) << run.text;
    EXPECT_EQ(
        cmdcheck::Listing(dir / "plots"),
        (std::vector<std::string>{"lausanne-static-46s.aided.png", "lausanne-static-46s.hot.png"}));
    for (const char* name : {"lausanne-static-46s.aided.png", "lausanne-static-46s.hot.png"}) {
        std::ifstream in(dir / "plots" / name, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(bytes.substr(1, 3), "PNG") << name;
        EXPECT_LT(bytes.size(), 200u * 1024u) << name;
    }
}

}  // namespace
