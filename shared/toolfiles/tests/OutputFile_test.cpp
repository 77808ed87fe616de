// Output that appears only when whole, and no temporary left by a signal.
#include "OutputFile.h"

#include "InputFile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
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
            if (c.commit) {
                ASSERT_TRUE(out.Commit()) << out.error();
            }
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
    EXPECT_FALSE(onFolder.ok()) << "a folder is not replaced";
    EXPECT_EQ(onFolder.reason(), "a folder, not a file");
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
    std::ofstream(dir_ / "locked") << "old";
    fs::permissions(dir_ / "locked", fs::perms::owner_read);
    if (access((dir_ / "locked").c_str(), W_OK) != 0) {  // root may write anything
        OutputFile onLocked((dir_ / "locked").string());
        EXPECT_FALSE(onLocked.ok()) << "a read-only file is not replaced";
        EXPECT_EQ(onLocked.errorNumber(), EACCES);
        EXPECT_EQ(onLocked.reason(), "cannot be written: " + std::string(strerror(EACCES)));
        EXPECT_EQ(Text(dir_ / "locked"), "old");
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "sub"}));
}

// A replaced file keeps what it was: its mode, and a link stays a link to the
// file that takes the new bytes.
TEST_F(OutputFileTest, AReplacedFileKeepsItsModeAndItsLinks) {
    std::ofstream(dir_ / "real.bin") << "old";
    fs::permissions(dir_ / "real.bin",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    fs::create_symlink("real.bin", dir_ / "link.bin");
    OutputFile out((dir_ / "link.bin").string());
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit()) << out.error();
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bin"));
    EXPECT_EQ(Text(dir_ / "real.bin"), "new");
    EXPECT_EQ(fs::status(dir_ / "real.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.bin", "real.bin"}));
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

// A signal that lands while a temporary is being made or put away, on the
// making thread or another, still leaves none behind.
TEST_F(OutputFileTest, ASignalAtAnyMomentLeavesNoTemporary) {
    for (int run = 0; run < 100; ++run) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            toolfiles::RemoveOutputTemporariesOnSignals();
            const auto churn = [this](const char* name) {
                for (;;) {
                    OutputFile out((dir_ / name).string());
                    out.Write("x", 1);
                }
            };
            std::thread other(churn, "b.bin");
            if (write(ready[1], "r", 1) != 1) _exit(1);
            churn("a.bin");
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(Names(), std::vector<std::string>{}) << "run " << run;
    }
}

// What the program is and keeps is never an output, whatever the path: its
// executable, its libraries, its noted own files; a link to nowhere is
// neither written through (it may point anywhere) nor replaced.
TEST_F(OutputFileTest, AnOwnFileOrALinkToNowhereIsNeverAnOutput) {
    // Noted for the rest of the process: kept until its end, so that no later
    // test's file takes their inodes.
    static const fs::path own = [] {
        const fs::path folder = fs::temp_directory_path() / ("own-" + std::to_string(getpid()));
        fs::create_directories(folder);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("own-" + std::to_string(getpid())),
                           ignored);
        });
        return folder;
    }();
    std::ofstream(own / "tool.log") << "log";
    std::ofstream(own / "settings.ini") << "[x]";
    toolfiles::NoteOwnFile((own / "tool.log").string(), "log");
    toolfiles::NoteOwnFile((own / "settings.ini").string(), "settings");
    fs::create_symlink("/proc/self/exe", dir_ / "exe-link");
    fs::create_symlink("gone/nowhere.bin", dir_ / "dangling");
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const struct {
        std::string target;
        bool inPlace;
        std::string reason;  // empty: taken
    } cases[] = {
        {exe, false, "the program's own executable: name another output"},
        {(dir_ / "exe-link").string(), true, "the program's own executable"},
        {"/proc/self/exe", false, "the program's own executable"},
        {(own / "tool.log").string(), false, "the program's own log: name another output"},
        {(dir_ / ".." / own.filename() / "tool.log").string(), false, "the program's own log"},
        {(own / "settings.ini").string(), true, ""},
        {(dir_ / "dangling").string(), false,
         "a link to gone/nowhere.bin, which does not exist: name gone/nowhere.bin itself, or "
         "another file"},
        {(dir_ / "dangling").string(), true, "a link to gone/nowhere.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        OutputFile out(c.target, c.inPlace);
        EXPECT_EQ(out.ok(), c.reason.empty()) << out.error();
        EXPECT_EQ(out.reason().substr(0, c.reason.size()), c.reason);
        std::string why;
        if (!c.inPlace) {
            EXPECT_EQ(toolfiles::WritableTarget(c.target, &why), c.reason.empty()) << why;
        }
    }
    // A library the program loaded, found through the loader's own list.
    bool sawLibrary = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line) && !sawLibrary;) {
        const size_t at = line.find(".so");
        const size_t slash = line.find('/');
        if (at == std::string::npos || slash == std::string::npos) continue;
        const std::string library = line.substr(slash);
        std::string what;
        if (!toolfiles::IsOwnFile(library, &what)) continue;
        EXPECT_EQ(what.rfind("library ", 0), 0u) << what;
        sawLibrary = true;
    }
    EXPECT_TRUE(sawLibrary);
    // Links round in a loop lead to no file either.
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    std::string why;
    EXPECT_FALSE(toolfiles::WritableTarget((dir_ / "loop-a").string(), &why));
    EXPECT_NE(why.find("loop-a: a link to loop-b, which leads back round"), std::string::npos)
        << why;
    EXPECT_FALSE(OutputFile((dir_ / "loop-a").string()).ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "loop-a"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_EQ(Text(own / "tool.log"), "log");
}

