// The USB stand-in itself: device folders, packet pipes and notices.
#include "DlkUsbDeviceSide.h"
#include "DlkUsbTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace dlkusb;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder under /tmp. root_ is named but not created, so the tests also run
// through the making of a missing runtime directory.
class Scratch : public ::testing::Test {
protected:
    Scratch() {
        char pattern[] = "/tmp/dlkusbXXXXXX";
        base_ = mkdtemp(pattern);
        root_ = base_ + "/usb";
    }
    ~Scratch() override {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    std::string base_;
    std::string root_;
};

// A published device with the PC's two pipes connected to it.
struct Connected {
    // Declared first and so destroyed last: the PC's pipes close before the folder is withdrawn.
    DeviceFolder folder;
    std::shared_ptr<Pipe> read;   // PC side of PIPE00
    std::shared_ptr<Pipe> write;  // PC side of PIPE01
    // A test that closes one of these early sets it to -1, so that the destructor cannot close a
    // number used again since.
    int toPc = -1;
    int fromPc = -1;

    explicit Connected(const std::string& root) {
        std::string error;
        EXPECT_TRUE(folder.Publish(root, "dev", &error)) << error;
        int code = 0;
        // Connecting comes before accepting: the connections wait in the listen queue, while the
        // non-blocking listeners would give -1 if nothing had connected yet.
        read = Pipe::Open(folder.Path(), kReadPipeName, &code);
        write = Pipe::Open(folder.Path(), kWritePipeName, &code);
        toPc = accept(folder.ReadPipeListener(), nullptr, nullptr);
        fromPc = accept(folder.WritePipeListener(), nullptr, nullptr);
    }
    ~Connected() {
        close(toPc);
        close(fromPc);
    }
};

TEST_F(Scratch, ListsOnlyPublishedFoldersWithBothPipesInNameOrder) {
    EXPECT_TRUE(ListDevices(root_).empty()) << "a missing root lists nothing";
    DeviceFolder b, a, hidden;
    std::string error;
    ASSERT_TRUE(b.Publish(root_, "b", &error)) << error;
    ASSERT_TRUE(a.Publish(root_, "a", &error)) << error;
    fs::create_directory(root_ + "/nopipes");
    fs::create_directory(root_ + "/.hidden");
    std::ofstream(root_ + "/file") << "x";
    EXPECT_EQ(ListDevices(root_), (std::vector<std::string>{root_ + "/a", root_ + "/b"}));

    DeviceFolder clash;
    // clash does get as far as a complete hidden folder; the rename refuses to replace "a", and
    // the listing at the end shows that the hidden one was removed again.
    EXPECT_FALSE(clash.Publish(root_, "a", &error)) << "a name already present keeps its device";
    EXPECT_FALSE(clash.Publish(root_, "../escape", &error));
    a.Withdraw();
    EXPECT_FALSE(fs::exists(root_ + "/a"));
    EXPECT_EQ(ListDevices(root_), std::vector<std::string>{root_ + "/b"});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".hidden", "b", "file", "nopipes"}))
        << "no temporary folder is left";
}

TEST_F(Scratch, RuntimeDirectoryMustBeOursAndClosed) {
    std::string error;
    EXPECT_TRUE(EnsureRuntimeDir(root_, &error)) << error;
    EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);
    // 0700 becomes 0702, and its 0002 bit is enough for the refusal.
    fs::permissions(root_, fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(EnsureRuntimeDir(root_, &error));
    EXPECT_NE(error.find(root_), std::string::npos) << error;
    std::ofstream(base_ + "/plain") << "x";
    EXPECT_FALSE(EnsureRuntimeDir(base_ + "/plain", &error));
}

TEST_F(Scratch, OneWriteIsOnePacketAndAnOversizePacketFailsTheRead) {
    Connected c(root_);
    ASSERT_TRUE(c.read && c.write);
    size_t count = 0;
    ASSERT_EQ(c.write->Write("abcdef", 6, 1000, &count), WaitResult::Done);
    EXPECT_EQ(count, 6u);
    ASSERT_EQ(c.write->Write("gh", 2, 1000, &count), WaitResult::Done);
    char got[64] = {};
    // A byte stream could return the eight bytes in one go; here the packets of 6 and 2 stay
    // apart.
    EXPECT_EQ(recv(c.fromPc, got, sizeof got, 0), 6);
    EXPECT_EQ(recv(c.fromPc, got, sizeof got, 0), 2);

    std::vector<std::string> notes;
    SetLogHook([&](const std::string& line) { notes.push_back(line); });
    // 30 bytes of the 36 in the text, against a read of 24. The overflow drops the whole packet:
    // the next read gives the 5 bytes of "short", not the 6 left over.
    ASSERT_EQ(send(c.toPc, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 30, 0), 30);
    ASSERT_EQ(send(c.toPc, "short", 5, 0), 5);
    EXPECT_EQ(c.read->Read(got, 24, 1000, &count), WaitResult::Failed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(c.read->Read(got, 24, 1000, &count), WaitResult::Done) << "the next packet is whole";
    EXPECT_EQ(count, 5u);
    // The hook refers to notes, a local of this test; an empty function sends later lines to
    // stderr.
    SetLogHook({});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("30 bytes"), std::string::npos) << notes[0];
}

