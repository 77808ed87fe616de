// The headless download command against simulated devices.
#include "CmdCheck.h"
#include "DownloadTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace brovtest;

namespace {

// A pipe that fails to open leaves status at -1, which no case table below expects, so a tool that
// was never started fails its case instead of passing unnoticed.
struct Outcome {
    int status = -1;
    std::string text;
};

// fileBlocks: when not 0, no file of the tool's grows past that many of the
// shell's 512-byte blocks: a write beyond fails as on a full disk.
Outcome RunTool(const std::string& root, const std::string& arguments, int fileBlocks = 0) {
    // A write past the file size limit raises SIGXFSZ, whose default action kills the process. The
    // ignored signal is inherited by the tool, so the write returns an error (EFBIG, "File too
    // large") that the tool can report. The limit is set in the shell that popen starts, so it
    // does not touch the test process itself.
    const std::string limit =
        fileBlocks > 0 ? "trap '' XFSZ; ulimit -f " + std::to_string(fileBlocks) + "; " : "";
    // The arguments are not quoted, so the shell splits them at spaces: paths placed in them must
    // hold no spaces or shell characters. If the tool hangs, timeout ends it with status 124,
    // which no case expects. Error output joins the same pipe, so text holds both streams.
    const std::string command = limit + "BROV_USB_DIR='" + root + "' timeout 120 " +
                                std::string(BROV7_DOWNLOAD_EXE) + " " + arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.text.append(buffer, n);
    // pclose waits for the command and returns a wait status, from which the exit code is taken.
    // Reading to the end of the output first keeps the tool from blocking on a full pipe or losing
    // its reader.
    outcome.status = WEXITSTATUS(pclose(pipe));
    return outcome;
}

}  // namespace

