// The RINEX 2 navigation reader against an independent reader written in
// Python here, on two IGS files and on copies of them with CRLF line ends,
// trimmed lines and E exponents; and its refusals of broken files.
#include "RinexNav.h"

#include "EphemerisRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR and other bytes as they are in the file. A file that cannot be opened gives
// an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads by RINEX 2's Fortran formats: epoch I2,5(1X,I2),F5.1,3D19.12; orbit
// lines 3X,4D19.12. Prints the epoch, the toc weekday from datetime and the
// 29 values (repr keeps every bit of a double).
constexpr const char* kPythonReader = R"PY(
import sys, datetime
def num(s):
    s = s.strip().replace('D', 'E').replace('d', 'E')
    return float(s) if s else 0.0
lines = open(sys.argv[1], newline='').read().split('\n')
i = next(n for n, l in enumerate(lines) if 'END OF HEADER' in l) + 1
while i < len(lines):
    if not lines[i].strip():
        i += 1
        continue
    rec = [l.rstrip('\r') for l in lines[i:i + 8]]
    i += 8
    e = rec[0]
    prn, yy, mo, dd, hh, mi = (int(e[c:c + 3]) for c in (0, 2, 5, 8, 11, 14))
    sec = num(e[17:22])
    vals = [num(e[22 + 19 * k:41 + 19 * k]) for k in range(3)]
    for l in rec[1:]:
        vals += [num(l[3 + 19 * k:22 + 19 * k]) for k in range(4)]
    vals = vals[:29]
    year = yy + (1900 if yy >= 80 else 2000)
    wd = datetime.date(year, mo, dd).isoweekday() % 7
    toc = wd * 86400 + hh * 3600 + mi * 60 + int(sec)
    print(prn, year, mo, dd, hh, mi, repr(sec), toc, ' '.join(repr(v) for v in vals))
)PY";

// One line of the Python reader's output, its members in the order in which the script prints
// them. The values follow the order of the file, the same order that Values() gives for a record
// of the reader under test.
struct PyRecord {
    int prn, year, month, day, hour, minute;
    double second;
    long toc;
    std::vector<double> values;
};

// Writes the script into dir, runs it on path and parses what it prints. If the pipe cannot be
// opened or python3 prints nothing, the result is empty; the caller has to check the count before
// it relies on the records.
std::vector<PyRecord> RunPython(const std::string& path, const fs::path& dir) {
    const fs::path script = dir / "reader.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it.
    std::ofstream(script) << kPythonReader;
    const std::string command = "python3 " + script.string() + " " + path;
    std::vector<PyRecord> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // The output is gathered whole before it is split, since a block of 4096 bytes can end in the
    // middle of a line or a number.
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        PyRecord r;
        f >> r.prn >> r.year >> r.month >> r.day >> r.hour >> r.minute;
        std::string word;
        f >> word;
        // Python's repr gives enough digits for stod to return the same double, so the tests can
        // compare with EXPECT_EQ instead of a tolerance.
        r.second = std::stod(word);
        f >> r.toc;
        while (f >> word) r.values.push_back(std::stod(word));
        out.push_back(r);
    }
    return out;
}

// The fields in file order: three clock terms from the epoch line, four values from each of six
// orbit lines, and two from the last, 3 + 24 + 2 = 29. The Python script cuts its list to the same
// 29, leaving out the last line's two spares. A change of order here must be matched there.
std::vector<double> Values(const RinexNavRecord& r) {
    return {r.af0,        r.af1,     r.af2,      r.iode,   r.crs,      r.deltaN, r.m0,
            r.cuc,        r.e,       r.cus,      r.sqrtA,  r.toe,      r.cic,    r.omega0,
            r.cis,        r.i0,      r.crc,      r.omega,  r.omegaDot, r.idot,   r.codesL2,
            r.week,       r.l2pFlag, r.accuracy, r.health, r.tgd,      r.iodc,   r.transmissionTime,
            r.fitInterval};
}

