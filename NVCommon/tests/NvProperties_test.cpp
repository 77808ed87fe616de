/*
 * Checks the property layer from the bottom up: conversion of a tagged value record between types,
 * lookup of named constants and unit factors, then setting, reading and serializing values through
 * a tree of tables. A set by path starts with text, which is converted to the entry's type,
 * checked against its range and value names, and only then handed on to the Settings object that
 * the caller passes in. The fixtures give every test its own zeroed Settings, so stored values do
 * not leak between tests. The context name registered in the text conversion test has to exist
 * before the lookup at that test's end.
 */
#include "NvProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "NvContext.h"
#include "NvTestPropertyTree.h"
#include "support/NvLogSinkCapture.h"

using nvtest::kRootTable;
using nvtest::Settings;
using nvtest::Text;

namespace {

TEST(NvVariant, LayoutIsFixed) {
    // The exported property interface passes this record by pointer.
    EXPECT_EQ(sizeof(SNvVariant), 24u);
    // The value starts at byte 8. Inside a time the 2-byte week is followed by 2 bytes of padding,
    // so the seconds sit at 8 + 4 = 12 and the nanoseconds at 16. Copying raw bytes, not reading
    // the members, is what makes a moved field fail here.
    SNvVariant v{};
    v.type = ENvVariantTime;
    v.value.time = {1565, 345600, 7};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    uint16_t week = 0;
    uint32_t seconds = 0, ns = 0;
    std::memcpy(&week, bytes + 8, 2);
    std::memcpy(&seconds, bytes + 12, 4);
    std::memcpy(&ns, bytes + 16, 4);
    EXPECT_EQ(week, 1565);
    EXPECT_EQ(seconds, 345600u);
    EXPECT_EQ(ns, 7u);
}

// Text to every type: the value is compared through the target's own field.
TEST(NvVariantConvert, FromText) {
    // Static because the registry hands this address back at the end of the test and nothing here
    // unregisters it; a local would leave a dangling pointer behind.
    static int contextTarget;
    ASSERT_EQ(NvContextRegister("VARTEST", &contextTarget), ENvOk);
    struct Case {
        const char* text;
        uint32_t type;
        NvStatus status;
        int64_t expected;  // integer types, boolean
    };
    // A number may carry a unit that multiplies it: "4KB" is 4 * 1024 = 4096 and "3D" is 3 * 86400
    // = 259200. Unsigned targets refuse what does not fit, while signed ones keep the low bits:
    // "1D" as 16 bits is 86400 - 65536 = 20864. A unit without digits, such as "D", is refused.
    // Rows that fail carry -1 in the last column, which is not compared.
    const Case cases[] = {
        {"42", ENvVariantU32, ENvOk, 42},
        {"0x1F", ENvVariantU32, ENvOk, 31},
        {"4KB", ENvVariantU32, ENvOk, 4096},
        {"ENvThreadPriorityHigh", ENvVariantU32, ENvOk, 6},
        {"NVLOG_NONE", ENvVariantU32, ENvOk, 0},
        {"NVLOG_MAX_LEVEL", ENvVariantU8, ENvOk, 10},
        {"NvIdleModeStandby", ENvVariantU16, ENvOk, 1},
        {"-1", ENvVariantU32, ENvInvalidCharacter, -1},
        {"70000", ENvVariantU16, ENvInvalidArgument, -1},  // too wide for 16 bits
        {"300", ENvVariantU8, ENvInvalidArgument, -1},
        {"255", ENvVariantU8, ENvOk, 255},
        {"3D", ENvVariantI32, ENvOk, 259200},
        {"3 D", ENvVariantI32, ENvOk, 259200},
        {"-1D", ENvVariantI32, ENvOk, -86400},
        {"2H", ENvVariantI32, ENvOk, 7200},
        {"1Y", ENvVariantI32, ENvOk, 31449600},  // 52 weeks
        {"2M", ENvVariantI32, ENvOk, 120},       // minutes
        {"1MB", ENvVariantI32, ENvOk, 1048576},
        {"12abc", ENvVariantI32, ENvOk, 12},  // unknown suffix: factor 1
        {"D", ENvVariantI32, ENvNotSupported, -1},
        {"", ENvVariantI32, ENvNotSupported, -1},
        {"NVLOG_INFO", ENvVariantI16, ENvOk, 4},
        {"-5", ENvVariantI8, ENvOk, -5},
        {"1H", ENvVariantI16, ENvOk, 3600},
        {"1D", ENvVariantI16, ENvOk, static_cast<int16_t>(86400)},  // wraps to the width
        {"EEphemLongTerm", ENvVariantI64, ENvOk, 2},
        {"0x100000000", ENvVariantI64, ENvOk, 0x100000000LL},
        {"TRUE", ENvVariantBool, ENvOk, 1},
        {"ON", ENvVariantBool, ENvOk, 1},
        {"FALSE", ENvVariantBool, ENvOk, 0},
        {"OFF", ENvVariantBool, ENvOk, 0},
        {"true", ENvVariantBool, ENvNotSupported, -1},
        {"YES", ENvVariantBool, ENvNotSupported, -1},
        {"X", ENvVariantNode, ENvNotSupported, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " -> type " + std::to_string(c.type));
        SNvVariant from = Text(c.text);
        SNvVariant to{};
        // The target's type is an input: the caller sets it before the call to say which
        // conversion is wanted, and it must still be there afterwards, even on failure.
        to.type = c.type;
        ASSERT_EQ(NvVariantConvert(&from, &to), c.status);
        EXPECT_EQ(to.type, c.type);
        // After a refusal there is no converted value to compare, so the row ends here.
        if (c.status != ENvOk) continue;
        switch (c.type) {
            case ENvVariantU32:
                EXPECT_EQ(to.value.u32, c.expected);
                break;
            case ENvVariantU16:
                EXPECT_EQ(to.value.u16, c.expected);
                break;
            case ENvVariantU8:
                EXPECT_EQ(to.value.u8, c.expected);
                break;
            case ENvVariantI32:
                EXPECT_EQ(to.value.i32, c.expected);
                break;
            case ENvVariantI16:
                EXPECT_EQ(to.value.i16, c.expected);
                break;
            case ENvVariantI8:
                EXPECT_EQ(to.value.i8, c.expected);
                break;
            case ENvVariantI64:
                // A 64-bit integer lives in the unsigned field even for the signed type, hence the
                // cast before comparing.
                EXPECT_EQ(static_cast<int64_t>(to.value.u64), c.expected);
                break;
            case ENvVariantBool:
                EXPECT_EQ(to.value.b, c.expected);
                break;
            default:
                // Reached when a row that succeeds has a type with no case above, so such a row
                // cannot pass without its value being compared.
                FAIL();
        }
    }

    // Real numbers: what the parsers read whole and finite; anything else
    // is refused and the target left as it was (a saved latitude "46,52"
    // once read as 0, the equator).
    struct Real {
        const char* text;
        NvStatus asFloat, asDouble;
        double expected;
    };
    // The two parsers differ in reach: 1e39 is beyond a float but fits a double. Overflow is
    // refused, yet underflow is not: "1e-400" converts to 0.
    const Real reals[] = {
        {"2.5", ENvOk, ENvOk, 2.5},
        {"-0", ENvOk, ENvOk, -0.0},
        {"+.5", ENvOk, ENvOk, 0.5},
        {"46.519722", ENvOk, ENvOk, 46.519722},
        {"12345678901234567890", ENvOk, ENvOk, 12345678901234567890.0},
        {"1e3", ENvOk, ENvOk, 1000},
        {"2.5E-2", ENvOk, ENvOk, 0.025},
        {"1e39", ENvNotSupported, ENvOk, 1e39},  // past a float
        {" 1.5", ENvNotSupported, ENvOk, 1.5},   // only the double parser passes blanks over
        {"", ENvNotSupported, ENvNotSupported, 0},
        {"abc", ENvNotSupported, ENvNotSupported, 0},
        {"46,52", ENvNotSupported, ENvNotSupported, 0},
        {"1.5x", ENvNotSupported, ENvNotSupported, 0},
        {"1.5 ", ENvNotSupported, ENvNotSupported, 0},
        {"0x10", ENvNotSupported, ENvNotSupported, 0},
        {"nan", ENvNotSupported, ENvNotSupported, 0},
        {"inf", ENvNotSupported, ENvNotSupported, 0},
        {"1e", ENvNotSupported, ENvNotSupported, 0},
        {".", ENvNotSupported, ENvNotSupported, 0},
        {"-", ENvNotSupported, ENvNotSupported, 0},
        {"1e400", ENvNotSupported, ENvNotSupported, 0},
        {"0e999", ENvNotSupported, ENvNotSupported, 0},  // 0 times an infinite power: NaN
        {"1e-400", ENvOk, ENvOk, 0},
    };
    for (const Real& c : reals) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        SNvVariant from = Text(c.text);
        SNvVariant to{};
        to.type = ENvVariantFloat;
        // The 7 is a marker: a refused conversion must leave it in place, so a parser that writes
        // before it has accepted the whole text is caught.
        to.value.f = 7.0f;
        EXPECT_EQ(NvVariantConvert(&from, &to), c.asFloat) << "float";
        EXPECT_FLOAT_EQ(to.value.f, c.asFloat == ENvOk ? static_cast<float>(c.expected) : 7.0f);
        if (c.asFloat == ENvOk) {
            // -0.0 and 0.0 compare equal, so the value check alone would let "-0" lose its sign.
            EXPECT_EQ(std::signbit(to.value.f), std::signbit(c.expected));
        }
        // Clears the whole record, since float and double share the same storage and bytes of the
        // float result would otherwise remain under the double.
        to = SNvVariant{};
        to.type = ENvVariantDouble;
        to.value.d = 7.0;
        EXPECT_EQ(NvVariantConvert(&from, &to), c.asDouble) << "double";
        EXPECT_DOUBLE_EQ(to.value.d, c.asDouble == ENvOk ? c.expected : 7.0);
    }

