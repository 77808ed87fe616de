/*
 * Calls property callbacks directly, with no property tree around them. A table of version getters
 * must each return a fixed text, while the setter and getter for the TCP server flag run against
 * the shared sink table, first without and then with a sink named TCP. The second test puts its
 * own sink into slot 1, so it has to restore the old pointer before it ends.
 */
#include "NvVersionProperties.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/NvLogSinkCapture.h"

namespace {

TEST(NvVersionProperties, Texts) {
    struct Case {
        NvPropertyGetter getter;
        const char* text;
    };
    const Case cases[] = {
        {NvPropertyVersionGet, "1.8.3"},
        {NvPropertyBuildGet, "3685"},
        {NvPropertyDateGet, "25/01/2010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SNvVariant out{};
        // Starting from a different type proves that the getter sets the type itself.
        out.type = ENvVariantU32;
        ASSERT_EQ(c.getter(nullptr, nullptr, &out, nullptr, 0, 0), ENvOk);
        EXPECT_EQ(out.type, ENvVariantText);
        EXPECT_STREQ(out.value.text, c.text);
    }
}

TEST(NvLogReporterTcpServer, ActsOnlyOnASinkNamedTcp) {
    NvLogSinkCapture log;
    log.Install();
    SNvVariant value{};
    value.type = ENvVariantBool;
    value.value.b = 1;
    // Only the capture sink is there: "CAPTURE" orders before "TCP", -51.
    EXPECT_EQ(NvLogReporterTcpServerSet(nullptr, "SERVER", &value, nullptr, 0, 0), ENvSmaller);
    SNvVariant out{};
    EXPECT_EQ(NvLogReporterTcpServerGet(nullptr, nullptr, &out, nullptr, 0, 0), ENvSmaller);
    EXPECT_EQ(out.value.b, 0u) << "nothing changed";

    SNvLogSink tcp{};
    std::strcpy(tcp.name, "TCP");
    tcp.flags = NVLOG_SINK_ENABLED;
    // The sink lives on this test's stack, so the displaced pointer is kept; without the restore
    // at the end the table would point at a dead object.
    SNvLogSink* const kept = NvLogGetSettings()->sinks[1].exchange(&tcp);
    EXPECT_EQ(NvLogReporterTcpServerSet(nullptr, "SERVER", &value, nullptr, 0, 0), ENvOk);
    EXPECT_EQ(tcp.flags.load(), NVLOG_SINK_ENABLED | kNvLogSinkServerFlag);
    EXPECT_EQ(NvLogReporterTcpServerGet(nullptr, nullptr, &out, nullptr, 0, 0), ENvOk);
    EXPECT_EQ(out.value.b, 1u);
    value.value.b = 2;  // only 1 sets the flag
    EXPECT_EQ(NvLogReporterTcpServerSet(nullptr, "SERVER", &value, nullptr, 0, 0), ENvOk);
    EXPECT_EQ(tcp.flags.load(), NVLOG_SINK_ENABLED);
    NvLogGetSettings()->sinks[1] = kept;  // closed with the others at shutdown
}

}  // namespace
