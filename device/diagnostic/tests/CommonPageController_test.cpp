/*
 * Runs the common page, with its recorder, backlight, USB mode, CPU id and remote control parts,
 * against driver doubles and a view that remembers what it was told. Recording is driven by hand:
 * the virtual clock is advanced to make the wave device produce data, the device posts tasks, and
 * the test runs them through PostedTasks before it looks at the view or at Test.wav. Waits are
 * given as running totals of posted tasks, so the order of starting, advancing, waiting and
 * running matters. The driver tests instead set or refuse something in a driver and check the
 * page's text, the logged requests and the driver's state.
 */
#include "CommonPageController.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "BacklightDriver.h"
#include "DiagTestSupport.h"
#include "HardwareTestSupport.h"
#include "NvByteOrder.h"
#include "NvOsClock.h"
#include "RemoteControlDriver.h"
#include "UsbFunctionDriver.h"
#include "support/DeviceTestSupport.h"

namespace {

// Keeps the last value set for each control and every message in order. StopTimer erases its
// entry, so an empty timers map means no timer is running.
class FakeCommonView : public CommonPageView {
public:
    void SetText(int control, const std::string& text) override { texts[control] = text; }
    void SetSlider(int position) override { slider = position; }
    void Enable(int control, bool enable) override { enabled[control] = enable; }
    void SetCheck(int control, bool checked) override { checks[control] = checked; }
    void ShowMessage(const std::string& text, bool beep) override {
        messages.push_back(text + (beep ? " (beep)" : ""));
    }
    void StartTimer(int id, int ms) override { timers[id] = ms; }
    void StopTimer(int id) override { timers.erase(id); }

    std::map<int, std::string> texts;
    std::map<int, bool> enabled;
    std::map<int, bool> checks;
    std::map<int, int> timers;
    std::vector<std::string> messages;
    // No position has been set yet; the page's own positions are the level divided by ten.
    int slider = -1;
};

// Virtual nanoseconds that record this many bytes.
uint64_t NanosFor(uint64_t bytes) {
    // A frame is 4 bytes and 44100 frames pass each second. Adding 44099 rounds up, as a time
    // rounded down would end just before the last frame: 2048 bytes are 512 frames, or 11609978
    // ns.
    return (bytes / 4 * 1000000000ull + 44099) / 44100;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    // A file that can't be opened gives an empty vector, so the size checks in the tests also
    // catch a missing recording.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The reader gets a bare pointer and can't know the length, so callers assert the file's size
    // first.
    return NvGetLe32(b.data() + at);
}

class CommonPage : public HardwarePageTest {
protected:
    void SetUp() override {
        HardwarePageTest::SetUp();
        // The clock and the three drivers have to be in place before Page() builds the controller,
        // which talks to the drivers as it starts. A failed ASSERT here keeps the test body from
        // running.
        NvOsClockInstall(&clock_);
        ASSERT_TRUE(bkl_.Activate());
        ASSERT_TRUE(ufn_.Activate());
        ASSERT_TRUE(rmt_.Activate());
    }
    void TearDown() override {
        // The page goes first, while the drivers, the wave device and the clock it may still use
        // are there. Ending it can still write out a recording.
        page_.reset();
        bkl_.Deactivate();
        ufn_.Deactivate();
        rmt_.Deactivate();
        NvOsClockInstall(nullptr);
        HardwarePageTest::TearDown();
    }
    CommonPageController& Page() {
        // Built on first use, so a test can refuse opens or replace the USB clients before Start
        // sees them. Later calls return the same page until it is reset.
        if (!page_) {
            page_ = std::make_unique<CommonPageController>(
                view_, wave_, tasks_.Dispatcher(), [this](const std::string& t) { stdout_ += t; });
            page_->Start();
        }
        return *page_;
    }
    std::filesystem::path Recording() const { return root_.path() / "Test.wav"; }