// A data file and its sidecars are one output: one run at a time holds them,
// and they change together, a stale sidecar going with them.
TEST_F(OutputFileTest, ADataFileAndItsSidecarsAreOneOutput) {
    const std::string data = (dir_ / "rec.iq1").string(), time = data + ".time",
                      truth = (dir_ / "rec.truth.csv").string();
    for (const std::string& name : {data, time, truth}) std::ofstream(name) << "old";
    {
        toolfiles::OutputGroup first({data, time});
        ASSERT_TRUE(first.ok()) << first.error();
        // Another name for the same output meets the same lock.
        toolfiles::OutputGroup second({(dir_ / "." / "rec.iq1").string()});
        EXPECT_FALSE(second.ok());
        const std::string name = std::string(program_invocation_short_name).substr(0, 15);
        EXPECT_EQ(second.error(), (dir_ / "." / "rec.iq1").string() + ": in use by " + name +
                                      " (process " + std::to_string(getpid()) + ")");
        ASSERT_TRUE(first.Write(0, "new", 3));
        ASSERT_TRUE(first.Write(1, "new", 3));
        EXPECT_EQ(Text(data), "old");
    }
    EXPECT_EQ(Text(data), "old") << "not committed: nothing changed";
    EXPECT_EQ(Names(), (std::vector<std::string>{"rec.iq1", "rec.iq1.time", "rec.truth.csv"}))
        << "no temporary and no lock file left";
    toolfiles::OutputGroup group({data, truth}, {time});
    ASSERT_TRUE(group.ok()) << group.error();
    ASSERT_TRUE(group.Write(0, "new", 3));
    ASSERT_TRUE(group.Write(1, "new", 3));
    ASSERT_TRUE(group.Commit()) << group.error();
    EXPECT_EQ(Text(data), "new");
    EXPECT_EQ(Text(truth), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"rec.iq1", "rec.truth.csv"}))
        << "the stale sidecar went with the commit, and the lock with the group";
    toolfiles::OutputGroup again({data});
    EXPECT_TRUE(again.ok()) << "free once the first group committed: " << again.error();
}

