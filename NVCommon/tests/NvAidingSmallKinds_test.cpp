// TLM, navigation bits and ionosphere: records, callbacks and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingPosition.h"
#include "NvAidingTlm.h"
#include "support/AidingFileTestSupport.h"
#include "support/NvLogSinkCapture.h"

namespace {

// ---- fixtures ---------------------------------------------------------------

SNvTlmCollection SmallTlm() {
    // An entry's index is its id minus one. Id 33 fills the last entry with state 2, which does
    // not count as valid, so three filled entries give a count of 2.
    SNvTlmCollection c{};
    c.entries[0] = SNvTlmEntry{1, 1, 0x22C0FFEE, SNvGpsTime{2190, 518400, 5}};
    c.entries[6] = SNvTlmEntry{7, 1, 0x8B0000AA, SNvGpsTime{2190, 518430, 0}};
    c.entries[32] = SNvTlmEntry{33, 2, 0x12345678, SNvGpsTime{2189, 604799, 999999999}};
    c.count = 2;
    return c;
}

// A record takes 1 + 1 + 4 + 2 + 4 + 4 = 16 bytes. With the 16-byte header, the count and 33
// entries the container is 545 bytes long.
Bytes TlmContainer(const SNvTlmCollection& c, bool bigEndian) {
    ByteBuilder b(bigEndian);
    b.Header("TLM_").U8(c.count);
    for (const SNvTlmEntry& e : c.entries)
        b.U8(e.svId)
            .U8(e.state)
            .U32(e.tlmWord)
            .U16(e.time.week)
            .U32(e.time.seconds)
            .U32(e.time.nanoseconds);
    return b.bytes();
}

// The two indexes differ: the mask uses bit id - 1, so bits 6 and 31 mean satellites 7 and 32,
// while the subframes are indexed by the id itself. The second index counts subframes from 0.
SNvBitsRecord SmallBits() {
    SNvBitsRecord r{};
    r.time = SNvGpsTime{2190, 518406, 20000000};
    r.satMask = (1u << 6) | (1u << 31);
    for (int i = 0; i < 30; ++i) {
        r.subframes[7][1][i] = static_cast<uint8_t>(0x80 + i);
        r.subframes[32][2][i] = static_cast<uint8_t>(i);
    }
    return r;
}

// The fields before the subframes take 2 + 4 + 4 + 4 = 14 bytes. The subframe array is copied as
// one block, which works because an array of bytes has no padding.
Bytes BitsBody(const SNvBitsRecord& r) {
    ByteBuilder b;  // always little-endian
    b.U16(r.time.week).U32(r.time.seconds).U32(r.time.nanoseconds).U32(r.satMask);
    b.Raw(&r.subframes[0][0][0], sizeof r.subframes);
    return b.bytes();
}

// The coefficients include -128 and 127, the ends of a signed byte, so a lost sign shows in the
// file and in the unit conversion.
const SNvIonosphere kIono{2190, 147, {12, -1, -128, 127}, {114, -2, -1, 17}};

// The container is 16 + 2 + 1 + 4 + 4 = 27 bytes long. Behind the header the week is the single
// field that the byte order changes, since the others are one byte each.
Bytes IonoContainer(const SNvIonosphere& r, bool bigEndian) {
    ByteBuilder b(bigEndian);
    b.Header("IONO").U16(r.week).U8(r.timeOfData);
    for (int8_t a : r.alpha) b.U8(static_cast<uint8_t>(a));
    for (int8_t x : r.beta) b.U8(static_cast<uint8_t>(x));
    return b.bytes();
}

// Compares field by field, so struct padding plays no part. The valid flag is left out, and tests
// that depend on it check it separately.
bool SameTlm(const SNvTlmCollection& a, const SNvTlmCollection& b) {
    if (a.count != b.count) return false;
    for (uint32_t i = 0; i < NV_TLM_ENTRY_COUNT; ++i) {
        const SNvTlmEntry &x = a.entries[i], &y = b.entries[i];
        if (x.svId != y.svId || x.state != y.state || x.tlmWord != y.tlmWord ||
            x.time.week != y.time.week || x.time.seconds != y.time.seconds ||
            x.time.nanoseconds != y.time.nanoseconds)
            return false;
    }
    return true;
}

class SmallKindFiles : public ::testing::Test {
protected:
    ScratchFolder folder{"small-kinds"};
};

// ---- every kind ---------------------------------------------------------------

// A format past the three known ones reaches no file function of any kind.
TEST_F(SmallKindFiles, EveryKindRefusesAnUnknownFormatWithoutTouchingTheFile) {
    const std::string path = folder.File("unknown.nv");
    static SNvAlmanacCollection almanac{};
    static SNvEphemerisCollection ephemeris{};
    static SNvTlmCollection tlm{};
    static SNvBitsRecord bits{};
    static SNvIonosphere ionosphere{};
    const double position[3] = {};
    // Each row wraps one kind's functions so that a single loop can pass the format in. Position
    // has no load function here and gives nullptr, which makes an empty std::function.
    const struct {
        const char* kind;
        std::function<NvStatus(uint32_t)> load, save;
    } kinds[] = {
        {"almanac", [&](uint32_t f) { return NvAidingAlmanacLoad(&almanac, path.c_str(), f); },
         [&](uint32_t f) { return NvAidingAlmanacSave(&almanac, path.c_str(), f); }},
        {"ephemeris",
         [&](uint32_t f) { return NvAidingEphemerisLoad(&ephemeris, path.c_str(), f); },
         [&](uint32_t f) { return NvAidingEphemerisSave(&ephemeris, path.c_str(), f); }},
        {"tlm", [&](uint32_t f) { return NvAidingTlmLoad(&tlm, path.c_str(), f); },
         [&](uint32_t f) { return NvAidingTlmSave(&tlm, path.c_str(), f); }},
        {"bits", [&](uint32_t f) { return NvAidingBitsLoad(&bits, path.c_str(), f); },
         [&](uint32_t f) { return NvAidingBitsSave(&bits, path.c_str(), f); }},
        {"ionosphere",
         [&](uint32_t f) { return NvAidingIonosphereLoad(&ionosphere, path.c_str(), f); },
         [&](uint32_t f) { return NvAidingIonosphereSave(&ionosphere, path.c_str(), f); }},
        {"position", nullptr,
         [&](uint32_t f) { return NvAidingPositionSave(position, path.c_str(), f, 0); }},
    };
    for (const auto& k : kinds) {
        // Code 3 is the first past the container, raw and text formats. The largest value would
        // turn into -1 in a signed comparison and pass a check that looks at the upper limit
        // alone.
        for (uint32_t format : {3u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(k.kind) + " format " + std::to_string(format));
            // Calling an empty std::function throws std::bad_function_call, so the position row
            // has to skip the load.
            if (k.load) {
                EXPECT_EQ(k.load(format), ENvInvalidArgument);
            }
            EXPECT_EQ(k.save(format), ENvInvalidArgument);
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// ---- TLM --------------------------------------------------------------------

TEST_F(SmallKindFiles, TlmContainerIsByteExactAndReadsBackInBothOrders) {
    const SNvTlmCollection tlm = SmallTlm();
    const std::string path = folder.File("tlm.nv");
    ASSERT_EQ(NvAidingTlmSave(&tlm, path.c_str(), ENvAidingFileFormatNv), ENvOk);
    const Bytes written = ReadAll(path);
    ASSERT_EQ(written.size(), NV_TLM_FILE_SIZE);
    EXPECT_EQ(written, TlmContainer(tlm, false));

    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "BE" : "LE");
        WriteAll(path, TlmContainer(tlm, bigEndian));
        SNvTlmCollection loaded{};
        // The 9 is a value the test can recognise afterwards: the load must leave the flag alone,
        // so a caller cannot take it as a result of loading.
        loaded.valid = 9;
        ASSERT_EQ(NvAidingTlmLoad(&loaded, path.c_str(), ENvAidingFileFormatNv), ENvOk);
        EXPECT_TRUE(SameTlm(loaded, tlm));
        EXPECT_EQ(loaded.valid, 9u) << "the valid flag is not the file's";
    }
}

TEST_F(SmallKindFiles, TlmLoadRefusesShortFilesOtherKindsAndOtherFormats) {
    const SNvTlmCollection tlm = SmallTlm();
    const std::string path = folder.File("tlm.nv");
    SNvTlmCollection kept = SmallTlm();
    // The extra entry makes this collection differ from the one in the file. Without it, a load
    // that copied data before failing would go unnoticed.
    kept.entries[3] = SNvTlmEntry{4, 1, 44, SNvGpsTime{2000, 1, 0}};

    Bytes shortFile = TlmContainer(tlm, false);
    // One missing byte gives ENvGeneralFailure here, while the ephemeris container gives
    // ENvEndOfFile for the same damage. Callers cannot rely on one code for short files of
    // different kinds.
    shortFile.resize(shortFile.size() - 1);
    WriteAll(path, shortFile);
    SNvTlmCollection target = kept;
    EXPECT_EQ(NvAidingTlmLoad(&target, path.c_str(), ENvAidingFileFormatNv), ENvGeneralFailure);
    EXPECT_TRUE(SameTlm(target, kept)) << "a refused file leaves the collection as it was";

    Bytes otherKind = TlmContainer(tlm, false);
    // The kind name starts at byte 4 of the header. The length stays right for a TLM file, so the
    // refusal comes from the name alone.
    std::memcpy(otherKind.data() + 4, "IONO", 4);
    WriteAll(path, otherKind);
    EXPECT_EQ(NvAidingTlmLoad(&target, path.c_str(), ENvAidingFileFormatNv), ENvBadConfiguration);
    EXPECT_TRUE(SameTlm(target, kept));

    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvAidingTlmLoad(&target, path.c_str(), ENvAidingFileFormatRaw), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("NOT IMPLEMENT YET"));
    EXPECT_EQ(NvAidingTlmSave(&tlm, path.c_str(), ENvAidingFileFormatText), ENvInvalidArgument);
    EXPECT_EQ(NvAidingTlmLoad(&target, "", ENvAidingFileFormatNv), ENvInvalidArgument);
    EXPECT_EQ(NvAidingTlmLoad(&target, folder.File("none.nv").c_str(), ENvAidingFileFormatNv),
              ENvFileNotFound);
    EXPECT_TRUE(log.Contains("not found"));
}

TEST(TlmCollection, SetStoresByIdAndRefusesIdsWithoutAnEntry) {
    SNvTlmCollection c{};
    // The starting 7 shows that the call writes 0 even when it refuses the input.
    uint32_t updated = 7;
    SNvTlmCollection input{};
    EXPECT_EQ(NvAidingTlmSet(&c, NV_AIDING_SET_WHOLE, &input, nullptr, 0, &updated),
              ENvDataNotValid);
    EXPECT_EQ(updated, 0u);

    // The entry sits at index 10 but has id 5. The id decides where it is stored, so it lands at
    // index 4 and the position in the input does not matter.
    input.entries[10] = SNvTlmEntry{5, 1, 0xABC, SNvGpsTime{2190, 1, 0}};
    EXPECT_EQ(NvAidingTlmSet(&c, NV_AIDING_SET_WHOLE, &input, nullptr, 0, &updated), ENvOk);
    EXPECT_EQ(updated, 1u);
    EXPECT_EQ(c.entries[4].tlmWord, 0xABCu) << "id 5 lands in entry 4";
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.valid, 0u);