// Copies of a file as other writers lay it out.
std::string WithCrlf(const std::string& text) {
    // Expects bare LF line ends: a text that already has CRLF would get a second CR.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
std::string Trimmed(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        // On a line of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased and an empty one remains.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}
std::string WithE(const std::string& text) {
    std::string out = text;
    // 13 is the length of the label, so the replacement starts right behind it. The header keeps
    // its letters D, both in its labels and in its exponents; only the records change to E.
    const size_t body = out.find("END OF HEADER") + 13;
    for (size_t i = body; i < out.size(); ++i)
        if (out[i] == 'D') out[i] = 'E';
    return out;
}

// Gives each test an empty directory of its own and removes it afterwards with whatever the test
// left there.
class RinexNavReader : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run at the same time in
        // separate processes out of each other's files.
        dir_ = fs::temp_directory_path() /
               ("rinexnav-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a directory of this name behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The Python reader runs once on the published file, and its records are the yardstick for each
// rewritten copy. A layout may change line ends, trailing blanks, exponent letters or a leading
// mark, but not one value.
TEST_F(RinexNavReader, EveryRecordEqualsAnIndependentReaderWhateverTheLayout) {
    struct Layout {
        const char* name;
        // A plain function pointer: the lambdas below convert to it because they capture nothing.
        std::string (*make)(const std::string&);
    } layouts[] = {
        {"as published", [](const std::string& t) { return t; }},
        {"CRLF", WithCrlf},
        {"trimmed", Trimmed},
        {"trimmed CRLF", [](const std::string& t) { return WithCrlf(Trimmed(t)); }},
        {"E exponents", WithE},
        // An editor's byte-order mark first.
        {"UTF-8 mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
        {"UTF-8 mark CRLF", [](const std::string& t) { return "\xEF\xBB\xBF" + WithCrlf(t); }},
    };
    // The file names are joined to the macro as adjacent literals, so NV_GPS_DATA_DIR must be
    // defined as a quoted string.
    for (const char* source : {NV_GPS_DATA_DIR "/brdc0010.22n", NV_GPS_DATA_DIR "/brdc1820.10n"}) {
        const std::vector<PyRecord> expected = RunPython(source, dir_);
        // Without a working python3 the list is empty, and the test stops here with the source
        // named rather than at a puzzling count further down.
        ASSERT_GT(expected.size(), 30u) << "python3 reader on " << source;
        const std::string original = ReadAll(source);
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(source) + ", " + layout.name);
            const fs::path copy = dir_ / "copy.n";
            // The temporary stream closes at the end of the statement, so the copy is complete on
            // disk before it is read. Each layout overwrites the copy of the one before.
            std::ofstream(copy, std::ios::binary) << layout.make(original);
            RinexNavFile file;
            std::string error;
            ASSERT_TRUE(ReadRinexNav(copy.string(), &file, &error)) << error;
            ASSERT_EQ(file.records.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const RinexNavRecord& r = file.records[i];
                const PyRecord& p = expected[i];
                SCOPED_TRACE(testing::Message() << "record " << i << " PRN " << p.prn);
                EXPECT_EQ(r.prn, p.prn);
                EXPECT_EQ(r.year, p.year);
                EXPECT_EQ(r.month, p.month);
                EXPECT_EQ(r.day, p.day);
                EXPECT_EQ(r.hour, p.hour);
                EXPECT_EQ(r.minute, p.minute);
                EXPECT_EQ(r.second, p.second);
                // The script's values run to the end of its printed line, so their number is
                // checked before the two lists are compared.
                ASSERT_EQ(p.values.size(), 29u);
                EXPECT_EQ(Values(r), p.values);
                // RinexNavRecord carries the calendar epoch, not the seconds of the week;
                // converting it checks the weekday arithmetic against another calendar for each
                // record of both files.
                EXPECT_EQ(EphemerisRecordFromRinex(r).toc, p.toc)
                    << "weekday from Python's datetime";
            }
        }
    }
}

// Looks at the first and last alpha word and at a negative beta word, so a slip in the column
// positions or a lost sign shows.
TEST_F(RinexNavReader, HeaderIonosphereWords) {
    RinexNavFile file;
    ASSERT_TRUE(ReadRinexNav(NV_GPS_DATA_DIR "/brdc0010.22n", &file));
    EXPECT_TRUE(file.haveIonosphere);
    EXPECT_DOUBLE_EQ(file.ionAlpha[0], 0.1211e-07);
    EXPECT_DOUBLE_EQ(file.ionAlpha[3], 0.1192e-06);
    EXPECT_DOUBLE_EQ(file.ionBeta[1], -0.2458e+06);
}

// GPS - UTC: the leap seconds and the UTC parameters with their reference
// week as written (a full week in 2022's file, modulo 1024 in 2010's).
TEST_F(RinexNavReader, HeaderUtcParametersAndLeapSeconds) {
    struct Case {
        const char* file;
        int leap, referenceSeconds, referenceWeek;
        double a0;
    };
    for (const Case& c :
         {Case{NV_GPS_DATA_DIR "/brdc0010.22n", 18, 147456, 2191, 0.279396772385e-08},
          Case{NV_GPS_DATA_DIR "/brdc1820.10n", 15, 503808, 566, -0.838190317154e-08}}) {
        SCOPED_TRACE(c.file);
        // Both the published text and its trimmed CRLF form are parsed, from memory: header fields
        // at fixed columns must not depend on trailing blanks or on the kind of line end.
        for (const std::string& text : {ReadAll(c.file), WithCrlf(Trimmed(ReadAll(c.file)))}) {
            RinexNavFile file;
            ASSERT_TRUE(ReadRinexNavText(text, &file));
            EXPECT_TRUE(file.haveLeapSeconds);
            EXPECT_EQ(file.leapSeconds, c.leap);
            EXPECT_TRUE(file.haveDeltaUtc);
            EXPECT_EQ(file.utcReferenceSeconds, c.referenceSeconds);
            EXPECT_EQ(file.utcReferenceWeek, c.referenceWeek);
            EXPECT_DOUBLE_EQ(file.utcA0, c.a0);
        }
    }
}

// The optional header lines: absent, they are not there and the records are
// read all the same; there but damaged, the file is refused at that line.
TEST_F(RinexNavReader, OptionalHeaderLinesAreAbsentOrWhole) {
    const std::string original = ReadAll(NV_GPS_DATA_DIR "/brdc0010.22n");
    // Removes the whole line that holds the label, its line end included, so the lines after it
    // move up by one. On the first line rfind gives npos, and npos + 1 wraps to 0, the start of
    // the text. The label must occur in the file.
    auto without = [&](const std::string& label) {
        std::string text = original;
        const size_t at = text.find(label);
        const size_t begin = text.rfind('\n', at) + 1;
        text.erase(begin, text.find('\n', at) + 1 - begin);
        return text;
    };
    // Changes the first occurrence only, and the text looked for must be there, since replace
    // throws on npos. The replacements below are as long as what they replace, so the columns
    // behind them stay in place.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = original;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        // What the reader should report as present. These three are compared only for a text that
        // is read; a refused case is done once its message matches.
        bool leap, deltaUtc, ionosphere;
        const char* refused;  // else read
    };
    const Case cases[] = {
        {"no LEAP SECONDS", without("LEAP SECONDS"), false, true, true, nullptr},
        {"no DELTA-UTC", without("DELTA-UTC"), true, false, true, nullptr},
        {"no ION BETA", without("ION BETA"), true, true, false, nullptr},
        {"leap seconds not a number", replaced("    18      ", "    x8      "), false, true, true,
         "line 7: LEAP SECONDS (columns 1-6) is not a whole number from -128 to 127"},
        {"leap seconds beyond 8 bits", replaced("    18      ", "   180      "), false, true, true,
         "line 7: LEAP SECONDS (columns 1-6) is not a whole number from -128 to 127"},
        {"reference time past the week", replaced("   147456", "   604800"), true, false, true,
         "line 6: DELTA-UTC T (columns 42-50) is not a whole number from 0 to 604799"},
        {"an ionosphere word of letters", replaced("0.1211D-07", "0.12x1D-07"), true, true, false,
         "line 4: ION ALPHA A0 (columns 3-14) \"0.12x1D-07\" is not a number"},
        {"an ionosphere word left blank", replaced("  0.1192D-06", "            "), true, true,
         false, "line 4: ION ALPHA A3 (columns 39-50) is missing"},
        {"NaN for A0", replaced("0.279396772385D-08", "               nan"), true, false, true,
         "line 6: DELTA-UTC A0 (columns 4-22) \"nan\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RinexNavFile file;
        std::string error;
        // Success is expected exactly where no message is given, so a wrongly accepted text fails
        // here as surely as a wrongly refused one.
        ASSERT_EQ(ReadRinexNavText(c.text, &file, &error), c.refused == nullptr) << error;
        if (c.refused != nullptr) {
            EXPECT_EQ(error, c.refused);
            continue;
        }
        EXPECT_EQ(file.haveLeapSeconds, c.leap);
        // The value is 0 when the line is absent, and 0 is a whole number the line could hold, so
        // haveLeapSeconds is what tells the two apart.
        if (!c.leap) {
            EXPECT_EQ(file.leapSeconds, 0);
        }
        EXPECT_EQ(file.haveDeltaUtc, c.deltaUtc);
        EXPECT_EQ(file.haveIonosphere, c.ionosphere);
        // Shows that reading went on into the records after an optional line was missing.
        EXPECT_GT(file.records.size(), 400u);
    }
}

// Reads two records in a row through one position, as a caller does who walks a text himself:
// RinexNavHeaderEnd gives the start, and each call moves the position on.
TEST_F(RinexNavReader, RecordsAreReadAtTheirPositionsInAText) {
    const std::string text = WithCrlf(Trimmed(ReadAll(NV_GPS_DATA_DIR "/brdc0010.22n")));
    size_t position = RinexNavHeaderEnd(text);
    ASSERT_NE(position, std::string::npos);
    RinexNavRecord first, second;
    ASSERT_TRUE(ParseRinexNavRecord(text, &position, &first));
    // The CR and LF behind the first record are still unread here, so the second call has to step
    // over them itself before it meets the next epoch line.
    EXPECT_EQ(text.compare(position, 2, "\r\n"), 0) << "the position stops before the line end";
    ASSERT_TRUE(ParseRinexNavRecord(text, &position, &second));
    EXPECT_EQ(first.prn, 1);
    EXPECT_EQ(second.prn, 2);
    EXPECT_EQ(second.af0, -0.647393986583e-03);
}

// Builds broken files from the header and first record of a good one, so that each differs from a
// readable file in one respect, and looks for the telling part of the message and for the path.
TEST_F(RinexNavReader, BrokenFilesAreRefusedWithTheLineAndFile) {
    const std::string good = ReadAll(NV_GPS_DATA_DIR "/brdc0010.22n");
    const size_t body = RinexNavHeaderEnd(good);
    const std::string header = good.substr(0, body);
    // A record is eight lines. With lines of 80 or 81 bytes, line end included, the eighth ends
    // 639 or 647 bytes past the header and the seventh at 559 or 566, so a search from 630 finds
    // the eighth. The + 1 keeps its line end.
    const std::string firstRecord =
        good.substr(body, good.find('\n', body + 8 * 80 - 10) + 1 - body);
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"no header end", "     2              NAVIGATION DATA\n", "no END OF HEADER"},
        {"header only", header, "no navigation record"},
        {"record cut short", header + firstRecord.substr(0, 3 * 80), "cut short"},
        {"epoch line of text",
         header + "this is not a record\n" + firstRecord.substr(firstRecord.find('\n') + 1),
         "not the epoch line"},
        // Files of another kind are named as such, whatever follows their header.
        {"observation file",
         "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n" +
             header.substr(header.find('\n') + 1) + firstRecord,
         "not GPS navigation data: the header gives file type 'O'"},
        {"RINEX 3 navigation file",
         "     3.04           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\n" +
             header.substr(header.find('\n') + 1) + firstRecord,
         "only RINEX 2 navigation files are read"},
        {"UTF-16",
         [&] {
             std::string text = "\xFF\xFE";
             // Follows each character with a NUL, as UTF-16 with the low byte first stores plain
             // ASCII. The NUL is added as a char, since a string literal "\0" would append
             // nothing.
             for (char c : good.substr(0, 2000)) text += std::string(1, c) + '\0';
             return text;
         }(),
         "holds NUL bytes: not a text file (UTF-16?)"},
        {"version past any whole number",
         "   1e999            NAVIGATION DATA                         RINEX VERSION / TYPE\n" +
             header.substr(header.find('\n') + 1) + firstRecord,
         "a RINEX 1e999 file: only RINEX 2 navigation files are read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "bad.n";
        std::ofstream(path, std::ios::binary) << c.text;
        RinexNavFile file;
        std::string error;
        EXPECT_FALSE(ReadRinexNav(path.string(), &file, &error));
        // A part of the message is enough here; the test of damaged fields below compares whole
        // messages.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << "names the file: " << error;
    }
    // What is no file is refused at once, a FIFO without waiting for a writer.
    ASSERT_EQ(mkfifo((dir_ / "fifo.n").c_str(), 0600), 0);
    // Nothing ever writes to the FIFO, so a reader that simply opened it would hang the test
    // instead of failing it. Both messages are matched together with the file's name.
    for (const auto& [name, says] : {std::pair{"missing.n", "missing.n: no such file"},
                                     std::pair{"fifo.n", "fifo.n: a FIFO, not a file"}}) {
        RinexNavFile file;
        std::string error;
        EXPECT_FALSE(ReadRinexNav((dir_ / name).string(), &file, &error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

// A record with a field missing, cut short or not a number is refused with
// its line and field; never read as 0. What RINEX 2.11 lets a writer leave
// out, the fit interval ("zero if not known") and the last line's spares,
// may be left out. Line 1467 of the day's file, PRN 30's second orbit line,
// once cut short gave a satellite of no orbit and a crash.
TEST_F(RinexNavReader, ADamagedFieldIsRefusedWithItsLineAndName) {
    const std::string good = ReadAll(NV_GPS_DATA_DIR "/brdc0010.22n");
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The text with line n (from 1) changed.
    auto edited = [&](size_t n, const std::function<std::string(std::string)>& edit) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += (i + 1 == n ? edit(lines[i]) : lines[i]) + "\n";
        return text;
    };
    // Keeps the first length columns of a line. Even cut(0) leaves an empty line in place, so the
    // numbers of the lines after it do not shift. The length is captured by value because the
    // returned function outlives this call.
    auto cut = [](size_t length) {
        return [length](std::string line) { return line.substr(0, length); };
    };
    // Overwrites from a column counted from 0, while the messages count from 1: put(60, ...) with
    // 19 characters fills columns 61 to 79. The text replaces as many characters as it has, so the
    // fields behind it stay where they were.
    auto put = [](size_t column, std::string text) {
        return [column, text](std::string line) { return line.replace(column, text.size(), text); };
    };
    const struct {
        const char* name;
        std::string text;
        // The wording depends on what remains of a field. Cut at 42, Cus keeps just its first
        // column, a blank, and is reported missing; cut at 10, Cuc keeps "-0.4619" and is reported
        // cut short, though those digits would read as a number.
        const char* says;  // empty: read
        // The fit interval expected when the file is read. Cutting the last line at 41 keeps
        // columns 23 to 41 and so the 4; cutting it at 22 leaves the transmission time alone, and
        // the interval reads as 0.
        double fit = 4;
    } cases[] = {
        {"cut to 42 characters", edited(1467, cut(42)),
         "line 1467: Cus (columns 42-60 of broadcast orbit 2, PRN 30) is missing"},
        {"cut to 10 characters", edited(1467, cut(10)),
         "line 1467: Cuc (columns 4-22 of broadcast orbit 2, PRN 30) is cut short (\"-0.4619\", "
         "the line ends at column 10)"},
        {"a line left empty", edited(1468, cut(0)),
         "line 1468: Toe (columns 4-22 of broadcast orbit 3, PRN 30) is missing"},
        {"the epoch line without its clock drift rate", edited(1465, cut(60)),
         "line 1465: SV clock drift rate (columns 61-79 of the epoch line, PRN 30) is missing"},
        {"a letter O for a zero", edited(1467, put(77, "O")),
         "line 1467: sqrt(A) (columns 61-79 of broadcast orbit 2, PRN 30) \"0.515359190559D+O4\" "
         "is not a number"},
        {"NaN for M0", edited(1466, put(60, "                nan")),
         "line 1466: M0 (columns 61-79 of broadcast orbit 1, PRN 30) \"nan\" is not a number"},
        {"hex for Toe", edited(1468, put(3, "            0x87588")),
         "line 1468: Toe (columns 4-22 of broadcast orbit 3, PRN 30) \"0x87588\" is not a number"},
        {"the health left blank", edited(1471, put(22, "                   ")),
         "line 1471: SV health (columns 23-41 of broadcast orbit 6, PRN 30) is missing"},
        {"no transmission time", edited(1472, cut(0)),
         "line 1472: transmission time of message (columns 4-22 of broadcast orbit 7, PRN 30) is "
         "missing"},
        // Fields that read as numbers but stand for no satellite, time or count.
        {"a GPS number past 32", edited(1465, put(0, "40")),
         "line 1465: PRN (columns 1-2 of the epoch line, PRN 40) 40 is not a GPS number from 1 "
         "to 32"},
        {"month 13", edited(1465, put(5, " 13")),
         "line 1465: the epoch's month (columns 6-8 of the epoch line, PRN 30) 13 is not a month "
         "from 1 to 12"},
        {"hour 24", edited(1465, put(11, " 24")),
         "line 1465: the epoch's hour (columns 12-14 of the epoch line, PRN 30) 24 is not an hour "
         "from 0 to 23"},
        {"minute 60", edited(1465, put(14, " 60")),
         "line 1465: the epoch's minute (columns 15-17 of the epoch line, PRN 30) 60 is not a "
         "minute from 0 to 59"},
        {"second 60", edited(1465, put(17, " 60.0")),
         "line 1465: the epoch's seconds (columns 18-22 of the epoch line, PRN 30) 60 is not a "
         "second from 0 to 59.9"},
        {"29 February of 2022", edited(1465, put(5, "  2 29")),
         "line 1465: the epoch (columns 3-11 of the epoch line, PRN 30) 2022-02-29 is no date"},
        {"a week with a fraction", edited(1470, put(41, " 0.219050000000D+04")),
         "line 1470: GPS week (columns 42-60 of broadcast orbit 5, PRN 30) 2190.5 is not a whole "
         "week from 0 to 9999"},
        {"Toe past the week", edited(1468, put(3, " 0.604800000000D+06")),
         "line 1468: Toe (columns 4-22 of broadcast orbit 3, PRN 30) 604800 is not a second of "
         "the week from 0 to 604799"},
        {"a negative Toe", edited(1468, put(3, "-0.100000000000D+02")),
         "line 1468: Toe (columns 4-22 of broadcast orbit 3, PRN 30) -10 is not a second of the "
         "week from 0 to 604799"},
        {"IODE past 8 bits", edited(1466, put(3, " 0.300000000000D+03")),
         "line 1466: IODE (columns 4-22 of broadcast orbit 1, PRN 30) 300 is not a whole number "
         "from 0 to 255"},
        {"IODC past 10 bits", edited(1471, put(60, " 0.102400000000D+04")),
         "line 1471: IODC (columns 61-79 of broadcast orbit 6, PRN 30) 1024 is not a whole number "
         "from 0 to 1023"},
        {"health of 1e20", edited(1471, put(22, " 0.100000000000D+21")),
         "line 1471: SV health (columns 23-41 of broadcast orbit 6, PRN 30) 1e+20 is not a whole "
         "number from 0 to 63"},
        // What the format allows.
        {"29 February of a leap year", edited(1465, put(2, " 20  2 29")), ""},
        {"the last line's spares left out", edited(1472, cut(41)), ""},
        {"the fit interval left out", edited(1472, cut(22)), "", 0},
        {"the fit interval blank", edited(1472, put(22, "                   ")), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "brdc0010.22n";
        std::ofstream(path, std::ios::binary) << c.text;
        RinexNavFile file;
        std::string error;
        // An empty message stands for a file that must be read, so this one line checks both
        // outcomes.
        ASSERT_EQ(ReadRinexNav(path.string(), &file, &error), *c.says == '\0') << error;
        if (*c.says != '\0') {
            // The whole message is compared, path included, so a change in the reader's wording or
            // column numbers has to be made in the table too.
            EXPECT_EQ(error, path.string() + ": " + c.says);
            continue;
        }
        // Finds the edited record by satellite and time of day. The cases that are read change the
        // year, month and day or the last line, but neither hour nor minute, so the search still
        // meets it.
        const auto r = std::find_if(
            file.records.begin(), file.records.end(),
            [](const RinexNavRecord& r) { return r.prn == 30 && r.hour == 9 && r.minute == 59; });
        ASSERT_NE(r, file.records.end());
        // One value from the edited last line and one from an untouched line: leaving out optional
        // fields must not disturb their neighbours.
        EXPECT_EQ(r->transmissionTime, 547218.0);
        EXPECT_EQ(r->fitInterval, c.fit);
        EXPECT_EQ(r->sqrtA, 0.515359190559e+04);
    }
}

// The host hands the engine one record per satellite: the one nearest its
// time. A file of a whole day holds a dozen per satellite, and the engine
// keeps the last it is given.
TEST(RinexNavNearest, PicksPerSatelliteTheRecordNearestTheTime) {
    // Sets the four fields that these cases vary; the rest keep their defaults.
    auto record = [](int prn, double week, double toe, double health) {
        RinexNavRecord r;
        r.prn = prn;
        r.week = week;
        r.toe = toe;
        r.health = health;
        return r;
    };
    // The order is mixed on purpose of the checks below: satellite 5's expected record stands
    // between two others, and satellite 3, the lowest number, comes last.
    RinexNavFile file;
    file.records = {record(5, 2190, 7200, 0),   record(5, 2190, 14400, 0),
                    record(5, 2190, 0, 0),      record(9, 2190, 0, 1),
                    record(9, 2190, 43200, 0),  record(12, 2189, 604000, 0),
                    record(12, 2190, 25200, 0), record(20, 2190, 86400, 0),
                    record(3, 2190, 9000, 0),   record(3, 2190, 12600, 0)};
    // Seconds from the start of week 0, so records of two weeks lie on one scale. For satellite
    // 12, toe 604000 of week 2189 is 800 + 10800 = 11600 s away, and toe 25200 of week 2190 is
    // 14400 s away.
    const double t = 2190 * 604800.0 + 10800;  // Sunday 03:00
    struct Case {
        int prn;
        double toe;  // expected, -1 for none
        const char* why;
    };
    // Satellite 5 has two records 3600 s away, toe 7200 and toe 14400, so it too rests on the rule
    // that the later toe wins a tie. Satellite 9's healthy record is 32400 s away, within the
    // limit of 43200 s; satellite 20's is 75600 s away and beyond it.
    const Case cases[] = {
        {5, 14400, "nearest of three; a later one in the file does not win"},
        {9, 43200, "healthy wins over an unhealthy nearer one"},
        {12, 604000, "the previous week's record is nearer"},
        {20, -1, "beyond the age limit"},
        {3, 12600, "equal distance: the later toe"},
    };
    const std::vector<RinexNavRecord> nearest = RinexNavNearest(file, t, 12 * 3600.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto it = std::find_if(nearest.begin(), nearest.end(),
                                     [&](const RinexNavRecord& r) { return r.prn == c.prn; });
        // A satellite whose records are too old or too far ahead must be absent from the result,
        // not present with a distant record.
        if (c.toe < 0) {
            EXPECT_EQ(it, nearest.end());
        } else {
            ASSERT_NE(it, nearest.end());
            EXPECT_EQ(it->toe, c.toe);
        }
    }
    // The search above stops at the first match, so a second record for a satellite would go
    // unseen; the count of four, for satellites 3, 5, 9 and 12, rules that out.
    ASSERT_EQ(nearest.size(), 4u);
    // The result is ordered by satellite number, although the input has satellite 3 at its end.
    EXPECT_TRUE(std::is_sorted(
        nearest.begin(), nearest.end(),
        [](const RinexNavRecord& a, const RinexNavRecord& b) { return a.prn < b.prn; }));
}

}  // namespace

// A time the file holds nothing near is named with what the file does hold.
TEST(RinexNavCoverage, SaysWhatTheFileHoldsWhenATimeLiesOutside) {
    // An empty answer means that the time is covered; otherwise the answer is a phrase without a
    // subject, to be put behind a file's name.
    RinexNavFile file;
    ASSERT_TRUE(ReadRinexNav(NV_GPS_DATA_DIR "/brdc0010.22n", &file));
    const double week2190 = 2190 * 604800.0;
    EXPECT_EQ(RinexNavCoverage(file, week2190 + 554400, 7200), "");
    // The first record lies at second 518400, so this time is exactly 7200 s before it: a distance
    // equal to the limit still counts as covered.
    EXPECT_EQ(RinexNavCoverage(file, week2190 + 518400 - 7200, 7200), "") << "the edge is in";
    // The limit of 7200 s is worded as 2 h, and the span runs from the earliest to the latest
    // record, each with its own week.
    EXPECT_EQ(RinexNavCoverage(file, 1024 * 604800.0, 7200),
              "holds no ephemeris within 2 h of week 1024, 0 s (its records run from week 2190, "
              "518400 s to week 2190, 604784 s)");
    // With no records there is no span to tell, so the part in brackets is left out.
    EXPECT_EQ(RinexNavCoverage(RinexNavFile{}, week2190, 3600),
              "holds no ephemeris within 1 h of week 2190, 0 s");
}
