// Create, configure, commit and stop: the engine folder, the order of the
// configuration files, a failed load undone, the commit rules, the initial
// position, the calibration age and the files saved at stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "NvCommMgr.h"
#include "NvEngineFixture.h"
#include "NvAgpsProperties.h"
#include "NvCodePhaseSave.h"
#include "NvFm.h"
#include "NvProperties.h"
#include "NvTime.h"
#include "trnNavRecord.h"

namespace {

class NvFmCreateTest : public NvEngineFixture {
protected:
    uint32_t GetU32(const char* path) {
        SNvVariant v{};
        EXPECT_EQ(NvGpsPropertyGet(engine_, path, &v), 0) << path;
        return v.value.u32;
    }
    void SetText(const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        ASSERT_EQ(NvGpsPropertySet(engine_, path, &v), 0) << path << " = " << text;
    }
};

TEST_F(NvFmCreateTest, EngineFolderIsTheFirstCandidateHoldingTheMainFile) {
    struct Case {
        const char* file;    // below the device root, or null for none
        const char* folder;  // expected engine folder
    } cases[] = {
        {"Engine/SkyvaneEngine.xml", "\\Engine\\"},
        {"Storage Card/Norvelant/SkyvaneEngine.xml", "\\Storage Card\\Norvelant\\"},
        {"NAND/SkyvaneEngine.xml", "\\NAND\\"},
        {"storage card/NORVELANT/skyvaneengine.XML", "\\Storage Card\\Norvelant\\"},
        {nullptr, "\\NAND\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "Engine");
        if (c.file) Write(c.file, ConfigXml(Property("MAX-SPEED", "12")));
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        EXPECT_STREQ(Context()->engineFolder, c.folder);
        EXPECT_STREQ(Context()->dataFolder, c.folder);
        EXPECT_EQ(NvGpsConfig(engine_, nullptr), 0);
        EXPECT_EQ(GetU32("CONFIG/MAX-SPEED"), c.file ? 12u : 100u)
            << "the file's value, else the default";
        ASSERT_EQ(NvGpsStop(&engine_), 0);
    }
}

TEST_F(NvFmCreateTest, ConfigurationFilesAreReadInTheirOrder) {
    // Every file sets MAX-SPEED to its place in the order; with the files
    // 1..n present the last one read must be file n.
    const std::vector<std::string> files = {
        "Engine/SkyvaneEngine.xml", "Engine/Debug.XML", "Root/SkyvaneEngine.XML",
        "Engine/lastpos.XML",       "Engine/drift.XML", "Engine/hw.XML",
    };
    for (size_t n = files.size(); n >= 1; --n) {
        SCOPED_TRACE(files[n - 1]);
        std::filesystem::remove_all(root_);
        for (size_t i = 0; i < n; ++i) {
            std::string extra;
            if (files[i] == "Engine/drift.XML")
                extra = Property("HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.5");
            Write(files[i], ConfigXml(Property("MAX-SPEED", std::to_string(i + 1)) + extra));
        }
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        ASSERT_EQ(NvGpsRootSet(engine_, "\\Root\\"), 0);
        EXPECT_EQ(NvGpsConfig(engine_, nullptr), 0);
        EXPECT_EQ(GetU32("CONFIG/MAX-SPEED"), n);
        EXPECT_EQ(Context()->noLastPosition, n >= 4 ? 0u : 1u);
        EXPECT_EQ(Context()->driftKnown, n >= 5 ? 1u : 0u);
        EXPECT_EQ(Context()->driftInvalid, n >= 5 ? 0u : 1u);
        if (n >= 5) {
            EXPECT_FLOAT_EQ(Context()->calibratedDriftPpm, 0.5f);
        }
        ASSERT_EQ(NvGpsStop(&engine_), 0);
    }
}

TEST_F(NvFmCreateTest, XmlTextComesFirstAndHardwarePathsReachTheFrontEnd) {
    Write("Engine/SkyvaneEngine.xml", ConfigXml(Property("MAX-SPEED", "9")));
    Write("Engine/hw.xml",
          "<NORVELANT><HARDWARE><TCXO><PROPERTY NAME=\"FREQ\" VALUE=\"26000000\"/>"
          "</TCXO></HARDWARE></NORVELANT>\n");
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    const std::string xml = ConfigXml(Property("MAX-SPEED", "3") + Property("MAX-ERR", "0"));
    EXPECT_EQ(NvGpsConfig(engine_, xml.c_str()), 0);
    EXPECT_EQ(GetU32("CONFIG/MAX-SPEED"), 9u) << "the files come after the text";
    EXPECT_EQ(GetU32("HARDWARE/TCXO/FREQ"), 26000000u);
    SNvVariant v{};
    v.type = ENvVariantU32;
    v.value.u32 = 16368000;
    EXPECT_EQ(NvGpsPropertySet(engine_, "HARDWARE/TCXO/FREQ", &v), 0);
    EXPECT_EQ(GetU32("HARDWARE/TCXO/FREQ"), 16368000u);
}

TEST_F(NvFmCreateTest, AMalformedMainFileEndsConfigurationWithItsCode) {
    Write("Engine/SkyvaneEngine.xml", "<NORVELANT>\n <CONFIG>\n  x\n </CONFIG>\n</NORVELANT>\n");
    Write("Engine/Debug.xml", ConfigXml(Property("MAX-SPEED", "55")));
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    EXPECT_EQ(NvGpsConfig(engine_, nullptr), -18) << "invalid character";
    EXPECT_EQ(GetU32("CONFIG/MAX-SPEED"), 100u) << "nothing after the main file is read";
}

TEST_F(NvFmCreateTest, AFailedLoadUndoesCreate) {
    // Fill the context table so that the data folder cannot be registered.
    static int anchors[9];
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(NvContextRegister(("K" + std::to_string(i)).c_str(), &anchors[i]), 0);
    EXPECT_EQ(NvGpsCreate(&engine_), -9);
    EXPECT_EQ(engine_, nullptr);
    EXPECT_EQ(NvxStandInOpenCount(), 0);
    void* agps = nullptr;
    EXPECT_EQ(NvContextGet("AGPS", &agps), -9) << "the context is no longer registered";
    NvContextTestReset();
    ASSERT_EQ(NvGpsCreate(&engine_), 0) << "a later create starts afresh";
}

TEST_F(NvFmCreateTest, TheWorkPadHoldsTheDownloadCodePhaseSave) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    EXPECT_GE(Context()->fmWorkPad.size, NvCodePhaseSaveGetWorkSize())
        << "the download blocks save code phases through this pad; a smaller pad refuses every "
           "save";
}

TEST_F(NvFmCreateTest, CommitEvensTheSnapshotDurationAndReprogramsOnlyRealDriftChanges) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvEngineContext* c = Context();
    ASSERT_EQ(NvFmConfigApply(c), 0);
    EXPECT_FLOAT_EQ(NvAgpsHwChannelDrift(c->hw), 0.001f) << "the first commit programs the default";

