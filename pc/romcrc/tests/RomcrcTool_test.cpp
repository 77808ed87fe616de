/*
 * Tests romcrc on two levels: the parser is called directly with argument lists, and the built
 * program is run in a child process and judged by its exit status, its output and the files it
 * leaves. Each test of the second kind has a temporary folder of its own, where it writes its
 * input files, runs the program and reads the results back. Expected images come from the same
 * stamping function the program uses, so one test also checks the CRC words against the reference
 * implementation. Failed runs must leave the files unchanged and no temporaries behind.
 */
#include "RomcrcTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Written out again instead of shared with the program, so a changed byte in the usage lines shows
// up here, the space after "ex)" included.
const std::string kUsage = "ex) \n\tromcrc -n [File Name] -v [version] -o [Output File Name]\n";

// The generator's sequence is fixed by the standard, so a size and a seed give the same bytes on
// each run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// ASSERT_TRUE leaves only this helper, which has to return void for it; the calling test is marked
// as failed but runs on.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A file that cannot be opened reads as empty, so a comparison with a filled image fails without a
// separate check.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

// %08X gives the same digits as the program's %8.8X. For an image of at most 128 KiB the second
// CRC is expected as 0.
std::string SuccessText(const RomStampResult& r) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "KVN41x CRC32 v1.2a \nNew CRC32 is 0x%08X until 128Kbyte\nNew CRC32 is 0x%08X "
                  "After 128Kbyte\n",
                  unsigned(r.crc128k), unsigned(r.crcWhole));
    return text;
}

// Takes the image by value, so the caller keeps its unstamped bytes for later comparison. A caller
// that needs the CRCs for the expected output passes r.
std::vector<uint8_t> Stamped(std::vector<uint8_t> image, uint32_t version,
                             RomStampResult* r = nullptr) {
    RomStampResult unused;
    EXPECT_TRUE(StampRomHeader(image, version, r ? r : &unused));
    return image;
}

struct ProgramRun {
    // Stays -1 when no pipe could be made, and is also what a child ended by a signal reports; no
    // exit status can equal it.
    int status = -1;
    std::string out;
};

