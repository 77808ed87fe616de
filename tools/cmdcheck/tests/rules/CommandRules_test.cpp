// The rules every command-line program keeps, one table per rule, each run
// against every program it concerns in a scratch folder: an output is never a
// FIFO, a device, a folder, an input, the program itself or a link to
// nowhere; a work folder is not the engine folder it copies or inside it; a
// data file and its sidecars belong to one run; a full disk leaves
// the older output; an input that should be a file is one (refused at once
// otherwise) and its size is checked before it is read; a file of a known
// format that is nearly right is refused with its line and field; a number is
// whole, finite, in range and decimal unless it is an id; "--" ends the
// options; an unknown option or stray argument is refused and --help gives
// the exit statuses; no folder is guessed when HOME or TMPDIR leads nowhere,
// and a relative XDG_RUNTIME_DIR is no runtime folder; a window that cannot
// be made there names it; a failure (a full standard output, a folder
// another run holds, a child that failed or crashed, a kept file a full disk
// cut short) exits non-zero; SIGINT, SIGTERM or SIGHUP ends a run at any
// stage and leaves only whole files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CmdCheck.h"
#include "CommandLine.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An NMEA sentence with its checksum.
std::string Sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

// A scratch folder with an input of every kind the programs take, a FIFO and
// a device node; $NAME in an argument stands for the scratch path of NAME.
class Rules : public testing::Test {
protected:
    Rules() : dir_("rules") {
        for (const char* folder : {"run", "usb", "windows", "prog", "tree", "recs", "work"})
            fs::create_directories(dir_ / folder);
        Write(dir_ / "boot.rom", std::string(256, 'R'));
        Write(dir_ / "plan.ini",
              "[disk]\nname = USER\nsectors = 131104\n[partition 1]\nsource = tree\n");
        Write(dir_ / "tree" / "a.txt", "a");
        fs::copy_file(NV_GPS_DATA_DIR "/brdc0010.22n", dir_ / "nav.22n");
        Write(dir_ / "in.iq1", std::string(1024, '\x5A'));
        fs::copy_file(NV_GPS_DATA_DIR "/circle-dynamic-1s.iq1", dir_ / "recs" / "rec.iq1");
        fs::copy_file(NV_GPS_DATA_DIR "/circle-dynamic-1s.iq1.time",
                      dir_ / "recs" / "rec.iq1.time");
        // A fix half a second into recs/rec.iq1 (its first sample at 01:29:42 UTC).
        Write(
            dir_ / "capture.nmea",
            Sentence("GPGGA,012942.50,4631.1820,N,00637.9380,E,1,08,0.9,452.0,M,48.0,M,,") + "\n");
        Write(dir_ / "project.ini", "[x]\n");
        Write(dir_ / "recs" / "rec.truth.csv", "0, 46.5, 6.6, 500\n");
        fs::copy(NV_ENGINE_DIR, dir_ / "engine", fs::copy_options::recursive);
        // Beside its copy the downloader keeps its log in the scratch folder.
        fs::copy_file(BROV_V7_EXE, dir_ / "prog" / "BROV_V7");
        brov7_ = dir_.P("prog/BROV_V7");
        // Copies that may be named as their own output without harm if taken.
        for (const auto& [name, exe] :
             {std::pair{"romcrc", ROMCRC_EXE}, std::pair{"fatimage", FATIMAGE_EXE},
              std::pair{"gpssim-sky", GPSSIM_SKY_EXE}, std::pair{"iq1conv", IQ1CONV_EXE}})
            fs::copy_file(exe, dir_ / "prog" / name);
        EXPECT_EQ(mkfifo(dir_.P("fifo").c_str(), 0600), 0);
        // The same device as /dev/null: writing to it harms nothing. Only root
        // makes device nodes; another user's runs meet the device through a link.
        if (mknod(dir_.P("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            fs::create_symlink("/dev/null", dir_ / "device");
        originals_ = Snapshot();
    }

    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        for (const std::string& a : args) {
            std::string e = a;
            for (size_t at; (at = e.find('$')) != std::string::npos;) {
                size_t end = at + 1;
                while (end < e.size() && (std::isalnum(static_cast<unsigned char>(e[end])) ||
                                          e[end] == '.' || e[end] == '_' || e[end] == '/'))
                    ++end;
                e.replace(at, end - at, dir_.P(e.substr(at + 1, end - at - 1)));
            }
            out.push_back(e);
        }
        return out;
    }

    cmdcheck::Outcome Run(const std::vector<std::string>& args, cmdcheck::Options options = {}) {
        // A far safety net: a hang fails (a set-up may ask for a longer one).
        options.limit = std::max(options.limit, std::chrono::milliseconds(60000));
        // Set first, so that a case's own value of one of them wins.
        options.env.insert(options.env.begin(),
                           {"XDG_RUNTIME_DIR=" + dir_.P("run"), "BROV_USB_DIR=" + dir_.P("usb"),
                            "NV_WINDOWS_DIR=" + dir_.P("windows"), "QT_QPA_PLATFORM=offscreen",
                            "NV_UI_ANSWER=ok"});
        options.unset.insert(options.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        // What a case takes away stays away.
        std::erase_if(options.env, [&](const std::string& pair) {
            const std::string name = pair.substr(0, pair.find('='));
            return std::count(options.unset.begin(), options.unset.end(), name) > 0 &&
                   name != "DISPLAY" && name != "WAYLAND_DISPLAY";
        });
        return cmdcheck::Run(Expand(args), dir_.path(), options);
    }

    // The bytes of every input, to show that none was replaced or changed.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const char* name : {"boot.rom", "plan.ini", "nav.22n", "in.iq1", "capture.nmea"})
            files[name] = Read(dir_ / name);
        return files;
    }

    void ExpectInputsAndSpecialFilesKept() {
        EXPECT_EQ(Snapshot(), originals_) << "an input was changed";
        EXPECT_TRUE(fs::is_fifo(dir_ / "fifo")) << "the FIFO was replaced";
        EXPECT_TRUE(fs::is_character_file(dir_ / "device")) << "the device node was replaced";
        for (const std::string& name : cmdcheck::Listing(dir_.path())) {
            const std::string base = fs::path(name).filename().string();
            EXPECT_FALSE(base.find(".partial") != std::string::npos || base[0] == '.')
                << "a temporary left behind: " << name;
        }
    }

    cmdcheck::ScratchDir dir_;
    std::string brov7_;
    std::map<std::string, std::string> originals_;
};

// A failure that a program reports itself: a status from 1 to 125, not a
// signal or a hang.
void ExpectRefused(const cmdcheck::Outcome& o, const std::vector<std::string>& says) {
    EXPECT_GE(o.status, 1) << o.text;
    EXPECT_LE(o.status, 125) << o.text;
    for (const std::string& s : says) EXPECT_NE(o.text.find(s), std::string::npos) << o.text;
}

const std::string kSky = GPSSIM_SKY_EXE;
const std::vector<std::string> kSkyTime = {"--position", "46.5,6.6,500", "--week",    "2190",
                                           "--tow",      "523800",       "--seconds", "1"};

std::vector<std::string> Sky(std::vector<std::string> tail) {
    std::vector<std::string> args = {kSky};
    args.insert(args.end(), kSkyTime.begin(), kSkyTime.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// An output is a new path or a regular file that is no input of the run: a
// FIFO, a device node, a folder, the input or a link to it, a link to nowhere
// or round in a loop is refused before anything is written.
TEST_F(Rules, AnOutputIsNeverAFifoADeviceAFolderOrAnInput) {
    const struct {
        const char* program;
        std::vector<std::string> args;  // OUT stands for the output
        const char* input;
    } programs[] = {
        {"romcrc", {ROMCRC_EXE, "-n", "$boot.rom", "-o", "OUT"}, "boot.rom"},
        {"BROV_V7", {brov7_, "-totalbin", "$boot.rom", "-o", "OUT"}, "boot.rom"},
        {"fatimage", {FATIMAGE_EXE, "$plan.ini", "OUT"}, "plan.ini"},
        {"gpssim-sky", Sky({"$nav.22n", "OUT"}), "nav.22n"},
        {"iq1conv", {IQ1CONV_EXE, "--quiet", "$in.iq1", "OUT"}, "in.iq1"},
    };
    for (const auto& p : programs) {
        fs::remove(dir_ / "link");
        fs::create_symlink(p.input, dir_ / "link");
        fs::remove(dir_ / "dangling");
        fs::create_symlink("gone/out.bin", dir_ / "dangling");
        // Two links that lead to each other.
        for (const char* name : {"loop", "loop2"}) fs::remove(dir_ / name);
        fs::create_symlink("loop2", dir_ / "loop");
        fs::create_symlink("loop", dir_ / "loop2");
        // The program run from its copy, named as its own output.
        const std::string self = std::string("prog/") + p.program;
        const struct {
            std::string output;
            std::vector<std::string> reasons;  // one of them
        } outputs[] = {
            {"fifo", {"a FIFO, not a file"}},
            {"device", {"a device, not a file"}},
            {"tree", {"a folder", "is a folder"}},
            {p.input, {"input", "plan file"}},
            {"link", {"input", "plan file"}},
            {"dangling", {"a link to gone/out.bin, which does not exist"}},
            {"loop", {"a link to loop2, which leads back round", "Too many levels of symbolic"}},
            {self, {"the program's own executable"}},
        };
        const std::string selfBytes = Read(dir_ / self);
        for (const auto& out : outputs) {
            SCOPED_TRACE(std::string(p.program) + " -> " + out.output);
            std::vector<std::string> args = p.args;
            if (out.output == self) args[0] = dir_.P(self);
            std::replace(args.begin(), args.end(), std::string("OUT"), dir_.P(out.output));
            const cmdcheck::Outcome o = Run(args);
            ExpectRefused(o, {out.output});
            EXPECT_TRUE(std::any_of(out.reasons.begin(), out.reasons.end(), [&](auto& r) {
                return o.text.find(r) != std::string::npos;
            })) << o.text;
            ExpectInputsAndSpecialFilesKept();
            EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
            EXPECT_TRUE(fs::is_symlink(dir_ / "dangling")) << "the link was replaced";
            EXPECT_TRUE(fs::is_symlink(dir_ / "loop")) << "the looping link was replaced";
            EXPECT_FALSE(fs::exists(dir_ / "gone")) << "a file was made where the link points";
            EXPECT_EQ(Read(dir_ / self), selfBytes) << "the program was replaced";
        }
        // "-" is standard output to a user, never a file of that name.
        SCOPED_TRACE(std::string(p.program) + " -> -");
        std::vector<std::string> args = p.args;
        std::replace(args.begin(), args.end(), std::string("OUT"), std::string("-"));
        const cmdcheck::Outcome o = Run(args);
        ExpectRefused(o, {});
        EXPECT_TRUE(o.text.find("standard output is not an output") != std::string::npos ||
                    o.text.find("needs at least 3 characters") != std::string::npos)
            << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "-"));
        ExpectInputsAndSpecialFilesKept();
    }
}

// A work folder, where each run's folder is made and the engine folder
// copied into it, is neither that engine folder nor inside it: the engine
// folder would take copies of itself until the names grow too long. Refused
// before anything is made, the engine folder as it was; one that holds the
// engine folder beside its runs is taken.
TEST_F(Rules, AWorkFolderLiesApartFromTheEngineFolderItCopies) {
    fs::create_directories(dir_ / "outer");
    fs::copy(dir_ / "engine", dir_ / "outer" / "engine", fs::copy_options::recursive);
    const struct {
        const char* program;
        std::vector<std::string> args;  // ENGINE and WORK stand for the folders
    } programs[] = {
        {"recording-report",
         {RECORDING_REPORT_EXE, "--modes", "aided", "--ephemeris", "$nav.22n", "--engine", "ENGINE",
          "--work", "WORK", "$recs"}},
        {"sky-sweep",
         {SKY_SWEEP_EXE, "--cases", "0", "--seconds", "2", "--modes", "aided", "--ephemeris",
          "$nav.22n", "--engine", "ENGINE", "--work", "WORK"}},
    };
    const struct {
        const char* engine;
        const char* work;
        const char* says;
    } folders[] = {
        {"engine", "engine", "is the engine folder"},
        {"engine", "engine/runs", "lies inside the engine folder"},
        {"engine", "engine/../engine/", "is the engine folder"},
    };
    for (const auto& p : programs) {
        for (const auto& f : folders) {
            SCOPED_TRACE(std::string(p.program) + " --engine " + f.engine + " --work " + f.work);
            const auto before = cmdcheck::Listing(dir_ / f.engine);
            std::vector<std::string> args = p.args;
            std::replace(args.begin(), args.end(), std::string("ENGINE"), dir_.P(f.engine));
            std::replace(args.begin(), args.end(), std::string("WORK"), dir_.P(f.work));
            const cmdcheck::Outcome o = Run(args);
            EXPECT_EQ(o.status, 2) << o.text;
            EXPECT_NE(o.text.find("work folder " + dir_.P(f.work) + " " + f.says),
                      std::string::npos)
                << o.text;
            EXPECT_EQ(cmdcheck::Listing(dir_ / f.engine), before);
        }
    }
    // Beside the runs it is an engine folder like any other.
    const cmdcheck::Outcome o =
        Run({RECORDING_REPORT_EXE, "--modes", "aided", "--ephemeris", "$nav.22n", "--engine",
             "$outer/engine", "--work", "$outer", "$recs"});
    EXPECT_EQ(o.status, 0) << o.text;
}

// What should be a file is one: a FIFO is never waited on, a device never
// read; a file too large to be read whole is refused before it is read.
TEST_F(Rules, AnInputIsARegularFileOfASizeTheProgramReads) {
    const struct {
        const char* program;
        std::vector<std::string> args;  // IN stands for the input
    } programs[] = {
        {"romcrc", {ROMCRC_EXE, "-n", "IN"}},
        {"BROV_V7 -cfg", {brov7_, "-totalbin", "$boot.rom", "-o", "$t.bin", "-cfg", "IN"}},
        {"BROV_V7 input", {brov7_, "-totalbin", "IN", "-o", "$t.bin"}},
        {"BROV_V6 -ini", {BROV_V6_EXE, "-ini", "IN"}},
        {"fatimage", {FATIMAGE_EXE, "IN", "$out.fai"}},
        {"gpssim-sky", Sky({"IN", "$out.iq1"})},
        {"navreport", {NAVREPORT_EXE, "--rinex", "IN"}},
        {"iq1conv", {IQ1CONV_EXE, "--quiet", "IN", "$out.raw"}},
        {"recording-report capture",
         {RECORDING_REPORT_EXE, "--summary", "IN", "--recording", "$recs/rec.iq1"}},
        {"recording-report truth",
         {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$recs/rec.iq1",
          "--truth", "IN"}},
        {"recording-report ephemeris",
         {RECORDING_REPORT_EXE, "--ephemeris", "IN", "--work", "$work", "$recs"}},
        {"satengine-host", {SATENGINE_HOST_EXE, "--recording", "IN", "$engine"}},
        {"brov7-download", {BROV7_DOWNLOAD_EXE, "--project", "IN"}},
    };
    for (const auto& p : programs) {
        for (const char* input : {"fifo", "device"}) {
            SCOPED_TRACE(std::string(p.program) + " <- " + input);
            std::vector<std::string> args = p.args;
            std::replace(args.begin(), args.end(), std::string("IN"), dir_.P(input));
            const cmdcheck::Outcome o = Run(args);
            ExpectRefused(o, {input});
            EXPECT_TRUE(o.text.find("not a file") != std::string::npos ||
                        o.text.find("not a regular file") != std::string::npos)
                << o.text;
            ExpectInputsAndSpecialFilesKept();
            EXPECT_FALSE(fs::exists(dir_ / "t.bin") || fs::exists(dir_ / "out.fai") ||
                         fs::exists(dir_ / "out.iq1") || fs::exists(dir_ / "out.raw"));
        }
    }
    // A file that another names or that a folder holds by its name is one
    // too: a FIFO there once held each of these for good, before a line.
    fs::create_directories(dir_ / "fiforecs");
    fs::copy_file(dir_ / "recs" / "rec.iq1", dir_ / "fiforecs" / "rec.iq1");
    ASSERT_EQ(mkfifo(dir_.P("fiforecs/README.md").c_str(), 0600), 0);
    Write(dir_ / "fifo-project.ini",
          "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" + dir_.P("fifo") + "\n");
    fs::create_directories(dir_ / "store" / "A");
    ASSERT_EQ(mkfifo(dir_.P("store/A/nand.bin").c_str(), 0600), 0);
    // The V6 window reads its kernel's size as it opens: a FIFO there held
    // it before it stood.
    Write(dir_ / "fifo-v6.ini",
          "[Host Section]\nBROV Working Mode=1\nLINUX Rom File Name=" + dir_.P("fifo") +
              "\nLINUX Kernel Image Path=" + dir_.P("fifo") + "\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string fifo;
        // A window: it must stand (a click on no button says so), then is stopped.
        bool window = false;
    } named[] = {
        {"recording-report, the recordings' README",
         {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$fiforecs/rec.iq1"},
         "fiforecs/README.md"},
        {"brov7-download, a listed file",
         {BROV7_DOWNLOAD_EXE, "--project", "$fifo-project.ini"},
         "fifo"},
        {"usbdevsim, a store's file",
         {USBDEVSIM_EXE, "--root", "$usb", "--store", "$store", "--port", "A"},
         "store/A/nand.bin"},
        {"BROV_V6, its kernel", {BROV_V6_EXE, "-ini", "$fifo-v6.ini"}, "fifo", true},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.program);
        if (n.window) {
            cmdcheck::Options options;
            options.env = {"NV_UI_CLICKS=65535@0"};
            options.stopWhen = "NV_UI_CLICKS: 65535 not found";
            const cmdcheck::Outcome o = Run(n.args, options);
            EXPECT_NE(o.text.find(options.stopWhen), std::string::npos) << o.text;
            EXPECT_TRUE(fs::is_fifo(dir_ / n.fifo)) << "the FIFO was replaced";
            continue;
        }
        const cmdcheck::Outcome o = Run(n.args);
        ExpectRefused(o, {dir_.P(n.fifo) + ": a FIFO, not a file"});
        EXPECT_TRUE(fs::is_fifo(dir_ / n.fifo)) << "the FIFO was replaced";
    }
    // A sparse file larger than the ROM's 32-bit size word.
    {
        const int fd = open(dir_.P("huge.rom").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
        close(fd);
        const cmdcheck::Outcome o = Run({ROMCRC_EXE, "-n", dir_.P("huge.rom")});
        ExpectRefused(o, {"huge.rom", "more than"});
        EXPECT_EQ(fs::file_size(dir_ / "huge.rom"), uintmax_t(5) << 30);
    }
    // A 2 GB sparse file where a text file belongs: refused by its size at
    // once, never read into memory line by line.
    {
        const int fd = open(dir_.P("huge.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(2) << 30), 0);
        close(fd);
    }
    const struct {
        const char* program;
        std::vector<std::string> args;  // IN stands for the text file
        std::string says;
    } texts[] = {
        {"recording-report capture",
         {RECORDING_REPORT_EXE, "--summary", "IN", "--recording", "$recs/rec.iq1"},
         "more than"},
        {"recording-report truth",
         {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$recs/rec.iq1",
          "--truth", "IN"},
         "more than"},
        {"recording-report peer",
         {RECORDING_REPORT_EXE, "--peer", "IN", "--work", "$work", "$recs"},
         "more than"},
        {"recording-report ephemeris",
         {RECORDING_REPORT_EXE, "--ephemeris", "IN", "--work", "$work", "$recs"},
         "more than"},
        {"navreport", {NAVREPORT_EXE, "--rinex", "IN"}, "more than"},
        {"navreport tracking",
         {NAVREPORT_EXE, "--rinex", "$nav.22n", "--tracking", "IN"},
         "more than"},
        {"gpssim-sky", Sky({"IN", "$out.iq1"}), "more than"},
        {"sky-sweep",
         {SKY_SWEEP_EXE, "--ephemeris", "IN", "--cases", "0", "--work", "$work"},
         "more than"},
        {"satengine-host",
         {SATENGINE_HOST_EXE, "--ephemeris", "IN", "--position", "46.5,6.6,500", "--week", "2190",
          "--tow", "554400", "--seconds", "1", "$engine"},
         "more than"},
        {"fatimage", {FATIMAGE_EXE, "IN", "$out.fai"}, "more than"},
        {"BROV_V7 -cfg",
         {brov7_, "-totalbin", "$boot.rom", "-o", "$t.bin", "-cfg", "IN"},
         "more than"},
        {"BROV_V6 -ini", {BROV_V6_EXE, "-ini", "IN"}, "more than"},
        {"brov7-download", {BROV7_DOWNLOAD_EXE, "--project", "IN"}, "more than"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(std::string(t.program) + " <- a 2 GB sparse file");
        std::vector<std::string> args = t.args;
        std::replace(args.begin(), args.end(), std::string("IN"), dir_.P("huge.txt"));
        const cmdcheck::Outcome o = Run(args);
        ExpectRefused(o, {"huge.txt", t.says});
        EXPECT_FALSE(fs::exists(dir_ / "t.bin") || fs::exists(dir_ / "out.fai") ||
                     fs::exists(dir_ / "out.iq1"));
    }
    EXPECT_EQ(fs::file_size(dir_ / "huge.txt"), uintmax_t(2) << 30);
}

// Numbers are read whole, finite and in range, and the message names the option.
TEST_F(Rules, ANumberIsWholeFiniteAndInRange) {
    const struct {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {
        {{kSky, "--position", "nan,nan,nan", "--week", "2190", "--tow", "0", "$nav.22n",
          "$out.iq1"},
         "--position latitude"},
        {{kSky, "--position", "0,nan,0", "--week", "2190", "--tow", "0", "$nav.22n", "$out.iq1"},
         "--position longitude"},
        {{kSky, "--position", "91,0,0", "--week", "2190", "--tow", "0", "$nav.22n", "$out.iq1"},
         "--position latitude"},
        {Sky({"--cn0", "nan", "$nav.22n", "$out.iq1"}), "--cn0"},
        {Sky({"--cn0", "1e308", "$nav.22n", "$out.iq1"}), "--cn0"},
        {Sky({"--mask", "nan", "$nav.22n", "$out.iq1"}), "--mask"},
        {Sky({"--week", "2190.5", "$nav.22n", "$out.iq1"}), "--week"},
        {Sky({"--drift", "nan", "$nav.22n", "$out.iq1"}), "--drift"},
        {Sky({"--drift", "1e308", "$nav.22n", "$out.iq1"}), "--drift"},
        {Sky({"--drive", "25,nan", "$nav.22n", "$out.iq1"}), "--drive heading"},
        {Sky({"--drive", "0,90", "$nav.22n", "$out.iq1"}), "--drive speed"},
        {Sky({"--drive", "25", "$nav.22n", "$out.iq1"}), "--drive"},
        {{SKY_SWEEP_EXE, "--drifts", "0,nan", "--work", "$work"}, "--drifts"},
        {{SKY_SWEEP_EXE, "--drifts", "1,,2", "--work", "$work"}, "--drifts"},
        {{SKY_SWEEP_EXE, "--drifts", "0.5,0.5", "--work", "$work"}, "--drifts"},
        {{SKY_SWEEP_EXE, "--drifts", "0,", "--work", "$work"}, "--drifts"},
        {{SKY_SWEEP_EXE, "--speeds", "25,nan", "--work", "$work"}, "--speeds"},
        {{SKY_SWEEP_EXE, "--speeds", "0", "--work", "$work"}, "--speeds"},
        {{SKY_SWEEP_EXE, "--speeds", "40,40", "--work", "$work"}, "--speeds"},
        {{SKY_SWEEP_EXE, "--speeds", "40", "--cases", "0", "--work", "$work"}, "--speeds"},
        {{SKY_SWEEP_EXE, "--drift-in", "boards", "--work", "$work"}, "--drift-in"},
        {{SKY_SWEEP_EXE, "--modes", "aided,aided", "--work", "$work"}, "--modes"},
        {{SKY_SWEEP_EXE, "--moved-by", "0.3,nan", "--modes", "next-hot", "--work", "$work"},
         "--moved-by"},
        {{SKY_SWEEP_EXE, "--moved-by", "0.7,0.7", "--modes", "next-hot", "--work", "$work"},
         "--moved-by"},
        // A moved crystal changes only the next hot start: without it the
        // option would quietly do nothing.
        {{SKY_SWEEP_EXE, "--moved-by", "0.7", "--modes", "hot", "--work", "$work"},
         "--moved-by: only with the next-hot start"},
        {{NAVREPORT_EXE, "--week", "abc"}, "--week"},
        {{NAVREPORT_EXE, "--start", "abc"}, "--start"},
        {{NAVREPORT_EXE, "--hours", "nan"}, "--hours"},
        {{NAVREPORT_EXE, "--hours", "1e30"}, "--hours"},
        {{NAVREPORT_EXE, "--step-deg", "1e-300"}, "--step-deg"},
        {{NAVREPORT_EXE, "--step-deg", "nan"}, "--step-deg"},
        {{SATENGINE_HOST_EXE, "--week", "99999999999999", "$engine"}, "99999999999999"},
        {{SATENGINE_HOST_EXE, "--drift", "nan", "$engine"}, "--drift"},
        {{BITSYNC_SWEEP_EXE, "--sigma", "nan"}, "--sigma"},
        {{BITSYNC_SWEEP_EXE, "--seeds", "2.5"}, "--seeds"},
        {{RECORDING_REPORT_EXE, "--offset", "nan", "$recs"}, "--offset"},
        {{IQ1CONV_EXE, "--week", "2190.5", "--tow", "0", "$in.iq1", "$out.raw"}, "--week"},
        {{BROV7_DOWNLOAD_EXE, "--ports", "nan", "--project", "$project.ini"}, "--ports"},
        // Skies: one range, gpssim-sky's, wherever a sky is given.
        {{SKY_SWEEP_EXE, "--sky", "46,7,0,554400,nan"}, "--sky CN0: nan is not a finite number"},
        {{SKY_SWEEP_EXE, "--sky", "46,7,0,554400,101"}, "--sky CN0: 101 lies outside 0 to 100"},
        {Sky({"--cn0", "101", "$nav.22n", "$out.iq1"}), "--cn0: 101 lies outside 0 to 100"},
        {Sky({"--front-end", "5e5,", "$nav.22n", "$out.iq1"}), "--front-end"},
        {{SKY_SWEEP_EXE, "--front-end", "10", "--work", "$work"}, "--front-end"},
        // A report of hours needs at least one, in the file's days.
        {{NAVREPORT_EXE, "--hours", "0.5"}, "--hours: \"0.5\" is not a whole number"},
        {{NAVREPORT_EXE, "--week", "1024", "--rinex", "$nav.22n"},
         "holds no ephemeris within 2 h of week 1024"},
        {{NAVREPORT_EXE, "--week", "2190", "--start", "0", "--rinex", "$nav.22n"},
         "holds no ephemeris within 2 h of week 2190, 0 s"},
        // One sky twice would run in the same folders at once.
        {{SKY_SWEEP_EXE, "--cases", "0,0", "--jobs", "2"}, "--cases: sky"},
        {{USBDEVSIM_EXE, "--root", "$usb", "--port", "A", "--personality", "bootrom", "--cpu-class",
          "5"},
         "--cpu-class 5 lies outside 1 to 2 for bootrom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, {c.option});
        EXPECT_FALSE(fs::exists(dir_ / "out.iq1") || fs::exists(dir_ / "out.raw"));
    }
    // A time that the same tool would refuse to read back is never written.
    Write(dir_ / "long.iq1", std::string(256 * 1001, '\x5A'));
    const cmdcheck::Outcome o = Run({IQ1CONV_EXE, "--quiet", "--week", "2920", "--tow", "604799.5",
                                     "--skip-ms", "1000", "$long.iq1", "$out.raw"});
    ExpectRefused(o, {"out.raw", "2921"});
    EXPECT_FALSE(fs::exists(dir_ / "out.raw"));
    EXPECT_FALSE(fs::exists(dir_ / "out.raw.time"));
}

// Hex after 0x is taken where a value is an id, a mask or a code that users
// write in hex (message ids, USB ids); counts, sizes and times are decimal,
// and a leading 0 never means octal.
TEST_F(Rules, HexIsTakenOnlyWhereAValueIsAnId) {
    fs::create_directories(dir_ / "dev");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } decimal[] = {
        {Sky({"--seconds", "0x10", "$nav.22n", "$out.iq1"}), "--seconds: \"0x10\" is not a whole"},
        {{NAVREPORT_EXE, "--hours", "0x10"}, "--hours: \"0x10\" is not a whole number"},
        {{NAVREPORT_EXE, "--step-deg", "0x10"}, "--step-deg: \"0x10\" is not a number"},
        {{IQ1CONV_EXE, "--skip-ms", "0x10", "$in.iq1", "$out.raw"}, "--skip-ms: \"0x10\""},
        {{USBDEVSIM_EXE, "--root", "$usb", "--port", "A", "--delay", "0x10"}, "--delay: \"0x10\""},
        {{SNAP_SWEEP_EXE, "--cn0", "0x10"}, "--cn0 wants"},
        {{SKY_SWEEP_EXE, "--seconds", "0x10"}, "--seconds 0x10"},
        {{DEVMSG_EXE, "--device-root", "$dev", "--count", "0x2", "listen", "0x8001"}, "--count"},
        {{RECORDING_REPORT_EXE, "--offset", "0x10", "$recs"}, "--offset: \"0x10\""},
        {{SATENGINE_HOST_EXE, "--week", "0x10", "$engine"}, "--week"},
    };
    for (const auto& c : decimal) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        ExpectRefused(Run(c.args), {c.says});
        EXPECT_FALSE(fs::exists(dir_ / "out.iq1") || fs::exists(dir_ / "out.raw"));
    }
    const struct {
        std::vector<std::string> args;
        std::string says;
    } ids[] = {
        {{DEVMSG_EXE, "--device-root", "$dev", "broadcast", "0x10"}, "0x0010 reached 0 windows"},
        {{DEVMSG_EXE, "--device-root", "$dev", "broadcast", "010"}, "0x000A reached 0 windows"},
        {{DEVMSG_EXE, "--device-root", "$dev", "broadcast", "0x8001", "0x10", "16"},
         "0x8001 reached 0 windows"},
        {{KVNHID_CAT_EXE, "--device-root", "$dev", "--fake", "--msg-id", "0x8001"}, "detached"},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.args[3] + " " + c.args[4]);
        const cmdcheck::Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
    }
}

// Every program refuses what it does not know, and --help ends with 0 and
// gives the exit statuses.
TEST_F(Rules, UnknownOptionsAndStrayArgumentsAreRefusedAndHelpGivesTheStatuses) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{ROMCRC_EXE, "-n", "$boot.rom", "-V", "__BN"}, "\"-V\" is not an option"},
        {{ROMCRC_EXE, "-n", "$boot.rom", "-z"}, "\"-z\" is not an option"},
        {{ROMCRC_EXE, "-n", "$boot.rom", "stray"}, "\"stray\" is not an option"},
        {{brov7_, "-totalbin", "$boot.rom", "-bogus", "-o", "$t.bin"}, "-bogus"},
        {{BROV_V6_EXE, "--bogus"}, "Usage"},
        {{FATIMAGE_EXE, "--bogus", "$plan.ini"}, "--bogus"},
        {{FATIMAGE_EXE, "$plan.ini", "$a.fai", "stray"}, "too many"},
        {Sky({"--bogus", "1", "$nav.22n", "$out.iq1"}), "--bogus"},
        {Sky({"$nav.22n", "$out.iq1", "stray"}), "NAVFILE and OUTPUT"},
        {{NAVREPORT_EXE, "--bogus"}, "--bogus"},
        {{NAVREPORT_EXE, "stray"}, "stray"},
        {{IQ1CONV_EXE, "--bogus", "$in.iq1", "$out.raw"}, "--bogus"},
        {{IQ1CONV_EXE, "$in.iq1", "$out.raw", "stray"}, "too many"},
        {{RECORDING_REPORT_EXE, "--bogus"}, "--bogus"},
        {{RECORDING_REPORT_EXE, "$recs", "$work"}, "a second FOLDER"},
        {{RECORDING_REPORT_EXE, "--recording", "$recs/rec.iq1", "$recs"}, "--summary"},
        {{SATENGINE_HOST_EXE, "--bogus"}, "--bogus"},
        {{SATENGINE_HOST_EXE, "--recording", "$recs/rec.iq1", "--clock", "lockstep", ""},
         "empty name"},
        {{SATENGINE_HOST_EXE, "$engine", "$work"}, "a second ENGINE_FOLDER"},
        {{DEVMSG_EXE, "--bogus", "broadcast", "FOO"}, "--bogus"},
        {{DEVMSG_EXE, "--device-root", "$nope", "broadcast", "FOO"}, "nope: no such folder"},
        {{KVNHID_CAT_EXE, "--bogus"}, "--bogus"},
        {{BITSYNC_SWEEP_EXE, "--bogus"}, "unknown option --bogus"},
        {{BROV7_DOWNLOAD_EXE, "--project"}, "--project needs a value"},
        {{BROV7_DOWNLOAD_EXE, "--bogus"}, "--bogus"},
        {{BROV7_DOWNLOAD_EXE, "--project", "$project.ini", "stray"}, "stray"},
        {{SAVEGPX_TAKER_EXE, "--bogus"}, "--bogus"},
        // An empty value is refused, never taken as the default.
        {{SATENGINE_HOST_EXE, "--port-link", "", "--seconds", "1", "$engine"}, "--port-link"},
        {{SATENGINE_HOST_EXE, "--device-root", "", "--seconds", "1", "$engine"}, "--device-root"},
        {{DEVMSG_EXE, "--device-root", "", "broadcast", "FOO"}, "--device-root"},
        {{VIEWER_EXE, "--device-root", ""}, "--device-root: the value is empty"},
        {{brov7_, "-totalbin", "$boot.rom", "-o", "$t.bin", "-cfg", ""},
         "-cfg: the value is empty"},
        {{DIAGNOSTIC_EXE, "--device-root", ""}, "--device-root"},
        {{POWERPROBE_EXE, "--device-root", ""}, "--device-root"},
        {{SKY_SWEEP_EXE, "--cases", "", "--work", "$work"}, "--cases"},
        {{USBDEVSIM_EXE, "--root", "", "--port", "A"}, "--root"},
        {{SNAP_SWEEP_EXE, "--bogus"}, "--bogus"},
        {{STCNC_SWEEP_EXE, "--bogus"}, "--bogus"},
        {{KVNHID_CAT_EXE, "--match", ""}, "--match: the value is empty"},
        {{SATENGINE_HOST_EXE, "--tow", "", "$engine"}, "--tow needs the seconds of the week"},
        {Sky({"--cn0", "", "$nav.22n", "$out.iq1"}), "--cn0: the value is empty"},
        {{IQ1CONV_EXE, "--week", "2190", "--tow", "", "$in.iq1", "$out.raw"},
         "--tow: the value is empty"},
        {{NAVREPORT_EXE, "--rinex", ""}, "--rinex: the value is empty"},
        {{IQ1CONV_EXE, "--quiet", "$in.iq1", ""}, "(empty name)"},
        {{FATIMAGE_EXE, "$plan.ini", ""}, "OUTPUT is an empty name"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, {c.says});
        ExpectInputsAndSpecialFilesKept();
        EXPECT_FALSE(fs::exists(dir_ / "t.bin") || fs::exists(dir_ / "a.fai"));
    }
    for (const std::string exe :
         {ROMCRC_EXE,         brov7_.c_str(),    BROV_V6_EXE,    FATIMAGE_EXE,
          GPSSIM_SKY_EXE,     NAVREPORT_EXE,     IQ1CONV_EXE,    RECORDING_REPORT_EXE,
          SATENGINE_HOST_EXE, DEVMSG_EXE,        KVNHID_CAT_EXE, BITSYNC_SWEEP_EXE,
          BROV7_DOWNLOAD_EXE, SAVEGPX_TAKER_EXE, SNAP_SWEEP_EXE, STCNC_SWEEP_EXE,
          SKY_SWEEP_EXE,      USBDEVSIM_EXE,     VIEWER_EXE,     DIAGNOSTIC_EXE,
          POWERPROBE_EXE}) {
        SCOPED_TRACE(exe);
        const cmdcheck::Outcome o = Run({exe, "--help"});
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_NE(Lower(o.text).find("exit status"), std::string::npos) << o.text;
        // Help that cannot be written is a failure too.
        cmdcheck::Options full;
        full.standardOutput = "/dev/full";
        EXPECT_EQ(Run({exe, "--help"}, full).status, 1);
    }
}

// A failure is never reported as success: a full standard output, a run of
// the report's engine host that failed, a folder another run holds.
TEST_F(Rules, EveryFailureExitsNonZero) {
    cmdcheck::Options full;
    full.standardOutput = "/dev/full";
    {
        SCOPED_TRACE("romcrc to a full device");
        const cmdcheck::Outcome o = Run({ROMCRC_EXE, "-n", "$boot.rom"}, full);
        ExpectRefused(o, {"standard output cannot be written"});
    }
    {
        SCOPED_TRACE("recording-report --summary to a full device");
        const cmdcheck::Outcome o = Run(
            {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$recs/rec.iq1"},
            full);
        ExpectRefused(o, {"standard output cannot be written"});
    }
    {
        SCOPED_TRACE("devmsg listen to a full device");
        // Posts until the listener's window is there.
        fs::create_directories(dir_ / "dev");
        std::atomic<bool> ended{false};
        std::thread poster([&] {
            while (!ended && Run({DEVMSG_EXE, "--device-root", "$dev", "post", "devmsg listen",
                                  "0x8002", "1", "2"})
                                     .status != 0)
                usleep(10000);
        });
        const cmdcheck::Outcome o =
            Run({DEVMSG_EXE, "--device-root", "$dev", "listen", "0x8002"}, full);
        ended = true;
        poster.join();
        ExpectRefused(o, {"standard output cannot be written"});
    }
    {
        SCOPED_TRACE("kvnhid-cat to a full device");
        // The fake device sends nothing: nothing failed to be written.
        const cmdcheck::Outcome o =
            Run({KVNHID_CAT_EXE, "--device-root", "$windows", "--fake"}, full);
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_NE(o.text.find("detached"), std::string::npos) << o.text;
    }
    // A host that fails or crashes fails the report or sweep that ran it,
    // also where the sky has too few satellites for any goal to apply.
    Write(dir_ / "crash.sh", "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(dir_ / "crash.sh", fs::perms::owner_all);
    const struct {
        const char* program;
        std::vector<std::string> args;  // HOST stands for the host
        std::string failed;             // names the host's end, STATUS its status
    } hosts[] = {
        {"recording-report",
         {RECORDING_REPORT_EXE, "--modes", "aided", "--ephemeris", "$nav.22n", "--host", "HOST",
          "--work", "$work", "$recs"},
         "exit STATUS"},
        {"sky-sweep, a sky of no detectable satellite",
         {SKY_SWEEP_EXE, "--sky", "46,7,0,554400,30", "--seconds", "2", "--modes",
          "aided,autonomous", "--ephemeris", "$nav.22n", "--host", "HOST", "--work", "$work"},
         "the host stopped with status STATUS"},
    };
    for (const auto& h : hosts) {
        for (const auto& [host, status] :
             {std::pair<std::string, int>{"/bin/false", 1}, {dir_.P("crash.sh"), 128 + SIGSEGV}}) {
            SCOPED_TRACE(std::string(h.program) + " run by " + host);
            std::vector<std::string> args = h.args;
            std::replace(args.begin(), args.end(), std::string("HOST"), host);
            std::string says = h.failed;
            says.replace(says.find("STATUS"), 6, std::to_string(status));
            const cmdcheck::Outcome o = Run(args);
            ExpectRefused(o, {says});
        }
    }
    // Folders that one run writes are held by it: a second run names the holder.
    toolfiles::FolderLock held;
    std::string why;
    const std::string me = " (process " + std::to_string(getpid()) + ")";
    for (const char* folder : {"engine", "work"}) {
        ASSERT_TRUE(held.Take(dir_.P(folder), "test", &why)) << why;
        const struct {
            std::vector<std::string> args;
        } cases[] = {
            {{SATENGINE_HOST_EXE, "--seconds", "1", "$engine"}},
            {{RECORDING_REPORT_EXE, "--modes", "aided", "--ephemeris", "$nav.22n", "--work",
              "$work", "$recs"}},
        };
        const auto& c = cases[std::string(folder) == "engine" ? 0 : 1];
        SCOPED_TRACE(c.args[0]);
        const cmdcheck::Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 2) << o.text;
        EXPECT_NE(o.text.find(dir_.P(folder) + ": in use by"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(me), std::string::npos) << o.text;
    }
    // The viewer's handover of records below a device root: a second taker
    // would take some of them into another file.
    {
        SCOPED_TRACE("savegpx-taker");
        fs::create_directories(dir_ / "dev" / "Windows");
        toolfiles::LockBeside handover;
        ASSERT_TRUE(handover.Take(dir_.P("dev/Windows/SaveGpxFile.txt"), &why)) << why;
        const cmdcheck::Outcome o = Run({SAVEGPX_TAKER_EXE, "--device-root", "$dev", "$taken.bin"});
        EXPECT_EQ(o.status, 1) << o.text;
        EXPECT_NE(o.text.find("SaveGpxFile.txt: in use by"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(me), std::string::npos) << o.text;
    }
    // The loop ended holding the work folder.
    const cmdcheck::Outcome o =
        Run({BROV7_DOWNLOAD_EXE, "--project", "$project.ini", "--log-folder", "$work"});
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("in use by"), std::string::npos) << o.text;
}

// SIGINT, SIGTERM or SIGHUP in the middle of a run ends it; what it had not
// finished is gone and older outputs stay whole.
TEST_F(Rules, SigtermMidRunLeavesOnlyWholeFiles) {
    // Programs that make recordings, stopped by each of the signals a user
    // or a closed terminal sends once a recording's temporary exists.
    const struct {
        const char* program;
        std::vector<std::string> args;
        fs::path folder;                   // where the outputs go
        std::vector<std::string> outputs;  // older files that must stay whole
    } programs[] = {
        {"gpssim-sky",
         {kSky, "--position", "46.5,6.6,500", "--week", "2190", "--tow", "523800", "--seconds",
          "20", "$nav.22n", "$out.iq1"},
         dir_.path(),
         {"out.iq1", "out.iq1.time", "out.truth.csv"}},
        // The sweep makes its skies' recordings itself, in its work folder.
        {"sky-sweep",
         {SKY_SWEEP_EXE, "--cases", "0", "--seconds", "20", "--modes", "aided", "--ephemeris",
          "$nav.22n", "--work", "$work"},
         dir_ / "work",
         {}},
    };
    for (const auto& p : programs) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(p.program) + " " + strsignal(signal));
            for (const std::string& name : p.outputs) Write(p.folder / name, "older");
            const auto before = cmdcheck::Listing(p.folder);
            cmdcheck::Options stop;
            stop.stopSignal = signal;
            // Once a recording's temporary exists, the long part is under way.
            const fs::path folder = p.folder;
            stop.stopOnEvent = [folder] {
                for (const std::string& name : cmdcheck::Listing(folder))
                    if (name[0] == '.' && name.find(".iq1.") != std::string::npos &&
                        name.find(".lock") == std::string::npos)
                        return true;
                return false;
            };
            const cmdcheck::Outcome o = Run(p.args, stop);
            EXPECT_EQ(o.status, 128 + signal) << o.text;
            for (const std::string& name : p.outputs)
                EXPECT_EQ(Read(p.folder / name), "older") << name;
            EXPECT_EQ(cmdcheck::Listing(p.folder), before) << "left behind in " << p.folder;
            ExpectInputsAndSpecialFilesKept();
        }
    }
    {
        SCOPED_TRACE("bitsync-sweep");
        cmdcheck::Options stop;
        stop.stopSignal = SIGTERM;
        stop.stopWhen = "cn0";
        const cmdcheck::Outcome o = Run({BITSYNC_SWEEP_EXE, "--seeds", "100000"}, stop);
        EXPECT_EQ(o.status, 128 + SIGTERM) << o.text;
    }
    {
        SCOPED_TRACE("recording-report");
        // A sky of 20 s played at its own pace: the stop lands well before its end.
        fs::create_directories(dir_ / "long");
        // Making it is the set-up, not the rule under test, and takes a minute
        // or more in a sanitizer's build: only a real hang may fail it here.
        cmdcheck::Options make;
        make.limit = std::chrono::minutes(15);
        const cmdcheck::Outcome sky =
            Run({kSky, "--position", "46.5,6.6,500", "--week", "2190", "--tow", "523800",
                 "--seconds", "20", "$nav.22n", "$long/sky.iq1"},
                make);
        ASSERT_EQ(sky.status, 0) << sky.text;
        cmdcheck::Options stop;
        stop.stopSignal = SIGTERM;
        // Once its host has linked the engine's port, a run is under way.
        const fs::path run = dir_ / "work" / "sky-autonomous";
        stop.stopOnEvent = [run] { return fs::is_symlink(run / "gps0"); };
        const cmdcheck::Outcome o =
            Run({RECORDING_REPORT_EXE, "--modes", "autonomous", "--clock", "playback", "--speed",
                 "1", "--ephemeris", "$nav.22n", "--work", "$work", "$long"},
                stop);
        EXPECT_EQ(o.status, 128 + SIGTERM) << o.text;
        // The host goes with it: it stops its engine and lets go of the folder.
        toolfiles::FolderLock engine;
        std::string why;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!engine.Take((run / "engine").string(), "test", &why) &&
               std::chrono::steady_clock::now() < end)
            usleep(20000);
        const std::string log = Read(run / "host.log");
        EXPECT_NE(log.find(std::string(strsignal(SIGTERM)) + ", stopping the engine"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("engine stopped"), std::string::npos) << log;
    }
    // A closed terminal (SIGHUP) stops a long-running program as SIGTERM does,
    // also while the host holds its clock for a reader of its port: the
    // wait ends at the signal, not when its time is up.
    const struct {
        const char* stage;
        std::vector<std::string> args;
        const char* under;  // printed once the stage is under way
    } stages[] = {
        {"running", {SATENGINE_HOST_EXE, "$engine"}, "running;"},
        {"waiting for a reader",
         {SATENGINE_HOST_EXE, "--clock", "lockstep", "--wait-reader", "3600", "--recording",
          "$recs/rec.iq1", "$engine"},
         "satengine-host: virtual port "},
    };
    for (const auto& stage : stages) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string("satengine-host ") + stage.stage + " " + strsignal(signal));
            cmdcheck::Options stop;
            stop.stopSignal = signal;
            stop.stopWhen = stage.under;
            const cmdcheck::Outcome o = Run(stage.args, stop);
            EXPECT_EQ(o.status, 0) << o.text;
            EXPECT_NE(o.text.find("engine stopped"), std::string::npos) << o.text;
            EXPECT_EQ(o.text.find("no application opened the virtual port"), std::string::npos)
                << o.text;
        }
    }
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(std::string("usbdevsim ") + strsignal(signal));
        cmdcheck::Options stop;
        stop.stopSignal = signal;
        stop.stopWhen = "Ctrl-C stops";
        const cmdcheck::Outcome o = Run({USBDEVSIM_EXE, "--root", "$usb", "--port", "A"}, stop);
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_NE(o.text.find("usbdevsim: stopped"), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "usb" / "A")) << "the device folder went with it";
    }
}