    struct Case {
        uint8_t id;
        NvStatus result;
    };
    // Id 33 is the highest with an entry and 34 the first without. Id 0 also has to be refused,
    // because id - 1 would point in front of the array. Accepting 33 brings the count to 2, which
    // is what turns the valid flag on.
    for (const Case& k : {Case{33, ENvOk}, Case{34, ENvDataNotValid}, Case{255, ENvDataNotValid},
                          Case{0, ENvDataNotValid}}) {
        SCOPED_TRACE(static_cast<int>(k.id));
        const SNvTlmCollection before = c;
        SNvTlmEntry e{k.id, 1, 0x33, SNvGpsTime{2190, 2, 0}};
        EXPECT_EQ(NvAidingTlmSet(&c, NV_AIDING_SET_ONE, &e, nullptr, 0, &updated), k.result);
        EXPECT_EQ(updated, k.result == ENvOk ? 1u : 0u);
        if (k.result != ENvOk) {
            EXPECT_TRUE(SameTlm(c, before)) << "stored data kept";
        }
    }
    EXPECT_EQ(c.entries[32].svId, 33);
    EXPECT_EQ(c.valid, 1u) << "two valid entries";
    EXPECT_EQ(NvAidingTlmSet(&c, 3, &input, nullptr, 0, &updated), ENvNotSupported);
    EXPECT_EQ(NvAidingTlmSet(nullptr, 1, &input, nullptr, 0, &updated), ENvInvalidArgument);
}

