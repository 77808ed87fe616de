// satengine-host end to end: an aided start given the ephemeris of four
// satellites and an almanac of all of them tracks, measures the others by the
// NC fix and downloads their ephemeris from the signal (subframes 1 to 3);
// what it stores comes back out of the folder's ephemeris file equal to the
// broadcast records as the recording carries them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LongRecordings.h"
#include "NvAidingEphemeris.h"
#include "NvOsSystemServices.h"
#include "RecordingReport.h"
#include "RinexNav.h"
#include "RinexNavExpect.h"

namespace fs = std::filesystem;

namespace {

const std::string kBroadcast = NV_GPS_DATA_DIR "/brdc0010.22n";

// The header and the records of the listed satellites.
std::string RinexOf(const std::string& path, const std::set<int>& keep) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    std::string out;
    size_t i = 0;
    while (i < lines.size()) {
        out += lines[i];
        if (lines[i++].find("END OF HEADER") != std::string::npos) break;
    }
    for (; i + 8 <= lines.size(); i += 8) {
        if (keep.count(std::stoi(lines[i].substr(0, 2))) == 0) continue;
        for (size_t k = 0; k < 8; ++k) out += lines[i + k];
    }
    return out;
}

TEST(SatengineHostDownload, AnAlmanacOnlySatellitesEphemerisIsDownloadedWhileTracking) {
    const fs::path dir =
        fs::temp_directory_path() / ("satengine-download-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    // 90 s of signal from 2022-01-01 10:00 GPS time.
    const std::string recording = longrec::Static90s(dir);
    ASSERT_FALSE(recording.empty());
    const fs::path engine = dir / "engine";
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);

    const std::set<int> given = {5, 7, 20, 30};
    const fs::path four = dir / "four.22n";
    std::ofstream(four) << RinexOf(kBroadcast, given);
    // The NC fix comes about 20 s in; subframes 1 to 3 follow in the frame
    // that starts at 30 s, with a solution every other block of each
    // download. 60 s of signal leave no room for the next frame: a download
    // cycle that loses its solutions ends the mode for a reset of tracking
    // and subframe 3 comes 30 s later.
    const recreport::HostRun run = recreport::RunHost(
        NV_SATENGINE_HOST,
        {"--recording", recording, "--week", "2190", "--tow", "554400", "--start", "aided",
         "--ephemeris", four.string(), "--almanac", kBroadcast, "--position", "46.5197,6.6323,500",
         "--clock", "lockstep", "--seconds", "60", engine.string()},
        (dir / "run").string());
    ASSERT_EQ(run.exitStatus, 0) << run.log;
    ASSERT_NE(run.log.find("the engine took 4 of 4 ephemeris records"), std::string::npos)
        << run.log;
    ASSERT_NE(run.log.find("the engine took 32 of 32 almanac entries"), std::string::npos)
        << run.log;

    SNvEphemerisCollection saved{};
    NvOsDeviceRootSet(engine.c_str());
    const NvStatus loaded = NvAidingEphemerisLoadNvBinary(&saved, "\\ephemeris.nv");
    NvOsDeviceRootSet(nullptr);
    ASSERT_EQ(loaded, ENvOk) << run.log;
    RinexNavFile nav;
    ASSERT_TRUE(ReadRinexNav(kBroadcast, &nav));
    std::set<int> stored, downloaded;
    for (int prn = 1; prn <= 32; ++prn) {
        const SNvPackedEphemeris& e = saved.ephemeris[prn];
        if (e.svId == 0) continue;
        SCOPED_TRACE(prn);
        stored.insert(prn);
        if (given.count(prn) == 0) downloaded.insert(prn);
        const RinexNavRecord* source = nullptr;
        for (const RinexNavRecord& r : nav.records)
            if (r.prn == prn && static_cast<int>(r.iode) == e.iode && r.toe == e.toe * 16.0)
                source = &r;
        ASSERT_NE(source, nullptr) << "a record the broadcast file does not hold";
        // One LSB: the recording's simulator packed the file's 12-digit values
        // (an integer less a hair, 50619821.99998 for 50619822) by truncating
        // towards zero; the given ones may have been downloaded again.
        ExpectBroadcast(e, *source, 1.0);
    }
    std::ostringstream list;
    for (int prn : downloaded) list << " " << prn;
    EXPECT_TRUE(std::includes(stored.begin(), stored.end(), given.begin(), given.end()));
    EXPECT_FALSE(downloaded.empty()) << "no satellite's ephemeris came from the signal\n"
                                     << run.log;
    // PRN 9 comes in at about -3,100 Hz: a download channel that stepped its
    // window the wrong way lost it within a second.
    EXPECT_EQ(downloaded.count(9), 1u) << "a satellite of negative Doppler";
    std::printf("downloaded while tracking: PRN%s\n", list.str().c_str());
    fs::remove_all(dir);
}

}  // namespace
