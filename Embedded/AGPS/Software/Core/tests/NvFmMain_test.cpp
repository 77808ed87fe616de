// The flow-manager thread: start-up to the main loop, shutdown in order, a
// front end that fails its bring-up, the coprocessor setting, suspend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "NvCommMessage.h"
#include "NvDspServices.h"
#include "NvEngineFixture.h"
#include "NvFile.h"
#include "NvFmCommand.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvFmFlowEntries.h"
#include "NvJobsExecutor.h"
#include "NvLookup.h"
#include "NvNmea.h"
#include "NvVelocityEpoch.h"
#include "trnNavRecord.h"

namespace {

using namespace std::chrono_literals;

// Waits in real time (up to 10 s) until the predicate holds.
template <typename Predicate>
bool WaitFor(Predicate predicate) {
    // A steady clock keeps the deadline right even if the system time is changed during the test.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        // The deadline is looked at only after the predicate has failed, so a condition that is
        // already true succeeds at once without sleeping.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs the real flow-manager thread against a simulated board. The tests watch it through counters
// and state words in the context, since the start-up goes on after NvGpsStart has returned.
class NvFmMainTest : public NvEngineFixture {
protected:
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and
    // the calling test goes on to its own checks.
    void CreateAndStart() {
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
        ASSERT_EQ(NvGpsStart(engine_, this), 0);
    }
    // This bit is set after a failed bring-up too. It tells that start-up is over, not that it
    // worked, so the failure tests combine it with the front end's open count.
    bool Started() const { return (Context()->engineState.load() & ENvEngineStarted) != 0; }
};

TEST_F(NvFmMainTest, StartUpReachesTheMainLoopAndStopEndsItInOrder) {
    CreateAndStart();
    // The first counted pass is the sign that start-up is complete. The fields checked below are
    // filled in on the other thread and are read only after it.
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }))
        << "never reached the main loop";
    EXPECT_TRUE(Started());
    EXPECT_EQ(Context()->startupResult.load(), 0);
    EXPECT_EQ(Context()->userHandle, this);
    EXPECT_EQ(NvxStandInOpenCount(), 1);
    EXPECT_NE(Context()->measurementHistory, nullptr) << "30 entries by default";

    // An abort ends the pass; the loop clears it and starts the next one.
    Context()->abortWord = ENvAbortFlow;
    // Waiting for the second pass comes before reading the abort word, so the loop has had its
    // turn to clear it.
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 2; }));
    EXPECT_EQ(Context()->abortWord.load(), ENvAbortRun);

    EXPECT_EQ(NvGpsStop(&engine_), 0);
    // Stop takes the address of the handle and sets it to null, so the remaining checks go through
    // the simulated board and the registry.
    EXPECT_EQ(engine_, nullptr);
    EXPECT_EQ(NvxStandInOpenCount(), 0) << "the shutdown destroys the front end";
    // All three names must be gone from the registry. The lookup answers -9 for a name it does not
    // hold.
    for (const char* key : {"AGPS", "COMMMGR", "ROOT"}) {
        void* pointer = nullptr;
        EXPECT_EQ(NvContextGet(key, &pointer), -9)
            << key << ": a stopped engine leaves no pointer behind";
    }
}

// The host ends its aiding transfers from a thread of its own while the
// flow manager starts MANT and keeps its handle (ThreadSanitizer: the handle
// is read and written under its lock only).
TEST_F(NvFmMainTest, AidingEndsFromAHostThreadWhileTheEngineStarts) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
    std::atomic<bool> done{false};
    // The thread starts before NvGpsStart, so its calls overlap the whole start-up, including the
    // moment when the MANT handle is written.
    std::thread host([&] {
        while (!done.load()) EXPECT_EQ(NvGpsAidingUpdateComplete(engine_), 0);
    });
    ASSERT_EQ(NvGpsStart(engine_, this), 0);
    const bool looping = WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; });
    // The thread is ended and joined before the assertion on the result, since leaving the test
    // with a joinable std::thread would terminate the program. It must also be gone before Stop
    // clears engine_, which it reads.
    done = true;
    host.join();
    ASSERT_TRUE(looping);
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

