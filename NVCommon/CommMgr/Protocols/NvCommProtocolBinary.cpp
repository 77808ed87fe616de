/*
 * Turns navigation and satellite results into fixed-size binary records and writes each one to the
 * attached interfaces. NvCommBinarySend walks the message list under sendLock, lets the key choose
 * a record builder, and passes the one shared buffer on to NvCommBinaryWriteAll. The builders
 * place values at fixed offsets through the Put helpers and leave other bytes alone.
 * NvCommBinaryInit has to create the lock before the first send, and NvCommBinaryDestroy removes
 * it.
 */
#include "NvCommProtocolBinary.h"

#include <cmath>
#include <cstring>

#include "NvLog.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMsToKnots = 1.9438452;
// Messages with this key are passed over: NvCommBinarySend writes nothing for them, not even the
// record for other keys.
constexpr uint32_t kKeyRawResult = 21;
constexpr uint32_t kKeyNavResult = 22;
constexpr uint32_t kKeySatInfoResult = 23;

// Stores the low byte first by shifting, so the layout depends neither on the host's byte order
// nor on alignment: 0x01020304 becomes 04 03 02 01. The offset is not checked; offset + 3 must lie
// inside the record.
void PutU32(uint8_t* record, uint32_t offset, uint32_t value) {
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
    record[offset + 2] = static_cast<uint8_t>(value >> 16);
    record[offset + 3] = static_cast<uint8_t>(value >> 24);
}
// The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF.
void PutI32(uint8_t* record, uint32_t offset, int32_t value) {
    PutU32(record, offset, static_cast<uint32_t>(value));
}
// Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is stored as 00
// 00 80 3F.
void PutFloat(uint8_t* record, uint32_t offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(record, offset, bits);
}

