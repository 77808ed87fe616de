/*
 * Tests the profile functions against real files, comparing exact bytes after writes and checking
 * single calls against the batch writer and the indexed reader. The fixture gives each test a
 * temporary folder of its own and makes it the Windows folder, so bare names such as "t.ini"
 * resolve there. That override, and the environment and current folder that one test changes,
 * belong to the whole process and must be put back before the next test runs. Several tests need a
 * POSIX system, for mkfifo, symbolic links and a /proc that refuses new folders.
 */
#include "PrivateProfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
        // modifiable string.
        std::string pattern = (fs::temp_directory_path() / "nvprofile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        nvprofile::SetWindowsFolder(dir_.string());
    }
    void TearDown() override {
        // Drops the override first, so that the process is not left pointing at a deleted folder.
        nvprofile::SetWindowsFolder("");
        fs::remove_all(dir_);
    }
    // Binary mode keeps the line ends exactly as given. The temporary stream closes at the end of
    // the statement, so the file is complete before the code under test reads it.
    void Put(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string Get(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Reads from "t.ini" and checks on each call that the returned count matches the length of the
    // copied text.
    std::string Text(const char* section, const char* key, uint32_t size = 260,
                     const char* def = "dflt") {
        // Filled with 'Z', so a terminator found in the first size bytes must come from the call
        // itself. The extra byte lets size be 0 without an empty vector.
        std::vector<char> buffer(size + 1, 'Z');
        uint32_t n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, "t.ini");
        EXPECT_EQ(n, std::strlen(buffer.data()));
        return buffer.data();
    }
    fs::path dir_;
};

TEST_F(ProfileTest, ReadsWithWindowsSemantics) {
    // Line ends are mixed on purpose, CRLF in the first sections and LF in the last. The repeated
    // "name" key and "[main]" section hold values that must not be found.
    Put("t.ini",
        "[Main]\r\n"
        "  Name  =  spaced value  \r\n"
        "Quoted=\"  inside  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Twice=\"\"a\"\"\r\n"
        "name=second\r\n"
        "Empty=\r\n"
        "[main]\r\n"
        "Other=later section\r\n"
        "[Ints]\n"
        "neg=-2147483648\n"
        "minus1=-1\n"
        "big=4294967295\n"
        "hex=0x1F\n"
        "caps=0XfF\n"
        "junk=abc\n"
        "prefix=12ab\n"
        "plus=+7\n"
        "empty=\n");
    struct Case {
        const char* section;
        const char* key;
        const char* text;
    } textCases[] = {
        {"MAIN", "name", "spaced value"},  // case-insensitive, first match wins
        {"Main", "Quoted", "  inside  "},  // one pair of quotes stripped, inside kept
        {"Main", "Single", "x"},          {"Main", "Half", "\"open"},
        {"Main", "Twice", "\"a\""},       {"Main", "Empty", ""},
        {"Main", "Other", "dflt"},  // only the first section of the name counts
        {"Main", "Missing", "dflt"},      {"Nowhere", "Name", "dflt"},
    };
    // The reader that indexes the file once answers as the look-ups do.
    const nvprofile::ProfileReader reader("t.ini");
    for (const auto& c : textCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Text(c.section, c.key), c.text);
        char buffer[260];
        // The same default as in Text, so one expected value serves both ways of reading.
        reader.String(c.section, c.key, "dflt", buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), c.text);
    }
    // "neg" and "minus1" check that signed text keeps its 32-bit pattern, and "big" reaches the
    // same pattern as -1 without a sign. "junk" reads 0, while an empty or absent value gives the
    // default 99.
    struct IntCase {
        const char* key;
        uint32_t value;
    } intCases[] = {
        {"neg", 0x80000000u}, {"minus1", 0xFFFFFFFFu}, {"big", 0xFFFFFFFFu},
        {"hex", 31},          {"caps", 255},           {"HEX", 31},
        {"junk", 0},          {"prefix", 12},          {"plus", 7},
        {"empty", 99},        {"absent", 99},
    };
    for (const auto& c : intCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetPrivateProfileIntA("ints", c.key, 99, "t.ini"), c.value);
        EXPECT_EQ(reader.Int("ints", c.key, 99), c.value);
    }
    // A negative default comes back as its bit pattern: -5 is 0xFFFFFFFB.
    EXPECT_EQ(GetPrivateProfileIntA("ints", "absent", -5, "t.ini"), 0xFFFFFFFBu);
    EXPECT_EQ(GetPrivateProfileIntA("ints", "hex", 3, "missing.ini"), 3u);
}