// Written through a link, the data's bytes go to the link's target, and so do
// its sidecars: the target never keeps sidecars that describe older bytes,
// and nothing new appears beside the link.
TEST_F(OutputFileTest, SidecarsWrittenThroughALinkGoBesideItsTarget) {
    fs::create_directories(dir_ / "kept");
    const fs::path kept = fs::canonical(dir_ / "kept");
    for (const char* name : {"real.iq1", "real.iq1.time", "real.truth.csv", "real.iq1.stale"})
        std::ofstream(kept / name) << "old";
    fs::create_symlink("kept/real.iq1", dir_ / "link.iq1");
    fs::create_symlink("kept/real.iq1", dir_ / "bare");
    fs::create_symlink("real.iq1", kept / "real.iq1.link");
    fs::create_symlink("real.iq1", kept / "real");
    const std::string link = (dir_ / "link.iq1").string();
    {
        toolfiles::OutputGroup group({link, link + ".time", (dir_ / "link.truth.csv").string()},
                                     {link + ".stale"});
        ASSERT_TRUE(group.ok()) << group.error();
        for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(group.Write(i, "new", 3));
        ASSERT_TRUE(group.Commit()) << group.error();
    }
    for (const char* name : {"real.iq1", "real.iq1.time", "real.truth.csv"})
        EXPECT_EQ(Text(kept / name), "new") << name;
    EXPECT_FALSE(fs::exists(kept / "real.iq1.stale")) << "the stale sidecar stayed";
    EXPECT_EQ(Names(), (std::vector<std::string>{"bare", "kept", "link.iq1"}));

    const std::string plain = (dir_ / "kept" / "real.iq1").string();
    const struct {
        std::string data, sidecar, expected;
    } cases[] = {
        {link, link + ".time", (kept / "real.iq1.time").string()},
        {link, (dir_ / "link.truth.csv").string(), (kept / "real.truth.csv").string()},
        {(dir_ / "bare").string(), (dir_ / "bare.time").string(),
         (kept / "real.iq1.time").string()},
        // Already named beside the target: named so once, not twice.
        {link, (kept / "real.iq1.time").string(), (kept / "real.iq1.time").string()},
        // No link, or a sidecar elsewhere: the name as given.
        {plain, plain + ".time", plain + ".time"},
        {link, (dir_ / "kept" / "link.iq1.time").string(),
         (dir_ / "kept" / "link.iq1.time").string()},
        {(dir_ / "new.iq1").string(), (dir_ / "new.iq1.time").string(),
         (dir_ / "new.iq1.time").string()},
        // A link beside its target whose name holds the target's, and the other
        // way round: the longer name tells which the sidecar is named from.
        {(kept / "real.iq1.link").string(), (kept / "real.iq1.link.time").string(),
         (kept / "real.iq1.time").string()},
        {(kept / "real").string(), (kept / "real.iq1.time").string(),
         (kept / "real.iq1.time").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data + " + " + c.sidecar);
        EXPECT_EQ(toolfiles::SidecarName(c.data, c.sidecar), c.expected);
    }
    // A reader takes the target's; only where the target has none, the one an
    // older writer left beside the link.
    std::ofstream(dir_ / "bare.time") << "beside the link";
    EXPECT_EQ(toolfiles::SidecarToRead((dir_ / "bare").string(), (dir_ / "bare.time").string()),
              (kept / "real.iq1.time").string());
    fs::remove(kept / "real.iq1.time");
    EXPECT_EQ(toolfiles::SidecarToRead((dir_ / "bare").string(), (dir_ / "bare.time").string()),
              (dir_ / "bare.time").string());
}

// Two processes writing the same output at once: the second is refused, and
// a signal takes the lock file with the temporaries.
TEST_F(OutputFileTest, TheSecondRunOnAnOutputIsRefusedAndASignalLeavesNoLock) {
    const std::string data = (dir_ / "rec.iq1").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        toolfiles::RemoveOutputTemporariesOnSignals();
        toolfiles::OutputGroup held({data, data + ".time"});
        if (!held.ok() || write(ready[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    {
        toolfiles::OutputGroup second({data});
        EXPECT_FALSE(second.ok());
        EXPECT_NE(second.error().find("(process " + std::to_string(child) + ")"), std::string::npos)
            << second.error();
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "no temporary, no lock file";
}

// A write killed outright leaves its temporary; the next holder of the folder
// removes those of its own files and nothing else.
TEST_F(OutputFileTest, StaleTemporariesOfTheNamedFilesAreRemoved) {
    const pid_t child = fork();
    if (child == 0) {
        OutputFile out((dir_ / "lastpos.XML").string());
        const bool written = out.ok() && out.Write("x", 1);
        kill(getpid(), written ? SIGKILL : SIGTERM);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the write was under way";
    const std::vector<std::string> killed = Names();
    ASSERT_EQ(killed.size(), 1u);

    const struct {
        std::string name;
        bool removed;
        bool folder = false;
    } kFiles[] = {
        {".EPHEMERIS.NV.zZ09aB", true},  // the name without case
        {".drift.XML.abc", false},       // not mkostemp's six
        {".drift.XML.ab-123", false},    // nor its letters
        {".other.txt.abcdef", false},    // another program's file
        {"lastpos.XML", false},          // the file itself
        {".timestamp.XML.folder", false, true},
    };
    for (const auto& f : kFiles) {
        if (f.folder) {
            fs::create_directories(dir_ / f.name);
        } else {
            std::ofstream(dir_ / f.name) << "x";
        }
    }
    fs::create_symlink(dir_ / "lastpos.XML", dir_ / ".drift.XML.linked");

    std::vector<std::string> expected = {".EPHEMERIS.NV.zZ09aB", killed[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(toolfiles::RemoveStaleTemporaries(
                  dir_.string(), {"timestamp.XML", "lastpos.XML", "drift.XML", "ephemeris.nv"}),
              expected);
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fs::exists(dir_ / f.name), !f.removed);
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / ".drift.XML.linked")) << "a link is no temporary";
    EXPECT_FALSE(fs::exists(dir_ / killed[0]));
}

}  // namespace
