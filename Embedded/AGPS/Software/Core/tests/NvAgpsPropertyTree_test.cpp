// Every leaf of the engine's property tree: its reported type, its default,
// how a set takes effect (committed, direct, call, ignored, none), reached
// from the host's API and from a configuration file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvAgpsADM.h"
#include "NvAgpsProperties.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"
#include "NvEngineFixture.h"
#include "NvVariant.h"

namespace {

// Most checks are driven by kLeaves, whose rows give a path, the way a set takes effect, and the
// default, new and read-back values as text. One test walks the rows through the host's get and
// set on a single engine; another turns the same rows into XML and loads them into a fresh engine,
// from a file and from memory. Both compare through AsText, which brings the expected text and the
// value read to the same printed form. The remaining tests cover rules a row can't express, with
// short scenarios or a direct look at the engine context. A committed setting needs
// NvFmConfigApply between the set and the read.
enum class Kind {
    Committed,  // the set value is hidden until the next commit
    Direct,     // the set value reads back at once
    Ignored,    // set and get answer 0; the get leaves the out record alone
    None,       // neither set (-21) nor get (-25)
    WriteOnly,  // a set is accepted; there is no getter
    ReadOnly,   // a get only
};

// Null fields switch checks off, with one exception: a None row must have a value, because the
// walk passes it to Set without testing it. The type is compared for Committed, Direct and
// ReadOnly rows; it also sets the form in which def and value are compared.
struct Leaf {
    const char* path;
    Kind kind;
    uint32_t type;         // reported by the getter
    const char* def;       // default as text (null: not checked)
    const char* value;     // a non-default value for a set (null: not set here)
    const char* readBack;  // what that value reads back as (null: the value itself)
};

constexpr uint32_t T = ENvVariantText, U32 = ENvVariantU32, U16 = ENvVariantU16, U8 = ENvVariantU8,
                   I32 = ENvVariantI32, I16 = ENvVariantI16, I8 = ENvVariantI8, F = ENvVariantFloat,
                   D = ENvVariantDouble, B = ENvVariantBool, TM = ENvVariantTime;

using K = Kind;

// Row order is part of the data, since the walk never puts a value back.
// INITIAL-POSITION/TIMESTAMP is set to 1500:86400.000000500, and that is why the GPS-TIME rows
// after it expect 1500, 86400 and 500 as their defaults. Moving or changing a row can break a
// later one. A value very near its default, such as 5.000001 for MIN-HDOP, also shows that the
// leaf doesn't drop tiny changes, as GDOP-LIMIT does.
const std::vector<Leaf> kLeaves = {
    // CONFIG
    {"CONFIG/UPDATE-SYSTEM-TIME", K::Direct, B, "0", "TRUE", "1"},
    {"CONFIG/MAX-SPEED", K::Direct, U32, "100", "120", nullptr},
    {"CONFIG/ELEVATION-LIMIT", K::Committed, D, "5", "12", nullptr},
    {"CONFIG/ELEVATION-VALIDITY-PERIOD", K::None, U32, nullptr, "5", nullptr},
    {"CONFIG/AGPS-ELEVATION-LIMIT-DEG", K::Direct, U8, "5", "7", nullptr},
    {"CONFIG/SAVE-LAST-POSITION-PERIOD", K::Direct, U16, "300", "600", nullptr},
    {"CONFIG/MAIN-THREAD-PRIORITY", K::Direct, U8, "4", "5", nullptr},
    {"CONFIG/MAIN-THREAD-SLOT-PERIOD", K::Direct, U32, "0", "20", nullptr},
    // CONFIG/INITIAL-POSITION
    {"CONFIG/INITIAL-POSITION/LATITUDE", K::Direct, D, "0", "45.5", nullptr},
    {"CONFIG/INITIAL-POSITION/LONGITUDE", K::Direct, D, "0", "8.25", nullptr},
    {"CONFIG/INITIAL-POSITION/ALTITUDE", K::Direct, D, "0", "300", nullptr},
    // The position's time stamp and the saved time below are one time.
    {"CONFIG/INITIAL-POSITION/TIMESTAMP", K::Direct, TM, "0:0.0", "1500:86400.000000500", nullptr},
    {"CONFIG/INITIAL-POSITION/MAX-ERR", K::Direct, U32, "0", "3000", nullptr},
    {"CONFIG/INITIAL-POSITION/SOURCE", K::Direct, T, "NONE", "LAST", nullptr},
    {"CONFIG/INITIAL-POSITION/SAVE", K::Direct, B, "1", "FALSE", "0"},
    {"CONFIG/INITIAL-POSITION/LAST-VALID/LATITUDE", K::Direct, D, "0", "45.000001", nullptr},
    {"CONFIG/INITIAL-POSITION/LAST-VALID/LONGITUDE", K::Direct, D, "0", "0.000001", nullptr},
    {"CONFIG/INITIAL-POSITION/LAST-VALID/ALTITUDE", K::Direct, D, "50", "50.000001", nullptr},
    {"CONFIG/INITIAL-POSITION/LAST-VALID/TIMESTAMP", K::Direct, TM, "0:0.0", "1500:7200.0",
     nullptr},
    // CONFIG/INITIAL-TIME
    {"CONFIG/INITIAL-TIME/GPS-TIME/WEEK-NUMBER", K::Direct, U16, "1500", "1500", nullptr},
    {"CONFIG/INITIAL-TIME/GPS-TIME/SECOND", K::Direct, U32, "86400", "86400", nullptr},
    {"CONFIG/INITIAL-TIME/GPS-TIME/SECOND-FRAC", K::Direct, U32, "500", "500", nullptr},
    {"CONFIG/INITIAL-TIME/UTC-GPS-TIME/DIFF", K::Direct, I8, "18", "16", nullptr},
    {"CONFIG/INITIAL-TIME/UTC-GPS-TIME/WEEK-NUMBER", K::Direct, U16, "0", "1520", nullptr},
    {"CONFIG/INITIAL-TIME/RTC-DELTA", K::Direct, D, nullptr, "2.5", nullptr},
    {"CONFIG/INITIAL-TIME/DELTA", K::Direct, D, nullptr, nullptr, nullptr},
    {"CONFIG/INITIAL-TIME/SAVE", K::Direct, B, "1", "OFF", "0"},
    // CONFIG/NAV
    {"CONFIG/NAV/AVERAGE-COUNT", K::Committed, U16, "1", "3", nullptr},
    {"CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", K::Committed, T, "VEHICLE", "PEDESTRIAN", nullptr},
    {"CONFIG/NAV/STATIC-NAV-ENTRY-SPEED", K::Direct, U16, "2520", "1000", nullptr},
    {"CONFIG/NAV/STATIC-NAV-EXIT-SPEED", K::Direct, U16, "2520", "1100", nullptr},
    {"CONFIG/NAV/STATIC-NAV-RANGE", K::Direct, U32, "40000", "50000", nullptr},
    // LAST-VALID/TIMESTAMP above left week 0: the altitude is no longer set.
    {"CONFIG/NAV/INITIAL-ALT", K::Direct, I16, "50", "120", "50"},
    {"CONFIG/NAV/POS-DELAY-MS", K::Committed, U16, "0", "500", nullptr},
    {"CONFIG/NAV/DOP/MAX-SAT", K::Direct, U16, "4", "5", nullptr},
    {"CONFIG/NAV/DOP/GDOP-LIMIT", K::Direct, F, "14", "12.5", nullptr},
    {"CONFIG/NAV/DOP/HDOP-LIMIT", K::Direct, F, "14", "11.5", nullptr},
    {"CONFIG/NAV/DOP/VDOP-LIMIT", K::Direct, F, "14", "10.5", nullptr},
    {"CONFIG/NAV/DOP/HDOP-LIMIT-3-SATS", K::Direct, F, "3", "2.5", nullptr},
    {"CONFIG/NAV/DOP/HDOP-LIMIT-4-SATS", K::Direct, F, "5", "4.5", nullptr},
    // CONFIG/HARDWARE
    {"CONFIG/HARDWARE/ZELPA-SUPPORT", K::None, B, nullptr, "TRUE", nullptr},
    {"CONFIG/HARDWARE/RF/CS", K::WriteOnly, T, nullptr, nullptr, nullptr},
    {"CONFIG/HARDWARE/RTC-PPM", K::Committed, U16, "20", "30", nullptr},
    {"CONFIG/HARDWARE/RTC-RESOLUTION", K::Committed, U16, "8", "16", nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", K::Direct, F, "0.001", "0.5", nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION/TIME", K::Direct, TM, "0:0.0", "1500:60.0", nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/AGEING-ERR", K::Direct, F, "2", "2.5", nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/PRODUCTION-ERR", K::Direct, F, "2", "1.5", nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/TEMPERATURE-ERR", K::Direct, F, "0.3", "0.5",
     nullptr},
    {"CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/EXPIRATION-PERIOD", K::Direct, U32, "5443200",
     "86400", nullptr},
    {"CONFIG/HARDWARE/USE-COPROCESSOR", K::Direct, B, "0", "ON", "1"},
    {"CONFIG/HARDWARE/SUBCORE-BIN-PATH", K::None, T, nullptr, "x", nullptr},
    // CONFIG/TRACKING
    {"CONFIG/TRACKING/PERIOD", K::Committed, U16, "10", "20", nullptr},
    {"CONFIG/TRACKING/SNAP-DURATION", K::Committed, U16, "512", "256", nullptr},
    {"CONFIG/TRACKING/LOOK-FOR-NEW-SATS-PERIOD", K::Committed, U32, "30", "60", nullptr},
    {"CONFIG/TRACKING/MAX-HALFRANGES-FACTOR", K::Committed, U16, "2", "3", nullptr},
    {"CONFIG/TRACKING/DRIFT-UPDATE/MIN-SATS-IN-USE", K::Direct, U32, "500", "400", nullptr},
    {"CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS", K::Direct, U32, "100", "50", nullptr},
    {"CONFIG/TRACKING/DRIFT-UPDATE/MIN-DIFF-FOR-HS-PPM", K::Direct, F, "0.5", "0.500001", nullptr},
    {"CONFIG/TRACKING/DRIFT-UPDATE/MIN-DIFF-TO-SAVE-HZ", K::Direct, U32, "50", "40", nullptr},
    {"CONFIG/TRACKING/FILTER/FIRST-COHERENT/MIN-SAT-COUNT", K::Committed, U16, "3", "4", nullptr},
    {"CONFIG/TRACKING/FILTER/FIRST-COHERENT/MIN-SAT-FACTOR", K::Committed, F, "0.1", "0.2",
     nullptr},
    {"CONFIG/TRACKING/FILTER/FIRST-NONE-COHERENT/MIN-SAT-COUNT", K::Committed, U16, "3", "5",
     nullptr},
    {"CONFIG/TRACKING/FILTER/FIRST-NONE-COHERENT/MIN-SAT-FACTOR", K::Committed, F, "0.1", "0.3",
     nullptr},
    {"CONFIG/TRACKING/FILTER/DEAD-RECKONING/NUMBER-OF-POINTS", K::Committed, U8, "6", "8", nullptr},
    {"CONFIG/TRACKING/FILTER/DEAD-RECKONING/MAX-POINTS-VALUE", K::Committed, U8, "20", "25",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW1/LENGTH", K::Committed, U16, "6", "7", nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW1/WEIGHT", K::Committed, U16, "3", "4", nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW2/LENGTH", K::Committed, U16, "5", "6", nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW2/WEIGHT", K::Committed, U16, "2", "3", nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW1/LENGTH", K::Committed, U16, "1", "2",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW1/WEIGHT", K::Committed, U16, "3", "4",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW2/LENGTH", K::Committed, U16, "2", "3",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW2/WEIGHT", K::Committed, U16, "6", "7",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW3/LENGTH", K::Committed, U16, "5", "6",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW3/SINGLE-WEIGHT", K::Committed, U16, "4", "5",
     nullptr},
    {"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW3/COUNT", K::Committed, U16, "1", "2",
     nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/HIGH/MAX-BAD-SNAPS", K::Direct, U32, "1", "2", nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/HIGH/MIN-SATS-IN-USE", K::Direct, U32, "4", "5", nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/HIGH/MIN-AVR-SNR", K::Direct, U32, "22", "23", nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/HIGH/MIN-SATS-WITH-TLM", K::Direct, U32, "3", "4",
     nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/ULTRA-HIGH/MIN-GOOD-SNAPS", K::Direct, U32, "1", "2",
     nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/ULTRA-HIGH/MAX-SATS-IN-USE", K::Direct, U32, "2", "3",
     nullptr},
    {"CONFIG/TRACKING/FILTER/SENSITIVITY/ULTRA-HIGH/MIN-SNR", K::Direct, U32, "24", "25", nullptr},
    {"CONFIG/TRACKING/FILTER/TO-DROP/F3SATS/DROP-RESULTS", K::Ignored, U8, nullptr, "1", nullptr},
    {"CONFIG/TRACKING/FILTER/TO-DROP/F10SATS/DIV-FACTOR", K::Ignored, F, nullptr, "0.5", nullptr},
    {"CONFIG/TRACKING/FILTER/EXIT/WEIGHT-0SATS", K::Direct, U8, "10", "11", nullptr},
    {"CONFIG/TRACKING/FILTER/EXIT/WEIGHT-1SATS", K::Direct, U8, "9", "8", nullptr},
    {"CONFIG/TRACKING/FILTER/EXIT/WEIGHT-2SATS", K::Direct, U8, "7", "6", nullptr},
    {"CONFIG/TRACKING/FILTER/EXIT/WEIGHT-3SATS", K::Direct, U8, "7", "5", nullptr},
    // CONFIG/HOT-START
    {"CONFIG/HOT-START/INTEGRATION-LENGTH", K::Committed, U16, "512", "256", nullptr},
    {"CONFIG/HOT-START/NAV-SOLUTION-MIN-SAT", K::Committed, U8, "3", "4", nullptr},
    {"CONFIG/HOT-START/MIN-HDOP", K::Committed, D, "5", "5.000001", nullptr},
    {"CONFIG/HOT-START/SPOT-SEARCH-SAT-LIMIT", K::Committed, U16, "7", "8", nullptr},
    {"CONFIG/HOT-START/VERIFY-AIDING/MIN-SATS", K::Direct, U32, "3", "4", nullptr},
    {"CONFIG/HOT-START/VERIFY-AIDING/COUNT", K::Direct, U32, "3", "5", nullptr},
    {"CONFIG/HOT-START/VERIFY-AIDING/PERIOD", K::Direct, U32, "300", "600", nullptr},
    {"CONFIG/HOT-START/VERIFY-AIDING/SNR", K::Direct, F, "9", "9.5", nullptr},
    // CONFIG/COLD-START
    {"CONFIG/COLD-START/MAX-SATELLITES-FOR-SEARCH", K::Committed, U8, "6", "8", nullptr},
    {"CONFIG/COLD-START/MAX-MEASURES-HISTORY", K::Committed, U8, "30", "40", nullptr},
    {"CONFIG/COLD-START/AIDED-COLD-START-RETRIES", K::Committed, B, "1", "FALSE", "0"},
    {"CONFIG/COLD-START/ALT-VALIDATION-RADIUS", K::Direct, U32, "1000", "2000", nullptr},
    {"CONFIG/COLD-START/AGPS-FORCE-INI-POS", K::Direct, B, "0", "TRUE", "1"},
    // CONFIG/SP-THRESHOLDS (a few of each type and group)
    {"CONFIG/SP-THRESHOLDS/NCFIX/HIGH-SNR", K::Direct, F, "22", "23", nullptr},
    {"CONFIG/SP-THRESHOLDS/NCFIX/N-SLICES", K::Direct, F, "7", "9", nullptr},
    {"CONFIG/SP-THRESHOLDS/NCFIX/SMEAR-CRIT-N-SMEAR-POINTS", K::Direct, F, "8", "9", nullptr},
    {"CONFIG/SP-THRESHOLDS/NCFIX/SMEAR-CRIT-ABOVE-NOISE", K::Direct, F, "0.9", "0.8", nullptr},
    {"CONFIG/SP-THRESHOLDS/TRACK/OVER-FLOW", K::Direct, I32, "100", "90", nullptr},
    {"CONFIG/SP-THRESHOLDS/TRACK/N-ITERATIONS", K::Direct, I32, "7", "8", nullptr},
    {"CONFIG/SP-THRESHOLDS/TRACK/SMEAR-NC-FILTER-BW", K::Direct, F, "15", "14", nullptr},
    {"CONFIG/SP-THRESHOLDS/CFIX/SMEAR-ABOVE-NOISE", K::Direct, F, "6.31", "6.3", nullptr},
    {"CONFIG/SP-THRESHOLDS/CFIX/SMEAR-BELOW-PEAK", K::Direct, F, "0.1585", "0.1586", nullptr},
    {"CONFIG/SP-THRESHOLDS/CFIX/MIN-SNR", K::Direct, F, "14", "13", nullptr},
    {"CONFIG/SP-THRESHOLDS/CFIX/RELIABLE-LEVEL", K::Direct, F, "15", "16", nullptr},
    {"CONFIG/SP-THRESHOLDS/AIDING/CHOW-VAR-BIAS", K::Direct, F, "3", "2", nullptr},
    {"CONFIG/SP-THRESHOLDS/BIT-MERGE/LOW-QUALITY-BIT", K::Direct, I32, "15", "14", nullptr},
    {"CONFIG/SP-THRESHOLDS/BIT-MERGE/QUALITY-BITS-NUMBER", K::Direct, I32, "3", "4", nullptr},
    {"CONFIG/THRESHOLD/EPHEMERIS/MIN-COUNT", K::Committed, U8, "3", "4", nullptr},
    // CONFIG/AIDING
    {"CONFIG/AIDING/EPHEMERIS-TYPE", K::Committed, T, "BROADCAST", "LONG-TERM", nullptr},
    {"CONFIG/AIDING/EPHEMERIS/EXPIRATION-PERIOD", K::Direct, U32, nullptr, "7200", nullptr},
    {"CONFIG/AIDING/ALMANAC/UPDATE-PERIOD", K::Direct, U32, nullptr, "3600", nullptr},
    {"CONFIG/AIDING/IONOSPHERE/PENDING-EXP-PERIOD", K::Direct, U32, nullptr, "120", nullptr},
    {"CONFIG/AIDING/TLM/REFRESH-PERIOD", K::Direct, U32, nullptr, "900", nullptr},
    {"CONFIG/AIDING/FILTER/MIN-SNR", K::Direct, U8, "22", "20", nullptr},
    {"CONFIG/AIDING/FILTER/MIN-SATS", K::Direct, U8, "6", "5", nullptr},
    {"CONFIG/AIDING/NCFIX-INTERVAL/SAT3", K::Direct, U32, "10", "15", nullptr},
    {"CONFIG/AIDING/NCFIX-INTERVAL/SAT8", K::Direct, U32, "120", "100", nullptr},
    {"CONFIG/AIDING/NCFIX-INTERVAL/SAT14", K::Direct, U32, "300", "200", nullptr},
    // CONFIG/AUTOMATIC/DEBUG
    {"CONFIG/AUTOMATIC/DEBUG/MEASURE-TIME-COARSE", K::Direct, B, "0", "TRUE", "1"},
    {"CONFIG/AUTOMATIC/DEBUG/SAVE-DUMP", K::Direct, B, "0", "TRUE", "1"},
    // CONFIG/DPM
    {"CONFIG/DPM/LEARNING-PERIOD", K::Direct, U32, "5", "6", nullptr},
    {"CONFIG/DPM/CONFIG1/MIN-USAGE", K::Direct, U32, "30", "35", nullptr},
    {"CONFIG/DPM/CONFIG2/MIN-USAGE", K::Direct, U32, "40", "45", nullptr},
    {"CONFIG/DPM/CONFIG1/MAX-USAGE", K::Direct, U32, "70", "75", nullptr},
    {"CONFIG/DPM/CONFIG2/HIGH-PRIORITY-LEVEL", K::Direct, U8, "7", "8", nullptr},
    {"CONFIG/DPM/PRIORITIES/LOWEST/LOW-PRIORITY-SLOT-PERIOD", K::Direct, U32, "100", "200",
     nullptr},
    {"CONFIG/DPM/PRIORITIES/HIGHEST/HIGH-PRIORITY-SLOT-PERIOD", K::Direct, U32, "100", "300",
     nullptr},
    // CONFIG/OUTPUT-SCHEDULER
    {"CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE", K::Direct, U16, "1", "2", nullptr},
    {"CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-CYCLE", K::Direct, U16, "5", "1", nullptr},
    {"CONFIG/OUTPUT-SCHEDULER/RAW-DATA", K::Direct, U16, "0", "3", nullptr},
    {"CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY", K::Direct, U16, "6", "5", nullptr},
    {"CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH", K::Direct, U8, "6", "9", nullptr},
    // CONFIG/LOG
    {"CONFIG/LOG/FILTER/ADM", K::Direct, B, nullptr, "TRUE", "1"},
    {"CONFIG/LOG/FLAGS/LINE", K::Direct, B, nullptr, "TRUE", "1"},
    {"CONFIG/LOG/REPORTER/RETAIL", K::Ignored, B, nullptr, nullptr, nullptr},
    {"CONFIG/LOG/XLOG-REPORTER/NMEA", K::WriteOnly, B, nullptr, "FALSE", nullptr},
    // CONFIG/DEBUG
    {"CONFIG/DEBUG/SPOOF-BIT", K::Committed, I8, "1", "0", nullptr},
    {"CONFIG/DEBUG/SNAP-FROM-FILES", K::Committed, B, "0", "TRUE", "1"},
    {"CONFIG/DEBUG/NETWORK-AVAILABLE", K::Direct, B, "0", "TRUE", "1"},
    {"CONFIG/DEBUG/FILES/START-INDEX", K::Ignored, U16, "0", "4", nullptr},
    {"CONFIG/DEBUG/FILES/RECYCLE-INDEX", K::Committed, U16, "0", "4", nullptr},
    {"CONFIG/DEBUG/FILES/LAST-INDEX", K::Committed, U16, "5000", "4000", nullptr},
    {"CONFIG/DEBUG/FILES/RECYCLE", K::Committed, B, "0", "TRUE", "1"},
    {"CONFIG/DEBUG/FILES/OUTPUT-FOLDER", K::None, T, nullptr, "x", nullptr},
    {"CONFIG/DEBUG/FILES/TIME-SCALE", K::Direct, U16, "0", "7", nullptr},
    // SYSTEM
    {"SYSTEM/BASE-PRIORITY", K::Direct, U8, "3", "4", nullptr},
    {"SYSTEM/BASE-PRIORITY1", K::Direct, U8, "3", "ENvThreadPriorityHigh", "6"},
    {"SYSTEM/BASE-PRIORITY2", K::Direct, U8, "7", "8", nullptr},
    {"SYSTEM/IDLE-MODE", K::Direct, U32, "0", "NvIdleModeStandby", "1"},
    {"SYSTEM/ID", K::ReadOnly, T, "System ID not available", nullptr, nullptr},
    {"SYSTEM/VERSION/SOFTWARE/VERSION", K::ReadOnly, T, nullptr, nullptr, nullptr},
    // AIDING
    {"AIDING/ALMANAC/TIME", K::ReadOnly, TM, nullptr, nullptr, nullptr},
    {"AIDING/EPHEMERIS/COUNT", K::ReadOnly, U8, nullptr, nullptr, nullptr},
    {"AIDING/IONOSPHERE/REFRESH", K::WriteOnly, B, nullptr, "FALSE", nullptr},
    {"AIDING/LT-EPHEMERIS/REFRESH", K::WriteOnly, B, nullptr, "FALSE", nullptr},
    // RUN-TIME
    {"RUN-TIME/RF-CONFIG", K::Ignored, T, nullptr, "x", nullptr},
    {"RUN-TIME/MODE", K::ReadOnly, T, "AUTOMATIC", nullptr, nullptr},
    // The fields of CONFIG/INITIAL-POSITION, which the table set above.
    {"RUN-TIME/LAST-POSITION/LATITUDE", K::Direct, D, nullptr, "10.000001", nullptr},
    {"RUN-TIME/LAST-POSITION/ALTITUDE", K::Direct, D, nullptr, "5", nullptr},
};

// The value as the text of the reported type, so that "14" and 14.0f compare equal.
std::string AsText(uint32_t type, const char* text) {
    SNvVariant from{};
    from.type = ENvVariantText;
    from.value.text = text;
    SNvVariant to{};
    // The wanted type is put in the target before the conversion, which takes it from there.
    to.type = type;
    if (type == ENvVariantText) return text;
    // Switch words are folded here without the engine's converter: 1, TRUE and ON become TRUE, and
    // any other word becomes FALSE, so a misspelt word in the table counts as FALSE. The value
    // read is printed by NvVariantToText, which must use the same two words for a match.
    if (type == ENvVariantBool) {
        const std::string t = text;
        return t == "1" || t == "TRUE" || t == "ON" ? "TRUE" : "FALSE";
    }
    // The marker matches no real value, so a table text that doesn't fit its type fails the
    // comparison and shows itself in the message.
    if (NvVariantConvert(&from, &to) != 0) return std::string("<unconvertible ") + text + ">";
    char buffer[128] = "";
    NvVariantToText(&to, buffer, sizeof buffer);
    return buffer;
}

// The counterpart for a value that was read. Null text gets a visible marker, because a
// std::string can't be built from a null pointer; other text is copied, so the result doesn't
// depend on the variant's pointer.
std::string AsText(const SNvVariant& v) {
    if (v.type == ENvVariantText) return v.value.text != nullptr ? v.value.text : "<null>";
    char buffer[128] = "";
    NvVariantToText(&v, buffer, sizeof buffer);
    return buffer;
}

// Gives each test a newly created engine and reaches it through the host's calls. Sets are always
// made as text, so each one also exercises the conversion to the leaf's own type.
class NvAgpsPropertyTreeTest : public NvEngineFixture {
protected:
    void SetUp() override {
        NvEngineFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use engine_
        // and Context() without checking them.
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
    }
    NvStatus Set(const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        return NvGpsPropertySet(engine_, path, &v);
    }
    // Returns the raw status, for tests that expect a get to fail or that look at the record
    // themselves.
    NvStatus Get(const char* path, SNvVariant* out) { return NvGpsPropertyGet(engine_, path, out); }
    // For leaves that must be readable. Zero and positive statuses both pass; a negative one is
    // recorded as a failure but the test goes on, with the text of whatever the record then holds.
    std::string Read(const char* path) {
        SNvVariant v{};
        EXPECT_GE(Get(path, &v), 0) << path;
        return AsText(v);
    }
};

// Each row is read before it is set, so the default is seen untouched by the row itself. The kind
// then decides which statuses are right and whether the row goes on to the common set and
// read-back at the end of the loop.
TEST_F(NvAgpsPropertyTreeTest, EveryLeafHasItsTypeDefaultAndKind) {
    for (const Leaf& leaf : kLeaves) {
        SCOPED_TRACE(leaf.path);
        SNvVariant out{};
        // Marker values in type and value reveal whether a get wrote to the record; a zeroed
        // record couldn't tell an untouched field from an answer of 0.
        out.type = 0x5A;
        out.value.u32 = 0xA5A5A5A5u;
        const NvStatus got = Get(leaf.path, &out);
        // Inside this switch, continue moves on to the next leaf, while break leads to the common
        // checks below it.
        switch (leaf.kind) {
            case K::None:
                EXPECT_EQ(got, -25);
                // No setter answers -21 and no getter -25; the two codes tell which direction is
                // missing.
                EXPECT_EQ(Set(leaf.path, leaf.value), -21);
                continue;
            case K::WriteOnly:
                EXPECT_EQ(got, -25);
                // A row without a value, such as RF/CS, is checked for its missing getter only.
                if (leaf.value != nullptr) {
                    EXPECT_EQ(Set(leaf.path, leaf.value), 0);
                }
                continue;
            case K::Ignored:
                EXPECT_EQ(got, 0);
                // An ignored row with a default is different: its get does fill the record, as for
                // FILES/START-INDEX, and the default check below compares it. Only rows without
                // one must leave the markers standing.
                if (leaf.def == nullptr) {
                    EXPECT_EQ(out.type, 0x5Au) << "the out record is left as the caller gave it";
                    EXPECT_EQ(out.value.u32, 0xA5A5A5A5u);
                }
                if (leaf.value != nullptr) {
                    EXPECT_EQ(Set(leaf.path, leaf.value), 0);
                }
                break;
            default:
                // A failed get here ends the whole test, not just this row, so later rows then go
                // unchecked.
                ASSERT_GE(got, 0);
                EXPECT_EQ(out.type, leaf.type);
                break;
        }
        // The record was filled before this row's own set, so this is still the starting value,
        // even for an ignored row that was set just above.
        if (leaf.def != nullptr) {
            EXPECT_EQ(AsText(out), AsText(leaf.type, leaf.def));
        }
        // Any negative status counts as a refusal here; the exact code isn't fixed.
        if (leaf.kind == K::ReadOnly) {
            EXPECT_LT(Set(leaf.path, "1"), 0) << "read-only";
            continue;
        }
        // Rows without a value end after their default check, and for an ignored leaf a set leaves
        // nothing to read back.
        if (leaf.value == nullptr || leaf.kind == K::Ignored) continue;
        // Read afresh rather than taken from def, because a row may have no default listed; the
        // hidden check below needs the value as it stands now.
        const std::string before = Read(leaf.path);
        // The read-back differs from the set text where a word stands for a number or a rule steps
        // in: ENvThreadPriorityHigh reads as 6, and INITIAL-ALT set to 120 still reads 50.
        const std::string expected =
            AsText(leaf.type, leaf.readBack != nullptr ? leaf.readBack : leaf.value);
        ASSERT_EQ(Set(leaf.path, leaf.value), 0);
        // Commits are made for Committed rows alone. A Direct row is read straight after its set,
        // so a leaf that wrongly waited for a commit would still show its old value and fail.
        if (leaf.kind == K::Committed) {
            EXPECT_EQ(Read(leaf.path), before) << "hidden until the commit";
            ASSERT_EQ(NvFmConfigApply(Context()), 0);
        }
        EXPECT_EQ(Read(leaf.path), expected);
    }
}

// Every rw leaf at its non-default value, as a configuration file's text.
std::string ConfigurationText(std::vector<const Leaf*>* checked) {
    // Two separate texts let CONFIG and SYSTEM rows stand in any order in the table and still end
    // up in their own elements, each keeping the table's order.
    std::string config;
    std::string system;
    for (const Leaf& leaf : kLeaves) {
        // Only leaves that can be both set and read back are of use here, since the caller checks
        // the result with a get.
        if (leaf.value == nullptr || (leaf.kind != K::Direct && leaf.kind != K::Committed))
            continue;
        const std::string path = leaf.path;
        // Relative to the file's CONFIG or SYSTEM element; AIDING and RUN-TIME are not in files.
        if (path.rfind("CONFIG/", 0) == 0) {
            // CONFIG/ is seven characters long, so substr(7) turns CONFIG/NAV/DOP/MAX-SAT into
            // NAV/DOP/MAX-SAT. Name and value go in unescaped, so table texts must not contain
            // quotes, ampersands or angle brackets.
            config +=
                "  <PROPERTY NAME=\"" + path.substr(7) + "\" VALUE=\"" + leaf.value + "\"/>\n";
        } else if (path.rfind("SYSTEM/", 0) == 0) {
            // SYSTEM/ has seven characters too, so the same cut applies.
            system +=
                "  <PROPERTY NAME=\"" + path.substr(7) + "\" VALUE=\"" + leaf.value + "\"/>\n";
        } else {
            continue;
        }
        // Pointers into kLeaves stay valid because the table is constant and lives as long as the
        // program. The list holds exactly the rows written to the text, so the caller doesn't look
        // for a leaf that was left out.
        checked->push_back(&leaf);
    }
    return "<NORVELANT>\n <CONFIG>\n" + config + " </CONFIG>\n <SYSTEM>\n" + system +
           " </SYSTEM>\n</NORVELANT>\n";
}

// Here all rows are applied before the first one is read, unlike in the walk above. Rows that
// share a field must therefore agree on its final value: TIMESTAMP ends in 1500, 86400 and 500,
// and the GPS-TIME rows set just these numbers. A new value in one of them has to be carried to
// the others.
TEST_F(NvAgpsPropertyTreeTest, ConfigurationFilesReachEveryLeaf) {
    std::vector<const Leaf*> checked;
    const std::string text = ConfigurationText(&checked);
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "engine folder's file" : "XML text from the host");
        // The engine is stopped and created again for each route, so that values loaded by the
        // first can't hide a leaf the second fails to reach.
        ASSERT_EQ(NvGpsStop(&engine_), 0);
        // Removed in both passes, so the text route can't get its values from the file the first
        // pass wrote.
        std::filesystem::remove(root_ / "Engine" / "SkyvaneEngine.xml");
        if (fromFile) Write("Engine/SkyvaneEngine.xml", text);
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        if (fromFile) {
            // No path is given, so the settings have to come from the file just written to the
            // engine folder.
            ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
        } else {
            // The length is that of the text without its terminating zero.
            ASSERT_EQ(
                NvGpsPropertySetXML(engine_, text.c_str(), static_cast<uint32_t>(text.size())), 0);
        }
        // One commit serves all the Committed rows together; until then their reads would still
        // give the defaults.
        ASSERT_EQ(NvFmConfigApply(Context()), 0);
        for (const Leaf* leaf : checked) {
            SCOPED_TRACE(leaf->path);
            EXPECT_EQ(Read(leaf->path),
                      AsText(leaf->type, leaf->readBack != nullptr ? leaf->readBack : leaf->value));
        }
    }
}