    ScratchDeviceRoot root_;
    NvOsVirtualClock clock_;
    BacklightDriver bkl_{50};
    UsbFunctionDriver ufn_;
    RemoteControlDriver rmt_{1};
    WaveInDevice wave_;
    PostedTasks tasks_;
    FakeCommonView view_;
    std::string stdout_;
    // Declared last and so destroyed first, before the view, device and task queue it was given.
    std::unique_ptr<CommonPageController> page_;
};

TEST_F(CommonPage, TwoReturnedBuffersMakeA2092ByteFile) {
    Page().Recorder().Start();
    // Posted tasks are counted from the beginning: 1 is the open, 2 and 3 the two full buffers,
    // and 4 the close.
    ASSERT_TRUE(tasks_.WaitPosted(1));
    tasks_.RunAll();  // opened
    EXPECT_FALSE(view_.enabled[kCommonStart]);
    EXPECT_TRUE(view_.enabled[kCommonStop]);
    EXPECT_EQ(view_.timers[kRecordTimer], kRecordTimerMs);
    clock_.Advance(NanosFor(2 * kRecordBufferBytes));
    ASSERT_TRUE(tasks_.WaitPosted(3));  // both buffers full
    // About 11.6 ms have passed on the virtual clock, so the time shown is still 0.
    Page().Recorder().OnTimer();
    EXPECT_EQ(view_.texts[kCommonTime], "Time : 0");
    Page().Recorder().Stop();
    // Runs the tasks of the full buffers. The close is posted separately and needs the second wait
    // and run before Recording turns false.
    tasks_.RunAll();
    ASSERT_TRUE(tasks_.WaitPosted(4));  // closed
    tasks_.RunAll();
    EXPECT_FALSE(Page().Recorder().Recording());
    EXPECT_TRUE(view_.enabled[kCommonStart]);
    EXPECT_TRUE(view_.timers.empty());

    const auto file = ReadAll(Recording());
    // A 44-byte header and two buffers of 1024 bytes make 2092. The length at offset 4 leaves out
    // the first 8 bytes, giving 2084, and the one at 40 counts the samples alone, 2048.
    ASSERT_EQ(file.size(), 2092u);
    EXPECT_EQ(Le32(file, 4), 2084u);
    EXPECT_EQ(Le32(file, 40), 2048u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(file, 24), 44100u);
}

// A longer recording replaced by a shorter one leaves no stale tail, and a
// start whose device cannot open keeps the earlier file.
TEST_F(CommonPage, RecordingsReplaceWholeAndFailedStartsKeepTheLast) {
    auto record = [&](uint64_t bytes) {
        // The count runs on across recordings, so each one measures its waits from where the last
        // ended.
        const size_t before = tasks_.Posted();
        Page().Recorder().Start();
        ASSERT_TRUE(tasks_.WaitPosted(before + 1));
        tasks_.RunAll();
        clock_.Advance(NanosFor(bytes));
        // Unlike a plain wait, this runs tasks while it waits. Eight buffers' worth is more than
        // the two buffers can hold, so full ones have to be handled before the recording can go
        // on.
        ASSERT_TRUE(tasks_.RunUntilPosted(before + 1 + bytes / kRecordBufferBytes));
        Page().Recorder().Stop();
        tasks_.RunAll();
        ASSERT_FALSE(Page().Recorder().Recording());
    };
    // The long recording comes first on purpose: 8236 bytes, then 2092. The other way round, a
    // leftover tail could not show.
    record(8 * kRecordBufferBytes);
    EXPECT_EQ(ReadAll(Recording()).size(), 44u + 8 * kRecordBufferBytes);
    record(2 * kRecordBufferBytes);
    const auto kept = ReadAll(Recording());
    EXPECT_EQ(kept.size(), 44u + 2 * kRecordBufferBytes);

    // A source that doesn't exist makes the device's open fail. The old file is then compared byte
    // for byte, not just by size.
    wave_.SetSourceFile((root_.path() / "missing.wav").string());
    Page().Recorder().Start();
    tasks_.RunAll();
    EXPECT_EQ(view_.messages, std::vector<std::string>{"Can not open audio device! (beep)"});
    EXPECT_TRUE(Has(TakeDebug(), "Can not open audio device! \n"));
    EXPECT_EQ(ReadAll(Recording()), kept);
    EXPECT_FALSE(wave_.IsOpen());
}

// A FIFO in the recording's place once held the page for good, waiting for
// a reader; it and a folder there fail the start, and stay as they are.
TEST_F(CommonPage, ARecordingPlaceThatIsNoFileFailsTheStart) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, a folder included, so that make starts from a free
        // name.
        std::filesystem::remove_all(Recording());
        c.make(Recording());
        view_.messages.clear();
        Page().Recorder().Start();
        tasks_.RunAll();
        EXPECT_EQ(view_.messages, std::vector<std::string>{"create file error!"});
        EXPECT_TRUE(Has(TakeDebug(), "create file error! \n"));
        EXPECT_FALSE(Page().Recorder().Recording());
        EXPECT_FALSE(wave_.IsOpen());
        // The FIFO or folder must not have been replaced by a recording.
        EXPECT_FALSE(std::filesystem::is_regular_file(Recording()));
    }
}

