#include "UiBridge.h"

void SyncCall::Run() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ != State::Queued) return;
        state_ = State::Running;
    }
    body_();
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::Done;
    changed_.notify_all();
}

bool SyncCall::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ == State::Done || state_ == State::Abandoned; });
    return state_ == State::Done;
}

SyncCall::State SyncCall::Abandon() {
    std::lock_guard<std::mutex> guard(mutex_);
    const State found = state_;
    if (state_ == State::Queued) {
        state_ = State::Abandoned;
        changed_.notify_all();
    }
    return found;
}

SyncCall::State SyncCall::Peek() {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

namespace {

// Abandons its call when the last queue entry holding it goes away unrun;
// after the call ran, abandoning changes nothing.
struct PendingCall {
    explicit PendingCall(std::shared_ptr<SyncCall> c) : call(std::move(c)) {}
    ~PendingCall() {
        if (call) call->Abandon();
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    std::shared_ptr<SyncCall> call;
};

}  // namespace

std::function<void()> UiBridge::QueueEntry(std::shared_ptr<SyncCall> call) {
    auto pending = std::make_shared<PendingCall>(std::move(call));
    return [pending] { pending->call->Run(); };
}

bool UiBridge::Invoke(const std::function<void()>& fn) {
    if (OnUiThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<SyncCall>(fn);
    Post(call);
    return call->Wait();
}

HeadlessDispatcher::HeadlessDispatcher() : thread_([this] { Loop(); }) {}

HeadlessDispatcher::~HeadlessDispatcher() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

void HeadlessDispatcher::Post(std::shared_ptr<SyncCall> call) {
    PostTask(QueueEntry(std::move(call)));
}

void HeadlessDispatcher::PostTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(task));
    }
    queued_.notify_all();
}

size_t HeadlessDispatcher::Queued() {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

void HeadlessDispatcher::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next();
        next = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
}
