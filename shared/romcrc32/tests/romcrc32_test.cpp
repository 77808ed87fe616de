/*
 * Holds the CRC to fixed values and the fast forms to the byte-wise reference, then builds on that
 * to test stamping and checking. Images are seeded random bytes stamped by StampRomHeader; the
 * tests then cut, grow or flip them and state which check has to notice. The flipped positions
 * follow from the layout: bytes 16 to 23 are in no CRC, bytes 24 to 27 are word 6, and 128 KiB
 * parts small images from large ones.
 */
#include "romcrc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failure can be repeated.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST(Crc32Table, HoldsTheReflectedPolynomialTable) {
    EXPECT_EQ(Crc32Table[0], 0u);
    EXPECT_EQ(Crc32Table[1], 0x90910101u);
    // 128 is a lone top bit: seven rounds only shift it down to 1, and the eighth brings in the
    // polynomial itself.
    EXPECT_EQ(Crc32Table[128], 0xD8018001u);
    EXPECT_EQ(Crc32Table[255], 0x7070FF00u);
}

TEST(UpdateCrc32, CheckValueOfTheNineDigits) {
    const char* digits = "123456789";
    // Nine bytes take one eight-byte step and one single step in the sliced form. The split into 4
    // and 5 below goes through single steps alone.
    EXPECT_EQ(UpdateCrc32(digits, 9, 0), 0x6EC2EDC4u);
    EXPECT_EQ(UpdateCrc32Reference(digits, 9, 0), 0x6EC2EDC4u);
    // A CRC over pieces carries the running value from one call to the next.
    EXPECT_EQ(UpdateCrc32(digits + 4, 5, UpdateCrc32(digits, 4, 0)), 0x6EC2EDC4u);
    EXPECT_EQ(UpdateCrc32Reference(digits + 4, 5, UpdateCrc32Reference(digits, 4, 0)), 0x6EC2EDC4u);
    // No data leaves the running value as it is.
    EXPECT_EQ(UpdateCrc32(digits, 0, 0x12345678u), 0x12345678u);
}

TEST(UpdateCrc32, FastFormsEqualTableFormOnEveryLengthAndAlignment) {
    // The 16 spare bytes keep the longest read inside the buffer: offset 15 plus 70000.
    const auto data = RandomBytes(70000 + 16, 1);
    std::mt19937 rng(2);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    // Chosen around the edges of the fast forms: 255 is still sliced and 256 is the first length
    // that may fold. 271 and 319 leave 15 bytes after folding, the longest tail there is, while
    // 320 leaves none.
    for (std::size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 271u, 319u, 320u, 1000u, 1023u, 4095u,
                          4096u, 65536u, 70000u})
        lengths.push_back(n);
    // Sixteen offsets put the 16-byte loads at every alignment.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n : lengths) {
            // Nonzero starts matter, because a running value that entered at the wrong place would
            // go unseen with 0.
            const uint32_t start = (n % 3 == 0) ? 0 : uint32_t(rng());
            SCOPED_TRACE(testing::Message()
                         << "offset " << offset << " length " << n << " start " << start);
            ASSERT_EQ(UpdateCrc32(data.data() + offset, n, start),
                      UpdateCrc32Reference(data.data() + offset, n, start));
        }
    }
}

TEST(RomCrc32, SkipsWords4And5AndEqualsItsReference) {
    // The 3 spare bytes leave room for the 800-byte read from offset 1 at the end.
    auto data = RandomBytes(4 * 200 + 3, 3);
    // 4, 5 and 6 words end before, inside and right after the gap, and 7 is the first count with
    // data behind it.
    for (std::size_t words : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 31u, 200u}) {
        SCOPED_TRACE(testing::Message() << words << " words");
        const uint32_t crc = RomCrc32(data.data(), words);
        EXPECT_EQ(crc, RomCrc32Reference(data.data(), words));
        // Bytes 16 to 23 are outside the CRC.
        auto changed = data;
        for (std::size_t i = 16; i < 24; ++i) changed[i] ^= 0xA5;
        EXPECT_EQ(RomCrc32(changed.data(), words), crc);
        EXPECT_EQ(RomCrc32Reference(changed.data(), words), crc);
    }
    EXPECT_EQ(RomCrc32(data.data(), 0), 0u);
    // Same as the byte-wise CRC of the words around the gap.
    uint32_t expect = UpdateCrc32Reference(data.data(), 16, 0);
    // 200 words less the first six are 194, starting at byte 24.
    expect = UpdateCrc32Reference(data.data() + 24, 4 * 194, expect);
    EXPECT_EQ(RomCrc32(data.data(), 200), expect);
    // Unaligned buffers too.
    EXPECT_EQ(RomCrc32(data.data() + 1, 200), RomCrc32Reference(data.data() + 1, 200));
}

