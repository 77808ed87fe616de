// Ephemeris and almanac collections: sets, clears, due checks and every file
// form, with a real broadcast navigation file as the large fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "support/AidingFileTestSupport.h"
#include "support/NvLogSinkCapture.h"
#include "RinexNav.h"
#include "support/RinexNavExpect.h"
#include "support/RinexNavPack.h"

namespace {

// ---- fixtures and expected bytes ------------------------------------------------

SNvPackedEphemeris Eph(uint8_t sv, uint16_t week, uint16_t toe, uint8_t health = 0) {
    // Several signed fields are negative and several 32-bit values fill their high bytes, so a
    // field written too narrow or read back without its sign changes the compared bytes. The iode
    // and e follow from the id: satellite 3 gets 33 and 0x00A1B2C6.
    SNvPackedEphemeris e{};
    e.svId = sv;
    e.health = health;
    e.iode = static_cast<uint8_t>(sv + 30);
    e.toe = toe;
    e.week = week;
    e.crc = -1234;
    e.crs = 4515;
    e.cic = -7;
    e.cis = 8;
    e.cuc = -400;
    e.cus = 1200;
    e.e = 0x00A1B2C3u + sv;
    e.m0 = -0x12345678;
    e.sqrtA = 0xA1000000u;
    e.deltaN = 11180;
    e.omega0 = 0x7FFFFFF0;
    e.omegaDot = -22000;
    e.i0 = 0x9FFFFFFFu;
    e.idot = -560;
    e.omega = -1;
    e.tgd = -9;
    // The cast keeps 16 bits: a toe of 32400 gives 32399, while a toe of 0, as satellite 3 has in
    // the due checks, wraps to 65535.
    e.toc = static_cast<uint16_t>(toe - 1);
    e.af0 = -251000;
    e.af1 = -3;
    e.af2 = 1;
    return e;
}

// Satellite 17 is unhealthy, so the count is 1 although two slots are filled. The weeks differ,
// 2190 and 2191, which matters to the raw form: it has room for a single week.
SNvEphemerisCollection SmallEphemeris() {
    SNvEphemerisCollection c{};
    c.ephemeris[3] = Eph(3, 2190, 32400);
    c.ephemeris[17] = Eph(17, 2191, 100, 1);
    c.count = 1;
    return c;
}

// Writes one record in file order; the builder decides the byte order. A record takes 59 bytes
// without the week and 61 with it. Signed fields are cast to unsigned types of the written width,
// which keeps their two's complement bits. The file sizes and the cut points in the refusal tests
// depend on these widths.
void PutEphRecord(ByteBuilder& b, const SNvPackedEphemeris& e, bool withWeek) {
    b.U8(e.svId).U8(e.health).U8(e.iode).U16(e.toe);
    if (withWeek) b.U16(e.week);
    b.U16(static_cast<uint16_t>(e.crc))
        .U16(static_cast<uint16_t>(e.crs))
        .U16(static_cast<uint16_t>(e.cic));
    b.U16(static_cast<uint16_t>(e.cis))
        .U16(static_cast<uint16_t>(e.cuc))
        .U16(static_cast<uint16_t>(e.cus));
    b.U32(e.e).U32(static_cast<uint32_t>(e.m0)).U32(e.sqrtA).U16(static_cast<uint16_t>(e.deltaN));
    b.U32(static_cast<uint32_t>(e.omega0)).U32(static_cast<uint32_t>(e.omegaDot)).U32(e.i0);
    b.U16(static_cast<uint16_t>(e.idot))
        .U32(static_cast<uint32_t>(e.omega))
        .U8(static_cast<uint8_t>(e.tgd));
    b.U16(e.toc)
        .U32(static_cast<uint32_t>(e.af0))
        .U16(static_cast<uint16_t>(e.af1))
        .U8(static_cast<uint8_t>(e.af2));
}

// The container has a 16-byte header that names the kind, one count byte and 33 records with their
// own weeks: 16 + 1 + 33 * 61 = 2030 bytes. The count is copied from the collection, not worked
// out from the records.
Bytes EpheContainer(const SNvEphemerisCollection& c, bool bigEndian) {
    ByteBuilder b(bigEndian);
    b.Header("EPHE").U8(c.count);
    for (const auto& e : c.ephemeris) PutEphRecord(b, e, true);
    return b.bytes();
}

// The raw form has no kind or byte order mark and is built big-endian. The week stands once in
// front and the records leave theirs out: 2 + 1 + 33 * 59 = 1950 bytes. The caller picks that
// week, because the entries may hold different ones.
Bytes RawEphemeris(const SNvEphemerisCollection& c, uint16_t week) {
    ByteBuilder b(true);
    b.U16(week).U8(c.count);
    for (const auto& e : c.ephemeris) PutEphRecord(b, e, false);
    return b.bytes();
}

// The values are placed by position, so their order has to follow the member order of
// SNvAlmanacEntry. A toa of 147 stands for 147 * 4096 = 602112 seconds of the week in the due
// checks.
SNvAlmanacEntry Alm(uint8_t sv, uint8_t status, uint16_t week) {
    return SNvAlmanacEntry{sv,        status,    week, 147,      23527, 7340, -0x123456,
                           10554000u, 0x0ABCDEF, -715, -4000000, 491,   -3};
}

// Mask bit 8 belongs to satellite 9, as bits count from satellite 1. Satellites 2 and 9 have
// status 0 and make up the count of 2; satellite 30 has status 63 and is left out. Its older week,
// 2189, shows which forms keep a week for each entry.
SNvAlmanacCollection SmallAlmanac() {
    SNvAlmanacCollection c{};
    c.almanac[2] = Alm(2, 0, 2190);
    c.almanac[9] = Alm(9, 0, 2190);  // marked below: written as status 25
    c.almanac[30] = Alm(30, 63, 2189);
    c.satMask = 1u << 8;
    c.count = 2;
    c.week = 2190;
    return c;
}

// Holds the 33 bytes that both almanac forms share. What comes before them differs: id, status and
// week make a 37-byte container record, id and status alone a 35-byte raw one.
void PutAlmOrbit(ByteBuilder& b, const SNvAlmanacEntry& a) {
    b.U8(a.toa)
        .U16(a.e)
        .U32(static_cast<uint32_t>(a.deltaI))
        .U32(static_cast<uint32_t>(a.m0))
        .U32(a.sqrtA);
    b.U32(static_cast<uint32_t>(a.omega0))
        .U32(static_cast<uint32_t>(a.omegaDot))
        .U32(static_cast<uint32_t>(a.omega));
    b.U32(static_cast<uint32_t>(a.af0)).U16(static_cast<uint16_t>(a.af1));
}

// Sixteen header bytes, a count byte and 33 records of 37 bytes give 1238 bytes. The satellite
// mask has no field of its own in this form; it travels inside the status bytes.
Bytes AlmnContainer(const SNvAlmanacCollection& c, bool bigEndian) {
    ByteBuilder b(bigEndian);
    b.Header("ALMN").U8(c.count);
    for (uint32_t n = 0; n < 33; ++n) {
        const SNvAlmanacEntry& a = c.almanac[n];
        // A masked satellite with status 0 is written as 25, which lets a later set rebuild the
        // mask. The test for n >= 1 has to come first: for slot 0 the shift count n - 1 would wrap
        // to a huge unsigned value, and such a shift is undefined.
        const bool marked = n >= 1 && n <= 32 && (c.satMask >> (n - 1) & 1) && a.status == 0;
        b.U8(a.svId).U8(marked ? 25 : a.status).U16(a.week);
        PutAlmOrbit(b, a);
    }
    return b.bytes();
}

// Status goes out as stored, so satellite 9 is written as 0 here and its mark is lost. The week
// appears twice in the 13-byte header, around the count and before eight zero bytes, and not in
// the records. The total is 13 + 33 * 35 = 1168 bytes.
Bytes RawAlmanac(const SNvAlmanacCollection& c) {
    ByteBuilder b(true);
    b.U16(c.week).U8(c.count).U16(c.week).Zeros(8);
    for (const SNvAlmanacEntry& a : c.almanac) {
        b.U8(a.svId).U8(a.status);
        PutAlmOrbit(b, a);
    }
    return b.bytes();
}

// Comparing the written bytes covers each field that PutEphRecord writes and ignores padding in
// the structs. A field added to the record has to be added there too, or a difference in it goes
// unseen.
bool SameEph(const SNvPackedEphemeris& a, const SNvPackedEphemeris& b) {
    ByteBuilder x, y;
    PutEphRecord(x, a, true);
    PutEphRecord(y, b, true);
    return x.bytes() == y.bytes();
}

// The stored count is part of the comparison, so a load that fills the slots correctly but counts
// wrongly is unequal.
bool SameEphemeris(const SNvEphemerisCollection& a, const SNvEphemerisCollection& b) {
    if (a.count != b.count) return false;
    for (int n = 0; n < 33; ++n)
        if (!SameEph(a.ephemeris[n], b.ephemeris[n])) return false;
    return true;
}

// Compares the 33 slots alone. Count, week, mask and valid flag are left out because the forms
// treat them differently, so a test that cares about them has to check them itself.
bool SameAlmanacSlots(const SNvAlmanacCollection& a, const SNvAlmanacCollection& b) {
    for (int n = 0; n < 33; ++n) {
        ByteBuilder x, y;
        x.U8(a.almanac[n].svId).U8(a.almanac[n].status).U16(a.almanac[n].week);
        y.U8(b.almanac[n].svId).U8(b.almanac[n].status).U16(b.almanac[n].week);
        PutAlmOrbit(x, a.almanac[n]);
        PutAlmOrbit(y, b.almanac[n]);
        if (x.bytes() != y.bytes()) return false;
    }
    return true;
}

// GoogleTest builds a new fixture object for each test, so each test gets its own ScratchFolder
// object, and file names may repeat between tests.
class CollectionFiles : public ::testing::Test {
protected:
    ScratchFolder folder{"collections"};
};

// ---- ephemeris collection --------------------------------------------------------

TEST(EphemerisCollection, SetChecksIdAndWeekAndRestampsUnhealthyEntries) {
    NvLogSinkCapture log;
    log.Install();
    SNvEphemerisCollection c{};
    // The 37 seconds past 518400 are not a multiple of 16, so the restamping below has to round: a
    // toe counts units of 16 seconds.
    const SNvGpsTime now{2190, 518400 + 37, 0};
    uint32_t updated = 0;
    struct Case {
        SNvPackedEphemeris entry;
        NvStatus result;
        const char* text;
    };
    // The cases run in order on one collection and their effects add up. Ids 0 and 33 lie just
    // outside the valid range and 1 and 32 are its ends, so two entries are stored by the time the
    // count is checked.
    const Case cases[] = {
        {Eph(0, 2190, 1), ENvDataNotValid, "Sat #0 - Invalid ID"},
        {Eph(33, 2190, 1), ENvDataNotValid, "Sat #33 - Invalid ID"},
        {Eph(5, 0, 1), ENvDataNotValid, "Sat #5 - Invalid week number (0)"},
        {Eph(1, 2190, 1), ENvOk, "Saving Sat #1 Ephemeris"},
        {Eph(32, 2190, 1), ENvOk, "Saving Sat #32 Ephemeris"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The set may write into the entry it is given, and the table is const, so each case
        // passes a copy.
        SNvPackedEphemeris e = k.entry;
        EXPECT_EQ(NvAidingEphemeirsSet(&c, NV_AIDING_SET_ONE, &e, &now, 0, &updated), k.result);
        EXPECT_EQ(updated, k.result == ENvOk ? 1u : 0u);
        EXPECT_TRUE(log.Contains(k.text));
    }
    EXPECT_EQ(c.count, 2);

    // An unhealthy entry takes the week and time of the call. Week 2000 becomes 2190, and toe 5
    // becomes 518437 / 16 = 32402, with the remainder dropped.
    SNvPackedEphemeris sick = Eph(7, 2000, 5, 1);
    ASSERT_EQ(NvAidingEphemeirsSet(&c, NV_AIDING_SET_ONE, &sick, &now, 0, &updated), ENvOk);
    EXPECT_EQ(c.ephemeris[7].week, 2190);
    EXPECT_EQ(c.ephemeris[7].toe, (518400 + 37) / 16);
    EXPECT_EQ(sick.week, 2190) << "the caller's entry is restamped too";
    EXPECT_EQ(c.count, 2) << "unhealthy entries do not count";

    // A whole set whose last present entry is invalid still reports what it stored.
    SNvEphemerisCollection input{};
    // Satellite 4 is stored and satellite 20 is refused for its week 0, yet the call returns ENvOk
    // with one update. The count becomes 3, for satellites 1, 32 and 4; satellite 7 is unhealthy
    // and stays out.
    input.ephemeris[4] = Eph(4, 2190, 2);
    input.ephemeris[20] = Eph(20, 0, 2);
    EXPECT_EQ(NvAidingEphemeirsSet(&c, NV_AIDING_SET_WHOLE, &input, &now, 0, &updated), ENvOk);
    EXPECT_EQ(updated, 1u);
    EXPECT_EQ(c.count, 3);
    // An empty whole set is no error for ephemerides: it returns ENvOk with zero updates and
    // leaves the stored entries alone. The TLM set answers ENvDataNotValid in the same case.
    SNvEphemerisCollection none{};
    EXPECT_EQ(NvAidingEphemeirsSet(&c, NV_AIDING_SET_WHOLE, &none, &now, 0, &updated), ENvOk);
    EXPECT_EQ(updated, 0u);
    EXPECT_EQ(NvAidingEphemeirsSet(&c, 5, &none, &now, 0, &updated), ENvNotSupported);
    EXPECT_TRUE(log.Contains("Invalid set mode [5]"));
}

TEST(EphemerisCollection, DataTimeClearAndDueChecks) {
    SNvEphemerisCollection c{};
    // The divisions turn seconds into toe units: 992 / 16 = 62 and 500000 / 16 = 31250. The data
    // time is the oldest healthy one, so satellite 2 in week 1500 wins over satellite 1 in week
    // 1501. Satellite 3 would be older still if its health were ignored.
    c.ephemeris[1] = Eph(1, 1501, 992 / 16);
    c.ephemeris[2] = Eph(2, 1500, 500000 / 16);
    c.ephemeris[3] = Eph(3, 1400, 0, 1);  // unhealthy: not in the data time
    SNvGpsTime t{};
    ASSERT_EQ(NvAidingEphemerisGetTime(&c, &t), ENvOk);
    EXPECT_EQ(t.week, 1500);
    EXPECT_EQ(t.seconds, 500000u);

    uint32_t out = 0;
    // This is exactly 100 seconds after satellite 2's time. With a limit of 100 the satellite is
    // still good, and with 99 it is required, so the limit itself counts as fresh. Bits 2 to 31
    // are set in the first answer because those slots are old or empty.
    const SNvGpsTime now{1500, 500000 + 100, 0};
    ASSERT_EQ(NvAidingEphemerisIsRequired(&c, &now, 100, 0xFFFFFFFF, &out), ENvOk);
    EXPECT_EQ(out, ~0x3u) << "sat 3 is old; health is not looked at";
    NvAidingEphemerisIsRequired(&c, &now, 99, 0x2, &out);
    EXPECT_EQ(out, 0x2u);
    // Expiry is symmetric: sat 1 lies 105,692 s in the future.
    NvAidingEphemerisIsExpired(&c, &now, 105692, 0x3, &out);
    EXPECT_EQ(out, 0x0u);
    NvAidingEphemerisIsExpired(&c, &now, 105691, 0x3, &out);
    EXPECT_EQ(out, 0x1u);

    // Mask bit 1 stands for satellite 2, since bit n belongs to satellite n + 1. Satellite 1 must
    // survive the clear.
    NvAidingEphemeirsClear(&c, 0x2);
    EXPECT_EQ(c.ephemeris[2].svId, 0);
    EXPECT_EQ(c.ephemeris[1].svId, 1);
    EXPECT_EQ(NvAidingEphemerisIsRequired(nullptr, &now, 1, 1, &out), ENvInvalidArgument);
}

TEST_F(CollectionFiles, EphemerisContainerAndRawFileAreByteExact) {
    // The files are compared with bytes built independently in this file, so a matching mistake in
    // the save and load functions cannot hide. The week 2191 in the raw header comes from
    // satellite 17, which shows that unhealthy entries take part in choosing it.
    const SNvEphemerisCollection eph = SmallEphemeris();
    const std::string nv = folder.File("eph.nv"), raw = folder.File("eph.raw");
    ASSERT_EQ(NvAidingEphemerisSave(&eph, nv.c_str(), ENvAidingFileFormatNv), ENvOk);
    ASSERT_EQ(NvAidingEphemerisSave(&eph, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    const Bytes nvBytes = ReadAll(nv), rawBytes = ReadAll(raw);
    EXPECT_EQ(nvBytes.size(), NV_EPHE_FILE_SIZE);
    EXPECT_EQ(rawBytes.size(), NV_EPHE_RAW_FILE_SIZE);
    EXPECT_EQ(nvBytes, EpheContainer(eph, false));
    EXPECT_EQ(rawBytes, RawEphemeris(eph, 2191)) << "the raw header holds the greatest week";
}

TEST_F(CollectionFiles, EphemerisRoundTripsThroughEveryForm) {
    const SNvEphemerisCollection eph = SmallEphemeris();
    // Saving writes little-endian containers, so the big-endian input has to be built by hand. The
    // same bytes go through the file loader and the memory loader, and both must give equal
    // collections.
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "BE" : "LE");
        const Bytes container = EpheContainer(eph, bigEndian);
        const std::string path = folder.File("eph.nv");
        WriteAll(path, container);
        SNvEphemerisCollection loaded{};
        ASSERT_EQ(NvAidingEphemerisLoad(&loaded, path.c_str(), ENvAidingFileFormatNv), ENvOk);
        EXPECT_TRUE(SameEphemeris(loaded, eph));

        SNvEphemerisCollection fromMemory{};
        ASSERT_EQ(
            NvAidingEphemerisLoadNvBinaryFromBuf(&fromMemory, container.data(), container.size()),
            ENvOk);
        EXPECT_TRUE(SameEphemeris(fromMemory, eph)) << "the count is recomputed: 1 valid";
    }
    // The raw file carries one week for all: every record comes back with it.
    const std::string raw = folder.File("eph.raw");
    ASSERT_EQ(NvAidingEphemerisSave(&eph, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    SNvEphemerisCollection loaded{};
    ASSERT_EQ(NvAidingEphemerisLoad(&loaded, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    // Records land in the slot their id names, so empty records all go to slot 0.
    SNvEphemerisCollection expected = eph;
    // Satellite 3 moves from week 2190 to 2191 because its own week is not in the raw file. Slot 0
    // also gets 2191, since the empty records carry id 0 and are stored there one after another.
    // The other empty slots receive no record and stay at week 0.
    for (int n = 0; n < 33; ++n)
        if (n == 0 || expected.ephemeris[n].svId != 0) expected.ephemeris[n].week = 2191;
    EXPECT_TRUE(SameEphemeris(loaded, expected));
}

TEST_F(CollectionFiles, RawEphemerisSkipsIdsAbove32) {
    // The record's position and its id disagree on purpose here: slot 5 must stay empty because id
    // 40 is skipped, not stored by position. The header count is 0, so the loaded count of 1 has
    // to come from the records.
    SNvEphemerisCollection eph{};
    eph.ephemeris[5] = Eph(40, 2190, 1);  // lands in record 5 with id 40
    eph.ephemeris[6] = Eph(6, 2190, 1);
    const std::string raw = folder.File("eph.raw");
    WriteAll(raw, RawEphemeris(eph, 2190));
    NvLogSinkCapture log;
    log.Install();
    SNvEphemerisCollection loaded{};
    ASSERT_EQ(NvAidingEphemerisLoad(&loaded, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    EXPECT_TRUE(log.Contains("Invalid sat id"));
    EXPECT_EQ(loaded.ephemeris[5].svId, 0);
    EXPECT_EQ(loaded.ephemeris[6].svId, 6);
    EXPECT_EQ(loaded.count, 1);
}

TEST_F(CollectionFiles, EphemerisLoadsRefuseShortInputAndOtherKinds) {
    const SNvEphemerisCollection eph = SmallEphemeris();
    const std::string path = folder.File("eph.bin");
    struct Case {
        const char* name;
        Bytes content;
        ENvAidingFileFormat format;
        NvStatus result;
    };
    // One byte is missing from the container, and 30 of the last 59-byte record are missing from
    // the raw file. Sixteen bytes hold a complete header and fail later, at the end of the file,
    // while 15 bytes fail as a bad header.
    Bytes shortNv = EpheContainer(eph, false);
    shortNv.resize(NV_EPHE_FILE_SIZE - 1);
    Bytes shortRaw = RawEphemeris(eph, 2190);
    shortRaw.resize(NV_EPHE_RAW_FILE_SIZE - 30);
    Bytes almanac = AlmnContainer(SmallAlmanac(), false);
    const Case cases[] = {
        {"container one byte short", shortNv, ENvAidingFileFormatNv, ENvEndOfFile},
        {"raw file cut in a record", shortRaw, ENvAidingFileFormatRaw, ENvEndOfFile},
        {"almanac opened as ephemeris", almanac, ENvAidingFileFormatNv, ENvBadConfiguration},
        {"header only", Bytes(shortNv.begin(), shortNv.begin() + 16), ENvAidingFileFormatNv,
         ENvEndOfFile},
        {"under 16 bytes", Bytes(shortNv.begin(), shortNv.begin() + 15), ENvAidingFileFormatNv,
         ENvBadConfiguration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.content);
        // Each file, the cut raw one included, also goes through the direct container loader. It
        // must leave the collection untouched, so data may be copied into it only once the whole
        // file has been read.
        SNvEphemerisCollection kept = eph;
        EXPECT_EQ(NvAidingEphemerisLoadNvBinary(&kept, path.c_str()) == ENvOk &&
                      c.format == ENvAidingFileFormatNv,
                  false);
        EXPECT_TRUE(SameEphemeris(kept, eph)) << "a direct load keeps the collection on failure";
        // The target starts with a count of 1, so the 0 afterwards shows that the dispatching load
        // emptied it before failing. A caller that needs its old data after a failed load has to
        // keep a copy.
        SNvEphemerisCollection target = eph;
        EXPECT_EQ(NvAidingEphemerisLoad(&target, path.c_str(), c.format), c.result);
        EXPECT_EQ(target.count, 0) << "the dispatching load starts from an empty collection";
    }
}

TEST(EphemerisFromMemory, ChecksLengthHeaderAndKind) {
    const SNvEphemerisCollection eph = SmallEphemeris();
    Bytes container = EpheContainer(eph, false);
    SNvEphemerisCollection c{};
    // Fifteen bytes cannot hold the header. The collection is reset all the same, and the reset
    // state is not all zero: slot 4 carries its own id and is marked unhealthy, which keeps it out
    // of the count.
    EXPECT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&c, container.data(), 15), ENvBadConfiguration);
    EXPECT_EQ(c.ephemeris[4].svId, 4) << "left initialised";
    EXPECT_EQ(c.ephemeris[4].health, 1);
    EXPECT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&c, container.data(), NV_EPHE_FILE_SIZE - 1),
              ENvNotEnoughData);
    EXPECT_EQ(c.count, 0);
    // Offsets 2 and 3 hold the byte order mark and 4 to 7 the kind. The first change spoils the
    // mark; the copy below repairs it and turns the kind into ALMN, so the second refusal is due
    // to the kind alone.
    Bytes bad = container;
    bad[3] = 'X';
    EXPECT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&c, bad.data(), bad.size()),
              ENvBadConfiguration);
    std::memcpy(bad.data() + 2, "LEALMN", 6);
    EXPECT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&c, bad.data(), bad.size()),
              ENvBadConfiguration);
    EXPECT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&c, nullptr, 2030), ENvInvalidArgument);
}

