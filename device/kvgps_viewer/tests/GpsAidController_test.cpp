// The aiding dialog's logic: the framed text from the aiding port, its
// backup, the records handed over and listed, the aided start's results in
// the result file, the file source, the status line, and the failures that
// must not pass for success.
#include "GpsAidController.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DeviceRegistry.h"
#include "MessageBoxRequest.h"
#include "NmeaState.h"
#include "support/PortTestSupport.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives the aiding dialog's controller with fake serial ports, a fake view and a clock under the
// test's control. Text goes in through OnAidData between a start and an end marker, or from a file
// named in the view; what comes out is read from the sent commands, the records handed over, the
// view's texts and the files under a scratch device root. The fixture wires these together and
// links the dialog to the NMEA state, whose epochs trigger the logging of a result. A serial test
// has to open the port first, frame a text to arm the dialog, and then reset the fix before
// feeding epochs.
struct FakeSerialPort : SerialPortControl {
    bool open = false, opens = true, pending = false;
    // Both start values differ from the 2 and 0 that the dialog sets on opening, so the defaults
    // test can tell that it really set them.
    int32_t number = 1, speed = 5;
    GpsPortMode mode = GpsPortMode::Nmea;
    std::vector<std::string> sent;
    int pendingPolls = 0;  // polls of ReplyPending before the reply comes; -1: never
    mutable int polls = 0;
    bool IsOpen() const override { return open; }
    bool ReplyPending() const override {
        if (!pending) return false;
        ++polls;
        // With pendingPolls = 3 the polls 1, 2 and 3 answer true and the fourth answers false, so
        // a full wait leaves polls at 4. With 0 the reply is there at the first poll.
        return pendingPolls < 0 || polls <= pendingPolls;
    }
    // Returns whether the toggle worked, not whether the port is open: closing gives true, and
    // opening gives the value of opens, which a test clears to make it fail.
    bool ToggleOpen() override {
        if (open) return !(open = false);
        return open = opens;
    }
    void SendCommand(const char* text) override {
        sent.push_back(text);
        pending = true;
        // Counting restarts with each command, so a second cold start in the same test waits its
        // full number of polls again.
        polls = 0;
    }
    int32_t PortNumber() const override { return number; }
    void SetPortNumber(int32_t n) override { number = n; }
    int32_t SpeedIndex() const override { return speed; }
    // Indices 0 to 11 are taken; others return false and leave the speed as it was.
    bool SetSpeedIndex(int32_t i) override { return i >= 0 && i < 12 && (speed = i, true); }
    GpsPortMode Mode() const override { return mode; }
    void SetMode(GpsPortMode m) override { mode = m; }
};

struct FakeAidView : GpsAidView {
    std::vector<std::string> filters, ports, speeds;
    int filter = -1, port = -1, speed = -1;
    bool serial = false, closed = false;
    // The button starts with its label for a closed port, so a test of a failed opening can check
    // that it was left alone.
    std::string path, button = "START AID", status, summary, list;
    // statuses keeps the whole sequence while status holds the latest text, because one chunk can
    // pass through several states before control returns to the test.
    std::vector<std::string> statuses, boxes;
    void FillFilters(const std::vector<std::string>& i) override { filters = i; }
    void SelectFilter(int i) override { filter = i; }
    void SetSerialSource(bool s) override { serial = s; }
    void FillPorts(const std::vector<std::string>& i) override { ports = i; }
    void SelectPort(int i) override { port = i; }
    int SelectedPort() const override { return port; }
    void FillSpeeds(const std::vector<std::string>& i) override { speeds = i; }
    void SelectSpeed(int i) override { speed = i; }
    int SelectedSpeed() const override { return speed; }
    void SetPathText(const std::string& t) override { path = t; }
    std::string PathText() const override { return path; }
    void SetStartButtonText(const std::string& t) override { button = t; }
    void SetStatusText(const std::string& t) override {
        status = t;
        statuses.push_back(t);
    }
    void SetSummaryText(const std::string& t) override { summary = t; }
    std::string SummaryText() const override { return summary; }
    void SetListText(const std::string& t) override { list = t; }
    // Caption and type are checked here for every box in these tests, so the tests themselves
    // compare just the texts.
    int MessageBox(const std::string& t, const std::string& caption, unsigned type) override {
        EXPECT_EQ(caption, "Error");
        EXPECT_EQ(type, nvui::kMbOk | nvui::kMbIconError);
        boxes.push_back(t);
        return nvui::kIdOk;
    }
    void CloseDialog() override { closed = true; }
};