// Casting a float that does not fit an int32_t is undefined, so NaN becomes 0 and values beyond
// either end are clamped first. The rest is cut toward zero: 45.9 gives 45 and -45.9 gives -45.
int32_t ToInt(float value) {
    if (!(value == value)) return 0;
    // As a float this limit rounds up to 2147483648, so >= is needed to catch that value, which no
    // longer fits.
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool Within(float value, float lo, float hi) {
    return value >= lo && value <= hi;
}  // false for NaN

// The downcast is unchecked: the object must really be an SNvCommProtocolBinary, the size given in
// NvCommProtocolBinaryType.
SNvCommProtocolBinary* BinaryOf(SNvCommProtocol* protocol) {
    return static_cast<SNvCommProtocolBinary*>(protocol);
}

const SNvProperty kNoLeaves[] = {
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr}};
const SNvProperty kBinaryNode[] = {
    {0, "BINARY", ENvVariantNode, nullptr, nullptr, kNoLeaves, 0, 0, nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

}  // namespace

const SNvProperty NvCommBinaryProperties[] = {
    {0, "COMM", ENvVariantNode, nullptr, nullptr, kBinaryNode, 0, 0, nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// The slots are filled by position, so their order has to follow the fields of
// SNvCommProtocolType.
const SNvCommProtocolType NvCommProtocolBinaryType = {
    sizeof(SNvCommProtocolBinary),
    ENvCommKindProtocol,
    NvCommBinaryProperties,
    NvCommBinaryInit,
    NvCommProtocolStart,
    NvCommProtocolStop,
    NvCommBinaryDestroy,
    NvCommBinarySend,
    NvNotSupported<SNvCommProtocol*, const uint8_t*, uint32_t>,
};

// A value out of range, or NaN, only turns the fix state to "no fix"; the value itself still goes
// into the record. A latitude of 91 degrees is thus written as 91 with mode 1.
void NvCommBinaryNavRecord(const SNvNavResult* result, uint8_t* record) {
    SNvNavResult r = *result;  // another protocol may read the same message
    const float latitude = static_cast<float>(r.latitude * kRadToDeg);
    const float longitude = static_cast<float>(r.longitude * kRadToDeg);
    const float altitude = static_cast<float>(r.altitude);
    if (!Within(longitude, -180.0f, 360.0f)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a4k,%f,%f,%f", -180.0, longitude,
                   360.0);
        r.fixState = kNvFixStateNoFix;
    }
    if (!Within(latitude, -90.0f, 90.0f)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a4j,%f,%f,%f", -90.0, latitude, 90.0);
        r.fixState = kNvFixStateNoFix;
    }
    if (!Within(altitude, -600.0f, 16000.0f)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a4i,%f,%f,%f", -600.0, altitude,
                   16000.0);
        r.fixState = kNvFixStateNoFix;
    }
    if (r.time.seconds > NV_SECONDS_PER_WEEK) r.fixState = kNvFixStateNoFix;

    // Has to follow the range checks, which may have cleared the fix. Without a fix the mode is 1;
    // a fix with 3 satellites gives 2, and one with 4 gives 3.
    const uint32_t mode = r.fixState == kNvFixStateNoFix ? 1 : (r.satellitesUsed < 4 ? 2 : 3);
    // Uses the first two velocity components only: 3 and 4 m/s make 5 m/s, written as about 9.72
    // knots.
    float speed = static_cast<float>(
        std::sqrt(r.velocity[0] * r.velocity[0] + r.velocity[1] * r.velocity[1]) * kMsToKnots);
    // The negated comparison is also true for NaN, which a plain speed < 0.01f would let through.
    if (!(speed >= 0.01f)) speed = 0.01f;
    if (speed > 10000.0f) speed = 10000.0f;
    float course = static_cast<float>(r.course);
    // Adds one turn, so -90 becomes 270.
    if (course < 0) course += 360.0f;
    float hdop = static_cast<float>(r.hdop);
    if (!(hdop >= 0.001f)) hdop = 0.001f;
    if (hdop > 20.0f) hdop = 20.0f;
    float pdop = static_cast<float>(r.pdop);
    // NaN ends up at the upper limit here, while for hdop it ends up at the lower one.
    if (!(pdop <= 20.0f)) pdop = 20.0f;
    float vdop = static_cast<float>(r.vdop);
    if (!(vdop <= 20.0f)) vdop = 20.0f;

    SNvCalendarTime utc{};
    NvTimeToCalendar(&r.time, &utc);  // a time it cannot convert leaves the date fields 0

    // Offsets 24 and 44 are not set. After a satellite record in the same send they still hold its
    // bytes: the satellite number of entry 1 (8 + 16) and the elevation of entry 2 (8 + 32 + 4).
    PutU32(record, 0, NV_BINARY_NAV);
    PutU32(record, 4, mode);
    PutFloat(record, 8, latitude);
    PutFloat(record, 12, longitude);
    PutFloat(record, 16, altitude);
    PutFloat(record, 20, speed);
    PutFloat(record, 28, course);
    PutFloat(record, 32, hdop);
    PutFloat(record, 36, pdop);
    PutFloat(record, 40, vdop);
    PutU32(record, 48, r.time.week);
    PutU32(record, 52, r.time.seconds);
    PutU32(record, 56, r.time.nanoseconds);
    PutU32(record, 60, utc.year);
    PutU32(record, 64, utc.month);
    PutU32(record, 68, utc.day);
    PutU32(record, 72, utc.hour);
    PutU32(record, 76, utc.minute);
    PutU32(record, 80, utc.second);
    PutU32(record, 84, utc.microseconds);
}

NvStatus NvCommBinarySatRecord(const SNvSatInfoResult* result, uint8_t* record) {
    // The record has room for 32 entries, the result holds 16: a larger count
    // would read past the result.
    if (result->count > kNvSatInfoMax) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "a4h,%d,%d", result->count,
                   kNvSatInfoMax);
        return ENvOutOfBounds;
    }
    PutU32(record, 0, NV_BINARY_SAT);
    PutU32(record, 4, result->count);
    for (uint32_t i = 0; i < result->count; ++i) {
        const SNvSatInfoEntry& e = result->entries[i];
        // Entries follow the 8-byte head, so entry 2 starts at 40. Space behind the last entry is
        // not cleared; a reader has to go by the count at offset 4.
        const uint32_t at = 8 + i * kNvBinarySatEntrySize;
        PutU32(record, at, e.satellite);
        PutI32(record, at + 4, static_cast<int32_t>(e.elevation));
        PutI32(record, at + 8, e.azimuth);
        PutI32(record, at + 12, ToInt(e.level));
    }
    return ENvOk;
}

