/*
 * Exercises the long-term ephemeris store: text tables are loaded, saved as a binary container,
 * loaded back, and turned into the two fitted windows that answer satellite queries. The helpers
 * write synthetic tables whose values follow from satellite number and epoch, so single bytes of
 * the container can be predicted. Saving depends on the engine time, which has to be set first,
 * while window updates take their time as an argument. After a container is loaded, the windows
 * are filled from the file at the stored path, so changing or removing that file affects later
 * updates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "NvCommFileAiding.h"
#include "NvCommMessage.h"
#include "NvLte.h"
#include "NvMemory.h"
#include "NvLteTestSupport.h"
#include "NvOsClock.h"

namespace {

constexpr uint16_t kWeek = 1590;
constexpr uint32_t kRefSeconds = 345600;  // 2010-07-01 00:00:00 GPS

// Carries whole weeks over: At(259200) reaches 604800 seconds and becomes week 1591, second 0.
// Offsets may be negative, but not below -345600, because division and remainder would then give
// no valid time of week.
SNvGpsTime At(int64_t secondsAfterReference) {
    const int64_t s = kRefSeconds + secondsAfterReference;
    return SNvGpsTime{static_cast<uint16_t>(kWeek + s / 604800), static_cast<uint32_t>(s % 604800),
                      0};
}

// Reads four bytes, lowest first; the caller makes sure that they exist. The casts to uint8_t keep
// bytes above 0x7F from being sign-extended, and the top byte is widened before the shift so that
// it does not run into the sign bit of an int.
uint32_t U32LteContainer(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// SP3-style text of `epochs` epochs: satellite n at n x 1000 + epoch km
// (x), clock n + epoch / 1000 us.
std::string Tables(int epochs, int satellites = 3) {
    std::string s = "#cP2010  7  1  0  0  0.00000000\n## 1590 345600.00000000\n";
    s += "+   " + std::to_string(satellites) + "\n";
    char line[160];
    for (int e = 0; e < epochs; ++e) {
        s += "*  2010  7  1  0  0  0.00000000\n";
        for (int n = 1; n <= satellites; ++n) {
            std::snprintf(line, sizeof line, "PG%02d %13.6f %13.6f %13.6f %13.6f\n", n,
                          n * 1000.0 + e, -2.0 * n, 3.0, n + e / 1000.0);
            s += line;
        }
    }
    return s;
}

// The engine clock at a time after the reference, in virtual time.
class LteContainer : public LteFiles {
protected:
    void SetUp() override {
        LteFiles::SetUp();
        NvOsClockInstall(&clock_);
        NvOsTimeDeltaSet(0);
    }
    void TearDown() override {
        NvOsTimeDeltaSet(0);
        NvOsClockInstall(nullptr);
        LteFiles::TearDown();
    }
    // Must run before a save, which uses this time to decide how much to keep. A failed assertion
    // in here ends only this helper, and the calling test goes on.
    void EngineTime(int64_t secondsAfterReference) {
        const SNvGpsTime t = At(secondsAfterReference);
        ASSERT_EQ(NvOsTimeSetCurrent(&t, false), ENvOk);
    }
    // Counts the records that begin with the prefix. Records collect over the whole test, so
    // expected counts include earlier steps.
    int Traces(const std::string& prefix) const {
        int n = 0;
        for (const auto& r : log_.records)
            if (r.text.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    NvOsVirtualClock clock_{1277942400LL * 1000000000LL};  // 2010-07-01 UTC
};

TEST_F(LteContainer, SavingFiveHoursInKeepsThreeHoursBack) {
    Write("t.sp3", Tables(100));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    ASSERT_EQ(store->header.epochCount, 100u);
    // The start moves in whole hours: 5 h 30 min counts as hour 5, less 3 leaves 2 hours, or 8
    // epochs of 900 s. Of 100 epochs 92 remain.
    EngineTime(5 * 3600 + 1800);
    ASSERT_EQ(NvLteSave(store.get(), "\\t.bin", 0), ENvOk);

    const std::string b = Bytes("t.bin");
    // 16 bytes of file header, 17 of table header, then 561 bytes per epoch, which is 33 entries
    // of 17 bytes. Entries have a fixed place whether or not the satellite has data.
    ASSERT_EQ(b.size(), 16u + 17 + 92 * 561) << "92 epochs";
    EXPECT_EQ(b.substr(0, 11), std::string("NVLELTEP001"));
    EXPECT_EQ(b[16], 3) << "satellite count";
    EXPECT_EQ(b[17], 'c');
    EXPECT_EQ(b[18], 4) << "source";
    EXPECT_EQ(static_cast<uint8_t>(b[19]) | static_cast<uint8_t>(b[20]) << 8, kWeek);
    EXPECT_EQ(U32LteContainer(b, 21), kRefSeconds + 7200) << "reference two hours later";
    EXPECT_EQ(U32LteContainer(b, 25), 0u);
    EXPECT_EQ(U32LteContainer(b, 29), 92u);
    // Epoch 0 of the file is epoch 8 of the text; record 1 is satellite 2.
    const size_t g02 = 33 + 17;
    EXPECT_EQ(b[g02], 2);
    // Positions are stored in units of 16 mm, which is 62500 to the kilometre: 2008 km becomes
    // 125500000.
    EXPECT_EQ(static_cast<int32_t>(U32LteContainer(b, g02 + 1)),
              static_cast<int32_t>((2000.0 + 8) * 62500));
    EXPECT_EQ(static_cast<int32_t>(U32LteContainer(b, g02 + 5)), -4 * 62500);
    // The clock is stored in picoseconds: satellite 2 at epoch 8 has 2 + 8 / 1000 = 2.008 us,
    // hence 2008000.
    EXPECT_EQ(static_cast<int32_t>(U32LteContainer(b, g02 + 13)), 2008000);
    EXPECT_EQ(b.substr(33 + 3 * 17, 17), std::string(17, '\0')) << "an entry without data";

    LteStore back = NewLteStore();
    ASSERT_EQ(NvLteLoad(back.get(), "\\t.bin", 0), ENvOk);
    EXPECT_EQ(back->header.epochCount, 92u);
    EXPECT_EQ(back->header.seconds, kRefSeconds + 7200);
    EXPECT_STREQ(back->path, "\\t.bin");
    EXPECT_TRUE(Traced("ajl,\\t.bin"));
}

TEST_F(LteContainer, SavingWithinThreeHoursKeepsEverything) {
    Write("t.sp3", Tables(40));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    // One hour in, three hours back would lie before the first epoch, so the start stays at the
    // reference.
    EngineTime(3600);
    ASSERT_EQ(NvLteSave(store.get(), "\\t.bin", 0), ENvOk);
    const std::string b = Bytes("t.bin");
    EXPECT_EQ(U32LteContainer(b, 29), 40u) << "never more epochs than were loaded";
    EXPECT_EQ(U32LteContainer(b, 21), kRefSeconds);
}

// The FILE protocol saves the store on its data key and loads it back on
// both long-term ephemeris request keys, answering on the data key.
TEST_F(LteContainer, FileProtocolSavesAndLoadsTheStore) {
    Write("t.sp3", Tables(40));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    EngineTime(3600);
    SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, store.get()};
    ASSERT_EQ(NvCommFileSaveAidingTo("\\lte.bin", ENvCommKeyLtEphemeris, &payload), ENvOk);
    ASSERT_EQ(Bytes("lte.bin").size(), 16u + 17 + 40 * 561);

    for (uint32_t request : {ENvCommKeyLtEphemeris, ENvCommKeyInitialLtEphemeris}) {
        // Both request keys must give the same tables from the same file, and the answer must name
        // the data key rather than the key that was asked for.
        SCOPED_TRACE(request);
        void* block = nullptr;
        uint16_t dataKey = 0;
        ASSERT_EQ(
            NvCommFileLoadAidingFrom("\\lte.bin", 0, request | kNvCommRequestBit, &block, &dataKey),
            ENvOk);
        EXPECT_EQ(dataKey, ENvCommKeyLtEphemeris);
        auto* back = static_cast<SNvLteData*>(block);
        EXPECT_EQ(back->header.epochCount, 40u);
        EXPECT_EQ(back->header.seconds, kRefSeconds);
        // The loaded block belongs to the caller. The store is cleared first, then the block that
        // holds it is freed.
        NvLteClear(back, 0);
        NvMemoryFree(&block, __FILE__, __LINE__);
    }
}

// Besides a missing folder, a save is refused when the engine time is not after the reference,
// when fewer than 26 epochs would remain, or when the epochs are not in memory. At 21 h the first
// 18 hours, 72 epochs, are dropped, so 97 epochs leave 25.
TEST_F(LteContainer, RefusesToSaveWhatItCannotWriteWhole) {
    struct Case {
        const char* name;
        int epochs;
        int64_t now;
        bool loadBinary;
    } cases[] = {
        {"engine time before the tables", 100, -10, false},
        {"engine time at the reference", 100, 0, false},
        {"25 epochs left", 97, (3 + 18) * 3600 + 5, false},
        {"only the header in memory", 100, 4 * 3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("t.sp3", Tables(c.epochs));
        LteStore store = NewLteStore();
        ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
        EngineTime(3 * 3600);
        // A save at hour 3 drops nothing and must succeed, which shows that the tables are good
        // and that the later refusal comes from the case itself.
        ASSERT_EQ(NvLteSave(store.get(), "\\full.bin", 0), ENvOk);
        if (c.loadBinary) {
            // Loading a container brings in only the header and the path; the epochs stay in the
            // file. The store then has nothing to write, although its epoch count is 100.
            ASSERT_EQ(NvLteLoad(store.get(), "\\full.bin", 0), ENvOk);
        }
        EngineTime(c.now);
        // Removed so that the file can exist afterwards only if this case wrote it.
        std::filesystem::remove(root_ + "/out.bin");
        EXPECT_EQ(NvLteSave(store.get(), "\\out.bin", 0), ENvDataNotAvailable);
        EXPECT_TRUE(Traced("ajh,\\out.bin"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/out.bin")) << "nothing written";
    }
    Write("t.sp3", Tables(98));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    EngineTime((3 + 18) * 3600 + 5);
    EXPECT_EQ(NvLteSave(store.get(), "\\26.bin", 0), ENvOk) << "26 epochs are enough";
    EXPECT_EQ(U32LteContainer(Bytes("26.bin"), 29), 26u);
    // The time still leaves 26 epochs, so this failure comes from the folder alone.
    EXPECT_EQ(NvLteSave(store.get(), "\\no\\such\\folder\\x.bin", 0), ENvFileNotFound);
    EXPECT_TRUE(Traced("ajj,\\no\\such\\folder\\x.bin"));
}

TEST_F(LteContainer, FormatsOtherThanTheContainer) {
    LteStore store = NewLteStore();
    // Format 1 reports success without a file of that name and leaves the tables empty.
    EXPECT_EQ(NvLteLoad(store.get(), "\\x", 1), ENvOk);
    EXPECT_TRUE(Traced("ajx"));
    EXPECT_STREQ(store->path, "\\x") << "the path is stored first";
    EXPECT_EQ(store->header.epochCount, 0u);
    EXPECT_EQ(NvLteLoad(store.get(), "\\x", 3), ENvInvalidArgument);
    EXPECT_EQ(NvLteLoad(nullptr, "\\x", 0), ENvInvalidArgument);
    EXPECT_EQ(NvLteLoad(store.get(), nullptr, 0), ENvInvalidArgument);
    EXPECT_EQ(NvLteSave(store.get(), "\\x", 1), ENvOk);
    EXPECT_TRUE(Traced("ajw"));
    EXPECT_EQ(NvLteSave(store.get(), "\\x", 2), ENvNotSupported);
    EXPECT_TRUE(Traced("ajs"));
    EXPECT_EQ(NvLteSave(store.get(), "\\x", 4), ENvInvalidArgument);
    // 301 characters with the backslash, so the stored path is cut by 41.
    const std::string longPath = "\\" + std::string(300, 'a');
    EXPECT_EQ(NvLteLoad(store.get(), longPath.c_str(), 1), ENvOk);
    EXPECT_EQ(std::strlen(store->path), 260u) << "at most 260 characters";
}

TEST_F(LteContainer, LoadingABadContainerKeepsTheStore) {
    Write("t.sp3", Tables(100));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    EngineTime(3 * 3600);
    ASSERT_EQ(NvLteSave(store.get(), "\\good.bin", 0), ENvOk);
    LteStore back = NewLteStore();
    ASSERT_EQ(NvLteLoad(back.get(), "\\good.bin", 0), ENvOk);

    // The 16-byte file header is whole, but only 10 of the 17 bytes of the table header follow.
    Write("short.bin", Bytes("good.bin").substr(0, 16 + 10));
    EXPECT_EQ(NvLteLoadNvBinary(back.get(), "\\short.bin"), ENvEndOfFile);
    EXPECT_TRUE(log_.Contains("Header of \"\\short.bin\" is cut short"));
    EXPECT_EQ(NvLteLoadNvBinary(back.get(), "\\missing.bin"), ENvFileNotFound);
    EXPECT_TRUE(Traced("ajo,\\missing.bin"));
    EXPECT_EQ(back->header.epochCount, 100u);

    // Another kind's container is not read as tables, even with a body long enough.
    std::string other = Bytes("good.bin");
    // Bytes 4 to 7 name the kind of container: "NVLELTEP001" becomes "NVLEEPHE001" while the
    // length and the body stay the same.
    other.replace(4, 4, "EPHE");
    Write("other.bin", other);
    EXPECT_EQ(NvLteLoadNvBinary(back.get(), "\\other.bin"), ENvBadConfiguration);
    EXPECT_EQ(back->header.epochCount, 100u);

    std::string empty = Bytes("good.bin").substr(0, 33);
    // Bytes 29 to 32 hold the epoch count. With zero epochs the 33 header bytes are a complete
    // file, so the load succeeds and only leaves a trace.
    empty[29] = empty[30] = empty[31] = empty[32] = 0;
    Write("empty.bin", empty);
    EXPECT_EQ(NvLteLoadNvBinary(back.get(), "\\empty.bin"), ENvOk);
    EXPECT_TRUE(Traced("ajn,\\empty.bin"));
}

// Orbit-like tables: a satellite on a circle at GPS height, so that every
// coefficient of the fit is non-zero.
std::string Sp3Text(int epochs, int satellites) {
    std::string s = "#cP2010  7  1  0  0  0.00000000\n## 1590 345600.00000000\n";
    s += "+   " + std::to_string(satellites) + "\n";
    char line[160];
    const double w = 2 * M_PI / 43082.0;
    for (int e = 0; e < epochs; ++e) {
        s += "*\n";
        for (int n = 1; n <= satellites; ++n) {
            const double a = w * 900 * e + n;
            std::snprintf(line, sizeof line, "PG%02d %13.6f %13.6f %13.6f %13.6f\n", n,
                          26560 * std::cos(a), 26560 * std::sin(a), 5000 * std::sin(a + 1),
                          100.0 + n + e * 0.001);
            s += line;
        }
    }
    return s;
}

// Starts each test with 24 hours of tables for 25 satellites in o.bin and only their header in
// memory, so every window has to be fitted from the file.
class LteWindows : public LteContainer {
protected:
    void SetUp() override {
        LteContainer::SetUp();
        Write("o.sp3", Sp3Text(96, 25));
        LteStore text = NewLteStore();
        ASSERT_EQ(NvLteLoad(text.get(), "\\o.sp3", 2), ENvOk);
        // Hour 3 is the latest whole hour at which a save still keeps all 96 epochs.
        EngineTime(3 * 3600);
        ASSERT_EQ(NvLteSave(text.get(), "\\o.bin", 0), ENvOk);
        ASSERT_EQ(NvLteLoad(store_.get(), "\\o.bin", 0), ENvOk);
    }
    // Returns only the status, since these tests are about which window serves a time and not
    // about the position. The query itself fills or drops windows as needed.
    NvStatus Query(int64_t t, uint32_t satellite = 3) {
        const SNvGpsTime time = At(t);
        double p[3], v[3], offset, drift;
        return NvLteGetSatelliteState(store_.get(), &time, satellite, p, v, &offset, &drift);
    }
    LteStore store_ = NewLteStore();
};

TEST_F(LteWindows, NothingIsFilledBeforeThreeHours) {
    const SNvGpsTime early = At(3 * 3600 - 1);
    EXPECT_EQ(NvLteUpdate(store_.get(), &early), ENvDataNotFound);
    EXPECT_EQ(Traces("ajz"), 0);
    EXPECT_EQ(store_->windowStart[0].week, 0);
    EXPECT_EQ(store_->windowStart[1].week, 0);
    EXPECT_EQ(Query(3 * 3600 - 1), ENvDataNotFound);

    // Three hours is the first time that works. The windows start at the current hour and at the
    // next one, here hours 3 and 4.
    const SNvGpsTime first = At(3 * 3600);
    EXPECT_EQ(NvLteUpdate(store_.get(), &first), ENvOk);
    EXPECT_EQ(Traces("ajz,25,"), 2) << "both windows, every satellite";
    EXPECT_TRUE(Traced("ajz,25,17")) << "96 / 4 - 3 - 4 hours left";
    EXPECT_EQ(store_->windowStart[0].seconds, kRefSeconds + 3 * 3600);
    EXPECT_EQ(store_->windowStart[1].seconds, kRefSeconds + 4 * 3600);
    EXPECT_EQ(store_->currentWindow, 0);
    EXPECT_TRUE(NvLteIsValid(store_.get()));

    // 96 epochs are 24 hours, less 20 leaves hour 4 as the limit. One second past it the update is
    // refused before any window is touched.
    const SNvGpsTime late = At(4 * 3600 + 1);
    EXPECT_EQ(NvLteUpdate(store_.get(), &late), ENvDataNotFound) << "beyond (96 / 4 - 20) h";
    EXPECT_EQ(Traces("ajz"), 2) << "windows left as they were";
    EXPECT_EQ(store_->windowStart[1].seconds, kRefSeconds + 4 * 3600);
}

TEST_F(LteWindows, AWindowExactlyAnHourOldIsNeitherUsedNorRefilled) {
    // 192 epochs cover 48 hours and move the limit to hour 28. With the 96 epochs from the set-up,
    // hours 10 to 12 would be refused.
    Write("o.sp3", Sp3Text(192, 25));
    LteStore text = NewLteStore();
    ASSERT_EQ(NvLteLoad(text.get(), "\\o.sp3", 2), ENvOk);
    // The engine time is still hour 3 from the set-up, so no epoch is dropped here either.
    ASSERT_EQ(NvLteSave(text.get(), "\\o.bin", 0), ENvOk);
    ASSERT_EQ(NvLteLoad(store_.get(), "\\o.bin", 0), ENvOk);

    ASSERT_EQ(Query(10 * 3600 + 100), ENvOk);
    EXPECT_EQ(Traces("ajz"), 2) << "hours 10 and 11";
    ASSERT_EQ(Query(11 * 3600), ENvOk) << "window 1 starts now";
    EXPECT_EQ(store_->currentWindow, 1);
    EXPECT_EQ(Traces("ajz"), 2);
    // Hour 12: window 1 is exactly 3600 s old, window 0 is refilled for the
    // hour after; neither covers the time, and the windows are dropped.
    EXPECT_EQ(Query(12 * 3600), ENvDataNotFound);
    EXPECT_EQ(Traces("ajz"), 3);
    EXPECT_EQ(store_->windowValid, 0u);
    EXPECT_EQ(store_->windowStart[0].week, 0);
    EXPECT_EQ(store_->windowStart[1].week, 0);
    // The next query fills both anew.
    EXPECT_EQ(Query(12 * 3600), ENvOk);
    EXPECT_EQ(Traces("ajz"), 5);
    EXPECT_EQ(Query(12 * 3600 + 1), ENvOk) << "one second later the current window serves";
    EXPECT_EQ(Traces("ajz"), 5);
}

// The store has already loaded the header of the good file. Changing the kind on disk afterwards
// shows that it is checked again when a window is filled.
TEST_F(LteWindows, AFileOfAnotherKindFillsNoWindow) {
    std::string other = Bytes("o.bin");
    other.replace(4, 4, "ALMN");
    Write("o.bin", other);
    const SNvGpsTime t = At(3 * 3600 + 5);
    EXPECT_EQ(NvLteUpdate(store_.get(), &t), ENvDataNotFound);
    EXPECT_EQ(store_->windowValid, 0u);
    EXPECT_EQ(Traces("ajz"), 0) << "nothing fitted from another kind's bytes";
}

TEST_F(LteWindows, AMissingFileLeavesNoWindow) {
    std::filesystem::remove(root_ + "/o.bin");
    const SNvGpsTime t = At(3 * 3600 + 5);
    EXPECT_EQ(NvLteUpdate(store_.get(), &t), ENvDataNotFound);
    EXPECT_TRUE(Traced("ajB,\\o.bin"));
    EXPECT_EQ(store_->windowValid, 0u);
    EXPECT_EQ(Traces("ajz"), 0);
}

}  // namespace

namespace {

TEST_F(LteContainer, ReloadingFromTheStoredPath) {
    Write("t.sp3", Tables(40));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoad(store.get(), "\\t.sp3", 2), ENvOk);
    // The source path is the store's own path buffer, so loading must not clear or overwrite it
    // before the file has been opened and the name kept.
    EXPECT_EQ(NvLteLoad(store.get(), store->path, 2), ENvOk) << "the stored path may name itself";
    EXPECT_STREQ(store->path, "\\t.sp3");
    EXPECT_EQ(store->header.epochCount, 40u);
}

}  // namespace
