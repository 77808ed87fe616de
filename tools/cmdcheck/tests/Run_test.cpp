// Runs from two threads at once stay apart: a test posts to a program that
// another run is starting, and each run must see the end of its own output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "CmdCheck.h"

namespace fs = std::filesystem;

namespace {

// A program holding another run's pipe keeps that run from seeing the end of
// its output for as long as the program lives: a run whose program ended
// hung then (a poster waiting on a listener that waited on its post).
TEST(Run, AProgramHoldsNoPipeOfARunUnderWayInAnotherThread) {
    cmdcheck::ScratchDir dir("run-pipes");
    const std::vector<std::string> listFds = {"/bin/ls", "/proc/self/fd"};
    const cmdcheck::Outcome alone = cmdcheck::Run(listFds, dir.path());
    ASSERT_EQ(alone.status, 0) << alone.text;

    std::atomic<bool> listed{false}, ended{false};
    cmdcheck::Options untilListed;
    untilListed.stopOnEvent = [&] { return listed.load(); };
    untilListed.stopSignal = SIGTERM;
    std::thread other([&] {
        cmdcheck::Run({"/bin/sh", "-c", "touch started && exec sleep 600"}, dir.path(),
                      untilListed);
        ended = true;
    });
    // The other run's program is there, so is its pipe.
    while (!fs::exists(dir / "started") && !ended) usleep(1000);
    const cmdcheck::Outcome during = cmdcheck::Run(listFds, dir.path());
    listed = true;
    other.join();
    EXPECT_EQ(during.status, 0) << during.text;
    EXPECT_EQ(during.text, alone.text) << "open files differ while another run is under way";
}

}  // namespace