TEST(TlmCollection, RequiredAndExpiredFollowValidityAndAge) {
    SNvTlmCollection c{};
    SNvTlmEntry e1{1, 1, 1, SNvGpsTime{2190, 1000, 500}};
    // Entry 2 is stored but its state keeps it out of the count, and it is reported as required
    // whatever its age.
    SNvTlmEntry e2{2, 2, 2, SNvGpsTime{2190, 1000, 0}};  // state 2: stored, never valid
    NvAidingTlmSetOne(&c, &e1);
    NvAidingTlmSetOne(&c, &e2);
    uint32_t out = 0;
    // Mask 0x7 asks for three entries. Entry 1 is exactly at the limit in whole seconds, 1000 +
    // 100, and is left out; entry 2 is not valid and entry 3 is empty, which gives 0x6.
    const SNvGpsTime atLimit{2190, 1100, 0};
    ASSERT_EQ(NvAidingTlmIsRequired(&c, &atLimit, 100, 0x7, &out), ENvOk);
    EXPECT_EQ(out, 0x6u) << "entry 1 is not later than its time plus the age";
    // One nanosecond past 1100 seconds is enough for bit 0 to be reported, although entry 1's own
    // time has 500 nanoseconds more. A check that added those would still call the entry fresh.
    const SNvGpsTime past{2190, 1100, 1};
    NvAidingTlmIsExpired(&c, &past, 100, 0xFFFFFFFF, &out);
    EXPECT_EQ(out, 0xFFFFFFFFu);

    // A mask of 0 clears the entries here, as the next two checks show: entry 1 becomes required
    // and the data time has week 0. The stored count is not reset, so it must not be read as the
    // number of entries after a clear.
    NvAidingTlmClear(&c, 0);
    EXPECT_EQ(c.count, 1) << "clear keeps the count";
    NvAidingTlmIsRequired(&c, &atLimit, 100, 0x1, &out);
    EXPECT_EQ(out, 0x1u);
    SNvGpsTime t{};
    EXPECT_EQ(NvAidingTlmGetTime(&c, &t), ENvOk);
    EXPECT_EQ(t.week, 0);
}

