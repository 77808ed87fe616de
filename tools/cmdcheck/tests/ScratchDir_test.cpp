// A scratch folder goes whole at its end, and leaves alone what its links
// point to: tests link recordings of the source tree into it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "CmdCheck.h"

namespace fs = std::filesystem;

namespace {

mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ScratchDir, GoesWholeAndLeavesWhatItsLinksPointToAsTheyWere) {
    cmdcheck::ScratchDir outside("scratch-outside");
    const fs::path file = outside / "recording.iq1";
    const fs::path folder = outside / "shared";
    std::ofstream(file) << "samples";
    fs::create_directory(folder);
    chmod(file.c_str(), 0444);
    chmod(folder.c_str(), 0555);
    fs::path inner;
    {
        cmdcheck::ScratchDir dir("scratch-links");
        inner = dir.path();
        fs::create_symlink(file, dir / "recording.iq1");
        fs::create_directory_symlink(folder, dir / "shared");
        // A folder a case made unreadable, with a file in it.
        fs::create_directories(dir / "locked" / "deep");
        std::ofstream(dir / "locked" / "deep" / "left.txt") << "x";
        chmod((dir / "locked").c_str(), 0);
    }
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_EQ(Mode(file), 0444u);
    EXPECT_EQ(Mode(folder), 0555u);
    chmod(folder.c_str(), 0755);
}

}  // namespace
