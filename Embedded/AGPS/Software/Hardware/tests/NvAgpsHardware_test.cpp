// The front-end context's life cycle and settings: defaults at create, the
// HARDWARE property subtree, the module-wide switches and the small getters.
#include "NvAgpsHwFixture.h"

namespace {

class NvAgpsHardwareTest : public NvAgpsHwFixture {
protected:
    // Hands back the table walk's status unchecked, so that a test can also expect a refusal, as
    // for a path to a divider set that does not exist.
    NvStatus Set(const char* path, uint32_t value) {
        SNvVariant v{};
        v.type = ENvVariantU32;
        v.value.u32 = value;
        return NvPropertySetByPath(NvAgpsHwPropertyTable, path, &v, hw_);
    }
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; the
    // caller gets a number even after a failed read, and the path in the message tells which leaf
    // failed.
    uint32_t Get(const char* path) {
        SNvVariant v{};
        EXPECT_EQ(NvPropertyGetByPath(NvAgpsHwPropertyTable, path, &v, hw_, 0), 0) << path;
        EXPECT_EQ(v.type, static_cast<uint32_t>(ENvVariantU32));
        return v.value.u32;
    }
};

TEST_F(NvAgpsHardwareTest, AFreshContextHoldsTheDefaults) {
    Create();
    uint32_t hz = 0;
    ASSERT_EQ(NvAgpsHwGetClockFrequency(hw_, &hz), 0);
    EXPECT_EQ(hz, 16368000u);
    struct Case {
        const char* path;
        uint32_t value;
    };
    // Set 1 keeps set 0's ratio of N to R, 448 / 224 = 16 / 8 = 2, but has an A of its own, as set
    // 3 does. A default copied from one set to all would fail here.
    const Case cases[] = {
        {"TCXO/FREQ", 16368000}, {"TCXO/INDEX_HOPS", 0}, {"TCXO/MAX_HOPS", 0}, {"TCXO/DIV0/N", 16},
        {"TCXO/DIV0/A", 0},      {"TCXO/DIV0/R", 8},     {"TCXO/DIV0/F", 1},   {"TCXO/DIV1/N", 448},
        {"TCXO/DIV1/A", 1},      {"TCXO/DIV1/R", 224},   {"TCXO/DIV1/F", 1},   {"TCXO/DIV3/A", 3},
    };
    for (const Case& k : cases) EXPECT_EQ(Get(k.path), k.value) << k.path;
    EXPECT_EQ(hw_->firstBufferSize, 2097152u);
    EXPECT_EQ(hw_->secondBufferSize, 65536u);
    EXPECT_EQ(hw_->board, nullptr);
    // The trace starts with the clock and ends with N, A, R and F of divider set 0.
    EXPECT_TRUE(log_.Traced("a1x4,16368000,0,16,0,8,1"));
}

TEST_F(NvAgpsHardwareTest, SettersStoreWithoutRangeTests) {
    Create();
    EXPECT_EQ(Set("TCXO/DIV3/R", 200), 0);
    EXPECT_EQ(Get("TCXO/DIV3/R"), 200u);
    EXPECT_EQ(Get("TCXO/DIV2/R"), 224u) << "only set 3 changed";
    EXPECT_EQ(Set("TCXO/FREQ", 0), 0);
    EXPECT_EQ(Get("TCXO/FREQ"), 0u);
    EXPECT_EQ(Set("TCXO/INDEX_HOPS", 7), 0);
    EXPECT_EQ(Get("TCXO/INDEX_HOPS"), 7u);
    EXPECT_LT(Set("TCXO/DIV4/R", 1), 0) << "no fifth divider set";
    SNvVariant v{};
    EXPECT_LT(NvPropertyGetByPath(NvAgpsHwPropertyTable, "TCXO/RF-FREQ-LOCK", &v, hw_, 0), 0)
        << "write-only";
}

// Both switches are module-wide atomics, not fields of the context, so they outlive a destroy. A
// new context therefore does not bring back an unlocked RF frequency.
TEST_F(NvAgpsHardwareTest, ACreateClearsTheOverrunSwitchButNotTheFrequencyLock) {
    Create();
    ASSERT_EQ(Set("DISABLE-OVERRUN-INTERRUPT", 1), 0);
    ASSERT_EQ(Set("TCXO/RF-FREQ-LOCK", 1), 0);
    EXPECT_EQ(gNvAgpsHwOverrunInterruptOff.load(), 1u);
    ASSERT_EQ(NvAgpsHwDestroy(&hw_), 0);
    Create();
    EXPECT_EQ(gNvAgpsHwOverrunInterruptOff.load(), 0u);
    EXPECT_EQ(gNvAgpsHwRfFrequencyLock.load(), 1u);
}

TEST_F(NvAgpsHardwareTest, SmallGettersAndSetters) {
    Create();
    EXPECT_EQ(NvAgpsHwSetSuspended(hw_, 1), 0);
    EXPECT_EQ(hw_->suspended, 1u);
    EXPECT_EQ(NvAgpsHwInitHook(1, 2), 0);
    const char* name = nullptr;
    // -9 means that no chip is selected yet, while a null context gives -1.
    EXPECT_EQ(NvAgpsHwGetRfType(hw_, &name), -9);
    // The lookup ignores case, and the getter returns the table's spelling, not the caller's.
    EXPECT_EQ(NvAgpsHwSetRfType(hw_, "nva1400"), 0);
    ASSERT_EQ(NvAgpsHwGetRfType(hw_, &name), 0);
    EXPECT_STREQ(name, "NVA1400");
    EXPECT_EQ(NvAgpsHwSetRfType(hw_, "NVA-1400"), -9);
    EXPECT_STREQ(hw_->rfChip->name, "NVA1400") << "a refused name keeps the chip";
    EXPECT_EQ(NvAgpsHwSetRfType(nullptr, "ZELPA"), -1);
    EXPECT_EQ(NvAgpsHwGetRfType(nullptr, &name), -1);
    char text[64];
    EXPECT_EQ(NvAgpsHwGetBoardName(nullptr, text), -1);
    EXPECT_EQ(NvAgpsHwGetBoardName(hw_, nullptr), -1);
    EXPECT_EQ(NvAgpsHwSetCsLine(hw_, "GPB0"), 0);
    // B counts as 2 and each letter spans 32 lines, so GPB0 is 2 * 32 + 0 = 64.
    EXPECT_EQ(hw_->csLine, 64u);
    EXPECT_EQ(NvAgpsHwSetResetLine(hw_, "GP?1"), -35);
    EXPECT_EQ(hw_->resetLine, 0u) << "nothing is stored for a refused name";
}

}  // namespace
