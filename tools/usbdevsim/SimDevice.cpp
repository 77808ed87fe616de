/*
 * Runs a simulated device on a thread of its own: Run publishes the port's folder, lets a
 * personality serve the PC through SimContext, withdraws the folder and settles when and as what
 * the device returns. SimContext moves packets over the accepted sockets, or over vectors in a
 * replay, and applies the fault script on the way. A stop, an unplug or an unplug fault travels as
 * a thrown SimGone, which Run catches. Other threads set flags and write to wakeFd_ to interrupt a
 * wait. lock_ guards the visible state and the faults, waitLock_ what the thread is waiting on.
 */
#include "SimDevice.h"

#include "DlkUsbTransport.h"
#include "SimPersonality.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace usbdevsim {

namespace {

// digits is a minimum width: Hex(0x1A, 4) gives 0x001A, and a longer value is not cut.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%.*X", digits, value);
    return text;
}

// The shutdown ends the connection for the PC even if another copy of the descriptor is open.
// Setting -1 makes a second call do nothing.
void CloseFd(int* fd) {
    if (*fd >= 0) {
        shutdown(*fd, SHUT_RDWR);
        close(*fd);
        *fd = -1;
    }
}

// Largest packet the PC sends: the older protocol moves data in pieces of
// 65536 bytes.
constexpr size_t kMaxPacket = 65536;

// More data than the command announced: a parameter the device cannot take.
constexpr uint32_t kDataOverrunError = 0x10000000u;  // ERR_BROV_DRV_WRONG_PARAMETER

// Names the faults that Respond and TakeResponseFault may use up. The others are taken elsewhere:
// in BeginCommand, Receive, PullSize and Run. A new response fault needs an entry here as well as
// a case in Respond, or it is armed and then passed over.
bool IsResponseFault(SimFault::Kind kind) {
    switch (kind) {
        case SimFault::Kind::Short:
        case SimFault::Kind::Silent:
        case SimFault::Kind::Delay:
        case SimFault::Kind::Refused:
        case SimFault::Kind::StaleEcho:
        case SimFault::Kind::WrongSignature:
        case SimFault::Kind::MaskedField:
        case SimFault::Kind::Oversize:
        case SimFault::Kind::BadAckType:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Goes through SetFaults so that the counters and flags kept beside the script get its length.
SimDevice::SimDevice(std::string root, std::string storeFolder, SimDeviceConfig config, LogHook log)
    : root_(std::move(root)),
      storeFolder_(std::move(storeFolder)),
      config_(std::move(config)),
      log_(std::move(log)) {
    SetFaults(config_.faults);
}

// The thread uses the members, so it has to be joined before they are destroyed.
SimDevice::~SimDevice() {
    Stop();
}

bool SimDevice::Start(std::string* error) {
    if (!dlkusb::IsDeviceName(config_.port)) {
        *error = "--port '" + config_.port + "': not a folder name";
        return false;
    }
    // Built only to test the name and then discarded; Run can rely on the same call giving an
    // object later.
    if (!MakePersonality(config_.personality)) {
        *error = "--personality '" + config_.personality + "': unknown";
        return false;
    }
    // The claim comes before the store and the thread, so only the holder of the port goes on.
    // Each later failure gives it back.
    claim_ = dlkusb::PortClaim::Take(root_, config_.port, error);
    if (!claim_) {
        *error = "--port " + config_.port + ": " + *error;
        return false;
    }
    for (const std::string& left : claim_->Cleared())
        LogLine("removed " + left + ", left by a simulator that ended without removing it");
    if (!store_.Open(storeFolder_, config_, error)) {
        claim_.reset();
        return false;
    }
    // Non-blocking, so that a read with nothing pending returns at once instead of holding up the
    // thread.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        claim_.reset();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        // Set before the thread exists; set inside it, WaitsOnThePc could still see the old value
        // just after Start.
        threadEnded_ = false;
    }
    thread_ = std::thread([this] {
        Run();
        std::lock_guard<std::mutex> lock(waitLock_);
        threadEnded_ = true;
    });
    return true;
}

// Does nothing without a running thread, so a second call is harmless. The flag is stored before
// the write so that the woken thread sees it, and wakeFd_ is closed only after the join because
// the thread polls it until then.
void SimDevice::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
    claim_.reset();
}