    SNvVariant from;
    SNvVariant to{};

    from = Text("1565:345600.5");
    to.type = ENvVariantTime;
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.time.week, 1565);
    EXPECT_EQ(to.value.time.seconds, 345600u);
    EXPECT_EQ(to.value.time.nanoseconds, 5u) << "the fraction is a nanosecond count as written";
    // The target still holds 345600 s and 5 ns from the conversion before. A text with only a week
    // must overwrite both with 0, not leave them.
    from = Text("1600");
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.time.week, 1600);
    EXPECT_EQ(to.value.time.seconds, 0u);
    EXPECT_EQ(to.value.time.nanoseconds, 0u);
    // The week is the one part that cannot be left out.
    from = Text(":12");
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvNotSupported);

    from = Text("VARTEST");
    to.type = ENvVariantContext;
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.context, &contextTarget);

    // Text to text copies the record, pointer included.
    const char* original = "unchanged";
    from = Text(original);
    // A non-zero mark outside the value shows that the whole record is copied. As the text pointer
    // is shared and not duplicated, the source text must outlive the converted record.
    from.reserved = 0x55;
    to = SNvVariant{};
    to.type = ENvVariantText;
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.text, original);
    EXPECT_EQ(to.reserved, 0x55u);
}

TEST(NvVariantConvert, FromIntegers) {
    // Stores the number in the field that belongs to the type, so the narrow sources really hold 8
    // or 16 bits and the conversion has to extend them itself. A type without a case keeps a zero
    // value.
    auto make = [](uint32_t type, int64_t v) {
        SNvVariant x{};
        x.type = type;
        switch (type) {
            case ENvVariantU32:
                x.value.u32 = static_cast<uint32_t>(v);
                break;
            case ENvVariantU16:
                x.value.u16 = static_cast<uint16_t>(v);
                break;
            case ENvVariantU8:
                x.value.u8 = static_cast<uint8_t>(v);
                break;
            case ENvVariantI32:
                x.value.i32 = static_cast<int32_t>(v);
                break;
            case ENvVariantI16:
                x.value.i16 = static_cast<int16_t>(v);
                break;
            case ENvVariantI8:
                x.value.i8 = static_cast<int8_t>(v);
                break;
        }
        return x;
    };
    struct Case {
        uint32_t fromType;
        int64_t from;
        uint32_t toType;
        int64_t expected;
    };
    // Integer sources narrow silently, unlike text: 70000 to 16 bits gives 70000 - 65536 = 4464,
    // where the text "70000" is refused. 300 to a signed byte gives 300 - 256 = 44. A boolean
    // takes the number as it is, so 7 stays 7 and is not reduced to 1.
    const Case cases[] = {
        {ENvVariantI8, -1, ENvVariantU32, 0xFFFFFFFFLL},  // sign-extended
        {ENvVariantI8, -1, ENvVariantI16, -1},
        {ENvVariantU8, 200, ENvVariantI32, 200},  // zero-extended
        {ENvVariantU16, 0xFFFF, ENvVariantI32, 65535},
        {ENvVariantI16, -2, ENvVariantU16, 0xFFFE},
        {ENvVariantI32, 70000, ENvVariantU16, 4464},  // low 16 bits
        {ENvVariantU32, 0x1234, ENvVariantU8, 0x34},  // low 8 bits
        {ENvVariantU32, 300, ENvVariantI8, 44},
        {ENvVariantU32, 7, ENvVariantBool, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromType) + " " + std::to_string(c.from) + " -> " +
                     std::to_string(c.toType));
        SNvVariant from = make(c.fromType, c.from);
        SNvVariant to{};
        to.type = c.toType;
        ASSERT_EQ(NvVariantConvert(&from, &to), ENvOk);
        switch (c.toType) {
            case ENvVariantU32:
                EXPECT_EQ(to.value.u32, c.expected);
                break;
            case ENvVariantU16:
                EXPECT_EQ(to.value.u16, c.expected);
                break;
            case ENvVariantU8:
                EXPECT_EQ(to.value.u8, c.expected);
                break;
            case ENvVariantI32:
                EXPECT_EQ(to.value.i32, c.expected);
                break;
            case ENvVariantI16:
                EXPECT_EQ(to.value.i16, c.expected);
                break;
            case ENvVariantI8:
                EXPECT_EQ(to.value.i8, c.expected);
                break;
            case ENvVariantBool:
                EXPECT_EQ(to.value.b, c.expected);
                break;
        }
    }

    // The sign has to survive the step to a real number: read as unsigned, -3 would come out as
    // 4294967293.
    SNvVariant from = make(ENvVariantI32, -3);
    SNvVariant to{};
    to.type = ENvVariantFloat;
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.f, -3.0f);
    // The opposite case: all 32 bits set must become 4294967295, not -1. A double holds this
    // number exactly, so a plain comparison is enough.
    from = make(ENvVariantU32, 0xFFFFFFFFu);
    to.type = ENvVariantDouble;
    EXPECT_EQ(NvVariantConvert(&from, &to), ENvOk);
    EXPECT_EQ(to.value.d, 4294967295.0);

    // Pairs without a conversion.
    for (uint32_t target :
         {ENvVariantText, ENvVariantNode, ENvVariantTime, ENvVariantContext, ENvVariantI64}) {
        SCOPED_TRACE(target);
        to.type = target;
        EXPECT_EQ(NvVariantConvert(&from, &to), ENvNotSupported);
    }
    for (uint32_t source : {ENvVariantFloat, ENvVariantDouble, ENvVariantBool, ENvVariantTime,
                            ENvVariantNode, ENvVariantI64}) {
        SCOPED_TRACE(source);
        // The record is zero apart from its type, so the refusal can only come from the type and
        // not from an awkward value.
        SNvVariant other{};
        other.type = source;
        to.type = ENvVariantU32;
        EXPECT_EQ(NvVariantConvert(&other, &to), ENvNotSupported);
    }
    EXPECT_EQ(NvVariantConvert(nullptr, &to), ENvInvalidArgument);
    EXPECT_EQ(NvVariantConvert(&from, nullptr), ENvInvalidArgument);
}

