#include "BrovDownloadController.h"

#include "CommandLine.h"

void CBrovDeviceBox::LogFunc(int level, const char* function, const char* text) {
    if (level == 0 || level == 1)
        log.AddLogFunc(level, function, text);
    else if (level == 3)
        log.AddLogFunc(2, function, text);
}

void CBrovDeviceBox::Log(int level, const char* text) {
    if (level == 1)
        log.AddLine(text);
    else if (level == 2)
        log.ReplaceLastLine(text);
    else if (level == 3)
        log.AddLog(2, text);
}

void CBrovDeviceBox::Result(int event) {
    if (owner) owner->PostResult(event, device);
}

CBrovDownloadController::CBrovDownloadController(NvOsClock* clock)
    : clock_(clock ? clock : &NvOsClockCurrent()) {}

CBrovDownloadController::~CBrovDownloadController() {
    Finish();
}

std::string CBrovDownloadController::BoxLogPath(const std::string& logPath, int k) {
    if (logPath.empty() || k == 0 || logPath.size() < 4) return logPath;
    return logPath.substr(0, logPath.size() - 4) + std::to_string(k) +
           logPath.substr(logPath.size() - 4);
}

bool CBrovDownloadController::HoldLogFolder(const std::string& logPath, std::string* why,
                                            bool* busy) {
    if (busy) *busy = false;
    const size_t slash = logPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : logPath.substr(0, slash);
    if (logLock_ && logFolder_ == folder) return true;
    auto lock = std::make_unique<toolfiles::FolderLock>();
    if (!lock->Take(folder, "BROV_V7", why, busy)) return false;
    logLock_ = std::move(lock);
    logFolder_ = folder;
    return true;
}

std::string CBrovDownloadController::LogFailure() const {
    if (!logHeld_.empty()) return logHeld_;
    // Every box: Finish has forgotten how many were used.
    for (const CBrovDeviceBox& box : boxes_) {
        const CBrovListBox& log = box.log;
        if (const std::string why = log.LogError(); !why.empty())
            return log.LogPath() + " could not be written: " + why;
    }
    return "";
}

int CBrovDownloadController::Setup(const std::string& title, BrovParams* params, int count,
                                   int probe) {
    if (count < 1 || count > BROV_MAX_SLOTS || !params) return 0;
    title_ = title;
    params_ = params;
    count_ = count;
    probe_ = probe;
    return 1;
}

int CBrovDownloadController::Start(bool watch) {
    int ok = 1;
    port_.Create(count_);
    std::string logPath;
    std::string bannerTitle;
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        logPath = params_->logFilePath;
        bannerTitle = params_->mainWindowTitle;
    }
    // Held from before the first log is opened (opening cuts it) to Finish.
    // A folder that cannot be opened takes no log either: that is said below
    // by each box's own open.
    std::string held;
    bool busy = false;
    logHeld_.clear();
    if (!logPath.empty() && !HoldLogFolder(logPath, &held, &busy) && busy) {
        logHeld_ = logPath + " could not be written: " + held;
    } else {
        held.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        for (int k = 0; k < count_; ++k) {
            const std::string& stored = params_->portNames[size_t(k)];
            port_.SetPortPath(k,
                              count_ == 1 || stored.empty() ? std::string(BROV_FREE_PORT) : stored);
        }
    }
    for (int k = 0; k < count_; ++k) {
        CBrovDeviceBox& box = boxes_[size_t(k)];
        port_.SetDownloadBase(k, &box);
        box.owner = this;
        box.device = k;
        const std::string boxLog = BoxLogPath(logPath, k);
        const int created = box.log.Init(1, held.empty() ? boxLog : "", bannerTitle);
        box.log.Clear();
        // The download goes on without the file, but not unannounced.
        if (!held.empty()) {
            ok = 0;
            box.log.AddLog(
                2, BrovFormat("Log file %s cannot be created: %s", boxLog.c_str(), held.c_str()));
        } else if (!created) {
            ok = 0;
            box.log.AddLog(2, BrovFormat("Log file %s cannot be created: %s", boxLog.c_str(),
                                         box.log.LogError().c_str()));
        }
        box.caption = count_ == 1 ? "" : port_.GetPortName(k);
        sessions_[size_t(k)].Init(k, &port_, params_, &box, probe_);
        sessions_[size_t(k)].SetClock(clock_);
    }
    if (port_.Check_DlkUsbPortChange())
        TakeEvents();
    else if (probe_)
        closed_.store(true);
    if (watch) watching_ = CDlkUsbPort::DeviceNotificationWithMessage(this, prompt_) == 1;
    return ok;
}