// Only asks: the device leaves when its thread next checks for an interrupt, so a caller that
// needs it gone follows with WaitAbsent. It stays away until Plug.
void SimDevice::Unplug() {
    wantPlugged_.store(false);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// The count and the flag change together under lock_. Run compares the count with the one it noted
// at leaving before it clears the flag, so a Plug in between is not lost.
void SimDevice::Plug() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++plugs_;
        wantPlugged_.store(true);
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// An empty name accepts any personality. A publishing error also ends the wait, since the thread
// gives up then; the condition is tested again so that this case returns false.
bool SimDevice::WaitPresent(const std::string& personality, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    const auto wanted = [&] {
        return present_ && (personality.empty() || personality_ == personality);
    };
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return wanted() || !error_.empty(); });
    return wanted();
}

// count is the total number of events recorded, not the number of new ones.
bool SimDevice::WaitEvents(size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return events_.size() >= count; });
}

bool SimDevice::WaitAbsent(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !present_; });
}

// After the device has left, this still names the personality it had until it appears as another.
std::string SimDevice::Personality() const {
    std::lock_guard<std::mutex> lock(lock_);
    return personality_;
}

bool SimDevice::Present() const {
    std::lock_guard<std::mutex> lock(lock_);
    return present_;
}

// Starts the script afresh: occurrences count from the next command, and a command already in
// progress has no armed fault left.
void SimDevice::SetFaults(std::vector<SimFault> faults) {
    std::lock_guard<std::mutex> lock(lock_);
    faults_ = std::move(faults);
    occurrences_.assign(faults_.size(), 0);
    armed_.assign(faults_.size(), false);
    fired_.assign(faults_.size(), false);
}

std::vector<std::string> SimDevice::Events() const {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
}

std::string SimDevice::Error() const {
    std::lock_guard<std::mutex> lock(lock_);
    return error_;
}

// The waiters are woken after the lock is released, so they can take it at once.
void SimDevice::SetState(bool present, const std::string& personality) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        present_ = present;
        personality_ = personality;
    }
    changed_.notify_all();
}

// Called with neither lock held, so a hook may query the device. Besides the device's thread, the
// one that calls Start can reach it.
void SimDevice::LogLine(const std::string& text) {
    if (log_) log_(config_.port, text);
}

// Takes the first unfired rule that matches, in script order, and marks it under the same lock so
// that it fires once. match runs with lock_ held and must not call anything that takes it.
bool SimDevice::TakeFault(const std::function<bool(const SimFault&)>& match, SimFault* taken) {
    std::lock_guard<std::mutex> lock(lock_);
    for (size_t k = 0; k < faults_.size(); ++k) {
        if (fired_[k] || !match(faults_[k])) continue;
        fired_[k] = true;
        *taken = faults_[k];
        return true;
    }
    return false;
}

// The read resets the eventfd, without which the next poll would return at once. Stop is tested
// first and so wins over an unplug. If neither is wanted, as after a Plug of a device already
// plugged in, the wait just goes on.
void SimDevice::CheckInterrupt() {
    uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = read(wakeFd_, &drained, sizeof drained);
    if (stop_.load()) throw SimGone{SimGone::Why::Stop};
    if (!wantPlugged_.load()) throw SimGone{SimGone::Why::Request};
}

void SimDevice::AcceptPending(bool* reset) {
    // The pipes are named from the PC's side: what it reads is what the device sends. Hence the
    // read listener fills toPc_ and the write listener fromPc_.
    for (int* slot : {&toPc_, &fromPc_}) {
        const int listener =
            slot == &toPc_ ? folder_.ReadPipeListener() : folder_.WritePipeListener();
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The newest opener wins: a PC that closed and opened the port again
        // may still hold the old connection for a moment.
        CloseFd(slot);
        *slot = fd;
        *reset = true;
    }
}

void SimDevice::Detach() {
    CloseFd(&toPc_);
    CloseFd(&fromPc_);
}

