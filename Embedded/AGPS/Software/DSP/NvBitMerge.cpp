/*
 * Recovers GPS ephemeris subframes 1 to 3 from weak signals by adding up confidence-weighted bit
 * decisions over repeated receptions until the words pass their check. Each call takes one
 * reception of one subframe, compares its issue of data (IODE) with the stored one, tries to
 * decode the bits alone and then merged, and aligns the slot to the shift that decoded. State
 * lives in the caller's context, which must be initialised first. Once the three slots are decoded
 * they are assembled into the packed ephemeris. The work pad's stream buffer is repacked many
 * times within a call.
 */
#include "NvBitMerge.h"

#include <algorithm>
#include <cstring>

#include "NvLog.h"
#include "NvSpStatus.h"

namespace {

constexpr int32_t kIodeWordIndex[3] = {6, 1, 8};  // counted from the hand-over word
// A slot starts 26 bits into the hand-over word, so it holds that word's last 4 bits and word 3
// begins at entry 30 - 26 = 4.
constexpr int32_t kSlotHow = -26;                 // the hand-over word's place in a slot stream
constexpr int32_t kSlotWord3 = 4;
constexpr int32_t kMaxPassingShifts = 5;
constexpr int32_t kStrongConfidence = 40;

struct Reception {
    uint8_t* stream;             // packed, polarity settled
    const uint8_t* confidences;  // indexed like the stream
    int32_t how;                 // offset of the hand-over word
    int32_t bits;                // bits available in the stream
};

// Looks at 13 entries, from the two bits before the word to its eleventh bit, which takes in the 8
// IODE bits. An entry outside the stream counts as weak.
bool StrongAround(const uint8_t* confidences, int32_t word, int32_t bits) {
    for (int32_t i = word - 2; i < word + 11; ++i) {
        if (i < 0 || i >= bits || confidences[i] < kStrongConfidence) return false;
    }
    return true;
}

NvStatus Extract(const Reception& r, int32_t at, uint32_t* word, const SNvSpThresholds* th) {
    if (at < 0 || at + kNvNavWordBits > r.bits) return kNvNavBitsWordFailed;
    return NvNavBitsExtractWord(r.stream, at, word, r.confidences, th, true, false);
}

// Keeps word 3, at how + s + 30, at offset 2 or later so that the two bits before it lie in the
// stream. For a slot, how is -26 and the bound is 26 - 28 = -2.
int32_t LowestShift(int32_t span, int32_t how) {
    return std::max(-span, -how - 28);
}

// The IODE of a reception: -2560 undetermined, else -2561 first, -2562 same
// (a complemented IODE counts as the same), -2563 changed; *iode gets it.
NvStatus CheckIode(const Reception& r, int32_t subframe, int32_t span, int16_t storedIode,
                   const SNvSpThresholds* th, int16_t* iode) {
    const int32_t base = r.how + 30 * kIodeWordIndex[subframe];
    int32_t passing[kMaxPassingShifts];
    int32_t passed = 0;
    for (int32_t s = LowestShift(span, r.how); s <= span && passed < kMaxPassingShifts; ++s) {
        uint32_t w = 0;
        if (Extract(r, base + s, &w, th) == ENvOk) passing[passed++] = s;
    }
    int32_t chosen = 0;
    if (passed == 0) {
        // With no passing word the bits are believed only when no shift is being searched and the
        // decisions around the IODE are strong.
        if (span != 0 || !StrongAround(r.confidences, base, r.bits))
            return ESPBitMergeIodeUndetermined;
    } else if (passed == 1) {
        chosen = passing[0];
    } else {
        // More than one shift can pass on a single word by chance, so the eight words from the
        // hand-over word on decide: the shift with the most passing words wins, and a tie leaves
        // the IODE undetermined.
        int32_t best = 0, atBest = 0, bestShift = 0;
        for (int32_t i = 0; i < passed; ++i) {
            int32_t good = 0;
            for (int32_t j = 0; j < 8; ++j) {
                uint32_t w = 0;
                good += Extract(r, r.how + passing[i] + 30 * j, &w, th) == ENvOk ? 1 : 0;
            }
            if (good > best) {
                best = good;
                atBest = 1;
                bestShift = passing[i];
            } else if (good == best && good > 0) {
                ++atBest;
            }
        }
        if (best == 0 || atBest > 1) return ESPBitMergeIodeUndetermined;
        chosen = bestShift;
    }
    uint32_t w = 0;
    if (base + chosen < 0) return ESPBitMergeIodeUndetermined;
    NvNavBitsExtractWord(r.stream, base + chosen, &w, nullptr, nullptr, false, false);
    int16_t value = static_cast<int16_t>((w >> 22) & 0xFFu);
    if (storedIode < 0) {
        *iode = value;
        return ESPBitMergeIodeFirstSuccessful;
    }
    // A stream of the wrong sign has its bits flipped: with 53 (0x35) stored, a reading of 202
    // (0xCA) complements to 53 and is taken as the same issue.
    if (storedIode == (~value & 0xFF)) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "IODE %d read complemented",
                   storedIode);
        value = storedIode;
    }
    *iode = value;
    return value == storedIode ? ESPBitMergeIodeSame : ESPBitMergeIodeChanged;
}