void CBrovDownloadController::Finish() {
    if (watching_) {
        CDlkUsbPort::DeviceNotification(nullptr);
        watching_ = false;
    }
    // A worker still in a transfer fails at once when its port closes; the
    // port set goes only after every worker has ended.
    for (int k = 0; k < count_; ++k)
        if (CDlkUsbPort* port = port_.GetPort(k)) port->Close();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    port_.Destroy();
    for (int k = 0; k < count_; ++k) boxes_[size_t(k)].log.CloseLog();
    logLock_.reset();
    logFolder_.clear();
    if (count_ > 1 && params_) params_->ClearDeviceInfo();
    count_ = 0;
}

void CBrovDownloadController::Post(Message message) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        queue_.push_back(std::move(message));
    }
    wake_.notify_all();
}

void CBrovDownloadController::NotifyDeviceChange() {
    Post({Message::DeviceChange});
}
void CBrovDownloadController::ClearPort(int k) {
    Post({Message::ClearPort, k});
}
void CBrovDownloadController::RequestClose() {
    Post({Message::Close});
}
void CBrovDownloadController::PostResult(int event, int k) {
    Post({Message::Result, event, k});
}
void CBrovDownloadController::OnDeviceArrival(const std::string&) {
    NotifyDeviceChange();
}
void CBrovDownloadController::OnDeviceRemoval(const std::string& devicePath) {
    Message message{Message::DeviceChange};
    message.removed = devicePath;
    Post(std::move(message));
}

void CBrovDownloadController::Run(const std::function<bool()>& done, uint32_t pollMs) {
    while (!closed_.load() && !(done && done())) {
        std::unique_lock<std::mutex> lock(lock_);
        uint64_t deadline = kNvOsNoDeadline;
        for (int k = 0; k < count_; ++k)
            if (timers_[size_t(k)] != 0) deadline = std::min(deadline, timers_[size_t(k)]);
        if (pollMs != 0)
            deadline = std::min(deadline, clock_->MonotonicNanos() + uint64_t(pollMs) * 1000000u);
        clock_->WaitUntil(lock, wake_, deadline, [&] { return !queue_.empty(); });
        if (!queue_.empty()) {
            Message message = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Handle(message);
            continue;
        }
        const uint64_t now = clock_->MonotonicNanos();
        for (int k = 0; k < count_; ++k) {
            if (timers_[size_t(k)] != 0 && timers_[size_t(k)] <= now) {
                timers_[size_t(k)] = 0;
                const bool stayed = boxes_[size_t(k)].busy != 0;
                boxes_[size_t(k)].busy = 0;
                lock.unlock();
                // A device lost between its loads failed: without a word
                // its box would keep its last load's "Complete!" forever.
                if (stayed)
                    NotRestarted(k);
                else
                    Removal(k, BrovFormat("The device did not come back within %u s of its load",
                                          unsigned(BROV_COMEBACK_MS / 1000)));
                lock.lock();
            }
        }
    }
}

void CBrovDownloadController::Handle(const Message& message) {
    switch (message.kind) {
        case Message::DeviceChange:
            OnDeviceChange(message.removed);
            break;
        case Message::Result:
            OnResult(message.a, message.b);
            break;
        case Message::ClearPort: {
            const int k = message.a;
            if (k < 0 || k >= count_) break;
            {
                std::lock_guard<std::recursive_mutex> lock(params_->Lock());
                params_->portNames[size_t(k)] = params_->defaultPortName;
            }
            port_.SetPortPath(k, BROV_FREE_PORT);
            std::lock_guard<std::mutex> lock(lock_);
            boxes_[size_t(k)].caption = BROV_FREE_PORT;
            break;
        }
        case Message::Close:
            if (!AnyRunning()) closed_.store(true);
            break;
    }
}