std::vector<std::string> NavLines() {
    std::ifstream in(NV_GPS_DATA_DIR "/brdc0010.22n", std::ios::binary);
    std::vector<std::string> lines;
    // getline drops the newline, so it is put back; the pieces must join to the same bytes as the
    // file when a backup is compared.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

class GpsAid : public ::testing::Test {
protected:
    void SetUp() override {
        // The dialog takes the backup's folder name from this registry value. The folder itself
        // must exist too, as the test with "NOPE" shows what happens otherwise.
        auto profile = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine,
                                                 "System\\StorageManager\\Profiles\\Nand");
        ASSERT_TRUE(profile && profile->SetString("Folder", "NAND"));
        fs::create_directories(root_.path() / "NAND");
        // Through this pointer the epochs fed to nmea_ reach the dialog, which decides there when
        // a result is due.
        nmea_.aidingTest = &dialog_;
        dialog_.InitDialog();
    }
    // The header and the first n records; edit(record index, its 8 lines) may change them.
    std::string Nav(int n, const std::function<void(int, std::vector<std::string>&)>& edit = {}) {
        static const std::vector<std::string> lines = NavLines();
        std::string text;
        for (int i = 0; i < 8; ++i) text += lines[i];
        for (int r = 0; r < n; ++r) {
            std::vector<std::string> record(lines.begin() + 8 + 8 * r, lines.begin() + 16 + 8 * r);
            if (edit) edit(r, record);
            for (auto& l : record) text += l;
        }
        return text;
    }
    // The sender's frame, each marker in a chunk of its own.
    void Frame(const std::string& text) {
        dialog_.OnAidData("$AID_GPS");
        dialog_.OnAidData(text);
        dialog_.OnAidData("$SET_AID");
    }
    // Call this with the port closed: OnOk toggles, so on an open port it would stop the aiding
    // and the first ASSERT would fail.
    void StartSerial() {
        dialog_.OnOk();
        ASSERT_TRUE(aid_.open);
        ASSERT_EQ(view_.button, "STOP AID");
    }
    // One epoch of the engine at ms since the last reset.
    void EpochAt(uint64_t ms, char status) { FeedEpoch(nmea_, clock_, resetAt_, ms, status); }
    // The two steps belong together, since EpochAt counts its milliseconds from resetAt_.
    void ResetFix() {
        nmea_.ResetFixState();
        resetAt_ = clock_.MonotonicNanos() / 1000000;
    }
    // A file that cannot be opened reads as an empty string, so comparing with the expected text
    // fails in that case as well.
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path ResultFile() { return root_.path() / "NAND" / "ZADAZ_result.csv"; }

    ScratchDeviceRoot root_;
    DebugCapture debug_;
    InstantClock clock_;
    NmeaState nmea_{&clock_};
    FakeSerialPort aid_, gps_;
    FakeAidView view_;
    std::vector<EphemerisRecord> taken_;
    bool takerLetsGo_ = true;
    int handOvers_ = 0;
    // Declared after the ports, the state and the view it refers to, so it is destroyed before
    // them. That matters because its destructor still closes an open port.
    GpsAidController dialog_{aid_, gps_, nmea_, view_,
                             GpsAidServices{[this](const EphemerisRecord& r) {
                                                // Counts attempts, including refused ones, whereas
                                                // taken_ holds just the records that were accepted.
                                                ++handOvers_;
                                                if (takerLetsGo_) taken_.push_back(r);
                                                return takerLetsGo_;
                                            },
                                            &clock_,
                                            [] {
                                                std::tm t{};
                                                // tm_year counts from 1900 and tm_mon from 0, so
                                                // this is 1 January 2022, 12:03:04, which yields the
                                                // backup name rinex_20220101_120304.out.
                                                t.tm_year = 122, t.tm_mon = 0, t.tm_mday = 1,
                                                t.tm_hour = 12, t.tm_min = 3, t.tm_sec = 4;
                                                return t;
                                            },
                                            {}}};
    uint64_t resetAt_ = 0;
};