// Waits without looking at the sockets, and throws SimGone on a stop or unplug. The deadline is
// fixed at the start, so other wakes do not lengthen the wait: a 20-ms wait woken after 5 ms polls
// for about 15 more.
void SimDevice::WaitIdle(uint32_t ms) {
    pollfd fds[1] = {{wakeFd_, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return;
        if (poll(fds, 1, int(left)) > 0) CheckInterrupt();
    }
}

// Waits without a time limit, first noting the descriptors and the sending socket so that
// WaitsOnThePc can judge from another thread whether the wait is real. The lock is not held during
// the poll, or that other thread would block.
int SimDevice::BlockedPoll(pollfd* fds, size_t count) {
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        waitingOn_.assign(fds, fds + count);
        sentOn_ = toPc_;
    }
    const int n = poll(fds, nfds_t(count), -1);
    // Cleared before the caller acts on what woke it (and closes any of fds).
    std::lock_guard<std::mutex> lock(waitLock_);
    waitingOn_.clear();
    return n;
}

// Marks a wait off the bus, which WaitsOnThePc counts as idle, unlike a plain WaitIdle during a
// delayed response. The mark is also removed when a stop or unplug cuts the wait short, and the
// exception goes on to Run.
void SimDevice::WaitAway(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(waitLock_);
        away_ = true;
    }
    try {
        WaitIdle(ms);
    } catch (...) {
        std::lock_guard<std::mutex> lock(waitLock_);
        away_ = false;
        throw;
    }
    std::lock_guard<std::mutex> lock(waitLock_);
    away_ = false;
}

// True when the device has nothing to do until the PC or a caller acts. An empty waitingOn_ means
// that the thread is working or in a timed delay. With unreadIsWork, data still in the send queue
// also counts as unfinished.
bool SimDevice::WaitsOnThePc(bool unreadIsWork) const {
    std::lock_guard<std::mutex> lock(waitLock_);
    if (threadEnded_ || away_) return true;
    if (waitingOn_.empty()) return false;
    int unread = 0;
    if (unreadIsWork && sentOn_ >= 0 && ioctl(sentOn_, SIOCOUTQ, &unread) == 0 && unread > 0)
        return false;
    // A poll with no timeout that finds nothing shows that the thread is not about to wake.
    // waitLock_ is still held, so BlockedPoll cannot return and let its caller close these
    // descriptors meanwhile.
    std::vector<pollfd> fds = waitingOn_;
    for (pollfd& fd : fds) fd.revents = 0;
    return poll(fds.data(), nfds_t(fds.size()), 0) == 0;
}

// Each pass is one stay on the bus with a new personality object; only the name carries over to
// the next. A stay cut short by a fault or an unplug returns under the same name, a finished one
// under outcome.next.
void SimDevice::Run() {
    std::string personality = config_.personality;
    SimContext context(*this);
    while (!stop_.load()) {
        // Reads the eventfd directly, because CheckInterrupt would throw for the missing plug and
        // no handler surrounds this branch.
        if (!wantPlugged_.load()) {
            pollfd wake{wakeFd_, POLLIN, 0};
            BlockedPoll(&wake, 1);
            uint64_t drained = 0;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &drained, sizeof drained);
            continue;
        }
        std::string error;
        // A failed publish ends the thread. Storing the error before the notify lets WaitPresent
        // return early.
        if (!folder_.Publish(root_, config_.port, &error)) {
            LogLine("cannot appear: " + error);
            {
                std::lock_guard<std::mutex> lock(lock_);
                error_ = error;
            }
            changed_.notify_all();
            break;
        }
        LogLine("plugged in as " + personality);
        // Announced only once the folder is published, so that whoever waits for the device can
        // open its port.
        SetState(true, personality);
        std::unique_ptr<SimPersonality> serving = MakePersonality(personality);
        SimOutcome outcome;
        SimGone::Why gone = SimGone::Why::Stop;
        bool left = false;
        try {
            outcome = serving->Serve(context);
        } catch (const SimGone& g) {
            gone = g.why;
            left = true;
        }
        uint64_t plugsAtLeave = 0;
        {
            // Noted before the pipes break, so a Plug made in answer to the removal counts as a
            // later one.
            std::lock_guard<std::mutex> lock(lock_);
            plugsAtLeave = plugs_;
        }
        // Its pipes break before its folder goes, as a device's do when it
        // leaves the bus: whoever hears of the removal finds them broken.
        Detach();
        folder_.Withdraw();
        SetState(false, personality);
        LogLine("unplugged");
        // The waits in here can throw as well. A stop ends the loop; an unplug request is dropped
        // here because the next pass finds wantPlugged_ false and blocks.
        try {
            if (left) {
                if (gone == SimGone::Why::Stop) break;
                // Only a fault brings the device back by itself. After a request the next pass
                // waits for Plug.
                if (gone == SimGone::Why::Fault) WaitAway(config_.replugDelayMs);
                continue;
            }
            SimFault late;
            uint32_t delay = outcome.delayMs;
            const bool never = TakeFault(
                [](const SimFault& f) { return f.kind == SimFault::Kind::ReturnNever; }, &late);
            if (never || config_.awayUntilPlugged) {
                // A Plug made once the device had left wins: it comes back.
                bool away = false;
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    // Compared and cleared under one lock: an equal count means no Plug since the
                    // leaving, and none can slip in before the flag is cleared.
                    away = plugs_ == plugsAtLeave;
                    if (away) wantPlugged_.store(false);
                }
                if (away) LogLine(never ? "does not come back" : "away until plugged in");
                if (!never) {
                    personality = outcome.next;
                    continue;
                }
            } else if (TakeFault(
                           [](const SimFault& f) { return f.kind == SimFault::Kind::ReturnLate; },
                           &late)) {
                // Adds to the normal delay: 500 ms late on top of the default 20 makes 520.
                delay += late.value;
            }
            personality = outcome.next;
            WaitAway(delay);
        } catch (const SimGone& g) {
            if (g.why == SimGone::Why::Stop) break;
        }
    }
    Detach();
    folder_.Withdraw();
    SetState(false, personality);
}