// Runs the installed program the way a user does; fileSizeLimit > 0 caps the
// size of any file it writes.
ProgramRun RunProgram(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Set in the child, so the limit never touches the test program itself. The signal's
        // default action would end the process at the first write beyond the limit. Ignored
        // signals stay ignored across execv, so the program sees the write fail with "File too
        // large" and can report it.
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        // By convention the first entry is the program's name, which main() skips.
        argv.push_back(const_cast<char*>(ROMCRC_EXE));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null pointer and returns only when it fails. _exit then ends the
        // child with 127, instead of letting a second copy of the tests run on.
        argv.push_back(nullptr);
        ::execv(ROMCRC_EXE, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end by now: read reports the end only once no process
    // holds that end open. Reading to the end before waiting also matters, as a child that fills
    // the pipe would block and never exit.
    ProgramRun run;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) run.out.append(buf, std::size_t(n));
    ::close(pipeFds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

class RomcrcTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it made over the X's, so the string holds the real folder
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "romcrc_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // Names of the files in the folder, to see that no temporary is left over.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // The directory iterator promises no order; sorting lets a test compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Expected values include the fields filled before the parser stopped: "-n a -v" lacks a value,
// yet the ROM file is "a". An empty optional means the option never took a value.
TEST(ParseRomcrcArguments, MatchesOnTheFirstTwoCharactersAndValuesAreTestedToo) {
    using V = std::optional<std::string>;
    struct Case {
        std::vector<std::string> args;
        RomcrcParse result;
        V rom, output, version;
    };
    const Case cases[] = {
        {{}, RomcrcParse::kNoArguments, {}, {}, {}},
        {{"-n", "a", "-o", "b", "-v", "c"}, RomcrcParse::kRun, "a", "b", "c"},
        {{"-v", "c", "-o", "b", "-n", "a"}, RomcrcParse::kRun, "a", "b", "c"},
        {{"-n", "a", "-n", "b", "-v", "1", "-v", "2"},
         RomcrcParse::kRun,
         "b",
         {},
         "2"},  // later values win
        {{"-nrom.bin", "a"},
         RomcrcParse::kRun,
         "a",
         {},
         {}},  // nothing after two characters is looked at
        {{"-output", "o", "-version", "v"}, RomcrcParse::kRun, {}, "o", "v"},
        {{"-x", "y", "-", "n", "-n", "a"},
         RomcrcParse::kRun,
         "a",
         {},
         {}},  // unknown arguments pass by
        {{"-n", "-v", "ABCD"},
         RomcrcParse::kRun,
         "-v",
         {},
         "ABCD"},  // the value "-v" is itself tested as -v
        {{"-n", "-o", "x"}, RomcrcParse::kRun, "-o", "x", {}},
        {{"-o", "-n", "f"},
         RomcrcParse::kRun,
         {},
         "-n",
         {}},  // -n is tested before -o, so "-n" stays the output
        {{"-n", "-h"}, RomcrcParse::kHelp, "-h", {}, {}},
        {{"-n", "a", "-help"}, RomcrcParse::kHelp, "a", {}, {}},
        {{"-h", "-n"}, RomcrcParse::kHelp, {}, {}, {}},  // nothing after -h is parsed
        {{"--help"}, RomcrcParse::kHelp, {}, {}, {}},
        {{"-n", "a", "--help"}, RomcrcParse::kHelp, "a", {}, {}},
        {{"-n", "--help"},
         RomcrcParse::kRun,
         "--help",
         {},
         {}},  // a value is never taken as --help
        {{"--h"}, RomcrcParse::kRun, {}, {}, {}},
        {{"-n"}, RomcrcParse::kMissingValue, {}, {}, {}},
        {{"-n", "a", "-v"}, RomcrcParse::kMissingValue, "a", {}, {}},
        {{"-n", "-v"}, RomcrcParse::kMissingValue, "-v", {}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE("romcrc " + line);
        const RomcrcCommandLine cl = ParseRomcrcArguments(c.args);
        EXPECT_EQ(cl.result, c.result);
        EXPECT_EQ(cl.options.romFile, c.rom);
        EXPECT_EQ(cl.options.outputFile, c.output);
        EXPECT_EQ(cl.options.version, c.version);
    }
}

// Runs the program once per command line and checks its whole output, its status and both files. A
// case with a version word expects a stamp; the others expect a ROM file with its old bytes.
TEST_F(RomcrcTest, CommandLinesGiveTheirMessagesAndStatus) {
    const auto original = RandomBytes(1001, 11);
    WriteFile(P("short.bin"), RandomBytes(31, 12));
    const std::string rom = P("rom.bin");
    const std::string out = P("out.bin");
    // Cannot clash with a version from the command line: those are four ASCII characters, so each
    // byte of their word is below 0x80.
    const uint32_t kUnchanged = 0xFFFFFFFFu;

    struct Case {
        std::vector<std::string> args;
        std::string message;  // failure message and the line naming the file and reason, before the
                              // usage lines; empty for success or help
        int status;
        uint32_t romVersion;     // version word the ROM file is stamped with, or kUnchanged
        // Empty means the output must end with the usage lines. Set for --help, where only a piece
        // of the longer text is looked for.
        const char* after = "";  // what follows the usage lines
    };
    const std::string noRom = "romcrc: no ROM file: give it with -n";
    const char* described = "Exit status: 0 after a stamp or help";
    // Where -n is given twice the later one wins, so missing.bin in front of the real ROM file is
    // never opened and the run succeeds.
    const Case cases[] = {
        {{},
         "Argument is insufficient.\n" + noRom + " (romcrc --help tells more)\n",
         1,
         kUnchanged},
        {{"-h"}, "", 0, kUnchanged},
        {{"--help"}, "", 0, kUnchanged, described},
        {{"-n", rom, "-h"}, "", 0, kUnchanged},
        {{"-n", rom, "-v", "ABCD", "--help"}, "", 0, kUnchanged, described},
        {{"-n"},
         "Argument is NULL.\nromcrc: -n is the last argument: its value is missing\n",
         1,
         kUnchanged},
        {{"-n", rom, "-v"},
         "Argument is NULL.\nromcrc: -v is the last argument: its value is missing\n",
         1,
         kUnchanged},
        {{"-n", rom, "-o"},
         "Argument is NULL.\nromcrc: -o is the last argument: its value is missing\n",
         1,
         kUnchanged},
        {{"-v", "ABCD", "-o", out}, "Argument is insufficient.\n" + noRom + "\n", 1, kUnchanged},
        {{"-x"},
         "Argument is insufficient.\n" + noRom + "; \"-x\" is not an option\n",
         1,
         kUnchanged},
        {{"--rom", "x.bin"},
         "Argument is insufficient.\n" + noRom +
             "; \"--rom\" is not an option; \"x.bin\" is not an option\n",
         1,
         kUnchanged},
        {{"-n", rom}, "", 0, kRomDefaultVersion},
        {{"-x", "-n", rom},
         "Unknown argument.\nromcrc: \"-x\" is not an option (romcrc takes -n, -v, -o and -h)\n",
         1,
         kUnchanged},
        {{"-n", rom, "-V", "__BN"},
         "Unknown argument.\nromcrc: \"-V\" is not an option; \"__BN\" is not an option "
         "(romcrc takes -n, -v, -o and -h)\n",
         1,
         kUnchanged},
        {{"-name", rom, "-version", "WXYZ"}, "", 0, RomVersionWord("WXYZ")},
        {{"-n", P("missing.bin"), "-n", rom, "-v", "ABCD", "-v", "EFGH"},
         "",
         0,
         RomVersionWord("EFGH")},
        {{"-n", rom, "-o", out, "-v", "__BN"}, "", 0, RomVersionWord("__BN")},
        {{"-n", P("missing.bin")},
         "ROM File Open Error\nromcrc: \"" + P("missing.bin") + "\": no such file\n",
         1,
         kUnchanged},
        {{"-n", ""}, "ROM File Open Error\nromcrc: \"\": no such file\n", 1, kUnchanged},
        {{"-n", dir_.string()},
         "ROM File Open Error\nromcrc: \"" + dir_.string() + "\": a folder, not a file\n",
         1,
         kUnchanged},
        {{"-n", rom, "-o", P("no/such/folder/out.bin")},
         "ROM File Open Error\nromcrc: \"" + P("no/such/folder/out.bin") +
             "\": cannot make a file in its folder: No such file or directory\n",
         1,
         kUnchanged},
        {{"-n", rom, "-o", dir_.string()},
         "ROM File Open Error\nromcrc: \"" + dir_.string() + "\": a folder, not a file\n",
         1,
         kUnchanged},
        {{"-n", rom, "-v", "ABC"},
         "Version \"ABC\" is shorter than 4 characters.\n",
         1,
         kUnchanged},
        // Three letters in five bytes: their first four are no four characters.
        {{"-n", rom, "-v", "\xC3\xA9\xE2\x82\xAC"},
         "Version \"\xC3\xA9\xE2\x82\xAC\" does not begin with 4 ASCII characters.\n",
         1,
         kUnchanged},
        {{"-n", P("short.bin")},
         "ROM File \"" + P("short.bin") + "\" has 31 bytes, shorter than the 32-byte header.\n",
         1,
         kUnchanged},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE("romcrc " + line);
        // An earlier case may have stamped the ROM file or made the output, so both are reset and
        // the checks below see this run alone.
        WriteFile(rom, original);
        fs::remove(out);

        const ProgramRun run = RunProgram(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.romVersion == kUnchanged && *c.after != '\0') {
            // rfind with position 0 can match only at the start, so this asks whether the output
            // begins with the message and the usage lines.
            EXPECT_EQ(run.out.rfind(c.message + kUsage, 0), 0u) << run.out;
            EXPECT_NE(run.out.find(c.after), std::string::npos) << run.out;
            EXPECT_EQ(ReadFile(rom), original);
        } else if (c.romVersion == kUnchanged) {
            EXPECT_EQ(run.out, c.message + kUsage);
            EXPECT_EQ(ReadFile(rom), original);
            EXPECT_FALSE(fs::exists(out));
        } else {
            RomStampResult r;
            // Stamps a copy in memory; r receives the CRCs that the program has to print.
            const auto expected = Stamped(original, c.romVersion, &r);
            EXPECT_EQ(run.out, SuccessText(r));
            EXPECT_EQ(ReadFile(rom), expected);
        }
        // The cases leave different files behind, so this looks for names that begin with a dot
        // instead of comparing a full listing.
        for (const auto& name : Listing())
            EXPECT_NE(name[0], '.') << "temporary file " << name << " left over";
    }
}

// The sizes lie on both sides of the 128 KiB limit: well below, exactly on it (still small), one
// byte above and far above. Sizes such as 4098 are no multiple of four: the CRC covers 1024 whole
// words and leaves out the last two bytes.
TEST_F(RomcrcTest, StampsTheHeaderWordsOfSmallAndLargeFiles) {
    for (std::size_t size :
         {std::size_t(4098), kRomSmallSize, kRomSmallSize + 1, std::size_t(300002)}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const auto before = RandomBytes(size, uint32_t(size));
        WriteFile(P("rom.bin"), before);
        // Removes the copy of the round before, so that the comparison below cannot be met by an
        // old file.
        fs::remove(P("copy.bin"));

        const ProgramRun run = RunProgram({"-n", P("rom.bin"), "-o", P("copy.bin")});
        ASSERT_EQ(run.status, 0) << run.out;
        const auto after = ReadFile(P("rom.bin"));
        ASSERT_EQ(after.size(), size);
        EXPECT_EQ(ReadFile(P("copy.bin")), after);
        for (std::size_t i = 0; i < size; ++i) {
            // Words are four bytes, so bytes 12 to 31 are words 3 to 7, the only ones a stamp may
            // change.
            if (i < 12 || i >= kRomHeaderSize) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i << " is outside words 3 to 7";
            }
        }

        // Checked the way the downloaders and the diagnostics read the words.
        const bool large = size > kRomSmallSize;
        // Read back from the file and compared with the reference CRC, not with StampRomHeader's
        // result, so an error in the stamping code cannot hide in the expected value.
        const uint32_t word4 = ReadRomWord(after, kRomWordCrc128K);
        const uint32_t word6 = ReadRomWord(after, kRomWordCrcWhole);
        EXPECT_EQ(ReadRomWord(after, kRomWordVersion), kRomDefaultVersion);
        EXPECT_EQ(ReadRomWord(after, kRomWordZero), 0u);
        EXPECT_EQ(ReadRomWord(after, kRomWordSize), size);
        EXPECT_EQ(RomCrc32Reference(after.data(), large ? kRomSmallWords : size / 4), word4);
        // The small case keeps the 0 for the second printed CRC; the large one fills it in below.
        RomStampResult printed{word4, 0};
        if (large) {
            auto cleared = after;
            // The whole-file CRC cannot cover its own value, so it is taken with word 6 at zero.
            // At 128 KiB plus one byte both CRCs run over the same 32768 words, and the contents
            // of word 6 are what sets them apart.
            WriteRomWord(cleared, kRomWordCrcWhole, 0);
            EXPECT_EQ(RomCrc32Reference(cleared.data(), size / 4), word6);
            EXPECT_NE(word4, word6) << "word 4 covers the first 128 KiB with word 6 filled in";
            printed.crcWhole = word6;
        } else {
            EXPECT_EQ(word6, ReadRomWord(before, kRomWordCrcWhole))
                << "a small file keeps its word 6";
        }
        EXPECT_EQ(run.out, SuccessText(printed));

        // Stamping again with the same version gives the same bytes.
        ASSERT_EQ(RunProgram({"-n", P("rom.bin")}).status, 0);
        // Holds only if the values left by the first stamp do not change the CRCs of the second.
        EXPECT_EQ(ReadFile(P("rom.bin")), after);
    }
}

// The version word is stored low byte first, so the characters of -v appear in the file from last
// to first.
TEST_F(RomcrcTest, VersionBytesAreTheCharactersReversed) {
    struct Case {
        std::vector<std::string> extra;
        std::vector<uint8_t> bytes12to15;
    };
    // Without -v the word is the number 1234, 0x04D2, hence D2 04 00 00. "ABCD" makes 0x41424344,
    // whose low byte 0x44 is 'D'. Characters after the fourth change nothing.
    const Case cases[] = {
        {{}, {0xD2, 0x04, 0x00, 0x00}},
        {{"-v", "ABCD"}, {'D', 'C', 'B', 'A'}},
        {{"-v", "ABCDEFGH"}, {'D', 'C', 'B', 'A'}},
        {{"-v", "__BN"}, {'N', 'B', '_', '_'}},
    };
    for (const auto& c : cases) {
        // The value stands after "-v" at index 1; the case without -v has no such entry to read.
        SCOPED_TRACE(testing::Message() << (c.extra.empty() ? "no -v" : c.extra[1]));
        // No expected byte is 0xEE, so a word that was left unstamped cannot pass.
        WriteFile(P("rom.bin"), std::vector<uint8_t>(64, 0xEE));
        std::vector<std::string> args{"-n", P("rom.bin")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(RunProgram(args).status, 0);
        const auto after = ReadFile(P("rom.bin"));
        EXPECT_EQ(std::vector<uint8_t>(after.begin() + 12, after.begin() + 16), c.bytes12to15);
    }
}

TEST_F(RomcrcTest, AFailedWriteLeavesEveryFileAsItWas) {
    // The file size limit lets the program read the ROM but not write a
    // file that large.
    const auto rom = RandomBytes(200000, 21);
    // The output file exists beforehand with other bytes, so the test can tell a file left alone
    // from one that was cut short or replaced.
    const auto oldOutput = RandomBytes(5000, 22);
    WriteFile(P("rom.bin"), rom);
    WriteFile(P("out.bin"), oldOutput);

    // 65536 bytes is below the 200000 of the image, so the write must fail. The message names
    // rom.bin because the ROM file's new contents are written before the output's.
    const ProgramRun run = RunProgram({"-n", P("rom.bin"), "-o", P("out.bin")}, 65536);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error to write the new ROM file!\nromcrc: \"" + P("rom.bin") +
                           "\": File too large\n" + kUsage);
    EXPECT_EQ(ReadFile(P("rom.bin")), rom);
    EXPECT_EQ(ReadFile(P("out.bin")), oldOutput);
    // The full listing is compared here, so a leftover under whatever name is noticed.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.bin", "rom.bin"}))
        << "no temporary file is left";
}

TEST_F(RomcrcTest, ReplacedFilesKeepTheirPermissionsAndLinks) {
    const auto rom = RandomBytes(2000, 31);
    WriteFile(P("rom.bin"), rom);
    // The ROM file is replaced by a new file renamed over it, which would bring its own mode
    // unless the old one is carried over.
    ASSERT_EQ(::chmod(P("rom.bin").c_str(), 0640), 0);
    // The link's target is relative to the link's own folder. The program is given the link, and a
    // rename over that name would turn the link into a plain file and leave rom.bin unstamped.
    fs::create_symlink("rom.bin", P("link.bin"));

    ASSERT_EQ(RunProgram({"-n", P("link.bin"), "-o", P("new.bin")}).status, 0);
    EXPECT_TRUE(fs::is_symlink(P("link.bin")));
    EXPECT_EQ(ReadFile(P("rom.bin")), Stamped(rom, kRomDefaultVersion));
    EXPECT_EQ(ReadFile(P("new.bin")), ReadFile(P("rom.bin")));
    struct stat st {};
    ASSERT_EQ(::stat(P("rom.bin").c_str(), &st), 0);
    // st_mode also holds the file type; the mask keeps the permission bits and the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bin", "new.bin", "rom.bin"}));
}

}  // namespace