    struct Case {
        const char* path;
        const char* value;
        uint32_t duration;
        uint32_t odd;
        float channelDrift;
        const char* why;
    } cases[] = {
        {"CONFIG/TRACKING/SNAP-DURATION", "513", 512, 1, 0.001f,
         "odd duration: even working value"},
        {"CONFIG/TRACKING/SNAP-DURATION", "512", 512, 0, 0.001f, "even again"},
        {"CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.0015", 512, 0, 0.001f,
         "0.0005 ppm is within the 0.001 tolerance"},
        {"CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.003", 512, 0, 0.003f,
         "0.002 ppm is not"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        SetText(k.path, k.value);
        EXPECT_EQ(c->configChanged.load(), 1u);
        ASSERT_EQ(NvFmConfigApply(c), 0);
        EXPECT_EQ(c->configChanged.load(), 0u);
        EXPECT_EQ(c->working.snapDurationMs, k.duration);
        EXPECT_EQ(c->working.snapDurationOdd, k.odd);
        EXPECT_FLOAT_EQ(NvAgpsHwChannelDrift(c->hw), k.channelDrift);
    }
    SetText("CONFIG/TRACKING/PERIOD", "20");
    EXPECT_EQ(GetU32("CONFIG/TRACKING/PERIOD"), 10u) << "the working value until the commit";
    ASSERT_EQ(NvFmConfigApply(c), 0);
    SNvVariant period{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "CONFIG/TRACKING/PERIOD", &period), 0);
    EXPECT_EQ(period.type, static_cast<uint32_t>(ENvVariantU16));
    EXPECT_EQ(period.value.u16, 20u);
}

