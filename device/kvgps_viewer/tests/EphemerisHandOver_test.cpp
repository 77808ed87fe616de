// RINEX navigation text to 192-byte records, against the record layout read
// straight from a 79-column file, and the hand-over to another process.
#include "EphemerisHandOver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "NamedSync.h"
#include "RinexNav.h"
#include "support/ChildProcess.h"
#include "support/NvTestFiles.h"
#include "support/PortTestSupport.h"

namespace {

// These tests take ephemerides from navigation text to another process: finding the line step k,
// turning eight-line records into 192 bytes, and handing them over through one file guarded by a
// named semaphore and announced by a named event. The record tests compare bytes. ParseAll walks a
// text with the parser under test, FixedOffsetRecord reads it by plain pointer arithmetic, and
// small helpers reshape the layout between the two. The hand-over tests play the taker by creating
// the semaphore with a count of 1, or start a real taker process. The file holds one record, so
// each must be taken before the next is written.
std::string ReadText(const char* path) {
    return nvtest::ReadFile(path);
}

// The 79-column layout read the way the record was first defined: integers
// and decimals at fixed offsets from the end of the epoch's seconds, every
// line 57 + k characters apart. Only valid for files written with E
// exponents and an unpadded header label.
std::vector<uint8_t> FixedOffsetRecord(const char* p, int k, const char** next) {
    char* end = nullptr;
    const long prn = std::strtol(p, &end, 10);
    const long yy = std::strtol(end, &end, 10);
    const long mo = std::strtol(end, &end, 10);
    const long dd = std::strtol(end, &end, 10);
    const long hh = std::strtol(end, &end, 10);
    const long mi = std::strtol(end, &end, 10);
    const double sec = std::strtod(end, &end);
    // Here e stands at column 22, where af0 begins: 2 columns of satellite number, five integers
    // of 3 columns and 5 columns of seconds.
    const char* e = end;
    auto at = [&](int n, int j) {
        // For k = 23 the step is one 19-column field, the newline and 3 blanks of indent. So at(2,
        // 1) reads at e + 38 + 23 = e + 61, and at(3, 1) at e + 141, which is 80 characters
        // further: 79 columns and the newline.
        return std::strtod(e + 38 + (n - 1) * k + 57 * (n - 2) + 19 * (j - 1), nullptr);
    };
    RinexNavRecord r;
    r.prn = static_cast<int>(prn);
    r.yearTwoDigits = static_cast<int>(yy), r.month = static_cast<int>(mo),
    r.day = static_cast<int>(dd);
    r.hour = static_cast<int>(hh), r.minute = static_cast<int>(mi), r.second = sec;
    r.af0 = std::strtod(e, nullptr), r.af1 = std::strtod(e + 19, nullptr),
    r.af2 = std::strtod(e + 38, nullptr);
    r.iode = at(2, 1), r.crs = at(2, 2), r.deltaN = at(2, 3), r.m0 = at(2, 4);
    r.cuc = at(3, 1), r.e = at(3, 2), r.cus = at(3, 3), r.sqrtA = at(3, 4);
    r.toe = at(4, 1), r.cic = at(4, 2), r.omega0 = at(4, 3), r.cis = at(4, 4);
    r.i0 = at(5, 1), r.crc = at(5, 2), r.omega = at(5, 3), r.omegaDot = at(5, 4);
    r.idot = at(6, 1), r.week = at(6, 3);
    r.accuracy = at(7, 1), r.health = at(7, 2), r.tgd = at(7, 3), r.iodc = at(7, 4);
    r.fitInterval = at(8, 2);
    *next = e + 7 * k + 456;
    std::vector<uint8_t> bytes(kEphemerisRecordSize);
    EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes.data());
    return bytes;
}

