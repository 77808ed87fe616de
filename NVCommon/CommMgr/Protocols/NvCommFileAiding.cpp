/*
 * Moves one kind of aiding data per call between a file and memory. Saving strips the key to its
 * bare value, turns away keys it has no saver for, and hands the payload to the matching save
 * routine. Loading goes the other way: a constant table turns the request key into a kind and an
 * answer key, a block of that kind's size is allocated, and the matching load routine fills it. No
 * state is kept between calls, so the caller owns both the payload it passes in and the block it
 * gets back.
 */
#include "NvCommFileAiding.h"

#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingPosition.h"
#include "NvAidingTlm.h"
#include "NvCommMessage.h"
#include "NvCommProtocolFileName.h"
#include "NvLte.h"
#include "NvMemory.h"

namespace {

constexpr uint32_t kKeyEphemeris = ENvCommKeyEphemeris;
constexpr uint32_t kKeyAlmanac = ENvCommKeyAlmanac;
constexpr uint32_t kKeyPosition = ENvCommKeyPosition;
constexpr uint32_t kKeyLtEphemeris = ENvCommKeyLtEphemeris;
constexpr uint32_t kKeyIonosphere = ENvCommKeyIonosphere;
constexpr uint32_t kKeyTlm = ENvCommKeyTlm;
constexpr uint32_t kKeyBits = ENvCommKeyBits;
constexpr uint32_t kKeyInitialEphemeris = ENvCommKeyInitialEphemeris;
constexpr uint32_t kKeyInitialAlmanac = ENvCommKeyInitialAlmanac;
constexpr uint32_t kKeyInitialIonosphere = ENvCommKeyInitialIonosphere;
constexpr uint32_t kKeyInitialBits = ENvCommKeyInitialBits;
constexpr uint32_t kKeyInitialTlm = ENvCommKeyInitialTlm;
constexpr uint32_t kKeyInitialLtEphemeris = ENvCommKeyInitialLtEphemeris;
constexpr uint32_t kKeyHca = ENvCommKeyHca;

enum class Kind { Ephemeris, Almanac, LtEphemeris, Ionosphere, Tlm, Bits };

// Two request keys may share a kind and still differ in the answer: the initial almanac key
// answers as kKeyAlmanac, while kKeyHca loads the same almanac collection but keeps its own key.
struct LoadRow {
    uint32_t requestKey;  // without the request bit
    Kind kind;
    // The rows fill this from 32-bit constants inside braces, so a key above 65535 would be a
    // narrowing error at build time rather than a cut value.
    uint16_t dataKey;
};

// One row per request key: the kind it loads and the data key of the answer.
constexpr LoadRow kLoadRows[] = {
    {kKeyEphemeris, Kind::Ephemeris, kKeyEphemeris},
    {kKeyInitialEphemeris, Kind::Ephemeris, kKeyEphemeris},
    {kKeyAlmanac, Kind::Almanac, kKeyAlmanac},
    {kKeyInitialAlmanac, Kind::Almanac, kKeyAlmanac},
    {kKeyHca, Kind::Almanac, kKeyHca},
    {kKeyLtEphemeris, Kind::LtEphemeris, kKeyLtEphemeris},
    {kKeyInitialLtEphemeris, Kind::LtEphemeris, kKeyLtEphemeris},
    {kKeyIonosphere, Kind::Ionosphere, kKeyIonosphere},
    {kKeyInitialIonosphere, Kind::Ionosphere, kKeyIonosphere},
    {kKeyTlm, Kind::Tlm, kKeyTlm},
    {kKeyInitialTlm, Kind::Tlm, kKeyTlm},
    {kKeyBits, Kind::Bits, kKeyBits},
    {kKeyInitialBits, Kind::Bits, kKeyBits},
};

// Each size must belong to the type that NvCommFileLoadAidingFrom casts the block to for the same
// kind; a smaller one would let the loader write past the block. The LtEphemeris size comes from a
// call, so it is not a build-time constant.
uint32_t BlockSize(Kind kind) {
    switch (kind) {
        case Kind::Ephemeris:
            return sizeof(SNvEphemerisCollection);
        case Kind::Almanac:
            return sizeof(SNvAlmanacCollection);
        case Kind::LtEphemeris:
            return NvLteDataSize();
        case Kind::Ionosphere:
            return sizeof(SNvIonosphere);
        case Kind::Tlm:
            return sizeof(SNvTlmCollection);
        case Kind::Bits:
            return sizeof(SNvBitsRecord);
    }
    return 0;
}

}  // namespace

