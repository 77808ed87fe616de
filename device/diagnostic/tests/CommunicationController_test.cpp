/*
 * Exercises the serial and SPI halves of CommunicationController against simulated devices and a
 * view that records what it is told. Serial tests keep the page on a dispatcher's thread and use a
 * pty as the far end of the cable: received bytes go from the receive thread into the ring, then
 * on the UI thread to the view. The view has no lock, so these tests read it through Ui(). SPI
 * tests call the page directly and compare NAND/spi_org.txt with the NAND/spi_save0.txt that the
 * loopback produces. Many checks read debug text, with TakeDebug() called beforehand where earlier
 * output would interfere.
 */
#include "CommunicationController.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "HardwareTestSupport.h"
#include "NvPtyPair.h"
#include "SpiDriver.h"
#include "support/DeviceTestSupport.h"

namespace {

TEST(RingBuffer, KeepsOneSlotFreeAndWraps) {
    RingBuffer ring;
    uint8_t byte = 0;
    EXPECT_FALSE(ring.Pop(&byte));
    for (uint32_t i = 0; i < 4094; ++i) ASSERT_TRUE(ring.Push(uint8_t(i)));
    // Used() and Free() add up to 4096 slots, and the last one is never filled: at 4095 held
    // Free() still says 1, yet the next Push is refused. A caller must not take Free() as the
    // number of bytes it can push.
    EXPECT_EQ(ring.Used(), 4094u);
    EXPECT_TRUE(ring.Push(0xAA));  // 4094 held: one more fits
    EXPECT_EQ(ring.Free(), 1u);
    EXPECT_FALSE(ring.Push(0xBB));  // 4095 held: refused
    // Leaves 95 bytes: 94 of the counting pattern and the 0xAA.
    for (uint32_t i = 0; i < 4000; ++i) {
        ASSERT_TRUE(ring.Pop(&byte));
        ASSERT_EQ(byte, uint8_t(i));
    }
    // Across the end of the slots.
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_TRUE(ring.Push(uint8_t(i * 7)));
    // 4095 + 3000 = 7095 pushes so far, 2999 past the 4096th slot, so the count must hold while
    // the write position is behind the read position. The factor 7 gives the new bytes another
    // pattern than the old ones, so a stale slot shows.
    EXPECT_EQ(ring.Used(), 95u + 3000u);
    for (uint32_t i = 4000; i < 4094; ++i) ASSERT_TRUE(ring.Pop(&byte));
    ASSERT_TRUE(ring.Pop(&byte));
    EXPECT_EQ(byte, 0xAA);
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(ring.Pop(&byte));
        ASSERT_EQ(byte, uint8_t(i * 7));
    }
    EXPECT_EQ(ring.Used(), 0u);
    ring.Push(1);
    ring.Clear();
    EXPECT_EQ(ring.Used(), 0u);
    EXPECT_FALSE(ring.Pop(&byte));
}