// Lookup by name yields a single entry, so a repeated name would hide one of its values. insert()
// reports false in second when the name is already in the set.
TEST(NvLookup, ConstantsAndUnitsHaveUniqueNames) {
    for (const SNvLookupEntry* table : {NvVariantConstants, NvVariantUnits}) {
        std::set<std::string> names;
        uint32_t count = 0;
        ASSERT_EQ(NvLookupCount(table, &count), ENvOk);
        for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(names.insert(table[i].name).second);
    }
}

TEST(NvLookup, GetByNameValueAndIndex) {
    const char* name = nullptr;
    uint32_t value = 0, index = 0;
    // The name, value and index outputs are each optional, as the null arguments below show. The
    // expected index is a position in the table, so inserting a constant before this one changes
    // it.
    EXPECT_EQ(NvLookupGet(NvVariantConstants, "ENvThreadPriorityNormal", &name, &value, &index),
              ENvOk);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(index, 15u);
    EXPECT_EQ(name, NvVariantConstants[15].name) << "the table's own text";
    // One extra letter is enough to miss: the whole name has to match, not just its beginning.
    EXPECT_EQ(NvLookupGet(NvVariantConstants, "ENvThreadPriorityNormalX", nullptr, &value, nullptr),
              ENvDataNotFound);
    // A missing name counts as not found, while a missing table is an invalid argument.
    EXPECT_EQ(NvLookupGet(NvVariantConstants, nullptr, nullptr, &value, nullptr), ENvDataNotFound);
    EXPECT_EQ(NvLookupGet(nullptr, "X", nullptr, &value, nullptr), ENvInvalidArgument);

    // The first entry with a value wins: 0 is NVLOG_NONE, not the priority.
    EXPECT_EQ(NvLookupGetName(NvVariantConstants, 0, &name), ENvOk);
    EXPECT_STREQ(name, "NVLOG_NONE");
    EXPECT_EQ(NvLookupGetName(NvVariantConstants, 99, &name), ENvDataNotFound);
    EXPECT_EQ(NvLookupGetByIndex(NvVariantUnits, 8, &value, &name), ENvOk);
    EXPECT_STREQ(name, "KB");
    EXPECT_EQ(value, 1024u);
    // Index 8 above is the last unit; 9 is the first one past the end and must be refused, not
    // read.
    EXPECT_EQ(NvLookupGetByIndex(NvVariantUnits, 9, &value, &name), ENvDataNotFound);
    uint32_t count = 0;
    EXPECT_EQ(NvLookupCount(NvVariantConstants, &count), ENvOk);
    EXPECT_EQ(count, 24u);
    EXPECT_EQ(NvLookupCount(nullptr, &count), ENvInvalidArgument);
}

