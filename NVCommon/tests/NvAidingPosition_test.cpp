/*
 * Checks that a position is saved as three 32-bit integers behind a container header, and that
 * other formats are refused without leaving a file behind. The saved bytes are compared with bytes
 * built by hand.
 */
#include "NvAidingPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/AidingFileTestSupport.h"
#include "support/NvLogSinkCapture.h"

namespace {

TEST(PositionFile, KeepsTheTruncatedIntegersInAGposContainer) {
    ScratchFolder folder("position");
    const std::string path = folder.File("pos.nv");
    // The conversion drops the fraction towards zero: -1.5 becomes -1, where rounding down would
    // give -2, and 0.99 becomes 0.
    const double position[3] = {12.9, -1.5, 0.99};
    ASSERT_EQ(NvAidingPositionSave(position, path.c_str(), ENvAidingFileFormatNv, 0), ENvOk);
    const Bytes expected =
        ByteBuilder().Header("GPOS").U32(12).U32(static_cast<uint32_t>(-1)).U32(0).bytes();
    ASSERT_EQ(expected.size(), NV_GPOS_FILE_SIZE);
    EXPECT_EQ(ReadAll(path), expected);

    // Beyond 32 bits the conversion would be undefined: held at the ends.
    const double wild[3] = {1e12, -1e12, std::numeric_limits<double>::quiet_NaN()};
    ASSERT_EQ(NvAidingPositionSave(wild, path.c_str(), ENvAidingFileFormatNv, 0), ENvOk);
    EXPECT_EQ(ReadAll(path),
              ByteBuilder().Header("GPOS").U32(0x7FFFFFFF).U32(0x80000000).U32(0).bytes());
}

TEST(PositionFile, RefusesOtherFormatsWithoutWriting) {
    ScratchFolder folder("position");
    NvLogSinkCapture log;
    log.Install();
    const double position[3] = {1, 2, 3};
    struct Case {
        uint32_t format;
        NvStatus result;
        const char* text;  // null: no refusal message at all
    };
    for (const Case& c :
         {Case{ENvAidingFileFormatRaw, ENvNotSupported, "Raw binary format is not supported"},
          Case{ENvAidingFileFormatText, ENvNotSupported, "Text format is not supported"},
          Case{ENvAidingFileFormatYuma, ENvInvalidArgument, nullptr}}) {
        SCOPED_TRACE(c.format);
        // The capture keeps lines from earlier cases, and without this the unknown format would
        // find their refusal texts.
        log.lines.clear();
        const std::string path = folder.File("pos" + std::to_string(c.format));
        EXPECT_EQ(NvAidingPositionSave(position, path.c_str(), c.format, 0), c.result);
        if (c.text != nullptr) {
            EXPECT_TRUE(log.Contains(c.text));
        } else {
            EXPECT_FALSE(log.Contains("not supported"));
        }
        // The path is new for each format, so an existing file could only come from this save.
        EXPECT_FALSE(std::filesystem::exists(HostPath(path)));
    }
    EXPECT_EQ(NvAidingPositionSave(nullptr, "x", 0, 0), ENvInvalidArgument);
    EXPECT_EQ(NvAidingPositionSave(position, nullptr, 0, 0), ENvInvalidArgument);
}

}  // namespace
