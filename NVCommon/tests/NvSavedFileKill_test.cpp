// Every file the engine saves is whole at any instant: a process killed
// before any one of the system calls of a save leaves the file with its old
// bytes or its new ones, never a part of either. The kill is placed by
// tracing the saving process, one system call at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "NvCommFileAiding.h"
#include "NvCommMessage.h"
#include "NvFile.h"
#include "NvOsSystemServices.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a traced save ended: killed as it entered its killAt-th system call
// (before the call ran), or run to its end after `calls` system calls.
struct TracedRun {
    bool traced = false;  // false: the child could not be traced
    bool killed = false;
    long calls = 0;
};

// Runs save in a traced child, killed (SIGKILL) as it enters its killAt-th
// system call; killAt 0 runs it to its end.
TracedRun RunKilledAt(const std::function<NvStatus()>& save, long killAt) {
    TracedRun run;
    const pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        raise(SIGSTOP);
        _exit(save() == ENvOk ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
    if (ptrace(PTRACE_SETOPTIONS, child, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return run;
    }
    bool inCall = false;
    int pass = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(intptr_t{pass})) != 0)
            return run;
        pass = 0;
        if (waitpid(child, &status, 0) != child) return run;
        if (WIFEXITED(status)) {
            run.traced = WEXITSTATUS(status) == 0;
            return run;
        }
        if (WIFSIGNALED(status)) return run;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status);  // the child's own signal goes on to it
            continue;
        }
        inCall = !inCall;
        if (inCall && ++run.calls == killAt) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            run.traced = run.killed = true;
            return run;
        }
    }
}

SNvEphemerisCollection Ephemerides(uint16_t week, uint16_t toe) {
    SNvEphemerisCollection c{};
    for (uint8_t sv = 1; sv <= 12; ++sv) {
        SNvPackedEphemeris& e = c.ephemeris[sv];
        e.svId = sv;
        e.iode = static_cast<uint8_t>(sv + toe);
        e.toe = toe;
        e.week = week;
        e.e = 1000u * sv + toe;
    }
    c.count = 12;
    return c;
}

SNvAlmanacCollection Almanac(uint16_t week) {
    SNvAlmanacCollection c{};
    c.week = week;
    for (uint8_t sv = 1; sv <= 24; ++sv) {
        c.almanac[sv].svId = sv;
        c.almanac[sv].week = week;
    }
    c.count = 24;
    return c;
}

class NvSavedFileKillTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nv-saved-kill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), 0);
    }
    void TearDown() override {
        NvOsDeviceRootSet(nullptr);
        fs::remove_all(root_);
    }
    fs::path root_;
};

}  // namespace

TEST_F(NvSavedFileKillTest, AKillAtAnySystemCallOfASaveLeavesTheOldFileOrTheNewOneWhole) {
    static const SNvEphemerisCollection kOldEphemeris = Ephemerides(2190, 34000);
    static const SNvEphemerisCollection kNewEphemeris = Ephemerides(2190, 34650);
    static const SNvAlmanacCollection kOldAlmanac = Almanac(2189);
    static const SNvAlmanacCollection kNewAlmanac = Almanac(2190);
    static const std::string kOldXml(300, 'o');
    static const std::string kNewXml = "<NORVELANT><CONFIG><INITIAL-TIME>" +
                                       std::string(4000, ' ') +
                                       "</INITIAL-TIME></CONFIG></NORVELANT>\n";
    std::ofstream(root_ / "source.bin") << std::string(70000, 'n');
    const struct {
        const char* what;
        const char* file;
        std::function<NvStatus(bool fresh)> save;  // the old bytes, then the new ones
    } cases[] = {
        {"ephemeris through the FILE protocol", "ephemeris.nv",
         [](bool fresh) {
             SNvEphemerisCollection c = fresh ? kNewEphemeris : kOldEphemeris;
             const SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, &c};
             return NvCommFileSaveAidingTo("\\ephemeris.nv", ENvCommKeyEphemeris, &payload);
         }},
        {"raw almanac", "almanac.raw",
         [](bool fresh) {
             return NvAidingAlmanacSave(fresh ? &kNewAlmanac : &kOldAlmanac, "\\almanac.raw",
                                        ENvAidingFileFormatRaw);
         }},
        {"saved properties", "timestamp.XML",
         [](bool fresh) {
             const std::string& text = fresh ? kNewXml : kOldXml;
             return NvOsFileWriteWhole("\\timestamp.XML", text.data(),
                                       static_cast<uint32_t>(text.size()));
         }},
        {"copied aiding file", "copy.nv",
         [](bool fresh) {
             if (!fresh) return NvOsFileWriteWhole("\\copy.nv", "old", 3);
             return NvFileCopy("\\source.bin", "\\copy.nv");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = root_ / c.file;
        ASSERT_EQ(c.save(true), ENvOk);
        const std::string fresh = ReadAll(path);
        ASSERT_EQ(c.save(false), ENvOk);
        const std::string old = ReadAll(path);
        ASSERT_NE(old, fresh);

        const TracedRun whole = RunKilledAt([&] { return c.save(true); }, 0);
        if (!whole.traced) GTEST_SKIP() << "this kernel does not let a test trace its child";
        ASSERT_GT(whole.calls, 0);
        EXPECT_EQ(ReadAll(path), fresh) << "the save run to its end";
        bool sawNew = false, sawOld = false;
        // Before each system call in turn, until the save runs past the last.
        for (long k = 1;; ++k) {
            ASSERT_LT(k, 100000) << "a save of a few kilobytes makes a few dozen calls";
            ASSERT_EQ(c.save(false), ENvOk);
            const TracedRun run = RunKilledAt([&] { return c.save(true); }, k);
            ASSERT_TRUE(run.traced);
            const std::string now = ReadAll(path);
            if (!run.killed) {
                EXPECT_EQ(now, fresh);
                break;
            }
            EXPECT_TRUE(now == old || now == fresh)
                << "killed before system call " << k << ": " << now.size() << " bytes, of "
                << old.size() << " (old) or " << fresh.size() << " (new)";
            sawOld = sawOld || now == old;
            sawNew = sawNew || now == fresh;
            // What a killed save leaves beside the file is its own temporary.
            for (const auto& e : fs::directory_iterator(root_)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("." + std::string(c.file) + ".", 0) == 0) fs::remove(e.path());
            }
        }
        EXPECT_TRUE(sawOld && sawNew) << "a kill early keeps the old bytes, late the new ones";
    }
}