TEST(RomVersionWord, PacksTheFirstCharacterIntoTheTopByte) {
    EXPECT_EQ(RomVersionWord("ABCD"), 0x41424344u);
    EXPECT_EQ(RomVersionWord("ABCDEF"), 0x41424344u);
    // The literal is split because B, C and D are hex digits and would be read as part of the \x
    // escape.
    EXPECT_EQ(RomVersionWord("\xE9"
                             "BCD"),
              0xE9424344u)
        << "characters count as unsigned";
    // Too short gives 0, which StampRomHeader takes as leaving word 3 alone.
    EXPECT_EQ(RomVersionWord("ABC"), 0u);

    std::vector<uint8_t> image(64, 0);
    // The packed word is 0x5F5F424E. Written low byte first, it puts N, the last character, at
    // byte 12.
    WriteRomWord(image, kRomWordVersion, RomVersionWord("__BN"));
    EXPECT_EQ(image[12], 0x4E);
    EXPECT_EQ(image[13], 0x42);
    EXPECT_EQ(image[14], 0x5F);
    EXPECT_EQ(image[15], 0x5F);
}

// The stamped words checked the way the downloaders and the diagnostics read
// them, with the reference CRC.
void ExpectStampedAsReadersCheckIt(const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after, uint32_t version,
                                   const RomStampResult& r) {
    const std::size_t size = before.size();
    ASSERT_EQ(after.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
        // Words 3 to 7 are bytes 12 to 31, the only ones stamping may touch.
        if (i < 12 || i >= kRomHeaderSize) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " is outside words 3 to 7";
        }
    }
    EXPECT_EQ(ReadRomWord(after, kRomWordVersion),
              version != 0 ? version : ReadRomWord(before, kRomWordVersion));
    EXPECT_EQ(ReadRomWord(after, kRomWordZero), 0u);
    EXPECT_EQ(ReadRomWord(after, kRomWordSize), size);
    EXPECT_EQ(ReadRomWord(after, kRomWordCrc128K), r.crc128k);

    const bool large = size > kRomSmallSize;
    // Word 4 checks as stored, no word cleared first.
    EXPECT_EQ(RomCrc32Reference(after.data(), large ? kRomSmallWords : size / 4), r.crc128k);
    if (large) {
        // A copy is cleared because the reference needs word 6 as zero, while the checks after it
        // still need the stored value.
        auto cleared = after;
        WriteRomWord(cleared, kRomWordCrcWhole, 0);
        EXPECT_EQ(RomCrc32Reference(cleared.data(), size / 4), r.crcWhole);
        EXPECT_EQ(ReadRomWord(after, kRomWordCrcWhole), r.crcWhole);
        EXPECT_EQ(RomWholeFileCrc(after), r.crcWhole);
        EXPECT_NE(r.crc128k, r.crcWhole) << "word 4 covers word 6 filled in";
    } else {
        EXPECT_EQ(r.crcWhole, 0u);
        EXPECT_EQ(ReadRomWord(after, kRomWordCrcWhole), ReadRomWord(before, kRomWordCrcWhole));
    }
}