// One set and the status it must return, which may be a refusal.
struct Step {
    const char* path;
    const char* value;
    NvStatus status;
};

// The steps run in order on a fresh engine, then one leaf is read. That leaf may differ from the
// one set: INITIAL-ALT is judged by LAST-VALID/ALTITUDE, and N-SLICES by SLICE, which must keep
// its 3.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    bool commit;
    const char* readPath;
    const char* want;  // as the reported type's text
};

// Setters with a rule of their own, and values the checks refuse (kept as they were).
TEST_F(NvAgpsPropertyTreeTest, SettersWithTheirOwnRules) {
    // Values out of range end in one of three ways. Some are refused with -8 and change nothing,
    // such as a drift ring of 0 or 256, while 255 passes. Some are accepted and read back adjusted
    // after the commit: window length 0 gives 1 and 40 gives 32, a snapshot duration of 513 gives
    // 512, and 30 points are held to the maximum of 20. A depth of 11 answers 0 yet leaves 6 in
    // place, while 10 is taken.
    const Scenario scenarios[] = {
        {"10.7 degrees read whole",
         {{"CONFIG/ELEVATION-LIMIT", "10.7", 0}},
         true,
         "CONFIG/ELEVATION-LIMIT",
         "10"},
        {"INITIAL-ALT in week 0",
         {{"CONFIG/NAV/INITIAL-ALT", "120", 0}},
         false,
         "CONFIG/INITIAL-POSITION/LAST-VALID/ALTITUDE",
         "120"},
        {"INITIAL-ALT after a fix",
         {{"CONFIG/INITIAL-POSITION/LAST-VALID/TIMESTAMP", "1500:0.0", 0},
          {"CONFIG/NAV/INITIAL-ALT", "120", 0}},
         false,
         "CONFIG/INITIAL-POSITION/LAST-VALID/ALTITUDE",
         "50"},
        {"an unknown mode word", {{"CONFIG/MODE", "SLEEP", -9}}, false, "CONFIG/MODE", "AUTOMATIC"},
        {"an unknown platform",
         {{"CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", "BICYCLE", -2}},
         true,
         "CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE",
         "VEHICLE"},
        {"an unknown ephemeris type",
         {{"CONFIG/AIDING/EPHEMERIS-TYPE", "SOON", -9}},
         true,
         "CONFIG/AIDING/EPHEMERIS-TYPE",
         "BROADCAST"},
        {"odd snapshot duration",
         {{"CONFIG/TRACKING/SNAP-DURATION", "513", 0}},
         true,
         "CONFIG/TRACKING/SNAP-DURATION",
         "512"},
        {"window length 0",
         {{"CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW1/LENGTH", "0", 0}},
         true,
         "CONFIG/TRACKING/FILTER/OUTPUT/ACTIVATE/WINDOW1/LENGTH",
         "1"},
        {"window length 40",
         {{"CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW3/LENGTH", "40", 0}},
         true,
         "CONFIG/TRACKING/FILTER/OUTPUT/DEACTIVATE/WINDOW3/LENGTH",
         "32"},
        {"points above the maximum",
         {{"CONFIG/TRACKING/FILTER/DEAD-RECKONING/NUMBER-OF-POINTS", "30", 0}},
         true,
         "CONFIG/TRACKING/FILTER/DEAD-RECKONING/NUMBER-OF-POINTS",
         "20"},
        {"N-SLICES alone",
         {{"CONFIG/SP-THRESHOLDS/NCFIX/N-SLICES", "9", 0}},
         false,
         "CONFIG/SP-THRESHOLDS/NCFIX/SLICE",
         "3"},
        {"depth 11",
         {{"CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH", "11", 0}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH",
         "6"},
        {"depth 0",
         {{"CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH", "0", -8}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH",
         "6"},
        {"depth 10",
         {{"CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH", "10", 0}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/SATELLITES-INFO-DEPTH",
         "10"},
        {"location cycle 0",
         {{"CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE", "0", -8}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/LOCATION-CYCLE",
         "1"},
        {"slot period 20 of a priority level",
         {{"CONFIG/DPM/PRIORITIES/HIGH/LOW-PRIORITY-SLOT-PERIOD", "20", -8}},
         false,
         "CONFIG/DPM/PRIORITIES/HIGH/LOW-PRIORITY-SLOT-PERIOD",
         "100"},
        {"usage above 100",
         {{"CONFIG/DPM/CONFIG1/MAX-USAGE", "101", -8}},
         false,
         "CONFIG/DPM/CONFIG1/MAX-USAGE",
         "70"},
        {"main slot period 5",
         {{"CONFIG/MAIN-THREAD-SLOT-PERIOD", "5", -8}},
         false,
         "CONFIG/MAIN-THREAD-SLOT-PERIOD",
         "0"},
        {"drift ring of 0",
         {{"CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS", "0", -8}},
         false,
         "CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS",
         "100"},
        {"drift ring of 256",
         {{"CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS", "256", -8}},
         false,
         "CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS",
         "100"},
        {"drift ring of 255",
         {{"CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS", "255", 0}},
         false,
         "CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS",
         "255"},
        {"a set drift clears the correction",
         {{"CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.25", 0}},
         false,
         "CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT",
         "0.25"},
        {"a priority by name",
         {{"CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY", "ENvThreadPriorityHighest", 0}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY",
         "8"},
        {"a priority above 8",
         {{"CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY", "9", -8}},
         false,
         "CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY",
         "6"},
        {"a leap-second change keeps the week",
         {{"CONFIG/INITIAL-TIME/UTC-GPS-TIME/WEEK-NUMBER", "1600", 0},
          {"CONFIG/INITIAL-TIME/UTC-GPS-TIME/DIFF", "17", 0}},
         false,
         "CONFIG/INITIAL-TIME/UTC-GPS-TIME/WEEK-NUMBER",
         "1600"},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // Each scenario starts from the defaults, which the refused cases rely on: a location
        // cycle of 0 must leave the default of 1, not something an earlier scenario set.
        ASSERT_EQ(NvGpsStop(&engine_), 0);
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        // Gives the drift scenario a correction to clear. A set of 0.25 that left it in place
        // would read back as 0.375. The other scenarios don't read the drift.
        Context()->driftCorrectionPpm = 0.125f;
        for (const Step& step : sc.steps) {
            // A wrong status doesn't end the scenario, so the read below still shows whether the
            // value was kept.
            EXPECT_EQ(Set(step.path, step.value), step.status) << step.path;
        }
        if (sc.commit) {
            ASSERT_EQ(NvFmConfigApply(Context()), 0);
        }
        SNvVariant out{};
        ASSERT_GE(Get(sc.readPath, &out), 0);
        // The wanted text is converted to the type the getter reported, so a scenario needs no
        // type of its own.
        EXPECT_EQ(AsText(out), AsText(out.type, sc.want));
    }
    // The last scenario sets the leap seconds to 17. This call takes no engine, so the value isn't
    // tied to one, and it is put back for later tests: 18 goes in the upper 16 bits and 0 in the
    // lower.
    NvTimeUtcParamsSet(18u << 16);
}

// The blocks share one engine and build on each other, so their order matters: the change flag
// must still be 0 after the first set for the 1 after the second to mean anything.
TEST_F(NvAgpsPropertyTreeTest, CommittedAndChangeRules) {
    SNvEngineContext* c = Context();
    // Settles anything pending from creation, so that the change flag starts at 0.
    ASSERT_EQ(NvFmConfigApply(c), 0);
    // Below the change threshold nothing changes.
    ASSERT_EQ(Set("CONFIG/NAV/DOP/GDOP-LIMIT", "14.000001"), 0);
    EXPECT_EQ(c->configChanged.load(), 0u);
    // The field itself is checked too: a tiny change must be dropped, not stored without raising
    // the flag.
    EXPECT_FLOAT_EQ(c->gdopLimit, 14.0f);
    // The last valid position has no threshold.
    ASSERT_EQ(Set("CONFIG/INITIAL-POSITION/LAST-VALID/LATITUDE", "0.000001"), 0);
    EXPECT_DOUBLE_EQ(c->lastValidLatitude, 0.000001);
    // This set is ten times nothing in size, yet it is stored and marked, where the same step of
    // 0.000001 was dropped for the DOP limit.
    EXPECT_EQ(c->configChanged.load(), 1u);

    // A coordinate marks a position update only while the source is CONFIG.
    struct Case {
        const char* source;
        const char* path;
        bool marks;
    };
    // The last row writes the same latitude by its RUN-TIME path and must not mark an update,
    // although the source is CONFIG.
    const Case cases[] = {
        {"AIDING", "CONFIG/INITIAL-POSITION/LATITUDE", false},
        {"CONFIG", "CONFIG/INITIAL-POSITION/LATITUDE", true},
        {"CONFIG", "RUN-TIME/LAST-POSITION/LATITUDE", false},
    };
    // Goes up by one for each row, to 11, 12 and 13, so that every set is a real change and a
    // missing mark can't be explained by an equal value.
    double latitude = 10.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.source) + " " + k.path);
        ASSERT_EQ(Set("CONFIG/INITIAL-POSITION/SOURCE", k.source), 0);
        // Cleared after the source is set, so a mark left by that set isn't taken for one made by
        // the coordinate.
        c->aidingChanged = 0;
        latitude += 1.0;
        ASSERT_EQ(Set(k.path, std::to_string(latitude).c_str()), 0);
        // Only bit 0x100 is looked at; other bits may be set without failing the row.
        EXPECT_EQ((c->aidingChanged.load() & 0x100u) != 0, k.marks);
        // The value must arrive in all three cases, marked or not.
        EXPECT_DOUBLE_EQ(c->initialLatitude, latitude);
    }

    // FILES/TYPE and the snapshot duration's odd flag follow at the commit.
    ASSERT_EQ(Set("CONFIG/DEBUG/FILES/TYPE", "NAV"), 0);
    // The ignored word still answers 0 and must not disturb the pending NAV, which the commit
    // below turns into type 1.
    ASSERT_EQ(Set("CONFIG/DEBUG/FILES/TYPE", "ZIP"), 0) << "other words are ignored";
    ASSERT_EQ(Set("CONFIG/TRACKING/SNAP-DURATION", "513"), 0);
    EXPECT_EQ(c->working.filesType, 0u);
    ASSERT_EQ(NvFmConfigApply(c), 0);
    EXPECT_EQ(c->working.filesType, 1u);
    // The set of 513 is split in two: the duration reads back as 512, and this flag keeps the odd
    // one.
    EXPECT_EQ(c->working.snapDurationOdd, 1u);
    ASSERT_EQ(Set("CONFIG/TRACKING/SNAP-DURATION", "512"), 0);
    ASSERT_EQ(NvFmConfigApply(c), 0);
    // The flag has to be worked out again at each commit; an even duration clears what 513 left
    // behind.
    EXPECT_EQ(c->working.snapDurationOdd, 0u);
    // TIME-SCALE acts at once and survives a commit.
    ASSERT_EQ(Set("CONFIG/DEBUG/FILES/TIME-SCALE", "7"), 0);
    // If the commit copied an old pending value over this setting, the read would give 0 again.
    ASSERT_EQ(NvFmConfigApply(c), 0);
    EXPECT_EQ(Read("CONFIG/DEBUG/FILES/TIME-SCALE"), "7");
    // The dead-reckoning limit reaches the readers at the commit.
    ASSERT_EQ(Set("CONFIG/TRACKING/FILTER/DEAD-RECKONING/NUMBER-OF-POINTS", "9"), 0);
    // Still the default of 6: the set has so far reached only the pending settings.
    EXPECT_EQ(c->deadReckoningPoints, 6u);
    ASSERT_EQ(NvFmConfigApply(c), 0);
    EXPECT_EQ(c->deadReckoningPoints, 9u);
    // A new drift ring length starts the regression afresh.
    c->driftRegression.count = 40;
    c->driftRegression.sum = 200;
    // The count of 40 and sum of 200 play a regression under way. The new length of 50 differs
    // from the default of 100, so the set is a real change and both must drop to 0.
    ASSERT_EQ(Set("CONFIG/TRACKING/DRIFT-UPDATE/MAX-SNAPS", "50"), 0);
    EXPECT_EQ(c->driftRegression.count, 0u);
    EXPECT_EQ(c->driftRegression.sum, 0u);
}

// Traces serve as the witness that a setter acted: a repeated equal set must add no line. The
// captured records are never cleared here, so each count covers the whole test so far.
TEST_F(NvAgpsPropertyTreeTest, TracedSwitchesActOnce) {
    NvLogSinkCapture capture;
    capture.Install();
    NvLogSetModuleMask(0x41);
    NvLogSetLevel(9);
    auto count = [&](const std::string& prefix) {
        int n = 0;
        // Searching backwards from position 0 can match only at the start of the text, which makes
        // this a prefix test; each match adds 1.
        for (const auto& r : capture.records) n += r.text.rfind(prefix, 0) == 0;
        return n;
    };
    ASSERT_EQ(Set("CONFIG/AUTOMATIC/DEBUG/SAVE-SNAP", "TRUE"), 0);
    ASSERT_EQ(Set("CONFIG/AUTOMATIC/DEBUG/SAVE-SNAP", "TRUE"), 0);
    EXPECT_EQ(count("aOW"), 1);
    // SAVE-SNAP is bit 0x4 of the shared debug word, and no other switch may be on.
    EXPECT_EQ(Context()->automaticDebug, 0x4u);
    ASSERT_EQ(Set("CONFIG/AUTOMATIC/DEBUG/SAVE-SNAP", "FALSE"), 0);
    // Switching off has a trace of its own, so the count for switching on isn't affected.
    EXPECT_EQ(count("aOV"), 1);
    EXPECT_EQ(Context()->automaticDebug, 0u);

    ASSERT_EQ(Set("CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY", "5"), 0);
    ASSERT_EQ(Set("CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY", "5"), 0);
    EXPECT_EQ(count("aP1,"), 1);
    // The first set had to change something to be traced, and 5 does so because the default is 6.
    EXPECT_EQ(Context()->configChanged.load(), 0u) << "no commit for the output thread";
    ASSERT_EQ(Set("CONFIG/MAIN-THREAD-SLOT-PERIOD", "20"), 0);
    EXPECT_EQ(count("aP2,"), 1);

    ASSERT_EQ(Set("CONFIG/MODE", "SLEEP"), -9);
    // The refused word is part of the trace, so the log shows what was asked for.
    EXPECT_EQ(count("aOT,SLEEP"), 1);
    EXPECT_EQ(Set("CONFIG/ELEVATION-VALIDITY-PERIOD", "5"), -21);
    // A leaf without a setter is traced with its full path.
    EXPECT_EQ(count("aOf,CONFIG/ELEVATION-VALIDITY-PERIOD"), 1);
}

// INITIAL-TIME/DELTA: the platform-clock guard and the discard of an old saved time.
TEST_F(NvAgpsPropertyTreeTest, TimeDeltaGuardsAndOldSavedTimes) {
    SNvEngineContext* c = Context();
    // Week 1500 leaves ample room to go back: even 200 days are less than 29 weeks, so the saved
    // times below stay in valid weeks.
    const SNvGpsTime now{1500, 0, 0};
    ASSERT_EQ(NvOsTimeSetCurrent(&now, false), 0);
    struct Case {
        const char* name;
        const char* rtcPpm;
        int daysOld;
        double wantDelta;
        bool discarded;
        // Used by the rows that leave it out; the last two give their own to push the clock out of
        // its range.
        const char* delta = "5";
    };
    // The first two rows are stopped by the drift guard: no delta is applied and the saved time is
    // kept. With a drift of 20 the age decides: 100 days keeps the saved time and applies 5
    // seconds, 200 days discards it and leaves the delta at 0. The last two have a recent saved
    // time, so there the delta alone causes the discard.
    const Case cases[] = {
        {"no platform clock drift", "0", 10, 0.0, false},
        {"drift above 999", "1000", 10, 0.0, false},
        {"a saved time 100 days old", "20", 100, 5.0, false},
        {"a saved time 200 days old", "20", 200, 0.0, true},
        // A saved delta that puts the clock where it cannot be read: the
        // engine had no time for the whole run and named its files from
        // whatever memory held.
        {"a delta past the clock's last week", "20", 10, 0.0, true, "1e12"},
        {"a delta back before the clock's first week", "20", 10, 0.0, true, "-3e9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The delta lies outside the engine and outlives a row, and it would also shift the time
        // read below, so each row starts from 0.
        NvOsTimeDeltaSet(0.0);
        c->savedTimeDiscarded = 0;
        // No commit follows, although RTC-PPM is a committed setting. The guard therefore has to
        // look at the pending value; with the default of 20 still in force, the first row would
        // get its delta of 5.
        ASSERT_EQ(Set("CONFIG/HARDWARE/RTC-PPM", k.rtcPpm), 0);
        SNvGpsTime saved{};
        NvOsTimeNow(&saved);
        // Weeks and seconds are joined into one signed count before the days are taken off, so
        // borrowing across weeks needs no special case. From the start of week 1500, 907200000
        // less 200 days, 17280000, is 889920000, which splits into week 1471 and 259200 seconds.
        const int64_t at =
            static_cast<int64_t>(saved.week) * 604800 + saved.seconds - int64_t{k.daysOld} * 86400;
        saved.week = static_cast<uint16_t>(at / 604800);
        saved.seconds = static_cast<uint32_t>(at % 604800);
        // Written straight into the context, so no setter's rule comes into play before the delta
        // is set.
        c->initialTime = saved;
        // The set answers 0 in all rows, also when the delta is not applied; the outcome shows
        // only in the state checked below.
        EXPECT_EQ(Set("CONFIG/INITIAL-TIME/DELTA", k.delta), 0);
        // Starts at a value no row expects, so a get that wrote nothing would be noticed.
        double delta = -1.0;
        NvOsTimeDeltaGet(&delta);
        EXPECT_DOUBLE_EQ(delta, k.wantDelta);
        EXPECT_EQ(c->savedTimeDiscarded, k.discarded ? 1u : 0u);
        // A discarded time has week 0; a kept one still has its week, far from 0 in these rows.
        EXPECT_EQ(c->initialTime.week == 0, k.discarded);
    }
    // Both clock offsets are set without an engine handle, so they are put back here rather than
    // left for the next test.
    NvOsTimeDeltaSet(0.0);
    NvTimeRtcDeltaSet(0.0);
}

// The data folder is read (a PROP-GET from the port, the host's get) while
// the host sets it: every read gives one whole value (ThreadSanitizer sees a
// reader of the live text).
TEST_F(NvAgpsPropertyTreeTest, TheDataFolderReadsWholeWhileTheHostSetsIt) {
    // The two folders differ in length and text, so a mixture of them equals neither.
    const std::string a = "\\Storage Card\\GPS\\";
    const std::string b = "\\NAND\\Data\\Engine\\Folder\\";
    // Set once before the thread starts, so that even the first read finds one of the two folders.
    ASSERT_EQ(Set("SYSTEM/DATA-FILES-PATH", a.c_str()), 0);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // The folders alternate, beginning with b, so each set changes the text and no set can be
        // skipped as equal.
        for (int i = 0; i < 2000; ++i) Set("SYSTEM/DATA-FILES-PATH", (i % 2 ? a : b).c_str());
        done = true;
    });
    int reads = 0;
    // Reads go on until the setter has finished, and at least 100 are made even if it finishes
    // first.
    while (!done.load() || reads < 100) {
        SNvVariant v{};
        ASSERT_EQ(Get("SYSTEM/DATA-FILES-PATH", &v), 0);
        // Copied at once, while the setter may still be running; the comparisons then work on a
        // text that can no longer change.
        const std::string text = v.value.text;
        ASSERT_TRUE(text == a || text == b) << "a torn folder: " << text;
        ++reads;
    }
    // The thread uses a, b and done by reference, so it must end before they go out of scope.
    setter.join();
}

TEST_F(NvAgpsPropertyTreeTest, XmlTextStatusAndAidingPeriods) {
    // The text itself is well formed; the length of 0 is what gets it refused.
    EXPECT_EQ(NvGpsPropertySetXML(engine_, "<NORVELANT/>", 0), -27);
    // A valid MAX-SPEED of 9 stands before the break, so a reader that applied properties as it
    // met them would leave 9 behind instead of the default 100.
    const std::string broken =
        "<NORVELANT>\n <CONFIG>\n  <PROPERTY NAME=\"MAX-SPEED\" VALUE=\"9\"/>\n  <PROPERTY "
        "NAME=\n</NORVELANT>\n";
    EXPECT_LT(NvGpsPropertySetXML(engine_, broken.c_str(), static_cast<uint32_t>(broken.size())),
              0);
    EXPECT_EQ(Read("CONFIG/MAX-SPEED"), "100") << "nothing before the error is applied";

    ASSERT_EQ(Set("CONFIG/AIDING/EPHEMERIS/EXPIRATION-PERIOD", "7200"), 0);
    int32_t seconds = 0;
    // Read from the aiding record rather than by a get, to show that the property reaches the
    // place where the period is kept; 2 selects the ephemeris there.
    ASSERT_EQ(NvAdmGetExpirationPeriod(Context()->admRecord, 2, &seconds), 0);
    EXPECT_EQ(seconds, 7200);
}

}  // namespace
