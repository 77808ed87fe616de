// One simulated USB device: its folder under the runtime directory, its
// thread, its current personality, its store and its fault script.
#pragma once

#include "DlkUsbDeviceSide.h"
#include "SimConfig.h"
#include "SimStore.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace usbdevsim {

// How long a test (or the simulator's own start) waits for a device to come
// or go that will: a far net against a hang, never a measure of the
// machine's speed.
constexpr uint32_t kFarNetMs = 60000;

// Thrown through a personality when the device leaves the bus.
struct SimGone {
    enum class Why { Stop, Request, Fault } why;
};

// What a personality asks for when it is done: leave the bus and come back
// as `next` after `delayMs`.
struct SimOutcome {
    std::string next;
    uint32_t delayMs = 0;
};

class SimDevice;

// The device side of the pipes, the fault script and the store, as a
// personality sees them.
class SimContext {
public:
    explicit SimContext(SimDevice& device) : device_(device) {}

    // The next packet from the PC. False when the PC opened the pipes anew:
    // whatever command was running is over.
    bool Receive(std::vector<uint8_t>* packet);
    // One packet to the PC; false when no PC reads.
    bool Send(const void* data, size_t length);
    // Bulk data in packets of at most 32768 bytes, as the PC reads them.
    bool SendData(const void* data, size_t length);
    // Gathers length bytes of data packets; false on a reconnection or a
    // packet that overruns. An overrun is answered at once with the
    // protocol's refusal (wrong parameter), so the PC need not wait for its
    // time-out; the rest of the PC's data is then dropped between commands.
    bool ReceiveData(void* data, size_t length);
    // The same, handing each packet on as it comes (offset from the start),
    // so that no buffer holds the whole length; false also when `sink` does.
    bool ReceiveDataInPieces(uint64_t length,
                             const std::function<bool(uint64_t, const uint8_t*, size_t)>& sink);

    // The next command record (32 bytes, signed "BRVC"), counted with
    // BeginCommand; other packets between commands are logged and dropped.
    BROV_COMMAND_T ReceiveCommand();
    // Counts the command and runs the unplug rule that matches it.
    void BeginCommand(const BROV_COMMAND_T& command);
    // Sends a response with the matching response rule applied. False when
    // a rule changed or withheld it: the device gives the command up.
    bool Respond(BROV_RESPONSE_T response);
    // How the personality refuses the current command with an error code;
    // a download protocol version 7 response unless set.
    void SetRefusal(std::function<void(uint32_t error)> refuse) { refuse_ = std::move(refuse); }
    // A plain response built from the current command.
    bool Respond(uint8_t ackType, uint32_t dataSize = 0, uint32_t param0 = 0, uint32_t param1 = 0,
                 uint32_t param2 = 0);
    // For personalities with records of their own: counts a response and
    // gives the response rule that applies to it, if any.
    bool TakeResponseFault(SimFault* fault);
    uint16_t PreviousCmdType() const;
    // The size of a data request: `wanted`, or past `left` under a pull rule.
    uint32_t PullSize(uint32_t wanted, uint64_t left);

    void Sleep(uint32_t ms);
    void Log(const std::string& text);
    void Event(const std::string& text);
    const SimDeviceConfig& Config() const;
    SimStore& Store();

private:
    SimDevice& device_;
    std::function<void(uint32_t)> refuse_;
};

class SimPersonality {
public:
    virtual ~SimPersonality() = default;
    // Serves the PC until the device leaves the bus. Throws SimGone.
    virtual SimOutcome Serve(SimContext& context) = 0;
};

class SimDevice {
public:
    using LogHook = std::function<void(const std::string& port, const std::string& text)>;

