/*
 * Drives the NAND disk mostly through the OS layer's device calls rather than through its own
 * entry points. The fixture opens a store under a scratch device root, activates the disk as a
 * device and opens it; the tests then send packed little-endian records, with data buffers named
 * by 32-bit bus addresses. Each result is judged from up to three sides: the platform error, the
 * bytes in the store's files and the disk's own request log. Store, activation and open must come
 * in that order, and the teardown undoes the last two in reverse. The boot loader tests add images
 * and UTF-16 paths on top of the same fixture.
 */
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>

#include "NandDisk.h"
#include "NvOsSystemServices.h"
#include "romcrc32.h"
#include "support/DeviceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Returns what the file really holds from the offset on, cut to the bytes read. A missing file
// gives an empty vector, so asking for 1 MiB of a 200 KiB file and comparing it with the image
// also shows that nothing follows the image.
std::vector<uint8_t> ReadBytes(const fs::path& path, uint64_t offset, size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> data(size);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
    data.resize(size_t(in.gcount()));
    return data;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next request already finds the bytes in the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> Record(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> r;
    // Lowest byte first: the word 0x1234 becomes 34 12 00 00. Three words thus make the 12-byte
    // page record, four the 16-byte hidden record.
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) r.push_back(uint8_t(w >> (8 * k)));
    return r;
}

// A block the driver reaches by its 32-bit address, as the page's buffers.
class BusBuffer {
public:
    explicit BusBuffer(uint32_t size) : size_(size) {
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_EQ(NvOsPhysicalAlloc(&block_, size, &address_), ENvOk);
    }
    ~BusBuffer() { NvOsPhysicalFree(block_, address_); }
    uint8_t* data() { return static_cast<uint8_t*>(block_); }
    uint32_t address() const { return address_; }
    void Fill(uint8_t seed) {
        // The step 7 is odd, so 256 bytes in a row take 256 different values. Fill(1) starts 1, 8,
        // 15.
        for (uint32_t i = 0; i < size_; ++i) data()[i] = uint8_t(seed + i * 7);
    }

private:
    void* block_ = nullptr;
    uint32_t address_ = 0;
    uint32_t size_;
};

class NandDiskTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so the tests can rely on an open device. The
    // default folder depends on the device root, which the member root_ has put in place before
    // this runs.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(disk_.OpenStore(NandDisk::DefaultStoreFolder(), &error)) << error;
        ASSERT_TRUE(NandDiskActivate(&disk_, &activation_));
        ASSERT_EQ(NvOsDeviceOpen("DSK1:", &device_), ENvOk);
    }
    void TearDown() override {
        // Closes whatever handle device_ holds at the end; a test that reopens the device must
        // store the new handle there. The close comes before the driver leaves the table.
        NvOsDeviceClose(&device_);
        NandDiskDeactivate(activation_);
    }
    // The driver's platform error for one request.
    uint32_t Send(uint32_t code, const std::vector<uint8_t>& in,
                  std::vector<uint8_t>* out = nullptr, uint32_t* returned = nullptr) {
        // The call's own result is dropped; the tests compare the platform error instead. An empty
        // input goes out as a null pointer with size 0, which is how the read requests are sent.
        NvOsIoControl(device_, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                      out ? out->data() : nullptr, out ? uint32_t(out->size()) : 0, returned);
        uint32_t error = 0;
        // Read directly after the request, before another OS call can replace it. The tests expect
        // 0 here after a request that succeeds.
        NvOsLastError(&error);
        return error;
    }
    fs::path Store() const { return disk_.StoreFolder(); }

    // Declared first, so it is built before the disk and destroyed after it; the scratch folder
    // outlasts the disk that keeps its store there.
    ScratchDeviceRoot root_{true};
    NandDisk disk_;
    NvOsHandle activation_ = 0;
    NvOsHandle device_ = 0;
};

