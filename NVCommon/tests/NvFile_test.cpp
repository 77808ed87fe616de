/*
 * Exercises the folder, file, search, token and system id calls against real files in a temporary
 * folder that serves as the device root. The fixture makes a new folder per test, points the
 * device root at it and deletes it afterwards, so the device path \A\B ends up as /A/B below
 * root_. Helpers translate device paths and plant input files. The calls under test take device
 * paths, and their effects are checked through the returned status, the file system and the
 * captured log records.
 */
#include "NvFile.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "NvOsSystemServices.h"
#include "support/NvLogSinkCapture.h"

namespace fs = std::filesystem;

namespace {

// Device paths below a fresh device root.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/nvfile-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), 0);
        log_.Install();
    }
    void TearDown() override {
        // Both settings are made through calls without a handle and so outlast this fixture
        // object. They are put back before the folder they refer to is deleted.
        NvSystemIdSetPath("");
        NvOsDeviceRootSet(nullptr);
        fs::remove_all(root_);
    }
    // Uses EXPECT because gtest's ASSERT macros only compile in functions returning void.
    std::string Linux(const char* devicePath) {
        char buffer[1024];
        EXPECT_EQ(NvOsDevicePathMap(devicePath, buffer, sizeof buffer), 0);
        return buffer;
    }
    // Creates the parent folders first, so tests can plant \GPS\a.xml without making \GPS. The
    // temporary stream closes at the end of its statement, so the text is on disk before the code
    // under test opens the file.
    void Write(const char* devicePath, const std::string& text) {
        fs::create_directories(fs::path(Linux(devicePath)).parent_path());
        std::ofstream(Linux(devicePath), std::ios::binary) << text;
    }
    std::string root_;
    NvLogSinkCapture log_;
};

TEST_F(Files, MkDirCreatesEveryFolderFollowedByASeparator) {
    ASSERT_EQ(NvFileMkDir("\\A\\B\\"), 0);
    EXPECT_TRUE(fs::is_directory(root_ + "/A/B"));
    EXPECT_EQ(NvFileMkDir("\\A\\B\\"), -36) << "the deepest folder already existed";

    // Only what stands before the last separator becomes a folder, so a full file path can be
    // passed to prepare its folder. Without a separator there is nothing to create, and that
    // counts as success.
    ASSERT_EQ(NvFileMkDir("\\C\\D"), 0);
    EXPECT_TRUE(fs::is_directory(root_ + "/C"));
    EXPECT_FALSE(fs::exists(root_ + "/C/D")) << "the part after the last separator is a file name";

    EXPECT_EQ(NvFileMkDir("NoSeparator"), 0);
    EXPECT_FALSE(fs::exists(root_ + "/NoSeparator"));

    // The refusals for an empty and an overlong path share one status, so the log text is what
    // shows which check fired. The overlong path has 261 characters, one separator and 260
    // letters.
    EXPECT_EQ(NvFileMkDir(""), ENvInvalidArgument);
    EXPECT_EQ(log_.records.back().text, "acb");
    EXPECT_EQ(NvFileMkDir(("\\" + std::string(260, 'x')).c_str()), ENvInvalidArgument);
    EXPECT_EQ(log_.records.back().text, "aca");
    EXPECT_EQ(NvFileMkDir(nullptr), ENvInvalidArgument);

    EXPECT_EQ(NvFileCreateFolder(nullptr, "\\E"), 0);
    EXPECT_TRUE(fs::is_directory(root_ + "/E"));
    // Unlike NvFileMkDir, the last part is itself made a folder, and the separator between parent
    // and name is supplied by the call.
    EXPECT_EQ(NvFileCreateFolder("\\E", "F"), 0);
    EXPECT_TRUE(fs::is_directory(root_ + "/E/F"));
    EXPECT_EQ(NvFileCreateFolder("\\E", ""), ENvInvalidArgument);
    EXPECT_EQ(log_.records.back().text, "acd");
}

