// The FILE protocol's per-message work: which saver and loader each key uses.
#include "NvCommFileAiding.h"

#include <gtest/gtest.h>

#include <cstring>

#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingPosition.h"
#include "NvAidingTlm.h"
#include "NvCommProtocolFileName.h"
#include "NvMemory.h"
#include "support/AidingFileTestSupport.h"

namespace {

// Holds the block that a load hands back and the key to answer under. TearDown frees whatever a
// test leaves behind, even when a failed ASSERT ends the body early. Tests that load several times
// free between loads, since they reuse the same pointer.
class FileAiding : public ::testing::Test {
protected:
    void TearDown() override {
        if (block != nullptr) NvMemoryFree(&block, __FILE__, __LINE__);
    }
    ScratchFolder folder{"file-aiding"};
    void* block = nullptr;
    uint16_t dataKey = 0;
};

// Saves one whole payload per key and compares the file size with the constant for its format. One
// filled entry per collection is enough, as the expected size does not depend on the entry count.
// Where there is a header, bytes 4 to 7 hold the kind, after NV and the two-letter mark.
TEST_F(FileAiding, EachDataKeySavesItsKindInItsFormat) {
    SNvEphemerisCollection eph{};
    eph.ephemeris[5].svId = 5;
    eph.ephemeris[5].week = 2190;
    SNvAlmanacCollection alm{};
    alm.almanac[3].svId = 3;
    SNvIonosphere iono{2190, 1, {1, 2, 3, 4}, {5, 6, 7, 8}};
    SNvTlmCollection tlm{};
    tlm.entries[0].svId = 1;
    SNvBitsRecord bits{};
    bits.satMask = 1;
    double position[3] = {1.5, 2.5, 3.5};
    struct Case {
        uint32_t key;
        void* data;
        size_t size;
        const char* kind;  // null: raw body, no header
    };
    const Case cases[] = {
        {1, &eph, NV_EPHE_FILE_SIZE, "EPHE"},    {2, &alm, NV_ALMN_FILE_SIZE, "ALMN"},
        {6, &iono, NV_IONO_FILE_SIZE, "IONO"},   {9, &tlm, NV_TLM_FILE_SIZE, "TLM_"},
        {15, &bits, NV_BITS_BODY_SIZE, nullptr}, {4, position, NV_GPOS_FILE_SIZE, "GPOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string path = folder.File("k" + std::to_string(c.key));
        const SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, c.data};
        ASSERT_EQ(NvCommFileSaveAidingTo(path.c_str(), c.key, &payload), ENvOk);
        const Bytes written = ReadAll(path);
        ASSERT_EQ(written.size(), c.size);
        if (c.kind != nullptr) {
            EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 8), c.kind);
        }
    }
    // One-entry updates are not saved; POSITION is saved whatever the update type.
    const SNvAidingPayload one{NV_AIDING_SET_ONE, 1, &eph};
    // The save reports success although it stores nothing, so ENvOk alone does not prove that data
    // reached the file.
    EXPECT_EQ(NvCommFileSaveAidingTo(folder.File("one").c_str(), 1, &one), ENvOk);
    EXPECT_TRUE(ReadAll(folder.File("one")).empty());
    const SNvAidingPayload pos{NV_AIDING_SET_ONE, 1, position};
    EXPECT_EQ(NvCommFileSaveAidingTo(folder.File("pos").c_str(), 4, &pos), ENvOk);
    EXPECT_EQ(ReadAll(folder.File("pos")).size(), NV_GPOS_FILE_SIZE);
    // The payload is the one just accepted under key 4, so the refusal comes from key 3 alone.
    EXPECT_EQ(NvCommFileSaveAidingTo(folder.File("time").c_str(), 3, &pos), ENvNotSupported);
}

// The data key is not simply the request key without its top bit: 0x801E gives 0x1E = 30, but
// 0x8018 gives 1 and 0x801C gives 9.
TEST_F(FileAiding, RequestKeysLoadTheirKindAndAnswerUnderTheDataKey) {
    SNvEphemerisCollection eph{};
    eph.ephemeris[5].svId = 5;
    eph.ephemeris[5].week = 2190;
    eph.count = 1;
    const std::string ephPath = folder.File("eph.nv");
    ASSERT_EQ(NvAidingEphemerisSave(&eph, ephPath.c_str(), ENvAidingFileFormatNv), ENvOk);
    // Ephemeris ignores FILE-TYPE: TEXT would refuse it.
    ASSERT_EQ(
        NvCommFileLoadAidingFrom(ephPath.c_str(), ENvCommFileTypeText, 0x8018, &block, &dataKey),
        ENvOk);
    EXPECT_EQ(dataKey, 1);
    EXPECT_EQ(static_cast<SNvEphemerisCollection*>(block)->ephemeris[5].svId, 5);
    NvMemoryFree(&block, __FILE__, __LINE__);

    SNvAlmanacCollection alm{};
    // The last value, 10, is the one the af1 check looks for after the load.
    alm.almanac[3] = SNvAlmanacEntry{3, 0, 2190, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::string almPath = folder.File("alm.raw");
    ASSERT_EQ(NvAidingAlmanacSave(&alm, almPath.c_str(), ENvAidingFileFormatRaw), ENvOk);
    ASSERT_EQ(
        NvCommFileLoadAidingFrom(almPath.c_str(), ENvCommFileTypeBinary, 0x801E, &block, &dataKey),
        ENvOk);
    EXPECT_EQ(dataKey, 30) << "HCA answers as HCA";
    EXPECT_EQ(static_cast<SNvAlmanacCollection*>(block)->almanac[3].af1, 10);
    NvMemoryFree(&block, __FILE__, __LINE__);

    // YUMA reaches the almanac loader as format 4, which it does not read.
    EXPECT_EQ(
        NvCommFileLoadAidingFrom(almPath.c_str(), ENvCommFileTypeYuma, 0x8002, &block, &dataKey),
        ENvInvalidArgument);
    // A load that fails on the format can still hand back a block, so the caller must free it
    // after an error too.
    EXPECT_NE(block, nullptr);
    NvMemoryFree(&block, __FILE__, __LINE__);
    EXPECT_EQ(NvCommFileLoadAidingFrom(almPath.c_str(), 8, 0x8002, &block, &dataKey),
              ENvNotSupported);
    NvMemoryFree(&block, __FILE__, __LINE__);

    EXPECT_EQ(
        NvCommFileLoadAidingFrom(almPath.c_str(), ENvCommFileTypeNv, 0x8003, &block, &dataKey),
        ENvNotSupported)
        << "TIME has no file";
    EXPECT_EQ(block, nullptr);

    // The key is filled in although the load fails. Any block left by this call is released in
    // TearDown.
    EXPECT_EQ(NvCommFileLoadAidingFrom(folder.File("missing").c_str(), ENvCommFileTypeNv, 0x801C,
                                       &block, &dataKey),
              ENvFileNotFound);
    EXPECT_EQ(dataKey, 9);
}

}  // namespace