TEST_F(Scratch, ShutdownWakesAWaitingReadAndTheDeviceGoingAwayFailsIt) {
    Connected c(root_);
    EXPECT_FALSE(c.read->PeerGone());
    EXPECT_FALSE(c.write->PeerGone());
    WaitResult result = WaitResult::Done;
    std::thread reader([&] {
        char buffer[24];
        size_t count = 0;
        // The limit of 20 seconds is far beyond the 50 ms pause, so an end by time-out would show
        // up as Timeout, not Failed.
        result = c.read->Read(buffer, sizeof buffer, 20000, &count);
    });
    // Give the reader time to block; the result does not depend on it.
    usleep(50000);
    c.read->Shutdown();
    reader.join();
    EXPECT_EQ(result, WaitResult::Failed)
        << "not a time-out: the read ended when the pipe was shut";
    EXPECT_TRUE(c.read->PeerGone());
    EXPECT_FALSE(c.write->PeerGone());

    // A second root, as c's folder still holds the name "dev" in the first.
    Connected other(root_ + "2");
    char buffer[24];
    size_t count = 0;
    // A packet still queued does not hide that the device side has gone.
    ASSERT_EQ(send(other.toPc, "late", 4, 0), 4);
    close(other.toPc);
    other.toPc = -1;
    // The hang-up shows at once, but the queued packet still comes out first; then recv returns 0
    // and the read fails.
    EXPECT_TRUE(other.read->PeerGone());
    EXPECT_FALSE(other.write->PeerGone());
    EXPECT_EQ(other.read->Read(buffer, sizeof buffer, 20000, &count), WaitResult::Done);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(other.read->Read(buffer, sizeof buffer, 20000, &count), WaitResult::Failed);
    EXPECT_EQ(count, 0u);
}

// A pipe knows the folder it came through: a device that died in place is
// still at it, one published again under the same name (even on a freed
// inode) is not.
TEST_F(Scratch, APipeIsStillAtItsOwnFolderOnly) {
    auto c = std::make_unique<Connected>(root_);
    const std::string path = c->folder.Path();
    EXPECT_TRUE(c->read->StillAt(path));
    // Closes the device's end of the connection alone; the folder and its sockets stay, so its
    // identity does not change.
    close(c->toPc);
    c->toPc = -1;
    EXPECT_TRUE(c->read->PeerGone());
    EXPECT_TRUE(c->read->StillAt(path)) << "gone from the pipe, not from the bus";
    EXPECT_FALSE(c->read->StillAt(root_ + "/other"));

    const auto read = c->read;
    c->folder.Withdraw();
    EXPECT_FALSE(read->StillAt(path)) << "left the bus";
    DeviceFolder again;
    std::string error;
    ASSERT_TRUE(again.Publish(root_, "dev", &error)) << error;
    EXPECT_FALSE(read->StillAt(path)) << "back under the same name";
}

TEST_F(Scratch, ReadTimesOut) {
    Connected c(root_);
    char buffer[24];
    // Starts at 7 so that the 0 below proves Read resets the count even on a time-out.
    size_t count = 7;
    EXPECT_EQ(c.read->Read(buffer, sizeof buffer, 30, &count), WaitResult::Timeout);
    EXPECT_EQ(count, 0u);
}

// Collects notices from the watch's thread for the test's thread to wait on and compare; lock_
// guards the list between them.
class NoticeLog : public DeviceNotifySink {
public:
    void OnDeviceArrival(const std::string& path) override { Add("arrival " + path); }
    void OnDeviceRemoval(const std::string& path) override { Add("removal " + path); }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        // The predicate looks at the list before sleeping, so a notice that came earlier is not
        // missed. False after five seconds without enough notices.
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return notices_.size() >= count; });
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> lock(lock_);
        return notices_;
    }

private:
    void Add(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            notices_.push_back(text);
        }
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> notices_;
};

TEST_F(Scratch, ArrivalAndRemovalNoticesForPublishedFoldersOnly) {
    // Declared before the watch, so it outlives the watch's thread.
    NoticeLog log;
    std::string error;
    auto watch = DeviceWatch::Start(root_, &log, &error);
    ASSERT_TRUE(watch) << error;
    {
        DeviceFolder device;
        ASSERT_TRUE(device.Publish(root_, "PortA", &error)) << error;
        ASSERT_TRUE(log.WaitFor(1));
    }
    ASSERT_TRUE(log.WaitFor(2));
    // Joins the watch's thread, so the list is final when it is compared.
    watch.reset();
    EXPECT_EQ(log.Notices(), (std::vector<std::string>{"arrival " + root_ + "/PortA",
                                                       "removal " + root_ + "/PortA"}));
}

}  // namespace