// ---- navigation bits ------------------------------------------------------------

TEST_F(SmallKindFiles, BitsFilesAreByteExactAndTheBodyIsAlwaysLittleEndian) {
    const SNvBitsRecord bits = SmallBits();
    const Bytes body = BitsBody(bits);
    ASSERT_EQ(body.size(), NV_BITS_BODY_SIZE);
    struct Case {
        ENvAidingFileFormat format;
        Bytes expected;
    };
    // The container is the plain header followed by the same body that forms the whole raw file,
    // so one body serves both cases.
    Bytes container = ByteBuilder().Header("BITS").bytes();
    container.insert(container.end(), body.begin(), body.end());
    for (const Case& c :
         {Case{ENvAidingFileFormatNv, container}, Case{ENvAidingFileFormatRaw, body}}) {
        SCOPED_TRACE(c.format);
        const std::string path = folder.File("bits.bin");
        ASSERT_EQ(NvAidingBitsSave(&bits, path.c_str(), c.format), ENvOk);
        EXPECT_EQ(ReadAll(path), c.expected);
        SNvBitsRecord loaded{};
        ASSERT_EQ(NvAidingBitsLoad(&loaded, path.c_str(), c.format), ENvOk);
        EXPECT_EQ(std::memcmp(&loaded.subframes, &bits.subframes, sizeof bits.subframes), 0);
        EXPECT_EQ(loaded.satMask, bits.satMask);
        EXPECT_EQ(loaded.time.seconds, bits.time.seconds);
        EXPECT_EQ(loaded.time.nanoseconds, bits.time.nanoseconds);
    }
    // "BE" marks nothing for this body.
    const std::string path = folder.File("be.nv");
    // Byte 2 is the first letter of the order mark, so LE becomes BE and nothing else changes. If
    // the reader followed the mark, week 2190 (0x088E) would come back as 0x8E08, which is 36360.
    container[2] = 'B';
    WriteAll(path, container);
    SNvBitsRecord loaded{};
    ASSERT_EQ(NvAidingBitsLoad(&loaded, path.c_str(), ENvAidingFileFormatNv), ENvOk);
    EXPECT_EQ(loaded.time.week, 2190);
    EXPECT_EQ(loaded.satMask, bits.satMask);
}