TEST_F(NvFmMainTest, StartUpReadsTheSystemIdFile) {
    // The text has 37 characters. The property returns 32 of them, so it ends at K, the eleventh
    // letter after the 21 characters in front.
    Write("Engine/id.txt", "NV-DEVICE-0123456789-ABCDEFGHIJKLMNOP");
    // The call takes no engine, so the path is shared by the process and can be set before the
    // engine is created.
    ASSERT_EQ(NvSystemIdSetPath("\\Engine\\id.txt"), 0);
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvVariant id{};
    ASSERT_EQ(NvGpsPropertyGet(engine_, "SYSTEM/ID", &id), 0);
    EXPECT_STREQ(id.value.text, "System ID not available") << "before start-up";
    ASSERT_EQ(NvGpsStart(engine_, nullptr), 0);
    const bool started = WaitFor([&] { return Started(); });
    // Reset before the assertion, because a fatal failure would leave the test at once and carry
    // this path into the tests that follow.
    NvSystemIdSetPath("");
    ASSERT_TRUE(started);
    ASSERT_EQ(NvGpsPropertyGet(engine_, "SYSTEM/ID", &id), 0);
    EXPECT_STREQ(id.value.text, "NV-DEVICE-0123456789-ABCDEFGHIJK")
        << "the file's first 32 characters";
}

TEST_F(NvFmMainTest, JobTypesAreRegisteredOnTheirExecutors) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    SNvJobsExecutor* jobe = Context()->jobe;
    SNvJobsExecutor* jenf = Context()->jenf;
    ASSERT_NE(jobe, nullptr);
    ASSERT_NE(jenf, nullptr);
    EXPECT_EQ(jobe->capacity, 18u);
    EXPECT_EQ(jenf->capacity, 4u);
    for (uint32_t type = 0; type < kNvJobTypeCount; ++type) {
        SCOPED_TRACE(type);
        // These five types belong to JENF and the rest to JOBE. The two checks below together
        // require each type to have a handler on exactly one executor.
        const bool onJenf = type == 5 || type == 7 || type == 10 || type == 15 || type == 16;
        EXPECT_EQ(jenf->handlers[type] != nullptr, onJenf);
        EXPECT_EQ(jobe->handlers[type] != nullptr, !onJenf);
    }
    // An executor's work pad has to hold its largest job, so the expected size is taken from the
    // search code and follows it if that size changes.
    EXPECT_EQ(jobe->workPadSize, NvSearchGetWorkPadSize()) << "the search job is JOBE's largest";
    EXPECT_EQ(jenf->workPadSize, 614440u) << "the tracking jobs are JENF's largest";
    EXPECT_EQ(jobe->priorityCaps[14], 3u);
    EXPECT_EQ(jobe->value2[9], 4u) << "power level of the hot-start search";
}

// Whichever bring-up step fails, the outcome must be the same: start-up is marked as over, the
// front end is closed, the result is -4108 and no main loop pass is made.
TEST_F(NvFmMainTest, AFrontEndThatFailsBringUpShutsTheEngineDown) {
    // One fault of the simulated board for each of the four bring-up steps.
    struct Case {
        const char* step;
        void (*inject)();
    };
    const Case cases[] = {
        {"power", [] { NvxStandInFailRequestIo(ENvxPower, 0xFFFFFFFF); }},
        {"board selection",
         [] {
             NvxStandInSetBoard(
                 {0x02120106, ENvxChip::None, ENvxLineLayout::LevelOnly, 0, 0, 0, 0});
         }},
        {"RF programming", [] { NvxStandInNack(0, 0xFFFFFFFF); }},
        {"start sequence", [] { NvxStandInFailRegisterWrite(0x1C0, -30); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.step);
        // Takes away the fault of the previous case. Otherwise an earlier step would still fail
        // and the later one would never be reached.
        NvxStandInReset();
        k.inject();
        CreateAndStart();
        // Creating the engine already opens the front end, so a count of 0 together with the
        // started bit means the shutdown has run.
        ASSERT_TRUE(WaitFor([&] { return Started() && NvxStandInOpenCount() == 0; }))
            << "the shutdown did not run";
        EXPECT_EQ(Context()->startupResult.load(), -4108);
        EXPECT_EQ(Context()->mainLoopPasses.load(), 0u);
        // The shutdown has set "Shutdown Event": Stop finds it and returns.
        EXPECT_EQ(NvGpsStop(&engine_), 0);
        EXPECT_EQ(engine_, nullptr);
    }
}

// Stop is called with no wait in between, so it may meet the thread at any point of the failing
// start. Several rounds give different timings a chance.
TEST_F(NvFmMainTest, StopRightAfterAFailingStartWaitsForTheShutdown) {
    NvxStandInNack(0, 0xFFFFFFFF);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CreateAndStart();
        EXPECT_EQ(NvGpsStop(&engine_), 0);
        // Read straight after Stop returns, so Stop must have waited until the front end was
        // really closed.
        EXPECT_EQ(NvxStandInOpenCount(), 0);
    }
}