std::string WithE(std::string text) {
    // Starting behind the label's 13 characters keeps the D's inside it, so later searches still
    // find it. The exponents have to change because strtod stops at a D and would lose the power
    // of ten.
    for (size_t i = text.find("END OF HEADER") + 13; i < text.size(); ++i)
        if (text[i] == 'D') text[i] = 'E';
    return text;
}
// Padding behind the label makes RinexLineOffset answer 24, while the fixed-column reading needs
// 23, so everything up to the line end goes.
std::string UnpaddedLabel(std::string text) {
    const size_t at = text.find("END OF HEADER") + 13;
    const size_t eol = text.find('\n', at);
    return text.erase(at, eol - at);
}
std::string Crlf(const std::string& text) {
    std::string out;
    // Each line grows by one character: 79 columns then repeat after 81 characters instead of 80,
    // which is k = 24 instead of 23.
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}
// Lines lose their common length here, so fixed offsets no longer apply. A line of blanks becomes
// empty, because npos + 1 wraps to 0. Trimming has to come before Crlf, since a carriage return at
// the end would shield the blanks from it.
std::string Trimmed(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) out += line.erase(line.find_last_not_of(' ') + 1) + "\n";
    return out;
}

// Returns bytes so that whole lists compare with ==. k is measured once per text, each parse moves
// position on, and the first parse that fails ends the list. An early stop therefore shows up as a
// shorter list, which is why callers compare sizes or whole lists.
std::vector<std::vector<uint8_t>> ParseAll(const std::string& text) {
    std::vector<std::vector<uint8_t>> out;
    const int k = RinexLineOffset(text);
    size_t position = RinexNavHeaderEnd(text);
    EphemerisRecord r;
    while (ParseRinexRecord(&r, text, &position, k)) {
        std::vector<uint8_t> bytes(kEphemerisRecordSize);
        EphemerisRecordToBytes(r, bytes.data());
        out.push_back(bytes);
    }
    return out;
}

// In the first and third cases the integer ends 3 characters after the label, giving 23. With CRLF
// it ends after 4 and with padding after 10, and both give 24. Without an integer or without a
// label the answer falls back to 23.
TEST(RinexRecords, LineOffsetFromTheIntegerAfterTheHeaderLabel) {
    const struct {
        const char* name;
        std::string text;
        int k;
    } cases[] = {
        {"LF, satellite \" 5\"", "...END OF HEADER\n 5 09 12 18", 23},
        {"CRLF, satellite \" 5\"", "...END OF HEADER\r\n 5 09 12 18", 24},
        {"LF, satellite \"12\"", "...END OF HEADER\n12 09 12 18", 23},
        {"padded label, LF", "...END OF HEADER       \n 5 09", 24},
        {"nothing after the label", "...END OF HEADER", 23},
        {"no label", " 5 09 12 18", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RinexLineOffset(c.text), c.k);
    }
}

TEST(RinexRecords, EqualTheFixedColumnReadingOn79ColumnFiles) {
    for (const char* file : {NV_GPS_DATA_DIR "/brdc0010.22n", NV_GPS_DATA_DIR "/brdc1820.10n"}) {
        SCOPED_TRACE(file);
        const std::string text = UnpaddedLabel(WithE(ReadText(file)));
        ASSERT_EQ(RinexLineOffset(text), 23);
        std::vector<std::vector<uint8_t>> expected;
        const char* p = text.c_str() + text.find("END OF HEADER") + 13;
        const char* end = text.c_str() + text.size();
        // After the last record p rests on its closing line end, so fewer than 80 characters
        // remain and the loop stops before reading past the text.
        while (p < end - 80) {
            const char* next = nullptr;
            expected.push_back(FixedOffsetRecord(p, 23, &next));
            p = next;
        }
        const auto got = ParseAll(text);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "record " << i;
    }
}

// ReadRinexNav serves as a second, independent route to the same bytes. Once the original text
// agrees with it, the reshaped copies are held against that reference, so neither line ends nor
// trailing blanks may change a record.
TEST(RinexRecords, SameRecordsFromEveryLayout) {
    for (const char* file : {NV_GPS_DATA_DIR "/brdc0010.22n", NV_GPS_DATA_DIR "/brdc1820.10n"}) {
        const std::string original = ReadText(file);
        RinexNavFile nav;
        ASSERT_TRUE(ReadRinexNav(file, &nav));
        const auto reference = ParseAll(original);
        ASSERT_EQ(reference.size(), nav.records.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            uint8_t bytes[kEphemerisRecordSize];
            EphemerisRecordToBytes(EphemerisRecordFromRinex(nav.records[i]), bytes);
            ASSERT_EQ(std::memcmp(bytes, reference[i].data(), sizeof bytes), 0) << i;
        }
        for (const std::string& copy :
             {Crlf(original), Trimmed(original), Crlf(Trimmed(original))}) {
            EXPECT_EQ(ParseAll(copy), reference);
        }
    }
}