std::string CBrovDownloadController::CaptionOf(int k) {
    if (count_ < 2) return "";
    const std::string path = port_.GetPortPath(k);
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        params_->portNames[size_t(k)] = path;
    }
    return port_.GetPortName(k);
}

void CBrovDownloadController::OnDeviceChange(const std::string& removed) {
    // A device that left and came back before this notice is handled would
    // look unchanged to the enumeration: its slot is closed first. A slot
    // whose worker runs stays open (its worker may still read the device's
    // last answer) until that worker's result.
    if (!removed.empty()) {
        for (int k = 0; k < count_; ++k) {
            CDlkUsbPort* port = port_.GetPort(k);
            if (!port || !port->IsOpen() || !port->IsPath(removed)) continue;
            // A notice handled late may be of the device's earlier stay on the
            // bus: a slot still on the device it opened keeps it.
            if (port->IsStillThere()) continue;
            if (Running(k)) {
                leftWhileRunning_[size_t(k)] = true;
                continue;
            }
            CloseSlot(k);
        }
        TakeEvents();
    }
    port_.Check_DlkUsbPortChange();
    TakeEvents();
}

bool CBrovDownloadController::Running(int k) const {
    std::lock_guard<std::mutex> lock(lock_);
    return boxes_[size_t(k)].running != 0;
}

void CBrovDownloadController::CloseSlot(int k) {
    CDlkUsbPort* port = port_.GetPort(k);
    if (!port) return;
    port->Close();
    if (count_ == 1) port->SetPath(BROV_FREE_PORT);
}

void CBrovDownloadController::TakeEvents() {
    for (int k = 0; k < count_; ++k) {
        const uint32_t event = port_.GetPortEvent(k);
        if (event == 1)
            Plugged(k);
        else if (event == 2)
            Unplugged(k);
        port_.ClearPortEvent(k);
    }
}

void CBrovDownloadController::Plugged(int k) {
    if (closed_.load()) return;
    CBrovDeviceBox& box = boxes_[size_t(k)];
    const std::string caption = CaptionOf(k);
    if (workers_[size_t(k)].joinable()) workers_[size_t(k)].join();
    // Disabled before the box shows as running, so that no reader sees a
    // running box in an enabled window.
    enabled_.store(false);
    {
        std::lock_guard<std::mutex> lock(lock_);
        box.caption = caption;
        box.state = 1;
        box.running = 1;
        redAway_[size_t(k)] = false;
        timers_[size_t(k)] = 0;
    }
    leftWhileRunning_[size_t(k)] = false;
    port_.HoldPort(k, true);
    workers_[size_t(k)] = std::thread([this, k] { sessions_[size_t(k)].DownloadThreadProc(); });
}

void CBrovDownloadController::Unplugged(int k) {
    CBrovDeviceBox& box = boxes_[size_t(k)];
    const std::string caption = CaptionOf(k);
    bool removal = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        box.caption = caption;
        // A failed box stays red, its bar where it stopped, until the next
        // device comes to it: a pulled device must not look like a free slot.
        if (box.state != BROV_RESULT_FAILURE) box.state = 0;
        redAway_[size_t(k)] = box.state == BROV_RESULT_FAILURE;
        if (box.busy) {
            box.busy = 0;
            timers_[size_t(k)] = clock_->MonotonicNanos() + uint64_t(BROV_COMEBACK_MS) * 1000000u;
        } else {
            removal = true;
        }
    }
    if (removal) Removal(k);
}