void ClearSlot(SNvBitMergeSlot* slot) {
    std::memset(slot, 0, sizeof(*slot));
}

// The IODE goes back to -1 because 0 is a valid IODE; a negative value marks that none is stored.
void ClearContext(SNvBitMergeContext* c, bool keepSv) {
    const int16_t sv = c->svId;
    std::memset(c, 0, sizeof(*c));
    if (keepSv) c->svId = sv;
    c->iode = -1;
}

// Replaces the slot's decisions and confidences and leaves its accumulator, count and previous
// arrays alone. Nothing is written if the slot's window does not fit in the reception.
bool Store(SNvBitMergeSlot* slot, const uint8_t* transitions, const uint8_t* confidences,
           int32_t from, int32_t bitCount) {
    if (from < 0 || from + kNvBitMergeEntries > bitCount) return false;
    for (int32_t i = 0; i < kNvBitMergeEntries; ++i)
        slot->decision[i] = transitions[from + i] != 0 ? 1 : 0;
    std::memcpy(slot->confidence, confidences + from, kNvBitMergeEntries);
    return true;
}

// A slot's decisions packed with polarity settled before word 3 at shift s.
Reception SlotStream(uint8_t* stream, const uint8_t* decisions, const uint8_t* confidences,
                     int32_t s) {
    // The returned view points into stream, so the next packing into that buffer replaces what it
    // shows.
    NvNavBitsPack(decisions, kNvBitMergeEntries, stream);
    NvNavBitsSettlePolarity(stream, kSlotWord3 + s, kNvBitMergeEntries);
    return Reception{stream, confidences, kSlotHow, kNvNavStreamBits};
}

// Goes on after a failure so that words gets its eight entries, which Verify compares one by one.
bool AllWordsPass(const Reception& r, int32_t s, const SNvSpThresholds* th, uint32_t* words) {
    bool ok = true;
    for (int32_t k = 0; k < 8; ++k) {
        uint32_t w = 0;
        if (Extract(r, kSlotWord3 + s + 30 * k, &w, th) != ENvOk) ok = false;
        if (words != nullptr) words[k] = w;
    }
    return ok;
}

// The shifts at which all eight words of the slot's current decisions pass.
int32_t DecodingShifts(uint8_t* stream, const SNvBitMergeSlot& slot, int32_t span, int32_t how,
                       const SNvSpThresholds* th, int32_t* shift) {
    // The decisions are packed afresh for each shift because the place where polarity is settled
    // moves with it. *shift gets the lowest passing shift, and callers act on it only when the
    // count is exactly 1.
    int32_t found = 0;
    for (int32_t s = LowestShift(span, how); s <= span; ++s) {
        const Reception r = SlotStream(stream, slot.decision, slot.confidence, s);
        if (AllWordsPass(r, s, th, nullptr)) {
            if (found == 0) *shift = s;
            ++found;
        }
    }
    return found;
}

void Accumulate(SNvBitMergeSlot* slot) {
    // Store has just put the latest reception in decision, so the previous arrays receive that raw
    // reception before the merge below overwrites it. Verify relies on this.
    if (slot->count > 0) {
        std::memcpy(slot->previousDecision, slot->decision, kNvBitMergeEntries);
        std::memcpy(slot->previousConfidence, slot->confidence, kNvBitMergeEntries);
    }
    if (slot->count < INT16_MAX) ++slot->count;
    for (int32_t i = 0; i < kNvBitMergeEntries; ++i) {
        int32_t a = slot->accumulator[i];
        // A 1 counts down and a 0 counts up: an accumulator of 30 and a 1 with confidence 50 give
        // -20, so the merged decision is 1 with confidence 20. The limit of 120 keeps the
        // magnitude within the 8-bit confidence and lets later receptions outvote old ones.
        a = slot->decision[i] ? std::max(a - slot->confidence[i], -120)
                              : std::min(a + slot->confidence[i], 120);
        slot->accumulator[i] = static_cast<int16_t>(a);
        slot->decision[i] = a <= 0 ? 1 : 0;
        slot->confidence[i] = static_cast<uint8_t>(a <= 0 ? -a : a);
    }
}

