// The block loops of a download and the queuing of its job records.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "AidingWhileTracking.h"
#include "NvFlowHarness.h"

namespace {
namespace aidingwhiletrackingdownload_test {

namespace {

// Checks how a finished subframe download hands its job records to JOBE and when the block loops
// stop. Each test fills records in the awaiting area by hand and lets ProcessJobs or ProcessTlmJob
// queue or free them. DrainJobe then runs what was queued, and Counting stands in for the decoders
// by noting which PRNs arrived. The guard tests need no jobs: they set the context's words and
// read the guard's answer.
std::atomic<int> gRan{0};
std::vector<uint8_t> gRanPrns;

// The cast back to the subframe record works only while the job header sits at the start of
// SNvAwtSubframeJob.
NvStatus Counting(void*, SNvJob* job, uint8_t*, uint32_t) {
    ++gRan;
    gRanPrns.push_back(reinterpret_cast<SNvAwtSubframeJob*>(job)->prn);
    return ENvOk;
}

class AwtDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are globals that outlive a fixture, so they are cleared before each test.
        gRan = 0;
        gRanPrns.clear();
        SNvEngineContext& c = *h.context;
        // A JOBE of two queue places with every decoding type registered.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 2, nullptr, nullptr);
        for (uint8_t type : {0, 1, 2, 3, 4, 6})
            NvJobsExecutorRegister(c.jobe, type, Counting, &c, 0, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        Awt().jobCount = kNvAwtJobRecords;
    }
    SNvAwtArea& Awt() { return h.context->flow->awt; }
    SNvFlowInputs& Needs() { return h.context->flowInputs; }

    void Fill(uint32_t slot, uint8_t prn, uint8_t index, uint16_t blocks) {
        SNvAwtSubframeJob& job = Awt().jobs[slot];
        job.prn = prn;
        job.subframeIndex = index;
        job.blockCount = blocks;
        job.header.state = ENvJobPreparing;
    }