TEST_F(NvFmMainTest, WithACoprocessorTheEngineNeverEntersItsMainLoop) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    SNvVariant on{};
    on.type = ENvVariantText;
    on.value.text = "TRUE";
    // Must be set before the start, because the flow-manager thread acts on it during start-up.
    ASSERT_EQ(NvGpsPropertySet(engine_, "CONFIG/HARDWARE/USE-COPROCESSOR", &on), 0);
    ASSERT_EQ(NvGpsStart(engine_, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Started() && NvxStandInOpenCount() == 0; }));
    // A different result from the -4108 of a front end that fails, so the two reasons for not
    // running can be told apart.
    EXPECT_EQ(Context()->startupResult.load(), -2);
    EXPECT_EQ(Context()->mainLoopPasses.load(), 0u);
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

TEST_F(NvFmMainTest, WithoutTheFlowsEntryPointsTheEngineShutsDownAtStart) {
    // Keeps the installed table so that it can be put back. The incomplete ones below are copies
    // with one entry set to null each, and the original stays unchanged.
    const SNvFmFlowEntries* engine = NvFmFlowEntries();
    ASSERT_NE(engine, nullptr) << "the engine's flows hand their table in as they load";
    SNvFmFlowEntries noMachine = *engine;
    noMachine.automaticMode = nullptr;
    SNvFmFlowEntries noHandler = *engine;
    noHandler.snapProcessJob = nullptr;
    SNvFmFlowEntries noWorkingArea = *engine;
    noWorkingArea.flowStateCreate = nullptr;
    // A missing table and a table lacking a single entry must end alike, so start-up has to check
    // the entries as well as the pointer.
    const struct {
        const char* name;
        const SNvFmFlowEntries* entries;
    } cases[] = {{"no table", nullptr},
                 {"no automatic mode", &noMachine},
                 {"a job type without its handler", &noHandler},
                 {"no maker of the flows' working area", &noWorkingArea}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        NvFmFlowEntriesInstall(k.entries);
        CreateAndStart();
        const bool shutDown = WaitFor([&] { return Started() && NvxStandInOpenCount() == 0; });
        // Put back only once the start has finished reading the table, but before the assertion,
        // so that a failed case does not leave a broken table for later tests.
        NvFmFlowEntriesInstall(engine);
        ASSERT_TRUE(shutDown) << "the shutdown did not run";
        EXPECT_EQ(Context()->startupResult.load(), ENvInitFailure);
        EXPECT_EQ(Context()->mainLoopPasses.load(), 0u);
        EXPECT_EQ(NvGpsStop(&engine_), 0);
    }
}