TEST_F(Files, OpenReadWriteAndClose) {
    // Starts non-zero so that the 0 checked below must have been written by the failed open.
    NvFile file = 77;
    EXPECT_EQ(NvFileOpen("\\missing.txt", &file, NV_FILE_TEXT, NV_FILE_UPDATE), ENvFileOpen);
    EXPECT_EQ(file, 0u) << "handle stays 0";
    EXPECT_EQ(NvFileOpen("\\missing.txt", &file, NV_FILE_BINARY, NV_FILE_READ), ENvFileOpen);
    EXPECT_EQ(NvFileOpen("", &file, 0, 0), ENvInvalidArgument);
    EXPECT_EQ(NvFileOpen("\\x", nullptr, 0, 0), ENvInvalidArgument);
    EXPECT_EQ(NvFileOpen("\\x", &file, 2, 0), ENvInvalidArgument);
    EXPECT_EQ(NvFileOpen("\\x", &file, 0, NV_FILE_SAVE + 1), ENvInvalidArgument);

    ASSERT_EQ(NvFileOpen("\\data.bin", &file, NV_FILE_BINARY, NV_FILE_WRITE), 0);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // The result counts elements, not bytes: 3 elements of 2 bytes give 3, while the file grows by
    // 6. An element size of 0 writes nothing.
    EXPECT_EQ(NvFileWrite(bytes, 2, 3, file), 3u);
    EXPECT_EQ(NvFileWrite(bytes, 0, 3, file), 0u);
    EXPECT_EQ(NvFileFlush(file), 0);
    // Closing zeroes the caller's handle, which is why a second close through the same variable is
    // refused.
    ASSERT_EQ(NvFileClose(&file), 0);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(NvFileClose(&file), ENvInvalidArgument);

    uint32_t size = 0;
    ASSERT_EQ(NvFileGetSize("\\data.bin", &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(NvFileGetSize("", &size), ENvGeneralFailure);
    EXPECT_TRUE(NvFileExists("\\data.bin"));
    EXPECT_FALSE(NvFileExists("\\nothing.bin"));

    ASSERT_EQ(NvFileOpen("\\DATA.BIN", &file, NV_FILE_BINARY, NV_FILE_APPEND), 0) << "any case";
    EXPECT_EQ(NvFileWrite(bytes, 1, 1, file), 1u);
    NvFileClose(&file);

    ASSERT_EQ(NvFileOpen("\\data.bin", &file, NV_FILE_BINARY, NV_FILE_READ), 0);
    // The file now holds 1 2 3 4 5 6 1. Skipping 2 of these 7 bytes leaves 5, so a request for 8
    // comes back short with 5, starting at the value 3.
    ASSERT_EQ(NvFileSkip(file, 2, 0), 0);
    uint8_t in[8] = {};
    EXPECT_EQ(NvFileRead(in, 1, 8, file), 5u);
    EXPECT_EQ(in[0], 3);
    EXPECT_EQ(in[4], 1) << "the appended byte";
    NvFileClose(&file);

    Write("\\note.txt", "text");
    ASSERT_EQ(NvFileOpen("\\note.txt", &file, NV_FILE_TEXT, NV_FILE_UPDATE), 0)
        << "rt+ on an existing file";
    NvFileClose(&file);
}

TEST_F(Files, CopyAndSearch) {
    Write("\\GPS\\a.xml", "A");
    Write("\\GPS\\b.XML", "BB");
    Write("\\GPS\\c.txt", "C");
    EXPECT_EQ(NvFileCopy("\\GPS\\a.xml", "\\GPS\\a.xml"), ENvInvalidArgument);
    EXPECT_TRUE(log_.Contains("NvStringEqual(aTargetPath, aSourcePath, 0)"));
    EXPECT_EQ(NvFileCopy("", "\\x"), ENvInvalidArgument);
    EXPECT_TRUE(log_.Contains("NvStringLength(aSourcePath) != 0"));
    EXPECT_EQ(NvFileCopy("\\x", ""), ENvInvalidArgument);
    // The source comes first. The target held one byte and has two afterwards, so the size proves
    // that its content was replaced.
    ASSERT_EQ(NvFileCopy("\\GPS\\b.XML", "\\GPS\\a.xml"), 0) << "replaces the target";
    uint32_t size = 0;
    NvFileGetSize("\\GPS\\a.xml", &size);
    EXPECT_EQ(size, 2u);

    NvSearch search = 0;
    char name[64];
    std::set<std::string> found;
    ASSERT_EQ(NvFileFindCreate(&search, "\\GPS\\", "*.xml", name, sizeof name), 0);
    // Creating the search already delivers the first match, so it must be stored before the loop
    // asks for the next one. A set is used because directory order is not fixed.
    found.insert(name);
    NvStatus status;
    while ((status = NvFileFindNext(search, name, sizeof name)) == 0) found.insert(name);
    EXPECT_EQ(status, ENvNoMoreFiles);
    EXPECT_EQ(NvFileFindClose(&search), 0);
    EXPECT_EQ(found, (std::set<std::string>{"a.xml", "b.XML"}));
    EXPECT_EQ(NvFileFindCreate(&search, "\\GPS\\", "", name, sizeof name), ENvInvalidArgument);
    EXPECT_TRUE(log_.Contains("aFindPattern"));

    char folder[NV_MAX_PATH], module[NV_MAX_PATH];
    ASSERT_EQ(NvFileGetModuleFolder(folder, sizeof folder), 0);
    ASSERT_EQ(NvFileGetModuleName(module, sizeof module), 0);
    EXPECT_EQ(folder[std::strlen(folder) - 1], '\\') << "with its trailing separator";
    EXPECT_EQ(std::string(module).find('\\'), std::string::npos);

    // One byte more than the limit leaves room for the terminator: 300 characters are cut to 260
    // and the call still succeeds.
    char path[NV_MAX_PATH + 1] = {};
    ASSERT_EQ(NvFileSetPath(path, std::string(300, 'p').c_str()), 0);
    EXPECT_EQ(std::strlen(path), 260u);
}

TEST_F(Files, TokensRespectTheCallersBuffer) {
    // Leading separators yield no empty tokens, so the first token is ab. The end of the file
    // closes cd just as a separator would.
    Write("\\tokens.txt", ";;ab;cd");
    NvFile file = 0;
    ASSERT_EQ(NvFileOpen("\\tokens.txt", &file, NV_FILE_TEXT, NV_FILE_READ), 0);
    char token[8] = {};
    ASSERT_EQ(NvFileReadToken(file, token, sizeof token, ";"), 0);
    EXPECT_STREQ(token, "ab");
    // Cleared so that neither characters nor a terminator left by the first token can make the
    // second comparison pass.
    std::memset(token, 0, sizeof token);
    ASSERT_EQ(NvFileReadToken(file, token, sizeof token, ";"), 0);
    EXPECT_STREQ(token, "cd");
    EXPECT_EQ(NvFileReadToken(file, token, sizeof token, ";"), ENvDataNotFound);
    NvFileClose(&file);

    Write("\\long.txt", "0123456789ABCDEF one");
    ASSERT_EQ(NvFileOpen("\\long.txt", &file, NV_FILE_TEXT, NV_FILE_READ), 0);
    char small[8];
    std::memset(small, 0, sizeof small);
    // A token that does not fit is still consumed from the file, so the following call goes on
    // with the next token and not with the remainder of this one.
    EXPECT_EQ(NvFileReadToken(file, small, sizeof small, " "), ENvOutOfBounds) << "16 bytes into 8";
    EXPECT_STREQ(small, "") << "refused, not cut";
    EXPECT_EQ(small[7], '\0') << "nothing written past the buffer";
    std::memset(small, 0, sizeof small);
    ASSERT_EQ(NvFileReadToken(file, small, sizeof small, " "), 0) << "the next token follows";
    EXPECT_STREQ(small, "one");
    NvFileClose(&file);
}

TEST_F(Files, SystemIdFile) {
    Write("\\NAND\\id.txt", "DEVICE-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ASSERT_EQ(NvSystemIdSetPath("\\NAND\\id.txt"), 0);
    EXPECT_TRUE(log_.Contains("Set system id file to \\NAND\\id.txt"));
    char id[32];
    // Filled with x so that the terminator found below must come from the call. The 44-character
    // id is cut to 31 characters, ending at M, plus the terminator.
    std::memset(id, 'x', sizeof id);
    ASSERT_EQ(NvSystemIdGet(id, sizeof id), 0);
    EXPECT_EQ(std::string(id),
              std::string("DEVICE-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, 31));
    EXPECT_TRUE(log_.Contains("System id = 'DEVICE-0123456789-ABCDEFGHIJKLM'"));
    EXPECT_EQ(log_.records.back().text, "als,DEVICE-0123456789-ABCDEFGHIJKLM");

    // Without either file the buffer is cleared and the open error returned.
    ASSERT_EQ(NvSystemIdSetPath("\\NAND\\none.txt"), 0);
    std::memset(id, 'x', sizeof id);
    EXPECT_EQ(NvSystemIdGet(id, sizeof id), ENvFileOpen);
    EXPECT_EQ(std::string(id, sizeof id), std::string(sizeof id, '\0'));

    // The path set above still names no existing file, so the id now comes from this file in the
    // device root.
    Write("NVSYS.ID", "fallback");
    ASSERT_EQ(NvSystemIdGet(id, sizeof id), 0);
    EXPECT_STREQ(id, "fallback");
}

}  // namespace