TEST_F(GpsAid, OpensWithItsDefaults) {
    EXPECT_EQ(view_.filter, 8);
    EXPECT_EQ(view_.filters.size(), 10u);
    EXPECT_TRUE(view_.serial);
    EXPECT_EQ(view_.path, "\\nand\\rinex.out");
    EXPECT_EQ(view_.ports.size(), 10u);
    EXPECT_EQ(view_.ports[2], "COM2:");
    // Index and port number agree here: entry 2 reads "COM2:" and the port is set to 2.
    EXPECT_EQ(view_.port, 2);
    EXPECT_EQ(view_.speed, 0);
    EXPECT_EQ(aid_.number, 2);
    EXPECT_EQ(aid_.speed, 0) << "115200";
}

TEST_F(GpsAid, FramedTextIsBackedUpHandedOverAndArmsTheTest) {
    StartSerial();
    EXPECT_EQ(aid_.mode, GpsPortMode::Aiding);
    const std::string nav = Nav(30);
    // Noise, the start marker, the text in pieces of 4096 bytes, the end marker.
    std::vector<std::string> chunks{"$GPGGA,stale,noise\r\n", "xx$AID_GPS"};
    // The 8 + 30 * 8 = 248 lines of 80 characters are 19840 bytes, so they arrive as four full
    // pieces and one of 3456. Records are split across chunks and must be joined before parsing.
    for (size_t at = 0; at < nav.size(); at += 4096) chunks.push_back(nav.substr(at, 4096));
    chunks.push_back("$SET_AID\r\n");
    for (const auto& c : chunks) dialog_.OnAidData(c);

    EXPECT_EQ(view_.statuses.front(), "0,$Receving data");
    EXPECT_EQ(view_.statuses[1], "0,$AID_GPS");
    EXPECT_THAT(std::vector<std::string>(view_.statuses.end() - 4, view_.statuses.end()),
                ElementsAre("0,$SET_AID", "0,$Rinex backup", "0,$Cold start", "0,$Start cacul"));
    EXPECT_EQ(dialog_.BackupName(), "\\NAND\\rinex_20220101_120304.out");
    EXPECT_EQ(Read(root_.path() / "NAND" / "rinex_20220101_120304.out"), nav)
        << "the text between the markers";
    EXPECT_THAT(gps_.sent, ElementsAre("$PNVDC,CS*00"));
    // 30 records less the 3 unhealthy ones. The record's week below is the full week less 1024:
    // 2190 - 1024 = 1166.
    EXPECT_EQ(taken_.size(), 27u) << "PRN 11, 22 and 28 are unhealthy in this file";
    EXPECT_EQ(taken_[0].prn, 1);
    EXPECT_EQ(taken_[0].week, 2190 - 1024);
    EXPECT_TRUE(dialog_.Armed());
    EXPECT_TRUE(dialog_.Text().empty());
    EXPECT_THAT(view_.list, HasSubstr("\r\n SV: 1 weekNo: 1166 acc: 0"));
    EXPECT_EQ(view_.list.find(" \r\n"), std::string::npos)
        << "the serial list has no space before its line ends";
}

TEST_F(GpsAid, BothMarkersInOneChunkWaitForTheNextChunk) {
    StartSerial();
    dialog_.OnAidData("abc$AID_GPS" + Nav(1) + "$SET_AID");
    EXPECT_EQ(view_.status, "0,$AID_GPS");
    // Until another chunk arrives the end marker counts as text. The later chunk triggers the
    // search, and the text is then cut at the marker, so neither it nor "tail" gets into the
    // backup.
    EXPECT_EQ(dialog_.Text(), Nav(1) + "$SET_AID");
    EXPECT_TRUE(taken_.empty());
    dialog_.OnAidData("tail");
    EXPECT_EQ(view_.status, "0,$Start cacul");
    EXPECT_EQ(taken_.size(), 1u);
    EXPECT_EQ(Read(root_.path() / "NAND" / "rinex_20220101_120304.out"), Nav(1));
}