// Outputs that belong together are put in place together: a signal that
// lands as the second of them is renamed (injected there by strace) leaves
// them all old or all new, never a recording paired with another's sidecars.
TEST_F(Rules, ASignalAmongTheRenamesLeavesOutputsOfOneRun) {
    const char* kStrace = "/usr/bin/strace";
    if (access(kStrace, X_OK) != 0 ||
        cmdcheck::Run({kStrace, "-o", "/dev/null", "/bin/true"}, dir_.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here (scripts/setup.sh)";
    const char* names[] = {"out.iq1", "out.iq1.time", "out.truth.csv"};
    for (const char* name : names) Write(dir_ / name, "older");
    std::vector<std::string> args = {
        kStrace, "-f",
        "-o",    "/dev/null",
        "-e",    "trace=rename,renameat,renameat2",
        "-e",    "inject=rename,renameat,renameat2:signal=SIGTERM:when=2"};
    const std::vector<std::string> sky = Sky({"$nav.22n", "$out.iq1"});
    args.insert(args.end(), sky.begin(), sky.end());
    const cmdcheck::Outcome o = Run(args);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.text;
    int older = 0;
    for (const char* name : names) older += Read(dir_ / name) == "older";
    EXPECT_TRUE(older == 0 || older == 3) << older << " of the three outputs are the older ones";
    ExpectInputsAndSpecialFilesKept();
}

// A data file and its sidecars belong to one run: while another run holds
// an output, a run onto it says who holds it and writes nothing.
TEST_F(Rules, ADataFileAndItsSidecarsBelongToOneRun) {
    const std::string me = "(process " + std::to_string(getpid()) + ")";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // the data file first
        const char* input;
    } programs[] = {
        {"gpssim-sky",
         Sky({"$nav.22n", "$out.iq1"}),
         {"out.iq1", "out.iq1.time", "out.truth.csv"},
         "nav.22n"},
        {"iq1conv",
         {IQ1CONV_EXE, "--quiet", "--week", "2190", "--tow", "0", "$in.iq1", "$out.raw"},
         {"out.raw", "out.raw.time"},
         "in.iq1"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        for (const std::string& name : p.outputs) Write(dir_ / name, "older");
        toolfiles::LockBeside held;
        std::string why;
        ASSERT_TRUE(held.Take(dir_.P(p.outputs[0]), &why)) << why;
        const cmdcheck::Outcome o = Run(p.args);
        ExpectRefused(o, {dir_.P(p.outputs[0]) + ": in use by ", me});
        for (const std::string& name : p.outputs) EXPECT_EQ(Read(dir_ / name), "older") << name;
        held.Release();
        ExpectInputsAndSpecialFilesKept();
        // The lock file's name on an input (a hard link): its bytes were
        // once emptied for the lock; refused, the input whole.
        const fs::path lock = dir_ / ("." + p.outputs[0] + ".lock");
        fs::create_hard_link(dir_ / p.input, lock);
        const cmdcheck::Outcome linkedLock = Run(p.args);
        ExpectRefused(linkedLock, {lock.string() + ": a file with another name (a hard link)"});
        for (const std::string& name : p.outputs) EXPECT_EQ(Read(dir_ / name), "older") << name;
        fs::remove(lock);
        ExpectInputsAndSpecialFilesKept();
        // Free again, the run writes them all.
        const cmdcheck::Outcome free = Run(p.args);
        EXPECT_EQ(free.status, 0) << free.text;
        for (const std::string& name : p.outputs) EXPECT_NE(Read(dir_ / name), "older") << name;
        // Written through a link, the sidecars go beside its target with the
        // data, never beside the link's name.
        fs::create_directories(dir_ / "kept");
        for (const std::string& name : p.outputs) {
            fs::rename(dir_ / name, dir_ / "kept" / name);
            Write(dir_ / "kept" / name, "older");
        }
        fs::create_symlink("kept/" + p.outputs[0], dir_ / p.outputs[0]);
        const cmdcheck::Outcome linked = Run(p.args);
        EXPECT_EQ(linked.status, 0) << linked.text;
        EXPECT_TRUE(fs::is_symlink(dir_ / p.outputs[0]));
        for (const std::string& name : p.outputs) {
            EXPECT_NE(Read(dir_ / "kept" / name), "older") << name << " kept older bytes";
            if (name != p.outputs[0]) {
                EXPECT_FALSE(fs::exists(dir_ / name)) << name << " was written beside the link";
            }
        }
        ExpectInputsAndSpecialFilesKept();
        fs::remove_all(dir_ / "kept");
        fs::remove(dir_ / p.outputs[0]);
    }
}

// On a full disk (here: no file may grow past 64 KiB) a run fails with the
// reason, the older output stays byte for byte and no temporary is left.
TEST_F(Rules, AFullDiskLeavesTheOlderOutput) {
    Write(dir_ / "big.rom", std::string(300 << 10, 'R'));
    Write(dir_ / "big.iq1", std::string(1 << 20, '\x5A'));
    fs::create_directories(dir_ / "big");
    Write(dir_ / "big" / "big.bin", std::string(200 << 10, 'b'));
    Write(dir_ / "big.ini", "[disk]\nname = USER\nsize_kb = 4096\n[partition 1]\nsource = big\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        std::vector<std::string> inputs;  // kept as they were too
    } programs[] = {
        {"romcrc", {ROMCRC_EXE, "-n", "$big.rom", "-o", "$out.rom"}, {"out.rom"}, {"big.rom"}},
        {"fatimage", {FATIMAGE_EXE, "$big.ini", "$out.fai"}, {"out.fai"}, {"big.ini"}},
        {"gpssim-sky",
         Sky({"$nav.22n", "$out.iq1"}),
         {"out.iq1", "out.iq1.time", "out.truth.csv"},
         {}},
        {"iq1conv",
         {IQ1CONV_EXE, "--quiet", "--week", "2190", "--tow", "0", "$big.iq1", "$out.raw"},
         {"out.raw", "out.raw.time"},
         {"big.iq1"}},
    };
    cmdcheck::Options full;
    full.fileSizeLimit = 64 << 10;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        std::map<std::string, std::string> before;
        for (const std::string& name : p.outputs) Write(dir_ / name, "older");
        for (const std::string& name : p.outputs) before[name] = Read(dir_ / name);
        for (const std::string& name : p.inputs) before[name] = Read(dir_ / name);
        const cmdcheck::Outcome o = Run(p.args, full);
        ExpectRefused(o, {"File too large"});
        for (const auto& [name, bytes] : before) EXPECT_EQ(Read(dir_ / name), bytes) << name;
        ExpectInputsAndSpecialFilesKept();
    }
}

// A disk that fills after a run's first outputs: a file a program keeps of
// a step that ran well (the sweep's capture of its host's port), or a
// folder it copies for the next step, that cannot be written fails the run,
// naming it, rather than being kept cut short or ending it in a crash.
TEST_F(Rules, AFullDiskAfterTheFirstOutputsFailsTheRun) {
    // The sky's recording is kept from an earlier sweep; the host plays it
    // by putting a long capture where its port's link goes.
    const std::string sky = "sky-46,7,0,554400,30-2s";
    Write(dir_ / "work" / (sky + ".iq1"), std::string(1024, '\x5A'));
    std::string port;
    while (port.size() < (200u << 10))
        port +=
            Sentence("GPGGA,012942.50,4631.1820,N,00637.9380,E,1,08,0.9,452.0,M,48.0,M,,") + "\r\n";
    Write(dir_ / "port.txt", port);
    Write(dir_ / "host.sh", "#!/bin/sh\n[ \"$1\" = --port-link ] && ln -s " + dir_.P("port.txt") +
                                " \"$2\"\nsleep 1\n");
    fs::permissions(dir_ / "host.sh", fs::perms::owner_all);
    const struct {
        uint64_t limit;
        std::vector<std::string> says;
    } disks[] = {
        // Full once the run's engine folder is copied and its host has run.
        {64 << 10, {"port.nmea", "File too large"}},
        // Full before the run's copy of the engine folder is whole.
        {2 << 10, {"aided: ", "cannot copy", "File too large"}},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE("no file past " + std::to_string(d.limit) + " bytes");
        cmdcheck::Options full;
        full.fileSizeLimit = d.limit;
        const cmdcheck::Outcome o =
            Run({SKY_SWEEP_EXE, "--sky", "46,7,0,554400,30", "--seconds", "2", "--modes", "aided",
                 "--ephemeris", "$nav.22n", "--host", "$host.sh", "--work", "$work"},
                full);
        ExpectRefused(o, d.says);
    }
}

// A file of a known format that is nearly right is refused with the file,
// the line and the field, never read with the field as 0 or NaN: the one
// reader of each format, in every program that reads it.
TEST_F(Rules, ANearlyRightFileIsRefusedWithItsLineAndField) {
    // RINEX: line 1467, PRN 30's second orbit line, cut to 42 characters.
    {
        std::istringstream in(Read(dir_ / "nav.22n"));
        std::string text;
        int n = 0;
        for (std::string line; std::getline(in, line);)
            text += (++n == 1467 ? line.substr(0, 42) : line) + "\n";
        Write(dir_ / "cut.22n", text);
    }
    Write(dir_ / "truth.csv", "0.0, 46.5, 6.6, 500\n0.1, 4x.5, 6.6, 500\n0.2, 46.5, 6.6, 500\n");
    const std::string rinex =
        "line 1467: Cus (columns 42-60 of broadcast orbit 2, PRN 30) is missing";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string file;
        std::string says;
    } cases[] = {
        {"gpssim-sky", Sky({"$cut.22n", "$out.iq1"}), "cut.22n", rinex},
        {"sky-sweep",
         {SKY_SWEEP_EXE, "--ephemeris", "$cut.22n", "--cases", "0", "--work", "$work"},
         "cut.22n",
         rinex},
        {"navreport", {NAVREPORT_EXE, "--rinex", "$cut.22n"}, "cut.22n", rinex},
        {"recording-report",
         {RECORDING_REPORT_EXE, "--ephemeris", "$cut.22n", "--work", "$work", "$recs"},
         "cut.22n",
         rinex},
        {"satengine-host",
         {SATENGINE_HOST_EXE, "--ephemeris", "$cut.22n", "--position", "46.5,6.6,500", "--week",
          "2190", "--tow", "554400", "--seconds", "1", "$engine"},
         "cut.22n",
         rinex},
        {"navreport truth",
         {NAVREPORT_EXE, "--rinex", "$nav.22n", "--tracking", "$truth.csv"},
         "truth.csv",
         "line 2: latitude \"4x.5\" is not a number"},
        {"recording-report truth",
         {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$recs/rec.iq1",
          "--truth", "$truth.csv"},
         "truth.csv",
         "line 2: latitude \"4x.5\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, {c.file, c.says});
        EXPECT_FALSE(fs::exists(dir_ / "out.iq1") || fs::exists(dir_ / "out.raw") ||
                     fs::exists(dir_ / "out.fai"));
        ExpectInputsAndSpecialFilesKept();
    }
}

// What editors do to a text file: a UTF-8 byte-order mark at its start and
// CR LF line ends are read as the plain file; UTF-16 is refused as no text,
// never searched for a header it cannot show. Every program that reads a
// RINEX navigation file.
TEST_F(Rules, AnEditorsByteOrderMarkIsPassedOverAndUtf16IsRefused) {
    std::string nav = Read(dir_ / "nav.22n");
    Write(dir_ / "bom.22n", "\xEF\xBB\xBF" + nav);
    std::string crlf;
    for (char c : nav) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Write(dir_ / "bom-crlf.22n", "\xEF\xBB\xBF" + crlf);
    std::string utf16 = "\xFF\xFE";
    for (char c : nav.substr(0, 4000)) utf16 += std::string(1, c) + '\0';
    Write(dir_ / "utf16.22n", utf16);
    // Each reads the file before it runs anything (here /bin/false as the host).
    const auto programs = [](const std::string& nav) {
        return std::vector<std::pair<std::string, std::vector<std::string>>>{
            {"gpssim-sky", Sky({nav, "$out.iq1"})},
            {"navreport", {NAVREPORT_EXE, "--rinex", nav, "--hours", "1", "--step-deg", "90"}},
            {"satengine-host",
             {SATENGINE_HOST_EXE, "--ephemeris", nav, "--position", "46.5,6.6,500", "--week",
              "2190", "--tow", "554400", "--seconds", "1", "$engine"}},
            {"recording-report",
             {RECORDING_REPORT_EXE, "--ephemeris", nav, "--modes", "aided", "--host", "/bin/false",
              "--work", "$work", "$recs"}},
            {"sky-sweep", {SKY_SWEEP_EXE, "--ephemeris", nav, "--cases", "0", "--work", "$work"}},
        };
    };
    for (const char* marked : {"$bom.22n", "$bom-crlf.22n"}) {
        for (const auto& [program, args] : programs(marked)) {
            // sky-sweep would go on to make a sky's recording.
            if (program == "sky-sweep") continue;
            SCOPED_TRACE(program + " <- " + marked);
            const cmdcheck::Outcome o = Run(args);
            for (const char* refusal : {"not GPS navigation data", "END OF HEADER", "NUL bytes"})
                EXPECT_EQ(o.text.find(refusal), std::string::npos) << o.text;
            if (program != "recording-report") {
                EXPECT_EQ(o.status, 0) << o.text;
            }
            for (const char* name : {"out.iq1", "out.iq1.time", "out.truth.csv"})
                fs::remove(dir_ / name);
        }
    }
    for (const auto& [program, args] : programs("$utf16.22n")) {
        SCOPED_TRACE(program + " <- UTF-16");
        const cmdcheck::Outcome o = Run(args);
        ExpectRefused(o, {"utf16.22n: holds NUL bytes: not a text file (UTF-16?)"});
        EXPECT_FALSE(fs::exists(dir_ / "out.iq1"));
    }
    ExpectInputsAndSpecialFilesKept();
}

// A key given twice in a file of the tools' own formats is refused with both
// lines: which value was meant cannot be told. (The Windows private-profile
// INI stand-in keeps its format's first-wins, which the downloaders' settings
// rely on.)
TEST_F(Rules, AKeyGivenTwiceIsRefusedWithBothLines) {
    Write(dir_ / "peer.csv",
          "rec.iq1, 48.1, 10.3, 23.1, 20.5, 13.2, 136\nrec.iq1, 1, 1, 1, 1, 1, 1\n");
    Write(dir_ / "dup.ini", "[disk]\nname = A\nsectors = 9000\nname = B\n[partition 1]\n");
    fs::create_directories(dir_ / "twice");
    Write(dir_ / "twice" / "in.iq1", std::string(256 * 1000, '\x5A'));
    Write(dir_ / "twice" / "in.iq1.time",
          "format=iq1\ngps_week=2190\ngps_seconds=0\ngps_week=2191\n");
    const std::string time = "in.iq1.time:4: gps_week given again (first on line 2)";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"iq1conv", {IQ1CONV_EXE, "--quiet", "$twice/in.iq1", "$out.raw"}, time},
        {"recording-report --summary",
         {RECORDING_REPORT_EXE, "--summary", "$capture.nmea", "--recording", "$twice/in.iq1"},
         time},
        {"satengine-host", {SATENGINE_HOST_EXE, "--recording", "$twice/in.iq1", "$engine"}, time},
        {"recording-report --peer",
         {RECORDING_REPORT_EXE, "--peer", "$peer.csv", "--work", "$work", "$recs"},
         "peer.csv: line 2: rec.iq1 is given again (first on line 1)"},
        {"fatimage",
         {FATIMAGE_EXE, "$dup.ini", "$out.fai"},
         "dup.ini:4: 'name' is given twice in [disk]: lines 2 and 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, {c.says});
        EXPECT_FALSE(fs::exists(dir_ / "out.raw") || fs::exists(dir_ / "out.fai"));
        ExpectInputsAndSpecialFilesKept();
    }
}

