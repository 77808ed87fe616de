// The simple interfaces (CALLBACK, DUMMY, RETAIL, LOG, IFILE, TRACE), the
// TRACE replay on its receiver thread, and receiver threads ending at stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NvCommInterfaceCallback.h"
#include "NvCommInterfaceFile.h"
#include "NvCommInterfaceLog.h"
#include "NvCommInterfaceTraceFile.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvOsSystemServices.h"
#include "support/NvCommConfigTest.h"
#include "support/NvCommFakes.h"
#include "support/NvTestFiles.h"

using nvtest::NvCommRecorder;
using Events = std::vector<std::string>;
using nvtest::ReadFile;
namespace fs = std::filesystem;

namespace {

// Each test gets a manager with the text-recording handlers and a temporary folder as device root,
// so a device path such as \full.txt becomes a file below root_ that the test can inspect. Simple
// tests make one interface and call its type's functions directly; those about threads load a
// configuration and go through start and stop.
class CommInterfaceTest : public nvtest::NvCommConfigTest {
protected:
    void SetUp() override {
        NvContextTestReset();
        char pattern[] = "/tmp/nvcomm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), ENvOk);
        ASSERT_EQ(NvCommCreate(&m_, nvtest::kRecordTextHandlers), ENvOk);
    }
    // A test may have destroyed the manager itself, which leaves m_ null. Otherwise it is
    // destroyed while the device root is still set, so files that are open can be finished before
    // the folder is removed.
    void TearDown() override {
        if (m_ != nullptr) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvOsDeviceRootSet(nullptr);
        NvContextTestReset();
        fs::remove_all(root_);
    }
    // Creates an interface without a context and returns it as T, or null when it is not found.
    // The cast is unchecked, so T has to be the structure that belongs to the type name.
    template <typename T = SNvCommInterface>
    T* Make(const char* name, const char* type) {
        EXPECT_EQ(NvCommCreateObject(m_, name, type, nullptr), ENvOk);
        SNvCommObject* o = nullptr;
        FindObject(m_, name, ENvCommKindInterface, &o);
        return static_cast<T*>(o);
    }
    std::string root_;
};

// ---- CALLBACK, DUMMY, RETAIL, LOG -----------------------------------------------------

std::vector<std::string> gCallbackOutput;
// Builds the string from the length, so a NUL inside the data is kept. The callback receives no
// user pointer, which is why the output is collected in a global that the test clears first.
void HostOutput(const uint8_t* bytes, uint32_t length) {
    gCallbackOutput.emplace_back(reinterpret_cast<const char*>(bytes), length);
}
// Leaves a marker instead of the data, so that a call to the wrong function shows up in the
// collected output.
void OtherOutput(const uint8_t*, uint32_t) {
    gCallbackOutput.emplace_back("other");
}

TEST_F(CommInterfaceTest, CallbackLooksItsNameUpAtTheFirstWriteAndKeepsIt) {
    gCallbackOutput.clear();
    auto* host = Make("host", "CALLBACK");
    // The interface's own name, "host", is the key of the lookup. A failed lookup is not
    // remembered: once the function is registered, the next write finds it.
    EXPECT_EQ(Write(host, "$GPGGA"), ENvDataNotFound) << "nothing registered yet";
    ASSERT_EQ(NvContextRegister("host", reinterpret_cast<void*>(&HostOutput)), ENvOk);
    EXPECT_EQ(Write(host, std::string("ab\0c", 4)), ENvOk) << "looked up again";
    ASSERT_EQ(NvContextRegister("host", reinterpret_cast<void*>(&OtherOutput)), ENvOk);
    // The name now leads to OtherOutput, but the write still reaches HostOutput because the
    // successful lookup was stored.
    EXPECT_EQ(Write(host, "xyz"), ENvOk);
    EXPECT_EQ(gCallbackOutput, (Events{std::string("ab\0c", 4), "xyz"}))
        << "the first function is kept";
    EXPECT_EQ(host->interfaceType->read(host, nullptr, 0, nullptr), ENvNotSupported);
}

TEST_F(CommInterfaceTest, DummyAndLogAcceptEverythingQuietly) {
    auto* dummy = Make("dummy", "DUMMY");
    auto* log = Make<SNvCommLogInterface>("log", "LOG");
    // The list needs one element type, so the LOG pointer is converted to its base first.
    for (SNvCommInterface* i : {dummy, static_cast<SNvCommInterface*>(log)}) {
        SCOPED_TRACE(i->typeName);
        testing::internal::CaptureStderr();
        EXPECT_EQ(i->interfaceType->open(i), ENvOk);
        EXPECT_EQ(Write(i, "$GPRMC,1*00\r\n"), ENvOk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_FALSE(NvCommObjectIsOpen(dummy)) << "DUMMY's open does nothing";
    EXPECT_TRUE(NvCommObjectIsOpen(log));
    EXPECT_EQ(log->interfaceType->read(log, nullptr, 0, nullptr), ENvNotSupported);

    EXPECT_EQ(log->level, 4u);
    EXPECT_STREQ(log->funcName, "COMM");
    EXPECT_EQ(Set(log, "LEVEL", "7"), ENvOk);
    EXPECT_EQ(log->level, 7u);
    // A level out of range is refused and the old one, 7, stays in force.
    EXPECT_EQ(Set(log, "LEVEL", "10"), ENvOutOfBounds);
    EXPECT_EQ(log->level, 7u);
    // Unlike the level, a name that is too long is accepted and cut: of 40 characters 31 remain,
    // followed by the terminator.
    EXPECT_EQ(Set(log, "FUNC-NAME", std::string(40, 'f').c_str()), ENvOk);
    EXPECT_EQ(std::string(log->funcName), std::string(31, 'f'));
}

TEST_F(CommInterfaceTest, RetailWritesTheBytesAsTextToStandardError) {
    auto* retail = Make("retail", "RETAIL");
    EXPECT_EQ(retail->interfaceType->open(retail), ENvOk);
    const std::string sentence = "$GPGGA,123519,4807.038,N*47\r\n";
    const std::string unterminated = sentence + "garbage that is not part of the write";
    const std::string longText(1300, 'L');
    // bytes is a reference, yet the temporary string in the second row stays valid: aggregate
    // initialization binds it directly, which extends its life to that of the array.
    struct Case {
        const char* name;
        const std::string& bytes;
        uint32_t length;
        std::string expected;
    } cases[] = {
        {"sentence, no terminator in the buffer", unterminated,
         static_cast<uint32_t>(sentence.size()), sentence},
        {"a NUL ends the text", std::string("ab\0cd", 5), 5, "ab"},
        {"longer than one debug line", longText, 1300, longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The length is passed apart from the buffer. In the first row the text goes on after the
        // sentence, so output beyond the given length would appear in the captured text.
        EXPECT_EQ(retail->interfaceType->write(
                      retail, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.length),
                  ENvOk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    // A null buffer with a length is an argument error. Reading fails with the general code here,
    // while CALLBACK and LOG answer that it is not supported.
    EXPECT_EQ(retail->interfaceType->write(retail, nullptr, 3), ENvInvalidArgument);
    EXPECT_EQ(retail->interfaceType->read(retail, nullptr, 0, nullptr), ENvGeneralFailure);
}

// ---- IFILE ------------------------------------------------------------------------------

TEST_F(CommInterfaceTest, FileBelowThePathFolderIsCreatedWithItsFolders) {
    char folder[] = "\\Logs\\Gps\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    ASSERT_EQ(
        Configure(
            R"(<INTERFACE NAME="file" TYPE="IFILE"><PROPERTY NAME="RELATIVE-PATH" VALUE="nmea.txt"/></INTERFACE>
)"),
        ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "file", ENvCommKindInterface, &o), ENvOk);
    auto* file = static_cast<SNvCommFileInterface*>(o);
    ASSERT_EQ(file->interfaceType->open(file), ENvOk);
    // PATH and RELATIVE-PATH are joined as they stand, without a separator in between, so the
    // registered folder has to end in a backslash.
    EXPECT_STREQ(file->path, "\\Logs\\Gps\\nmea.txt");
    EXPECT_EQ(Write(file, "$GPGGA*00\r\n"), ENvOk);
    EXPECT_EQ(Write(file, "$GPRMC*00\r\n"), ENvOk);
    EXPECT_EQ(file->interfaceType->open(file), ENvOk) << "already open";
    // The file is still open, so its buffered text has to be flushed before the test can read it.
    // Both sentences being there also shows that the repeated open did not start the file anew.
    NvFileFlush(file->file);
    EXPECT_EQ(ReadFile(fs::path(root_) / "Logs/Gps/nmea.txt"), "$GPGGA*00\r\n$GPRMC*00\r\n");
}

TEST_F(CommInterfaceTest, FileReopenedAfterCloseKeepsItsStream) {
    char folder[] = "\\Out\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    auto* file = Make<SNvCommFileInterface>("file", "IFILE");
    ASSERT_EQ(Set(file, "RELATIVE-PATH", "w.txt"), ENvOk);
    // Write access empties the file whenever it is really opened, so the text before the close
    // survives only if the same stream goes on being used.
    ASSERT_EQ(Set(file, "FILEACCESS", "Write"), ENvOk);
    ASSERT_EQ(file->interfaceType->open(file), ENvOk);
    EXPECT_EQ(Write(file, "first;"), ENvOk);
    ASSERT_EQ(file->interfaceType->close(file), ENvOk);
    EXPECT_FALSE(NvCommObjectIsOpen(file));
    ASSERT_EQ(file->interfaceType->open(file), ENvOk);
    EXPECT_EQ(Write(file, "second;"), ENvOk);
    SNvCommInterface* handle = file;
    // Destroying the interface ends the stream that close had kept, which puts the text on disk
    // for the comparison below. It takes the address of a handle, so a copy is passed.
    ASSERT_EQ(file->interfaceType->destroy(&handle), ENvOk);
    EXPECT_EQ(ReadFile(fs::path(root_) / "Out/w.txt"), "first;second;")
        << "a second open would truncate";
}

TEST_F(CommInterfaceTest, FileFlushOpensAppendsAndClosesPerWrite) {
    char folder[] = "\\F\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    auto* file = Make<SNvCommFileInterface>("file", "IFILE");
    ASSERT_EQ(Set(file, "RELATIVE-PATH", "flush.txt"), ENvOk);
    ASSERT_EQ(Set(file, "FLUSH", "TRUE"), ENvOk);
    // With FLUSH set the object counts as open without holding a file handle. Each write can then
    // be read back at once, with no NvFileFlush in between, and the second adds to the first.
    ASSERT_EQ(file->interfaceType->open(file), ENvOk);
    EXPECT_EQ(file->file, 0u) << "no file held between writes";
    const fs::path linux = fs::path(root_) / "F/flush.txt";
    EXPECT_EQ(Write(file, "one\n"), ENvOk);
    EXPECT_EQ(ReadFile(linux), "one\n");
    EXPECT_EQ(Write(file, "two\n"), ENvOk);
    EXPECT_EQ(ReadFile(linux), "one\ntwo\n");
    EXPECT_EQ(file->file, 0u);
}

TEST_F(CommInterfaceTest, FileOpenFailures) {
    auto* file = Make<SNvCommFileInterface>("file", "IFILE");
    ASSERT_EQ(Set(file, "RELATIVE-PATH", "x.txt"), ENvOk);
    // A relative path needs the PATH entry, which this test does not register. The failed open
    // leaves the object closed, and a read then reports that no file is open.
    EXPECT_EQ(file->interfaceType->open(file), ENvDataNotFound) << "no FULL-PATH and no PATH";
    EXPECT_FALSE(NvCommObjectIsOpen(file));
    uint32_t count = 0;
    EXPECT_EQ(file->interfaceType->read(file, nullptr, 0, &count), ENvFileOpen);

    // FULL-PATH takes precedence over the RELATIVE-PATH set above. Missing folders are created for
    // a path below PATH but not for this one.
    ASSERT_EQ(Set(file, "FULL-PATH", "\\missing-folder\\x.txt"), ENvOk);
    EXPECT_EQ(file->interfaceType->open(file), ENvFileOpen)
        << "FULL-PATH is used unchanged: no folder made";
    EXPECT_FALSE(NvCommObjectIsOpen(file));

    ASSERT_EQ(Set(file, "FULL-PATH", "\\full.txt"), ENvOk);
    // The set succeeds although the name is unknown, and the access mode stays Append. TRACE
    // refuses the same value.
    ASSERT_EQ(Set(file, "FILEACCESS", "Sideways"), ENvOk) << "an unknown name keeps the code";
    SNvVariant v{};
    ASSERT_EQ(NvPropertyGetByPath(file->properties, "FILEACCESS", &v, file, 0), ENvOk);
    EXPECT_STREQ(v.value.text, "Append");
    EXPECT_EQ(file->interfaceType->open(file), ENvOk);
    EXPECT_EQ(Write(file, "full"), ENvOk);
    NvFileFlush(file->file);
    EXPECT_EQ(ReadFile(fs::path(root_) / "full.txt"), "full");
}

// ---- TRACE ------------------------------------------------------------------------------

std::string Ring(const SNvCommTraceInterface* t) {
    return std::string(reinterpret_cast<const char*>(t->buffer), t->ringSize);
}

TEST_F(CommInterfaceTest, TraceRingWrapsAndClipsLargeWrites) {
    auto* trace = Make<SNvCommTraceInterface>("trace", "TRACE");
    EXPECT_STREQ(trace->fileName, "NMEA");
    EXPECT_EQ(trace->bufferSize, 0x3000u);
    ASSERT_EQ(Set(trace, "BUFFER-SIZE", "16"), ENvOk);
    EXPECT_EQ(Write(trace, "closed"), ENvOk) << "a closed trace keeps nothing";
    EXPECT_EQ(trace->buffer, nullptr);
    ASSERT_EQ(trace->interfaceType->open(trace), ENvOk);
    ASSERT_NE(trace->buffer, nullptr);
    EXPECT_EQ(trace->receiver, nullptr) << "only FILEACCESS Read replays";

    // The steps build on each other in a ring of 16 bytes. 10 bytes leave room for 6 more, which
    // end exactly at 16. "XY" no longer fits, so it overwrites "01" and the position becomes 2. Of
    // the 20 letters the last 16, from E on, fill the ring and the position is 16 again. A write
    // is never split between the end and the start.
    struct Step {
        const char* write;
        std::string ring;
        uint32_t position;
    } steps[] = {
        {"0123456789", std::string("0123456789") + std::string(6, '\0'), 10},
        {"abcdef", "0123456789abcdef", 16},  // exactly fits
        {"XY", "XY23456789abcdef", 2},       // does not fit behind: starts again at 0
        {"ABCDEFGHIJKLMNOPQRST", "EFGHIJKLMNOPQRST",
         16},  // larger than the ring: its latest 16 bytes
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.write);
        EXPECT_EQ(Write(trace, s.write), ENvOk);
        EXPECT_EQ(Ring(trace), s.ring);
        EXPECT_EQ(trace->writePosition, s.position);
    }

    // A new size is taken at the next open.
    ASSERT_EQ(trace->interfaceType->close(trace), ENvOk);
    // BUFFER-SIZE sets the size wanted, while ringSize is the size of the memory in use. Keeping
    // them apart means that a change cannot make a write run past the old 16 bytes. After the
    // open, the last 32 of 40 characters are kept.
    ASSERT_EQ(Set(trace, "BUFFER-SIZE", "32"), ENvOk);
    EXPECT_EQ(Write(trace, std::string(40, 'z')), ENvOk);
    EXPECT_EQ(trace->ringSize, 16u) << "the ring in use keeps its size";
    ASSERT_EQ(trace->interfaceType->open(trace), ENvOk);
    EXPECT_EQ(trace->ringSize, 32u);
    EXPECT_EQ(Write(trace, std::string(40, 'z')), ENvOk);
    EXPECT_EQ(Ring(trace), std::string(32, 'z'));

    // An unknown access name is an error here and leaves the mode at its previous value.
    EXPECT_EQ(Set(trace, "FILEACCESS", "Sideways"), ENvDataNotFound);
    EXPECT_EQ(trace->fileAccess, static_cast<uint32_t>(NV_FILE_APPEND));
    uint32_t count = 0;
    uint8_t byte = 0;
    EXPECT_EQ(trace->interfaceType->read(trace, &byte, 1, &count), ENvFileOpen) << "no trace file";
}

// One TRACE interface may feed several protocols; each sends under its own
// lock, so their writes reach the ring from several threads at once.
TEST_F(CommInterfaceTest, TraceRingSharedByTwoProtocolsTakesWholeWritesFromBothThreads) {
    // 1100 bytes hold two of the 520-byte records (1040) but not a third, so the position returns
    // to 0 often while the other thread is writing too.
    ASSERT_EQ(Configure(R"(<INTERFACE NAME="ring" TYPE="TRACE">
  <PROPERTY NAME="BUFFER-SIZE" VALUE="1100"/>
</INTERFACE>
<PROTOCOL NAME="nmea" TYPE="NMEA" INTERFACE="ring"/>
<PROTOCOL NAME="bin" TYPE="BINARY" INTERFACE="ring"/>
<MESSAGE NAME="STATUS" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="EPHEMERIS" PROTOCOL="bin" TYPE="DATA" DIRECTION="OUTGOING"/>
)"),
              ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "ring", ENvCommKindInterface, &o), ENvOk);
    auto* ring = static_cast<SNvCommTraceInterface*>(o);
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    ASSERT_TRUE(NvCommObjectIsOpen(ring));

    // Each call builds its own list, so the threads share just the manager and the constant
    // payload. The two keys lead to different protocols, hence to different send locks, and the
    // ring has to protect itself.
    auto sender = [this](uint16_t key, void* payload) {
        for (int i = 0; i < 2000; ++i) {
            SNvCommMessageList list{};
            list.count = 1;
            list.messages[0].key = key;
            list.messages[0].payload = payload;
            ASSERT_EQ(NvCommMgrSend(m_, &list), ENvOk);
        }
    };
    char status[] = "a status text of some length, so that both writers wrap the ring often";
    std::thread a(sender, ENvCommKeyStatus, status);
    std::thread b(sender, ENvCommKeyEphemeris, nullptr);  // a 520-byte record each
    a.join();
    b.join();
    // Equality is allowed, since a write may end exactly at the end of the ring. A position beyond
    // it would mean that two writers had both advanced it after one check for room.
    EXPECT_LE(ring->writePosition, ring->ringSize);
    ASSERT_EQ(NvCommStop(m_), ENvOk);
}

// The replay file: more lines than one 100-byte read, so lines cross reads.
std::string ReplayText(int lines) {
    std::string text;
    // With 30 lines this gives 10 lines of 8 bytes, 20 of 9 and the closing 7 bytes: 267 in all,
    // which takes three reads of up to 100 bytes.
    for (int i = 0; i < lines; ++i) text += "20 GO-" + std::to_string(i) + "\n";
    text += "3 TIME\n";
    return text;
}

TEST_F(CommInterfaceTest, TraceReplayReachesTheHandlersAndStopJoinsTheReceiver) {
    char folder[] = "\\Replay\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    fs::create_directories(fs::path(root_) / "Replay");
    const int lines = 30;
    // The unnamed stream is destroyed at the end of the statement, so the file is complete and
    // closed before the replay opens it.
    std::ofstream(fs::path(root_) / "Replay/session.txt", std::ios::binary) << ReplayText(lines);

    ASSERT_EQ(Configure(R"(<INTERFACE NAME="replay" TYPE="TRACE">
  <PROPERTY NAME="FILE-NAME" VALUE="session.txt"/>
  <PROPERTY NAME="FILEACCESS" VALUE="Read"/>
  <PROPERTY NAME="SLEEPTIME" VALUE="20"/>
</INTERFACE>
<PROTOCOL NAME="in" TYPE="FAKE-PROTOCOL" INTERFACE="replay"/>
<MESSAGE NAME="COMMAND" PROTOCOL="in" TYPE="DATA" DIRECTION="INCOMING" HANDLER="RECORD"/>
<MESSAGE NAME="TIME" PROTOCOL="in" TYPE="DATA" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "replay", ENvCommKindInterface, &o), ENvOk);
    auto* replay = static_cast<SNvCommTraceInterface*>(o);

    ASSERT_EQ(NvCommStart(m_), ENvOk);
    EXPECT_NE(replay->receiver, nullptr);
    // One more than the number of GO lines, for the closing TIME line. The wait has to come before
    // the stop, which ends the receiver and with it the replay.
    ASSERT_TRUE(WaitFor("handle", lines + 1)) << "every replayed line reaches its handler";
    Events handled = NvCommRecorder::Get().With("handle");
    ASSERT_EQ(handled.size(), static_cast<size_t>(lines + 1));
    EXPECT_EQ(handled.front(), "handle 20 0 GO-0");
    // A single receiver reads the file, so the lines arrive in file order, also where one is split
    // between two reads.
    EXPECT_EQ(handled[lines - 1], "handle 20 0 GO-" + std::to_string(lines - 1));
    EXPECT_EQ(handled.back(), "handle 3 0 TIME");

    // The protocol receives only (no outgoing key), yet stop ends its receiver.
    ASSERT_EQ(NvCommStop(m_), ENvOk);
    // The manager's stop joins the thread and clears the pointer, so no receiver is left to use an
    // interface that is closed.
    EXPECT_EQ(replay->receiver, nullptr);
    EXPECT_FALSE(NvCommObjectIsOpen(replay));

    // A new start runs a new receiver, which the next stop ends again.
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    EXPECT_NE(replay->receiver, nullptr);
    ASSERT_EQ(NvCommStop(m_), ENvOk);
}

TEST_F(CommInterfaceTest, TraceReplayWithoutItsFileStaysClosed) {
    char folder[] = "\\Replay\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    auto* trace = Make<SNvCommTraceInterface>("replay", "TRACE");
    ASSERT_EQ(Set(trace, "FILEACCESS", "Read"), ENvOk);
    ASSERT_EQ(Set(trace, "FILE-NAME", "absent.txt"), ENvOk);
    // The file is opened before a receiver is made, so a missing file leaves neither an open
    // object nor a thread.
    EXPECT_EQ(trace->interfaceType->open(trace), ENvFileOpen);
    EXPECT_FALSE(NvCommObjectIsOpen(trace));
    EXPECT_EQ(trace->receiver, nullptr);
}

TEST_F(CommInterfaceTest, ReceiverIsWokenByOpenAndEndsOnDestroy) {
    // Replay from an absolute device path, not below PATH.
    fs::create_directories(fs::path(root_) / "abs");
    std::ofstream(fs::path(root_) / "abs/t.txt", std::ios::binary) << "20 ONE\n";
    // The leading backslash makes FILE-NAME a complete device path, so this test registers no
    // PATH.
    ASSERT_EQ(Configure(R"(<INTERFACE NAME="replay" TYPE="TRACE">
  <PROPERTY NAME="FILE-NAME" VALUE="\abs\t.txt"/>
  <PROPERTY NAME="FILEACCESS" VALUE="Read"/>
  <PROPERTY NAME="SLEEPTIME" VALUE="1000000"/>
</INTERFACE>
<PROTOCOL NAME="in" TYPE="FAKE-PROTOCOL" INTERFACE="replay"/>
<MESSAGE NAME="COMMAND" PROTOCOL="in" TYPE="DATA" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    SNvCommObject* o = nullptr;
    ASSERT_EQ(FindObject(m_, "replay", ENvCommKindInterface, &o), ENvOk);
    auto* replay = static_cast<SNvCommInterface*>(o);
    ASSERT_EQ(replay->interfaceType->open(replay), ENvOk);
    // After this wait the receiver has delivered the one line in the file and has nothing left but
    // its long idle wait, which is the state that the following steps need.
    ASSERT_TRUE(WaitFor("handle", 1));
    SNvThread* thread = replay->receiver;
    // Closing the interface directly leaves its thread alive, unlike NvCommStop, which joins it.
    // The next open must reuse that thread, since a second one would read the same file beside it.
    ASSERT_EQ(replay->interfaceType->close(replay), ENvOk);
    ASSERT_EQ(replay->interfaceType->open(replay), ENvOk);
    EXPECT_EQ(replay->receiver, thread) << "an open wakes the existing receiver";
    // Destroying the manager ends the receiver although its reader idles for
    // 1000 s: the idle wait is on the thread's event.
    ASSERT_EQ(NvCommDestroy(&m_), ENvOk);
}

}  // namespace
