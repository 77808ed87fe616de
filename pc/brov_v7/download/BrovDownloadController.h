// The download window's device handling without its window: the port set of
// N slots, one session and one device box per slot, a worker per arrival,
// results and timers applied on the controller's own thread (the one that
// calls Run).
#pragma once

#include "BrovDownload.h"
#include "BrovLineModel.h"
#include "DlkUsbTransport.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr uint32_t BROV_COMEBACK_MS = 2000;
inline constexpr uint32_t BROV_GREY = BrovRgb(150, 150, 150);

class CBrovDownloadController;
namespace toolfiles {
class FolderLock;
}

// One slot's box: its log lines, progress and colour state.
class CBrovDeviceBox : public CDownloadBase {
public:
    void SetProgress(int percent) override { progress.store(percent); }
    void LogFunc(int level, const char* function, const char* text) override;
    void Log(int level, const char* text) override;
    void Result(int event) override;

    CBrovListBox log;
    std::atomic<int> progress{0};
    // Controller thread only.
    int busy = 0;
    int state = 0;  // 0 none, 1 working, 2 success, 3 failure
    int running = 0;
    std::string caption;
    int device = 0;
    CBrovDownloadController* owner = nullptr;
};

// What a box shows, copied out under the controller's lock.
struct BrovBoxView {
    int state = 0;
    int busy = 0;
    int running = 0;
    int progress = 0;
    std::string caption;
    // The log lines from firstLine on (see CBrovListBox::ChangedSince).
    uint64_t lineChanges = 0;
    size_t firstLine = 0;
    std::vector<CBROV_LISTBOX_ITEM> lines;
};

class CBrovDownloadController : public dlkusb::DeviceNotifySink {
public:
    explicit CBrovDownloadController(NvOsClock* clock = nullptr);
    ~CBrovDownloadController() override;
    CBrovDownloadController(const CBrovDownloadController&) = delete;
    CBrovDownloadController& operator=(const CBrovDownloadController&) = delete;

    // 0 for a slot count outside 1..16.
    int Setup(const std::string& title, BrovParams* params, int count, int probe);
    // Holds the folder of the log files at logPath for this controller until
    // Finish: every program that writes download logs there holds it, so two
    // runs never cut lines of one log into the other. False with why ("FOLDER:
    // in use by NAME (process N); ...") when another run holds it; busy tells
    // that from a folder that cannot be opened.
    bool HoldLogFolder(const std::string& logPath, std::string* why, bool* busy = nullptr);
    // Port set, boxes with their log files, sessions, the first look at the
    // bus; registers for device notices when watch is set. 0 when a box's log
    // file cannot be created, or its folder is held by another run (the box
    // then writes none).
    int Start(bool watch = true);
    // Handles notices, results, timers and "Clear Port" until done() holds or
    // the controller closes. done is called on this thread after each event,
    // and every pollMs when that is not 0.
    void Run(const std::function<bool()>& done, uint32_t pollMs = 0);
    // Stops the workers, closes the port set and the log files.
    void Finish();
    // Called on the controller's thread with each final result (2 or 3).
    void SetResultHook(std::function<void(int k, int event)> hook) {
        resultHook_ = std::move(hook);
    }
    // Where a device's question goes (before Start). Without one the
    // question is answered Cancel.
    void SetPrompt(IBrovPrompt* prompt) {
        prompt_ = prompt;
        port_.SetPrompt(prompt);
    }

    // Thread-safe requests, handled by Run.
    void NotifyDeviceChange();
    void ClearPort(int k);
    // Refused while any box runs: its worker still uses the port set.
    void RequestClose();
    void PostResult(int event, int k);

    void OnDeviceArrival(const std::string& devicePath) override;
    void OnDeviceRemoval(const std::string& devicePath) override;

    // Snapshots (any thread). A view that holds box k's lines as of change
    // count seenLines gets only what changed since.
    BrovBoxView Box(int k, uint64_t seenLines = 0) const;
    int Enabled() const { return enabled_.load() ? 1 : 0; }
    int Closed() const { return closed_.load() ? 1 : 0; }
    int Count() const { return count_; }
    CBrovPort& Port() { return port_; }
    CBrovDownload& Session(int k) { return sessions_[size_t(k)]; }

    // The log file of box k: the box number goes before the extension.
    static std::string BoxLogPath(const std::string& logPath, int k);
    // The first box log that could not be created or written whole, as
    // "PATH could not be written: reason"; empty when every one went in.
    std::string LogFailure() const;

private:
    struct Message {
        enum Kind { DeviceChange, Result, ClearPort, Close } kind;
        int a = 0;
        int b = 0;
        std::string removed = {};
    };
    void Post(Message message);
    void Handle(const Message& message);
    void OnDeviceChange(const std::string& removed);
    void TakeEvents();
    bool Running(int k) const;
    bool AnyRunning() const;
    void CloseSlot(int k);
    void Plugged(int k);
    void Unplugged(int k);
    void OnResult(int event, int k);
    // With a failure text (a device that did not come back after its load)
    // the box turns red and says it before its grey line.
    void Removal(int k, const std::string& failure = {});
    // A device still on the bus BROV_COMEBACK_MS after its load: the box
    // fails (a probe ends), the slot stays on the device.
    void NotRestarted(int k);
    void UpdateEnabled();
    std::string CaptionOf(int k);

    NvOsClock* clock_;
    IBrovPrompt* prompt_ = nullptr;
    std::function<void(int, int)> resultHook_;
    std::string title_ = "Download";
    BrovParams* params_ = nullptr;
    int count_ = 0;
    int probe_ = 0;
    bool watching_ = false;
    CBrovPort port_;
    std::unique_ptr<toolfiles::FolderLock> logLock_;  // while the logs are written
    std::string logFolder_;                           // the folder logLock_ holds
    std::string logHeld_;  // why the logs were not written: another run holds their folder
    std::array<CBrovDownload, BROV_MAX_SLOTS> sessions_;
    std::array<CBrovDeviceBox, BROV_MAX_SLOTS> boxes_;
    std::array<std::thread, BROV_MAX_SLOTS> workers_;
    std::array<uint64_t, BROV_MAX_SLOTS> timers_{};  // deadline in ns, 0 when stopped
    std::array<bool, BROV_MAX_SLOTS> leftWhileRunning_{};
    std::array<bool, BROV_MAX_SLOTS> closeOnResult_{};
    std::array<bool, BROV_MAX_SLOTS> redAway_{};  // a failed box whose device left

    mutable std::mutex lock_;  // queue, and the box fields the window reads
    std::condition_variable wake_;
    std::deque<Message> queue_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> closed_{false};
};