// Serves recorded packets on the caller's thread, with no folder or sockets, and collects what the
// device sends. It shares the store and the command state with the device's thread, so the two
// must not run at once.
bool SimDevice::Replay(const std::string& personality,
                       const std::vector<std::vector<uint8_t>>& packets,
                       std::vector<std::vector<uint8_t>>* sent, std::string* error) {
    std::unique_ptr<SimPersonality> serving = MakePersonality(personality);
    if (!serving) {
        *error = "--personality '" + personality + "': unknown";
        return false;
    }
    if (!store_.Open(storeFolder_, config_, error)) return false;
    replayIn_ = &packets;
    replayNext_ = 0;
    replayOut_ = sent;
    SimContext context(*this);
    // Running out of packets throws SimGone, the usual end of a replay. A fault that unplugs the
    // device ends it the same way, and both return true.
    try {
        serving->Serve(context);
    } catch (const SimGone&) {
    }
    replayIn_ = nullptr;
    replayOut_ = nullptr;
    return true;
}

// ---- SimContext ----

bool SimContext::Receive(std::vector<uint8_t>* packet) {
    SimDevice& d = device_;
    // This path returns before the check for UnplugAfterByte, so that fault does not fire in a
    // replay. An empty packet stands for the PC closing its port and gives false, as the live path
    // does.
    if (d.replayIn_) {
        if (d.replayNext_ >= d.replayIn_->size()) throw SimGone{SimGone::Why::Stop};
        *packet = (*d.replayIn_)[d.replayNext_++];
        d.bytesReceived_ += packet->size();
        return !packet->empty();
    }
    for (;;) {
        bool reset = false;
        pollfd fds[4] = {
            {d.wakeFd_, POLLIN, 0},
            {d.folder_.ReadPipeListener(), POLLIN, 0},
            {d.folder_.WritePipeListener(), POLLIN, 0},
            {d.fromPc_, POLLIN, 0},
        };
        // The fourth entry is left out while the PC has no port open for writing.
        if (d.BlockedPoll(fds, d.fromPc_ >= 0 ? 4 : 3) < 0) {
            if (errno == EINTR) continue;
            throw SimGone{SimGone::Why::Stop};
        }
        // The order matters: a stop or unplug comes before anything else, and a new connection
        // before data, so a packet from the old one is not taken for the start of the new.
        if (fds[0].revents) d.CheckInterrupt();
        if (fds[1].revents || fds[2].revents) d.AcceptPending(&reset);
        if (reset) return false;
        if (d.fromPc_ < 0 || !fds[3].revents) continue;
        packet->resize(kMaxPacket + 1);
        // MSG_TRUNC returns the packet's full length even when it exceeds the buffer, so the test
        // below can drop such a packet whole instead of passing on its beginning.
        const ssize_t n = recv(d.fromPc_, packet->data(), packet->size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // The PC closed its port: wait for the next open.
            CloseFd(&d.fromPc_);
            CloseFd(&d.toPc_);
            return false;
        }
        if (size_t(n) > packet->size()) {
            d.LogLine("packet of " + std::to_string(n) +
                      " bytes is larger than any transfer; dropped");
            continue;
        }
        packet->resize(size_t(n));
        d.bytesReceived_ += uint64_t(n);
        SimFault fault;
        const uint64_t received = d.bytesReceived_;
        // Fires on the packet that brings the total up to the value, and that packet is lost. With
        // value 100 and packets of 64 bytes the totals are 64 and 128, so the second one triggers
        // it.
        if (d.TakeFault(
                [&](const SimFault& f) {
                    return f.kind == SimFault::Kind::UnplugAfterByte && received >= f.value;
                },
                &fault)) {
            d.LogLine("unplugged after byte " + std::to_string(fault.value));
            throw SimGone{SimGone::Why::Fault};
        }
        return true;
    }
}