// The host sets properties while the flow manager commits (under
// ThreadSanitizer this shows whether the two share the settings safely).
TEST_F(NvFmCreateTest, SettersOnAnotherThreadWhileTheCommitRuns) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvEngineContext* c = Context();
    std::atomic<bool> done{false};
    std::thread host([&] {
        const char* periods[] = {"11", "12"};
        const char* durations[] = {"513", "600"};
        for (int i = 0; i < 2000; ++i) {
            SetText("CONFIG/TRACKING/PERIOD", periods[i % 2]);
            SetText("CONFIG/TRACKING/SNAP-DURATION", durations[i % 2]);
            SetText("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", i % 2 ? "VEHICLE" : "PEDESTRIAN");
            SetText("CONFIG/NAV/STATIC-NAV-ENTRY-SPEED", i % 2 ? "2520" : "1000");
            GetU32("CONFIG/TRACKING/PERIOD");
        }
        SetText("CONFIG/TRACKING/PERIOD", "25");
        done = true;
    });
    while (!done.load()) NvFmConfigApply(c);
    host.join();
    NvFmConfigApply(c);
    EXPECT_EQ(GetU32("CONFIG/TRACKING/PERIOD"), 25u)
        << "the last value set is taken at the next commit";
}

TEST_F(NvFmCreateTest, InitialPositionIsAppliedInWholeMetres) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvEngineContext* c = Context();
    EXPECT_EQ(NvFmInitialPositionApply(c), -3) << "source NONE and no position";
    SetText("CONFIG/INITIAL-POSITION/SOURCE", "CONFIG");
    EXPECT_EQ(c->aidingChanged.load() & 0x100u, 0x100u) << "a new source marks a position update";
    // Applied: the result is the navigation reset's, which finds the aiding
    // manager's ionosphere record.
    ASSERT_EQ(NvFmInitialPositionApply(c), 0) << "0, 0, 0 degrees is a point on the equator";
    EXPECT_DOUBLE_EQ(c->initialPositionEcef[0], 6378137.0);
    EXPECT_DOUBLE_EQ(c->initialPositionEcef[1], 0.0);
    EXPECT_EQ(c->aidingChanged.load() & 0x100u, 0u);

    SetText("CONFIG/INITIAL-POSITION/LATITUDE", "48.1234567");
    EXPECT_EQ(c->aidingChanged.load() & 0x100u, 0x100u)
        << "with source CONFIG a new latitude is an update";
    ASSERT_EQ(NvFmInitialPositionApply(c), 0);
    for (double v : c->initialPositionEcef) EXPECT_EQ(v, std::trunc(v)) << "whole metres";
    EXPECT_NEAR(c->initialLatitude, 48.1234567, 1e-5) << "1 m is 1e-5 degrees";
    EXPECT_DOUBLE_EQ(c->initialPositionEcefRestore[2], c->initialPositionEcef[2]);

    // The autonomous start's snapshot position fix leaves its position in
    // the received words: that is the position taken, not the last one.
    c->positionSource = ENvPositionAutonomous;
    const double fixed[3] = {4346381.0, 505459.0, 4617312.0};
    std::copy(std::begin(fixed), std::end(fixed), c->receivedPositionEcef);
    ASSERT_EQ(NvFmInitialPositionApply(c), 0);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c->initialPositionEcef[i], fixed[i]) << i;
    std::fill(std::begin(c->receivedPositionEcef), std::end(c->receivedPositionEcef), 0.0);

    SetText("CONFIG/INITIAL-POSITION/SOURCE", "AIDING");
    ASSERT_EQ(NvFmInitialPositionApply(c), -3) << "no position was received";
    c->aidingChanged = 0;
    SetText("CONFIG/INITIAL-POSITION/LATITUDE", "10");
    EXPECT_EQ(c->aidingChanged.load() & 0x100u, 0u)
        << "source AIDING: a configured latitude is no update";
}

