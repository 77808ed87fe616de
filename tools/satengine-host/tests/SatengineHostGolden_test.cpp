// Golden runs: every recording of data/gps in each start mode, played in
// lockstep, must give its port exactly the bytes kept beside it in
// RECORDING-STEM.MODE.nmea.chk. A change of the engine that moves any
// sentence shows here; when the change is meant, rebuild the files with
// NV_GOLDEN_REBUILD=1 and say in the commit why they changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingReport.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = NV_GPS_DATA_DIR;
const std::string kBroadcastSatengineHostGolden = kData + "/brdc0010.22n";

// Where each recording was made: the aided start's rough position, and the
// fix a hot start's saved state holds.
struct Place {
    const char* recording;
    const char* rough;
    const char* fixed;
};
const Place kPlaces[] = {
    {"circle-dynamic-1s.iq1", "35.3,137.0,100", "35.274016,137.014864,100"},
    {"lausanne-static-46s.iq1", "46.5,6.6,500", "46.5197,6.6323,500"},
    {"lausanne-weak-7s.iq1", "46.5,6.6,500", "46.5197,6.6323,500"},
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Line and column of the first difference, with both lines.
std::string FirstDifference(const std::string& want, const std::string& got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    const size_t lineStart = want.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    const size_t line =
        static_cast<size_t>(std::count(want.begin(), want.begin() + begin, '\n')) + 1;
    auto lineAt = [begin](const std::string& text) {
        if (begin >= text.size()) return std::string("(end)");
        return text.substr(begin, text.find('\n', begin) - begin);
    };
    return "line " + std::to_string(line) + ":\n  kept: " + lineAt(want) +
           "\n  run:  " + lineAt(got);
}

class SatengineHostGolden : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("satengine-host-golden-" + std::to_string(getpid()) + "-" + GetParam());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    recreport::HostRun Run(const std::string& name, std::vector<std::string> args,
                           const fs::path& engine) {
        const fs::path work = dir_ / name;
        fs::create_directories(work);
        args.insert(args.end(), {"--clock", "lockstep", engine.string()});
        recreport::HostRun run = recreport::RunHost(NV_SATENGINE_HOST, args, work.string());
        EXPECT_EQ(run.exitStatus, 0) << run.log;
        return run;
    }

    fs::path dir_;
};

TEST_P(SatengineHostGolden, PortOutputOfEveryRecordingMatchesItsKeptFile) {
    const std::string mode = GetParam();
    const bool rebuild = std::getenv("NV_GOLDEN_REBUILD") != nullptr;
    std::vector<fs::path> recordings;
    for (const auto& entry : fs::directory_iterator(kData))
        if (entry.path().extension() == ".iq1") recordings.push_back(entry.path());
    std::sort(recordings.begin(), recordings.end());
    ASSERT_FALSE(recordings.empty());
    for (const fs::path& recording : recordings) {
        SCOPED_TRACE(recording.filename().string() + ", " + mode + " start");
        const Place* place = nullptr;
        for (const Place& p : kPlaces)
            if (recording.filename() == p.recording) place = &p;
        ASSERT_NE(place, nullptr) << "a recording without its place in kPlaces";
        const std::string stem = recording.stem().string();
        const fs::path engine = dir_ / (stem + "-engine");
        fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
        std::vector<std::string> args = {"--start", mode, "--recording", recording.string()};
        if (mode == "aided")
            args.insert(args.end(),
                        {"--ephemeris", kBroadcastSatengineHostGolden, "--position", place->rough});
        if (mode == "hot") {
            Run(stem + "-seed",
                {"--save-state", "--recording", recording.string(), "--ephemeris",
                 kBroadcastSatengineHostGolden, "--position", place->fixed},
                engine);
        }
        const recreport::HostRun run = Run(stem + "-" + mode, args, engine);
        ASSERT_FALSE(run.port.empty()) << "nothing on the port\n" << run.log;
        const fs::path kept = fs::path(kData) / (stem + "." + mode + ".nmea.chk");
        if (rebuild) {
            std::ofstream(kept, std::ios::binary) << run.port;
            std::printf("rebuilt %s (%zu bytes)\n", kept.c_str(), run.port.size());
            continue;
        }
        ASSERT_TRUE(fs::exists(kept))
            << kept << " is missing: run with NV_GOLDEN_REBUILD=1 to make it";
        const std::string want = ReadFile(kept);
        if (want != run.port) {
            const fs::path got = dir_ / (stem + "." + mode + ".nmea");
            std::ofstream(got, std::ios::binary) << run.port;
            ADD_FAILURE() << "the port's output differs from " << kept << " at "
                          << FirstDifference(want, run.port) << "\nthis run's output: " << got
                          << "\n(a meant change: NV_GOLDEN_REBUILD=1, and say why in the commit)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StartModes, SatengineHostGolden,
                         testing::Values("aided", "autonomous", "hot"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