NvStatus NvCommFileSaveAidingTo(const char* fileName, uint32_t key,
                                const SNvAidingPayload* payload) {
    if (payload == nullptr) return ENvInvalidArgument;
    // The comparisons below use bare key values, so bits outside the mask have to go first.
    key &= kNvCommKeyMask;
    if (key == kKeyPosition) {
        // Position leaves before the test for whole collections, and its set mode goes along to
        // the save routine, which therefore sees partial updates too.
        return NvAidingPositionSave(static_cast<const double*>(payload->data), fileName,
                                    ENvAidingFileFormatNv, payload->setMode);
    }
    const bool known = key == kKeyEphemeris || key == kKeyAlmanac || key == kKeyLtEphemeris ||
                       key == kKeyIonosphere || key == kKeyTlm || key == kKeyBits;
    // Tested before the set mode, so an unknown key is reported as ENvNotSupported even when it
    // comes with a partial update, which would otherwise return ENvOk.
    if (!known) return ENvNotSupported;
    if (payload->setMode != NV_AIDING_SET_WHOLE) return ENvOk;
    switch (key) {
        case kKeyEphemeris:
            return NvAidingEphemerisSave(static_cast<const SNvEphemerisCollection*>(payload->data),
                                         fileName, ENvAidingFileFormatNv);
        case kKeyAlmanac:
            return NvAidingAlmanacSave(static_cast<const SNvAlmanacCollection*>(payload->data),
                                       fileName, ENvAidingFileFormatNv);
        case kKeyLtEphemeris:
            return NvLteSave(static_cast<SNvLteData*>(payload->data), fileName,
                             ENvAidingFileFormatNv);
        case kKeyIonosphere:
            return NvAidingIonosphereSave(static_cast<const SNvIonosphere*>(payload->data),
                                          fileName, ENvAidingFileFormatNv);
        case kKeyTlm:
            return NvAidingTlmSave(static_cast<const SNvTlmCollection*>(payload->data), fileName,
                                   ENvAidingFileFormatNv);
        // Only kKeyBits can get here, because the test above has already turned away the keys
        // without a case.
        default:  // bits travel as the raw body
            return NvAidingBitsSave(static_cast<const SNvBitsRecord*>(payload->data), fileName,
                                    ENvAidingFileFormatRaw);
    }
}

NvStatus NvCommFileLoadAidingFrom(const char* fileName, uint32_t fileType, uint32_t requestKey,
                                  void** block, uint16_t* dataKey) {
    if (block == nullptr || dataKey == nullptr) return ENvInvalidArgument;
    *block = nullptr;
    const uint32_t key = requestKey & kNvCommKeyMask;
    const LoadRow* row = nullptr;
    for (const LoadRow& r : kLoadRows)
        if (r.requestKey == key) row = &r;
    // Leaves with *block still null. NvCommProtocolFileLoad relies on that to tell a key without a
    // file from a load that failed.
    if (row == nullptr) return ENvNotSupported;
    *dataKey = row->dataKey;

    NvStatus status =
        NvMemoryAllocate(block, BlockSize(row->kind), "file", "data", __FILE__, __LINE__);
    if (status < 0) return status;
    uint32_t format = 0;
    // A file type without a format fails the load for each kind, though only the almanac case uses
    // the result. The block is already allocated by then, so the caller has to free it on this
    // path as well.
    status = NvCommFileTypeFormat(fileType, &format);
    if (status < 0) return status;
    switch (row->kind) {
        case Kind::Ephemeris:
            return NvAidingEphemerisLoad(static_cast<SNvEphemerisCollection*>(*block), fileName,
                                         ENvAidingFileFormatNv);
        case Kind::Almanac:
            // The almanac is the one kind read in the configured format; the other cases pass a
            // fixed one, whatever file type is set.
            return NvAidingAlmanacLoad(static_cast<SNvAlmanacCollection*>(*block), fileName,
                                       format);
        case Kind::LtEphemeris:
            return NvLteLoad(static_cast<SNvLteData*>(*block), fileName, ENvAidingFileFormatNv);
        case Kind::Ionosphere:
            return NvAidingIonosphereLoad(static_cast<SNvIonosphere*>(*block), fileName,
                                          ENvAidingFileFormatNv);
        case Kind::Tlm:
            return NvAidingTlmLoad(static_cast<SNvTlmCollection*>(*block), fileName,
                                   ENvAidingFileFormatNv);
        case Kind::Bits:
            return NvAidingBitsLoad(static_cast<SNvBitsRecord*>(*block), fileName,
                                    ENvAidingFileFormatRaw);
    }
    return ENvNotSupported;
}
