#include "QtUiBridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace nvui {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::mutex currentMutex;
QtUiBridge* current = nullptr;

}  // namespace

// Lives on the UI thread; each wake-up event runs the oldest queued call.
// The events are made and posted under the queue lock, and looked at only
// after taking it: Qt's own locks, which order them too, are invisible to
// ThreadSanitizer.
class QtUiBridge::Waker : public QObject {
public:
    explicit Waker(QtUiBridge& bridge) : bridge_(bridge) {}
    bool event(QEvent* e) override {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(bridge_.mutex_);
            wake = e->type() == kWakeEvent;
        }
        if (!wake) return QObject::event(e);
        bridge_.RunOne();
        return true;
    }

private:
    QtUiBridge& bridge_;
};

QtUiBridge::QtUiBridge()
    : uiThread_(std::this_thread::get_id()), waker_(std::make_unique<Waker>(*this)) {
    std::lock_guard<std::mutex> guard(currentMutex);
    previous_ = current;
    current = this;
}

QtUiBridge::~QtUiBridge() {
    {
        std::lock_guard<std::mutex> guard(currentMutex);
        if (current == this) current = previous_;
    }
    waker_.reset();  // its pending wake-ups go with it
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dropped.swap(queue_);
    }
    // Dropping the entries abandons their calls, outside the queue lock.
}

QtUiBridge* QtUiBridge::Current() {
    std::lock_guard<std::mutex> guard(currentMutex);
    return current;
}

void QtUiBridge::Post(std::shared_ptr<SyncCall> call) {
    PostTask(QueueEntry(std::move(call)));
}

void QtUiBridge::PostTask(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(std::move(task));
    // One wake-up per entry: a call that opens a modal loop does not hold
    // back the ones behind it, whose wake-ups that loop delivers.
    QCoreApplication::postEvent(waker_.get(), new QEvent(kWakeEvent));
}

void QtUiBridge::RunOne() {
    std::function<void()> next;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
    }
    next();
}

}  // namespace nvui