    NvFlowHarness h;
};

TEST_F(AwtDownloadTest, RecordsJobeRefusesComeBackFreeAndAreDownloadedNextCycle) {
    SNvEngineContext& c = *h.context;
    // Slots 0, 3, 6 and 9 take PRNs 10 to 13, so ProcessJobs has to look past the gaps. With two
    // queue places, 10 and 11 get in while 12 and 13 are refused.
    for (uint32_t i = 0; i < 4; ++i) Fill(i * 3, static_cast<uint8_t>(10 + i), 1, 11);
    const NvStatus st = ProcessJobs(0, &c, ENvOk, 0);
    EXPECT_LT(st, 0) << "the first refusal is the result, not the last record's";
    EXPECT_EQ(Awt().jobs[0].header.state.load(), ENvJobQueued);
    EXPECT_EQ(Awt().jobs[0].header.type, 1);
    EXPECT_EQ(Awt().jobs[0].header.priority, 3u);
    EXPECT_EQ(Awt().jobs[3].header.state.load(), ENvJobQueued);
    EXPECT_EQ(Awt().jobs[6].header.state.load(), ENvJobFree)
        << "refused: free again, not queued for ever";
    EXPECT_EQ(Awt().jobs[9].header.state.load(), ENvJobFree);
    EXPECT_TRUE(h.Traced("av5,12,1,"));
    h.DrainJobe();
    EXPECT_EQ(gRan.load(), 2);

    // The next cycle fills the freed records again; they go through now.
    Fill(6, 12, 1, 11);
    Fill(9, 13, 1, 11);
    // Draining emptied both queue places, so the two refilled records fit.
    EXPECT_EQ(ProcessJobs(0, &c, ENvOk, 0), ENvOk);
    h.DrainJobe();
    EXPECT_EQ(gRan.load(), 4);
    EXPECT_EQ(gRanPrns, (std::vector<uint8_t>{10, 11, 12, 13}));
    // A status handed in as aborted comes back unchanged.
    EXPECT_EQ(ProcessJobs(0, &c, ENvAborted, 0), ENvAborted);
}

TEST_F(AwtDownloadTest, TlmRecordsWithTwoBlocksOrFewerAreFreedUndecoded) {
    SNvEngineContext& c = *h.context;
    // Two blocks and three blocks lie on either side of the limit: three is the smallest count
    // that is queued.
    Fill(0, 5, 0, 2);
    Fill(1, 6, 0, 3);
    EXPECT_EQ(ProcessTlmJob(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(Awt().jobs[0].header.state.load(), ENvJobFree);
    EXPECT_TRUE(h.Traced("av4,5,2,3"));
    EXPECT_EQ(Awt().jobs[1].header.state.load(), ENvJobQueued);
    EXPECT_EQ(Awt().jobs[1].header.type, kNvAwtTlmJobType);
    h.DrainJobe();
    EXPECT_EQ(gRanPrns, (std::vector<uint8_t>{6}));
}

TEST_F(AwtDownloadTest, BlockLoopsEndAfterTheirLastBlock) {
    SNvEngineContext& c = *h.context;
    // Repeats 0 to 10 run eleven blocks, and repeat 11 ends the loop. The index is stored on that
    // last call too, so blockIndex ends at 11.
    for (uint32_t repeat = 0; repeat <= 11; ++repeat) {
        EXPECT_EQ(NvFmAwtBlockGuard(0, &c, repeat, ENvOk), repeat <= 10 ? 1 : 0) << repeat;
        EXPECT_EQ(Awt().blockIndex, repeat);
    }
    EXPECT_EQ(NvFmAwtBlockGuard(0, &c, 3, ENvAborted), 0);
    c.requestWord = ENvRequestStandby;
    EXPECT_EQ(NvFmAwtBlockGuard(0, &c, 3, ENvOk), 0) << "a standby request ends the download";
    c.requestWord = 0;
    c.abortWord = 1;
    EXPECT_EQ(NvFmAwtBlockGuard(0, &c, 3, ENvOk), 0);
    // The TLM loop is shorter: repeats 0, 1 and 2 run, and repeat 3 ends it.
    for (uint32_t repeat = 0; repeat <= 3; ++repeat)
        EXPECT_EQ(NvFmAwtTlmBlockGuard(0, &c, repeat, ENvOk), repeat < 3 ? 1 : 0) << repeat;
}

TEST_F(AwtDownloadTest, BitsVerificationAndBiasGuards) {
    SNvEngineContext& c = *h.context;
    struct Case {
        uint8_t subframe;
        uint16_t block;
        int run;
    };
    // Only subframe index 1 at block 2 runs the verification; the other rows change one of the two
    // values.
    const Case cases[] = {{1, 2, 1}, {1, 3, 0}, {0, 2, 0}, {2, 2, 0}};
    for (const Case& k : cases) {
        Awt().selectedSubframe = k.subframe;
        Awt().blockIndex = k.block;
        EXPECT_EQ(NvFmAwtBitsVerifyGuard(0, &c, 0, ENvOk), k.run)
            << int(k.subframe) << "/" << k.block;
    }
    // The off case comes first because the later call leaves skipPostProcessingOnce set.
    c.flow->tracking.postProcessing = 0;
    EXPECT_EQ(NvFmAwtBiasGuard(0, &c, 0, ENvOk), 0);
    EXPECT_EQ(c.flow->tracking.skipPostProcessingOnce, 0u);
    c.flow->tracking.postProcessing = 1;
    EXPECT_EQ(NvFmAwtBiasGuard(0, &c, 0, ENvOk), 1);
    EXPECT_EQ(c.flow->tracking.skipPostProcessingOnce, 1u);
    EXPECT_TRUE(h.Traced("auW"));
}

}  // namespace

}  // namespace aidingwhiletrackingdownload_test
}  // namespace