class PropertyStore : public ::testing::Test {
protected:
    Settings settings{};
    // Sends the text down the full path of conversion, check and store, with this test's settings
    // as the object to change. The status is returned unchecked, so callers that care must compare
    // it.
    NvStatus Set(const char* path, const char* text) {
        SNvVariant v = Text(text);
        return NvPropertySetByPath(kRootTable, path, &v, &settings);
    }
};

TEST_F(PropertyStore, SetsTextInEveryType) {
    struct Case {
        const char* path;
        const char* text;
    };
    // Several rows sit on a limit: 65535 and -128 are the ends of their types, and 604799 is the
    // last second of a week, 7 * 86400 - 1. The real numbers are exact in binary, so they can be
    // compared without a tolerance below.
    const Case cases[] = {
        {"CONFIG/U32", "0x400"},
        {"CONFIG/U16", "65535"},
        {"CONFIG/U8", "NVLOG_DEBUG5"},
        {"CONFIG/I32", "-3D"},
        {"CONFIG/I16", "-100"},
        {"CONFIG/I8", "-128"},
        {"CONFIG/FLOAT", "-10.5"},
        {"CONFIG/DOUBLE", "0.125"},
        {"CONFIG/BOOL", "ON"},
        {"CONFIG/TIME", "2100:604799.999999999"},
        {"CONFIG/TEXT", "a <b> & \"c\""},
        {"SYSTEM/I64", "0xFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Set(c.path, c.text), ENvOk);
    }
    EXPECT_EQ(settings.u32, 0x400u);
    EXPECT_EQ(settings.u16, 65535);
    EXPECT_EQ(settings.u8, 9);
    EXPECT_EQ(settings.i32, -259200);
    EXPECT_EQ(settings.i16, -100);
    EXPECT_EQ(settings.i8, -128);
    EXPECT_EQ(settings.f, -10.5f);
    EXPECT_EQ(settings.d, 0.125);
    EXPECT_EQ(settings.b, 1u);
    EXPECT_EQ(settings.t.week, 2100);
    EXPECT_EQ(settings.t.seconds, 604799u);
    // With all nine digits written, the fraction read as a count equals the real fraction; shorter
    // fractions do not.
    EXPECT_EQ(settings.t.nanoseconds, 999999999u);
    EXPECT_STREQ(settings.text, "a <b> & \"c\"");
    EXPECT_EQ(settings.i64, 0xFFFFFFFFFFFFFFFFull);

    // The type starts at zero and is filled in by the getter, so the caller learns from the call
    // how to read the value.
    SNvVariant out{};
    EXPECT_EQ(NVPropertyGet(kRootTable, "CONFIG/I32", &out, &settings), ENvOk);
    EXPECT_EQ(out.type, ENvVariantI32);
    EXPECT_EQ(out.value.i32, -259200);
}

// The level leaf has the range 0..9 and the level names.
TEST_F(PropertyStore, RangeAndValueNames) {
    struct Case {
        const char* path;
        const char* text;
        NvStatus status;
        bool applied;
    };
    // Limits are inclusive: 10 and 100000 pass for U32, 9 and 100001 do not. Units are applied
    // before the range check, so for I16 "1M" is 60 and passes while "2M" is 120 and does not.
    // With both a range and names, meeting either one is enough: "3D" passes by name, but "4D",
    // 345600, meets neither.
    const Case cases[] = {
        {"CONFIG/LOG/LEVEL", "NVLOG_INFO", ENvOk, true},
        {"CONFIG/LOG/LEVEL", "5", ENvOk, true},
        {"CONFIG/LOG/LEVEL", "NVLOG_NONE", ENvOk, true},
        {"CONFIG/LOG/LEVEL", "12", ENvOutOfBounds, false},
        {"CONFIG/LOG/LEVEL", "NVLOG_MAX_LEVEL", ENvOutOfBounds, false},  // 10, not a listed name
        {"CONFIG/U32", "9", ENvOutOfBounds, false},
        {"CONFIG/U32", "10", ENvOk, true},
        {"CONFIG/U32", "100000", ENvOk, true},
        {"CONFIG/U32", "100001", ENvOutOfBounds, false},
        {"CONFIG/I16", "-101", ENvOutOfBounds, false},
        {"CONFIG/I16", "1M", ENvOk, true},  // 60
        {"CONFIG/I16", "2M", ENvOutOfBounds, false},
        {"CONFIG/FLOAT", "10.6", ENvOutOfBounds, false},
        {"CONFIG/FLOAT", "-10.25", ENvOk, true},
        {"CONFIG/BOOL", "OFF", ENvOk, true},
        {"CONFIG/BOOL", "MAYBE", ENvNotSupported, false},  // no conversion at all
        // Range 0..1 or one of the names "2D", "3D", "".
        {"CONFIG/DIMENSION", "1", ENvOk, true},
        {"CONFIG/DIMENSION", "3D", ENvOk, true},  // 259200: out of range but a name
        {"CONFIG/DIMENSION", "4D", ENvOutOfBounds, false},
        {"CONFIG/DIMENSION", "2", ENvOutOfBounds, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " = " + c.text);
        // Reset for each row, so the count shows whether this very value got through to the
        // setter. A refused value must not reach it at all.
        settings.setCalls = 0;
        EXPECT_EQ(Set(c.path, c.text), c.status);
        EXPECT_EQ(settings.setCalls, c.applied ? 1 : 0);
    }
    // Left by the "3D" row; the two refused rows after it must not have changed it. This relies on
    // the order of the table.
    EXPECT_EQ(settings.dimension, 259200u);

    // A value already in the entry's type is checked in its text form.
    SNvVariant v{};
    v.type = ENvVariantBool;
    v.value.b = 1;
    settings.setCalls = 0;
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/BOOL", &v, &settings), ENvOk);
    EXPECT_EQ(settings.setCalls, 1);
    v.type = ENvVariantU32;
    v.value.u32 = 3;
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/LOG/LEVEL", &v, &settings), ENvOk);
    EXPECT_EQ(settings.level, 3u);
    // The 3 stored just before doubles as the marker: each refusal from here on has to leave it
    // standing.
    v.value.u32 = 11;
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/LOG/LEVEL", &v, &settings), ENvOutOfBounds);
    EXPECT_EQ(settings.level, 3u);
    v.type = ENvVariantI8;  // converted from another integer type
    v.value.i8 = -1;
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/LOG/LEVEL", &v, &settings), ENvOutOfBounds);
    EXPECT_EQ(settings.level, 3u);
}

TEST(NvPropertyCheckValue, NamesWithoutRange) {
    // The null pointer ends the list. The empty string before it is an ordinary name, not an end
    // mark.
    const char* const names[] = {"A", "", nullptr};
    SNvProperty entry{ENvPropertyValueNames,
                      "X",
                      ENvVariantText,
                      nullptr,
                      nullptr,
                      nullptr,
                      0,
                      0,
                      nullptr,
                      nullptr,
                      names};
    SNvVariant v = Text("A");
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, nullptr), 1);
    v = Text("");
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, nullptr), 1) << "an empty name accepts empty text";
    v = Text("B");
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, nullptr), 0);
    // The value is still "B", which was refused a line earlier. When the source text is given, it
    // is matched against the names in place of the value.
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, "A"), 1) << "the source text decides";
    // Range on a type without one counts as passed.
    entry.flags = ENvPropertyRange;
    // "B" sorts before "Z", so a range check that compared texts would refuse it. Text has no
    // range, and the limit is passed over.
    entry.minimum = "Z";
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, nullptr), 1);
    // With names present as well, the range that does not apply must not count as a pass, or any
    // text would be accepted.
    entry.flags = ENvPropertyRange | ENvPropertyValueNames;
    EXPECT_EQ(NvPropertyCheckValue(&entry, &v, nullptr), 0);
}

