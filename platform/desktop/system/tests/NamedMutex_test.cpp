/*
 * Exercises the lock through real files, processes and users. The fixture points XDG_RUNTIME_DIR
 * at a fresh folder, so PathOf and TryAcquire work there, apart from the tests that change the
 * variable to reach /tmp or a missing folder. Tests with a second process use a pipe to learn the
 * child's result, so the parent goes on only after the child has tried the lock.
 */
#include "NamedMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nvdesktop::NamedMutex;

const char kName[] = "BROV kestrolin. with dlkdrv.drv";

// Each test gets its own runtime folder.
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nvmutex-XXXXXX").string();
        // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real folder
        // name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const char* old = getenv("XDG_RUNTIME_DIR");
        // Copied before setenv below, which may invalidate the pointer getenv returned.
        if (old) saved_ = old;
        hadOld_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir_);
    }
    std::string dir_;

private:
    std::string saved_;
    // Kept apart from saved_ because a variable set to "" must be restored as empty, not unset.
    bool hadOld_ = false;
};

// "a/b" and "a%2Fb" are the pair to watch: since '%' is itself escaped to %25, the second gives
// a%252Fb and cannot collide with the first. The last case is UTF-8, escaped byte by byte, so one
// accented letter becomes two %XX groups.
TEST_F(NamedMutexTest, LockFileNameKeepsNamesApartAndInsideTheFolder) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {kName, "nv-mutex-BROV%20kestrolin.%20with%20dlkdrv.drv.lock"},
        {"../../etc/passwd", "nv-mutex-..%2F..%2Fetc%2Fpasswd.lock"},
        {"a/b", "nv-mutex-a%2Fb.lock"},
        {"a%2Fb", "nv-mutex-a%252Fb.lock"},
        {"", "nv-mutex-.lock"},
        {"\xC3\xA9t\xC3\xA9", "nv-mutex-%C3%A9t%C3%A9.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NamedMutex::PathOf(c.name), dir_ + "/" + c.file);
    }
}