// The height the navigation holds comes from someone who knew it: the
// position the host gave (or a saved one), CONFIG/NAV/INITIAL-ALT, the last
// valid fix; with none of them, none (not the default last valid altitude of
// 50 m, which held fixes of three satellites kilometres off in the mountains).
TEST_F(NvFmCreateTest, TheNavigationHoldsOnlyAHeightSomebodyGave) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint16_t lastValidWeek;  // a fix stamped the last valid position
        bool known;
        float height;
        double tracked;  // the tracked solution's height once navigating, NaN: none yet
    } cases[] = {
        {"nothing given", {}, 0, false, 0.0f},
        {"the host's position at 2,850 m",
         {{"CONFIG/INITIAL-POSITION/SOURCE", "CONFIG"},
          {"CONFIG/INITIAL-POSITION/LATITUDE", "46.02"},
          {"CONFIG/INITIAL-POSITION/LONGITUDE", "7.75"},
          {"CONFIG/INITIAL-POSITION/ALTITUDE", "2850"}},
         0,
         true,
         2850.0f},
        {"a configured initial altitude", {{"CONFIG/NAV/INITIAL-ALT", "120"}}, 0, true, 120.0f},
        {"a last valid fix",
         {{"CONFIG/INITIAL-POSITION/LAST-VALID/ALTITUDE", "1234.5"}},
         2190,
         true,
         1234.0f},
        {"a last valid altitude no fix stamped",
         {{"CONFIG/INITIAL-POSITION/LAST-VALID/ALTITUDE", "1234.5"}},
         0,
         false,
         0.0f},
        {"navigating, the tracked solution at 512 m",
         {{"CONFIG/NAV/INITIAL-ALT", "120"}},
         0,
         true,
         512.0f,
         512.0},
        {"navigating, no tracked solution yet",
         {{"CONFIG/NAV/INITIAL-ALT", "120"}},
         0,
         true,
         120.0f,
         std::nan("")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        SNvEngineContext* c = Context();
        for (const auto& [path, value] : k.settings) SetText(path, value);
        c->lastValidTime.week = k.lastValidWeek;
        if (k.tracked != 0.0) {
            c->navigationRunning = 1;
            if (!std::isnan(k.tracked)) c->solutionAltitude = k.tracked;
        }
        NvFmInitialPositionApply(c);  // -3 without a position: only the reset below counts
        ASSERT_GE(NvFmNavigationReset(c), -1) << "-1: no ionosphere record, which the reset allows";
        const auto* nav = static_cast<const SNvNavRecord*>(c->navRecord);
        EXPECT_EQ(nav->height_known, k.known ? 1 : 0);
        if (k.known) {
            EXPECT_NEAR(nav->aiding_height, k.height, 1.0) << "whole metres";
            EXPECT_NEAR(nav->hold_height, k.height, 1.0);
        }
        ASSERT_EQ(NvGpsStop(&engine_), 0);
    }
}

TEST_F(NvFmCreateTest, CalibrationAgeDecidesWhetherTheDriftIsUsable) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvEngineContext* c = Context();
    struct Case {
        int32_t ageDays;
        NvStatus result;
        uint32_t invalid;
        uint32_t older;
        uint32_t timeClass;
    } cases[] = {
        {1, 0, 0, 0, 0},
        {29, 0, 0, 1, 0},
        {64, -3, 1, 0, ENvTimeClassUnknown},
        {-2, -3, 1, 0, ENvTimeClassUnknown},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ageDays);
        c->driftKnown = 1;
        c->driftInvalid = 0;
        c->driftOlder28Days = 0;
        c->timeClass = 0;
        SNvGpsTime now{};
        ASSERT_EQ(NvOsTimeNow(&now), 0);
        c->calibrationTime = now;
        ASSERT_EQ(NvTimeAddSeconds(&c->calibrationTime, -k.ageDays * 86400.0), 0);
        EXPECT_EQ(NvFmTimeStampCheck(c), k.result);
        EXPECT_EQ(c->driftInvalid, k.invalid);
        EXPECT_EQ(c->driftOlder28Days, k.older);
        EXPECT_EQ(c->timeClass.load(), k.timeClass);
    }
    c->driftKnown = 0;
    EXPECT_EQ(NvFmTimeStampCheck(c), 0);
    EXPECT_EQ(c->timeClass.load(), static_cast<uint32_t>(ENvTimeClassUnknown))
        << "no calibration: time unknown";
}