TEST_F(SmallKindFiles, BitsLoadRefusesShortFilesAndText) {
    const SNvBitsRecord bits = SmallBits();
    const std::string path = folder.File("bits.raw");
    Bytes body = BitsBody(bits);
    body.pop_back();
    WriteAll(path, body);
    SNvBitsRecord target = bits;
    // The mask now differs from the one in the file, so finding 0x5 afterwards shows that the
    // short file was not copied in.
    target.satMask = 0x5;
    EXPECT_EQ(NvAidingBitsLoad(&target, path.c_str(), ENvAidingFileFormatRaw), ENvGeneralFailure);
    EXPECT_EQ(target.satMask, 0x5u);
    EXPECT_EQ(NvAidingBitsLoad(&target, "", ENvAidingFileFormatRaw), ENvGeneralFailure);

    NvLogSinkCapture log;
    log.Install();
    // A refused format wipes the week, while the short file above left the record alone. A caller
    // must not expect its old record to stay usable after asking for text.
    EXPECT_EQ(NvAidingBitsLoad(&target, path.c_str(), ENvAidingFileFormatText), ENvNotSupported);
    EXPECT_EQ(target.time.week, 0) << "marked as holding no data";
    EXPECT_TRUE(log.Contains("Text format is not supported by this version"));
    EXPECT_EQ(NvAidingBitsSave(&bits, path.c_str(), ENvAidingFileFormatYuma), ENvInvalidArgument);
}

TEST(BitsRecord, OneSubframeSetChecksIndexAndSatellite) {
    SNvBitsRecord r{};
    SNvBitsSubframeUpdate u{7, 1, {0, 0}, {}};
    // The bytes run from 1 to 30, so the last byte of the stored subframe must be 30 if the whole
    // subframe is copied.
    for (int i = 0; i < 30; ++i) u.data[i] = static_cast<uint8_t>(i + 1);
    const SNvGpsTime t1{2190, 100, 0};
    uint32_t updated = 0;
    ASSERT_EQ(NvAidingBitsSet(&r, NV_AIDING_SET_ONE, &u, &t1, 0, &updated), ENvOk);
    EXPECT_EQ(updated, 1u);
    EXPECT_EQ(r.satMask, 1u << 6);
    EXPECT_EQ(r.subframes[7][1][29], 30);

    struct Case {
        uint8_t sv;
        uint8_t index;
        NvStatus result;
        bool timeUpdated;
    };
    // The satellite is checked first, then the time is stored, then the index is checked. A bad
    // index therefore still moves the record's time, but neither the mask nor the bytes change.
    // Index 3 and index 9 give different codes.
    const Case cases[] = {
        {7, 3, ENvNotSupported, true},    {7, 9, ENvGeneralFailure, true},
        {33, 0, ENvDataNotValid, false},  {0, 0, ENvDataNotValid, false},
        {200, 2, ENvDataNotValid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sv) + "/" + std::to_string(c.index));
        SNvBitsRecord before = r;
        SNvBitsSubframeUpdate bad{c.sv, c.index, {0, 0}, {}};
        const SNvGpsTime t2{2190, 200, 0};
        EXPECT_EQ(NvAidingBitsSet(&r, NV_AIDING_SET_ONE, &bad, &t2, 0, &updated), c.result);
        EXPECT_EQ(updated, 0u);
        EXPECT_EQ(r.satMask, before.satMask);
        EXPECT_EQ(std::memcmp(r.subframes, before.subframes, sizeof r.subframes), 0);
        EXPECT_EQ(r.time.seconds, c.timeUpdated ? 200u : before.time.seconds);
        // The bad index cases have moved the time to 200 seconds. Putting it back gives each case
        // the same start and keeps the check at t1 below valid.
        r.time = before.time;
    }

    uint32_t out = 0;
    // Mask 0xC0 asks for satellites 7 and 8. Satellite 7 is held and its age is zero, so bit 7,
    // for satellite 8, is the one left.
    NvAidingBitsIsRequired(&r, &t1, 0, 0xC0, &out);
    EXPECT_EQ(out, 0x80u);
    NvAidingBitsClear(&r, 0);
    EXPECT_EQ(r.satMask, 0u);
    EXPECT_EQ(r.subframes[7][1][0], 1) << "clear keeps the bytes";
}

