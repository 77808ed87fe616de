// The exported interface: argument checks, the wait for termination, the
// version texts and the symbols the shared library makes visible.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <set>
#include <string>

#include "NvEngineFixture.h"

namespace {

// Engine tests share the fixture's engine_ handle. Each test that needs an engine fills it through
// NvGpsCreate first, and Context() then gives a view of internal state that the exported calls
// don't return. The version and library tests further down use plain TEST because they need no
// engine.
class NvGpsApiTest : public NvEngineFixture {};

// The calls run while the array is being initialised, in row order, so the loop only compares
// stored results. Handles are refused in two forms: &null is a valid address that holds a null
// handle, while nullptr is no address at all.
TEST_F(NvGpsApiTest, NullAndBadArgumentsAreRefusedBeforeAnythingHappens) {
    void* null = nullptr;
    // A real variant and a real buffer are passed so that the null handle is the only thing wrong
    // in those rows.
    SNvVariant v{};
    const char data[192] = {};
    struct Case {
        const char* what;
        int32_t status;
        int32_t expected;
    } cases[] = {
        {"Create(NULL)", NvGpsCreate(nullptr), -1},
        {"Stop of a null handle", NvGpsStop(&null), -1},
        {"Stop(NULL)", NvGpsStop(nullptr), -1},
        {"Suspend of a null handle", NvGpsSuspend(&null), -1},
        {"Config(NULL)", NvGpsConfig(nullptr, nullptr), -1},
        {"RootSet(NULL)", NvGpsRootSet(nullptr, "\\x\\"), -1},
        {"SetHandle(NULL)", NvGpsSetHandle(nullptr, nullptr), -1},
        {"Start(NULL)", NvGpsStart(nullptr, nullptr), -1},
        {"Resume(NULL)", NvGpsResume(nullptr, nullptr), -1},
        {"PropertySet(NULL)", NvGpsPropertySet(nullptr, "CONFIG/MAX-SPEED", &v), -1},
        {"PropertyGet(NULL)", NvGpsPropertyGet(nullptr, "CONFIG/MAX-SPEED", &v), -1},
        {"PropertySetXML(NULL)", NvGpsPropertySetXML(nullptr, "<NORVELANT/>", 12), -1},
        {"AidingUpdate(NULL)", NvGpsAidingUpdate(nullptr, data, sizeof data, 1), -1},
        {"AidingUpdateComplete(NULL)", NvGpsAidingUpdateComplete(nullptr), -1},
        {"WaitTerminate(NULL)", NvGpsWaitTerminate(nullptr, 0), -1},
        {"ContextRegister null key", NvGpsContextRegister(nullptr, data), -1},
        {"ContextRegister null pointer", NvGpsContextRegister("PATH", nullptr), -1},
        {"ContextRegister 17-character key", NvGpsContextRegister("ABCDEFGHIJKLMNOPQ", data), -1},
        {"LogPortSet", NvGpsLogPortSet(3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, c.expected);
    }
}

TEST_F(NvGpsApiTest, ChecksOnACreatedEngine) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    ASSERT_NE(engine_, nullptr);
    const char data[192] = {};
    // Each refusal here has a live handle, so the code returned comes from the other arguments: -2
    // for the type, -1 for a null pointer, -27 for a zero length.
    EXPECT_EQ(NvGpsAidingUpdate(engine_, data, sizeof data, 3), -2) << "only types 1 and 2 exist";
    EXPECT_EQ(NvGpsAidingUpdate(engine_, nullptr, 0, 1), -1);
    EXPECT_EQ(NvGpsPropertySetXML(engine_, "<NORVELANT/>", 0), -27);
    EXPECT_EQ(NvGpsPropertySetXML(engine_, nullptr, 12), -1);
    EXPECT_EQ(NvGpsRootSet(engine_, nullptr), -1);
    EXPECT_EQ(NvGpsConfig(engine_, nullptr), 0) << "no configuration file anywhere is no failure";
    // The test object's address is just a distinctive pointer; the context must hold the same
    // value afterwards.
    EXPECT_EQ(NvGpsSetHandle(engine_, this), 0);
    EXPECT_EQ(Context()->userHandle, this);
    EXPECT_EQ(NvGpsAidingUpdateComplete(engine_), 0);
}

TEST_F(NvGpsApiTest, PropertiesByPathAndAsXml) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvVariant v{};
    v.type = ENvVariantU32;
    v.value.u32 = 42;
    ASSERT_EQ(NvGpsPropertySet(engine_, "CONFIG/MAX-SPEED", &v), 0);
    // Reading back into a second variant keeps the 42 in v from passing for a stored value.
    SNvVariant out{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "CONFIG/MAX-SPEED", &out), 0);
    EXPECT_EQ(out.value.u32, 42u);
    EXPECT_EQ(NvGpsPropertySet(engine_, "SYSTEM/ID", &v), -21) << "read-only";
    EXPECT_EQ(NvGpsPropertySet(engine_, "CONFIG/MAX-SPEED/X", &v), -20) << "a path through a leaf";

    const std::string xml =
        ConfigXml(Property("MAX-SPEED", "77") + Property("NAV/POS-DELAY-MS", "600"));
    // The length counts: the text after it is not read.
    EXPECT_EQ(
        NvGpsPropertySetXML(engine_, (xml + "garbage").c_str(), static_cast<uint32_t>(xml.size())),
        0);
    // out still holds 42 from the earlier read, so 77 can only come from the XML.
    ASSERT_EQ(NvGpsPropertyGet(engine_, "CONFIG/MAX-SPEED", &out), 0);
    EXPECT_EQ(out.value.u32, 77u);
    EXPECT_EQ(Context()->pending.posDelayMs, 600);
    // 19 is the full length of the text (11 + 8 characters), so it is refused for its unclosed
    // elements and not for being cut short.
    EXPECT_LT(NvGpsPropertySetXML(engine_, "<NORVELANT><CONFIG>", 19), 0)
        << "a broken text is refused whole";
}