// Sends one packet and returns false when the PC is not connected. MSG_NOSIGNAL turns a closed
// peer into an error return; otherwise SIGPIPE could end the process.
bool SimContext::Send(const void* data, size_t length) {
    SimDevice& d = device_;
    if (d.replayOut_) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        d.replayOut_->emplace_back(bytes, bytes + length);
        return true;
    }
    for (;;) {
        if (d.toPc_ < 0) return false;
        const ssize_t n = send(d.toPc_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == ssize_t(length)) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The queue is full: wait until the PC reads, or until a stop or unplug interrupts.
        pollfd fds[2] = {{d.wakeFd_, POLLIN, 0}, {d.toPc_, POLLOUT, 0}};
        d.BlockedPoll(fds, 2);
        if (fds[0].revents) d.CheckInterrupt();
    }
}

// Cuts the data into packets of at most BROV_MAX_PIECE bytes, with the rest in the last one. A
// length of 0 sends nothing and succeeds.
bool SimContext::SendData(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min<size_t>(length - done, BROV_MAX_PIECE);
        if (!Send(bytes + done, piece)) return false;
        done += piece;
    }
    return true;
}

// data must have room for length bytes. The overrun check runs before each copy, so the copy stays
// within them.
bool SimContext::ReceiveData(void* data, size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    return ReceiveDataInPieces(length, [bytes](uint64_t offset, const uint8_t* piece, size_t size) {
        std::memcpy(bytes + offset, piece, size);
        return true;
    });
}

// Passes each packet to sink with its offset until exactly length bytes have come. It returns
// false when the port closes, a packet overruns or sink declines; only the overrun is answered
// from here.
bool SimContext::ReceiveDataInPieces(
    uint64_t length, const std::function<bool(uint64_t, const uint8_t*, size_t)>& sink) {
    std::vector<uint8_t> packet;
    for (uint64_t done = 0; done < length;) {
        if (!Receive(&packet)) return false;
        // done is below length here, so the difference cannot wrap. With 100 bytes expected and 64
        // received, another 64-byte packet exceeds the remaining 36 and is refused whole.
        if (packet.size() > length - done) {
            Log("data packet of " + std::to_string(packet.size()) + " bytes overruns the " +
                std::to_string(length - done) + " bytes expected; refused");
            // A refuse_ function, when set, takes the place of the standard refusal.
            if (refuse_)
                refuse_(kDataOverrunError);
            else
                Respond(BROV_ACK_REFUSED, 0, kDataOverrunError);
            return false;
        }
        if (!sink(done, packet.data(), packet.size())) return false;
        done += packet.size();
    }
    return true;
}

// Returns only with a signed command of the right size. A closed port just means waiting for the
// next opening, so the way out without a command is SimGone.
BROV_COMMAND_T SimContext::ReceiveCommand() {
    std::vector<uint8_t> packet;
    for (;;) {
        if (!Receive(&packet)) continue;
        if (packet.size() != BROV_COMMAND_SIZE) {
            Log("ignored a packet of " + std::to_string(packet.size()) + " bytes between commands");
            continue;
        }
        const BROV_COMMAND_T command = UnpackCommand(packet.data());
        if (command.Signature != BROV_COMMAND_SIGNATURE) {
            Log("ignored a packet without the command signature");
            continue;
        }
        BeginCommand(command);
        return command;
    }
}