TEST_F(GpsAid, WhichRecordsAreHandedOverAndListed) {
    // Record 0 is PRN 1 with URA index 0, health 0.
    struct Case {
        const char* name;
        const char* prn;       // the epoch line's first two columns
        const char* accuracy;  // orbit line 7, field 1; null: as in the file
        const char* health;    // orbit line 7, field 2; null: as in the file
        int filter;
        bool fromFile;
        // The two differ on purpose: text from a file is listed even when accuracy or health keeps
        // a record from being handed over, while from the port such a record does neither. PRN 0
        // is dropped from both sources, and PRN 51 is accepted from a file alone.
        bool handed, listed;
    } cases[] = {
        {"usable, serial", " 1", nullptr, nullptr, 8, false, true, true},
        {"PRN 0 from a file", " 0", nullptr, nullptr, 8, true, false, false},
        {"PRN 0 from the port", " 0", nullptr, nullptr, 8, false, false, false},
        {"usable, file", " 1", nullptr, nullptr, 8, true, true, true},
        {"PRN 51 from a file", "51", nullptr, nullptr, 8, true, true, true},
        {"PRN 51 from the port", "51", nullptr, nullptr, 8, false, false, false},
        {"URA 4 above filter 3, file: still listed", " 1", "    0.800000000000D+01", nullptr, 3,
         true, false, true},
        {"URA 4 above filter 3, port", " 1", "    0.800000000000D+01", nullptr, 3, false, false,
         false},
        {"URA 4 within filter 4", " 1", "    0.800000000000D+01", nullptr, 4, false, true, true},
        {"unhealthy, file", " 1", nullptr, " 0.100000000000D+01", 8, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        taken_.clear();
        view_.list.clear();
        dialog_.OnFilterChanged(c.filter);
        const std::string nav = Nav(1, [&](int, std::vector<std::string>& lines) {
            lines[0].replace(0, 2, c.prn);
            if (c.accuracy) lines[6].replace(0, 22, c.accuracy);
            if (c.health) lines[6].replace(22, 19, c.health);
        });
        if (c.fromFile) {
            std::ofstream(root_.path() / "NAND" / "rinex.out", std::ios::binary) << nav;
            dialog_.OnFromFile();
            view_.path = "\\nand\\rinex.out";
            dialog_.OnOk();
        } else {
            dialog_.OnFromUart();
            // OnOk on an open port would stop it, so the port is opened just when needed.
            if (!aid_.open) StartSerial();
            Frame(nav);
        }
        EXPECT_EQ(taken_.size(), c.handed ? 1u : 0u);
        EXPECT_EQ(!view_.list.empty(), c.listed) << view_.list;
    }
}

TEST_F(GpsAid, TextWithoutHeaderStillColdStartsAndArms) {
    StartSerial();
    Frame("some text");
    EXPECT_TRUE(debug_.Contains("no header info!"));
    EXPECT_THAT(gps_.sent, ElementsAre("$PNVDC,CS*00"));
    EXPECT_THAT(std::vector<std::string>(view_.statuses.end() - 2, view_.statuses.end()),
                ElementsAre("0,$Cold start", "0,$Start cacul"));
    // Arming does not depend on usable records: the receiver is restarted cold either way, and the
    // time to its first fix can still be measured.
    EXPECT_TRUE(dialog_.Armed());
    EXPECT_TRUE(taken_.empty());
    EXPECT_TRUE(view_.boxes.empty()) << "the port's text only writes the debug text";
}

TEST_F(GpsAid, ColdStartWaitGivesUpAfterItsSteps) {
    gps_.pendingPolls = -1;
    StartSerial();
    const uint64_t before = clock_.MonotonicNanos();
    Frame(Nav(2));
    EXPECT_TRUE(debug_.Contains("can't get back command2!!!"));
    // That is 100010 ms on the test's clock, after which the dialog gives up waiting for the reply
    // and carries on.
    EXPECT_EQ((clock_.MonotonicNanos() - before) / 1000000, 10001u * 10) << "10001 steps of 10 ms";
    EXPECT_EQ(taken_.size(), 2u) << "the records are handed over all the same";

    FakeSerialPort answered;
    answered.pendingPolls = 3;
    gps_.pendingPolls = 3;
    debug_.Text();
    Frame(Nav(1));
    EXPECT_EQ(gps_.polls, 4) << "three steps, then the reply";
}

TEST_F(GpsAid, WithoutATakerTheRestIsSkippedAfterOneFailure) {
    takerLetsGo_ = false;
    StartSerial();
    Frame(Nav(30));
    // 27 healthy records were due. The first attempt fails, and the other 26 are counted in the
    // debug text without being tried.
    EXPECT_EQ(handOvers_, 1) << "one bound's wait, not 30";
    EXPECT_TRUE(debug_.Contains("26 records not handed over")) << debug_.Text();
    EXPECT_TRUE(dialog_.Armed());
}

TEST_F(GpsAid, ResultAfterTrackSpanOrTimeOut) {
    // With a fix, the result is logged after 5 more seconds of tracking, here 45 s for a fix at 40
    // s. Without one it is logged at 300 s, in a shorter line with 0 as the time.
    struct Case {
        const char* name;
        int fixAtSeconds;  // 0: never
        int loggedAtSeconds;
        std::string line;
        std::string summary;
    } cases[] = {
        {"fix at 40 s: logged at 45 s", 40, 45,
         "   1, 40, 7,0.0,0.0,0.0,0.0,\\NAND\\rinex_20220101_120304.out,\r\n", "   1  40  7 "},
        {"no fix: logged at 300 s", 0, 300, "   1,  0,\\NAND\\rinex_20220101_120304.out,\r\n",
         "   1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ResultFile());
        view_.summary.clear();
        // Closes the port left open by the previous case, so that StartSerial opens it again
        // instead of closing it.
        if (aid_.open) dialog_.OnOk();
        StartSerial();
        Frame(Nav(1));
        // Comes after the frame, so the seconds in the result count from this reset and not from
        // the arrival of the text.
        ResetFix();
        ASSERT_TRUE(dialog_.Armed());
        int s = 1;
        for (; s < c.loggedAtSeconds; ++s) {
            EpochAt(s * 1000ull, c.fixAtSeconds && s >= c.fixAtSeconds ? 'A' : 'V');
            // Checked at each second before the due time, which pins the logging to the exact
            // epoch and not merely to some time before it.
            ASSERT_FALSE(fs::exists(ResultFile())) << "at " << s << " s";
        }
        EpochAt(s * 1000ull, c.fixAtSeconds ? 'A' : 'V');
        EXPECT_EQ(Read(ResultFile()), c.line);
        EXPECT_EQ(view_.summary, c.summary);
        EXPECT_FALSE(dialog_.Armed()) << "one result per text";
        EXPECT_EQ(view_.status, std::string(c.fixAtSeconds ? "1" : "0") + ",$Result backup");
        // One more epoch with a valid fix must leave the file unchanged, as the dialog was
        // disarmed by its first result.
        EpochAt((s + 1) * 1000ull, 'A');
        EXPECT_EQ(Read(ResultFile()), c.line);
    }
}

TEST_F(GpsAid, ResultLinesAppendAndTheSummaryGrows) {
    nmea_.gga.satellitesUsed = 9;
    dialog_.FirstFixErrors(12.34, -5.67);
    // A time of 0 stands for no fix, so the second line leaves out satellites and errors. The
    // errors are rounded to one decimal, 12.34 to 12.3 and -5.67 to -5.7, and the empty field near
    // the end is the backup name, as no text was taken.
    dialog_.LogResult(33);
    dialog_.LogResult(0);
    dialog_.LogResult(7);
    EXPECT_EQ(Read(ResultFile()),
              "   1, 33, 9,12.3,-5.7,0.0,0.0,,\r\n"
              "   2,  0,,\r\n"
              "   3,  7, 9,12.3,-5.7,0.0,0.0,,\r\n");
    EXPECT_EQ(view_.summary, "   1  33  9  \r\n   2 \r\n   3   7  9 ");
}

// A FIFO in the result file's place once held the viewer for good, waiting
// for a reader; it and a folder there are named, and left as they are.
TEST_F(GpsAid, AResultFileThatIsNoFileIsNamedNeverWaitedOn) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* box;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "faild to open gps_rinexfile! \\nand\\ZADAZ_result.csv (a FIFO, not a file)"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); },
         "faild to open gps_rinexfile! \\nand\\ZADAZ_result.csv (a folder, not a file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ResultFile());
        c.make(ResultFile());
        view_.boxes.clear();
        dialog_.LogResult(33);
        EXPECT_THAT(view_.boxes, ElementsAre(c.box));
        // The object in the way must still be what it was; a regular file here would mean that it
        // had been replaced.
        EXPECT_FALSE(fs::is_regular_file(ResultFile()));
    }
}