    SimDevice(std::string root, std::string storeFolder, SimDeviceConfig config, LogHook log = {});
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Claims the port under the root (refused while another simulator,
    // live, serves it; what a dead one left is cleared), opens the store and
    // starts the device's thread; it then appears.
    bool Start(std::string* error);
    void Stop();
    // Takes the device off the bus until Plug.
    void Unplug();
    void Plug();
    // Waits until the device is on the bus with the given personality (any
    // when empty); false at once when it cannot appear (Error says why). A
    // test that expects it waits kFarNetMs.
    bool WaitPresent(const std::string& personality, uint32_t timeoutMs);
    bool WaitAbsent(uint32_t timeoutMs);

    const std::string& Port() const { return config_.port; }
    std::string Path() const { return root_ + "/" + config_.port; }
    std::string Personality() const;
    bool Present() const;
    SimStore& Store() { return store_; }
    // Replaces the fault script.
    void SetFaults(std::vector<SimFault> faults);
    // What the device did that tests check: "init 0x00000001", "session-end 1", ...
    std::vector<std::string> Events() const;
    // Waits until the device has done at least count of them.
    bool WaitEvents(size_t count, uint32_t timeoutMs);
    uint32_t CommandsReceived() const { return commands_.load(); }
    // A failure that stopped the device (its folder could not be made).
    std::string Error() const;
    // True while the device's thread waits on the PC, or for a Plug, with
    // nothing yet to wake it, or is off the bus for a time of its own (or no
    // thread serves the device): a test that runs the PC in virtual time
    // moves time on only then. An answer the PC has not read yet counts as
    // the PC's work, not a wait, unless unreadIsWork is false (for a test
    // that knows by other means that every PC thread waits).
    bool WaitsOnThePc(bool unreadIsWork = true) const;

    // Serves `packets` from the PC as `personality` on the caller's thread,
    // with no folder, pipes or bus: an empty packet stands for the PC opening
    // the pipes anew, and the device's packets come back in `sent`. It ends
    // when the packets run out or the personality hands over to another. For
    // tests and fuzzing of the packet handling; not with Start. False and
    // *error when the store cannot be opened or the personality is unknown.
    bool Replay(const std::string& personality, const std::vector<std::vector<uint8_t>>& packets,
                std::vector<std::vector<uint8_t>>* sent, std::string* error);

private:
    friend class SimContext;
    void Run();
    // Throws SimGone when the device must leave the bus.
    void CheckInterrupt();
    // Sleeps, leaving early only to leave the bus (throws SimGone).
    void WaitIdle(uint32_t ms);
    void Detach();
    void AcceptPending(bool* reset);
    void SetState(bool present, const std::string& personality);
    // Marks the first unfired rule that matches as fired and copies it out.
    bool TakeFault(const std::function<bool(const SimFault&)>& match, SimFault* taken);
    void LogLine(const std::string& text);
    // poll without a time limit, seen by WaitsOnThePc while it blocks.
    int BlockedPoll(pollfd* fds, size_t count);
    // WaitIdle off the bus: the device's own time, not the PC's, runs then.
    void WaitAway(uint32_t ms);

    std::string root_;
    std::string storeFolder_;
    SimDeviceConfig config_;
    LogHook log_;
    SimStore store_;
    std::unique_ptr<dlkusb::PortClaim> claim_;  // held from Start to the end
    dlkusb::DeviceFolder folder_;
    int wakeFd_ = -1;
    int toPc_ = -1;    // accepted PIPE00 connection
    int fromPc_ = -1;  // accepted PIPE01 connection

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> wantPlugged_{true};
    uint64_t plugs_ = 0;  // Plug calls, under lock_
    std::atomic<uint32_t> commands_{0};

    mutable std::mutex waitLock_;
    std::vector<pollfd> waitingOn_;  // under waitLock_: what the blocked poll waits for
    int sentOn_ = -1;                // under waitLock_: the connection to the PC meanwhile
    bool threadEnded_ = true;        // under waitLock_
    bool away_ = false;              // under waitLock_: off the bus until its time is up

    mutable std::mutex lock_;  // state below
    std::condition_variable changed_;
    bool present_ = false;
    std::string personality_;
    std::vector<SimFault> faults_;
    std::vector<std::string> events_;
    std::string error_;
    std::vector<uint32_t> occurrences_;  // per rule: matching commands seen
    std::vector<bool> armed_;            // per rule: matches the current command
    std::vector<bool> fired_;

    // Device thread only.
    const std::vector<std::vector<uint8_t>>* replayIn_ = nullptr;  // Replay: the PC's packets
    size_t replayNext_ = 0;
    std::vector<std::vector<uint8_t>>* replayOut_ = nullptr;  // Replay: the device's
    uint64_t bytesReceived_ = 0;
    uint32_t responseIndex_ = 0;
    uint16_t currentCmdType_ = 0;
    uint16_t previousCmdType_ = 0;
};

}  // namespace usbdevsim
