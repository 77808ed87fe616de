// The command-line job of the downloader: the argument grammar, the log file,
// exit codes, and the complete NAND image it makes.
#include "BrovCommandLine.h"

#include "AreaImage.h"
#include "BrovTestSupport.h"
#include "CommandLine.h"
#include "NandDll.h"
#include "NandTestSupport.h"
#include "TotalBinGenerator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>

using namespace brovtest;

namespace {

std::string Text(const fs::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

const char kHeader[] =
    "\n============================================\n        BROV V7 -- v1.00\n"
    "============================================\n";

// A program folder with the NAND library beside the program, a nand.cfg and
// the input files.
struct Folder {
    Folder() {
        fs::create_symlink(fs::path(NAND_LIBRARY_DIR) / kNandLibraryName, dir / kNandLibraryName);
        NandCfg cfg = nandtest::TwoHiddenCfg();
        NandDll dll;
        EXPECT_EQ(dll.Load(NAND_LIBRARY_DIR), 1);
        NandDllRequest request = cfg.Request();
        dll.SetConfig(request);
        EXPECT_EQ(dll.SimpleInit(&cfg.normalDiskSize), 1);
        EXPECT_TRUE(cfg.Save((dir / "nand.cfg").string()));
        MakeRom(dir / "boot.rom", "_B__", 5000, {{104, "V7  52XX"}});
        MakeRom(dir / "boot2.rom", "_B__", 6000, {{104, "V7  52XX"}});
        MakeRom(dir / "main.rom", "_M__", 3000);
        auto head = areaimage::BuildFileSystemHeader("OTHER", 100 * 512, 1);
        WriteText(dir / "other.img", std::string(head.begin(), head.end()));
    }
    std::string P(const char* name) const { return (dir / name).string(); }
    int Run(const std::vector<std::string>& arguments, int* exitCode) {
        out.str("");
        err.str("");
        CBROVDlg dialog(out, err);
        dialog.SetProgramFolder(dir.path().string());
        const int result = dialog.ProcessCommandLine(arguments);
        *exitCode = dialog.ExitCode();
        return result;
    }
    TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
};

}  // namespace

TEST(BrovCommandLine, ArgumentTable) {
    Folder f;
    const std::string boot = f.P("boot.rom");
    const std::string image = f.P("total.bin");
    const std::string usage = std::string("BROV V7 Argument Error: ") + kBrovUsage + "\n";
    const std::string inLog = " (in " + f.P("brov_log.txt") + ")\n";
    // An argument error: its text in the log and on standard error, with the reason.
    auto said = [&](const std::string& text, const std::string& why = "") {
        return "BROV_V7: " + text + inLog + (why.empty() ? "" : "BROV_V7: " + why + "\n");
    };
    auto logged = [&](const std::string& text, const std::string& why = "") {
        return std::string(kHeader) + "Argument Error : " + text + "\n" +
               (why.empty() ? "" : why + "\n");
    };
    WriteText(f.dir / "empty.bin", "");
    WriteText(f.dir / "junk.bin", "junk");
    fs::create_directories(f.dir / "folder");
    ASSERT_EQ(mkfifo(f.P("fifo").c_str(), 0600), 0);
    const std::string notInput =
        ": it would be left out of the image (its inputs are boot ROMs, "
        "ROM images and [HEADER] images)";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int result;
        int exitCode;
        std::string err;
        std::string log;  // "-": no log file
        bool imageMade;
    } cases[] = {
        {"no arguments", {}, 1, 0, "", "-", false},
        {"help", {"--help"}, 0, 0, "", "-", false},
        {"no input file", {"-totalbin", "-o", image}, 0, 1, usage, "-", false},
        {"both jobs",
         {"-imgfs", "-totalbin", "-n", "D", "-dir", "x", "-o", image},
         0,
         1,
         usage,
         "-",
         false},
        {"-o last is a plain argument", {"-totalbin", boot, "-o"}, 0, 1, usage, "-", false},
        // Never the layout beside the program, or no file, in its place.
        {"an empty value",
         {"-totalbin", boot, "-o", image, "-cfg", ""},
         0,
         1,
         "BROV V7 Argument Error: -cfg: the value is empty\n",
         "-",
         false},
        {"help among others", {"--help", "-totalbin"}, 0, 1, usage, "-", false},
        {"case matters", {"-TOTALBIN", boot, "-o", image}, 0, 1, usage, "-", false},
        {"fs image",
         {"-imgfs", "-n", "D", "-dir", "x", "-o", image},
         0,
         1,
         said("Creating FS Image is not supported yet."),
         logged("Creating FS Image is not supported yet."),
         false},
        {"fs image, verbose",
         {"-imgfs", "-n", "D", "-list", "l", "-o", image, "-verbose"},
         0,
         1,
         "BROV V7 Argument Error: Creating FS Image is not supported yet.\n",
         kHeader,
         false},
        {"missing cfg",
         {"-totalbin", boot, "-o", image, "-cfg", "no/such.cfg"},
         0,
         1,
         said("no/such.cfg open failure!", "no/such.cfg: no such file"),
         logged("no/such.cfg open failure!", "no/such.cfg: no such file"),
         false},
        {"no boot ROM",
         {"-totalbin", f.P("main.rom"), "-o", image},
         0,
         1,
         said("no boot ROM among the input files: \"" + f.P("main.rom") + "\" is a MAIN file."),
         logged("no boot ROM among the input files: \"" + f.P("main.rom") + "\" is a MAIN file."),
         false},
        {"missing input",
         {"-totalbin", boot, f.P("none.rom"), "-o", image},
         0,
         1,
         said(f.P("none.rom") + " open failure!", f.P("none.rom") + ": no such file"),
         logged(f.P("none.rom") + " open failure!", f.P("none.rom") + ": no such file"),
         false},
        {"folder input",
         {"-totalbin", f.P("folder"), "-o", image},
         0,
         1,
         said(f.P("folder") + " open failure!", f.P("folder") + ": a folder, not a file"),
         logged(f.P("folder") + " open failure!", f.P("folder") + ": a folder, not a file"),
         false},
        // Each input goes into the image, or no image is made.
        {"empty input",
         {"-totalbin", boot, f.P("empty.bin"), "-o", image},
         0,
         1,
         said("\"" + f.P("empty.bin") + "\" is empty" + notInput),
         logged("\"" + f.P("empty.bin") + "\" is empty" + notInput),
         false},
        {"unknown input",
         {"-totalbin", boot, f.P("junk.bin"), "-o", image},
         0,
         1,
         said("\"" + f.P("junk.bin") + "\" is not a file the downloader knows" + notInput),
         logged("\"" + f.P("junk.bin") + "\" is not a file the downloader knows" + notInput),
         false},
        {"two boot ROMs",
         {"-totalbin", boot, f.P("boot2.rom"), "-o", image},
         0,
         1,
         said("\"" + boot + "\" and \"" + f.P("boot2.rom") +
              "\" both go to BOOT: the image takes one"),
         logged("\"" + boot + "\" and \"" + f.P("boot2.rom") +
                "\" both go to BOOT: the image takes one"),
         false},
        {"an image for a disk the layout lacks",
         {"-totalbin", boot, f.P("other.img"), "-o", image},
         0,
         1,
         said("\"" + f.P("other.img") + "\" is a OTHER file, and the layout " + f.P("nand.cfg") +
              " has no disk \"OTHER\" (its disks: MAIN, LOGO, USERDATA): it would be left out of "
              "the image"),
         logged("\"" + f.P("other.img") + "\" is a OTHER file, and the layout " + f.P("nand.cfg") +
                " has no disk \"OTHER\" (its disks: MAIN, LOGO, USERDATA): it would be left out "
                "of the image"),
         false},
        {"output is an input",
         {"-totalbin", boot, f.P("main.rom"), "-o", f.P("main.rom")},
         0,
         1,
         said(f.P("main.rom") + " is an input file; the total binary needs another output"),
         logged(f.P("main.rom") + " is an input file; the total binary needs another output"),
         false},
        {"output folder missing",
         {"-totalbin", boot, "-o", f.P("no/total.bin"), "-cfg", f.P("nand.cfg")},
         0,
         1,
         said(f.P("no/total.bin") + " open failure!",
              f.P("no/total.bin") + ": no folder " + f.P("no")),
         logged(f.P("no/total.bin") + " open failure!",
                f.P("no/total.bin") + ": no folder " + f.P("no")),
         false},
        // Renamed over a FIFO or a device node, the image would replace it.
        {"output a FIFO",
         {"-totalbin", boot, "-o", f.P("fifo")},
         0,
         1,
         said(f.P("fifo") + " open failure!", f.P("fifo") + ": a FIFO, not a file"),
         logged(f.P("fifo") + " open failure!", f.P("fifo") + ": a FIFO, not a file"),
         false},
        // A file that is no NAND layout would be read as the defaults.
        {"garbage cfg",
         {"-totalbin", boot, "-o", image, "-cfg", f.P("junk.bin")},
         0,
         1,
         said(f.P("junk.bin") + " is not a NAND layout file",
              f.P("junk.bin") + ": not a settings file: no [section] line"),
         logged(f.P("junk.bin") + " is not a NAND layout file",
                f.P("junk.bin") + ": not a settings file: no [section] line"),
         false},
        {"empty cfg",
         {"-totalbin", boot, "-o", image, "-cfg", f.P("empty.bin")},
         0,
         1,
         said(f.P("empty.bin") + " is not a NAND layout file",
              f.P("empty.bin") + ": not a NAND layout: no [NB Config Section] section"),
         logged(f.P("empty.bin") + " is not a NAND layout file",
                f.P("empty.bin") + ": not a NAND layout: no [NB Config Section] section"),
         false},
        // Never waited on.
        {"cfg a FIFO",
         {"-totalbin", boot, "-o", image, "-cfg", f.P("fifo")},
         0,
         1,
         said(f.P("fifo") + " open failure!", f.P("fifo") + ": a FIFO, not a file"),
         logged(f.P("fifo") + " open failure!", f.P("fifo") + ": a FIFO, not a file"),
         false},
        {"total binary",
         {"-totalbin", boot, f.P("main.rom"), "-o", image, "-cfg", f.P("nand.cfg")},
         0,
         0,
         "",
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(f.dir / "brov_log.txt");
        fs::remove(image);
        int exitCode = -1;
        EXPECT_EQ(f.Run(c.arguments, &exitCode), c.result);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(f.err.str(), c.err);
        if (c.log == "-")
            EXPECT_FALSE(fs::exists(f.dir / "brov_log.txt"));
        else if (c.imageMade)
            EXPECT_EQ(Text(f.dir / "brov_log.txt"), kHeader + f.out.str());
        else
            EXPECT_EQ(Text(f.dir / "brov_log.txt"), c.log);
        EXPECT_EQ(fs::exists(image), c.imageMade) << "a failed run leaves no output";
    }
}

// The NAND layout of an image is never a default: a layout beside the
// program that is missing or damaged ends the job before the build, named.
TEST(BrovCommandLine, ALayoutMissingOrDamagedIsRefused) {
    Folder f;
    const std::string cfg = f.P("nand.cfg");
    std::string good = Text(f.dir / "nand.cfg");
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string err;
    } cases[] = {
        {"missing", [&] { fs::remove(cfg); },
         "BROV_V7: " + cfg + " open failure! (in " + f.P("brov_log.txt") + ")\nBROV_V7: " + cfg +
             ": no such file: an image needs the NAND layout (NAND Setting makes it)\n"},
        {"junk", [&] { WriteText(cfg, std::string("\x89PNG\r\n\x1A\n\0\0", 10)); },
         "BROV_V7: " + cfg + " is not a NAND layout file (in " + f.P("brov_log.txt") +
             ")\nBROV_V7: " + cfg + ": not a settings file: binary data (byte 0x00 at offset 8)\n"},
        {"boot size 0",
         [&] {
             fs::remove(cfg);
             WriteText(cfg, good.replace(good.find("size=1\r"), 7, "size=0\r"));
         },
         "BROV_V7: " + cfg + " is not a NAND layout file (in " + f.P("brov_log.txt") +
             ")\nBROV_V7: " + cfg +
             " line 2: \"size\" in [NB Config Section]: 0 lies outside 1 to 4095\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        int exitCode = -1;
        f.Run({"-totalbin", f.P("boot.rom"), f.P("main.rom"), "-o", f.P("total.bin")}, &exitCode);
        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(f.err.str(), c.err);
        EXPECT_FALSE(fs::exists(f.dir / "total.bin"));
    }
}

// A generation that fails says so in the log too, ends on "fails!" and
// exits 1: a boot ROM larger than the boot area.
TEST(BrovCommandLine, AFailedGenerationIsLoggedAndNotCompleted) {
    Folder f;
    MakeRom(f.dir / "big.rom", "_B__", 3 << 20, {{104, "V7  52XX"}});
    int exitCode = -1;
    f.Run({"-totalbin", f.P("big.rom"), f.P("main.rom"), "-o", f.P("total.bin")}, &exitCode);
    EXPECT_EQ(exitCode, 1);
    const std::string why = "KVN_NAND_WriteFirmware Fail: \"" + f.P("big.rom") +
                            "\" (3145728 bytes) does not fit the boot area of 1 MB (\"size\" in "
                            "nand.cfg)";
    EXPECT_EQ(f.err.str(), "BROV_V7: " + f.P("total.bin") + " was not made: " + why + " (in " +
                               f.P("brov_log.txt") + ")\n");
    const std::string log = Text(f.dir / "brov_log.txt");
    EXPECT_NE(log.find(why + "\n\n========== \"Generate Binary\" fails! ==========\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("completes!"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(f.dir / "total.bin"));
}

TEST(BrovCommandLine, TotalBinaryEqualsTheGenerators) {
    Folder f;
    int exitCode = -1;
    ASSERT_EQ(
        f.Run({"-totalbin", f.P("boot.rom"), f.P("main.rom"), "-o", f.P("cli.bin")}, &exitCode), 0);
    ASSERT_EQ(exitCode, 0) << f.out.str();
    EXPECT_NE(f.out.str().find("========== \"Generate Binary\" completes! =========="),
              std::string::npos);

    class Quiet : public TotalBinLogSink {
        void LogLine(const std::string&) override {}
    } quiet;
    BrovParams params;
    params.programFolder = f.dir.path().string();
    params.nandConfigPath = f.P("nand.cfg");
    params.temporaryBinaryPath = f.P("brov_temporary_binary_20090929.bin");
    params.AddFile(f.P("boot.rom"), 1, 0);
    params.AddFile(f.P("main.rom"), 1, 0);
    params.nandBinFilePath = f.P("direct.bin");
    TotalBinGenerator generator(params, quiet);
    ASSERT_EQ(generator.Run(), 1);
    EXPECT_TRUE(ReadBytes(f.dir / "cli.bin") == ReadBytes(f.dir / "direct.bin"));
}

TEST(BrovCommandLine, AppendLogKeepsEarlierRuns) {
    Folder f;
    int exitCode = -1;
    const std::vector<std::string> job = {"-imgfs", "-n", "D", "-dir", "x", "-o", "o"};
    f.Run(job, &exitCode);
    auto appended = job;
    appended.push_back("-appendlog");
    f.Run(appended, &exitCode);
    const std::string line =
        std::string(kHeader) + "Argument Error : Creating FS Image is not supported yet.\n";
    EXPECT_EQ(Text(f.dir / "brov_log.txt"), line + line);
    f.Run(job, &exitCode);
    EXPECT_EQ(Text(f.dir / "brov_log.txt"), line) << "without it each run replaces the log";
}

// Every run writes the one log beside the program: while another run writes
// it, a run is refused and the other's lines stay whole.
TEST(BrovCommandLine, ASecondRunAtOnceLeavesTheFirstsLogWhole) {
    Folder f;
    WriteText(f.dir / "brov_log.txt", "the first run's lines\n");
    const std::vector<std::string> job = {"-imgfs", "-n", "D", "-dir", "x", "-o", "o"};
    int exitCode = -1;
    {
        toolfiles::FolderLock first;
        std::string why;
        ASSERT_TRUE(first.Take(f.dir.path().string(), "BROV_V7", &why)) << why;
        for (const bool append : {false, true}) {
            SCOPED_TRACE(append ? "-appendlog" : "a new log");
            auto args = job;
            if (append) args.push_back("-appendlog");
            f.Run(args, &exitCode);
            EXPECT_EQ(exitCode, 1);
            EXPECT_EQ(f.err.str().rfind("BROV_V7: " + f.P("brov_log.txt") + " cannot be written: " +
                                            f.dir.path().string() + ": in use by ",
                                        0),
                      0u)
                << f.err.str();
            EXPECT_EQ(Text(f.dir / "brov_log.txt"), "the first run's lines\n");
        }
    }
    f.Run(job, &exitCode);
    EXPECT_EQ(Text(f.dir / "brov_log.txt"),
              std::string(kHeader) + "Argument Error : Creating FS Image is not supported yet.\n")
        << "once the first has ended, the run writes its log";
}

TEST(BrovCommandLine, UnwritableLogFolder) {
    std::ostringstream out, err;
    CBROVDlg dialog(out, err);
    dialog.SetProgramFolder("/nonexistent/folder");
    EXPECT_EQ(dialog.ProcessCommandLine({"-imgfs", "-n", "D", "-dir", "x", "-o", "o"}), 0);
    EXPECT_EQ(dialog.ExitCode(), 1);
    EXPECT_EQ(err.str(),
              "BROV V7 Argument Error: /nonexistent/folder/brov_log.txt open failure! (No such "
              "file or directory)\n");
}

TEST(BrovCommandLine, TheProgram) {
    const struct {
        const char* arguments;
        int status;
        const char* text;
    } cases[] = {
#ifdef BROV_V7_HAS_WINDOW
        {"", 2, "BROV_V7: no display is available"},
#else
        {"", 2, "this build has no window"},
#endif
        {"--help", 0, "brov_v7.exe argument usage :"},
        {"--help", 0, "-imgfs is not built"},
        {"-totalbin", 1, "brov_v7.exe argument usage :"},
    };
    for (const auto& c : cases) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                    std::string(BROV_V7_EXE) + " " + c.arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.arguments << "\n" << text;
    }
}

#ifdef BROV_V7_HAS_WINDOW
// With a display the job also shows its window, which closes itself: the
// same image, output and exit status as without one.
TEST(BrovCommandLine, TotalBinaryWithADisplayEqualsTheHeadlessRun) {
    Folder f;
    fs::copy_file(BROV_V7_EXE, f.dir / "BROV_V7");
    fs::permissions(f.dir / "BROV_V7", fs::perms::owner_all);
    auto run = [&](const char* display, const char* output, std::string* text) {
        const std::string command = "cd " + f.dir.path().string() +
                                    " && env -u DISPLAY -u WAYLAND_DISPLAY " + display +
                                    " ./BROV_V7 -totalbin boot.rom main.rom -o " + output + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        char buffer[4096];
        size_t n = 0;
        while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text->append(buffer, n);
        return pipe ? WEXITSTATUS(pclose(pipe)) : -1;
    };
    std::string shown, headless;
    EXPECT_EQ(run("QT_QPA_PLATFORM=offscreen", "shown.bin", &shown), 0) << shown;
    EXPECT_EQ(run("-u QT_QPA_PLATFORM", "headless.bin", &headless), 0) << headless;
    ASSERT_TRUE(fs::exists(f.dir / "shown.bin"));
    EXPECT_EQ(ReadBytes(f.dir / "shown.bin"), ReadBytes(f.dir / "headless.bin"));
    // The lines differ only in the output's name; Qt's own notes are left out.
    auto lines = [](std::string text, const std::string& name) {
        std::string kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find("propagateSizeHints") == std::string::npos &&
                line.rfind("QStandardPaths", 0) != 0) {
                if (const size_t at = line.find(name); at != std::string::npos)
                    line.replace(at, name.size(), "OUT");
                kept += line + "\n";
            }
        return kept;
    };
    EXPECT_EQ(lines(shown, "shown.bin"), lines(headless, "headless.bin"));
    EXPECT_NE(shown.find("completes!"), std::string::npos) << shown;
}
#endif