TEST_F(GpsAid, StatusCodes) {
    // The order of the rows matters, since the dialog keeps its state between them. Codes 17 and
    // 16 switch the leading digit on and off and leave the text alone: after 3 shows "1,$SET_AID",
    // 16 turns it into "0,$SET_AID". Code 10 shows its text without a digit.
    struct Case {
        int code;
        const char* shown;
    } cases[] = {
        {0, "0,default"},
        {17, "1,default"},
        {2, "1,$Receving data"},
        {3, "1,$SET_AID"},
        {16, "0,$SET_AID"},
        {4, "0,$Rinex backup"},
        {5, "0,$Start cacul"},
        {6, "0,$Result backup"},
        {7, "0,$Cold start"},
        {1, "0,$AID_GPS"},
        {8, "0,$Text over 30*1024 refused"},
        {9, "0,$Cold start given up: closing"},
        {10, "default"},
    };
    for (const Case& c : cases) {
        dialog_.SetStatus(c.code);
        EXPECT_EQ(view_.status, c.shown) << c.code;
    }
}

// A text longer than the buffer is refused whole: one box however many
// chunks follow, no backup, no cold start, nothing handed over, and the
// status says so; the next framed text is taken as usual.
TEST_F(GpsAid, OverlongTextIsRefusedWholeWithOneBox) {
    StartSerial();
    const fs::path nand = root_.path() / "NAND";
    for (const bool nextStartsWithoutEnd : {false, true}) {
        SCOPED_TRACE(nextStartsWithoutEnd ? "the next text starts at once"
                                          : "ended, then the next");
        view_.boxes.clear();
        gps_.sent.clear();
        taken_.clear();
        dialog_.OnAidData("$AID_GPS");
        const std::string chunk(4096, 'r');
        // 7 * 4096 + 4095 = 28672 + 4095 = 32767 characters, which still fit. The single "x" that
        // follows is one too many and gets the text refused.
        for (int i = 0; i < 7; ++i) dialog_.OnAidData(chunk);
        dialog_.OnAidData(std::string(4095, 'r'));
        EXPECT_TRUE(view_.boxes.empty()) << "32767 characters fit";
        EXPECT_EQ(dialog_.Text().size(), 32767u);
        dialog_.OnAidData("x");
        // Each chunk ends in the first three characters of the end marker. Followed by another
        // chunk of records that means nothing, but "T_AID" after the last one completes the marker
        // across the chunk border.
        for (int i = 0; i < 8; ++i) dialog_.OnAidData(Nav(2) + "$SE");
        EXPECT_THAT(view_.boxes, ElementsAre("[kvgps_viewer] aid_length is over 30*1024!"));
        EXPECT_EQ(view_.status, "0,$Text over 30*1024 refused");
        if (!nextStartsWithoutEnd) {
            dialog_.OnAidData("T_AID\r\n");
            EXPECT_EQ(view_.status, "0,$Text over 30*1024 refused") << "until the next text";
        }
        EXPECT_TRUE(gps_.sent.empty()) << "no cold start";
        EXPECT_FALSE(dialog_.Armed());
        EXPECT_TRUE(taken_.empty());
        for (const auto& entry : fs::directory_iterator(nand))
            EXPECT_EQ(entry.path().filename().string().rfind("rinex_", 0), std::string::npos)
                << "nothing saved of a refused text: " << entry.path();

        Frame(Nav(1));
        // Still the one box of the refused text, so the good text added none.
        EXPECT_EQ(view_.boxes.size(), 1u);
        EXPECT_EQ(Read(nand / "rinex_20220101_120304.out"), Nav(1));
        EXPECT_THAT(gps_.sent, ElementsAre("$PNVDC,CS*00"));
        EXPECT_EQ(taken_.size(), 1u);
        EXPECT_TRUE(dialog_.Armed());
        // Removed because the next pass checks that no file starting with "rinex_" lies in the
        // folder.
        fs::remove(nand / "rinex_20220101_120304.out");
        // Logs a result without a fix for the text just armed, before the next pass expects the
        // dialog to be disarmed.
        dialog_.LogResult(0);
    }
}