// "--" ends the options: a file named with a leading '-' follows it, and is
// taken as that file, never as an option.
TEST_F(Rules, DoubleDashEndsTheOptions) {
    fs::copy_file(dir_ / "in.iq1", dir_ / "-in.iq1");
    fs::copy_file(dir_ / "plan.ini", dir_ / "-plan.ini");
    fs::copy(dir_ / "engine", dir_ / "-engine", fs::copy_options::recursive);
    fs::create_directories(dir_ / "dev");
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string says;               // shows the operand was taken
        std::vector<std::string> made;  // files it wrote
        cmdcheck::Options options = {};
    } cases[] = {
        {"gpssim-sky",
         Sky({"--", "$nav.22n", "-out.iq1"}),
         0,
         "wrote -out.iq1",
         {"-out.iq1", "-out.iq1.time", "-out.truth.csv"}},
        {"iq1conv", {IQ1CONV_EXE, "--quiet", "--", "-in.iq1", "-out.raw"}, 0, "", {"-out.raw"}},
        {"fatimage", {FATIMAGE_EXE, "--", "-plan.ini", "-out.fai"}, 0, "", {"-out.fai"}},
        {"satengine-host",
         {SATENGINE_HOST_EXE, "--seconds", "1", "--", "-engine"},
         0,
         "folder " + dir_.P("-engine"),
         {}},
        {"devmsg",
         {DEVMSG_EXE, "--device-root", "$dev", "--", "post", "-caption", "0x8001"},
         1,
         "no window \"-caption\"",
         {}},
        {"savegpx-taker",
         {SAVEGPX_TAKER_EXE, "--device-root", "$dev", "--", "-records.bin"},
         1,
         "-records.bin was not made",
         {},
         [] {
             cmdcheck::Options stop;
             stop.stopWhen = "taking records";
             stop.stopSignal = SIGTERM;
             return stop;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const cmdcheck::Outcome o = Run(c.args, c.options);
        EXPECT_EQ(o.status, c.status) << o.text;
        EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
        for (const std::string& name : c.made)
            EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << name;
    }
}

// A device root this user cannot enter (or write) is refused at the start,
// naming it, never waited on or failed later at a step that cannot say why.
TEST_F(Rules, ADeviceRootThisUserCannotEnterIsRefusedAtTheStart) {
    fs::create_directories(dir_ / "closed");
    fs::permissions(dir_ / "closed", fs::perms::none);
    cmdcheck::Options nobody;
    nobody.unprivileged = true;
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{DEVMSG_EXE, "--device-root", "$closed", "broadcast", "FOO"}},
        {{KVNHID_CAT_EXE, "--device-root", "$closed", "--fake"}},
        {{SAVEGPX_TAKER_EXE, "--device-root", "$closed", "$out.txt"}},
        {{VIEWER_EXE, "--device-root", "$closed"}},
        {{DIAGNOSTIC_EXE, "--device-root", "$closed"}},
        {{POWERPROBE_EXE, "--device-root", "$closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const cmdcheck::Outcome o = Run(c.args, nobody);
        if (!o.notRun.empty()) GTEST_SKIP() << o.notRun;
        EXPECT_EQ(o.status, 2) << o.text;
        EXPECT_NE(o.text.find("--device-root " + dir_.P("closed") + ": cannot be "),
                  std::string::npos)
            << o.text;
        EXPECT_NE(o.text.find("Permission denied"), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
    }
    // The same for the default root, below a HOME this user cannot write:
    // named with where it comes from, not failed later at a step that
    // cannot say which root it meant.
    nobody.unset = {"XDG_DATA_HOME"};
    nobody.env = {"HOME=" + dir_.P("closed")};
    const std::string root = dir_.P("closed") + "/.local/share/skyvane/device";
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.erase(args.begin() + 1, args.begin() + 3);  // no --device-root
        SCOPED_TRACE(args[0] + " with the default root");
        const cmdcheck::Outcome o = Run(args, nobody);
        if (!o.notRun.empty()) GTEST_SKIP() << o.notRun;
        EXPECT_EQ(o.status, 2) << o.text;
        EXPECT_NE(o.text.find("the default device root " + root + " (below XDG_DATA_HOME or HOME)"),
                  std::string::npos)
            << o.text;
        EXPECT_NE(o.text.find("Permission denied"), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
    }
}

// A runtime folder that is missing or no folder: a program whose windows
// take messages there says so, naming the folder and the reason, rather
// than running on with a window nothing can reach (or failing vaguely).
TEST_F(Rules, AWindowThatCannotBeReachedNamesTheRuntimeFolder) {
    fs::create_directories(dir_ / "dev");
    Write(dir_ / "afile", "x");
    const std::vector<std::string> devmsg = {DEVMSG_EXE, "--device-root", "$dev", "listen",
                                             "0x8002"};
    // (A missing folder the window programs' toolkit makes itself.)
    const struct {
        std::vector<std::string> args;
        const char* folder;
        const char* reason;
        bool stays;  // a window program, stopped once it has said so
    } cases[] = {
        {devmsg, "gone", "No such file or directory", false},
        {devmsg, "afile", "Not a directory", false},
        {{DIAGNOSTIC_EXE, "--device-root", "$dev"}, "afile", "Not a directory", true},
        {{POWERPROBE_EXE, "--device-root", "$dev"}, "afile", "Not a directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " with XDG_RUNTIME_DIR=" + c.folder);
        cmdcheck::Options options;
        options.env = {"XDG_RUNTIME_DIR=" + dir_.P(c.folder)};
        if (c.stays) {
            options.stopSignal = SIGTERM;
            options.stopWhen = c.reason;
        }
        const cmdcheck::Outcome o = Run(c.args, options);
        if (!c.stays) ExpectRefused(o, {});
        EXPECT_NE(o.text.find(dir_.P(c.folder) + "/nvwinmsg-"), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(c.reason), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "gone"));
    }
}

// Without the folder a default lives in, a program refuses and names the
// variable rather than writing where every user or the current folder is.
TEST_F(Rules, NoFolderIsGuessedWhenHomeOrTmpdirLeadsNowhere) {
    cmdcheck::Options noHome;
    noHome.unset = {"HOME", "XDG_DATA_HOME"};
    cmdcheck::Options noTmp;
    noTmp.env = {"TMPDIR=" + dir_.P("gone")};
    const struct {
        std::vector<std::string> args;
        cmdcheck::Options options;
        std::string says;
    } cases[] = {
        {{DEVMSG_EXE, "broadcast", "FOO"}, noHome, "neither XDG_DATA_HOME nor HOME"},
        {{KVNHID_CAT_EXE, "--fake"}, noHome, "neither XDG_DATA_HOME nor HOME"},
        {{SAVEGPX_TAKER_EXE, "$out.bin"}, noHome, "neither XDG_DATA_HOME nor HOME"},
        {{RECORDING_REPORT_EXE, "--modes", "aided", "--ephemeris", "$nav.22n", "$recs"},
         noTmp,
         "TMPDIR=" + dir_.P("gone") + ": no such folder"},
        {{SKY_SWEEP_EXE, "--cases", "0"}, noTmp, "TMPDIR=" + dir_.P("gone") + ": no such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto before = cmdcheck::Listing(dir_.path());
        const cmdcheck::Outcome o = Run(c.args, c.options);
        ExpectRefused(o, {c.says});
        EXPECT_EQ(cmdcheck::Listing(dir_.path()), before) << "nothing made in the current folder";
    }
}

// A name is one line: a message name or caption with a line break is
// refused and shown with its escapes, never registered or looked for.
TEST_F(Rules, ANameWithALineBreakIsRefusedAndShown) {
    fs::create_directories(dir_ / "dev");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{DEVMSG_EXE, "--device-root", "$dev", "broadcast", "A\nB"}, "\"A\\nB\""},
        {{DEVMSG_EXE, "--device-root", "$dev", "post", "W\nX", "0x8001"}, "\"W\\nX\""},
        {{KVNHID_CAT_EXE, "--device-root", "$dev", "--fake", "--msg-id", "A\rB"}, "\"A\\rB\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, {c.says});
        EXPECT_FALSE(fs::exists(dir_ / "dev" / "dev" / "winmsg-names")) << "a name was registered";
    }
}

// A boot ROM the downloader knows, and a NAND layout with one hidden disk.
const std::string kBootRom = [] {
    std::string rom(5000, '\0');
    for (size_t i = 32; i < rom.size(); ++i) rom[i] = char(i * 7);
    rom.replace(12, 4, "_B__");
    rom.replace(104, 4, "V7  ");
    return rom;
}();
const char kNandCfg[] =
    "[NB Config Section]\r\nsize=1\r\n\r\n[Hidden Disk Conig Section]\r\n"
    "total hidden number=1\r\nhidden0 disk name=MAIN\r\nhidden0 disk size=4096\r\n"
    "hidden0 disk cache num=3\r\n\r\n[Normal Disk Config Section]\r\ndisk name=USERDATA\r\n"
    "disk size=1\r\n\r\n[ETC Section]\r\nselect nand=1\r\n";

// A ROM where a settings file belongs, and UTF-16 and plain text.
const std::string kRomBytes = [] {
    std::string rom(5000, '\0');
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = char((i * 7 + i / 13) & 0xFF);
    return rom;
}();
const std::string kUtf16Ini("\xFF\xFE[\0H\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 22);

// The downloader beside its NAND library and layout, as installed.
void InstallBrov7(const cmdcheck::ScratchDir& dir) {
    fs::copy_file(fs::path(BROV_V7_EXE).parent_path() / "KvnNandDll_V7.so",
                  dir / "prog" / "KvnNandDll_V7.so", fs::copy_options::overwrite_existing);
    Write(dir / "prog" / "nand.cfg", kNandCfg);
    Write(dir / "rom.boot", kBootRom);
}

// What a run left in the scratch folder that was not there before, beside
// the runtime folder's locks and the V6 downloader's own BROV_V6_My.INI,
// which it makes in the current folder at every start.
std::vector<std::string> Made(const std::vector<std::string>& before,
                              const std::vector<std::string>& after) {
    std::vector<std::string> made;
    for (const std::string& name : after)
        if (!std::binary_search(before.begin(), before.end(), name) && name.rfind("run/", 0) != 0 &&
            name != "BROV_V6_My.INI")
            made.push_back(name);
    return made;
}

// An output is never one of the program's own files, whatever path names it:
// the downloader's executable, NAND library, layout, log or settings, the
// engine's configuration or saved state as its aiding or log file. Refused
// before anything is written, the files as they were.
TEST_F(Rules, AnOutputIsNeverOneOfTheProgramsOwnFiles) {
    InstallBrov7(dir_);
    Write(dir_ / "windows" / "BROV_V7_CFG.ini", "[Config Section]\r\nProject INI Index=0\r\n");
    fs::create_symlink(dir_ / "prog" / "BROV_V7", dir_ / "exe-link");
    fs::create_hard_link(dir_ / "prog" / "nand.cfg", dir_ / "layout-link");
    ASSERT_EQ(Run({brov7_, "--help"}).status, 0);
    const std::vector<std::string> kept = {"prog/BROV_V7", "prog/KvnNandDll_V7.so", "prog/nand.cfg",
                                           "windows/BROV_V7_CFG.ini"};
    std::map<std::string, std::string> before;
    for (const std::string& name : kept) before[name] = Read(dir_ / name);
    const struct {
        std::string output;
        std::string what;
    } brov7[] = {
        {"$prog/nand.cfg", "the program's own NAND layout"},
        {"$layout-link", "the program's own NAND layout"},
        {"$prog/KvnNandDll_V7.so", "the program's own NAND library"},
        {"$prog/brov_log.txt", "the program's own log"},
        {"$prog/BROV_V7", "the program's own executable"},
        {"$prog/../prog/./BROV_V7", "the program's own executable"},
        {"$exe-link", "the program's own executable"},
        {"$windows/BROV_V7_CFG.ini", "the program's own settings"},
    };
    for (const auto& c : brov7) {
        SCOPED_TRACE("BROV_V7 -o " + c.output);
        const cmdcheck::Outcome o = Run({brov7_, "-totalbin", "$rom.boot", "-o", c.output});
        ExpectRefused(o, {c.what});
        for (const std::string& name : kept) EXPECT_EQ(Read(dir_ / name), before[name]) << name;
    }
    EXPECT_EQ(Run({brov7_, "--help"}).status, 0) << "the program still starts";
    // Its log, written in place beside it, is a file: a FIFO there is never
    // waited on (nothing reads it), a device or a folder never written.
    const struct {
        const char* log;
        std::string reason;
    } logs[] = {
        {"FIFO", "a FIFO, not a file"},
        {"device", "a device, not a file"},
        {"folder", "a folder, not a file"},
    };
    for (const auto& c : logs) {
        SCOPED_TRACE(std::string("BROV_V7 beside a log that is a ") + c.log);
        const fs::path log = dir_ / "prog" / "brov_log.txt";
        fs::remove_all(log);
        if (std::string(c.log) == "FIFO") {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        }
        if (std::string(c.log) == "device") fs::create_symlink(dir_ / "device", log);
        if (std::string(c.log) == "folder") fs::create_directory(log);
        const cmdcheck::Outcome o = Run({brov7_, "-totalbin", "$rom.boot", "-o", "$t.bin"});
        ExpectRefused(o, {log.string() + " open failure! (" + c.reason + ")"});
        EXPECT_FALSE(fs::exists(dir_ / "t.bin"));
        fs::remove_all(log);
    }
    {
        SCOPED_TRACE("BROV_V6 -ini its executable");
        const std::string exe = Read(BROV_V6_EXE);
        const cmdcheck::Outcome o = Run({BROV_V6_EXE, "-ini", BROV_V6_EXE});
        ExpectRefused(o, {"the program's own executable"});
        EXPECT_EQ(Read(BROV_V6_EXE), exe);
    }
    // The viewer's handover file (emptied at each record) and its lock
    // (which holds the taker's process id) as the taker's output.
    fs::create_directories(dir_ / "dev" / "Windows");
    for (const char* output :
         {"$dev/Windows/SaveGpxFile.txt", "$dev/Windows/../Windows/SaveGpxFile.txt",
          "$dev/Windows/.SaveGpxFile.txt.lock"}) {
        SCOPED_TRACE(std::string("savegpx-taker ") + output);
        const cmdcheck::Outcome o = Run({SAVEGPX_TAKER_EXE, "--device-root", "$dev", output});
        ExpectRefused(o, {"the program's own handover"});
        EXPECT_EQ(o.text.find("taking records"), std::string::npos) << o.text;
    }
    // The engine's FILE protocol or file interface named onto its own files.
    const std::string config = Read(dir_ / "engine" / "SkyvaneEngine.xml");
    const std::string hw = Read(dir_ / "engine" / "hw.xml");
    const struct {
        std::string from, to;  // in SkyvaneEngine.xml
        std::string says;
    } engine[] = {
        {"ephemeris.nv", "hw.xml", "\"\\hw.xml\" is the engine's configuration"},
        {"ephemeris.nv", "SkyvaneEngine.xml", "is the engine's configuration"},
        {"ephemeris.nv", "HW.XML", "is the engine's configuration"},
        {"ephemeris.nv", "sub/../Debug.xml", "is the engine's configuration"},
        {"ephemeris.nv", "timestamp.XML", "is the engine's saved time"},
        {"<INTERFACE NAME=\"VCOM\"",
         "<INTERFACE NAME=\"LOG\" TYPE=\"IFILE\"><PROPERTY NAME=\"RELATIVE-PATH\" "
         "VALUE=\"..\\drift.XML\"/></INTERFACE><INTERFACE NAME=\"VCOM\"",
         "is the engine's saved oscillator calibration"},
    };
    for (const auto& c : engine) {
        SCOPED_TRACE("engine " + c.to);
        std::string edited = config;
        edited.replace(edited.find(c.from), c.from.size(), c.to);
        Write(dir_ / "engine" / "SkyvaneEngine.xml", edited);
        Write(dir_ / "engine" / "drift.XML", "<NORVELANT/>");
        const cmdcheck::Outcome o = Run({SATENGINE_HOST_EXE, "--seconds", "1", "$engine"});
        ExpectRefused(o, {c.says, "NvGpsConfig failed"});
        EXPECT_EQ(Read(dir_ / "engine" / "SkyvaneEngine.xml"), edited);
        EXPECT_EQ(Read(dir_ / "engine" / "hw.xml"), hw);
        EXPECT_EQ(Read(dir_ / "engine" / "drift.XML"), "<NORVELANT/>");
        fs::remove(dir_ / "engine" / "drift.XML");
    }
    Write(dir_ / "engine" / "SkyvaneEngine.xml", config);
}

// A file of another kind where a settings file or a layout belongs is
// refused at once with the reason, and never rewritten; a layout missing
// beside the downloader is no reason to build with built-in values.
TEST_F(Rules, AFileOfAnotherKindIsNeverRewritten) {
    InstallBrov7(dir_);
    Write(dir_ / "rom.ini", kRomBytes);
    Write(dir_ / "utf16.ini", kUtf16Ini);
    Write(dir_ / "notes.txt", "Bring the cable.\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string file;  // must stay as it was
        std::vector<std::string> says;
    } cases[] = {
        {"BROV_V6 -ini a ROM",
         {BROV_V6_EXE, "-ini", "$rom.ini"},
         "rom.ini",
         {"rom.ini open failure!", "not a settings file: binary data"}},
        {"BROV_V6 -ini UTF-16",
         {BROV_V6_EXE, "-ini", "$utf16.ini"},
         "utf16.ini",
         {"utf16.ini open failure!", "not a settings file: UTF-16 text"}},
        {"BROV_V6 -ini text",
         {BROV_V6_EXE, "-ini", "$notes.txt"},
         "notes.txt",
         {"notes.txt open failure!", "not a settings file: no [section] line"}},
        {"BROV_V7 -cfg a ROM",
         {brov7_, "-totalbin", "$rom.boot", "-o", "$t.bin", "-cfg", "$rom.ini"},
         "rom.ini",
         {"rom.ini is not a NAND layout file", "binary data"}},
        {"BROV_V7 -cfg UTF-16",
         {brov7_, "-totalbin", "$rom.boot", "-o", "$t.bin", "-cfg", "$utf16.ini"},
         "utf16.ini",
         {"utf16.ini is not a NAND layout file", "UTF-16 text"}},
        {"brov7-download --project a ROM",
         {BROV7_DOWNLOAD_EXE, "--project", "$rom.ini"},
         "rom.ini",
         {"rom.ini: not a settings file: binary data"}},
        // By a bare name, in the current folder: the file named is the one read.
        {"brov7-download --project a ROM by its bare name",
         {BROV7_DOWNLOAD_EXE, "--project", "rom.ini"},
         "rom.ini",
         {"rom.ini: not a settings file: binary data"}},
        {"BROV_V7 an input it does not know",
         {brov7_, "-totalbin", "$rom.boot", "$notes.txt", "-o", "$t.bin"},
         "notes.txt",
         {"notes.txt\" is not a file the downloader knows", "left out of the image"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Read(dir_ / c.file);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, c.says);
        EXPECT_EQ(Read(dir_ / c.file), bytes) << "rewritten";
        EXPECT_FALSE(fs::exists(dir_ / "t.bin"));
        EXPECT_FALSE(fs::exists(dir_ / "BROV_V6_My.INI") && Read(dir_ / "BROV_V6_My.INI") != "");
    }
    // The layout beside the downloader: missing, junk, or a boot area of 0.
    const struct {
        const char* name;
        std::string layout;  // "": none
        std::vector<std::string> says;
    } layouts[] = {
        {"missing", "", {"nand.cfg open failure!", "no such file"}},
        {"a ROM", kRomBytes, {"nand.cfg is not a NAND layout file", "binary data"}},
        {"size=0",
         std::string(kNandCfg).replace(std::string(kNandCfg).find("size=1"), 6, "size=0"),
         {"nand.cfg line 2: \"size\" in [NB Config Section]: 0 lies outside 1 to 4095"}},
    };
    for (const auto& c : layouts) {
        SCOPED_TRACE(std::string("layout ") + c.name);
        fs::remove(dir_ / "prog" / "nand.cfg");
        if (!c.layout.empty()) Write(dir_ / "prog" / "nand.cfg", c.layout);
        const cmdcheck::Outcome o = Run({brov7_, "-totalbin", "$rom.boot", "-o", "$t.bin"});
        ExpectRefused(o, c.says);
        EXPECT_FALSE(fs::exists(dir_ / "t.bin"));
        if (!c.layout.empty()) {
            EXPECT_EQ(Read(dir_ / "prog" / "nand.cfg"), c.layout);
        }
    }
}

// A name too long for the system is refused whole, with the option, never
// cut into another name: nothing is made in the current folder or anywhere.
TEST_F(Rules, ANameTooLongIsRefusedNeverCut) {
    // An existing folder whose path is longer than a device root may be.
    std::string longRoot = dir_.P("deep");
    while (longRoot.size() < 3900) longRoot += "/" + std::string(250, 'd');
    ASSERT_TRUE(fs::create_directories(longRoot));
    const std::string tooLong = dir_.P(std::string(4100, 'r'));
    const auto listing = cmdcheck::Listing(dir_.path());
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> says;
    } cases[] = {
        {{POWERPROBE_EXE, "--device-root", tooLong}, {"--device-root", "too long"}},
        {{DIAGNOSTIC_EXE, "--device-root", tooLong}, {"--device-root", "too long"}},
        {{POWERPROBE_EXE, "--device-root", longRoot}, {"--device-root", "too long"}},
        {{DIAGNOSTIC_EXE, "--device-root", longRoot}, {"--device-root", "too long"}},
        {{DEVMSG_EXE, "--device-root", longRoot, "broadcast", "FOO"},
         {"--device-root", "too long"}},
        {{KVNHID_CAT_EXE, "--device-root", longRoot, "--fake"}, {"--device-root", "too long"}},
        {{SAVEGPX_TAKER_EXE, "--device-root", longRoot, "$out.txt"}, {"--device-root", "too long"}},
        {{BROV_V6_EXE, "-ini", std::string(4100, 'i') + ".ini"},
         {"open failure!", "File name too long"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const cmdcheck::Outcome o = Run(c.args);
        ExpectRefused(o, c.says);
        EXPECT_EQ(Made(listing, cmdcheck::Listing(dir_.path())), std::vector<std::string>{});
    }
}

// Without HOME (and the XDG folders) no program writes into a shared folder
// or the current one: each refuses and names what to set.
TEST_F(Rules, WithoutHomeNothingLandsInASharedOrCurrentFolder) {
    const bool sharedBefore = fs::exists("/tmp/.local/share/skyvane");
    cmdcheck::Options noHome;
    noHome.unset = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "NV_WINDOWS_DIR"};
    const auto listing = cmdcheck::Listing(dir_.path());
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{DIAGNOSTIC_EXE}, "give --device-root DIR"},
        {{POWERPROBE_EXE}, "give --device-root DIR"},
        {{VIEWER_EXE}, "give --device-root DIR"},
        {{BROV_V6_EXE}, "set NV_WINDOWS_DIR"},
        {{brov7_}, "set NV_WINDOWS_DIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const cmdcheck::Outcome o = Run(c.args, noHome);
        ExpectRefused(o, {"neither", "nor HOME names a user's folder", c.says});
        EXPECT_EQ(Made(listing, cmdcheck::Listing(dir_.path())), std::vector<std::string>{});
    }
    if (!sharedBefore) {
        EXPECT_FALSE(fs::exists("/tmp/.local/share/skyvane"));
    }
}

// A program with a window and nothing to show it on says so and ends 2,
// never aborting inside the toolkit: no display at all, an X display that
// is not there, a Wayland compositor that is gone with no X display beside.
TEST_F(Rules, AWindowProgramWithoutADisplaySaysSoAndEnds2) {
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string says;
    } displays[] = {
        {"none", {"QT_QPA_PLATFORM="}, "no display is available"},
        {"X display :77", {"QT_QPA_PLATFORM=", "DISPLAY=:77"}, "display :77: "},
        {"Wayland wayland-77",
         {"QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=wayland-77"},
         dir_.P("run") + "/wayland-77: No such file or directory"},
    };
    for (const std::string& program : {std::string(VIEWER_EXE), brov7_, std::string(BROV_V6_EXE),
                                       std::string(DIAGNOSTIC_EXE), std::string(POWERPROBE_EXE)}) {
        for (const auto& d : displays) {
            SCOPED_TRACE(program + ", display " + d.what);
            cmdcheck::Options options;
            options.env = d.env;
            const cmdcheck::Outcome o = Run({program}, options);
            EXPECT_EQ(o.status, 2) << o.text;
            EXPECT_NE(o.text.find(d.says), std::string::npos) << o.text;
        }
    }
}

// A relative XDG_RUNTIME_DIR is no runtime folder (the variable's
// specification leaves such paths out): taken as one, it would put window
// sockets and device folders in whatever folder a program starts in, where
// another program started elsewhere never finds them. The per-user place
// in /tmp serves instead.
TEST_F(Rules, ARelativeRuntimeFolderIsNotTakenForOne) {
    fs::create_directories(dir_ / "dev");
    Write(dir_ / "rom.boot", kBootRom);
    Write(dir_ / "download.ini",
          "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" + dir_.P("rom.boot") + "\n");
    const std::string uid = std::to_string(getuid());
    const auto before = cmdcheck::Listing(dir_ / "run");
    // What ./run holds while the program runs.
    std::vector<std::string> during = before;
    cmdcheck::Options relative;
    relative.env = {"XDG_RUNTIME_DIR=run"};
    relative.unset = {"BROV_USB_DIR"};
    cmdcheck::Options listen = relative;
    listen.stopOnOutput = [&](const std::string& output) {
        if (output.find("listening") == std::string::npos) return false;
        during = cmdcheck::Listing(dir_ / "run");
        return true;
    };
    const struct {
        std::vector<std::string> args;
        cmdcheck::Options options;
        std::string says;  // when not empty
    } cases[] = {
        {{DEVMSG_EXE, "--device-root", "$dev", "listen", "0x8002"}, listen, "listening"},
        {{BROV7_DOWNLOAD_EXE, "--project", "$download.ini", "--timeout", "1"},
         relative,
         "/tmp/brov-usb-" + uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        during = before;
        const cmdcheck::Outcome o = Run(c.args, c.options);
        EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
        EXPECT_EQ(o.text.find(" run/"), std::string::npos) << o.text;
        EXPECT_EQ(during, before) << "made in ./run";
        EXPECT_EQ(cmdcheck::Listing(dir_ / "run"), before) << "left in ./run";
    }
}

// A relative BROV_USB_DIR or NV_WINDOWS_DIR once named another folder in
// each folder a program started in: the devices one program made were never
// found by another, and each working folder got settings of its own. Both
// are refused and named; neither folder is made.
TEST_F(Rules, ARelativeFolderSettingIsRefusedNamed) {
    Write(dir_ / "rom.boot", kBootRom);
    Write(dir_ / "download.ini",
          "[File List Section]\nCount=1\nFile0Check=1\nFile0Path=" + dir_.P("rom.boot") + "\n");
    const struct {
        std::string setting;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"BROV_USB_DIR=rel",
         {BROV7_DOWNLOAD_EXE, "--project", "$download.ini", "--timeout", "1"},
         2},
        {"BROV_USB_DIR=rel", {USBDEVSIM_EXE, "--port", "p", "--personality", "v7"}, 2},
        {"BROV_USB_DIR=rel", {BROV_V6_EXE}, 1},
        {"NV_WINDOWS_DIR=rel", {BROV_V6_EXE}, 1},
        {"NV_WINDOWS_DIR=rel", {brov7_}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " " + c.args[0]);
        cmdcheck::Options options;
        options.env = {c.setting};
        const cmdcheck::Outcome o = Run(c.args, options);
        EXPECT_EQ(o.status, c.status) << o.text;
        EXPECT_NE(o.text.find(c.setting + ": a relative path"), std::string::npos) << o.text;
        EXPECT_FALSE(fs::exists(dir_ / "rel")) << "made in the working folder";
        EXPECT_FALSE(fs::exists(dir_ / "rel.store"));
    }
}

// A full disk fails the run with the file and the reason, and an older
// output stays as it was: the engine's saves, its port's link, the complete
// NAND image. (A tmpfs in the scratch folder: root only.)
TEST_F(Rules, AFullDiskFailsTheRunWithTheFileNamed) {
    const fs::path full = dir_ / "full";
    fs::create_directories(full);
    if (geteuid() != 0 ||
        cmdcheck::Run({"/bin/mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", full.string()},
                      dir_.path())
                .status != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { cmdcheck::Run({"/bin/umount", "-l", at.string()}, "/"); }
    } unmount{full};
    InstallBrov7(dir_);
    fs::copy(dir_ / "engine", full / "engine", fs::copy_options::recursive);
    Write(full / "t.bin", "older");
    // Fill what is left.
    {
        std::ofstream filler(full / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    {
        SCOPED_TRACE("satengine-host");
        const cmdcheck::Outcome o = Run(
            {SATENGINE_HOST_EXE, "--port-link", "$run/gps0", "--clock", "lockstep", "--wait-reader",
             "0", "--recording", "$recs/rec.iq1", "--ephemeris", "$nav.22n", "$full/engine"});
        ExpectRefused(o, {"the engine could not write " + (full / "engine").string(),
                          "No space left on device"});
    }
    {
        SCOPED_TRACE("satengine-host --save-state");
        const cmdcheck::Outcome o =
            Run({SATENGINE_HOST_EXE, "--save-state", "--position", "46.5,6.6,500", "--recording",
                 "$recs/rec.iq1", "--ephemeris", "$nav.22n", "$full/engine"});
        ExpectRefused(o, {(full / "engine").string(), "No space left on device"});
    }
    {
        SCOPED_TRACE("BROV_V7 -totalbin");
        const cmdcheck::Outcome o = Run({brov7_, "-totalbin", "$rom.boot", "-o", "$full/t.bin"});
        ExpectRefused(o, {"t.bin was not made", "No space left on device", "brov_log.txt"});
        EXPECT_EQ(Read(full / "t.bin"), "older");
        EXPECT_EQ(o.text.find("completes!"), std::string::npos) << o.text;
        const std::string log = Read(dir_ / "prog" / "brov_log.txt");
        EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    }
    for (const std::string& name : cmdcheck::Listing(full))
        EXPECT_EQ(fs::path(name).filename().string().rfind("t.bin.", 0), std::string::npos)
            << "a temporary left behind: " << name;
}

}  // namespace
