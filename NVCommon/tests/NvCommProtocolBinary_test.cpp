// The BINARY protocol: 520-byte little-endian records, read back byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NvCommMgr.h"
#include "NvCommProtocolBinary.h"
#include "NvContext.h"
#include "support/NvCommFakes.h"
#include "support/NvLogSinkCapture.h"
#include "support/NvNmeaTestPort.h"

using nvtest::NvCommRecorder;

namespace {

// Assembles the value from its bytes, lowest first, so the result does not depend on the host's
// byte order. Each char goes through uint8_t because plain char may be signed: 2010 is stored as
// DA 07 00 00, and a sign-extended DA would set all the upper bits. The index is not checked, so
// at + 3 must lie inside the record.
uint32_t U32(const std::string& r, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(r[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(r[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(r[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(r[at + 3])) << 24;
}
int32_t I32(const std::string& r, size_t at) {
    return static_cast<int32_t>(U32(r, at));
}
// Reinterprets the four bytes as a float by copying the bits; a cast from uint32_t would convert
// the number instead.
float F32(const std::string& r, size_t at) {
    const uint32_t bits = U32(r, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One protocol, "bin", is attached to two interfaces of which just "open" gets opened, so each
// test also shows that records reach an interface that was not opened.
class CommProtocolBinary : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        NvContextTestReset();
        ASSERT_EQ(NvCommCreate(&m_, nullptr), ENvOk);
        ASSERT_EQ(NvCommCreateObject(m_, "open", "FAKE-INTERFACE", nullptr), ENvOk);
        ASSERT_EQ(NvCommCreateObject(m_, "closed", "FAKE-INTERFACE", nullptr), ENvOk);
        ASSERT_EQ(NvCommCreateObject(m_, "bin", "BINARY", nullptr), ENvOk);
        ASSERT_EQ(NvCommAttachInterface(m_, "bin", "open"), ENvOk);
        ASSERT_EQ(NvCommAttachInterface(m_, "bin", "closed"), ENvOk);
        SNvCommObject* o = nullptr;
        ASSERT_EQ(FindObject(m_, "bin", ENvCommKindProtocol, &o), ENvOk);
        // The lookup asked for the protocol kind, which is what makes this downcast valid.
        bin_ = static_cast<SNvCommProtocol*>(o);
        ASSERT_EQ(FindObject(m_, "open", ENvCommKindInterface, &o), ENvOk);
        NvCommObjectOpen(o);
        // Cleared last, so that nothing recorded during the setup shows up in a test's first
        // Records() call.
        NvCommRecorder::Get().Clear();
    }
    // Runs even when an ASSERT in SetUp failed, hence the null check on the manager.
    void TearDown() override {
        if (m_ != nullptr) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvContextTestReset();
    }
    // Records written to the interface "open" (every record also goes to "closed").
    std::vector<std::string> Records() {
        // Returns what was written since the last call, because the recorder is emptied at the
        // end. The prefix "write open " is 11 characters long, so substr(11) leaves the raw
        // record, zero bytes included.
        std::vector<std::string> out;
        size_t closed = 0;
        for (const auto& e : NvCommRecorder::Get().With("write ")) {
            if (e.rfind("write open ", 0) == 0) out.push_back(e.substr(11));
            if (e.rfind("write closed ", 0) == 0) ++closed;
        }
        EXPECT_EQ(closed, out.size()) << "records go to closed interfaces too";
        NvCommRecorder::Get().Clear();
        return out;
    }
    // Builds the list on the stack and stores the payload pointers without copying what they point
    // to. The count is not checked against the size of the list's array, so keep the number of
    // messages small.
    NvStatus Send(std::initializer_list<std::pair<uint16_t, void*>> messages) {
        SNvCommMessageList list{};
        for (const auto& [key, payload] : messages) {
            list.messages[list.count].key = key;
            list.messages[list.count++].payload = payload;
        }
        return NvCommBinarySend(bin_, &list);
    }

    NvLogSinkCapture log;
    nvtest::NvCommFakes fakes_;
    SNvCommManager* m_ = nullptr;
    // Borrowed from the manager's objects; do not use it after NvCommDestroy.
    SNvCommProtocol* bin_ = nullptr;
};

// The values are chosen to show the conversions: velocity 3 and 4 gives speed 5, course -90 must
// come out as 270, and hdop 50 and vdop 30 exceed the limit of 20 while pdop 1.5 stays as it is.
SNvNavResult Nav(double latDeg, double lonDeg, double altitude, uint16_t used) {
    SNvNavResult r{};
    r.time = NvTestGpsTime(2010, 3, 5, 12, 35, 19);
    r.time.nanoseconds = 250000000;
    r.latitude = NvTestRadians(latDeg);
    r.longitude = NvTestRadians(lonDeg);
    r.altitude = altitude;
    r.velocity[0] = 3;
    r.velocity[1] = 4;
    r.course = -90;
    r.satellitesUsed = used;
    r.hdop = 50;
    r.pdop = 1.5;
    r.vdop = 30;
    return r;
}

TEST_F(CommProtocolBinary, NavigationRecordFieldByField) {
    NvTestSetLeapSeconds(15);
    SNvNavResult nav = Nav(48.125, 11.5, 545.5, 5);
    ASSERT_EQ(Send({{ENvCommKeyNavResult, &nav}}), ENvOk);
    SNvCalendarTime utc{};
    ASSERT_EQ(NvTimeToCalendar(&nav.time, &utc), ENvOk);
    NvTimeUtcParamsSet(0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    ASSERT_EQ(r.size(), kNvBinaryRecordSize);
    EXPECT_EQ(U32(r, 0), 0u);
    EXPECT_EQ(U32(r, 4), 3u);
    // 48.125, 11.5 and 545.5 have exact float representations, so plain equality works here; the
    // speed below is a rounded product and needs a tolerance.
    EXPECT_EQ(F32(r, 8), 48.125f);
    EXPECT_EQ(F32(r, 12), 11.5f);
    EXPECT_EQ(F32(r, 16), 545.5f);
    EXPECT_FLOAT_EQ(F32(r, 20), 5 * 1.9438452f);
    EXPECT_EQ(F32(r, 28), 270.0f);
    EXPECT_EQ(F32(r, 32), 20.0f) << "HDOP clamped to 20";
    EXPECT_EQ(F32(r, 36), 1.5f);
    EXPECT_EQ(F32(r, 40), 20.0f) << "VDOP at most 20";
    EXPECT_EQ(U32(r, 48), nav.time.week);
    EXPECT_EQ(U32(r, 52), nav.time.seconds);
    EXPECT_EQ(U32(r, 56), 250000000u);
    EXPECT_EQ(U32(r, 60), 2010u);
    EXPECT_EQ(U32(r, 64), 2u) << "month from 0";
    EXPECT_EQ(U32(r, 68), 4u) << "day from 0";
    EXPECT_EQ(U32(r, 72), 12u);
    EXPECT_EQ(U32(r, 76), 35u);
    EXPECT_EQ(U32(r, 80), 19u);
    EXPECT_EQ(U32(r, 84), utc.microseconds) << "the calendar record's sub-second field";
    EXPECT_NEAR(U32(r, 84), 250000u, 1)
        << "1 us: the calendar conversion works in double seconds of the day";
    for (size_t at : {24u, 44u}) EXPECT_EQ(U32(r, at), 0u) << at;
    // ASSERT stops at the first non-zero byte instead of reporting up to 432 of them.
    for (size_t at = 88; at < kNvBinaryRecordSize; ++at) ASSERT_EQ(r[at], 0) << at;
}

TEST_F(CommProtocolBinary, FixModesAndRangeChecks) {
    struct Case {
        const char* name;
        double lat, lon, alt;
        uint16_t used;
        uint32_t seconds;
        uint32_t mode;
        const char* trace;
    };
    // In range, four satellites give mode 3 and three give mode 2; a value out of range gives mode
    // 1 even with four. The limits themselves still pass, as the third row shows. Bad seconds
    // lower the mode without a trace, unlike a bad position.
    const Case cases[] = {
        {"good, four satellites", 10, 10, 0, 4, 1000, 3, nullptr},
        {"good, three satellites", 10, 10, 0, 3, 1000, 2, nullptr},
        {"limits are inside", -90, 360, 16000, 4, 604800, 3, nullptr},
        {"longitude 400", 10, 400, 0, 4, 1000, 1, "a4k,-180.000000,400.000000,360.000000"},
        {"latitude -91", -91, 10, 0, 4, 1000, 1, "a4j,"},
        {"altitude -601", 10, 10, -601, 4, 1000, 1, "a4i,"},
        {"seconds of week 604801", 10, 10, 0, 4, 604801, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a trace left by an earlier case could satisfy this one or break the check
        // for an empty log.
        log.records.clear();
        SNvNavResult nav = Nav(c.lat, c.lon, c.alt, c.used);
        nav.time.seconds = c.seconds;
        const SNvNavResult before = nav;
        ASSERT_EQ(Send({{ENvCommKeyNavResult, &nav}}), ENvOk);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(U32(records[0], 4), c.mode);
        EXPECT_EQ(std::memcmp(&before, &nav, sizeof nav), 0)
            << "the shared payload must not change";
        if (c.trace) {
            EXPECT_TRUE(log.Traced(c.trace));
        } else {
            EXPECT_TRUE(log.records.empty());
        }
    }
}

TEST_F(CommProtocolBinary, SatelliteAndOtherRecords) {
    SNvSatInfoResult sats{};
    sats.count = 10;
    // Levels run from 30.9 upwards, so truncating gives 30 where rounding would give 31. The last
    // field runs from -170 to 100, which covers negative values.
    for (uint8_t i = 0; i < 10; ++i)
        sats.entries[i] = {static_cast<uint8_t>(i + 1), 30.9f + i, i * 9u, -170 + 30 * i};
    SNvNavResult nav = Nav(1, 2, 3, 4);
    // A navigation record first: the satellite record reuses its buffer.
    ASSERT_EQ(Send({{ENvCommKeyNavResult, &nav},
                    {ENvCommKeyRawResult, &nav},
                    {ENvCommKeySatInfoResult, &sats},
                    {ENvCommKeyEphemeris, nullptr}}),
              ENvOk);
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u) << "RAW-RESULT writes nothing";
    const std::string& s = records[1];
    EXPECT_EQ(U32(s, 0), 1u);
    EXPECT_EQ(U32(s, 4), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Entries of 16 bytes follow an 8-byte header, so ten of them end at 8 + 160 = 168, where
        // the comparison with the navigation record starts.
        const size_t at = 8 + 16 * i;
        EXPECT_EQ(U32(s, at), i + 1);
        EXPECT_EQ(I32(s, at + 4), static_cast<int32_t>(i * 9));
        EXPECT_EQ(I32(s, at + 8), -170 + 30 * static_cast<int32_t>(i));
        EXPECT_EQ(I32(s, at + 12), 30 + static_cast<int32_t>(i)) << "the level truncated";
    }
    EXPECT_EQ(s.substr(168), records[0].substr(168))
        << "bytes past the entries keep the previous record's";
    // The ephemeris message has a null payload and still yields a record, whereas a null
    // navigation payload is refused further down.
    const std::string& o = records[2];
    EXPECT_EQ(U32(o, 0), 2u);
    EXPECT_EQ(U32(o, 4), 1u);
    EXPECT_EQ(U32(o, 8), 255u);

    // More entries than a result holds: refused and traced, nothing read past them.
    sats.count = 17;
    EXPECT_EQ(Send({{ENvCommKeySatInfoResult, &sats}}), ENvOutOfBounds);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(log.Traced("a4h,17,16"));
    // Sixteen is the largest count accepted, and this send also shows that the refusal before it
    // left the protocol usable.
    sats.count = 16;
    EXPECT_EQ(Send({{ENvCommKeySatInfoResult, &sats}}), ENvOk);
    EXPECT_EQ(Records().size(), 1u);

    EXPECT_EQ(Send({{ENvCommKeyNavResult, nullptr}}), ENvInvalidArgument);
    EXPECT_EQ(NvCommBinarySend(nullptr, nullptr), ENvInvalidArgument);
    const uint8_t bytes[1] = {0};
    EXPECT_EQ(bin_->protocolType->incoming(bin_, bytes, 1), ENvNotSupported);
}

}  // namespace