// Entries move toward the start for a positive shift; vacated entries become 0.
template <typename T>
void ShiftArray(T* a, int32_t s) {
    T tmp[kNvBitMergeEntries] = {};
    for (int32_t i = 0; i < kNvBitMergeEntries; ++i) {
        const int32_t from = i + s;
        if (from >= 0 && from < kNvBitMergeEntries) tmp[i] = a[from];
    }
    std::memcpy(a, tmp, sizeof(tmp));
}

// The five arrays describe the same bits and must move together, or confidences would belong to
// the wrong decisions.
void ShiftSlot(SNvBitMergeSlot* slot, int32_t s) {
    ShiftArray(slot->accumulator, s);
    ShiftArray(slot->decision, s);
    ShiftArray(slot->confidence, s);
    ShiftArray(slot->previousDecision, s);
    ShiftArray(slot->previousConfidence, s);
}

// Checks an accumulated decode at shift s against the latest raw reception.
bool Verify(uint8_t* stream, SNvBitMergeContext* c, int32_t subframe, int32_t s,
            const SNvSpThresholds* th, const uint8_t* transitions, const uint8_t* confidences,
            int32_t how, int32_t bitCount) {
    SNvBitMergeSlot& slot = c->slots[subframe];
    const int32_t iodeAt = kSlotWord3 + s + 30 * (kIodeWordIndex[subframe] - 1);
    const Reception previous =
        SlotStream(stream, slot.previousDecision, slot.previousConfidence, s);
    uint32_t w = 0;
    // True accepts the accumulated decode. If the latest reception's IODE word does not pass, it
    // offers nothing to set against the merge.
    if (Extract(previous, iodeAt, &w, th) != ENvOk) return true;
    NvNavBitsPack(transitions, bitCount, stream);
    NvNavBitsSettlePolarity(stream, how + s + 30, bitCount);
    const Reception latest{stream, confidences, how, bitCount};
    const int32_t callIode = how + s + 30 * kIodeWordIndex[subframe];
    if (Extract(latest, callIode, &w, th) == ENvOk || StrongAround(confidences, callIode, bitCount))
        return true;
    uint32_t raw[8], merged[8];
    uint8_t passed[8];
    const Reception rawStream =
        SlotStream(stream, slot.previousDecision, slot.previousConfidence, s);
    // The raw and merged streams share one buffer, so the raw words are read out before the merged
    // decisions are packed over them.
    for (int32_t k = 0; k < 8; ++k) {
        passed[k] = Extract(rawStream, kSlotWord3 + s + 30 * k, &raw[k], th) == ENvOk ? 1 : 0;
    }
    const Reception mergedStream = SlotStream(stream, slot.decision, slot.confidence, s);
    AllWordsPass(mergedStream, s, th, merged);
    for (int32_t k = 0; k < 8; ++k) {
        if (passed[k] && raw[k] != merged[k]) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__,
                       "word %d of the latest reception differs", k + 3);
            // A raw word that passed but differs from the merge is taken as a sign of other data
            // in the sums. Collection starts again from this reception, stored at the shift that
            // decoded.
            for (SNvBitMergeSlot& each : c->slots) ClearSlot(&each);
            Store(&slot, transitions, confidences, how + s + 26, bitCount);
            break;
        }
    }
    return false;
}

// Bit i stands for slot i: with just the second subframe decoded the mask is 1 + 4 = 5, and 0
// means the set is complete.
uint8_t Pending(const SNvBitMergeContext* c) {
    uint8_t mask = 0;
    for (int32_t i = 0; i < 3; ++i) {
        if (c->slots[i].decoded == 0) mask |= static_cast<uint8_t>(1u << i);
    }
    return mask;
}

