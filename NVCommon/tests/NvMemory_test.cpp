/*
 * Checks the block allocator and the raw memory operations beneath it by their return codes and by
 * what they leave in the caller's variables. A block is allocated and freed through the address of
 * its pointer, and the free resets that pointer to null, so a repeat is answered with an error.
 * Contiguous blocks also come with a bus address, from which NvOsPhysicalResolve must lead back to
 * the same memory.
 */
#include "NvMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "NvOsSystemServices.h"

TEST(NvMemory, AllocateIsZeroFilledAndFreeClearsPointer) {
    uint8_t* block = nullptr;
    ASSERT_EQ(
        NvMemoryAllocate(reinterpret_cast<void**>(&block), 64, "Test", "block", __FILE__, __LINE__),
        0);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
    // The free wants the address of a void pointer, hence this copy; block keeps the stale address
    // and must not be used after the free.
    void* p = block;
    EXPECT_EQ(NvMemoryFree(&p, __FILE__, __LINE__), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(NvMemoryFree(&p, __FILE__, __LINE__), -11);  // second free of the same pointer
    EXPECT_EQ(NvMemoryFree(nullptr, __FILE__, __LINE__), -1);
    EXPECT_EQ(NvMemoryAllocate(nullptr, 4, "Test", "b", __FILE__, __LINE__), -1);
}

TEST(NvMemory, RefusedAllocationsGiveMinus5AndNullPointer) {
    // Starting from a non-null value lets the check below prove that a refused call still writes
    // the pointer.
    void* p = reinterpret_cast<void*>(0x1);
    NvOsMemInjectFailures(1);
    EXPECT_EQ(NvMemoryAllocate(&p, 16, "Test", "b", __FILE__, __LINE__), -5);
    EXPECT_EQ(p, nullptr);
    uint32_t bus = 7;
    NvOsMemInjectFailures(1);
    EXPECT_EQ(NvMemoryAllocatePhysical(&p, 16, &bus, "Test", "b", __FILE__, __LINE__), -5);
    EXPECT_EQ(p, nullptr);
    // The injection setting outlives this test, so it is switched off for those that follow.
    NvOsMemInjectFailures(0);
}

TEST(NvMemory, ContiguousBlocksResolveByBusAddress) {
    void* a = nullptr;
    void* b = nullptr;
    uint32_t bus_a = 0, bus_b = 0;
    ASSERT_EQ(NvMemoryAllocatePhysical(&a, 10000, &bus_a, "HW", "snap", __FILE__, __LINE__), 0);
    ASSERT_EQ(NvMemoryAllocatePhysical(&b, 100, &bus_b, "HW", "snap", __FILE__, __LINE__), 0);
    EXPECT_NE(bus_a, 0u);
    EXPECT_NE(bus_a, bus_b);
    const uint8_t* bytes = static_cast<uint8_t*>(a);
    // Eleven probes, at offsets 0, 997 and so on up to 9970, spread the zero check over the block.
    for (int i = 0; i < 10000; i += 997) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(NvOsPhysicalResolve(bus_a, 10000), a);
    EXPECT_EQ(NvOsPhysicalResolve(bus_a + 100, 16), static_cast<uint8_t*>(a) + 100);
    // 9990 + 11 = 10001, one byte more than was allocated: a range must fit whole or nothing is
    // returned.
    EXPECT_EQ(NvOsPhysicalResolve(bus_a + 9990, 11), nullptr);  // runs past the block
    EXPECT_EQ(NvOsPhysicalResolve(bus_b, 100), b);
    EXPECT_EQ(NvOsPhysicalResolve(bus_a - 1, 1), nullptr);

    EXPECT_EQ(NvMemoryFreePhysical(&a, bus_a, __FILE__, __LINE__), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(NvOsPhysicalResolve(bus_a, 1), nullptr);
    // The first free has already set a to null, so -11 is the answer to an empty pointer, as on
    // the heap side.
    EXPECT_EQ(NvMemoryFreePhysical(&a, bus_a, __FILE__, __LINE__), -11);
    EXPECT_EQ(NvMemoryFreePhysical(&b, bus_b, __FILE__, __LINE__), 0);
}

TEST(NvMemory, SetCopyZeroEdgeCases) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t b[8] = {};
    EXPECT_EQ(NvMemorySet(nullptr, 0, 0), -1);
    EXPECT_EQ(NvMemoryZero(nullptr, 0), -1);  // null is refused whatever the count
    EXPECT_EQ(NvMemoryCopy(nullptr, a, 4), -1);
    EXPECT_EQ(NvMemoryCopy(b, nullptr, 4), -1);
    EXPECT_EQ(NvMemorySet(a, 0xAA, 0), 0);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(NvMemoryCopy(a, a, 8), 0);  // same region: nothing
    EXPECT_EQ(NvMemoryCopy(b, a, 8), 0);
    EXPECT_EQ(memcmp(a, b, 8), 0);
    // Three bytes are set, so b[3] must still hold the 4 copied from a.
    EXPECT_EQ(NvMemorySet(b, 0x5A, 3), 0);
    EXPECT_EQ(b[2], 0x5A);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(NvMemoryZero(b, 8), 0);
    EXPECT_EQ(b[7], 0);
    // A size that is negative as a signed 32-bit value would fault: refused as -5.
    EXPECT_EQ(NvMemorySet(b, 0, 0xFFFFFFF0u), -5);
    // 0x80000000 is the smallest size with the sign bit set, the lower edge of the refused range.
    EXPECT_EQ(NvMemoryCopy(b, a, 0x80000000u), -5);
}

TEST(NvOsMemory, FaultsThatCanBeSeenAreMinus5) {
    uint8_t a[4] = {};
    // At this lower layer a null pointer with a count gives -5 instead of -1, and a count of 0
    // succeeds even with a null source.
    EXPECT_EQ(NvOsMemSet(nullptr, 0, 4), -5);
    EXPECT_EQ(NvOsMemCopy(nullptr, a, 4), -5);
    EXPECT_EQ(NvOsMemCopy(a, nullptr, 4), -5);
    EXPECT_EQ(NvOsMemCopy(a, nullptr, 0), 0);
}
