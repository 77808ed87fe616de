// fatimage against careless command lines: an output that is one of the
// build's own inputs, a plan that is no file. Each is refused with the
// reason, and every file is left as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CmdCheck.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FatimageCommand, AnInputNamedAsOutputIsRefused) {
    cmdcheck::ScratchDir dir("fatimage");
    const std::string plan =
        "[disk]\nname = USER\nsectors = 8224\n[partition 1]\nsectors = 4096\n"
        "[partition 2]\nmode = image\nimage = raw.bin\n";
    std::ofstream(dir / "plan.ini") << plan;
    std::ofstream(dir / "raw.bin") << std::string(1000, 'r');
    fs::create_directories(dir / "folder");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"plan.ini", "plan.ini"},
         "fatimage: plan.ini: the output is the plan file; name another output"},
        {{"plan.ini", "./raw.bin"},
         "fatimage: ./raw.bin: the output is the image of [partition 2]"},
        {{"folder", "out.fai"}, "fatimage: plan folder: a folder, not a file"},
        {{"none.ini", "out.fai"}, "fatimage: plan none.ini: no such file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {FATIMAGE_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        const auto before = cmdcheck::Listing(dir.path());
        const cmdcheck::Outcome run = cmdcheck::Run(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.text;
        EXPECT_NE(run.text.find(c.says), std::string::npos) << run.text;
        EXPECT_EQ(cmdcheck::Listing(dir.path()), before);
        EXPECT_EQ(Text(dir / "plan.ini"), plan);
        EXPECT_EQ(Text(dir / "raw.bin"), std::string(1000, 'r'));
    }
}

// An image inside a folder it copies would replace a file it reads, or copy
// its own temporary: refused, by any path to it.
TEST(FatimageCommand, AnOutputInsideASourceFolderIsRefused) {
    cmdcheck::ScratchDir dir("fatimage");
    fs::create_directories(dir / "tree" / "sub");
    std::ofstream(dir / "tree" / "a.txt") << "a";
    fs::create_symlink("tree", dir / "link");
    std::ofstream(dir / "plan.ini")
        << "[disk]\nname = USER\nsectors = 131104\n[partition 1]\nsource = tree\n";
    for (const char* output : {"tree/a.txt", "tree/sub/new.fai", "link/new.fai"}) {
        SCOPED_TRACE(output);
        const auto before = cmdcheck::Listing(dir.path());
        const cmdcheck::Outcome run = cmdcheck::Run({FATIMAGE_EXE, "plan.ini", output}, dir.path());
        EXPECT_EQ(run.status, 1) << run.text;
        EXPECT_NE(run.text.find("lies in the source folder"), std::string::npos) << run.text;
        EXPECT_EQ(cmdcheck::Listing(dir.path()), before);
        EXPECT_EQ(Text(dir / "tree" / "a.txt"), "a");
    }
}

}  // namespace