TEST(StampRomHeader, FillsTheWordsForSmallAndLargeFiles) {
    struct Case {
        std::size_t size;
        uint32_t version;
    };
    // kRomSmallSize + 1 is already large, yet size / 4 is still 32768 words. Both its CRCs
    // therefore run over the same words and differ only through word 6, zero in one and filled in
    // for the other.
    const Case cases[] = {
        {32, kRomDefaultVersion},
        {35, RomVersionWord("ABCD")},         // last bytes in no CRC
        {1000, 0},                            // zero version keeps word 3
        {kRomSmallSize, kRomDefaultVersion},  // exactly 128 KiB counts as small
        {kRomSmallSize + 1, kRomDefaultVersion},
        {kRomSmallSize + 4, RomVersionWord("__BN")},
        {300003, kRomDefaultVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " version " << c.version);
        const auto before = RandomBytes(c.size, uint32_t(c.size));
        auto image = before;
        RomStampResult r;
        ASSERT_TRUE(StampRomHeader(image, c.version, &r));
        ExpectStampedAsReadersCheckIt(before, image, c.version, r);

        // Stamping again gives the same bytes.
        auto again = image;
        RomStampResult r2;
        // This holds because each header word is outside the CRC, cleared before it or rewritten
        // with the same value.
        ASSERT_TRUE(StampRomHeader(again, c.version, &r2));
        EXPECT_EQ(again, image);
        EXPECT_EQ(r2.crc128k, r.crc128k);
        EXPECT_EQ(r2.crcWhole, r.crcWhole);
    }
}

TEST(StampRomHeader, LastPartialWordIsInNoCrc) {
    auto image = RandomBytes(kRomSmallSize + 3, 7);
    auto other = image;
    // Byte 131074 lies past the last whole word, which ends at byte 131071.
    other.back() ^= 0xFF;
    RomStampResult a, b;
    ASSERT_TRUE(StampRomHeader(image, 0, &a));
    ASSERT_TRUE(StampRomHeader(other, 0, &b));
    EXPECT_EQ(a.crc128k, b.crc128k);
    EXPECT_EQ(a.crcWhole, b.crcWhole);
}

TEST(StampRomHeader, Word6OfALargeFileEntersWord4Only) {
    auto image = RandomBytes(kRomSmallSize + 100, 8);
    ASSERT_TRUE(StampRomHeader(image, 0, nullptr));
    const uint32_t whole = RomWholeFileCrc(image);
    const uint32_t first = RomCrc32(image.data(), kRomSmallWords);
    // Byte 25 is in word 6. The whole-image CRC takes that word as zero and cannot change, while
    // the CRC behind word 4 reads it as stored.
    image[25] ^= 0x01;
    EXPECT_EQ(RomWholeFileCrc(image), whole);
    EXPECT_NE(RomCrc32(image.data(), kRomSmallWords), first);
}

TEST(StampRomHeader, RefusesAnImageShorterThanTheHeader) {
    const auto before = RandomBytes(31, 9);
    auto image = before;
    // 31 bytes is one short of the header. The refusal must come before any write, as the next
    // line checks; the empty span has no bytes at all.
    EXPECT_FALSE(StampRomHeader(image, kRomDefaultVersion, nullptr));
    EXPECT_EQ(image, before);
    EXPECT_FALSE(StampRomHeader(std::span<uint8_t>(), kRomDefaultVersion, nullptr));
}

TEST(RomCheckWord4, PassesEveryStampedSizeAndFailsAChangedByte) {
    const std::size_t sizes[] = {32,        35, 4096, 200000 / 4, kRomSmallSize, kRomSmallSize + 1,
                                 200 * 1024};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        auto image = RandomBytes(size, uint32_t(size) + 1);
        ASSERT_TRUE(StampRomHeader(image, kRomDefaultVersion, nullptr));
        uint32_t crc = 0;
        EXPECT_TRUE(RomCheckWord4(image, size, &crc));
        EXPECT_EQ(crc, ReadRomWord(image, kRomWordCrc128K));
        // A reader holds only the first 128 KiB of a large image.
        const std::size_t head = std::min(size, kRomSmallSize);
        EXPECT_TRUE(RomCheckWord4(std::span<const uint8_t>(image).first(head), size));
        // The last covered word, and (for a small file) nothing after it.
        const std::size_t lastCovered = head / 4 * 4 - 1;
        image[lastCovered] ^= 0x40;
        EXPECT_FALSE(RomCheckWord4(image, size));
        // Flips the bit back, so that the change in word 5 is tested alone.
        image[lastCovered] ^= 0x40;
        image[20] ^= 0x01;  // word 5 is in no CRC
        EXPECT_TRUE(RomCheckWord4(image, size));
    }
}

TEST(RomCheckWord4, FailsWhatIsTooShortToCheck) {
    auto image = RandomBytes(64, 3);
    ASSERT_TRUE(StampRomHeader(image, 0, nullptr));
    EXPECT_FALSE(RomCheckWord4(std::span<const uint8_t>(image).first(31), 31))
        << "shorter than the header";
    // The announced size decides how much is needed: 64 bytes are covered and 40 are there.
    EXPECT_FALSE(RomCheckWord4(std::span<const uint8_t>(image).first(40), 64))
        << "head shorter than the size";
    EXPECT_FALSE(RomCheckWord4({}, 0));
}