TEST_F(NvFmMainTest, NoMeasurementHistoryWhenItsCountIsZero) {
    // Written before the engine is created, so the setting is in place when the histories are
    // made. By default the count is 30, as the first test notes.
    Write("Engine/SkyvaneEngine.xml", ConfigXml(Property("COLD-START/MAX-MEASURES-HISTORY", "0")));
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    ASSERT_EQ(NvGpsConfig(engine_, nullptr), 0);
    ASSERT_EQ(NvGpsStart(engine_, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    EXPECT_EQ(Context()->measurementHistory, nullptr);
    // The zero count switches off the measurement history only, and the result history is still
    // made.
    EXPECT_NE(Context()->resultHistory, nullptr);
}

// The automatic mode resets the record again on the flow-manager thread, so
// it is read once that thread has ended (a suspend keeps the context); what
// the shutdown frees is compared by address only.
TEST_F(NvFmMainTest, StartUpResetsTheNavigationRecordWithoutAnIonosphere) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }))
        << "start-up goes on";
    const SNvEngineContext* c = Context();
    // Both addresses are taken while the engine runs. After the suspend they may only be compared
    // and no longer followed.
    const void* history = c->resultHistory;
    const void* sats = c->predictedSatInfo;
    ASSERT_NE(history, nullptr);
    // Looks inside the history while the thread still runs, because the suspend below frees it.
    EXPECT_EQ(c->resultHistory->entrySize, static_cast<int32_t>(sizeof(SNvVelocityEpoch)));
    void* engine = engine_;
    ASSERT_EQ(NvGpsSuspend(&engine), 0);
    ASSERT_EQ(c->threadFm, nullptr) << "the thread was joined";
    const auto* nav = static_cast<const SNvNavRecord*>(c->navRecord);
    EXPECT_EQ(nav->meas_history, history);
    EXPECT_EQ(nav->accuracy_estimate, 30.0f);
    EXPECT_EQ(nav->cycle_disabled, 1);
    EXPECT_EQ(nav->sat_database, sats);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nav->reference_ecef[i], c->initialPositionEcefRestore[i]);
    EXPECT_EQ(nav->iono_model.alpha[0], 0.0) << "no ionosphere record";
    EXPECT_EQ(nav->platform_type, static_cast<int32_t>(c->working.platformType));
    // Platform type 2 turns the entry speed from an hourly to a per-second figure, so 1800 gives
    // about 0.5. Other types use the fixed 0.3. The same float expression is used here so that an
    // exact comparison can hold.
    EXPECT_EQ(nav->platform_noise,
              c->working.platformType == 2 ? c->working.entrySpeed * (1.0f / 3600.0f) : 0.3f);
    EXPECT_EQ(NvGpsWaitTerminate(engine_, 1000), 0);
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

// Commands arrive on a receiver thread while the flow-manager thread takes
// their request bits and restarts on their aborts (run under the thread
// sanitizer): every command is answered and the engine still stops.
TEST_F(NvFmMainTest, CommandsFromAReceiverWhileTheFlowManagerTakesTheirBits) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    std::vector<uint32_t> codes;
    // The words are turned into codes up front on this thread, which leaves the receiver thread
    // with nothing but sending requests.
    for (const char* word : {"HS", "WS", "CS", "FAC", "ATT", "HST", "UHS", "BIASINC", "BIASDEC",
                             "CLE", "SPD", "LTEC", "GO"}) {
        uint32_t code = 0;
        ASSERT_EQ(NvLookupGet(ENvNmeaCommand, word, nullptr, &code, nullptr), ENvOk) << word;
        codes.push_back(code);
    }
    SNvEngineContext* c = Context();
    // Both counters are read before the receiver starts, since only the growth from here on
    // belongs to its commands.
    const uint32_t counter = c->commandCounter.load();
    const uint32_t passes = c->mainLoopPasses.load();
    constexpr uint32_t kRounds = 20;
    std::thread receiver([&] {
        for (uint32_t round = 0; round < kRounds; ++round) {
            for (uint32_t code : codes) {
                SNvCommandData cmd{};
                cmd.code = code;
                cmd.mask = 0x2;
                NvFmOnCommandRequest(c, kNvCommCommandRequest, 0, &cmd);
                // The short pause spreads the 260 commands over at least 52 ms, so they fall into
                // different moments of the flow manager's loop.
                std::this_thread::sleep_for(200us);
            }
        }
    });
    receiver.join();
    // 20 rounds of 13 codes make 260 requests, and none may be lost or counted twice. The join
    // above makes the total final.
    EXPECT_EQ(c->commandCounter.load(), counter + kRounds * codes.size());
    // Asks for one more pass at least, not for one per abort, as several aborts may arrive before
    // the loop takes them.
    EXPECT_TRUE(WaitFor([&] { return c->mainLoopPasses.load() > passes; }))
        << "the aborts restart the loop";
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