// The cold start's wait ends when the program or the dialog closes: nothing
// is handed over or armed after it, and the status says why.
TEST_F(GpsAid, AColdStartWaitGivenUpEndsTheText) {
    gps_.pendingPolls = -1;
    int served = 0;
    // A second controller on the same fakes, needed because the callback that says whether to go
    // on waiting is given at construction. It answers true, true, false.
    GpsAidController closing{aid_, gps_, nmea_, view_,
                             GpsAidServices{[this](const EphemerisRecord& r) {
                                                taken_.push_back(r);
                                                return true;
                                            },
                                            &clock_,
                                            {},
                                            [&] { return ++served < 3; }}};
    closing.InitDialog();
    closing.OnOk();
    const uint64_t before = clock_.MonotonicNanos();
    closing.OnAidData("$AID_GPS");
    closing.OnAidData(Nav(2));
    closing.OnAidData("$SET_AID");
    EXPECT_EQ(served, 3);
    // The clock moves 10 ms before each question, so the third answer, which ends the wait, comes
    // at 30 ms.
    EXPECT_EQ((clock_.MonotonicNanos() - before) / 1000000, 30u) << "three steps, not 10001";
    EXPECT_TRUE(taken_.empty());
    EXPECT_FALSE(closing.Armed());
    EXPECT_EQ(view_.status, "0,$Cold start given up: closing");
    EXPECT_TRUE(closing.Text().empty());
}