TEST(RinexRecords, ARecordCutShortIsNotParsed) {
    const std::string text = ReadText(NV_GPS_DATA_DIR "/brdc0010.22n");
    const size_t start = RinexNavHeaderEnd(text);
    // Five lines of 80 characters are kept of a record that needs eight.
    std::string cut = text.substr(0, start + 5 * 80);
    size_t position = start;
    EphemerisRecord r;
    // 77 is a marker: a parser that filled the record before noticing the short text would
    // overwrite it. Position must stay put as well, so that a caller can tell where parsing
    // stopped.
    r.prn = 77;
    EXPECT_FALSE(ParseRinexRecord(&r, cut, &position, 24));
    EXPECT_EQ(position, start);
    EXPECT_EQ(r.prn, 77);
}

class HandOver : public ::testing::Test {
protected:
    ScratchDeviceRoot root_;
};

TEST_F(HandOver, WithoutATakerItGivesUpAfterItsBound) {
    CountingClock clock;
    EphemerisRecord record;
    record.prn = 3;
    // The second attempt shows that a timed-out hand-over leaves nothing behind that would shorten
    // or block the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Must be cleared before the thread starts. Otherwise the wait below would end at once in
        // the second attempt, and the clock could be moved before the hand-over has read its
        // starting time.
        clock.reads = 0;
        auto result =
            std::async(std::launch::async, [&] { return HandOverEphemeris(record, &clock); });
        while (clock.reads == 0) std::this_thread::yield();
        clock.AdvanceMillis(kHandOverWaitMs - 1);
        // The clock stands one millisecond short of the bound, so the hand-over must still be
        // waiting after 50 ms of real time. The next millisecond ends it.
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock.AdvanceMillis(1);
        EXPECT_FALSE(result.get());
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "Windows" / "SaveGpxFile.txt"));
    auto sem = NamedSemaphore::CreateOrOpen(kSaveGpxSemaphore, 0, 1);
    ASSERT_TRUE(sem);
    EXPECT_EQ(sem->Count(), 0) << "a count that was never taken is not given back";
}

TEST_F(HandOver, WritesOneRecordAndSignalsWhenTheTakerLetsGo) {
    // The initial count of 1 stands for a taker that is ready. The hand-over takes it, writes,
    // signals and gives it back, which the count of 1 below confirms.
    auto sem = NamedSemaphore::CreateOrOpen(kSaveGpxSemaphore, 1, 1);
    auto event = NamedEvent::CreateOrOpen(kSaveGpxEvent, false, false);
    ASSERT_TRUE(sem && event);
    EphemerisRecord record;
    record.prn = 17;
    record.week = 1166;
    ASSERT_TRUE(HandOverEphemeris(record));
    EXPECT_EQ(event->Wait(0), NamedWait::Signaled);
    EXPECT_EQ(event->Wait(0), NamedWait::Timeout) << "auto-reset";
    EXPECT_EQ(sem->Count(), 1);
    const std::string file = nvtest::ReadFile(root_.path() / "Windows" / "SaveGpxFile.txt");
    ASSERT_EQ(file.size(), kEphemerisRecordSize) << "one record, not appended";
    ASSERT_TRUE(HandOverEphemeris(record));
    EXPECT_EQ(nvtest::ReadFile(root_.path() / "Windows" / "SaveGpxFile.txt").size(),
              kEphemerisRecordSize);
    uint8_t expected[kEphemerisRecordSize];
    EphemerisRecordToBytes(record, expected);
    EXPECT_EQ(std::memcmp(file.data(), expected, sizeof expected), 0);
}