TEST_F(NvFmCreateTest, StopSavesTimeAndLastPositionOnlyForAGoodPosition) {
    struct Case {
        uint32_t uncertainty;
        const char* source;
        bool timestamp;
        bool lastpos;
    } cases[] = {
        {0, "NONE", true, false},
        {30, "LAST", true, true},
        {31, "LAST", false, false},
        {kNvNoPosition, "LAST", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.uncertainty) + " " + k.source);
        std::filesystem::remove_all(root_);
        Write("Engine/SkyvaneEngine.xml", ConfigXml(""));
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        SetText("CONFIG/INITIAL-POSITION/SOURCE", k.source);
        Context()->positionUncertainty = k.uncertainty;
        ASSERT_EQ(NvGpsStop(&engine_), 0);
        EXPECT_EQ(Exists("Engine/timestamp.XML"), k.timestamp);
        EXPECT_EQ(Exists("Engine/lastpos.XML"), k.lastpos);
        if (k.timestamp) {
            EXPECT_NE(Read("Engine/timestamp.XML").find("WEEK-NUMBER"), std::string::npos);
        }
    }
}

TEST_F(NvFmCreateTest, SavedFilesConfigureTheNextEngine) {
    Write("Engine/SkyvaneEngine.xml", ConfigXml(""));
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SetText("CONFIG/INITIAL-POSITION/SOURCE", "LAST");
    SetText("CONFIG/INITIAL-POSITION/LATITUDE", "45.5");
    ASSERT_EQ(NvGpsStop(&engine_), 0);
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
    EXPECT_EQ(Context()->noLastPosition, 0u);
    EXPECT_DOUBLE_EQ(Context()->initialLatitude, 45.5);
    EXPECT_EQ(Context()->positionSource, static_cast<uint32_t>(ENvPositionLast));
}

// A saved position whose coordinate is not a finite number (a decimal
// comma, a cut value, an exponent past a double) is refused and logged: the
// configured coordinate stays, never 0 (the equator) nor NaN, and the file
// is not taken as the last position.
TEST_F(NvFmCreateTest, ASavedStateThatDoesNotReadWholeIsNotUsed) {
    const struct {
        const char* text;
        double latitude;
    } cases[] = {
        {"47.25", 47.25}, {"-0.5", -0.5},  {"4.6e1", 46.0},  {"46,52", 45.5},
        {"", 45.5},       {"46.5x", 45.5}, {"0e999", 45.5},  {"1e400", 45.5},
        {"nan", 45.5},    {"0x2E", 45.5},  {" 46.5 ", 45.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("\"") + k.text + "\"");
        std::filesystem::remove_all(root_);
        Write("Engine/SkyvaneEngine.xml",
              ConfigXml(" <INITIAL-POSITION>\n" + Property("LATITUDE", "45.5") +
                        " </INITIAL-POSITION>\n"));
        Write("Engine/lastpos.XML",
              ConfigXml(" <INITIAL-POSITION>\n" + Property("SOURCE", "LAST") +
                        Property("LATITUDE", k.text) + " </INITIAL-POSITION>\n"));
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
        EXPECT_DOUBLE_EQ(Context()->initialLatitude, k.latitude);
        const bool used = k.latitude != 45.5;
        EXPECT_EQ(Context()->noLastPosition, used ? 0u : 1u);
        EXPECT_EQ(Context()->positionSource == ENvPositionLast, used)
            << "a saved position that does not read whole is not the last position";
        NvGpsStop(&engine_);
    }
    // The same for the crystal's saved drift: one that does not read is no
    // calibration, not a calibrated 0 ppm.
    for (const auto& [text, known] : {std::pair{"1.5", true}, std::pair{"1,5", false},
                                      std::pair{"0e999", false}, std::pair{"", false}}) {
        SCOPED_TRACE(std::string("drift \"") + text + "\"");
        std::filesystem::remove_all(root_);
        Write("Engine/SkyvaneEngine.xml", ConfigXml(""));
        Write("Engine/drift.XML",
              ConfigXml(" <HARDWARE><TCXO><CALIBRATION>\n" + Property("INITIAL-DRIFT", text) +
                        " </CALIBRATION></TCXO></HARDWARE>\n"));
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
        EXPECT_EQ(Context()->driftKnown, known ? 1u : 0u);
        if (known) EXPECT_FLOAT_EQ(Context()->calibratedDriftPpm, 1.5f);
        NvGpsStop(&engine_);
    }
}

}  // namespace