TEST_F(PropertyStore, PathErrors) {
    SNvVariant out{};
    struct Case {
        const char* path;
        NvStatus set;
        NvStatus get;
    };
    // Setting and getting report the same bad path differently: going on through a leaf is a bad
    // configuration for a set and a missing level for a get. Access is judged per direction too,
    // so a read-only entry can still be read and a write-only one still set.
    const Case cases[] = {
        {"CONFIG/MODE/X", ENvBadConfiguration, ENvMissingLevel},        // through a leaf
        {"CONFIG/FILE/PATTERN", ENvBadConfiguration, ENvMissingLevel},  // boolean FILE first
        {"CONFIG/NOPE", ENvDataNotFound, ENvDataNotFound},
        {"NOPE/MODE", ENvDataNotFound, ENvDataNotFound},
        {"CONFIG/LOG/LEVELX", ENvDataNotFound, ENvDataNotFound},
        {"CONFIG/LO/LEVEL", ENvDataNotFound, ENvDataNotFound},  // prefix of LOG is no match
        {"CONFIG/READ-ONLY", ENvReadOnlyProperty, ENvOk},
        {"CONFIG/WRITE-ONLY", ENvOk, ENvMissingGetMethod},
        {"CONFIG/FILE", ENvNotSupported, ENvOk},  // "1" is no boolean word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Set(c.path, "1"), c.set);
        EXPECT_EQ(NvPropertyGetByPath(kRootTable, c.path, &out, &settings, 0), c.get);
    }
    // The row above failed only because of its text. With a proper boolean word the same path
    // works, and it reaches the first FILE entry.
    EXPECT_EQ(Set("CONFIG/FILE", "TRUE"), ENvOk);
    EXPECT_EQ(settings.fileFlag, 1u);

    SNvVariant v = Text("1");
    // Each call has exactly one null argument and is otherwise valid, so the status can only be
    // due to that argument.
    EXPECT_EQ(NvPropertySetByPath(nullptr, "CONFIG/U32", &v, &settings), ENvInvalidArgument);
    EXPECT_EQ(NvPropertySetByPath(kRootTable, nullptr, &v, &settings), ENvInvalidArgument);
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/U32", nullptr, &settings),
              ENvInvalidArgument);
    EXPECT_EQ(NvPropertySetByPath(kRootTable, "CONFIG/U32", &v, nullptr), ENvInvalidArgument);
    EXPECT_EQ(NVPropertyGet(kRootTable, "CONFIG/U32", nullptr, &settings), ENvInvalidArgument);
}