TEST_F(ProfileTest, CutsToBufferSizeLessOne) {
    Put("t.ini", "[s]\nk=abcdef\n");
    // Size 4 leaves room for three characters and the terminator.
    EXPECT_EQ(Text("s", "k", 4), "abc");
    // Size 1 holds just the terminator.
    EXPECT_EQ(Text("s", "k", 1), "");
    // Six characters and the terminator fit exactly, so nothing is cut.
    EXPECT_EQ(Text("s", "k", 7), "abcdef");
    // The default is cut by the same rule as a stored value.
    EXPECT_EQ(Text("s", "none", 3, "defaults"), "de");
    // With size 0 not even a terminator may be written.
    char untouched = 'Q';
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, "t.ini"), 0u);
    EXPECT_EQ(untouched, 'Q');
}

TEST_F(ProfileTest, PercentDValuesReadBackAsWritten) {
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(value);
        char text[16];
        // Values from 0x80000000 up print as negative numbers: 0x80000000 becomes "-2147483648",
        // and reading it must give the same bits.
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
        ASSERT_EQ(WritePrivateProfileStringA("S", "V", text, "t.ini"), 1);
        // The default 5 is not among the values, so a key that was not found cannot pass. The
        // lower-case names check matching across case as well.
        EXPECT_EQ(GetPrivateProfileIntA("s", "v", 5, "t.ini"), value);
    }
}