// Must run once per command before any response: it restarts the response count, keeps the
// previous type for StaleEcho and arms the faults that match.
void SimContext::BeginCommand(const BROV_COMMAND_T& command) {
    SimDevice& d = device_;
    d.commands_.fetch_add(1);
    d.previousCmdType_ = d.currentCmdType_;
    d.currentCmdType_ = command.CmdType;
    d.responseIndex_ = 0;
    d.LogLine("command " + Hex(command.CmdType, 4) + " DataSize=" +
              std::to_string(command.DataSize) + " Param0=" + Hex(command.Param0, 8) +
              " Param1=" + Hex(command.Param1, 8) + " Param2=" + Hex(command.Param2, 8) +
              " Param3=" + Hex(command.Param3, 8) + " Param4=" + Hex(command.Param4, 8));
    bool unplug = false;
    {
        std::lock_guard<std::mutex> lock(d.lock_);
        for (size_t k = 0; k < d.faults_.size(); ++k) {
            const SimFault& f = d.faults_[k];
            // Arming lasts for one command. A fault whose response did not come is not carried
            // over to the next.
            d.armed_[k] = false;
            if (d.fired_[k] || (f.cmdType != 0 && f.cmdType != command.CmdType)) continue;
            // Matching commands are counted for each unfired rule on its own. With cmdType 0 and
            // occurrence 3, the rule takes effect on the third command of any type.
            if (++d.occurrences_[k] != f.occurrence) continue;
            if (f.kind == SimFault::Kind::UnplugAtCommand) {
                d.fired_[k] = true;
                unplug = true;
            } else {
                d.armed_[k] = true;
            }
        }
    }
    // Thrown after the loop, so that all rules have counted this command and lock_ is free for the
    // logging.
    if (unplug) {
        d.LogLine("unplugged at command " + std::to_string(d.commands_.load()));
        throw SimGone{SimGone::Why::Fault};
    }
}

bool SimContext::Respond(uint8_t ackType, uint32_t dataSize, uint32_t param0, uint32_t param1,
                         uint32_t param2) {
    BROV_RESPONSE_T response;
    response.CmdType = device_.currentCmdType_;
    response.AckType = ackType;
    response.DataSize = dataSize;
    response.Param0 = param0;
    response.Param1 = param1;
    response.Param2 = param2;
    return Respond(response);
}