TEST_F(PropertyStore, FailuresAreLogged) {
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(Set("CONFIG/LOG/LEVEL", "12"), ENvOutOfBounds);
    EXPECT_TRUE(log.Contains("Refused value \"12\" for \"CONFIG/LOG/LEVEL\"")) << "path and value";

    // Drops the lines of the refused set, so that the count below covers the failed get alone.
    log.lines.clear();
    SNvVariant out{};
    EXPECT_EQ(NVPropertyGet(kRootTable, "CONFIG/NOPE", &out, &settings), ENvDataNotFound);
    // One failure gives two lines: the table search reports it first, then the get adds the path
    // that was asked for.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.Contains("FindTableIndex"));
    // The text is matched to the letter, including the location with its number and the blank
    // before "(-9)", which the second message does not have. Changing either format fails here.
    EXPECT_TRUE(log.Contains(": Data not found (-9) [NVCommon/src/NvProperties:81]\r\n"));
    EXPECT_TRUE(log.Contains("NVPropertyGet"));
    EXPECT_TRUE(log.Contains(": Data not found(-9) : CONFIG/NOPE\r\n"));
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded. Only the lines were cleared above, not the records, which is why the newest record
    // is the one examined.
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, "ald,Data not found,-9,CONFIG/NOPE");

    log.lines.clear();
    uint32_t value = 0;
    EXPECT_EQ(NvLookupGet(NvVariantConstants, "NVLOG_LOUD", nullptr, &value, nullptr),
              ENvDataNotFound);
    EXPECT_TRUE(log.Contains("NvLookupGet"));
    EXPECT_TRUE(log.Contains("Can not find \"NVLOG_LOUD\""));
}

