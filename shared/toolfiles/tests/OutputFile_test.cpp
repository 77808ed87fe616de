// Output that appears only when whole, and no temporary left by a signal.
#include "OutputFile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using toolfiles::OutputFile;

namespace {

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("outputfile-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Text(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(OutputFileTest, TheTargetChangesOnlyOnCommit) {
    const struct {
        const char* name;
        bool commit;
        const char* expected;
    } cases[] = {
        {"committed", true, "new"},
        {"abandoned", false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "out.bin";
        std::ofstream(target) << "old";
        {
            OutputFile out(target.string());
            ASSERT_TRUE(out.ok()) << out.error();
            EXPECT_TRUE(fs::exists(out.temporary()));
            EXPECT_EQ(Text(target), "old") << "untouched while being written";
            ASSERT_TRUE(out.Write("new", 3));
            if (c.commit) ASSERT_TRUE(out.Commit()) << out.error();
        }
        EXPECT_EQ(Text(target), c.expected);
        EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"}) << "no temporary is left";
    }
}

TEST_F(OutputFileTest, FailuresNameTheFileAndTheReason) {
    const struct {
        const char* name;
        std::string target;
        const char* phrase;
    } cases[] = {
        {"missing folder", (dir_ / "no" / "out.bin").string(), "No such file or directory"},
        {"a folder named", (dir_ / "").string(), "names a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile out(c.target);
        EXPECT_FALSE(out.ok());
        EXPECT_NE(out.error().find(c.target), std::string::npos) << out.error();
        EXPECT_NE(out.error().find(c.phrase), std::string::npos) << out.error();
    }
    fs::create_directories(dir_ / "sub");
    OutputFile onFolder((dir_ / "sub").string());
    ASSERT_TRUE(onFolder.ok());
    EXPECT_FALSE(onFolder.Commit()) << "a folder is not replaced";
    EXPECT_NE(onFolder.error().find("cannot be replaced"), std::string::npos) << onFolder.error();
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
    EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
}

TEST_F(OutputFileTest, ASignalTakesTheTemporaryWithIt) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::ofstream(dir_ / "out.bin") << "old";
        const pid_t child = fork();
        if (child == 0) {
            toolfiles::RemoveOutputTemporariesOnSignals();
            OutputFile out((dir_ / "out.bin").string());
            OutputFile other((dir_ / "other.bin").string());
            out.Write("partial", 7);
            raise(signal);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the program ends by the signal";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(Text(dir_ / "out.bin"), "old");
    }
}

}  // namespace