// Images a reader must refuse although word 4 passes: cut short past 128 KiB,
// grown, or changed past 128 KiB; and pieces of any size give one verdict.
TEST(RomStampCheck, EveryStampedWordIsChecked) {
    const std::size_t large = 200 * 1024;
    auto stamped = RandomBytes(large, 31);
    ASSERT_TRUE(StampRomHeader(stamped, kRomDefaultVersion, nullptr));
    auto small = RandomBytes(40000, 32);
    ASSERT_TRUE(StampRomHeader(small, kRomDefaultVersion, nullptr));
    auto changedLate = stamped;
    // Byte 204797 belongs to the word at 204796 to 204799.
    changedLate[large - 3] ^= 0x10;  // in the last whole word, past 128 KiB
    auto tail = stamped;
    tail[large - 1] ^= 0x10;  // large % 4 == 0: the last byte is in the whole CRC
    auto grown = stamped;
    grown.resize(large + 4096, 0xFF);
    auto smallCut = small;
    smallCut.resize(30000);
    auto word6 = stamped;
    word6[25] ^= 1;  // word 6 enters word 4 too
    // word4Passes records what RomCheckWord4 alone would say. Where it is true beside a fault,
    // only the size word or word 6 shows the damage. The small cut image fails both ways but is
    // reported as kSizeWord, since the size is compared first.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        RomStampFault fault;
        bool word4Passes;
    } cases[] = {
        {"as stamped", stamped, RomStampFault::kNone, true},
        {"small, as stamped", small, RomStampFault::kNone, true},
        {"cut to 150 KiB", std::vector<uint8_t>(stamped.begin(), stamped.begin() + 150 * 1024),
         RomStampFault::kSizeWord, true},
        {"grown by a page", grown, RomStampFault::kSizeWord, true},
        {"a byte changed past 128 KiB", changedLate, RomStampFault::kCrcWhole, true},
        {"the last byte changed", tail, RomStampFault::kCrcWhole, true},
        {"small, cut", smallCut, RomStampFault::kSizeWord, false},
        {"word 6 changed", word6, RomStampFault::kCrc128K, false},
        {"shorter than the header", RandomBytes(31, 1), RomStampFault::kTooShort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RomCheckWord4(c.image, c.image.size()), c.word4Passes);
        EXPECT_EQ(RomCheckStamp(c.image), c.fault);
        // Single bytes split every header word. Pieces of 7 cross word edges: the third holds
        // bytes 14 to 20, which are the end of word 3, all of word 4 and the first byte of word 5.
        // 4096 holds the header whole.
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            RomStampCheck check(c.image.size());
            for (std::size_t at = 0; at < c.image.size(); at += piece)
                check.Update(c.image.data() + at, std::min(piece, c.image.size() - at));
            EXPECT_EQ(check.Finish(), c.fault) << "pieces of " << piece;
        }
    }
}

TEST(RomStampCheck, TextsNameWhatDiffers) {
    auto image = RandomBytes(200 * 1024, 33);
    ASSERT_TRUE(StampRomHeader(image, kRomDefaultVersion, nullptr));
    // Announces 153600 bytes while the size word still says 200 * 1024 = 204800.
    RomStampCheck cut(150 * 1024);
    cut.Update(image.data(), 150 * 1024);
    const RomStampFault fault = cut.Finish();
    EXPECT_EQ(RomStampFaultText(cut, fault),
              "the stamp's size word says 204800 bytes, the image holds 153600");
    RomStampCheck unfinished(image.size());
    unfinished.Update(image.data(), 1000);
    // Finish runs before the body of RomStampFaultText, which gets the object by reference and so
    // sees its results. The 1000 bytes include the header but not the whole image.
    EXPECT_EQ(RomStampFaultText(unfinished, unfinished.Finish()),
              "only 1000 of the image's 204800 bytes could be read");
    RomStampCheck whole(image.size());
    whole.Update(image.data(), image.size());
    EXPECT_EQ(RomStampFaultText(whole, whole.Finish()), "");
}

}  // namespace