TEST_F(CollectionFiles, EphemerisTextAndUnknownFormatsAreRefused) {
    NvLogSinkCapture log;
    log.Install();
    SNvEphemerisCollection c = SmallEphemeris();
    const std::string path = folder.File("eph.txt");
    EXPECT_EQ(NvAidingEphemerisLoad(&c, path.c_str(), ENvAidingFileFormatText), ENvNotSupported);
    EXPECT_TRUE(
        log.Contains("Text format is not supported by this version (for file \"" + path + "\")"));
    // The text refusal has already logged by now, so the comparison covers just the two calls that
    // follow.
    const size_t before = log.lines.size();
    EXPECT_EQ(NvAidingEphemerisSave(&c, path.c_str(), ENvAidingFileFormatSem), ENvInvalidArgument);
    EXPECT_EQ(NvAidingEphemerisLoad(&c, path.c_str(), ENvAidingFileFormatYuma), ENvInvalidArgument);
    EXPECT_EQ(log.lines.size(), before) << "no refusal text for codes 3 and 4";
}

// ---- almanac collection ----------------------------------------------------------

TEST(AlmanacCollection, SetMarksStatus25AndKeepsItThroughTheContainer) {
    SNvAlmanacCollection c{};
    uint32_t updated = 0;
    SNvAlmanacEntry marked = Alm(9, 25, 2190);
    ASSERT_EQ(NvAidingAlmanacSet(&c, NV_AIDING_SET_ONE, &marked, nullptr, 0, &updated), ENvOk);
    EXPECT_EQ(c.almanac[9].status, 0);
    EXPECT_EQ(marked.status, 0) << "in the caller's entry too";
    EXPECT_EQ(c.satMask, 1u << 8);
    EXPECT_EQ(c.week, 2190);

    uint32_t out = 0;
    // The time equals the entry's own data time, 147 * 4096 seconds, so its age is zero. The mark
    // alone makes it required despite the large limit, while the expiry check ignores the mark and
    // reports nothing even at limit 0.
    const SNvGpsTime soon{2190, 147 * 4096, 0};
    NvAidingAlmanacIsRequired(&c, &soon, 1000000, 1u << 8, &out);
    EXPECT_EQ(out, 1u << 8) << "a marked satellite is always required";
    NvAidingAlmanacIsExpired(&c, &soon, 0, 1u << 8, &out);
    EXPECT_EQ(out, 0u);

    struct Case {
        SNvAlmanacEntry entry;
        NvStatus result;
    };
    // Ids 0 and 33 and week 0 are refused. Satellite 4 with status 7 is stored but does not count,
    // which leaves satellite 9 as the single counted entry. The valid flag stays 0 with a count of
    // 1; the round trip below reaches 2 and gets 1.
    for (const Case& k : {Case{Alm(0, 0, 1), ENvDataNotValid}, Case{Alm(33, 0, 1), ENvDataNotValid},
                          Case{Alm(4, 0, 0), ENvDataNotValid}, Case{Alm(4, 7, 2190), ENvOk}}) {
        SNvAlmanacEntry e = k.entry;
        EXPECT_EQ(NvAidingAlmanacSet(&c, NV_AIDING_SET_ONE, &e, nullptr, 0, &updated), k.result)
            << int(e.svId);
    }
    EXPECT_EQ(c.almanac[4].status, 7) << "a bad status is logged, not refused";
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.valid, 0u);

    // The clear has to drop the mask bit together with the slot, or satellite 9 would go on being
    // reported as marked with no entry behind it.
    NvAidingAlmanacClear(&c, 1u << 8);
    EXPECT_EQ(c.satMask, 0u);
    EXPECT_EQ(c.almanac[9].svId, 0);
}