// Unset, empty or relative (which the variable's specification leaves out).
TEST_F(NamedMutexTest, FallsBackToTmpWithoutRuntimeFolder) {
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce.
    for (const char* value : {static_cast<const char*>(nullptr), "", "run", "./run"}) {
        if (value)
            setenv("XDG_RUNTIME_DIR", value, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(NamedMutex::PathOf("x"),
                  "/tmp/nv-mutex-" + std::to_string(geteuid()) + "-x.lock");
    }
}

// Without a runtime folder the lock lies in /tmp, which every user shares:
// another user's lock file of the same name (left by an earlier run of
// theirs, or put there on purpose) neither stops this user's start nor is
// taken as this user's.
TEST_F(NamedMutexTest, AnotherUsersLockFileInTmpNeitherStopsNorHoldsThisUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
    unsetenv("XDG_RUNTIME_DIR");
    const std::string name = "nvmutex-test-" + std::to_string(getpid());
    constexpr uid_t kNobody = 65534;
    // Root's run holds its lock; the file is root's, mode 0600.
    auto rootsRun = NamedMutex::TryAcquire(name);
    ASSERT_NE(rootsRun, nullptr);
    const std::string rootsFile = NamedMutex::PathOf(name);
    // Runs of nobody's, in a child: 'y' taken, 'n' another holds it,
    // 'e' refused with a reason.
    auto nobodyTakes = [&] {
        int ready[2];
        if (pipe(ready) != 0) return '?';
        const pid_t child = fork();
        if (child == 0) {
            char flag = '?';
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            if (setgid(kNobody) == 0 && setuid(kNobody) == 0) {
                std::string error;
                auto held = NamedMutex::TryAcquire(name, &error);
                flag = held ? 'y' : error.empty() ? 'n' : 'e';
            }
            (void)!write(ready[1], &flag, 1);
            // _exit ends the child without running the test program's exit handlers or flushing
            // its copied output buffers. The child's lock is already gone here, as held ended with
            // the block above.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before writing makes read return 0
        // instead of blocking forever.
        close(ready[1]);
        char flag = '?';
        if (read(ready[0], &flag, 1) != 1) flag = '?';
        close(ready[0]);
        waitpid(child, nullptr, 0);
        return flag;
    };
    EXPECT_EQ(nobodyTakes(), 'y') << "root's lock file stopped another user";
    // A file in nobody's place that root made: never shared with its maker.
    const std::string nobodysFile =
        "/tmp/nv-mutex-" + std::to_string(kNobody) + "-" + name + ".lock";
    std::error_code ec;
    // A file left by an earlier run would make the O_EXCL open below fail.
    fs::remove(nobodysFile, ec);
    {
        const int fd = open(nobodysFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        // The umask may have cut the mode given to open. With 0666 in force, the file's permission
        // bits are not what keeps nobody out, which leaves its owner as the reason to refuse it.
        fchmod(fd, 0666);
        close(fd);
    }
    EXPECT_EQ(nobodyTakes(), 'e') << "a lock file of another user's making was used";
    rootsRun.reset();
    // Letting go of a lock leaves its file behind, and these lie in /tmp, outside the folder
    // TearDown removes.
    for (const std::string& file : {rootsFile, nobodysFile}) fs::remove(file, ec);
}

TEST_F(NamedMutexTest, SecondHolderInTheSameProcessIsRefusedUntilTheFirstLetsGo) {
    // The stale text shows that TryAcquire clears error itself, on success as well as when the
    // lock is held.
    std::string error = "stale";
    auto first = NamedMutex::TryAcquire(kName, &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(error, "");

    error = "stale";
    EXPECT_EQ(NamedMutex::TryAcquire(kName, &error), nullptr);
    EXPECT_EQ(error, "") << "a held lock is not an error";
    // This lock is a temporary, released at the end of the statement.
    EXPECT_NE(NamedMutex::TryAcquire("another name"), nullptr);

    first.reset();
    EXPECT_NE(NamedMutex::TryAcquire(kName), nullptr);
}

TEST_F(NamedMutexTest, UnusableFolderIsAnErrorNamingTheFile) {
    // O_CREAT makes the file but not its folder, so open fails and the path ends up in the error.
    setenv("XDG_RUNTIME_DIR", (dir_ + "/missing").c_str(), 1);
    std::string error;
    EXPECT_EQ(NamedMutex::TryAcquire(kName, &error), nullptr);
    EXPECT_NE(error.find(dir_ + "/missing/nv-mutex-"), std::string::npos) << error;
}

// The link dangles on purpose: had open followed it, O_CREAT would have created the target, so the
// target's absence at the end proves the link was not followed.
TEST_F(NamedMutexTest, SymbolicLinkInPlaceOfTheLockFileIsRefused) {
    const std::string target = dir_ + "/precious";
    ASSERT_EQ(symlink(target.c_str(), NamedMutex::PathOf(kName).c_str()), 0);
    std::string error;
    EXPECT_EQ(NamedMutex::TryAcquire(kName, &error), nullptr);
    EXPECT_NE(error, "");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(NamedMutexTest, LockOfAKilledProcessIsReleasedBySystem) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = NamedMutex::TryAcquire(kName);
        const char flag = held ? 'y' : 'n';
        (void)!write(ready[1], &flag, 1);
        // Never returning keeps held from being destroyed, so only the kill can end the lock.
        for (;;) pause();
    }
    close(ready[1]);
    char flag = 0;
    ASSERT_EQ(read(ready[0], &flag, 1), 1);
    close(ready[0]);
    ASSERT_EQ(flag, 'y') << "the child could not take the lock";

    std::string error;
    EXPECT_EQ(NamedMutex::TryAcquire(kName, &error), nullptr);
    EXPECT_EQ(error, "");

    kill(child, SIGKILL);
    int status = 0;
    // SIGKILL takes effect asynchronously; waiting for the child ensures its descriptors are
    // closed before the lock is tried again.
    waitpid(child, &status, 0);
    EXPECT_NE(NamedMutex::TryAcquire(kName), nullptr) << "a dead holder must not block a new start";
}

// An flock belongs to the open file description and lasts while any descriptor for it is open.
// O_CLOEXEC in TryAcquire closes the sleeper's copy at exec; without it, held.reset() would leave
// the lock taken until the sleep ended.
TEST_F(NamedMutexTest, ProgramsStartedByTheHolderDoNotInheritTheLock) {
    auto held = NamedMutex::TryAcquire(kName);
    ASSERT_NE(held, nullptr);
    pid_t sleeper = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);

    held.reset();
    EXPECT_NE(NamedMutex::TryAcquire(kName), nullptr) << "a child still running kept the lock";

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

}  // namespace