// Careless command lines and projects are refused at once, before any device
// is waited for, with the file and the reason; nothing is left behind.
TEST(Brov7DownloadTool, Usage) {
    TempDir dir;
    // An empty project is itself refused (see nobin.ini), so the cases that use this one look for
    // the message about the bad option, not for just any refusal.
    WriteText(dir / "p.ini", "");
    const std::string p = (dir / "p.ini").string();
    // The bytes at offsets 0 to 3 pass; the 0x02 at offset 4 is the first one the expected message
    // names.
    WriteText(dir / "garbage.ini", std::string("\x7f\x45\x4c\x46\x02\x01 not a project\n"));
    WriteText(dir / "missing.ini", "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" +
                                       (dir / "no.rom").string() + "\n");
    WriteText(dir / "junk.bin", "junk");
    WriteText(dir / "junk.ini", "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" +
                                    (dir / "junk.bin").string() + "\n");
    MakeBootRom(dir / "boot.rom", 4096);
    WriteText(dir / "good.ini", "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" +
                                    (dir / "boot.rom").string() + "\n");
    // A checked image gone beside a ROM that is there: never skipped.
    WriteText(
        dir / "gone.ini",
        "[File List Section]\nCount=2\nFile0Check=1\nFile0Path=" + (dir / "boot.rom").string() +
            "\nFile1Check=1\nFile1Path=" + (dir / "USERDATA.fai").string() + "\n");
    // Used twice: a plain download complains of the empty file list, while --nand-bin write
    // complains of the missing NAND path instead.
    WriteText(dir / "nobin.ini", "");
    // A FIFO listed: once waited on for good, before a line was printed.
    ASSERT_EQ(mkfifo((dir / "listed.fifo").c_str(), 0600), 0);
    WriteText(dir / "fifo.ini", "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" +
                                    (dir / "listed.fifo").string() + "\n");
    const std::string good = (dir / "good.ini").string();
    // A NAND dump read onto what must not be replaced: once opened and
    // emptied in place, or waited on. The project names it.
    auto dumpTo = [&](const char* name, const std::string& dump) {
        // This runs while the case table is being built, so every project file exists before the
        // first folder listing is taken.
        WriteText(dir / name, "[BINARY Section]\nNAND Bin Dump File Path=" + dump + "\n");
        return "--project " + (dir / name).string() + " --nand-bin dump-read";
    };
    // The project names itself as the dump file, so a dump would overwrite the run's own input.
    const std::string dumpSelf = (dir / "dump-self.ini").string();
    const struct {
        std::string arguments;
        int status;
        std::string text;
        std::string devices = "";  // else the scratch folder
    } cases[] = {
        {"--help", 0, "usage: brov7-download --project FILE"},
        {"", 2, "--project is required"},
        {"--project /no/such.ini", 2, "/no/such.ini: no such project file"},
        {"--project " + p + " --ports 4", 2, "--ports must be 1, 8 or 16, not 4"},
        {"--project " + p + " --results x", 2, "--results must be a count, not x"},
        {"--project " + p + " --nand-bin erase", 2,
         "--nand-bin must be write, dump-read or dump-write, not erase"},
        {"--project " + p + " --log-folder /no/folder", 2, "/no/folder: no such log folder"},
        {"--project " + dir.path().string(), 2,
         "project " + dir.path().string() + ": a folder, not a file"},
        {"--project " + p + " extra", 2, "unexpected argument extra"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--project " + (dir / "garbage.ini").string(), 2,
         "garbage.ini: not a settings file: binary data (byte 0x02 at offset 4)"},
        {"--project " + (dir / "nobin.ini").string(), 2,
         "nobin.ini: lists no file to download (its [File List Section] names none; is it a "
         "project file?)"},
        {"--project " + (dir / "missing.ini").string(), 2,
         "listed file " + (dir / "no.rom").string() + ": no such file"},
        {"--project " + (dir / "junk.ini").string(), 2,
         "listed file " + (dir / "junk.bin").string() +
             ": not a ROM, kernel, ramdisk, [HEADER] image or MTD file"},
        {"--project " + (dir / "fifo.ini").string(), 2,
         "listed file " + (dir / "listed.fifo").string() + ": a FIFO, not a file"},
        {"--project " + (dir / "gone.ini").string(), 2,
         "listed file " + (dir / "USERDATA.fai").string() + ": no such file"},
        {"--project " + (dir / "nobin.ini").string() + " --nand-bin write", 2,
         "gives no [NAND Binary] \"NAND Bin File Path\" to write"},
        {dumpTo("dump-fifo.ini", (dir / "listed.fifo").string()), 2,
         "dump file " + (dir / "listed.fifo").string() + ": a FIFO, not a file"},
        {dumpTo("dump-folder.ini", dir.path().string()), 2,
         "dump file " + dir.path().string() + ": a folder, not a file"},
        {dumpTo("dump-self.ini", dumpSelf), 2, "dump file " + dumpSelf + ": an input of this run"},
        {dumpTo("dump-nowhere.ini", (dir / "no" / "dump.bin").string()), 2,
         "dump file " + (dir / "no" / "dump.bin").string() + ": no folder"},
        {"--project " + good, 2, "no device folder " + (dir / "none").string() + " ($BROV_USB_DIR)",
         (dir / "none").string()},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so a file left behind is charged to the case that made it and
        // not to the ones after it.
        const auto before = cmdcheck::Listing(dir.path());
        const Outcome outcome =
            RunTool(c.devices.empty() ? dir.path().string() : c.devices, c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.text;
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << c.arguments << "\n"
                                                                << outcome.text;
        EXPECT_EQ(cmdcheck::Listing(dir.path()), before)
            << c.arguments << ": nothing is left behind";
    }
}

// Each case runs the tool against a fresh simulated device and folder, then checks three accounts
// of the run against each other: the exit status and printed lines, the log file, and the firmware
// the device ended up with.
TEST(Brov7DownloadTool, DownloadsAndReportsEachDevice) {
    const struct {
        const char* name;
        // The ROM is made with 4096, so a capacity of 1000 is too small for it, while 64u << 20
        // (67108864) leaves ample room.
        uint32_t capacity;
        int status;
        const char* line;
        int logBlocks = 0;  // a disk that fills once the log holds this many
    } cases[] = {
        {"success", 64u << 20, 0, "[box 0] SUCCESS"},
        {"refused firmware", 1000, 1, "[box 0] FAILURE"},
        // The device has its firmware, but the log asked for is cut short.
        {"a log cut short", 64u << 20, 1, "brov_log.txt could not be written: File too large", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchUsb usb;
        TempDir dir;
        usbdevsim::SimDeviceConfig config;
        config.port = "dev";
        config.firmwareCapacity = c.capacity;
        auto& device = usb.Add(config);
        const fs::path boot = dir / "boot.rom";
        MakeBootRom(boot, 4096);
        // The temporary stream is closed at the end of this statement, so the project is fully on
        // disk before the tool reads it.
        std::ofstream(dir / "project.ini")
            << "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" << boot.string() << "\n";
        const Outcome outcome = RunTool(
            usb.Root(),
            "--project " + (dir / "project.ini").string() + " --log-folder " + dir.path().string(),
            c.logBlocks);
        EXPECT_EQ(outcome.status, c.status) << outcome.text;
        EXPECT_NE(outcome.text.find(c.line), std::string::npos) << outcome.text;
        EXPECT_NE(outcome.text.find("[box 0] Write BOOT - Start!"), std::string::npos)
            << outcome.text;
        // A missing result line gives npos, the largest value, and would pass this comparison; the
        // check for c.line above is what rules that out.
        EXPECT_LT(outcome.text.find("[box 0] Write BOOT - Start!"), outcome.text.find(c.line))
            << "the result comes after the session's lines\n"
            << outcome.text;
        const auto log = ReadBytes(dir / "brov_log.txt");
        // With a cut log the line may lie beyond the limit, so its presence is asked for only when
        // the log could grow freely.
        if (c.logBlocks == 0) {
            EXPECT_NE(std::string(log.begin(), log.end()).find("Write BOOT - Start!"),
                      std::string::npos);
        }
        // Leaves out only the refused device. The cut log exits with 1 as well, but its firmware
        // must still match the ROM byte for byte: a log failure changes the status, not the
        // download.
        if (c.status == 0 || c.logBlocks > 0) {
            EXPECT_EQ(ReadBytes(device.Store().FirmwarePath()), ReadBytes(boot));
        }
    }
}