// Keeps only the latest status but gathers received text and messages. It takes no lock, so its
// fields may be touched only on the thread that runs the page.
class FakeCommunicationView : public CommunicationView {
public:
    void SetStatus(const std::string& text) override { status = text; }
    void InsertReceived(const std::string& text) override { received += text; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::string status;
    std::string received;
    std::vector<std::string> messages;
};

// The page lives on a UI thread of its own; the test acts there through Ui().
class SerialPage : public HardwarePageTest {
protected:
    // The pty must carry the name COM1 before a test opens the port. The controller is built on
    // the UI thread, where the tests also use and destroy it.
    void SetUp() override {
        HardwarePageTest::SetUp();
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(pty_.LinkAs(root_.path().string(), "COM1"));
        bridge_.Invoke([&] {
            page_ = std::make_unique<CommunicationController>(
                view_, bridge_, [this](const std::string& t) { stdout_ += t; });
        });
    }
    void TearDown() override {
        // Destroys the page on its own thread while the dispatcher, view and pty it works with
        // still exist.
        bridge_.Invoke([&] { page_.reset(); });
        HardwarePageTest::TearDown();
    }
    // Runs fn on the UI thread and returns what it returns.
    template <typename F>
    auto Ui(F fn) {
        // The result is made first and then assigned, so fn must return a default-constructible
        // value; calls that return nothing go through UiDo(). Capturing by reference relies on
        // Invoke() coming back only after the function has run.
        decltype(fn()) result{};
        bridge_.Invoke([&] { result = fn(); });
        return result;
    }
    void UiDo(const std::function<void()>& fn) { bridge_.Invoke(fn); }
    // Waits (real time, 20 s at most) for the speed test's thread to end.
    bool SpeedTestEnds() {
        for (int i = 0; i < 2000; ++i) {
            // Each poll is a short task of its own, so the UI thread is free in between to handle
            // what the speed test posts.
            if (!Ui([&] { return page_->SpeedTestRunning(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (real time, 10 s at most) until the page's status reads `status`.
    bool StatusBecomes(const std::string& status) {
        for (int i = 0; i < 1000; ++i) {
            // Compares the whole text at 10 ms steps, so a status that is soon replaced can be
            // missed. Wait only for one that stays, such as a final byte total.
            if (Ui([&] { return view_.status; }) == status) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ScratchDeviceRoot root_;
    NvPtyPair pty_;
    FakeCommunicationView view_;
    std::string stdout_;
    HeadlessDispatcher bridge_;
    std::unique_ptr<CommunicationController> page_;
};

TEST_F(SerialPage, TestLinesCycleThroughOneTwoThree) {
    ASSERT_TRUE(Ui([&] { return page_->OpenPort(0, 0); }));
    EXPECT_EQ(Ui([&] { return view_.status; }), "COM1: Port Open");
    for (int press = 0; press < 4; ++press) UiDo([&] { page_->SendTestData(); });
    // One press sends 35 bytes: 32 digits, CR, LF and a zero byte. Four presses make 140.
    const std::string sent = pty_.Read(4 * 35);
    ASSERT_EQ(sent.size(), 4u * 35);
    for (int press = 0; press < 4; ++press) {
        // Presses 0 to 3 give '1', '2', '3' and '1' again. Adding '\0' as a char puts a real zero
        // byte in the string.
        const std::string line = std::string(32, char('1' + press % 3)) + "\r\n" + '\0';
        EXPECT_EQ(sent.substr(size_t(press) * 35, 35), line) << press;
    }
    UiDo([&] { page_->ClosePort(); });
    EXPECT_EQ(Ui([&] { return view_.status; }), "COM1: Port Close");
    const std::string out = Ui([&] { return stdout_; });
    EXPECT_EQ(out.substr(0, 34), std::string(32, '1') + "\r\n");
    EXPECT_EQ(out.substr(out.size() - 21), "####################\r");
}

TEST_F(SerialPage, SpeedTestWritesSixteenBytesAtTotalModFiveHundred) {
    ASSERT_TRUE(Ui([&] { return page_->OpenPort(0, 5); }));
    std::string got;
    // The reader starts before the test and drains the pty beside it; otherwise the 160000 bytes
    // would back up and a write would fail, as in the test with the stuck peer. `got` is looked at
    // only after the join.
    std::thread reader([&] { got = pty_.Read(CommunicationController::kSpeedWrites * 16, 20000); });
    UiDo([&] { page_->SpeedTest(); });
    reader.join();
    ASSERT_TRUE(SpeedTestEnds());
    const std::string& pattern = CommunicationController::SpeedPattern();
    ASSERT_EQ(pattern.size(), 1001u);
    // The rows at 0 and 200 differ at their offset 31, '=' against 'g', so both are checked.
    EXPECT_EQ(pattern.substr(0, 34), "abcdefghijklmnopqrstuvwxyabcdef=hi");
    EXPECT_EQ(pattern.substr(100, 100), std::string(98, '0') + "\r\n");
    EXPECT_EQ(pattern.substr(200, 34), "abcdefghijklmnopqrstuvwxyabcdefghi");
    std::string expected;
    // Write number 31 starts at 496 and runs to 511; the next has total 512 and starts at 12.
    // Starts never exceed 496, so a 16-byte piece always lies within the 1001 bytes.
    for (uint32_t total = 0; total < CommunicationController::kSpeedWrites * 16; total += 16)
        expected += pattern.substr(total % 500, 16);
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a bool because EXPECT_EQ would print both long strings on a mismatch.
    EXPECT_TRUE(got == expected);
    const std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "/160000](")) << debug;
    EXPECT_TRUE(Has(debug, ")bps..............\r\n")) << debug;
    // rfind(text, 0) == 0 tests for a prefix; the time and rate after it vary from run to run.
    EXPECT_EQ(Ui([&] { return view_.status; }).rfind("Speed Test: 160000 bytes in ", 0), 0u)
        << Ui([&] { return view_.status; });

    // Not open: nothing is written, and the window says why.
    UiDo([&] {
        // Both calls share one task, so no other UI work comes between the close and the press.
        page_->ClosePort();
        page_->SpeedTest();
    });
    EXPECT_TRUE(Has(TakeDebug(), "/0] failed: no port is open")) << debug;
    EXPECT_TRUE(StatusBecomes("Speed Test FAIL: no port is open"));
}

TEST_F(SerialPage, ReceivedBytesReachThePageThroughTheRing) {
    ASSERT_TRUE(Ui([&] { return page_->OpenPort(0, 0); }));
    ASSERT_TRUE(pty_.Write("$GPGGA,hello\r\n"));
    ASSERT_TRUE(StatusBecomes("14 byte Receive"));
    // Read straight after the status matched, so the page has to have inserted the text by the
    // time a test can see the new count.
    EXPECT_EQ(Ui([&] { return view_.received; }), "$GPGGA,hello\r\n");
    ASSERT_TRUE(pty_.Write("abc"));
    // The status counts all bytes since the port was opened: 14 + 3 = 17.
    ASSERT_TRUE(StatusBecomes("17 byte Receive"));
    EXPECT_EQ(Ui([&] { return page_->ReceivedTotal(); }), 17u);
    EXPECT_EQ(Ui([&] { return view_.received; }), "$GPGGA,hello\r\nabc");
    // A zero byte counts but is not shown.
    ASSERT_TRUE(pty_.Write(std::string("x\0y", 3)));
    ASSERT_TRUE(StatusBecomes("20 byte Receive"));
    EXPECT_EQ(Ui([&] { return view_.received; }), "$GPGGA,hello\r\nabcxy");
    UiDo([&] { page_->ClosePort(); });
    EXPECT_FALSE(page_->Port().Connected());
}

// A peer that takes nothing: each write fails within its bound and the
// first failure ends the test, which runs beside the window and can be
// stopped by pressing "Speed Test" again or by "Close Port".
TEST_F(SerialPage, SpeedTestAgainstAPeerThatTakesNothingEndsAndCanBeStopped) {
    for (const char* stop : {"the first failed write", "Speed Test again", "Close Port"}) {
        SCOPED_TRACE(stop);
        // Nobody reads the peer's side: it fills and pushes back.
        NvPtyPair stuck;
        ASSERT_TRUE(stuck.ok());
        ASSERT_TRUE(stuck.LinkAs(root_.path().string(), "COM2"));
        ASSERT_TRUE(Ui([&] { return page_->OpenPort(1, 0); }));
        TakeDebug();
        UiDo([&] { page_->SpeedTest(); });
        // The press returns while the test is still writing, which is why the running status can
        // be seen at all.
        EXPECT_EQ(Ui([&] { return view_.status; }), "Speed Test running on COM2: ...")
            << "the window says it runs";
        // The window thread answers while the test writes.
        EXPECT_TRUE(Ui([&] { return page_->SpeedTestRunning(); }) || Has(TakeDebug(), "error\r\n"));
        // A second press while the test runs asks it to stop instead of starting another.
        if (std::string(stop) == "Speed Test again") UiDo([&] { page_->SpeedTest(); });
        if (std::string(stop) == "Close Port") UiDo([&] { page_->ClosePort(); });
        ASSERT_TRUE(SpeedTestEnds());
        const std::string debug = TakeDebug();
        EXPECT_FALSE(Has(debug, "/160000](")) << debug;
        // The end shows in the window: never a rate for what was not taken.
        const std::string status = Ui([&] { return view_.status; });
        // A write may fail before the stop request arrives, so the failure text is accepted in
        // every round; only the round without a request insists on it.
        EXPECT_TRUE(status.rfind("Speed Test FAIL: the port took nothing more after ", 0) == 0 ||
                    status.rfind("Speed Test stopped after ", 0) == 0 ||
                    status == "COM2: Port Close")
            << status;
        if (std::string(stop) == "the first failed write") {
            // The first and last match are at the same place, so no second failed write was
            // logged.
            EXPECT_EQ(debug.find("error\r\n"), debug.rfind("error\r\n")) << "one failed write";
            EXPECT_TRUE(Has(debug, "failed: the port took nothing more\r\n")) << debug;
            EXPECT_FALSE(Has(debug, ")bps")) << "no rate for a failure: " << debug;
            EXPECT_EQ(status.rfind("Speed Test FAIL: the port took nothing more after ", 0), 0u)
                << status;
        }
        UiDo([&] { page_->ClosePort(); });
        // Takes away the link to this round's pty before the next round links a new one under the
        // same name.
        std::filesystem::remove(root_.path() / "dev" / "COM2");
    }
}

// The receive thread hands bytes over without waiting: while the window
// thread is busy, it goes on reading into the ring.
TEST_F(SerialPage, ABusyWindowThreadDoesNotStopTheReceiveThread) {
    ASSERT_TRUE(Ui([&] { return page_->OpenPort(0, 0); }));
    std::mutex mutex;
    std::condition_variable cv;
    bool busy = false, release = false;
    // PostTask() returns at once. Invoke() would wait for the task, which itself waits for the
    // release this thread gives later.
    bridge_.PostTask([&] {
        std::unique_lock<std::mutex> lock(mutex);
        busy = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        // Goes on only when the task really occupies the UI thread; before that the page could
        // still empty the ring.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return busy; });
    }
    ASSERT_TRUE(pty_.Write("abc"));
    bool read = false;
    for (int i = 0; i < 1000 && !read; ++i) {
        // The ring is read directly here, since Ui() would block behind the busy task. The three
        // bytes stay in the ring because only the UI thread passes them on.
        read = page_->Port().Ring().Used() == 3;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(read);
    ASSERT_TRUE(pty_.Write("def"));
    read = false;
    for (int i = 0; i < 1000 && !read; ++i) {
        // 3 + 3: the second read is added behind bytes nobody has collected yet.
        read = page_->Port().Ring().Used() == 6;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(read) << "the second bytes reached the ring while the window thread was busy";
    {
        // Set under the mutex, so the waiting task cannot check the flag and then miss the
        // notification.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    // The total is 6 whether the queued hand-overs deliver the bytes in one piece or two.
    ASSERT_TRUE(StatusBecomes("6 byte Receive"));
    EXPECT_EQ(Ui([&] { return view_.received; }), "abcdef");
    UiDo([&] { page_->ClosePort(); });
}

TEST_F(SerialPage, PortWithoutDeviceShowsItsName) {
    // Nothing is linked as COM3, so the open fails. The message box gets the device name with its
    // colon, the status the name and the failure.
    EXPECT_FALSE(Ui([&] { return page_->OpenPort(2, 0); }));
    EXPECT_EQ(Ui([&] { return view_.messages; }), std::vector<std::string>{"COM3:"});
    EXPECT_EQ(Ui([&] { return view_.status; }), "COM3: Port FAIL\r\n");
    EXPECT_EQ(CommunicationController::Rate(6), 0u);
    EXPECT_EQ(CommunicationController::Rate(3), 19200u);
}

// The receive thread may be inside its hand-over, or reading, when the
// port closes: the close ends it either way and drops the hand-over.
TEST_F(SerialPage, ClosingUnderTrafficEndsTheThread) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string burst(700, 'x');
        while (!stop) {
            (void)!write(pty_.master(), burst.data(), burst.size());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Odd rounds give the receive thread a millisecond to get going; even ones close right after
    // opening.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(Ui([&] { return page_->OpenPort(0, 0); })) << round;
        // Some closes come with a hand-over queued behind them, others
        // while the thread reads or waits.
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The close occupies the UI thread while it ends the receive thread. A hand-over that
        // waited for the UI thread would keep the two waiting for each other, and this call would
        // not return.
        UiDo([&] { page_->ClosePort(); });
        ASSERT_FALSE(page_->Port().Connected());
    }
    stop = true;
    writer.join();
}

class SpiPage : public HardwarePageTest {
protected:
    void SetUp() override {
        HardwarePageTest::SetUp();
        // WriteSource() needs the folder, as an ofstream does not create it.
        std::filesystem::create_directories(root_.path() / "NAND");
        ASSERT_TRUE(spi0_.Activate());
    }
    void TearDown() override {
        // The page gives up its handle before the driver behind it is deactivated.
        page_.Spi(0).Close();
        spi0_.Deactivate();
        HardwarePageTest::TearDown();
    }
    std::vector<uint8_t> WriteSource(size_t size) {
        std::vector<uint8_t> data(size);
        // The fixed seed yields the same bytes in each run, so a failure can be repeated.
        std::mt19937 random(7);
        for (auto& b : data) b = uint8_t(random());
        // The temporary stream closes at the end of the statement, so the file is complete when
        // the page opens it.
        std::ofstream(root_.path() / "NAND" / "spi_org.txt", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return data;
    }
    std::vector<uint8_t> Saved() {
        // A missing file also reads as empty; a test that cares about the difference must check
        // that the file exists.
        std::ifstream in(root_.path() / "NAND" / "spi_save0.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    ScratchDeviceRoot root_;
    SpiDriver spi0_{0};
    FakeCommunicationView view_;
    HeadlessDispatcher bridge_;
    // Declared last because its initializer uses view_ and bridge_; it is also destroyed before
    // them.
    CommunicationController page_{view_, bridge_, [](const std::string&) {}};
};

TEST_F(SpiPage, FilePassesThroughTheLoopback) {
    const auto source = WriteSource(1 << 20);
    page_.Spi(0).Open();
    EXPECT_EQ(spi0_.SetupWords(), (std::vector<uint32_t>{0, 1, 0, 0, 4}));
    // Drops what Open() printed, since the output of Test() is checked from its first character.
    TakeDebug();
    page_.Spi(0).Test();
    EXPECT_TRUE(Saved() == source);
    const std::string debug = TakeDebug();
    EXPECT_EQ(debug.rfind("SPI test start [0]\r\nstart[", 0), 0u) << debug;
    EXPECT_TRUE(Has(debug, "start write ------------------> [0] \r\nexit spi_test ~ [0]\r\n"))
        << debug;

    // A flipped bit on the line shows at its byte.
    spi0_.FlipBit(source.size() + 123456, 3);  // the second pass's stream
    page_.Spi(0).Test();
    const auto saved = Saved();
    ASSERT_EQ(saved.size(), source.size());
    size_t first = 0;
    while (first < saved.size() && saved[first] == source[first]) ++first;
    EXPECT_EQ(first, 123456u);
    EXPECT_EQ(saved[first], uint8_t(source[first] ^ 8));
}

TEST_F(SpiPage, OversizedSourceWritesNothing) {
    // 11 MiB is above the page's limit. The save file is created all the same, so the size is
    // refused without anything sent or saved.
    WriteSource(11u << 20);
    page_.Spi(0).Open();
    page_.Spi(0).Test();
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "NAND" / "spi_save0.txt"));
    EXPECT_TRUE(Saved().empty());
    const std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "Test file is so big !!  Cannot dump !!! [0]\r\n")) << debug;
    EXPECT_FALSE(Has(debug, "start write")) << debug;
}

// A FIFO in the source's or the save file's place once held the page for
// good; it is reported unopened, as a missing file is, and left there.
TEST_F(SpiPage, AFifoAsTheSourceOrTheSaveFileIsNeverWaitedOn) {
    const struct {
        const char* fifo;
        const char* unopened;
    } cases[] = {
        {"spi_org.txt", "hFile[-1]"},
        {"spi_save0.txt", "hDumpFile[-1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        const auto nand = root_.path() / "NAND";
        // Clears the previous case's FIFO too; WriteSource() would otherwise block opening it for
        // writing with no reader.
        std::filesystem::remove_all(nand);
        std::filesystem::create_directories(nand);
        WriteSource(100);
        // Makes room for the FIFO in the first case; in the second there is no save file yet and
        // this does nothing.
        std::filesystem::remove(nand / c.fifo);
        ASSERT_EQ(mkfifo((nand / c.fifo).c_str(), 0600), 0);
        page_.Spi(0).Open();
        TakeDebug();
        // A plain blocking open of a FIFO waits for its other end, which nobody opens here, so
        // that Test() returns at all is part of the check.
        page_.Spi(0).Test();
        const std::string debug = TakeDebug();
        EXPECT_TRUE(Has(debug, c.unopened)) << debug;
        EXPECT_FALSE(Has(debug, "start write")) << debug;
        EXPECT_TRUE(std::filesystem::is_fifo(nand / c.fifo));
    }
}

TEST_F(SpiPage, OpenFailuresAndSecondOpensAreReported) {
    WriteSource(100);
    page_.Spi(0).Test();  // not opened
    std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "hSPI is INVALID_HANDLE_VALUE  hSPI[0], hFile[")) << debug;
    EXPECT_TRUE(Has(debug,
                    "hSPI is INVALID_HANDLE_VALUE  hSPI[SPI0:], hFile[\\NAND\\spi_org.txt], "
                    "hDumpFile[\\NAND\\spi_save0.txt]\r\nexit spi_test ~ [0]\r\n"))
        << debug;

    page_.Spi(0).Open();
    page_.Spi(0).Open();
    // The second Open() keeps the handle it has and does not reach the driver.
    EXPECT_EQ(spi0_.OpenCount(), 1u);
    EXPECT_TRUE(Has(TakeDebug(), "hSPI0 is already open\r\n"));

    page_.Spi(1).Open();  // no SPI1: here
    EXPECT_EQ(TakeDebug(), "hSPI1 is INVALID_HANDLE_VALUE\r\n");
    EXPECT_FALSE(page_.Spi(1).IsOpen());

    // A refused request is reported; the controller stays open either way.
    for (uint32_t n : {1u, 2u}) {
        page_.Spi(0).Close();
        spi0_.FailRequest(n);
        page_.Spi(0).Open();
        EXPECT_EQ(TakeDebug(), n == 1 ? "hSPI0 IOCTL_SPI_LOOPBACK failed\r\n"
                                      : "hSPI0 IOCTL_SPI_SETUP failed\r\n");
        EXPECT_TRUE(page_.Spi(0).IsOpen());
    }
}

}  // namespace