// Applies the fault armed for this response, if there is one. It returns true when the response
// went out as given, even if late, and false when a fault changed or withheld it. Whether the PC
// was there to receive it does not affect the result.
bool SimContext::Respond(BROV_RESPONSE_T response) {
    SimDevice& d = device_;
    // Counts from 1 within the command, so a fault with response 2 hits the second one. A silent
    // response counts too.
    const uint32_t index = ++d.responseIndex_;
    SimFault fault;
    bool faulted = false;
    {
        std::lock_guard<std::mutex> lock(d.lock_);
        for (size_t k = 0; k < d.faults_.size(); ++k) {
            if (d.armed_[k] && !d.fired_[k] && IsResponseFault(d.faults_[k].kind) &&
                d.faults_[k].response == index) {
                d.fired_[k] = true;
                fault = d.faults_[k];
                faulted = true;
                break;
            }
        }
    }
    auto bytes = PackResponse(response);
    if (!faulted) {
        Send(bytes.data(), bytes.size());
        return true;
    }
    using Kind = SimFault::Kind;
    switch (fault.kind) {
        case Kind::Short:
            // A value above the response's size sends the whole response.
            Send(bytes.data(), fault.value ? std::min<size_t>(fault.value, bytes.size()) : 10);
            Log("fault: short response");
            break;
        case Kind::Silent:
            Log("fault: no response");
            break;
        case Kind::Delay:
            Log("fault: response " + std::to_string(fault.value) + " ms late");
            // May throw SimGone if the device is stopped or unplugged meanwhile; the response is
            // then not sent.
            Sleep(fault.value);
            Send(bytes.data(), bytes.size());
            return true;
        case Kind::Refused:
            response.AckType = BROV_ACK_REFUSED;
            response.DataSize = response.Param1 = response.Param2 = 0;
            response.Param0 = fault.value;
            bytes = PackResponse(response);
            Send(bytes.data(), bytes.size());
            Log("fault: refused with " + Hex(fault.value, 8));
            break;
        case Kind::StaleEcho:
            response.CmdType = d.previousCmdType_;
            bytes = PackResponse(response);
            Send(bytes.data(), bytes.size());
            Log("fault: stale echo " + Hex(d.previousCmdType_, 4));
            break;
        case Kind::WrongSignature:
            response.Signature = fault.value ? fault.value : 0x52565243u;
            bytes = PackResponse(response);
            Send(bytes.data(), bytes.size());
            Log("fault: signature " + Hex(response.Signature, 8));
            break;
        case Kind::MaskedField: {
            const uint32_t value = fault.value ? fault.value : 1;
            // The order of this array is the numbering of SimFault::field: 1 selects Param0. A
            // number outside 0 to 3 falls back to Param2.
            uint32_t* fields[] = {&response.DataSize, &response.Param0, &response.Param1,
                                  &response.Param2};
            *fields[fault.field >= 0 && fault.field < 4 ? fault.field : 3] = value;
            bytes = PackResponse(response);
            Send(bytes.data(), bytes.size());
            Log("fault: field " + std::to_string(fault.field) + " set");
            break;
        }
        case Kind::Oversize: {
            std::vector<uint8_t> big(fault.value ? fault.value : BROV_MAX_PIECE + 1, 0);
            // The smaller size is used because the configured packet may be shorter than a
            // response.
            std::memcpy(big.data(), bytes.data(), std::min(big.size(), bytes.size()));
            Send(big.data(), big.size());
            Log("fault: oversize packet of " + std::to_string(big.size()) + " bytes");
            break;
        }
        case Kind::BadAckType:
            response.AckType = uint8_t(fault.value);
            bytes = PackResponse(response);
            Send(bytes.data(), bytes.size());
            Log("fault: AckType " + std::to_string(fault.value));
            break;
        default:
            break;
    }
    return false;
}

// Picks a fault as Respond does but leaves its effect to the caller. Both advance the same count,
// so each response should go through just one of them, or later faults hit the wrong response.
bool SimContext::TakeResponseFault(SimFault* fault) {
    SimDevice& d = device_;
    const uint32_t index = ++d.responseIndex_;
    std::lock_guard<std::mutex> lock(d.lock_);
    for (size_t k = 0; k < d.faults_.size(); ++k) {
        if (d.armed_[k] && !d.fired_[k] && IsResponseFault(d.faults_[k].kind) &&
            d.faults_[k].response == index) {
            d.fired_[k] = true;
            *fault = d.faults_[k];
            return true;
        }
    }
    return false;
}

uint16_t SimContext::PreviousCmdType() const {
    return device_.previousCmdType_;
}

// Gives back wanted unless a PullBeyond fault is armed. That fault ignores the response number and
// hits the first request of the command: with 1000 bytes left and value 0 it asks for 1512. The
// sum is made in 64 bits and capped to fit the result.
uint32_t SimContext::PullSize(uint32_t wanted, uint64_t left) {
    SimDevice& d = device_;
    {
        std::lock_guard<std::mutex> lock(d.lock_);
        for (size_t k = 0; k < d.faults_.size(); ++k) {
            if (d.armed_[k] && !d.fired_[k] && d.faults_[k].kind == SimFault::Kind::PullBeyond) {
                d.fired_[k] = true;
                const uint32_t extra = d.faults_[k].value ? d.faults_[k].value : 512;
                return uint32_t(std::min<uint64_t>(left + extra, 0xFFFFFFFFu));
            }
        }
    }
    return wanted;
}

// A stop or unplug ends the sleep early with SimGone, so code after it may not run.
void SimContext::Sleep(uint32_t ms) {
    device_.WaitIdle(ms);
}

void SimContext::Log(const std::string& text) {
    device_.LogLine(text);
}

// Records under lock_ and then wakes WaitEvents, which checks the new total.
void SimContext::Event(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(device_.lock_);
        device_.events_.push_back(text);
    }
    device_.changed_.notify_all();
}

const SimDeviceConfig& SimContext::Config() const {
    return device_.config_;
}

SimStore& SimContext::Store() {
    return device_.store_;
}

}  // namespace usbdevsim