// The mask has one bit a satellite: which of its subframes were received
// shows in the slots, and a clear must not let the old ones come back with
// the next subframe stored.
TEST(BitsRecord, EachSubframeIsKnownOnItsOwnAndAClearDropsThemAll) {
    SNvBitsRecord r{};
    // The fill has to be non-zero, since an empty slot reads as a subframe that was not received.
    // ASSERT_EQ needs a function that returns nothing, and a failure leaves just this lambda, not
    // the test.
    auto store = [&r](uint8_t sv, uint8_t index, uint8_t fill) {
        SNvBitsSubframeUpdate u{sv, index, {0, 0}, {}};
        std::fill(std::begin(u.data), std::end(u.data), fill);
        const SNvGpsTime t{2190, 100, 0};
        uint32_t updated = 0;
        ASSERT_EQ(NvAidingBitsSet(&r, NV_AIDING_SET_ONE, &u, &t, 0, &updated), ENvOk);
    };
    // Gives one character for each subframe, index 0 first, so "010" means that only the middle
    // one is held.
    auto known = [&r](uint32_t sv) {
        std::string k;
        for (uint32_t i = 0; i < 3; ++i) k += NvAidingBitsSubframeStored(&r, sv, i) ? '1' : '0';
        return k;
    };
    store(7, 0, 0x11);
    EXPECT_EQ(known(7), "100");
    store(7, 1, 0x22);
    store(7, 2, 0x33);
    EXPECT_EQ(known(7), "111");
    EXPECT_EQ(known(8), "000");

    // The clear leaves bytes in the slots, but with no mask bit they do not count. Storing index 1
    // sets the bit again, so the leftovers 0x11 and 0x33 must be gone by then, or the answer would
    // be "111" instead of "010".
    NvAidingBitsClear(&r, 0);
    EXPECT_EQ(known(7), "000");
    store(7, 1, 0x44);
    EXPECT_EQ(known(7), "010") << "subframes 1 and 3 of before the clear came back";
    EXPECT_EQ(r.subframes[7][1][0], 0x44);

    // A whole record read from a file: a slot left empty is not received.
    SNvBitsRecord loaded{};
    // The mask names satellite 9 but just one of its three slots has data, so the mask bit alone
    // does not mean a full set of subframes. The whole set also replaces what was there, which is
    // why satellite 7 disappears.
    loaded.satMask = 1u << 8;
    std::fill(std::begin(loaded.subframes[9][2]), std::end(loaded.subframes[9][2]), uint8_t{5});
    const SNvGpsTime t{2190, 300, 0};
    uint32_t updated = 0;
    ASSERT_EQ(NvAidingBitsSet(&r, NV_AIDING_SET_WHOLE, &loaded, &t, 0, &updated), ENvOk);
    EXPECT_EQ(known(9), "001");
    EXPECT_EQ(known(7), "000");
    // Bad ids, a bad index and a null record all answer false, so a caller can ask without
    // checking the range first.
    for (uint32_t bad : {0u, 33u, 100u}) EXPECT_FALSE(NvAidingBitsSubframeStored(&r, bad, 0));
    EXPECT_FALSE(NvAidingBitsSubframeStored(&r, 9, 3));
    EXPECT_FALSE(NvAidingBitsSubframeStored(nullptr, 9, 2));
}

// ---- ionosphere ------------------------------------------------------------------

TEST_F(SmallKindFiles, IonosphereContainerIsByteExactAndReadsBackInBothOrders) {
    const std::string path = folder.File("iono.nv");
    ASSERT_EQ(NvAidingIonosphereSave(&kIono, path.c_str(), ENvAidingFileFormatNv), ENvOk);
    const Bytes written = ReadAll(path);
    ASSERT_EQ(written.size(), NV_IONO_FILE_SIZE);
    EXPECT_EQ(written, IonoContainer(kIono, false));
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "BE" : "LE");
        WriteAll(path, IonoContainer(kIono, bigEndian));
        SNvIonosphere loaded{};
        ASSERT_EQ(NvAidingIonosphereLoad(&loaded, path.c_str(), ENvAidingFileFormatNv), ENvOk);
        EXPECT_TRUE(SameIonosphere(loaded, kIono));
    }
    Bytes shortFile = IonoContainer(kIono, false);
    shortFile.pop_back();
    WriteAll(path, shortFile);
    // A file one byte short keeps the previous record. The refused raw format in the next test
    // wipes the week instead.
    SNvIonosphere kept = kIono;
    EXPECT_EQ(NvAidingIonosphereLoad(&kept, path.c_str(), ENvAidingFileFormatNv),
              ENvGeneralFailure);
    EXPECT_EQ(kept.week, 2190);
}