TEST_F(GpsAid, FailuresAreShownNotPassedForSuccess) {
    // The port does not open: the button keeps "START AID".
    aid_.opens = false;
    dialog_.OnOk();
    EXPECT_THAT(view_.boxes, ElementsAre("[kvgps_viewer] com open failed!"));
    EXPECT_EQ(view_.button, "START AID");
    // The mode must not change to aiding when the port could not be opened.
    EXPECT_EQ(aid_.mode, GpsPortMode::Nmea);

    // File source: a missing file, a FIFO (once waited on for good), a file
    // without header, a path over 100 characters.
    dialog_.OnFromFile();
    ASSERT_EQ(mkfifo((root_.path() / "NAND" / "fifo.out").c_str(), 0600), 0);
    fs::create_directories(root_.path() / "NAND" / "folder.out");
    struct Case {
        std::string path;
        const char* content;  // null: no file
        const char* box;
    } cases[] = {
        {"\\nand\\missing.out", nullptr, "faild to open gps_rinexfile! \\nand\\missing.out"},
        {"\\nand\\fifo.out", nullptr,
         "faild to open gps_rinexfile! \\nand\\fifo.out (a FIFO, not a file)"},
        {"\\nand\\folder.out", nullptr,
         "faild to open gps_rinexfile! \\nand\\folder.out (a folder, not a file)"},
        {"\\nand\\plain.out", "no header here", "no header info! \\nand\\plain.out"},
        {"\\nand\\" + std::string(95, 'x'), nullptr,
         "[kvgps_viewer] the path is longer than 100 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A leftover list is planted so that clearing it on failure can be seen; an empty one
        // would pass without proof.
        view_.list = "an old list";
        view_.boxes.clear();
        // substr(6) drops the device prefix and leaves the bare file name under the scratch
        // folder.
        if (c.content)
            std::ofstream(root_.path() / "NAND" / fs::path(c.path.substr(6))) << c.content;
        view_.path = c.path;
        dialog_.OnOk();
        ASSERT_EQ(view_.boxes.size(), 1u);
        EXPECT_THAT(view_.boxes[0], HasSubstr(c.box));
        EXPECT_EQ(view_.list, "") << "no list stays that seems to come from this file";
    }
}

TEST_F(GpsAid, BackupWithoutFolderIsNotNamed) {
    // Taking the key away leaves the dialog without a backup folder. The result file is still
    // written, because its place does not come from this value.
    ASSERT_TRUE(
        DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, "System\\StorageManager"));
    StartSerial();
    Frame(Nav(1));
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_THAT(view_.boxes[0], HasSubstr("Folder"));
    EXPECT_EQ(dialog_.BackupName(), "");
    EXPECT_EQ(taken_.size(), 1u) << "the aiding goes on";
    dialog_.LogResult(0);
    EXPECT_EQ(Read(ResultFile()), "   1,  0,,\r\n");

    // A backup that cannot be created is named in its box, and not in the result.
    auto profile = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine,
                                             "System\\StorageManager\\Profiles\\Nand");
    // The value is there again but names a folder that does not exist, so this time it is creating
    // the file that fails.
    ASSERT_TRUE(profile && profile->SetString("Folder", "NOPE"));
    view_.boxes.clear();
    Frame(Nav(1));
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0], "faild to open gps_rinexfile! \\NOPE\\rinex_20220101_120304.out");
    EXPECT_EQ(dialog_.BackupName(), "");
}