void CBrovDownloadController::OnResult(int event, int k) {
    if (k < 0 || k >= count_) return;
    CBrovDeviceBox& box = boxes_[size_t(k)];
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (event == BROV_RESULT_CLOSE) {
            // The probe's close comes before the worker ends: the box's
            // final result closes the window.
            closeOnResult_[size_t(k)] = true;
            return;
        }
        // Each step empties the bar when it ends well; a device done shows a
        // full one (a failure keeps the bar where it stopped). The session
        // reports no progress after its result.
        if (event == BROV_RESULT_SUCCESS) box.progress.store(100);
        if (event == BROV_RESULT_COMES_BACK) {
            box.busy = 1;
            // A device that took its load restarts at once; one that stays
            // did not take it (it may have answered its ping too late).
            timers_[size_t(k)] = clock_->MonotonicNanos() + uint64_t(BROV_COMEBACK_MS) * 1000000u;
        } else
            box.state = event;
        box.running = 0;
    }
    if (closeOnResult_[size_t(k)]) {
        closeOnResult_[size_t(k)] = false;
        closed_.store(true);
    }
    UpdateEnabled();
    if (resultHook_ && (event == BROV_RESULT_SUCCESS || event == BROV_RESULT_FAILURE))
        resultHook_(k, event);
    // The slot is free for the enumeration again; a device that left during
    // the run (and may be back already) is taken as unplugged first.
    port_.HoldPort(k, false);
    if (leftWhileRunning_[size_t(k)]) {
        leftWhileRunning_[size_t(k)] = false;
        CloseSlot(k);
        TakeEvents();
    }
    port_.Check_DlkUsbPortChange();
    TakeEvents();
}

void CBrovDownloadController::Removal(int k, const std::string& failure) {
    bool anyState = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A red box whose device has gone holds no device.
        for (int j = 0; j < count_; ++j)
            anyState = anyState || (boxes_[size_t(j)].state != 0 && !redAway_[size_t(j)]);
    }
    if (!anyState) params_->ClearDeviceInfo();
    if (!failure.empty() && !probe_) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            boxes_[size_t(k)].state = BROV_RESULT_FAILURE;
            redAway_[size_t(k)] = true;
        }
        boxes_[size_t(k)].log.AddLog(2, failure);
        if (resultHook_) resultHook_(k, BROV_RESULT_FAILURE);
    }
    if (probe_) {
        // The probe's worker reports before it ends; the close then follows
        // its result instead of waiting here for it.
        std::lock_guard<std::mutex> lock(lock_);
        if (boxes_[size_t(k)].running)
            closeOnResult_[size_t(k)] = true;
        else
            closed_.store(true);
        return;
    }
    boxes_[size_t(k)].log.AddLine("", BROV_NO_COLOUR, BROV_GREY);
}

void CBrovDownloadController::NotRestarted(int k) {
    if (probe_) {
        Removal(k);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        boxes_[size_t(k)].state = BROV_RESULT_FAILURE;
    }
    boxes_[size_t(k)].log.AddLog(2, BrovFormat("The device did not restart within %u s of its load",
                                               unsigned(BROV_COMEBACK_MS / 1000)));
    if (resultHook_) resultHook_(k, BROV_RESULT_FAILURE);
}

bool CBrovDownloadController::AnyRunning() const {
    std::lock_guard<std::mutex> lock(lock_);
    for (int k = 0; k < count_; ++k)
        if (boxes_[size_t(k)].running) return true;
    return false;
}

void CBrovDownloadController::UpdateEnabled() {
    if (!AnyRunning()) enabled_.store(true);
}

BrovBoxView CBrovDownloadController::Box(int k, uint64_t seenLines) const {
    BrovBoxView view;
    if (k < 0 || k >= BROV_MAX_SLOTS) return view;
    const CBrovDeviceBox& box = boxes_[size_t(k)];
    {
        std::lock_guard<std::mutex> lock(lock_);
        view.state = box.state;
        view.busy = box.busy;
        view.running = box.running;
        view.caption = box.caption;
    }
    view.progress = box.progress.load();
    BrovLineDelta delta = box.log.ChangedSince(seenLines);
    view.lineChanges = delta.changes;
    view.firstLine = delta.first;
    view.lines = std::move(delta.lines);
    return view;
}