NvStatus Assemble(void* work, SNvBitMergeContext* c, SNvPackedEphemeris* eph,
                  const SNvSpThresholds* th) {
    // Lays three SNvSubframeWords records over the caller's pad. The slots are read at shift 0
    // because decoding has already aligned them.
    std::memset(work, 0, NvNavBitsGetWorkPadSize());
    SNvSubframeWords* words = static_cast<SNvSubframeWords*>(work);
    int32_t iodes[3];
    for (int32_t sf = 0; sf < 3; ++sf) {
        const SNvBitMergeSlot& slot = c->slots[sf];
        const Reception r = SlotStream(words[sf].stream, slot.decision, slot.confidence, 0);
        if (!AllWordsPass(r, 0, th, words[sf].words)) return kNvNavBitsWordFailed;
        iodes[sf] = static_cast<int32_t>((words[sf].words[kIodeWordIndex[sf] - 1] >> 22) & 0xFFu);
    }
    // The slots may have decoded in different calls, so their IODEs must agree before anything is
    // written to eph; orbit terms from two issues do not belong together.
    if (iodes[0] != iodes[1] || iodes[1] != iodes[2]) return ESPBitMergeIodeChanged;
    for (int32_t sf = 0; sf < 3; ++sf) NvNavBitsUnpackSubframe(&words[sf], 300, sf, eph);
    eph->svId = static_cast<uint8_t>(c->svId);
    return ENvOk;
}

}  // namespace

void NvBitMergeInit(SNvBitMergeContext* context) {
    if (context == nullptr) return;
    std::memset(context, 0, sizeof(*context));
    context->iode = -1;
}