TEST_F(NandDiskTest, StoreHoldsSparseAreasUnderTheDeviceRoot) {
    EXPECT_EQ(Store(), root_.path() / "dev" / "DSK1.store");
    // file_size gives the logical size, so a sparse file reports the full 64 MiB even though few
    // blocks are in use.
    EXPECT_EQ(fs::file_size(Store() / "kernel.bin"), 64u << 20);
    for (int area = 0; area < 3; ++area)
        EXPECT_EQ(fs::file_size(Store() / ("hidden-" + std::to_string(area) + ".bin")),
                  2048u * 512);
    // The boot loader file appears only with the first update that succeeds.
    EXPECT_FALSE(fs::exists(Store() / "bootloader.bin"));
}

TEST_F(NandDiskTest, RecordsAreCheckedBeforeAnythingIsWritten) {
    BusBuffer page(4096), sector(512);
    page.Fill(1);
    sector.Fill(2);
    const uint32_t P = page.address(), S = sector.address();
    // 131072 - 8 = 131064, the last sector at which a page of 8 still fits: it ends exactly at 64
    // MiB. One sector further is the refused case below.
    const uint32_t lastPage = kNandKernelSectors - 8;
    auto page12 = [](std::vector<uint8_t> r) {
        // Keeps 11 of the record's 12 bytes, one too few.
        return std::vector<uint8_t>(r.begin(), r.begin() + 11);
    };
    // The accepted rows sit on the edges of the ranges, most refused rows break one rule. In the
    // wrapping row 0xFFFFFFFC + 8 is 4 in 32 bits, so a range check on a 32-bit sum would let it
    // pass. The row names count hidden areas from 1, the records from 0: "hidden area 3" is area 2
    // in the record.
    const struct {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t error;
        const char* file;  // where the bytes land when it succeeds
        uint64_t offset;
    } cases[] = {
        {"page to sector 8", IOCTL_NAND_HD_WRITE_PAGE, Record({8, 8, P}), 0, "kernel.bin", 4096},
        {"last page", IOCTL_NAND_HD_WRITE_PAGE, Record({lastPage, 8, P}), 0, "kernel.bin",
         uint64_t(lastPage) * 512},
        {"page past the end", IOCTL_NAND_HD_WRITE_PAGE, Record({lastPage + 1, 8, P}), 87, nullptr,
         0},
        {"sector wraps 32 bits", IOCTL_NAND_HD_WRITE_PAGE, Record({0xFFFFFFFC, 8, P}), 87, nullptr,
         0},
        {"count 7", IOCTL_NAND_HD_WRITE_PAGE, Record({16, 7, P}), 87, nullptr, 0},
        {"short page record", IOCTL_NAND_HD_WRITE_PAGE, page12(Record({16, 8, P})), 87, nullptr, 0},
        {"unknown buffer", IOCTL_NAND_HD_WRITE_PAGE, Record({16, 8, 0x10}), 87, nullptr, 0},
        {"sector buffer too small for a page", IOCTL_NAND_HD_WRITE_PAGE, Record({16, 8, S}), 87,
         nullptr, 0},
        {"hidden area 3, last sector", IOCTL_NAND_HIDDEN_WRITE, Record({2, 2047, 1, S}), 0,
         "hidden-2.bin", 2047 * 512},
        {"hidden area 4", IOCTL_NAND_HIDDEN_WRITE, Record({3, 0, 1, S}), 87, nullptr, 0},
        {"hidden sector past the end", IOCTL_NAND_HIDDEN_WRITE, Record({0, 2048, 1, S}), 87,
         nullptr, 0},
        {"hidden count 2", IOCTL_NAND_HIDDEN_WRITE, Record({0, 5, 2, S}), 87, nullptr, 0},
        {"short hidden record", IOCTL_NAND_HIDDEN_WRITE, Record({0, 5, 1}), 87, nullptr, 0},
        {"unknown code", 0x222808, Record({8, 8, P}), 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disk_.ClearRequests();
        // The pages the refused records name lie in the first and the last 64 KiB.
        auto ends = [&] {
            auto head = ReadBytes(Store() / "kernel.bin", 0, 65536);
            const auto tail = ReadBytes(Store() / "kernel.bin", (64u << 20) - 65536, 65536);
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        // Taken anew for each case, since the accepted page writes leave their bytes in both ends
        // of the file; a refused request is compared with this state and not with zeros.
        const auto kernelBefore = ends();
        EXPECT_EQ(Send(c.code, c.in), c.error);
        if (c.file) {
            const bool isPage = c.code == IOCTL_NAND_HD_WRITE_PAGE;
            const auto stored = ReadBytes(Store() / c.file, c.offset, isPage ? 4096 : 512);
            EXPECT_EQ(stored,
                      std::vector<uint8_t>(isPage ? page.data() : sector.data(),
                                           (isPage ? page.data() : sector.data()) + stored.size()));
        } else {
            EXPECT_EQ(ends(), kernelBefore) << "nothing written";
        }
        const auto log = disk_.Requests();
        // Exactly one entry since the clearing above: refused requests are logged too, with their
        // code and error. The assertion is fatal because the next lines index the log.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].error, c.error);
    }
    // Area 2 is left out because the accepted hidden write went there. Areas 0 and 1 must still be
    // all zeros after the refused ones.
    for (int area = 0; area < 2; ++area)
        EXPECT_EQ(ReadBytes(Store() / ("hidden-" + std::to_string(area) + ".bin"), 0, 2048 * 512),
                  std::vector<uint8_t>(2048 * 512, 0));
}

TEST_F(NandDiskTest, HiddenReadFillsTheBufferOfTheRecordItWasGivenAsOutput) {
    std::vector<uint8_t> area(2048 * 512);
    std::mt19937 rng(5);
    // A fixed seed gives the same bytes in each run, and random content makes the sectors differ,
    // so a read from a wrong sector shows.
    for (auto& b : area) b = uint8_t(rng());
    WriteFile(Store() / "hidden-1.bin", area);
    BusBuffer sector(512);
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        uint32_t error;
        uint32_t returned;
    } cases[] = {
        {"sector 10", Record({1, 10, 1, sector.address()}), 0, 512},
        {"last sector", Record({1, 2047, 1, sector.address()}), 0, 512},
        {"past the end", Record({1, 2048, 1, sector.address()}), 87, 0},
        {"short record", std::vector<uint8_t>(15, 0), 87, 0},
        {"area 3", Record({3, 0, 1, sector.address()}), 87, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so a sector left by the previous case cannot pass for a fresh read.
        std::memset(sector.data(), 0xEE, 512);
        std::vector<uint8_t> out = c.record;
        // Starts at 99 so that the 0 expected for a refused record must have been set by the
        // request.
        uint32_t returned = 99;
        // No input at all: the record travels in the output buffer, while the sector's bytes go to
        // the bus address in its fourth word. The returned count is the 512 bytes of the sector,
        // not the 16 of the record.
        EXPECT_EQ(Send(IOCTL_NAND_HIDDEN_READ, {}, &out, &returned), c.error);
        EXPECT_EQ(returned, c.returned);
        if (c.error == 0) {
            // The low 16 bits of the record's sector word, enough for sectors up to 2047: FF | 07
            // << 8 gives 2047.
            const uint32_t at = out[4] | out[5] << 8;
            EXPECT_TRUE(std::equal(sector.data(), sector.data() + 512, area.begin() + at * 512));
        }
    }
}

TEST_F(NandDiskTest, SerialNumberIsTheStoredTextOrErased) {
    // Filled with 0xAA so that the zeros expected below must come from the driver.
    std::vector<uint8_t> out(32, 0xAA);
    uint32_t returned = 0;
    EXPECT_EQ(Send(IOCTL_NAND_GET_SERIAL, {}, &out, &returned), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0)) << "never written: erased";
    const std::string text = "F2340001020304051122334455660001";
    // The text has 32 characters and the file 33 bytes with the NUL; the reply holds the 32
    // characters and no terminator.
    std::ofstream(Store() / "serial.txt", std::ios::binary) << text << '\0';
    EXPECT_EQ(Send(IOCTL_NAND_GET_SERIAL, {}, &out, &returned), 0u);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    // One byte less than the serial number needs; the request is refused, not cut short.
    std::vector<uint8_t> small(31);
    EXPECT_EQ(Send(IOCTL_NAND_GET_SERIAL, {}, &small), 87u);
}

TEST_F(NandDiskTest, OneOpenAtATime) {
    NvOsHandle second = 0;
    EXPECT_NE(NvOsDeviceOpen("DSK1:", &second), ENvOk);
    NvOsDeviceClose(&device_);
    ASSERT_EQ(NvOsDeviceOpen("DSK1:", &second), ENvOk);
    // Handed over so that the teardown closes this handle.
    device_ = second;
}

TEST_F(NandDiskTest, FaultHooksFailARequestOrCorruptAPage) {
    BusBuffer page(4096);
    page.Fill(9);
    // Counts from this call on: the first write passes, the second fails with 31, the third passes
    // again.
    disk_.FailRequest(2);
    EXPECT_EQ(Send(IOCTL_NAND_HD_WRITE_PAGE, Record({8, 8, page.address()})), 0u);
    EXPECT_EQ(Send(IOCTL_NAND_HD_WRITE_PAGE, Record({16, 8, page.address()})), 31u);
    // Must be checked before the repeat below, which fills this page. Zeros show that the injected
    // fault struck before anything was written.
    EXPECT_EQ(ReadBytes(Store() / "kernel.bin", 16 * 512, 4096), std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(Send(IOCTL_NAND_HD_WRITE_PAGE, Record({16, 8, page.address()})), 0u) << "only once";

    // Sector 27 is the fourth of the page at 24..31, so the changed byte lies at (27 - 24) * 512 =
    // 1536 in the page.
    disk_.CorruptSector(NandArea::Kernel, 27);
    EXPECT_EQ(Send(IOCTL_NAND_HD_WRITE_PAGE, Record({24, 8, page.address()})), 23u)
        << "read back differs";
    const auto stored = ReadBytes(Store() / "kernel.bin", 24 * 512, 4096);
    // The failed write is not taken back: the page stays stored with the flipped byte. Fill(9)
    // puts 9 at offset 1536, since 1536 * 7 is a multiple of 256, so the file holds 0xF6.
    EXPECT_EQ(stored[3 * 512], uint8_t(page.data()[3 * 512] ^ 0xFF));
    EXPECT_EQ(Send(IOCTL_NAND_HD_WRITE_PAGE, Record({24, 8, page.address()})), 0u)
        << "a rewrite holds";

    disk_.CorruptSector(NandArea::Hidden0, 3);
    BusBuffer sector(512);
    // The same sector number in area 1 passes and leaves the hook pending; it strikes at the write
    // to area 0 that follows.
    EXPECT_EQ(Send(IOCTL_NAND_HIDDEN_WRITE, Record({1, 3, 1, sector.address()})), 0u)
        << "another area";
    EXPECT_EQ(Send(IOCTL_NAND_HIDDEN_WRITE, Record({0, 3, 1, sector.address()})), 23u);

    const auto log = disk_.Requests();
    // Three page writes around the fault, two around the corruption and two hidden writes; the
    // failed ones count as well.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[1].error, 31u);
    EXPECT_EQ(log[3].sector, 24u);
    EXPECT_EQ(log[3].count, 8u);
    EXPECT_EQ(log[5].area, NandArea::Hidden1);
}

class BootloaderTest : public NandDiskTest {
protected:
    // The device path as a zero-terminated UTF-16 text in a bus block, as the page copies it.
    uint32_t SendPath(const std::u16string& path, bool terminated = true) {
        // The block is exactly as long as the text: u"\\NAND\\eboot.rom" has 15 units, so 32 bytes
        // with the terminator and 30 without. In the unterminated case no zero unit lies inside
        // the block.
        const uint32_t bytes = uint32_t(2 * path.size() + (terminated ? 2 : 0));
        BusBuffer text(bytes);
        for (size_t i = 0; i < path.size(); ++i) {
            text.data()[2 * i] = uint8_t(path[i]);
            text.data()[2 * i + 1] = uint8_t(path[i] >> 8);
        }
        if (terminated) text.data()[bytes - 1] = text.data()[bytes - 2] = 0;
        return Send(IOCTL_NAND_BOOTLOADER_UPDATE, Record({text.address(), 0}));
    }
    std::vector<uint8_t> Stamped(size_t size, uint32_t seed) {
        std::vector<uint8_t> image(size);
        std::mt19937 rng(seed);
        for (auto& b : image) b = uint8_t(rng());
        // Stamped last, because the header's check covers the content; a byte changed afterwards
        // makes the image fail.
        StampRomHeader(image, kRomDefaultVersion, nullptr);
        return image;
    }
};

TEST_F(BootloaderTest, WritesACheckedImageAndKeepsTheOldOneOtherwise) {
    const auto good = Stamped(200 * 1024, 1);
    WriteFile(root_.path() / "NAND" / "eboot.rom", good);
    // The case differs from the folder and file on disk, so this also checks that device paths are
    // matched without regard to case. The log keeps the path as it was sent.
    EXPECT_EQ(SendPath(u"\\nand\\EBOOT.rom"), 0u);
    EXPECT_EQ(ReadBytes(Store() / "bootloader.bin", 0, 1 << 20), good);
    EXPECT_EQ(disk_.Requests().back().path, "\\nand\\EBOOT.rom");

    auto bad = Stamped(4096, 2);
    // Flipped after the stamping, so the header no longer matches the content.
    bad[100] ^= 1;
    WriteFile(root_.path() / "NAND" / "bad.rom", bad);
    WriteFile(root_.path() / "NAND" / "tiny.rom", std::vector<uint8_t>(31, 0));
    // Four bytes above the 1 MiB limit but correctly stamped, so only its size can refuse it, with
    // 87 instead of 13.
    WriteFile(root_.path() / "NAND" / "huge.rom", Stamped((1 << 20) + 4, 3));
    // Nothing ever writes to this FIFO; a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((root_.path() / "NAND" / "fifo.rom").c_str(), 0600), 0);
    // Cut short past 128 KiB: word 4 still passes, the size word does not.
    WriteFile(root_.path() / "NAND" / "cut.rom",
              std::vector<uint8_t>(good.begin(), good.begin() + 150 * 1024));
    // 13 stands for an image that fails its check, 87 for a bad path or size, 2 for a missing file
    // and 5 for something that is no regular file. The unterminated row names the good image, so
    // only the missing zero can refuse it.
    const struct {
        const char* name;
        std::u16string path;
        bool terminated;
        uint32_t error;
    } cases[] = {
        {"bad CRC", u"\\NAND\\bad.rom", true, 13},
        {"shorter than the header", u"\\NAND\\tiny.rom", true, 13},
        {"cut short", u"\\NAND\\cut.rom", true, 13},
        {"larger than the area", u"\\NAND\\huge.rom", true, 87},
        {"missing", u"\\NAND\\none.rom", true, 2},
        {"a folder", u"\\NAND", true, 5},
        {"a FIFO, never waited on", u"\\NAND\\fifo.rom", true, 5},
        {"above the root", u"\\..\\eboot.rom", true, 87},
        {"no terminator inside the block", u"\\NAND\\eboot.rom", false, 87},
        {"lone surrogate", u"\\NAND\\\xD800.rom", true, 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendPath(c.path, c.terminated), c.error);
        EXPECT_EQ(ReadBytes(Store() / "bootloader.bin", 0, 1 << 20), good)
            << "the old boot loader stays";
        // A refused update must not leave its temporary file behind either.
        EXPECT_FALSE(fs::exists(Store() / "bootloader.bin.tmp"));
    }
    EXPECT_EQ(Send(IOCTL_NAND_BOOTLOADER_UPDATE, Record({0})), 87u) << "short record";
}

TEST(NandDiskStore, UnwritableFolderIsNamed) {
    ScratchDeviceRoot root;
    // A regular file where a folder is needed: nothing can be created below it, whatever rights
    // the test runs with.
    std::ofstream(root.path() / "plain") << "x";
    NandDisk disk;
    std::string error;
    const std::string folder = (root.path() / "plain" / "store").string();
    EXPECT_FALSE(disk.OpenStore(folder, &error));
    EXPECT_NE(error.find((root.path() / "plain").string()), std::string::npos) << error;
}

}  // namespace
