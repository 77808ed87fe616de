#include "Iq1Conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "CmdCheck.h"
#include "NvCaCode.h"

namespace fs = std::filesystem;

namespace {

// Sign (+1 or -1) of I and Q of sample n of an .iq1 byte stream, read by the
// recording's own rule: four samples a byte, the first in bits 7-6, I above.
std::pair<int, int> Iq1Sample(const std::vector<uint8_t>& bytes, size_t n) {
    const uint8_t b = bytes[n / 4];
    const int pos = 6 - 2 * static_cast<int>(n % 4);
    return {((b >> (pos + 1)) & 1) ? -1 : 1, ((b >> pos) & 1) ? -1 : 1};
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Iq1ToRaw, EngineUnpackingSeesTheRecordingsSamplesInOrder) {
    const auto iq1 = RandomBytes(1024, 1);
    std::vector<uint8_t> raw(iq1.size());
    iq1conv::Iq1ToRaw(iq1.data(), raw.data(), raw.size());
    std::vector<int16_t> pairs(2 * 4096);
    NvDspUnpackOneBitIq(raw.data(), pairs.data(), 4096, 0);
    for (size_t n = 0; n < 4096; ++n) {
        const auto [i, q] = Iq1Sample(iq1, n);
        ASSERT_EQ(pairs[2 * n], i) << "sample " << n;
        ASSERT_EQ(pairs[2 * n + 1], q) << "sample " << n;
    }
}

TEST(Iq1ToRaw, SingleBitsLandWhereTheEngineExpectsThem) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> iq1;
        std::array<uint8_t, 4> raw;
    };
    const Case cases[] = {
        {"I of sample 0 (iq1 bit 7) is raw bit 8", {0x80, 0, 0, 0}, {0, 0x01, 0, 0}},
        {"Q of sample 0 (iq1 bit 6) is raw bit 9", {0x40, 0, 0, 0}, {0, 0x02, 0, 0}},
        {"Q of sample 3 (iq1 bit 0) is raw bit 15", {0x01, 0, 0, 0}, {0, 0x80, 0, 0}},
        {"I of sample 4 is raw bit 0", {0, 0x80, 0, 0}, {0x01, 0, 0, 0}},
        {"Q of sample 15 is raw bit 23", {0, 0, 0, 0x01}, {0, 0, 0x80, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 4> raw{}, back{};
        iq1conv::Iq1ToRaw(c.iq1.data(), raw.data(), 4);
        EXPECT_EQ(raw, c.raw);
        iq1conv::RawToIq1(raw.data(), back.data(), 4);
        EXPECT_EQ(back, c.iq1);
    }
}

TEST(GpsTime, MillisecondsCarryIntoSecondsAndWeeks) {
    struct Case {
        iq1conv::GpsTime start;
        uint64_t ms;
        iq1conv::GpsTime expected;
    };
    const Case cases[] = {
        {{2190, 554400, 0}, 1500, {2190, 554401, 500000000}},
        {{2190, 604799, 600000000}, 400, {2191, 0, 0}},
        {{2190, 0, 999000000}, 604800001, {2191, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_TRUE(iq1conv::AddMilliseconds(c.start, c.ms) == c.expected);
    }
}

TEST(GpsTime, TimeOfWeekParsesExactlyOrNamesTheFault) {
    iq1conv::GpsTime t;
    std::string error;
    ASSERT_TRUE(iq1conv::ParseTimeOfWeek("554400.125", &t, &error)) << error;
    EXPECT_EQ(t.seconds, 554400u);
    EXPECT_EQ(t.nanoseconds, 125000000u);
    for (const char* bad : {"", "604800", "12.", "-1", "1e5", "1.0000000001", "abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(iq1conv::ParseTimeOfWeek(bad, &t, &error));
        EXPECT_NE(error.find("time of week"), std::string::npos);
    }
}

// One rule for every week a recording's first sample carries: the weeks of
// 1980 to 2035, which the engine's clock holds; 0 means no time.
TEST(GpsTime, WeeksOfTheEnginesYearsOnly) {
    const struct {
        uint64_t week;
        bool accepted;
    } cases[] = {{0, false},   {1, true},     {100, true},   {2190, true},
                 {2920, true}, {2921, false}, {5000, false}, {65536, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.week);
        std::string why;
        EXPECT_EQ(iq1conv::CheckGpsWeek(c.week, &why), c.accepted);
        if (!c.accepted) {
            EXPECT_NE(
                why.find("GPS week " + std::to_string(c.week) + " lies outside weeks 1 to 2920"),
                std::string::npos)
                << why;
        }
    }
}

class ConvertFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("iq1conv-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(ConvertFileTest, RoundTripKeepsBytesAndCarriesTheTime) {
    const auto iq1 = RandomBytes(10 * 256, 2);
    Write(Path("a.iq1"), iq1);
    iq1conv::ConvertOptions o;
    o.input = Path("a.iq1");
    o.output = Path("a.raw");
    o.haveTime = true;
    o.firstSample = {2190, 604799, 998000000};
    o.skipMs = 3;
    o.keepMs = 5;
    std::string error;
    uint64_t lastDone = 0, lastTotal = 0;
    ASSERT_TRUE(iq1conv::ConvertFile(o, &error, [&](uint64_t d, uint64_t t) {
        lastDone = d, lastTotal = t;
    })) << error;
    EXPECT_EQ(lastDone, 5u * 256);
    EXPECT_EQ(lastTotal, 5u * 256);

    iq1conv::TimeSidecar sidecar;
    ASSERT_TRUE(iq1conv::ReadTimeSidecar(Path("a.raw.time"), &sidecar, &error)) << error;
    EXPECT_EQ(sidecar.format, iq1conv::Format::Raw);
    EXPECT_TRUE(sidecar.firstSample == (iq1conv::GpsTime{2191, 0, 1000000}))
        << "3 ms later, over the week end";

    // Back again, the time coming from the raw file's sidecar.
    iq1conv::ConvertOptions back;
    back.input = Path("a.raw");
    back.output = Path("b.iq1");
    back.from = iq1conv::Format::Raw;
    ASSERT_TRUE(iq1conv::ConvertFile(back, &error)) << error;
    const std::vector<uint8_t> expected(iq1.begin() + 3 * 256, iq1.begin() + 8 * 256);
    EXPECT_EQ(Read(Path("b.iq1")), expected);
    ASSERT_TRUE(iq1conv::ReadTimeSidecar(Path("b.iq1.time"), &sidecar, &error)) << error;
    EXPECT_EQ(sidecar.format, iq1conv::Format::Iq1);
    EXPECT_TRUE(sidecar.firstSample == (iq1conv::GpsTime{2191, 0, 1000000}));

    std::vector<uint8_t> loaded;
    ASSERT_TRUE(iq1conv::LoadIq1AsRaw(Path("a.iq1"), 3, 5, &loaded, &error)) << error;
    EXPECT_EQ(loaded, Read(Path("a.raw")));
}

TEST_F(ConvertFileTest, BadInputsFailWithTheFileNamedAndLeaveNoOutput) {
    Write(Path("odd.iq1"), std::vector<uint8_t>(1026, 0));
    Write(Path("short.iq1"), std::vector<uint8_t>(512, 0));
    Write(Path("bad.iq1"), std::vector<uint8_t>(512, 0));
    std::ofstream(Path("bad.iq1.time")) << "format=iq1\ngps_week=2190\ngps_seconds=604800\n";
    Write(Path("wrongfmt.iq1"), std::vector<uint8_t>(512, 0));
    std::ofstream(Path("wrongfmt.iq1.time")) << "format=raw\ngps_week=1\ngps_seconds=2\n";
    struct Case {
        const char* name;
        std::string input;
        uint64_t skipMs, keepMs;
        std::string output;
        const char* fragment;
    };
    const Case cases[] = {
        {"missing input", Path("none.iq1"), 0, 0, Path("o1.raw"), "none.iq1"},
        {"partial word", Path("odd.iq1"), 0, 0, Path("o2.raw"), "not a whole number of 4-byte"},
        {"keep beyond the end", Path("short.iq1"), 1, 2, Path("o3.raw"), "holds 2 ms"},
        {"skip everything", Path("short.iq1"), 2, 0, Path("o4.raw"), "holds 2 ms"},
        {"output is the input", Path("short.iq1"), 0, 0, Path("short.iq1"), "is the input"},
        {"bad sidecar value", Path("bad.iq1"), 0, 0, Path("o5.raw"), "bad.iq1.time:3: gps_seconds"},
        {"sidecar of another format", Path("wrongfmt.iq1"), 0, 0, Path("o6.raw"),
         "describes a raw file"},
        {"output folder missing", Path("short.iq1"), 0, 0, Path("no/such/dir/o7.raw"), "o7.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iq1conv::ConvertOptions o;
        o.input = c.input;
        o.output = c.output;
        o.skipMs = c.skipMs;
        o.keepMs = c.keepMs;
        std::string error;
        EXPECT_FALSE(iq1conv::ConvertFile(o, &error));
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
        if (c.output != c.input) {
            EXPECT_FALSE(fs::exists(c.output));
            EXPECT_FALSE(fs::exists(c.output + ".part"));
        }
    }
    EXPECT_EQ(Read(Path("short.iq1")).size(), 512u) << "the input is never touched";
}

TEST_F(ConvertFileTest, SidecarRejectsUnknownKeysAndMissingFields) {
    struct Case {
        const char* text;
        const char* fragment;
    };
    const Case cases[] = {
        {"format=raw\ngps_week=1\ngps_seconds=2\nspeed=3\n", ":4: unknown key 'speed'"},
        {"format=raw\ngps_week=1\n", "needs format, gps_week and gps_seconds"},
        {"format=wav\n", "neither iq1 nor raw"},
        {"format=raw\nsample_rate_sps=2048000\ngps_week=1\ngps_seconds=2\n", "not 1024000"},
        {"just text\n", ":1: expected key=value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(Path("s.time"), std::ios::trunc) << c.text;
        iq1conv::TimeSidecar s;
        std::string error;
        EXPECT_FALSE(iq1conv::ReadTimeSidecar(Path("s.time"), &s, &error));
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
}

TEST_F(ConvertFileTest, CommandConvertsAndReportsUsageErrors) {
    Write(Path("c.iq1"), RandomBytes(2048, 3));
    const std::string exe = IQ1CONV_EXE;
    auto run = [&](const std::string& args) {
        const int status =
            std::system((exe + " " + args + " >" + Path("out.txt") + " 2>&1").c_str());
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(run("--help"), 0);
    const auto help = Read(Path("out.txt"));
    EXPECT_NE(std::string(help.begin(), help.end()).find("gps_week"), std::string::npos);
    EXPECT_EQ(run("--week 2190 --tow 554400 --quiet " + Path("c.iq1") + " " + Path("c.raw")), 0);
    EXPECT_TRUE(fs::exists(Path("c.raw.time")));
    EXPECT_EQ(run("--week 2190 " + Path("c.iq1") + " " + Path("d.raw")), 2)
        << "--week without --tow";
    EXPECT_EQ(run("--bogus " + Path("c.iq1") + " " + Path("d.raw")), 2);
    EXPECT_EQ(run(Path("missing.iq1") + " " + Path("d.raw")), 1);
    EXPECT_FALSE(fs::exists(Path("d.raw")));
}

// Careless command lines: the status, a phrase of the message, and nothing
// left in the folder but what a conversion that succeeds makes.
TEST_F(ConvertFileTest, CommandRefusesCarelessInputAndLeavesNothing) {
    Write(Path("in.iq1"), RandomBytes(2048, 5));
    Write(Path("zero.iq1"), RandomBytes(2048, 6));
    std::ofstream(Path("zero.iq1.time")) << "format=iq1\ngps_week=0\ngps_seconds=5\n";
    fs::create_directories(dir_ / "sub");
    Write(Path("timed.iq1"), RandomBytes(2048, 7));
    std::ofstream(Path("timed.iq1.time")) << "format=iq1\ngps_week=2190\ngps_seconds=5\n";
    const std::string exe = IQ1CONV_EXE;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
        std::vector<std::string> made;  // what a success leaves
    } cases[] = {
        {{"--week", "0", "--tow", "1", "in.iq1", "out.raw"},
         2,
         "GPS week 0 lies outside weeks 1 to 2920",
         {}},
        {{"--week", "5000", "--tow", "1", "in.iq1", "out.raw"},
         2,
         "GPS week 5000 lies outside weeks 1 to 2920",
         {}},
        {{"--week", "100", "--tow", "1", "in.iq1", "w100.raw"},
         0,
         "",
         {"w100.raw", "w100.raw.time"}},
        {{"zero.iq1", "out.raw"}, 1, "zero.iq1.time:2: GPS week 0 lies outside", {}},
        {{"sub", "out.raw"}, 1, "sub: a folder, not a file", {}},
        {{"in.iq1", "sub"}, 1, "sub: is a folder; name the output file", {}},
        {{"in.iq1", "no/out.raw"},
         1,
         "no/out.raw: cannot make a file in its folder: No such file or directory",
         {}},
        {{"in.iq1", "in.iq1"}, 1, "is the input file", {}},
        {{"timed.iq1", "timed.iq1.time"}, 1, "timed.iq1.time: is the input's time sidecar", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {exe, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        auto expected = cmdcheck::Listing(dir_);
        const cmdcheck::Outcome run = cmdcheck::Run(args, dir_);
        EXPECT_EQ(run.status, c.status) << run.text;
        EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
        expected.insert(expected.end(), c.made.begin(), c.made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cmdcheck::Listing(dir_), expected);
        for (const std::string& name : c.made) fs::remove(dir_ / name);
    }
}

// Stopped by a signal, a conversion leaves either nothing or the whole
// output, never a part of it.
TEST_F(ConvertFileTest, CommandStoppedBySignalLeavesNoPart) {
    constexpr uintmax_t kBytes = 96u << 20;  // some 0.4 s of work: the signal comes first
    { std::ofstream(Path("big.iq1")); }
    fs::resize_file(Path("big.iq1"), kBytes);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        cmdcheck::Options options;
        options.stopWhen = "converted";  // the first progress line
        options.stopSignal = signal;
        const cmdcheck::Outcome run = cmdcheck::Run(
            {IQ1CONV_EXE, "--week", "2190", "--tow", "0", "big.iq1", "big.raw"}, dir_, options);
        if (run.status == 0) {
            EXPECT_EQ(fs::file_size(Path("big.raw")), kBytes) << "finished first: whole";
            fs::remove(Path("big.raw"));
            fs::remove(Path("big.raw.time"));
        } else {
            EXPECT_EQ(run.status, 128 + signal) << run.text;
        }
        EXPECT_EQ(cmdcheck::Listing(dir_), std::vector<std::string>{"big.iq1"});
    }
}

}  // namespace