namespace {

TEST_F(NvFmCreateTest, TheCommElementConfiguresTheEnginesCommunicationManager) {
    Write("Engine/SkyvaneEngine.xml",
          "<NORVELANT>\n <COMM>\n  <INTERFACE NAME=\"log\" TYPE=\"LOG\"/>\n"
          "  <INTERFACE NAME=\"none\" TYPE=\"DUMMY\"/>\n </COMM>\n"
          " <CONFIG><PROPERTY NAME=\"MAX-SPEED\" VALUE=\"8\"/></CONFIG>\n</NORVELANT>\n");
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    void* registered = nullptr;
    ASSERT_EQ(NvContextGet("COMMMGR", &registered), 0);
    EXPECT_EQ(registered, Context()->commMgr);
    ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
    auto* manager = static_cast<SNvCommManager*>(Context()->commMgr);
    SNvCommObject* object = nullptr;
    EXPECT_EQ(FindObject(manager, "log", ENvCommKindInterface, &object), 0);
    EXPECT_EQ(FindObject(manager, "none", ENvCommKindInterface, &object), 0);
    EXPECT_EQ(GetU32("CONFIG/MAX-SPEED"), 8u) << "the engine context again after COMM";
}

// The files the engine saves are well-formed XML for any reader (xmllint),
// and each reads back to the values it was saved from.
TEST_F(NvFmCreateTest, SavedFilesAreWellFormedAndReadBackEqual) {
    if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint not installed";
    Write("Engine/SkyvaneEngine.xml", ConfigXml(""));
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SetText("CONFIG/INITIAL-POSITION/LATITUDE", "45.5");
    SetText("CONFIG/INITIAL-POSITION/LONGITUDE", "-3.25");
    SetText("CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.5");
    SetText("CONFIG/MAX-SPEED", "42");
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    const struct {
        const char* name;
        const char* path;
        const char* changed;  // a leaf of the subtree to change before the read
    } files[] = {
        {"lastpos", "CONFIG/INITIAL-POSITION", "CONFIG/INITIAL-POSITION/LATITUDE"},
        {"timestamp", "CONFIG/INITIAL-TIME", "CONFIG/INITIAL-TIME/GPS-TIME/SECOND"},
        {"drift", "CONFIG/HARDWARE/TCXO/CALIBRATION",
         "CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT"},
        {"config", "CONFIG", "CONFIG/MAX-SPEED"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The whole CONFIG tree is saved whole too, though it is larger than
        // the other subtrees by far.
        auto save = [&](const std::string& name) {
            return NvFmPropertySubtreeSave(Context(), name.c_str(), f.path);
        };
        ASSERT_EQ(save(f.name), 0);
        const std::string file = (root_ / "Engine" / (std::string(f.name) + ".XML")).string();
        ASSERT_TRUE(Exists("Engine/" + std::string(f.name) + ".XML"));
        EXPECT_EQ(std::system(("/usr/bin/xmllint --noout '" + file + "' 2>/dev/null").c_str()), 0)
            << Read("Engine/" + std::string(f.name) + ".XML");
        const std::string saved = Read("Engine/" + std::string(f.name) + ".XML");
        SetText(f.changed, "7");
        ASSERT_EQ(NvFmXmlConfigRead(Context(), f.name), 0);
        ASSERT_EQ(NvFmConfigApply(Context()), 0);
        const std::string again = std::string(f.name) + "-again";
        ASSERT_EQ(save(again), 0);
        EXPECT_EQ(Read("Engine/" + again + ".XML"), saved);
    }
}

}  // namespace