TEST(FindTableIndex, LengthSelectsWholeNames) {
    uint32_t index = 99;
    // The length limits the name to its first 3 characters, "LOG", which lets a caller pass a path
    // without cutting it up. A length of 0 takes the text to its end. The 99 set above makes a
    // found index of 0 distinguishable from no write.
    EXPECT_EQ(FindTableIndex(nvtest::kConfigTable, "LOG/LEVEL", 3, &index), ENvOk);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(FindTableIndex(nvtest::kConfigTable, "U8", 0, &index), ENvOk);
    EXPECT_EQ(index, 3u);
    // A given length does not turn the search into a prefix match: "U" must not find U8 or U32.
    EXPECT_EQ(FindTableIndex(nvtest::kConfigTable, "U", 1, &index), ENvDataNotFound);
    EXPECT_EQ(FindTableIndex(nvtest::kConfigTable, "FILE", 0, &index), ENvOk);
    EXPECT_EQ(nvtest::kConfigTable[index].type, ENvVariantBool) << "first of two FILE entries";
    EXPECT_EQ(FindTableIndex(nullptr, "U8", 0, &index), ENvInvalidArgument);
}

class Serialize : public PropertyStore {
protected:
    std::string Run(const char* subpath, NvStatus expected = ENvOk, uint32_t size = 8192) {
        // The filler is not zero, so a missing terminator shows: strlen would run on past the
        // reported length, at the latest to the terminator that std::string keeps after its own
        // data.
        std::string buffer(size, '\x7f');
        uint32_t length = 0;
        EXPECT_EQ(
            NvPropertySerialize(kRootTable, subpath, 0, buffer.data(), size, &length, &settings),
            expected);
        // Checked after failures as well, so a caller may print or log a partial result.
        EXPECT_EQ(std::strlen(buffer.c_str()), length) << "terminated at the length";
        return std::string(buffer.c_str());
    }
};