// Takes no message, so the record tells that some other key came by, but not which one.
void NvCommBinaryOtherRecord(uint8_t* record) {
    PutU32(record, 0, NV_BINARY_OTHER);
    PutU32(record, 4, 1);
    PutU32(record, 8, 255);
}

NvStatus NvCommBinaryInit(SNvCommProtocol* protocol, void* /*context*/) {
    if (protocol == nullptr) return ENvNullPointer;
    return NvLockCreate(&BinaryOf(protocol)->sendLock, "binSend");
}

NvStatus NvCommBinaryDestroy(SNvCommProtocol** protocol) {
    if (protocol == nullptr || *protocol == nullptr) return ENvInvalidArgument;
    SNvCommProtocolBinary* binary = BinaryOf(*protocol);
    // A zero handle counts as no lock, and there is nothing to destroy.
    if (binary->sendLock == 0) return ENvOk;
    return NvLockDestroy(&binary->sendLock);
}

// One interface that fails does not keep the record from the next. With no interface able to
// write, the result is ENvOk.
NvStatus NvCommBinaryWriteAll(SNvCommProtocol* protocol, const uint8_t* record) {
    if (protocol == nullptr || record == nullptr) return ENvInvalidArgument;
    NvStatus status = ENvOk;
    // The count is capped so that the index stays inside the interfaces array.
    const uint32_t count = protocol->interfaceCount < kNvCommMaxAttached ? protocol->interfaceCount
                                                                         : kNvCommMaxAttached;
    for (uint32_t i = 0; i < count; ++i) {
        SNvCommInterface* iface = protocol->interfaces[i];
        if (iface == nullptr || iface->interfaceType == nullptr ||
            iface->interfaceType->write == nullptr)
            continue;
        status = iface->interfaceType->write(iface, record, kNvBinaryRecordSize);
    }
    return status;
}

NvStatus NvCommBinarySend(SNvCommProtocol* protocol, SNvCommMessageList* list) {
    if (protocol == nullptr || list == nullptr) return ENvInvalidArgument;
    SNvCommProtocolBinary* binary = BinaryOf(protocol);
    // One buffer for the whole send: bytes a record does not set keep what
    // the record before it in this send put there.
    uint8_t record[kNvBinaryRecordSize] = {};
    NvStatus result = ENvOk;
    // Held until the last write, so records of two sends on the same protocol do not interleave on
    // an interface.
    NvLockAcquire(binary->sendLock);
    const uint32_t count =
        list->count < kNvCommMaxGroupMessages ? list->count : kNvCommMaxGroupMessages;
    for (uint32_t i = 0; i < count; ++i) {
        const SNvCommMessage& m = list->messages[i];
        if (m.key == kKeyNavResult) {
            if (m.payload == nullptr) {
                // The bad message is skipped and the rest still go out; a later navigation or
                // satellite message replaces this status.
                result = ENvInvalidArgument;
                continue;
            }
            NvCommBinaryNavRecord(static_cast<const SNvNavResult*>(m.payload), record);
            result = NvCommBinaryWriteAll(protocol, record);
        } else if (m.key == kKeySatInfoResult) {
            if (m.payload == nullptr) {
                result = ENvInvalidArgument;
                continue;
            }
            result = NvCommBinarySatRecord(static_cast<const SNvSatInfoResult*>(m.payload), record);
            // A refused record must not be written, since the buffer still holds what was built
            // before it.
            if (result == ENvOk) result = NvCommBinaryWriteAll(protocol, record);
        } else if (m.key != kKeyRawResult) {
            NvCommBinaryOtherRecord(record);
            // The status is not kept, so this write cannot hide the outcome of an earlier
            // navigation or satellite record.
            NvCommBinaryWriteAll(protocol, record);
        }
    }
    NvLockRelease(binary->sendLock);
    return result;
}