TEST_F(GpsAid, FileSourceListsEveryRecordFromItsFirst30000Bytes) {
    // 8 header lines and 46 records are 30080 bytes: the 46th is cut at 30000.
    const std::string nav = Nav(46);
    ASSERT_GT(nav.size(), 30000u);
    std::ofstream(root_.path() / "NAND" / "big.out", std::ios::binary) << nav;
    dialog_.OnFromFile();
    view_.path = "\\NAND\\big.out";
    dialog_.OnOk();
    EXPECT_TRUE(view_.boxes.empty());
    // The first 30000 bytes hold 45 complete records, but 32 is the most that are kept. Less the 3
    // unhealthy ones, 29 are handed over, while the list shows all 32.
    EXPECT_EQ(taken_.size(), 29u) << "32 slots, of which PRN 11, 22 and 28 are unhealthy";
    size_t listed = 0;
    // Moving at on by one after each hit keeps find from returning the same place again.
    for (size_t at = 0; (at = view_.list.find(" SV:", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, 32u) << "a file lists every record";
    EXPECT_THAT(view_.list, HasSubstr(" \r\n SV: 1 weekNo: 1166 acc: 0"));
    EXPECT_TRUE(gps_.sent.empty()) << "a file sends no command";
    EXPECT_FALSE(dialog_.Armed());
}

TEST_F(GpsAid, ClosingStopsThePortAndTheDialogClosesItsPortWhenItGoes) {
    StartSerial();
    dialog_.OnClose();
    EXPECT_FALSE(aid_.open);
    EXPECT_TRUE(view_.closed);
    EXPECT_EQ(view_.status, "0,default");
    FakeSerialPort port;
    FakeAidView view;
    {
        // The inner scope ends the controller while port and view still live, so the port's state
        // can be checked after the destructor has run.
        GpsAidController other(port, gps_, nmea_, view);
        other.InitDialog();
        other.OnOk();
        ASSERT_TRUE(port.open);
    }
    EXPECT_FALSE(port.open);
}

}  // namespace