TEST_F(Serialize, SubtreeLayout) {
    settings.level = 4;
    // The whole text is compared, so line breaks and tabs count. As the last path element LOG
    // stands at three tabs and its property at five; in the longer path below, LOG is only passed
    // through and stands at two, with the property at four.
    EXPECT_EQ(Run("CONFIG/LOG"),
              "\n<NORVELANT>"
              "\n\t<CONFIG>"
              "\n\t\t\t<LOG>"
              "\n\t\t\t\t\t<PROPERTY NAME = \"LEVEL\" VALUE = \"4\"/>"
              "\n\t\t\t</LOG>"
              "\n\t</CONFIG>"
              "\n</NORVELANT>");
    // Each further subpath element nests one level; the last one's content two.
    EXPECT_EQ(Run("CONFIG/LOG/LEVEL"),
              "\n<NORVELANT>"
              "\n\t<CONFIG>"
              "\n\t\t<LOG>"
              "\n\t\t\t\t<PROPERTY NAME = \"LEVEL\" VALUE = \"4\"/>"
              "\n\t\t</LOG>"
              "\n\t</CONFIG>"
              "\n</NORVELANT>");
}

TEST_F(Serialize, ValuesAsText) {
    Set("CONFIG/U16", "7");
    Set("CONFIG/U8", "200");
    Set("CONFIG/I8", "-3");
    Set("CONFIG/FLOAT", "1.5");
    Set("CONFIG/BOOL", "FALSE");
    // 34 is taken as 34 ns, so it comes back padded to nine digits as 12.000000034.
    Set("CONFIG/TIME", "1565:12.34");
    Set("CONFIG/TEXT", "<\"A&B\">");
    const std::string text = Run("CONFIG");
    // Each line is searched for on its own, so their order in the output does not matter. The
    // results of the sets above are not checked there; a refused one shows up here as a missing
    // line.
    for (const char* line : {
             "<PROPERTY NAME = \"U16\" VALUE = \"7\"/>",
             "<PROPERTY NAME = \"U8\" VALUE = \"200\"/>",
             "<PROPERTY NAME = \"I8\" VALUE = \"-3\"/>",
             "<PROPERTY NAME = \"FLOAT\" VALUE = \"1.500000\"/>",
             "<PROPERTY NAME = \"BOOL\" VALUE = \"FALSE\"/>",
             "<PROPERTY NAME = \"TIME\" VALUE = \"1565:12.000000034\"/>",
             "<PROPERTY NAME = \"TEXT\" VALUE = \"&lt;&quot;A&amp;B&quot;&gt;\"/>",
             "<PROPERTY NAME = \"EMPTY\" VALUE = \"\"/>",  // getter wrote nothing
             "<PROPERTY NAME = \"READ-ONLY\" VALUE = \"0\"/>",
             "\n\t\t\t\t<FILE>\n\t\t\t\t\t\t<PROPERTY NAME = \"PATTERN\" VALUE = "
             "\"\"/>\n\t\t\t\t</FILE>",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("WRITE-ONLY"), std::string::npos) << "no getter: skipped";
}

TEST_F(Serialize, TooSmallBufferFailsWithTerminatedPrefix) {
    const std::string whole = Run(nullptr);
    // Every size that cuts the text must fail, not only the first cut.
    for (uint32_t size = 1; size <= whole.size(); size += 7) {
        SCOPED_TRACE(size);
        const std::string part = Run(nullptr, ENvNoMemory, size);
        EXPECT_LT(part.size(), size);
        // If a piece that did not fit were skipped and a shorter one after it still written, the
        // output would have a gap and no longer match the start of the whole text.
        EXPECT_EQ(whole.compare(0, part.size(), part), 0) << "a prefix, without holes";
    }
    // One byte more than the text, for the terminator, is the smallest size that succeeds.
    EXPECT_EQ(Run(nullptr, ENvOk, static_cast<uint32_t>(whole.size() + 1)), whole);
}

TEST_F(Serialize, MissingSubpathElementFails) {
    // The root tag is written before the path is looked up, so it remains in the buffer after the
    // failure. Callers have to go by the status, not by whether there is text.
    EXPECT_EQ(Run("NOPE", ENvDataNotFound), "\n<NORVELANT>");
    // Deeper down the failure still reaches the caller: no half document passes as whole.
    Run("CONFIG/NOPE", ENvDataNotFound);
    // The returned text is of no interest here; Run itself compares the status.
    Run("CONFIG/MODE/X", ENvMissingLevel);
}

}  // namespace