NvStatus NvBitMergeProcess(void* work, uint32_t workSize, SNvBitMergeContext* c,
                           SNvPackedEphemeris* eph, const SNvSpThresholds* th,
                           const uint8_t* transitions, const uint8_t* confidences,
                           int16_t* howOffset, int32_t span, int32_t bitCount, int32_t svId,
                           int32_t resetCount, int32_t subframe, uint8_t* pendingMask,
                           uint8_t* resetFlag) {
    // Cleared before the argument checks, so a rejected call does not leave an old flag standing.
    if (resetFlag != nullptr) *resetFlag = 0;
    if (th == nullptr || c == nullptr || eph == nullptr || transitions == nullptr ||
        confidences == nullptr || work == nullptr || workSize < NvNavBitsGetWorkPadSize() ||
        howOffset == nullptr || pendingMask == nullptr || resetFlag == nullptr || *howOffset < 0 ||
        *howOffset > bitCount || bitCount < 240 || bitCount > kNvNavStreamBits || svId < 1 ||
        svId > 32 || subframe < 0 || subframe > 2 || span < 0 || span > 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "bad arguments");
        return kNvNavBitsGeneral;
    }
    *pendingMask = Pending(c);
    const int32_t how = *howOffset;
    uint8_t* stream = static_cast<SNvSubframeWords*>(work)->stream;
    NvNavBitsPack(transitions, bitCount, stream);
    if (NvNavBitsSettlePolarity(stream, how + 30, bitCount) != ENvOk) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "polarity bits disagree");
    }
    int16_t iode = -1;
    const NvStatus check = CheckIode(Reception{stream, confidences, how, bitCount}, subframe, span,
                                     c->iode, th, &iode);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "IODE check %d (%d)", check, iode);
    // Bits of the old issue cannot be merged with the new one, so the slots are emptied before
    // this reception is stored. An undetermined IODE changes nothing here and the reception is
    // still used.
    if (check == ESPBitMergeIodeChanged) {
        ClearContext(c, false);
        std::memset(eph, 0, sizeof(*eph));
        c->svId = static_cast<int16_t>(svId);
        c->iode = iode;
        eph->svId = static_cast<uint8_t>(svId);
    } else if (check == ESPBitMergeIodeFirstSuccessful) {
        c->svId = static_cast<int16_t>(svId);
        c->iode = iode;
    }
    SNvBitMergeSlot& slot = c->slots[subframe];
    if (!Store(&slot, transitions, confidences, how + 26, bitCount)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, __func__, "reception too short to store");
        return ENvGeneralFailure;
    }
    int32_t shift = 0;
    NvStatus outcome = ESPBitMergeDecodingFail;
    // Exactly one shift must pass. None leaves the bits too weak and several leave the alignment
    // open, so both cases go on to the accumulator.
    if (DecodingShifts(stream, slot, span, how, th, &shift) == 1) {
        outcome = ESPBitMergeDecodingPassLatestLlr;
    } else {
        Accumulate(&slot);
        const int32_t found = DecodingShifts(stream, slot, span, how, th, &shift);
        if (found == 1) {
            outcome =
                Verify(stream, c, subframe, shift, th, transitions, confidences, how, bitCount)
                    ? ESPBitMergeDecodingPassLlrAccumulator
                    : ESPBitMergeDecodingFail;
        } else if (found == 0) {
            slot.decoded = 0;
        } else {
            ClearSlot(&slot);
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "subframe %d outcome %d shift %d",
               subframe + 1, outcome, shift);
    if (outcome == ESPBitMergeDecodingFail) {
        // From an empty slot with resetCount = 3, the fourth merged reception without a passing
        // shift brings count to 4 and resets the context, keeping the satellite number.
        if (slot.count > resetCount) {
            ClearContext(c, true);
            *resetFlag = 1;
        }
    } else {
        slot.decoded = 1;
        // This reception decoded alone, so older sums are dropped and the accumulator restarts
        // from it, with the signs Accumulate uses.
        if (outcome == ESPBitMergeDecodingPassLatestLlr) {
            Store(&slot, transitions, confidences, how + 26, bitCount);
            slot.count = 1;
            for (int32_t i = 0; i < kNvBitMergeEntries; ++i) {
                slot.accumulator[i] = static_cast<int16_t>(slot.decision[i] ? -slot.confidence[i]
                                                                            : slot.confidence[i]);
            }
        }
        *howOffset = static_cast<int16_t>(how + shift);
        // Moving the slot puts its word 3 back at entry 4, where the shift-0 reads below, in
        // Assemble and in NvBitMergeSentBits expect it.
        if (shift != 0) {
            // A subframe decoded earlier was aligned by its own reception's
            // shift: moving it too would break words that already passed.
            for (SNvBitMergeSlot& each : c->slots) {
                if (each.count > 0 && (&each == &slot || each.decoded == 0))
                    ShiftSlot(&each, shift);
            }
        }
        // The first check may have been undetermined; the decoded and aligned slot gives a second
        // chance to read the IODE.
        const Reception r = SlotStream(stream, slot.decision, slot.confidence, 0);
        const NvStatus again = CheckIode(r, subframe, 0, c->iode, th, &iode);
        if (again == ESPBitMergeIodeChanged) {
            for (int32_t i = 0; i < 3; ++i) {
                // The other slots were collected under the old issue; this one carries the new
                // IODE and stays.
                if (i != subframe) ClearSlot(&c->slots[i]);
            }
            std::memset(eph, 0, sizeof(*eph));
            c->iode = iode;
        } else if (again == ESPBitMergeIodeFirstSuccessful) {
            c->svId = static_cast<int16_t>(svId);
            c->iode = iode;
        }
    }
    *pendingMask = Pending(c);
    // ENvOk is also returned when this reception failed to decode, so the mask tells the caller
    // how far the set has come.
    if (*pendingMask != 0) return ENvOk;
    return Assemble(work, c, eph, th);
}

// Serves only a slot marked decoded and packs into a buffer of its own, so it needs no work pad
// and leaves the context unchanged. bits is written after the eight words have been extracted, so
// a false return leaves it untouched.
bool NvBitMergeSentBits(const SNvBitMergeContext* context, int32_t subframe,
                        uint8_t bits[kNvBitMergeSentBits]) {
    if (context == nullptr || bits == nullptr || subframe < 0 || subframe > 2) return false;
    const SNvBitMergeSlot& slot = context->slots[subframe];
    if (slot.decoded != 1) return false;
    uint8_t stream[kNvNavStreamBytes];
    NvNavBitsPack(slot.decision, kNvBitMergeEntries, stream);
    // The hand-over word ends in two 0 bits: they give the stream its sign.
    if (NvNavBitsSettlePolarity(stream, kSlotWord3, kNvBitMergeEntries) != ENvOk) return false;
    for (int32_t k = 0; k < 8; ++k) {
        uint32_t word = 0;
        if (NvNavBitsExtractWord(stream, kSlotWord3 + kNvNavWordBits * k, &word, nullptr, nullptr,
                                 false, false) != ENvOk)
            return false;
    }
    for (int32_t i = 0; i < kNvBitMergeSentBits; ++i)
        bits[i] = static_cast<uint8_t>(NvNavBitsGetBit(stream, kSlotWord3 + i));
    return true;
}