TEST_F(NvFmMainTest, SuspendEndsTheThreadAndKeepsTheContext) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    // Suspend gets the address of a copy. If it cleared the handle, the copy would differ from
    // engine_ and the next check would show it.
    void* engine = engine_;
    EXPECT_EQ(NvGpsSuspend(&engine), 0);
    EXPECT_EQ(engine, engine_) << "the context stays";
    EXPECT_EQ(Context()->threadFm, nullptr) << "the thread was joined";
    EXPECT_EQ(Context()->fmLifecycle.load(), ENvFmEnded);
    EXPECT_EQ(NvxStandInOpenCount(), 0);
    // The context outlives the suspend, but its communication manager does not, and its name must
    // leave the registry with it.
    void* manager = nullptr;
    EXPECT_EQ(NvContextGet("COMMMGR", &manager), -9)
        << "the communication manager went with the shutdown";
    EXPECT_EQ(NvGpsWaitTerminate(engine_, 1000), 0);
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

// Other threads wake the companions (the power supervisor its slot
// scheduler, a published result the output thread) while the shutdown stops
// them one by one (ThreadSanitizer: a wake never reads a slot the stop is
// clearing, nor signals a thread it freed).
TEST_F(NvFmMainTest, CompanionsWokenFromAnotherThreadWhileTheShutdownStopsThem) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    SNvEngineContext* c = Context();
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) {
            // Passes the address of each slot and not the thread pointer in it, so the wake can
            // read the slot itself at a moment when the stop is not changing it.
            for (SNvThread* const* slot :
                 {&c->threadFmS, &c->threadDpmm, &c->threadDpms, &c->threadOtpt, &c->threadMant})
                EXPECT_EQ(NvFmWakeCompanion(c, slot), ENvOk);
        }
    });
    void* engine = engine_;
    EXPECT_EQ(NvGpsSuspend(&engine), 0);
    // Set only after the suspend has returned, so the wakes cover the shutdown from beginning to
    // end.
    done = true;
    waker.join();
    // The slots are read directly here, which is sound because the waker is joined and the
    // flow-manager thread has ended.
    for (SNvThread* thread :
         {c->threadFmS, c->threadDpmm, c->threadDpms, c->threadOtpt, c->threadMant})
        EXPECT_EQ(thread, nullptr) << "the shutdown stopped every companion";
    EXPECT_EQ(NvGpsStop(&engine_), 0);
}

TEST_F(NvFmMainTest, ResumeAfterSuspendRunsTheThreadAgainAndStopWaitsForIt) {
    CreateAndStart();
    ASSERT_TRUE(WaitFor([&] { return Context()->mainLoopPasses.load() >= 1; }));
    void* engine = engine_;
    ASSERT_EQ(NvGpsSuspend(&engine), 0);
    ASSERT_EQ(NvGpsResume(engine_, this), 0);
    EXPECT_EQ(Context()->fmLifecycle.load(), ENvFmStarted);
    // Stop follows the resume with no wait for the main loop, so it has to deal with a thread that
    // may still be starting up again.
    EXPECT_EQ(NvGpsStop(&engine_), 0);
    EXPECT_EQ(engine_, nullptr);
    EXPECT_EQ(NvxStandInOpenCount(), 0);
}

// With no flow-manager thread to run the shutdown, Stop itself has to release the front end and
// the communication manager that Create set up.
TEST_F(NvFmMainTest, StopWithoutStartTakesDownWhatCreateBuilt) {
    for (bool suspendFirst : {false, true}) {
        SCOPED_TRACE(suspendFirst ? "suspended before any start" : "never started");
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
        // Create alone opens the front end, so there is something to release even though the
        // engine was never started.
        EXPECT_EQ(NvxStandInOpenCount(), 1);
        if (suspendFirst) {
            void* engine = engine_;
            // Suspending an engine that never ran must succeed and still leave it in a state from
            // which Stop can finish.
            EXPECT_EQ(NvGpsSuspend(&engine), 0);
        }
        EXPECT_EQ(NvGpsStop(&engine_), 0);
        EXPECT_EQ(NvxStandInOpenCount(), 0);
        void* manager = nullptr;
        EXPECT_EQ(NvContextGet("COMMMGR", &manager), -9);
    }
}

}  // namespace