// An outside reader accepts the file, and its samples are the source's.
TEST_F(CommonPage, SoxReadsARecordingOfASoxTone) {
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const auto tone = root_.path() / "tone.wav";
    // The tone has the recorder's own format, 44100 Hz, stereo, 16-bit, so the samples can be
    // compared unconverted. Empty output from the shell means sox had no complaint.
    ASSERT_EQ(diagtest::Shell("sox -n -r 44100 -c 2 -b 16 " + tone.string() + " synth 1 sine 440"),
              "");
    wave_.SetSourceFile(tone.string());
    // 40 buffers are 40960 bytes, or 10240 frames, about 0.23 seconds, well inside the one-second
    // tone.
    const uint32_t bytes = 40 * kRecordBufferBytes;
    Page().Recorder().Start();
    ASSERT_TRUE(tasks_.WaitPosted(1));
    tasks_.RunAll();
    clock_.Advance(NanosFor(bytes));
    ASSERT_TRUE(tasks_.RunUntilPosted(1 + bytes / kRecordBufferBytes));
    Page().Recorder().Stop();
    tasks_.RunAll();
    ASSERT_FALSE(Page().Recorder().Recording());

    const std::string info = diagtest::Shell("sox --i " + Recording().string());
    EXPECT_TRUE(Has(info, "Channels       : 2")) << info;
    EXPECT_TRUE(Has(info, "Sample Rate    : 44100")) << info;
    EXPECT_TRUE(Has(info, "Precision      : 16-bit")) << info;
    EXPECT_TRUE(Has(info, "= " + std::to_string(bytes / 4) + " samples")) << info;
    const auto recorded = ReadAll(Recording());
    const auto source = ReadAll(tone);
    ASSERT_EQ(recorded.size(), 44u + bytes);
    ASSERT_GE(source.size(), 44u + bytes);
    // Skips the 44-byte header on both sides; the recording has to begin at the tone's first
    // sample.
    EXPECT_TRUE(std::equal(recorded.begin() + 44, recorded.end(), source.begin() + 44));
}

TEST_F(CommonPage, EndingThePageWhileRecordingKeepsWhatWasRecorded) {
    Page().Recorder().Start();
    ASSERT_TRUE(tasks_.WaitPosted(1));
    tasks_.RunAll();
    // Fills one buffer and 400 bytes of the next, so just the open and one full buffer are posted.
    clock_.Advance(NanosFor(kRecordBufferBytes + 400));
    ASSERT_TRUE(tasks_.WaitPosted(2));
    // Neither the full buffer's task nor a stop has run, so ending the page must itself save the
    // 1024 bytes and the partial 400: 1468 with the header.
    page_.reset();
    tasks_.RunAll();  // what the device posted finds the page gone
    EXPECT_FALSE(wave_.IsOpen());
    const auto file = ReadAll(Recording());
    ASSERT_EQ(file.size(), 44u + kRecordBufferBytes + 400);
    EXPECT_EQ(Le32(file, 40), kRecordBufferBytes + 400);
}

TEST_F(CommonPage, BacklightStepsStayInRange) {
    Page();
    EXPECT_EQ(view_.texts[kCommonBacklightText], "GetValue [50]");
    EXPECT_EQ(view_.slider, 5);
    struct Case {
        bool up;
        uint32_t level;
        uint32_t sent;
    };
    // Steps are 10 and the range is 10 to 100, so 90 goes to 100 while 100 and 10 stay put. At a
    // limit one request is still sent. A level in this table must be a multiple of ten inside the
    // range: the first loop would not end for a level above 100.
    const Case cases[] = {{true, 90, 100}, {true, 100, 100}, {false, 20, 10}, {false, 10, 10}};
    for (const Case& c : cases) {
        bkl_.ClearRequests();
        // Move to the starting level through the page itself.
        while (Page().Backlight() < c.level) Page().BacklightUp();
        while (Page().Backlight() > c.level) Page().BacklightDown();
        // Drops the requests made on the way to the starting level, leaving the one step to be
        // counted.
        bkl_.ClearRequests();
        c.up ? Page().BacklightUp() : Page().BacklightDown();
        const auto requests = bkl_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, IOCTL_BKL_SET_VALUE);
        EXPECT_EQ(requests[0].Word(0), c.sent);
        EXPECT_EQ(view_.texts[kCommonBacklightText], "SetValue [" + std::to_string(c.sent) + "]");
        EXPECT_EQ(view_.slider, int(c.sent / 10));
        EXPECT_EQ(bkl_.Level(), c.sent);
    }
    // A refused set is reported and changes nothing.
    bkl_.FailRequest(1, kDriverErrorInvalidParameter);
    // The last row left the level at 10, so a refused step up must leave it there.
    Page().BacklightUp();
    EXPECT_EQ(view_.texts[kCommonBacklightText], "BKL1 SetValue Fail!!");
    EXPECT_EQ(Page().Backlight(), 10u);
}

TEST_F(CommonPage, BacklightThatCannotOpenDisablesItsControls) {
    // Has to come before Page(), because the page opens the driver while it starts.
    bkl_.RefuseOpens(true);
    Page();
    EXPECT_EQ(view_.texts[kCommonBacklightText], "BKL1 Open Fail!!");
    EXPECT_FALSE(view_.enabled[kCommonDown]);
    EXPECT_FALSE(view_.enabled[kCommonUp]);
    EXPECT_FALSE(view_.enabled[kCommonSlider]);
}

