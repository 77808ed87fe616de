// The ephemeris taker as a user meets it: a record handed over is appended,
// and careless command lines are refused at once with the reason, leaving
// no output behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CmdCheck.h"
#include "NamedSync.h"
#include "NvOsSystemServices.h"

namespace fs = std::filesystem;

namespace {

TEST(SavegpxTaker, TakesAHandedOverRecordAndRefusesCarelessCommandLines) {
    cmdcheck::ScratchDir dir("savegpx-taker");
    fs::create_directories(dir / "root" / "Windows");
    // A FIFO in the handover's place: once waited on, the semaphore held and
    // Ctrl-C unheard; now said, and the taker waits for the next record.
    fs::create_directories(dir / "fifo-root" / "Windows");
    ASSERT_EQ(mkfifo(dir.P("fifo-root/Windows/SaveGpxFile.txt").c_str(), 0600), 0);
    std::ofstream(dir / "garbage.22n") << "not a folder\n";
    // The viewer's side: the record in its file, the event set.
    std::ofstream(dir / "root" / "Windows" / "SaveGpxFile.txt", std::ios::binary)
        << std::string(192, 'e');
    // The viewer's event of each device root.
    NvOsDeviceRootSet(dir.P("fifo-root").c_str());
    auto fifoEvent = NamedEvent::CreateOrOpen("SaveGpxEvent", false, false);
    ASSERT_TRUE(fifoEvent);
    NvOsDeviceRootSet(dir.P("root").c_str());
    auto event = NamedEvent::CreateOrOpen("SaveGpxEvent", false, false);
    ASSERT_TRUE(event);
    const std::string exe = SAVEGPX_TAKER_EXE;
    const struct {
        std::vector<std::string> args;
        const char* handOver;  // Ctrl-C once it says this; the rest must end by themselves
        int status;
        std::string says;
        size_t outputBytes;       // left in out.bin; 0: no out.bin
        bool handedOver = false;  // fifo-root's event set before it starts
    } cases[] = {
        {{"--device-root", "garbage.22n", "out.bin"},
         nullptr,
         2,
         "--device-root garbage.22n: not a folder",
         0},
        {{"--device-root", "missing", "out.bin"},
         nullptr,
         2,
         "--device-root missing: no such folder",
         0},
        {{"--device-root", "root", "no/out.bin"}, nullptr, 2, "no/out.bin: no folder no", 0},
        {{"--device-root", "root", "root"}, nullptr, 2, "root: a folder, not a file", 0},
        {{"--device-root", "root", "out.bin"},
         "taking records",
         1,
         "no record was handed over; out.bin was not made",
         0},
        {{"--device-root", "fifo-root", "out.bin"},
         "a FIFO, not a file",
         1,
         "no record was handed over; out.bin was not made",
         0,
         true},
        {{"--device-root", "root", "--verbose", "out.bin"},
         "record 1:",
         0,
         "1 records taken into out.bin",
         192},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {exe};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        if (c.outputBytes > 0) {
            ASSERT_TRUE(event->Set());
        }
        if (c.handedOver) {
            ASSERT_TRUE(fifoEvent->Set());
        }
        const auto before = cmdcheck::Listing(dir.path());
        cmdcheck::Options options;
        options.limit = std::chrono::seconds(20);
        if (c.handOver) options.stopWhen = c.handOver;
        const cmdcheck::Outcome run = cmdcheck::Run(args, dir.path(), options);
        EXPECT_EQ(run.status, c.status) << run.text;
        EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
        if (c.outputBytes == 0) {
            EXPECT_EQ(cmdcheck::Listing(dir.path()), before) << "nothing is left behind";
        } else {
            EXPECT_EQ(fs::file_size(dir / "out.bin"), c.outputBytes);
            fs::remove(dir / "out.bin");
        }
    }
}

}  // namespace
