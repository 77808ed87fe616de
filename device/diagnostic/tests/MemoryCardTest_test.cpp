#include "DiagTestSupport.h"
#include "MemoryCardTest.h"

namespace {

using namespace diagtest;

std::vector<uint8_t> Padded(std::vector<uint8_t> data, size_t size) {
    data.resize(size, 0xFF);
    return data;
}

class CardTest : public ::testing::Test {
protected:
    fs::path Nand() const { return root.path() / "NAND"; }
    fs::path Card() const { return root.path() / "Storage Card"; }
    void TearDown() override { DeviceFilesSetFaultHook(nullptr); }

    ScratchDeviceRoot root{true};
    EditInfo first, second;
    MemoryCardTest test{first, second};
};

TEST_F(CardTest, ComparisonOfEachNandFileWithTheCard) {
    const auto data = RandomBytes(1000, 1);
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool passes;
        const char* line;  // the first log's last line
    } cases[] = {
        {"a copy padded with 0xFF equals its card file",
         [&] {
             WriteFile(Nand() / "a.bin", Padded(data, 16384));
             WriteFile(Card() / "a.bin", data);
         },
         true, "Verify File: \\NAND\\a.bin"},
        {"a file the card lacks", [&] { WriteFile(Nand() / "only.bin", data); }, false,
         "SD Open Error: \\Storage Card\\only.bin"},
        {"a changed byte",
         [&] {
             auto changed = data;
             changed[999] ^= 1;
             WriteFile(Nand() / "a.bin", changed);
             WriteFile(Card() / "a.bin", data);
         },
         false, "Compare Error: \\NAND\\a.bin"},
        {"a copy cut short fails over the card file's length",
         [&] {
             const auto card = RandomBytes(20000, 9);
             WriteFile(Nand() / "a.bin", std::vector<uint8_t>(card.begin(), card.begin() + 16384));
             WriteFile(Card() / "a.bin", card);
         },
         false, "Compare Error: \\NAND\\a.bin"},
        {"a card file that cannot be read",
         [&] {
             WriteFile(Nand() / "a.bin", data);
             WriteFile(Card() / "a.bin", data);
             DeviceFilesSetFaultHook([](DeviceFileOp op, const std::string& path) {
                 return op == DeviceFileOp::Read && path == "\\Storage Card\\a.bin";
             });
         },
         false, "SD Read Error: \\Storage Card\\a.bin"},
        {"skipped: folders and RADidivodizud.exe",
         [&] {
             fs::create_directories(Nand() / "folder");
             WriteFile(Nand() / "RADidivodizud.exe", data);
         },
         true, ""},
        {"the same name in another case is another file",
         [&] { WriteFile(Nand() / "radidivodizud.exe", data); }, false,
         "SD Open Error: \\Storage Card\\radidivodizud.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Nand());
        fs::remove_all(Card());
        fs::create_directories(Nand());
        fs::create_directories(Card());
        first.Clear();
        c.arrange();
        EXPECT_EQ(test.Compare(32), c.passes);
        const std::string log = first.Text();
        EXPECT_EQ(log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1),
                  c.line);
        DeviceFilesSetFaultHook(nullptr);
    }
    EXPECT_FALSE(test.Compare(0)) << "no buffer entry selected";
}

TEST_F(CardTest, CopyPadsToWholeBuffersAndCutsWhatWasThere) {
    const auto small = RandomBytes(1000, 2);
    const auto exact = RandomBytes(32768, 3);
    WriteFile(Card() / "small.bin", small);
    WriteFile(Card() / "exact.bin", exact);
    WriteFile(Card() / "RADidivodizud.exe", small);
    fs::create_directories(Card() / "folder");
    WriteFile(Nand() / "small.bin", RandomBytes(50000, 4));  // a longer file from before

    ASSERT_TRUE(test.Copy(32));
    EXPECT_EQ(ReadFile(Nand() / "small.bin"), Padded(small, 16384))
        << "1,000 bytes with 32Sec: 16,384";
    EXPECT_EQ(ReadFile(Nand() / "exact.bin"), exact);
    EXPECT_FALSE(fs::exists(Nand() / "RADidivodizud.exe"));
    EXPECT_FALSE(fs::exists(Nand() / "folder"));
    EXPECT_EQ(first.Text(), "Write File: \\NAND\\exact.bin\r\nWrite File: \\NAND\\small.bin");
    EXPECT_TRUE(test.Compare(32)) << "the copy compares equal";
    EXPECT_TRUE(test.Compare(64)) << "with a larger buffer too";

    DeviceFilesSetFaultHook([](DeviceFileOp op, const std::string& path) {
        return op == DeviceFileOp::Write && path == "\\NAND\\small.bin";
    });
    first.Clear();
    EXPECT_FALSE(test.Copy(32));
    EXPECT_EQ(first.Text(),
              "Write File: \\NAND\\exact.bin\r\nWrite File: \\NAND\\small.bin\r\n"
              "Write NAND Error: \\NAND\\small.bin");
}

TEST_F(CardTest, TurnsReportToTheSecondLog) {
    const auto data = RandomBytes(3000, 5);
    WriteFile(Card() / "a.bin", data);
    fs::create_directories(Nand());
    test.Run(3, 32);
    EXPECT_EQ(second.Text(),
              "TestTurn:1\r\nVerify From SD to NAND TEST\r\nVerify From SD to NAND: SUCCESS\r\n"
              "Copy From SDCard to NAND\r\nCopy From SD to NAND: SUCCESS\r\n"
              "TestTurn:2\r\nVerify From SD to NAND TEST\r\nVerify From SD to NAND: SUCCESS\r\n"
              "Copy From SDCard to NAND\r\nCopy From SD to NAND: SUCCESS\r\n"
              "TestTurn:3\r\nVerify From SD to NAND TEST\r\nVerify From SD to NAND: SUCCESS\r\n"
              "Copy From SDCard to NAND\r\nCopy From SD to NAND: SUCCESS");
    EXPECT_EQ(first.Text(), "Verify File: \\NAND\\a.bin\r\nWrite File: \\NAND\\a.bin")
        << "cleared every turn";

    // A NAND file the card lacks: every turn fails its comparison and copies nothing.
    WriteFile(Nand() / "extra.bin", data);
    fs::remove(Nand() / "a.bin");
    test.Run(2, 32);
    EXPECT_EQ(second.Text(),
              "TestTurn:1\r\nVerify From SD to NAND TEST\r\nVerify From SD to NAND: FAIL\r\n"
              "TestTurn:2\r\nVerify From SD to NAND TEST\r\nVerify From SD to NAND: FAIL");
    EXPECT_FALSE(fs::exists(Nand() / "a.bin"));
}

}  // namespace
