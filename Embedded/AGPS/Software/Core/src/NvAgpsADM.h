// The aiding data manager: one record per aiding kind (almanac, ephemeris,
// ionosphere, long-term ephemeris, bits, TLM) with the clock work around it:
// received, update, expiry, request and refresh times, completion and
// publishing. Formats stay with the kinds' own callbacks.
//
// Every operation runs under the manager's recursive lock; a caller that reads
// a record got from NvAdmGetActiveData holds NvAdmLock until it is done.
#pragma once

#include <cstdint>
#include <mutex>

#include "NvAidingCallbacks.h"
#include "NvCommMessage.h"
#include "NvStatus.h"
#include "NvTime.h"

typedef NvStatus (*NvAdmOnUpdateFn)(void* record, const SNvGpsTime* time);

constexpr uint32_t kNvAdmMaxKinds = 32;

struct SNvAdmKind {
    const char* name;
    void* activeData;  // the kind's record; null for a kind without one
    uint32_t recordSize;
    uint32_t maskBit;
    SNvGpsTime dataTime;  // week 0: no data
    SNvGpsTime updateTime;
    SNvGpsTime expiryTime;
    int32_t expirationPeriod;  // s
    int32_t updatePeriod;      // s
    SNvGpsTime requestTime;    // week not 0: a request is pending
    int32_t pendingExpPeriod;  // s
    NvAidingGetTimeFn getTime;
    NvAidingSetFn set;
    NvAidingClearFn clear;
    NvAidingCheckFn isRequired;
    NvAidingCheckFn isExpired;
    uint16_t requestKey;
    uint8_t firstRequestMade;
    uint16_t initialRequestKey;
    int32_t refreshPeriod;   // s; 0: never refresh-due
    SNvGpsTime refreshBase;  // week not 0: the refresh timer runs
    SNvGpsTime nextRefresh;
    NvAdmOnUpdateFn onUpdate;
};

struct SNvAdmRecord {
    uint32_t requested;
    uint32_t enabled;
    uint32_t complete;
    uint32_t refreshed;
    uint32_t publishPending;
    SNvAdmKind kinds[kNvAdmMaxKinds];  // by kind id - 1
    std::recursive_mutex lock;
};

// Set-up.
uint32_t NvAdmGetRecordSize(void);
NvStatus NvAdmInit(SNvAdmRecord* adm);
NvStatus NvAdmRegisterKind(SNvAdmRecord* adm, uint32_t id, const char* name, uint32_t recordSize,
                           NvAidingGetTimeFn getTime, NvAidingSetFn set, NvAidingClearFn clear,
                           NvAidingCheckFn isRequired, NvAidingCheckFn isExpired,
                           NvAdmOnUpdateFn onUpdate);
NvStatus NvAdmSetPeriods(SNvAdmRecord* adm, uint32_t id, int32_t expiration, int32_t update,
                         int32_t pending, int32_t refresh);
NvStatus NvAdmSetRequestKeys(SNvAdmRecord* adm, uint32_t id, uint16_t requestKey,
                             uint16_t initialRequestKey);
NvStatus NvAdmSetEnabledKinds(SNvAdmRecord* adm, uint32_t mask);
NvStatus NvAdmDestroy(SNvAdmRecord* adm);
NvStatus NvAdmLock(SNvAdmRecord* adm);
NvStatus NvAdmUnlock(SNvAdmRecord* adm);

// Periods at run time.
NvStatus NvAdmSetExpirationPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds);
NvStatus NvAdmSetUpdatePeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds);
NvStatus NvAdmSetPendingExpPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds);
NvStatus NvAdmSetRefreshPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t seconds);
NvStatus NvAdmGetExpirationPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out);
NvStatus NvAdmGetUpdatePeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out);
NvStatus NvAdmGetPendingExpPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out);
NvStatus NvAdmGetRefreshPeriod(SNvAdmRecord* adm, uint32_t mask, int32_t* out);

// Data.
NvStatus NvAdmGetActiveData(SNvAdmRecord* adm, uint32_t mask, void** out);
NvStatus NvAdmGetTime(SNvAdmRecord* adm, uint32_t mask, SNvGpsTime* out);
NvStatus NvAdmSetData(SNvAdmRecord* adm, uint32_t mask, uint32_t unused,
                      const SNvAidingPayload* payload, const SNvGpsTime* dataTime,
                      uint32_t* changed);
NvStatus NvAdmClear(SNvAdmRecord* adm, uint32_t mask, uint32_t satMask);

// Clock.
NvStatus NvAdmRefreshTimes(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                           uint32_t* refreshed);
NvStatus NvAdmResetUpdateTime(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time);
NvStatus NvAdmCheckRequired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time, uint32_t* out,
                            uint32_t satMask);
NvStatus NvAdmCheckExpired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time, uint32_t* out,
                           uint32_t satMask);
NvStatus NvAdmNextUpdateDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                              int32_t* seconds);
NvStatus NvAdmNextPendingDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                               int32_t* seconds);
NvStatus NvAdmSetRefreshTime(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time);
NvStatus NvAdmNextRefreshDelay(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                               int32_t* seconds);
NvStatus NvAdmCheckRefreshDue(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                              uint32_t* out);
NvStatus NvAdmNotifyUpdated(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time);

// Requests.
NvStatus NvAdmGetRequested(SNvAdmRecord* adm, uint32_t mask, uint32_t* out);
NvStatus NvAdmMarkRequested(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time);
NvStatus NvAdmCancelRequest(SNvAdmRecord* adm, uint32_t mask);
NvStatus NvAdmCheckPendingExpired(SNvAdmRecord* adm, uint32_t mask, const SNvGpsTime* time,
                                  uint32_t* out);
NvStatus NvAdmBuildRequest(SNvAdmRecord* adm, uint32_t mask, SNvCommMessageList* list);

// Completion and publishing.
NvStatus NvAdmIsComplete(SNvAdmRecord* adm, uint32_t mask);
NvStatus NvAdmMarkComplete(SNvAdmRecord* adm, uint32_t mask);
NvStatus NvAdmMarkPublish(SNvAdmRecord* adm, uint32_t mask);
NvStatus NvAdmGetPublishPending(SNvAdmRecord* adm, uint32_t mask, uint32_t* out);
NvStatus NvAdmClearPublish(SNvAdmRecord* adm, uint32_t mask);