TEST_F(NvGpsApiTest, WaitTerminatePollsUntilTheTerminatedBit) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    struct Case {
        // The counts below imply a step of 100 microseconds: 1000 / 100 = 10 polls. 1 and 49 would
        // divide to zero, yet still get one poll. Only the result -15 is checked, not the number
        // of polls or the time taken.
        uint32_t timeoutUs;
        const char* why;
    } cases[] = {
        {1, "below one poll step: still one poll"},
        {49, "below one poll step: still one poll"},
        {1000, "ten polls"},
        {100000, "a thousand polls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(NvGpsWaitTerminate(engine_, c.timeoutUs), -15);
    }
    // Sets the bit by hand, leaving the other state bits alone. It must precede the call with
    // timeout 0, which has no limit to end it.
    Context()->engineState.fetch_or(ENvEngineTerminated);
    EXPECT_EQ(NvGpsWaitTerminate(engine_, 1), 0);
    EXPECT_EQ(NvGpsWaitTerminate(engine_, 0), 0) << "no limit, and the bit is set";
}

TEST_F(NvGpsApiTest, WaitTerminateWithoutLimitReturnsWhenStopSetsTheBit) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    ASSERT_EQ(NvGpsStart(engine_, nullptr), 0);
    // Starts at a value other than the expected 0, so the final check proves that the waiter
    // stored its result.
    int32_t waited = 1;
    std::thread waiter([&] { waited = NvGpsWaitTerminate(engine_, 0); });
    // Stop gets the address of a copy, because the waiter reads engine_ by reference and may do so
    // at any moment until the join. For the same reason engine_ is cleared only after it.
    void* engine = engine_;
    ASSERT_EQ(NvGpsStop(&engine), 0);
    waiter.join();
    engine_ = nullptr;
    EXPECT_EQ(waited, 0);
}

TEST(NvGpsVersionTest, TextsComeFromTheCoreBuildRecord) {
    // The whole text is compared, so a changed version or build time must be changed here too.
    EXPECT_STREQ(GpsVersion, "V1.8.3@Tavo (3685)");
    EXPECT_STREQ(GpsBuildTime, "25/01/2010 12:08:58");
}

TEST(NvGpsLibraryTest, OnlyTheExportsAreVisible) {
    const std::string library =
        std::string(NV_BINARY_DIR) + "/Embedded/AGPS/Software/libsatengine.so";
    // -D with --defined-only lists the dynamic symbols the library itself provides, leaving out
    // those it imports. Error output joins the same pipe.
    FILE* pipe = popen(("nm -D --defined-only " + library + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], kind[8], name[400];
        // Keeps lines with three fields: address, kind and name. Each width is one less than its
        // buffer, leaving room for the terminating zero.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) symbols.insert(name);
    }
    // Checked after reading to the end and before any comparison, so a failed nm isn't reported as
    // a list of missing exports.
    ASSERT_EQ(pclose(pipe), 0) << "nm failed on " << library;
    const std::set<std::string> exports = {
        "GpsBuildTime",        "GpsVersion",
        "NvGpsAidingUpdate",   "NvGpsAidingUpdateComplete",
        "NvGpsConfig",         "NvGpsContextRegister",
        "NvGpsCreate",         "NvGpsLogPortSet",
        "NvGpsPropertyGet",    "NvGpsPropertySet",
        "NvGpsPropertySetXML", "NvGpsResume",
        "NvGpsRootSet",        "NvGpsSetHandle",
        "NvGpsStart",          "NvGpsStop",
        "NvGpsSuspend",        "NvGpsWaitTerminate",
    };
    for (const std::string& name : exports)
        EXPECT_TRUE(symbols.count(name)) << name << " is not exported";
    // The reverse check catches symbols that leak out. rfind with position 0 can match only at the
    // start, so it acts as a prefix test.
    for (const std::string& name : symbols) {
        // The virtual-port entry points, the Linux host's set-up calls and
        // the simulated capture board's choice are exports of their own.
        if (name.rfind("NvGpsVirtualCom", 0) == 0 || name.rfind("NvGpsHost", 0) == 0 ||
            name.rfind("NvGpsCaptureSim", 0) == 0) {
            continue;
        }
        EXPECT_TRUE(exports.count(name)) << name << " is visible but not an export";
    }
}

}  // namespace
