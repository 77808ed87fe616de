// A bare engine context for tests of the core's services (no flow-manager
// thread): defaults, a front end, the "SharedResults" lock, the history and
// a communication manager whose one protocol records every message the core
// sends (key, stamp and a copy of the payloads the core builds).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NvAgpsHw.h"
#include "NvxDriverStandIn.h"
#include "NvCommMgr.h"
#include "NvEngineTypes.h"
#include "NvFmContext.h"
#include "NvFmFlowEntries.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"

namespace nvtest {

// One recorded message. The recorder fills the member that matches the key and leaves the other
// payload members zeroed or empty, so check key before reading a payload.
struct SSentMessage {
    uint16_t key;
    SNvGpsTime stamp;
    SNvNavResult nav;            // NAV-RESULT
    SNvSatInfoResult sats;       // SAT-INFO-RESULT
    int32_t code;                // NOTIFICATION
    std::string text;            // STATUS
    SNvTimeRequestPayload time;  // TIME request
    SNvCommandData command;      // COMMAND (the REC report)
};

// Process-wide store, because the recorder's Send is a plain function with no pointer to the
// test's context. The mutex lets a test read while another thread is still sending.
class NvSentMessages {
public:
    static NvSentMessages& Get() {
        static NvSentMessages m;
        return m;
    }
    void Add(const SSentMessage& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        all_.push_back(m);
    }
    // Returns copies in the order they were sent, so the result stays valid after Clear or further
    // sends. It is empty when nothing with this key was recorded.
    std::vector<SSentMessage> With(uint16_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SSentMessage> out;
        for (const auto& m : all_)
            if (m.key == key) out.push_back(m);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        all_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<SSentMessage> all_;
};

namespace recorder {

inline NvStatus Init(SNvCommProtocol* p, void*) {
    return p ? ENvOk : ENvNullPointer;
}
// Turns each message of the list into one stored record. Payloads are copied by value here, so a
// record does not depend on the sender's buffer afterwards. The key alone decides the cast, so the
// payload must be of the type named in its case and must not be null.
inline NvStatus Send(SNvCommProtocol*, SNvCommMessageList* list) {
    for (uint32_t i = 0; i < list->count; ++i) {
        const SNvCommMessage& in = list->messages[i];
        SSentMessage m{};
        m.key = in.key;
        m.stamp = in.time;
        switch (in.key) {
            case ENvCommKeyNavResult:
                m.nav = *static_cast<SNvNavResult*>(in.payload);
                break;
            case ENvCommKeySatInfoResult:
                m.sats = *static_cast<SNvSatInfoResult*>(in.payload);
                break;
            case ENvCommKeyNotification:
                m.code = *static_cast<int32_t*>(in.payload);
                break;
            case ENvCommKeyStatus:
                m.text = static_cast<const char*>(in.payload);
                break;
            case kNvCommTimeRequest:
                m.time = *static_cast<SNvTimeRequestPayload*>(in.payload);
                break;
            case ENvCommKeyCommand:
                m.command = *static_cast<SNvCommandData*>(in.payload);
                break;
            default:
                // Other keys are still recorded, with key and stamp only.
                break;
        }
        NvSentMessages::Get().Add(m);
    }
    return ENvOk;
}
inline const SNvProperty kNoProperties[] = {
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr}};
// The initialisers are positional, so their order must follow the members of SNvCommProtocolType.
inline const SNvCommProtocolType kType = {
    sizeof(SNvCommProtocol),
    ENvCommKindProtocol,
    kNoProperties,
    Init,
    NvCommProtocolStart,
    NvCommProtocolStop,
    NvNop<SNvCommProtocol**>,
    Send,
    NvNop<SNvCommProtocol*, const uint8_t*, uint32_t>,
};
inline const SNvCommTypeEntry kTypes[] = {{"RESULT-RECORDER", nullptr, &kType},
                                          {nullptr, nullptr, nullptr}};
inline const SNvCommHandlerEntry kNoHandlers[] = {{nullptr, nullptr}};

}  // namespace recorder

// The last time synchronisation's copy, read under its lock.
inline SNvTimeSyncCopy TimeSyncCopy(SNvEngineContext* c) {
    std::lock_guard<std::mutex> guard(c->power.suspendLock);
    // The return value is copied before the guard is destroyed, so the whole copy is made under
    // the lock.
    return c->power.timeSyncCopy;
}

// Use one instance at a time: the constructor replaces the global extra type table and clears the
// shared record, and the destructor resets that table.
class NvCoreTestContext {
public:
    NvCoreTestContext() {
        // Has to come before NvCommCreateObject below, which asks for "RESULT-RECORDER" by name.
        NvCommTypeTableSetExtra(recorder::kTypes);
        NvSentMessages::Get().Clear();
        c_ = std::make_unique<SNvEngineContext>();
        // The flows' working area, as the engine makes it.
        if (const SNvFmFlowEntries* flows = NvFmFlowEntries()) {
            // The state and its destroy function are stored together; without flow entries neither
            // is set here and the destructor skips the release.
            c_->flow = flows->flowStateCreate();
            c_->flowDestroy = flows->flowStateDestroy;
        }
        NvFmContextDefaults(c_.get());
        NvxStandInReset();  // the simulated capture board, without faults
        // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor. A failed
        // step is reported, but construction carries on.
        EXPECT_EQ(NvAgpsHwCreate(&c_->hw), ENvOk);
        EXPECT_EQ(NvLockCreate(&c_->sharedResultsLock, "SharedResults"), ENvOk);
        EXPECT_EQ(NvFmNavInfoCreate(c_.get()), ENvOk);
        SNvCommManager* m = nullptr;
        EXPECT_EQ(NvCommCreate(&m, recorder::kNoHandlers), ENvOk);
        EXPECT_EQ(NvCommCreateObject(m, "REC", "RESULT-RECORDER", nullptr), ENvOk);
        // These are the keys routed to the recorder. To capture another payload, add its key here
        // and a case in recorder::Send.
        for (uint32_t key : {uint32_t{ENvCommKeyStatus}, uint32_t{ENvCommKeyNotification},
                             uint32_t{ENvCommKeyNavResult}, uint32_t{ENvCommKeySatInfoResult},
                             uint32_t{kNvCommTimeRequest}, uint32_t{ENvCommKeyCommand}}) {
            EXPECT_EQ(NvCommAttachProtocol(m, key, "REC"), ENvOk);
        }
        EXPECT_EQ(NvCommStart(m), ENvOk);
        c_->commMgr = m;
    }
    ~NvCoreTestContext() {
        SNvCommManager* m = static_cast<SNvCommManager*>(c_->commMgr);
        // The manager is stopped and destroyed first, while the lock, the hardware and the flow
        // state still exist.
        NvCommStop(m);
        NvCommDestroy(&m);
        NvFmNavInfoDestroy(c_.get());
        NvLockDestroy(&c_->sharedResultsLock);
        NvAgpsHwDestroy(&c_->hw);
        // Reset only after the manager is gone, since its protocol object was made from this
        // table.
        NvCommTypeTableSetExtra(nullptr);
        if (c_->flow != nullptr) c_->flowDestroy(c_->flow);
    }
    SNvEngineContext* operator->() { return c_.get(); }
    SNvEngineContext* get() { return c_.get(); }

private:
    // Freed after the destructor body has run, so the teardown calls there still work on a live
    // context.
    std::unique_ptr<SNvEngineContext> c_;
};

}  // namespace nvtest