TEST_F(CollectionFiles, AlmanacFilesAreByteExactAndRoundTrip) {
    const SNvAlmanacCollection alm = SmallAlmanac();
    const std::string nv = folder.File("alm.nv"), raw = folder.File("alm.raw");
    ASSERT_EQ(NvAidingAlmanacSave(&alm, nv.c_str(), ENvAidingFileFormatNv), ENvOk);
    ASSERT_EQ(NvAidingAlmanacSave(&alm, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    EXPECT_EQ(ReadAll(nv).size(), NV_ALMN_FILE_SIZE);
    EXPECT_EQ(ReadAll(raw).size(), NV_ALMN_RAW_FILE_SIZE);
    EXPECT_EQ(ReadAll(nv), AlmnContainer(alm, false));
    EXPECT_EQ(ReadAll(raw), RawAlmanac(alm));

    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "BE" : "LE");
        // The loaded week is 2190 although slot 30 is the highest filled one, because its status
        // 63 rules it out and slot 9 comes next. Status 25 counts as valid here, which gives the
        // count of 2.
        WriteAll(nv, AlmnContainer(alm, bigEndian));
        SNvAlmanacCollection loaded{};
        ASSERT_EQ(NvAidingAlmanacLoad(&loaded, nv.c_str(), ENvAidingFileFormatNv), ENvOk);
        EXPECT_EQ(loaded.almanac[9].status, 25) << "stays 25 until the collection is set";
        EXPECT_EQ(loaded.count, 2);
        EXPECT_EQ(loaded.week, 2190) << "week of the valid entry in the highest slot";
        // Loading and setting are two steps: the load leaves 25 in the slot, and the whole set
        // turns it into status 0 plus mask bit 8. A loaded collection used without the set has no
        // mark in its mask.
        SNvAlmanacCollection engine{};
        uint32_t updated = 0;
        ASSERT_EQ(NvAidingAlmanacSet(&engine, NV_AIDING_SET_WHOLE, &loaded, nullptr, 0, &updated),
                  ENvOk);
        EXPECT_EQ(engine.satMask, alm.satMask) << "the mask is rebuilt from status 25";
        EXPECT_TRUE(SameAlmanacSlots(engine, alm));
        EXPECT_EQ(engine.valid, 1u);
    }
    SNvAlmanacCollection loaded{};
    ASSERT_EQ(NvAidingAlmanacLoad(&loaded, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    // Each slot gets the header week, the empty ones too, and satellite 30 moves from 2189 to
    // 2190. The raw ephemeris load differs: there the empty records all end up in slot 0.
    SNvAlmanacCollection expected = alm;
    for (auto& a : expected.almanac) a.week = alm.week;
    EXPECT_TRUE(SameAlmanacSlots(loaded, expected));
    EXPECT_EQ(loaded.count, 2);
    EXPECT_EQ(loaded.satMask, 0u);
}

TEST_F(CollectionFiles, AlmanacLoadsRefuseShortFilesCountsAndText) {
    const SNvAlmanacCollection alm = SmallAlmanac();
    const std::string path = folder.File("alm.bin");
    Bytes nv = AlmnContainer(alm, false);
    nv.resize(16 + 1 + 10 * 37);  // ten whole records only
    Bytes raw = RawAlmanac(alm);
    // Byte 2 is the count, after the two week bytes. There are 33 slots, so 34 is the first count
    // out of range. The other raw case stops at 12 bytes, one short of the 13-byte header.
    raw[2] = 34;
    Bytes rawShort = RawAlmanac(alm);
    rawShort.resize(12);
    struct Case {
        const char* name;
        Bytes content;
        ENvAidingFileFormat format;
        NvStatus result;
    };
    const Case cases[] = {
        {"container with ten records", nv, ENvAidingFileFormatNv, ENvEndOfFile},
        {"raw count above 33", raw, ENvAidingFileFormatRaw, ENvGeneralFailure},
        {"raw header cut", rawShort, ENvAidingFileFormatRaw, ENvGeneralFailure},
        {"ephemeris opened as almanac", EpheContainer(SmallEphemeris(), false),
         ENvAidingFileFormatNv, ENvBadConfiguration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.content);
        // The direct loader that fits the format must leave the slots as they were, whatever point
        // the failure is found at.
        SNvAlmanacCollection kept = alm;
        EXPECT_NE(c.format == ENvAidingFileFormatNv
                      ? NvAidingAlmanacLoadNvBinary(&kept, path.c_str())
                      : NvAidingAlmanacLoadRawBinary(&kept, path.c_str()),
                  ENvOk);
        EXPECT_TRUE(SameAlmanacSlots(kept, alm));
        SNvAlmanacCollection target = alm;
        EXPECT_EQ(NvAidingAlmanacLoad(&target, path.c_str(), c.format), c.result);
    }
    NvLogSinkCapture log;
    log.Install();
    SNvAlmanacCollection target{};
    EXPECT_EQ(NvAidingAlmanacLoad(&target, path.c_str(), ENvAidingFileFormatText), ENvNotSupported);
    EXPECT_TRUE(log.Contains("Text almanac is not supported by this version"));
    EXPECT_EQ(NvAidingAlmanacLoad(&target, "", ENvAidingFileFormatNv), ENvInvalidArgument);
}

// ---- real broadcast data -----------------------------------------------------------

using rinex_nav_expect::ExpectWithinHalfLsb;
using rinex_nav_expect::kPi;

// Reads the navigation file before each test and packs one ephemeris per satellite. The tests
// compare loaded records with the original values in first, not with the packed ones, so errors in
// scaling show up as well as errors in the file code.
class BroadcastData : public CollectionFiles {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests never run on
        // a missing or unreadable navigation file.
        ASSERT_TRUE(ReadRinexNav(NV_GPS_DATA_DIR "/brdc0010.22n", &nav));
        // The first broadcast of each satellite (all at toe 518400 s of week 2190).
        for (const RinexNavRecord& r : nav.records) {
            // The range test protects the 33-slot arrays. A slot whose id is already set is
            // skipped, which keeps the earliest record in file order. The seconds 518400 are 6 *
            // 86400, the start of the last day of the week.
            if (r.prn < 1 || r.prn > 32 || collection.ephemeris[r.prn].svId != 0) continue;
            collection.ephemeris[r.prn] = PackBroadcast(r);
            first[r.prn] = r;
        }
        NvAidingEphemerisCount(&collection);
    }
    RinexNavFile nav;
    SNvEphemerisCollection collection{};
    // Indexed by satellite number, so slot 0 is unused. The almanac test takes a prn of 0 as a
    // satellite without a broadcast.
    RinexNavRecord first[33];
};

TEST_F(BroadcastData, EphemeridesSurviveEveryFileForm) {
    ASSERT_GE(collection.count, 28) << "a day of broadcasts covers the constellation";
    const std::string nv = folder.File("brdc.nv"), raw = folder.File("brdc.raw");
    ASSERT_EQ(NvAidingEphemerisSave(&collection, nv.c_str(), ENvAidingFileFormatNv), ENvOk);
    ASSERT_EQ(NvAidingEphemerisSave(&collection, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    const Bytes container = ReadAll(nv);

    // The raw form can match here although it stores one week, because the chosen records share
    // week 2190.
    SNvEphemerisCollection fromNv{}, fromRaw{}, fromMemory{};
    ASSERT_EQ(NvAidingEphemerisLoad(&fromNv, nv.c_str(), ENvAidingFileFormatNv), ENvOk);
    ASSERT_EQ(NvAidingEphemerisLoad(&fromRaw, raw.c_str(), ENvAidingFileFormatRaw), ENvOk);
    ASSERT_EQ(NvAidingEphemerisLoadNvBinaryFromBuf(&fromMemory, container.data(), container.size()),
              ENvOk);
    for (const SNvEphemerisCollection* loaded : {&fromNv, &fromRaw, &fromMemory}) {
        EXPECT_EQ(loaded->count, collection.count);
        for (int prn = 1; prn <= 32; ++prn) {
            if (collection.ephemeris[prn].svId == 0) continue;
            SCOPED_TRACE(prn);
            ExpectBroadcast(loaded->ephemeris[prn], first[prn]);
        }
    }

    // And the engine takes them as a whole set.
    SNvEphemerisCollection engine{};
    uint32_t updated = 0;
    // The time equals the broadcasts' own toe, so restamping an unhealthy entry gives it the same
    // week and time, and the oldest data time stays 518400 seconds.
    const SNvGpsTime now{2190, 518400, 0};
    ASSERT_EQ(NvAidingEphemeirsSet(&engine, NV_AIDING_SET_WHOLE, &fromMemory, &now, 0, &updated),
              ENvOk);
    EXPECT_EQ(engine.count, collection.count);
    SNvGpsTime oldest{};
    NvAidingEphemerisGetTime(&engine, &oldest);
    EXPECT_EQ(oldest.week, 2190);
    EXPECT_EQ(oldest.seconds, 518400u);
}

TEST_F(BroadcastData, AlmanacRecordsBuiltFromBroadcastOrbitsSurviveBothForms) {
    SNvAlmanacCollection alm{};
    for (int prn = 1; prn <= 32; ++prn) {
        const RinexNavRecord& r = first[prn];
        if (r.prn == 0) continue;
        alm.almanac[prn] = PackAlmanac(r);
    }
    NvAidingAlmanacCount(&alm);
    // The raw form takes its week from the collection, not from the entries, so the week check
    // after loading depends on this being set before the save.
    alm.week = 2190;
    for (ENvAidingFileFormat format : {ENvAidingFileFormatNv, ENvAidingFileFormatRaw}) {
        SCOPED_TRACE(format);
        const std::string path = folder.File("alm.bin");
        ASSERT_EQ(NvAidingAlmanacSave(&alm, path.c_str(), format), ENvOk);
        SNvAlmanacCollection loaded{};
        ASSERT_EQ(NvAidingAlmanacLoad(&loaded, path.c_str(), format), ENvOk);
        EXPECT_EQ(loaded.count, alm.count);
        for (int prn = 1; prn <= 32; ++prn) {
            const RinexNavRecord& r = first[prn];
            if (r.prn == 0) continue;
            const SNvAlmanacEntry& a = loaded.almanac[prn];
            ASSERT_EQ(a.svId, prn);
            EXPECT_EQ(a.week, 2190);
            // A value rounded to the nearest step is off by at most half a step, which is the
            // tolerance used. Each row gives the broadcast value, the stored integer scaled back
            // and the step. Angles are divided by pi to get semicircles, and the inclination is
            // stored as its difference from 0.3 semicircles.
            ExpectWithinHalfLsb(
                {
                    {"e", r.e, std::ldexp(a.e, -21), std::ldexp(1, -21)},
                    {"delta i", r.i0 / kPi - 0.3, std::ldexp(a.deltaI, -19), std::ldexp(1, -19)},
                    {"M0", r.m0 / kPi, std::ldexp(a.m0, -23), std::ldexp(1, -23)},
                    {"sqrtA", r.sqrtA, std::ldexp(a.sqrtA, -11), std::ldexp(1, -11)},
                    {"OMEGA0", r.omega0 / kPi, std::ldexp(a.omega0, -23), std::ldexp(1, -23)},
                    {"OMEGA dot", r.omegaDot / kPi, std::ldexp(a.omegaDot, -38),
                     std::ldexp(1, -38)},
                    {"omega", r.omega / kPi, std::ldexp(a.omega, -23), std::ldexp(1, -23)},
                    {"af0", r.af0, std::ldexp(a.af0, -20), std::ldexp(1, -20)},
                    {"af1", r.af1, std::ldexp(a.af1, -38), std::ldexp(1, -38)},
                },
                prn);
        }
    }
}

}  // namespace