TEST_F(ProfileTest, WritesKeepOrderStaleKeysAndOtherLines) {
    Put("t.ini", "; a comment\r\n[A]\r\nk1=1\r\nk2=2\r\nstale=old\r\n\r\n[B]\r\nx=1\r\n");
    // Found despite the different case, and the line takes on the new spelling "K2".
    ASSERT_EQ(WritePrivateProfileStringA("a", "K2", "two", "t.ini"), 1);
    // The new key goes after "stale" and before the blank line that separates [B].
    ASSERT_EQ(WritePrivateProfileStringA("A", "k3", "3", "t.ini"), 1);
    // The last line is not blank, so an empty line is added ahead of the new section.
    ASSERT_EQ(WritePrivateProfileStringA("C", "c", "new", "t.ini"), 1);
    EXPECT_EQ(Get("t.ini"),
              "; a comment\r\n[A]\r\nk1=1\r\nK2=two\r\nstale=old\r\nk3=3\r\n\r\n[B]\r\nx=1\r\n"
              "\r\n[C]\r\nc=new\r\n");
    ASSERT_EQ(WritePrivateProfileStringA("A", "stale", nullptr, "t.ini"), 1);
    // Takes the blank line after x=1 along with [B]. The one before [B] belongs to section A and
    // now separates it from [C].
    ASSERT_EQ(WritePrivateProfileStringA("B", nullptr, nullptr, "t.ini"), 1);
    EXPECT_EQ(Get("t.ini"), "; a comment\r\n[A]\r\nk1=1\r\nK2=two\r\nk3=3\r\n\r\n[C]\r\nc=new\r\n");
    // No temporary file is left behind.
    int files = 0;
    // Counts every entry in the folder; t.ini must be the only one.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// A batch of writes ends where the same writes one by one end, from any start.
TEST_F(ProfileTest, BatchedWritesEndAsTheWritesOneByOne) {
    struct Write {
        const char* section;
        const char* key;
        const char* value;
    };
    // Includes a key set twice, a section removed and later brought back, and removals of things
    // that are not there, so that the order of the writes and the ones without effect both count.
    const std::vector<Write> writes = {
        {"a", "K2", "two"},      {"A", "k3", "3"},        {"C", "c", "new"},
        {"A", "stale", nullptr}, {"B", nullptr, nullptr}, {"C", "c", "newer"},
        {"D", "gone", nullptr},  {"E", nullptr, nullptr}, {"C", "d", ""},
        {"b", "x", "back"},      {"A", "k1", "one"},
    };
    // Covers an empty file, CRLF text, LF text with a repeated section, and a stray first line
    // with no line end at the close.
    const char* starts[] = {
        "",
        "; a comment\r\n[A]\r\nk1=1\r\nk2=2\r\nstale=old\r\n\r\n[B]\r\nx=1\r\n",
        "[a]\nK1=1\n[A]\nk2=second section\n\n\n[c]\n",
        "no section line\n[B]\nx=1",
    };
    for (const char* start : starts) {
        SCOPED_TRACE(testing::Message() << "start \"" << start << "\"");
        Put("one.ini", start);
        Put("batch.ini", start);
        nvprofile::ProfileWriter batch("batch.ini");
        for (const Write& w : writes) {
            // Removing a key or section that does not exist also returns 1.
            ASSERT_EQ(WritePrivateProfileStringA(w.section, w.key, w.value, "one.ini"), 1);
            batch.Put(w.section, w.key, w.value);
        }
        EXPECT_EQ(Get("batch.ini"), start) << "nothing is written before the commit";
        ASSERT_TRUE(batch.Commit());
        EXPECT_EQ(Get("batch.ini"), Get("one.ini"));
    }
    // The folder cannot be created under /proc, so the failure comes from the write step and not
    // from the checks on the file's content.
    nvprofile::ProfileWriter unwritable("/proc/nvprofile-none/x.ini");
    unwritable.Put("s", "k", "v");
    EXPECT_FALSE(unwritable.Commit());
}

TEST_F(ProfileTest, BareNamesGoToTheWindowsFolderAndPathsAreUsedAsGiven) {
    fs::create_directory(dir_ / "prog");
    // Only the last separator is a backslash. Left unconverted, it would become part of a file
    // name in dir_ and not lead into prog.
    std::string withBackslash = (dir_ / "prog").string() + "\\My.INI";
    ASSERT_EQ(WritePrivateProfileStringA("s", "k", "v", withBackslash.c_str()), 1);
    EXPECT_TRUE(fs::exists(dir_ / "prog" / "My.INI"));
    ASSERT_EQ(WritePrivateProfileStringA("s", "k", "bare", "bare.ini"), 1);
    EXPECT_TRUE(fs::exists(dir_ / "bare.ini"));
    EXPECT_EQ(nvprofile::ResolveProfilePath("bare.ini"), (dir_ / "bare.ini").string());

    // A folder that cannot be written: the write fails and says so.
    EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", "/proc/nvprofile-none/x.ini"), 0);
}

// A settings file that is a link (to a file kept elsewhere) was once
// replaced by a file of its own, and the file the link led to never saw
// another save; it is written where the link leads, and stays a link. A
// link to nowhere is refused, never replaced.
TEST_F(ProfileTest, ASettingsFileThatIsALinkIsWrittenThroughIt) {
    fs::create_directory(dir_ / "kept");
    Put("kept/real.ini", "[Main]\nold=1\n");
    // A relative link target is resolved from the folder that holds the link, so this leads to
    // dir_/kept/real.ini.
    fs::create_symlink("kept/real.ini", dir_ / "link.ini");
    ASSERT_EQ(WritePrivateProfileStringA("Main", "k", "v", "link.ini"), 1);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    // The target also keeps its LF line ends and its other key.
    EXPECT_EQ(Get("kept/real.ini"), "[Main]\nold=1\nk=v\n");

    // stat follows the link and finds nothing, so the file reads as missing and passes the content
    // checks; the refusal has to come when it is written.
    fs::create_symlink("kept/none.ini", dir_ / "dangling.ini");
    nvprofile::ProfileWriter writer("dangling.ini");
    writer.Put("Main", "k", "v");
    EXPECT_FALSE(writer.Commit());
    EXPECT_NE(writer.error().find("which does not exist"), std::string::npos) << writer.error();
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.ini"));
    // The target must not be created through the link either.
    EXPECT_FALSE(fs::exists(dir_ / "kept" / "none.ini"));
}

// A file that is no settings file (a ROM, UTF-16 text, a text without a
// section, a FIFO, a file too large) is never rewritten, and reads as one
// without settings; the reason names the file.
TEST_F(ProfileTest, AFileThatIsNoSettingsFileIsNeverRewritten) {
    std::string rom(5000, '\0');
    // Gives 0 for the first byte, hence the expected reason with offset 0.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = char((i * 7 + i / 13) & 0xFF);
    // A valid section inside the binary data must not make the file acceptable, and its k=v must
    // not be found by the look-ups below.
    rom.replace(100, 13, "\n[Main]\nk=v\n");
    // The explicit length is needed because the text contains zero bytes, where a plain C string
    // would end.
    const std::string utf16("\xFF\xFE[\0M\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 22);
    // The last case is well-formed text that is too long: 7 bytes of header on top of the 1048576
    // allowed.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"rom.ini", rom, "binary data (byte 0x00 at offset 0)"},
        {"utf16.ini", utf16, "UTF-16 text"},
        {"notes.ini", "Remember to bring the cable.\nk=v\n", "no [section] line"},
        {"huge.ini", "[Main]\n" + std::string(size_t(1) << 20, ';'), "more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.name, c.bytes);
        const std::string problem = nvprofile::ProfileProblem(c.name);
        EXPECT_NE(problem.find((dir_ / c.name).string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_EQ(WritePrivateProfileStringA("Host Section", "k", "v", c.name), 0);
        nvprofile::ProfileWriter writer(c.name);
        writer.Put("Main", "k", "w");
        EXPECT_FALSE(writer.Commit());
        // ProfileProblem, the writer and the reader get their reason from the same read routine,
        // so the texts must be identical.
        EXPECT_EQ(writer.error(), problem);
        EXPECT_EQ(Get(c.name), c.bytes) << "the file was rewritten";
        char buffer[16];
        GetPrivateProfileStringA("Main", "k", "dflt", buffer, sizeof buffer, c.name);
        EXPECT_STREQ(buffer, "dflt");
        const nvprofile::ProfileReader reader(c.name);
        EXPECT_EQ(reader.error(), problem);
        EXPECT_EQ(reader.Int("Main", "k", 7), 7u);
    }
    // The calls below would hang if the FIFO were opened for reading, since nothing writes to it.
    ASSERT_EQ(mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
    EXPECT_NE(nvprofile::ProfileProblem("fifo.ini").find("a FIFO, not a file"), std::string::npos);
    EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", "fifo.ini"), 0);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.ini"));
}

// What the format allows stays readable, and a write changes only what it sets:
// a UTF-8 mark, bare line feeds, 8-bit names, stray lines and comments.
TEST_F(ProfileTest, SettingsFilesKeepTheirMarkLineEndsAndOtherLines) {
    // The two starts without a section show which line ends are chosen: an empty file gets CRLF,
    // while a comment ending in LF keeps LF and gets a blank line before the new section.
    const struct {
        const char* start;
        const char* after;
    } cases[] = {
        {"\xEF\xBB\xBF[Main]\r\nk=v\r\n", "\xEF\xBB\xBF[Main]\r\nk=w\r\n"},
        {"[Main]\nk=v\n; note\n", "[Main]\nk=w\n; note\n"},
        {"stray line\n[Main]\nk=v\n", "stray line\n[Main]\nk=w\n"},
        {"[Main]\r\nname=\xB0\xA1\xB3\xAA\r\nk=v\r\n",
         "[Main]\r\nname=\xB0\xA1\xB3\xAA\r\nk=w\r\n"},
        {"", "[Main]\r\nk=w\r\n"},
        {"; only a comment\n", "; only a comment\n\n[Main]\nk=w\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Put("t.ini", c.start);
        EXPECT_EQ(nvprofile::ProfileProblem("t.ini"), "");
        // The starts without k=v have nothing to read before the write.
        if (std::string(c.start).find("k=v") != std::string::npos) {
            EXPECT_EQ(Text("Main", "k"), "v");
        }
        ASSERT_EQ(WritePrivateProfileStringA("Main", "k", "w", "t.ini"), 1);
        EXPECT_EQ(Get("t.ini"), c.after);
    }
    // A missing file is no problem, since a write may create it.
    EXPECT_EQ(nvprofile::ProfileProblem("missing.ini"), "");
}

// Without NV_WINDOWS_DIR, XDG_CONFIG_HOME or HOME bare names have no folder:
// they read as missing and are never written, in the current folder or
// anywhere else, and the reason names the variables.
TEST_F(ProfileTest, WithoutHomeBareNamesGoNowhere) {
    const std::string cwd = fs::current_path().string();
    // Working inside the temporary folder means that a file wrongly put in the current folder
    // would show up in the checks at the end.
    fs::current_path(dir_);
    // The fixture's override comes before the environment and would hide what is tested here.
    nvprofile::SetWindowsFolder("");
    // An empty optional records that a variable was unset, which is not the same as set to "". The
    // checks up to the restore are EXPECTs, so one that fails does not skip it.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"NV_WINDOWS_DIR", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = getenv(name);
        saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
        unsetenv(name);
    }
    std::string why;
    EXPECT_EQ(nvprofile::WindowsFolder(&why), "");
    EXPECT_NE(why.find("neither XDG_CONFIG_HOME nor HOME"), std::string::npos) << why;
    EXPECT_NE(why.find("NV_WINDOWS_DIR"), std::string::npos) << why;
    EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", "bare.ini"), 0);
    nvprofile::ProfileWriter writer("bare.ini");
    writer.Put("s", "k", "v");
    EXPECT_FALSE(writer.Commit());
    // The writer passes on the folder's own reason unchanged.
    EXPECT_EQ(writer.error(), why);
    EXPECT_EQ(GetPrivateProfileIntA("s", "k", 5, "bare.ini"), 5u);
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(nvprofile::WindowsFolder(), "") << "a relative HOME is the current folder";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    EXPECT_EQ(nvprofile::WindowsFolder(), (dir_ / "home" / ".config/skyvane/windows").string());
    // A relative NV_WINDOWS_DIR once gave each working folder settings of its
    // own; it is refused, never passed over for HOME's folder.
    setenv("NV_WINDOWS_DIR", "windows", 1);
    EXPECT_EQ(nvprofile::WindowsFolder(&why), "");
    EXPECT_NE(why.find("NV_WINDOWS_DIR=windows: a relative path"), std::string::npos) << why;
    EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", "bare.ini"), 0);
    // The current folder is dir_, so this is where a relative "windows" would have ended up.
    EXPECT_FALSE(fs::exists(dir_ / "windows"));
    // An absolute path is taken as it stands, ahead of HOME, which is still set.
    setenv("NV_WINDOWS_DIR", (dir_ / "abs").c_str(), 1);
    EXPECT_EQ(nvprofile::WindowsFolder(), (dir_ / "abs").string());
    for (const auto& [name, value] : saved)
        value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    // TearDown clears the override again; until then bare names go back to the test's folder.
    nvprofile::SetWindowsFolder(dir_.string());
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(dir_ / ".config"));
    EXPECT_FALSE(fs::exists(dir_ / "bare.ini"));
}

// Each write reads and replaces the whole file, so without a lock over both steps one thread could
// overwrite keys that another had just added.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                WritePrivateProfileStringA("S", key.c_str(), std::to_string(i).c_str(), "t.ini");
            }
        });
    // All writers must be done before the 160 keys are read back.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i) {
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
            // The default -1 lies outside the written values 0 to 19, so a lost key cannot be
            // taken for a stored one.
            EXPECT_EQ(GetPrivateProfileIntA("S", key.c_str(), -1, "t.ini"),
                      static_cast<uint32_t>(i))
                << key;
        }
}

}  // namespace
