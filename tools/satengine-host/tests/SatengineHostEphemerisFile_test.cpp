// satengine-host end to end: the broadcast records of a RINEX file handed to
// the engine come back out of it as the ephemeris file that MANT publishes
// through the folder's FILE protocol, each field within half an LSB of its
// IS-GPS-200 scale.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "NvAidingEphemeris.h"
#include "NvOsSystemServices.h"
#include "RinexNav.h"
#include "RinexNavExpect.h"

namespace fs = std::filesystem;

namespace {

// The host runs to completion in a shell first, so the checks see only what the engine left in its
// private folder copy.
TEST(SatengineHostEphemerisFile, HostRecordsComeBackAsTheEnginesEphemerisFile) {
    const fs::path dir =
        fs::temp_directory_path() / ("satengine-eph-" + std::to_string(::getpid()));
    // A failed ASSERT returns before the cleanup at the end, so a folder from an earlier process
    // with the same id may still be here.
    fs::remove_all(dir);
    const fs::path engine = dir / "engine";
    fs::create_directories(dir);
    fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
    // If the default folder already held this file, the load below could succeed without the
    // engine having written anything.
    ASSERT_FALSE(fs::exists(engine / "ephemeris.nv"));
    const std::string rinex = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";
    const fs::path out = dir / "host.out";
    const std::string command = std::string(NV_SATENGINE_HOST) + " --seconds 2 --ephemeris " +
                                rinex + " " + engine.string() + " >" + out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;

    SNvEphemerisCollection saved{};
    NvOsDeviceRootSet(engine.c_str());
    const NvStatus loaded = NvAidingEphemerisLoadNvBinary(&saved, "\\ephemeris.nv");
    // Reset before the assertion, which returns on failure and would leave the process-wide root
    // pointing at this folder.
    NvOsDeviceRootSet(nullptr);
    ASSERT_EQ(loaded, ENvOk) << text;
    EXPECT_GE(saved.count, 28) << "a day of broadcasts covers the constellation";

    RinexNavFile nav;
    ASSERT_TRUE(ReadRinexNav(rinex, &nav));
    int compared = 0;
    for (int prn = 1; prn <= 32; ++prn) {
        const SNvPackedEphemeris& e = saved.ephemeris[prn];
        // Slots are indexed by PRN, and svId 0 marks an empty one. Slots skipped here stay out of
        // compared, which must still equal saved.count.
        if (e.svId == 0 || e.health != 0) continue;
        SCOPED_TRACE(prn);
        const RinexNavRecord* source = nullptr;
        // A satellite has several records in a day, so IODE and toe must match too. The packed toe
        // counts 16 s steps: 34650 means 554400 s of the week.
        for (const RinexNavRecord& r : nav.records)
            if (r.prn == prn && static_cast<int>(r.iode) == e.iode && r.toe == e.toe * 16.0)
                source = &r;
        ASSERT_NE(source, nullptr) << "a record the file did not hold";
        ExpectBroadcast(e, *source);
        ++compared;
    }
    EXPECT_EQ(compared, saved.count);
    fs::remove_all(dir);
}

}  // namespace