// A FIFO in the hand-over file's place once held the viewer for good, with
// the taker's count taken: the hand-over fails, the count goes back and the
// FIFO stays.
TEST_F(HandOver, AFifoAsTheFileFailsAndGivesTheCountBack) {
    auto sem = NamedSemaphore::CreateOrOpen(kSaveGpxSemaphore, 1, 1);
    auto event = NamedEvent::CreateOrOpen(kSaveGpxEvent, false, false);
    ASSERT_TRUE(sem && event);
    const auto file = root_.path() / "Windows" / "SaveGpxFile.txt";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EphemerisRecord record;
    record.prn = 17;
    EXPECT_FALSE(HandOverEphemeris(record));
    EXPECT_EQ(sem->Count(), 1);
    // The event stays unset on failure, since a taker woken by it would find no record.
    EXPECT_EQ(event->Wait(0), NamedWait::Timeout) << "nothing to take";
    EXPECT_TRUE(std::filesystem::is_fifo(file));
}

TEST_F(HandOver, ATakerInAnotherProcessGetsEveryRecordInOrder) {
    const std::string output = (root_.path() / "taken.bin").string();
    ChildProcess taker({NV_SAVEGPX_TAKER, "--device-root", root_.path().string(), output});
    ASSERT_TRUE(taker.WaitForOutput("taking records", std::chrono::seconds(10))) << taker.Printed();

    const std::string text = ReadText(NV_GPS_DATA_DIR "/brdc0010.22n");
    size_t position = RinexNavHeaderEnd(text);
    const int k = RinexLineOffset(text);
    std::string expected;
    EphemerisRecord record;
    int count = 0;
    // The cap gives a fixed total of 40 * 192 = 7680 bytes, and the ASSERT after the loop fails if
    // the file runs out of records earlier.
    while (count < 40 && ParseRinexRecord(&record, text, &position, k)) {
        ASSERT_TRUE(HandOverEphemeris(record)) << "record " << count;
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(record, bytes);
        expected.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        ++count;
        // One record at a time: a faster hand-over would overwrite the file.
        // The taker makes its output at the first record.
        auto taken = [&] {
            // Until the taker has made its output, file_size reports an error, which counts as 0
            // bytes taken.
            std::error_code ec;
            const auto size = std::filesystem::file_size(output, ec);
            return ec ? 0 : size;
        };
        // Running into this limit does not fail here; the comparison of the whole output at the
        // end shows what was not taken.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken() < expected.size() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(count, 40);
    // The taker runs until it is interrupted, and SIGINT has to lead to an orderly end: status 0
    // and a printed total.
    ASSERT_EQ(kill(taker.pid(), SIGINT), 0);
    EXPECT_EQ(taker.Wait(), 0) << taker.Printed();
    EXPECT_NE(taker.Printed().find("40 records taken"), std::string::npos) << taker.Printed();
    EXPECT_EQ(nvtest::ReadFile(output), expected);
}

TEST_F(HandOver, TakerExplainsItselfAndNamesTheFileItCannotUse) {
    // Help exits with 0, while wrong use exits with 2 and says what was wrong. In the last case
    // the output's parent folder does not exist, and the message has to name both the file and
    // that folder.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{NV_SAVEGPX_TAKER, "--help"}, 0, "usage: savegpx-taker"},
        {{NV_SAVEGPX_TAKER}, 2, "no OUTPUT file"},
        {{NV_SAVEGPX_TAKER, "--bogus", "x"}, 2, "unknown option --bogus"},
        {{NV_SAVEGPX_TAKER, "--device-root", root_.path().string(),
          (root_.path() / "no" / "out.bin").string()},
         2,
         (root_.path() / "no" / "out.bin").string() + ": no folder " +
             (root_.path() / "no").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ChildProcess child(c.args);
        EXPECT_EQ(child.Wait(), c.status) << child.Printed();
        EXPECT_NE(child.Printed().find(c.says), std::string::npos) << child.Printed();
    }
}

}  // namespace
