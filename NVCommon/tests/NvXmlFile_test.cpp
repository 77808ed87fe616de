/*
 * Runs configuration files through their whole round: settings are saved or written as XML below a
 * temporary device root, read back into a fresh structure and compared. The same node tables serve
 * the writer and the reader, so both must agree on names and nesting. Further tests kill a saving
 * process midway, provoke save errors, look files up by name, and feed in broken, huge, growing
 * and FIFO inputs, where a refused file must leave the settings alone. Each test depends on the
 * fixture's device root, because the paths it uses are mapped below it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "NvConfigure.h"
#include "NvOsSystemServices.h"
#include "NvTestPropertyTree.h"
#include "NvXmlParser.h"
#include "support/NvLogSinkCapture.h"

using nvtest::Settings;

namespace {

// Accepts the element without touching the context, property table or child list, so what the
// caller put there stays in force.
NvStatus AcceptReader(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                      const SNvXmlNode**) {
    return ENvOk;
}

// Such lists are passed without a count; the all-null entry ends them.
const SNvXmlNode kSystemNode[] = {
    {"SYSTEM", NvXmlWriteNode, AcceptReader, nullptr, nullptr, nvtest::kSystemTable},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// SYSTEM is the only known child. CONFIG has no node here, so its properties are found by path,
// such as CONFIG/U32, in the root table.
const SNvXmlNode kNodes[] = {
    {"NORVELANT", NvXmlWriteNode, AcceptReader, nullptr, kSystemNode, nvtest::kRootTable},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Linux path of a device path below the test's device root.
std::string Mapped(const std::string& devicePath) {
    char buffer[1024];
    EXPECT_EQ(NvOsDevicePathMap(devicePath.c_str(), buffer, sizeof buffer), ENvOk);
    return buffer;
}

void WriteFile(const std::string& devicePath, const std::string& text) {
    std::ofstream(Mapped(devicePath), std::ios::binary) << text;
}

std::string ReadFile(const std::string& devicePath) {
    std::ifstream in(Mapped(devicePath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Needs xmllint on the PATH: if the shell cannot find it, the status is non-zero and the file
// counts as rejected. The single quotes keep a path with spaces in one argument.
bool XmllintAccepts(const std::string& devicePath) {
    const std::string command = "xmllint --noout '" + Mapped(devicePath) + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

// Gives each test its own device root. The process id in the directory name keeps test processes
// running side by side out of each other's files, and the root setting is undone before the
// directory goes.
class XmlFiles : public ::testing::Test {
protected:
    const std::string dir = "\\NAND\\";
    Settings settings{};
    std::string root;

    void SetUp() override {
        root = ::testing::TempDir() + "nvxml_" + std::to_string(::getpid());
        std::filesystem::create_directories(root + "/NAND");
        ASSERT_EQ(NvOsDeviceRootSet(root.c_str()), ENvOk);
    }
    void TearDown() override {
        NvOsDeviceRootSet(nullptr);
        std::filesystem::remove_all(root);
    }

    // Uses values that differ from a zeroed structure, so a field lost on the way shows up in the
    // comparison. The text holds the five characters for which XML predefines entities, which
    // exercises escaping and unescaping together.
    void Fill(Settings* s) {
        s->level = 7;
        s->u32 = 100000;  // the ends of the leaves' ranges
        s->u16 = 65535;
        s->u8 = 255;
        s->i32 = -31449600;
        s->i16 = -100;
        s->i8 = -128;
        s->f = -10.25f;  // values that "%f" keeps exactly
        s->d = 1234567.875;
        s->b = 1;
        s->t = {2100, 604799, 999999999};
        std::strcpy(s->text, "a <b> & \"c\" 'd'");
        std::strcpy(s->pattern, "x");
        s->dimension = 1;
    }

    // Leaves out pattern, which reading a file does not restore. A field added to Fill needs a
    // line here too, or its loss goes unnoticed. Floating-point fields are compared exactly, which
    // works only for values that survive their decimal form.
    void ExpectSameValues(const Settings& a, const Settings& b) {
        EXPECT_EQ(a.level, b.level);
        EXPECT_EQ(a.u32, b.u32);
        EXPECT_EQ(a.u16, b.u16);
        EXPECT_EQ(a.u8, b.u8);
        EXPECT_EQ(a.i32, b.i32);
        EXPECT_EQ(a.i16, b.i16);
        EXPECT_EQ(a.i8, b.i8);
        EXPECT_EQ(a.f, b.f);
        EXPECT_EQ(a.d, b.d);
        EXPECT_EQ(a.b, b.b);
        EXPECT_EQ(a.t.week, b.t.week);
        EXPECT_EQ(a.t.seconds, b.t.seconds);
        EXPECT_EQ(a.t.nanoseconds, b.t.nanoseconds);
        EXPECT_STREQ(a.text, b.text);
        EXPECT_EQ(a.dimension, b.dimension);
    }
};

TEST_F(XmlFiles, SavedTreeReadsBackUnchanged) {
    Fill(&settings);
    const std::string path = dir + "saved.xml";
    // The 0 asks for the file to be written, where 1 would only serialise; 16384 is the room for
    // the serialised text.
    ASSERT_EQ(NvPropertySave(nvtest::kRootTable, "CONFIG", 0, path.c_str(), 16384, &settings),
              ENvOk);
    EXPECT_TRUE(XmllintAccepts(path)) << ReadFile(path);
    Settings back{};
    ASSERT_EQ(NvXmlRead(path.c_str(), kNodes, &back), ENvOk);
    ExpectSameValues(settings, back);
    EXPECT_STREQ(back.pattern, "") << "FILE/PATTERN is saved but cannot be set by its path";
}

// A save cut short at any instant (the process killed, as a device that
// loses its supply) leaves the old file or the new one, whole.
TEST_F(XmlFiles, ASaveKilledAtAnyInstantLeavesTheOldOrTheNewFile) {
    Fill(&settings);
    const std::string path = dir + "state.xml";
    // The number tells which save a file came from: 11 is the one made before any kill, 22222 and
    // 33333 come from the children.
    settings.u32 = 11;
    ASSERT_EQ(NvPropertySave(nvtest::kRootTable, "CONFIG", 0, path.c_str(), 16384, &settings),
              ENvOk);
    // The file is not reset between rounds, so a later round starts from whatever the previous
    // kill left behind.
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop and so never runs the rest of the test; SIGKILL
            // ends it. Its changes to settings stay in its own copy of the memory, and the parent
            // still holds 11.
            for (uint32_t i = 0;; ++i) {
                settings.u32 = i % 2 == 0 ? 22222 : 33333;
                NvPropertySave(nvtest::kRootTable, "CONFIG", 0, path.c_str(), 16384, &settings);
            }
        }
        // Delays run from 100 to at most 2999 microseconds: 100 for k = 0, 497 for k = 1, and
        // after wrapping 376 for k = 8. No two of the 60 rounds share a delay.
        usleep(static_cast<useconds_t>(100 + (k * 397) % 2900));  // spread over many saves
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting here makes sure the writer is gone before the file is read, and leaves no zombie
        // behind.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        Settings back{};
        ASSERT_EQ(NvXmlRead(path.c_str(), kNodes, &back), ENvOk) << "'" << ReadFile(path) << "'";
        EXPECT_TRUE(back.u32 == 11 || back.u32 == 22222 || back.u32 == 33333) << back.u32;
        // Already checked above; made equal so that the comparison below covers the other fields.
        back.u32 = settings.u32;
        ExpectSameValues(settings, back);
    }
}

TEST_F(XmlFiles, SaveReportsFailures) {
    const std::string path = dir + "small.xml";
    EXPECT_EQ(NvPropertySave(nvtest::kRootTable, "CONFIG", 0, path.c_str(), 64, &settings),
              ENvNoMemory);
    EXPECT_FALSE(std::filesystem::exists(Mapped(path)))
        << "nothing written for a failed serialisation";
    EXPECT_EQ(NvPropertySave(nvtest::kRootTable, "CONFIG", 1, path.c_str(), 16384, &settings),
              ENvOk);
    EXPECT_FALSE(std::filesystem::exists(Mapped(path))) << "serialise-only writes nothing";
    EXPECT_EQ(NvPropertySave(nvtest::kRootTable, "NOPE", 0, path.c_str(), 16384, &settings),
              ENvDataNotFound);
    EXPECT_LT(NvPropertySave(nvtest::kRootTable, "CONFIG", 0, (dir + "no\\such\\dir.xml").c_str(),
                             16384, &settings),
              0);
    EXPECT_EQ(NvPropertySave(nvtest::kRootTable, nullptr, 0, path.c_str(), 16384, &settings),
              ENvInvalidArgument);
}

TEST_F(XmlFiles, NodeWriterOutputReadsBack) {
    Fill(&settings);
    // I64 belongs to the SYSTEM table, so it must appear inside the child element and not among
    // the root's own properties.
    settings.i64 = 42;
    const std::string path = dir + "written.xml";
    NvOsHandle file = 0;
    ASSERT_EQ(NvOsFileOpen(path.c_str(), &file, "wt"), ENvOk);
    void* context = &settings;
    const SNvProperty* properties = kNodes[0].properties;
    EXPECT_EQ(NvXmlWriteNode(&kNodes[0], file, 0, &context, &properties), ENvOk);
    // Closing comes before reading, as text still held in a buffer would be missing from the file.
    ASSERT_EQ(NvOsFileClose(&file), ENvOk);
    const std::string text = ReadFile(path);
    EXPECT_TRUE(XmllintAccepts(path)) << text;
    // One tab stands for each level: none for the root, one for CONFIG, two for its properties.
    EXPECT_NE(text.find("\n\t\t<PROPERTY NAME=\"U32\" VALUE=\"100000\"/>\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n\t<SYSTEM>\n\t\t<PROPERTY NAME=\"I64\""), std::string::npos) << text;

    Settings back{};
    ASSERT_EQ(NvXmlRead(path.c_str(), kNodes, &back), ENvOk);
    ExpectSameValues(settings, back);
}

TEST_F(XmlFiles, ConfigureFindsNameDotXml) {
    WriteFile(dir + "Debug.XML",
              "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"77\"/></CONFIG></NORVELANT>");
    EXPECT_EQ(NvConfigure(&settings, dir.c_str(), "Debug", kNodes), ENvOk);
    EXPECT_EQ(settings.u32, 77u);
    // The engine's files are named .xml as well as .XML.
    std::ofstream(root + "/NAND/lower.xml")
        << "<NORVELANT><CONFIG><PROPERTY NAME=\"U16\" VALUE=\"78\"/></CONFIG></NORVELANT>";
    // Both directory and name differ in case from NAND/lower.xml on disk, so the lookup has to
    // ignore case on a file system that does not.
    EXPECT_EQ(NvConfigureFromFile(&settings, "\\nand\\", "Lower", kNodes), ENvOk);
    EXPECT_EQ(settings.u16, 78);
    EXPECT_EQ(NvConfigureFromFile(&settings, dir.c_str(), "Missing", kNodes), ENvFileNotFound);

    NvLogSinkCapture log;
    log.Install();
    // The U32 property is well formed and precedes the fault, so a reader that applied values as
    // it went would change 77 to 88.
    WriteFile(dir + "Broken.XML",
              "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"88\"/>\n<!-- </CONFIG>");
    EXPECT_EQ(NvConfigureFromFile(&settings, dir.c_str(), "Broken", kNodes), ENvEndOfFile);
    EXPECT_EQ(settings.u32, 77u) << "nothing applied from a broken file";
    EXPECT_TRUE(log.Contains("failure in reading file \"" + dir + "Broken.XML\""));
    // The fault follows one newline, so this message counts lines from 1. The parser's own message
    // for the declaration counts from 0.
    EXPECT_TRUE(log.Contains("\"" + dir + "Broken.XML\" line 2: "));
    EXPECT_TRUE(
        log.Contains("End of file encountered while reading (-17) [NVCommon/src/NvConfigure:49]"));

    // Emptied so that the next checks cannot be met by messages from the previous file.
    log.lines.clear();
    WriteFile(dir + "Declared.XML", "<?xml version=\"1.0\"?><NORVELANT/>");
    EXPECT_EQ(NvConfigureFromFile(&settings, dir.c_str(), "Declared", kNodes), ENvNullPointer);
    EXPECT_TRUE(log.Contains("failure in reading file \"" + dir + "Declared.XML\""))
        << "the user sees which file holds the declaration";
    EXPECT_TRUE(log.Contains("No handler for element <?xml> at line 0"));

    log.lines.clear();
    EXPECT_EQ(NvConfigureFromFile(&settings, dir.c_str(), "Missing", kNodes), ENvFileNotFound);
    EXPECT_TRUE(log.Contains("Did not find configuration file \"" + dir + "Missing.XML\""));

    EXPECT_EQ(NvConfigureFromFile(&settings, std::string(300, 'd').c_str(), "X", kNodes),
              ENvInvalidArgument)
        << "over-long path refused";
}

// What is no whole file of a size the engine reads is refused at once,
// named, and nothing applied: a FIFO is never waited on, a huge file never
// read (its size once overflowed the buffer's), and a file that grows while
// read is read whole or refused, never applied in part.
TEST_F(XmlFiles, AFifoAHugeFileAndAGrowingOneAreReadWholeOrRefused) {
    NvLogSinkCapture log;
    log.Install();
    const std::string fifo = Mapped(dir + "Fifo.XML");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reads on another thread, because a plain open of a FIFO blocks until a writer comes and
    // would hang the whole test.
    auto read = std::async(std::launch::async, [&] {
        return NvConfigureFromFile(&settings, dir.c_str(), "Fifo", kNodes);
    });
    // A far safety net: a reader waiting on the FIFO is let go, and fails.
    if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // With O_NONBLOCK this open fails at once if no reader is waiting. If one is, opening and
        // closing the write end gives it an end of file, so the get below can return.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        ADD_FAILURE() << "the reader waited for a writer on the FIFO";
    }
    EXPECT_EQ(read.get(), ENvFileOpen);
    EXPECT_TRUE(log.Contains(fifo + ": a FIFO, not a file - nothing applied from this file"));

    const std::string huge = Mapped(dir + "Huge.XML");
    std::ofstream(huge) << "<NORVELANT>";
    // The size is 2^32 + 1 = 4294967297, which cut to 32 bits would be 1 and look like a tiny
    // file.
    std::filesystem::resize_file(huge, (uint64_t(1) << 32) + 1);  // sparse: no disk taken
    EXPECT_EQ(NvConfigureFromFile(&settings, dir.c_str(), "Huge", kNodes), ENvFileOpen);
    EXPECT_TRUE(
        log.Contains(huge + ": 4294967297 bytes, more than the 1048576 this program reads"));
    std::filesystem::remove(huge);

    // The document is complete from the start, and comments after the root are legal, so any
    // successful read must yield 99, however many comments had arrived. A read that ends inside a
    // comment has to be refused.
    const std::string whole =
        "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"99\"/></CONFIG></NORVELANT>\n";
    WriteFile(dir + "Growing.XML", whole);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::ofstream out(Mapped(dir + "Growing.XML"), std::ios::app | std::ios::binary);
        // Past the bound at most: a reader that never finds the end stops there.
        for (int i = 0; i < (2 << 20) / 16 && !done.load(); ++i)
            out << "<!-- growing -->" << std::flush;
    });
    // Marks the untouched state, so a refusal that still applied the property is noticed.
    settings.u32 = 1;
    const NvStatus status = NvConfigureFromFile(&settings, dir.c_str(), "Growing", kNodes);
    done.store(true);
    writer.join();
    // Timing decides which branch runs; both outcomes are correct as long as the value matches the
    // status.
    if (status == ENvOk) {
        EXPECT_EQ(settings.u32, 99u) << "read whole";
    } else {
        EXPECT_EQ(settings.u32, 1u) << "refused (" << status << "), yet applied in part";
    }
}

}  // namespace
