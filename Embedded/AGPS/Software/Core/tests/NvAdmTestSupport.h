// What the aiding manager's and the satellite state service's tests share:
// GPS times of the recordings' day and a manager that frees itself.
#pragma once

#include <memory>
#include <new>

#include "NvAgpsADM.h"
#include "NvTime.h"

namespace nvtest {

// A time of week 2190 (2022-01-01 is its Saturday), seconds from its start.
inline SNvGpsTime At(double seconds, uint16_t week = 2190) {
    SNvGpsTime t{week, 0, 0};
    NvTimeAddSeconds(&t, seconds);
    return t;
}

inline double Diff(const SNvGpsTime& a, const SNvGpsTime& b) {
    double d = 0.0;
    NvTimeDiffSecondsDouble(&a, &b, &d);
    return d;
}

struct AdmDeleter {
    void operator()(SNvAdmRecord* adm) const {
        NvAdmDestroy(adm);
        ::operator delete(adm);
    }
};
using AdmPtr = std::unique_ptr<SNvAdmRecord, AdmDeleter>;

// An initialised manager with no kinds yet.
inline AdmPtr NewAdmRecord() {
    auto* adm = static_cast<SNvAdmRecord*>(::operator new(NvAdmGetRecordSize()));
    NvAdmInit(adm);
    return AdmPtr(adm);
}

}  // namespace nvtest
