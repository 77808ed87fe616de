#include "NamedSync.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceRootHash.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"

struct NamedSyncShared {
    std::atomic<uint32_t> ready;  // 1 once the creator has set up the rest
    pthread_mutex_t mutex;        // process-shared, robust
    pthread_cond_t changed;       // process-shared, monotonic clock
    char kind;                    // 's' semaphore, 'e' event
    int32_t count;                // semaphore count, or 1 when the event is set
    int32_t maximum;
    uint32_t manual;   // manual-reset event
    uint32_t handles;  // open handles in all processes
    uint32_t gone;     // the last handle closed: being removed
};

namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// "/nvsync-<uid>-<hash of device root>-<kind>-<name>", name reduced to safe characters.
std::string ShmName(const std::string& name, char kind) {
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "/nvsync-%u-%016llx-%c-", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(DeviceRootHash()), kind);
    std::string safe;
    for (char c : name)
        safe += (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    if (safe.size() > 120) safe.resize(120);
    // Names that differ only in reduced characters stay apart.
    char hash[24];
    std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(DeviceTextHash(name)));
    return prefix + safe + hash;
}

void Lock(NamedSyncShared* s) {
    if (pthread_mutex_lock(&s->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
}
void Unlock(NamedSyncShared* s) {
    pthread_mutex_unlock(&s->mutex);
}

void Initialise(NamedSyncShared* s, char kind, int32_t initial, int32_t maximum, bool manual) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&s->changed, &ca);
    pthread_condattr_destroy(&ca);
    s->kind = kind;
    s->count = initial;
    s->maximum = maximum;
    s->manual = manual ? 1 : 0;
    s->handles = 1;
    s->gone = 0;
    s->ready.store(1, std::memory_order_release);
}

}  // namespace

bool NamedSyncObject::Attach(NamedSyncObject* object, const std::string& name, char kind,
                             int32_t initial, int32_t maximum, bool manual, bool create) {
    if (name.empty()) return false;
    const std::string shm = ShmName(name, kind);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = create ? shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        const bool creator = fd >= 0;
        if (!creator) {
            if (create && errno != EEXIST) return false;
            fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == ENOENT && create) continue;  // removed meanwhile: create it
                return false;
            }
        } else if (ftruncate(fd, sizeof(NamedSyncShared)) != 0) {
            close(fd);
            shm_unlink(shm.c_str());
            return false;
        }
        // The creator may not have sized it yet.
        struct stat st;
        bool sized = false;
        for (int i = 0; i < 1000 && !(sized = fstat(fd, &st) == 0 &&
                                              st.st_size >= (off_t)sizeof(NamedSyncShared));
             ++i)
            usleep(1000);
        if (!sized) {
            close(fd);
            return false;
        }
        void* map =
            mmap(nullptr, sizeof(NamedSyncShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) return false;
        auto* s = static_cast<NamedSyncShared*>(map);
        if (creator) {
            Initialise(s, kind, initial, maximum, manual);
        } else {
            bool ready = false;
            for (int i = 0; i < 1000 && !(ready = s->ready.load(std::memory_order_acquire) == 1);
                 ++i)
                usleep(1000);
            if (!ready) {
                munmap(map, sizeof(NamedSyncShared));
                return false;
            }
            Lock(s);
            const bool gone = s->gone != 0;
            if (!gone) ++s->handles;
            Unlock(s);
            if (gone) {  // its last handle is closing: make a new one
                munmap(map, sizeof(NamedSyncShared));
                if (!create) return false;
                usleep(1000);
                continue;
            }
        }
        object->shared_ = s;
        object->shmName_ = shm;
        object->existed_ = !creator;
        return true;
    }
    return false;
}

NamedSyncObject::~NamedSyncObject() {
    if (!shared_) return;
    Lock(shared_);
    const bool last = --shared_->handles == 0;
    if (last) {
        shared_->gone = 1;
        shm_unlink(shmName_.c_str());
    }
    Unlock(shared_);
    munmap(shared_, sizeof(NamedSyncShared));
}

NamedWait NamedSyncObject::Wait(uint32_t timeout_ms, NvOsClock* clock) {
    if (!shared_) return NamedWait::Failed;
    NvOsClock& c = clock ? *clock : NvOsClockCurrent();
    const uint64_t deadline = timeout_ms == kNamedSyncInfinite
                                  ? kNvOsNoDeadline
                                  : c.MonotonicNanos() + uint64_t(timeout_ms) * 1000000u;
    Lock(shared_);
    for (;;) {
        if (shared_->count > 0) {
            if (shared_->kind == 's' || !shared_->manual) --shared_->count;
            Unlock(shared_);
            return NamedWait::Signaled;
        }
        if (deadline != kNvOsNoDeadline && c.MonotonicNanos() >= deadline) {
            Unlock(shared_);
            return NamedWait::Timeout;
        }
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 10 * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_nsec -= 1000000000;
            ++until.tv_sec;
        }
        const int rc = pthread_cond_timedwait(&shared_->changed, &shared_->mutex, &until);
        if (rc == EOWNERDEAD) pthread_mutex_consistent(&shared_->mutex);
    }
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::CreateOrOpen(const std::string& name,
                                                             int32_t initial, int32_t maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
    std::unique_ptr<NamedSemaphore> s(new NamedSemaphore());
    if (!Attach(s.get(), name, 's', initial, maximum, false)) return nullptr;
    return s;
}

bool NamedSemaphore::Release(int32_t count, int32_t* previous) {
    if (!shared_ || count <= 0) return false;
    Lock(shared_);
    const int32_t before = shared_->count;
    const bool ok = before <= shared_->maximum - count;
    if (ok) {
        shared_->count = before + count;
        pthread_cond_broadcast(&shared_->changed);
    }
    Unlock(shared_);
    if (ok && previous) *previous = before;
    return ok;
}

int32_t NamedSemaphore::Count() {
    if (!shared_) return 0;
    Lock(shared_);
    const int32_t n = shared_->count;
    Unlock(shared_);
    return n;
}

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(const std::string& name, bool manualReset,
                                                     bool initialState) {
    std::unique_ptr<NamedEvent> e(new NamedEvent());
    if (!Attach(e.get(), name, 'e', initialState ? 1 : 0, 1, manualReset)) return nullptr;
    return e;
}

std::unique_ptr<NamedEvent> NamedEvent::OpenExisting(const std::string& name) {
    std::unique_ptr<NamedEvent> e(new NamedEvent());
    if (!Attach(e.get(), name, 'e', 0, 1, false, false)) return nullptr;
    return e;
}

bool NamedEvent::Set() {
    if (!shared_) return false;
    Lock(shared_);
    shared_->count = 1;
    pthread_cond_broadcast(&shared_->changed);
    Unlock(shared_);
    return true;
}

bool NamedEvent::Reset() {
    if (!shared_) return false;
    Lock(shared_);
    shared_->count = 0;
    Unlock(shared_);
    return true;
}