TEST_F(SmallKindFiles, IonosphereRefusesRawAndTextWithTheirTexts) {
    NvLogSinkCapture log;
    log.Install();
    // The record starts with week 2190, so week 0 afterwards comes from the refused load itself.
    SNvIonosphere r = kIono;
    const std::string path = folder.File("iono.raw");
    EXPECT_EQ(NvAidingIonosphereLoad(&r, path.c_str(), ENvAidingFileFormatRaw), ENvNotSupported);
    EXPECT_EQ(r.week, 0);
    EXPECT_TRUE(log.Contains("Raw binary format is not supported by this version"));
    EXPECT_EQ(NvAidingIonosphereSave(&kIono, path.c_str(), ENvAidingFileFormatText),
              ENvNotSupported);
    EXPECT_TRUE(log.Contains("Text format is not supported by this version"));
    EXPECT_EQ(NvAidingIonosphereLoad(&r, path.c_str(), ENvAidingFileFormatSem), ENvInvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(HostPath(path)));
}

TEST(IonosphereRecord, SetRefusesWeekZeroAndDueFollowsDataTime) {
    SNvIonosphere r = kIono;
    SNvIonosphere empty{};
    uint32_t updated = 1;
    EXPECT_EQ(NvAidingIonosphereSet(&r, NV_AIDING_SET_WHOLE, &empty, nullptr, 0, &updated),
              ENvDataNotValid);
    EXPECT_EQ(updated, 0u);
    EXPECT_EQ(r.week, 2190) << "previous record kept";

    // The 9 is neither answer, so a 0 shows that the call wrote its result.
    uint32_t due = 9;
    // The data time is 147 * 4096 = 602112 seconds, and with the age of 100 the limit is 602212.
    // The record is still good at that second and due one nanosecond later.
    const SNvGpsTime exact{2190, 147 * 4096 + 100, 0};
    EXPECT_EQ(NvAidingIonosphereIsRequired(&r, &exact, 100, 0, &due), ENvOk);
    EXPECT_EQ(due, 0u) << "data time plus age equal to the time is not later";
    const SNvGpsTime later{2190, 147 * 4096 + 100, 1};
    NvAidingIonosphereIsExpired(&r, &later, 100, 0, &due);
    EXPECT_EQ(due, 1u);
    NvAidingIonosphereClear(&r, 0);
    NvAidingIonosphereIsRequired(&r, &exact, 100, 0, &due);
    EXPECT_EQ(due, 1u) << "week 0 is always required";

    // A week from a damaged file lies further off than nanoseconds reach in
    // 64 bits; the record still dates from after the time.
    const SNvIonosphere farOff{20000, 0, {}, {}};
    r = farOff;
    const SNvGpsTime now{2300, 0, 0};
    due = 9;
    EXPECT_EQ(NvAidingIonosphereIsRequired(&r, &now, 7200, 0, &due), ENvOk);
    EXPECT_EQ(due, 0u);
}

TEST(IonosphereRecord, ConvertsToEngineeringUnits) {
    // Each coefficient has its own power of two: -1 in alpha[1] is -2^-27, and 114 in beta[0] is
    // 114 * 2048 = 233472. A small integer times a power of two is exact in a double, so EXPECT_EQ
    // can be used without a tolerance.
    SNvIonosphereCoefficients c{};
    ASSERT_EQ(NvAidingIonosphereToDouble(&kIono, &c), ENvOk);
    EXPECT_EQ(c.alpha[0], 12 * std::ldexp(1.0, -30));
    EXPECT_EQ(c.alpha[1], -std::ldexp(1.0, -27));
    EXPECT_EQ(c.alpha[2], -128 * std::ldexp(1.0, -24));
    EXPECT_EQ(c.beta[0], 114 * 2048.0);
    EXPECT_EQ(c.beta[3], 17 * 65536.0);
    // The byte has to be read as signed: taken as unsigned, -1 would become 255 steps instead of
    // minus one.
    SNvIonosphere minusOne{1, 0, {-1, 0, 0, 0}, {}};
    NvAidingIonosphereToDouble(&minusOne, &c);
    EXPECT_EQ(c.alpha[0], -std::ldexp(1.0, -30));
}

}  // namespace