TEST_F(CommonPage, UsbModeShowsWhatIsCurrentAfterTheSwitch) {
    Page();
    ASSERT_EQ(Page().UsbClients().size(), 2u);
    std::string debug = TakeDebug();
    EXPECT_TRUE(Has(debug, "Total Class Mode is 2\n\r")) << debug;
    EXPECT_TRUE(Has(debug, " ClientName=Mass_Storage_Class\n\r Descritpion=Mass Storage Class\n\r"))
        << debug;

    // Serial is current: UMS changes it.
    ufn_.ClearRequests();
    Page().UmsMode();
    auto requests = ufn_.Requests();
    // The change is the middle of three requests. Its 256 bytes hold a name field of 128 UTF-16
    // units.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].code, IOCTL_UFN_CHANGE_CURRENT);
    EXPECT_EQ(requests[1].in.size(), 256u);
    EXPECT_EQ(UsbFunctionField(requests[1].in.data(), 128), u"Mass_Storage_Class");
    EXPECT_EQ(ufn_.Current(), 0u);
    EXPECT_EQ(view_.texts[kCommonUsbText], "UMS MODE");
    EXPECT_TRUE(Has(TakeDebug(), "Setting to Mass_Storage_Class Mode..!!\n\r"));

    // UMS already current: no change is sent.
    ufn_.ClearRequests();
    // With the old label gone, the text checked below must have been written by this call.
    view_.texts.clear();
    Page().UmsMode();
    requests = ufn_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, IOCTL_UFN_GET_CURRENT);
    EXPECT_EQ(view_.texts[kCommonUsbText], "UMS MODE");

    // A refused change shows the client still current.
    ufn_.FailRequest(2);
    Page().ActiveSyncMode();
    EXPECT_EQ(view_.texts[kCommonUsbText], "Mass_Storage_Class");
    EXPECT_TRUE(Has(TakeDebug(), "False Setting to Serial_Class Mode..!!\n\r"));

    ufn_.RefuseOpens(true);
    Page().ActiveSyncMode();
    EXPECT_EQ(view_.texts[kCommonUsbText], "Error..!");
}

TEST_F(CommonPage, ClientNamesStayInsideTheirFields) {
    // Both strings are longer than their fields: 200 units are cut to 128 and 300 to 250. The
    // second client shows that the overlong first one doesn't upset the count.
    const std::u16string full(200, u'N');
    ufn_.SetClients({{full, std::u16string(300, u'd')}, {u"Serial_Class", u""}}, 1);
    Page();
    ASSERT_EQ(Page().UsbClients().size(), 2u);
    EXPECT_EQ(Page().UsbClients()[0].name, std::u16string(128, u'N'));
    EXPECT_EQ(Page().UsbClients()[0].description, std::u16string(250, u'd'));
}

TEST_F(CommonPage, CpuIdIsDumpedWithItsChipBytes) {
    kernel_.SetCpuId({0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87});
    Page().DumpCpuId();
    // The chip ID is the first six bytes in reverse order; the last two, 76 and 87, appear in the
    // dump only.
    EXPECT_EQ(stdout_, "10 21 32 43 54 65 76 87 \nchip ID: 65 54 43 32 21 10 \n");
    const auto requests = DeviceKernelRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Word(0), 0xFFF4u);

    stdout_.clear();
    // 300 bytes go over the limit: the warning comes first, then 256 bytes at three characters
    // each and a newline, 769 in all, then the chip line.
    kernel_.SetCpuId(std::vector<uint8_t>(300, 0xAB));
    Page().DumpCpuId();
    EXPECT_EQ(stdout_.rfind("Size over 256Byte\n", 0), 0u);
    EXPECT_EQ(stdout_.size(), std::string("Size over 256Byte\n").size() + 256 * 3 + 1 +
                                  std::string("chip ID: AB AB AB AB AB AB \n").size());
}

TEST_F(CommonPage, RemoconPowerIsReadAndSet) {
    Page();
    EXPECT_TRUE(view_.checks[kCommonRemoconPower]);
    Page().RemoconClicked(false);
    EXPECT_EQ(rmt_.Power(), 0u);
    Page().ReadRemoconPower();
    EXPECT_FALSE(view_.checks[kCommonRemoconPower]);
    // Changes the driver behind the page's back, so the check box can follow only by a fresh read.
    rmt_.SetPower(1);
    Page().ReadRemoconPower();  // what the key hook's code 1 does
    EXPECT_TRUE(view_.checks[kCommonRemoconPower]);
    rmt_.RefuseOpens(true);
    Page().RemoconClicked(false);
    // The click asked for off, but with the driver refusing to open, the power stays at 1.
    EXPECT_EQ(rmt_.Power(), 1u);
}

}  // namespace
