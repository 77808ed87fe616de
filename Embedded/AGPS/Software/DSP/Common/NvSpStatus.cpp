/*
 * Turns a signal-processing status code into a fixed text by binary search in a constant table.
 * The search relies on the rows standing in strictly falling code order, and a compile-time check
 * enforces that, so a misplaced or duplicate row stops the build instead of making lookups miss.
 * The texts are string literals and nothing here is mutable, so calls share no changing state and
 * a returned pointer stays valid for the whole program.
 */
#include "NvSpStatus.h"

#include <algorithm>
#include <iterator>

namespace {

struct SpText {
    int32_t code;
    const char* text;
};

// Sorted by falling code so that the lookup can search it; the tabs and
// trailing blanks belong to the texts.
constexpr SpText kSpTexts[] = {
    {ESPErr_General, "SP ?"},
    {ESPErr_BadEphemeris, "SP Bad Ephemeris"},
    {ESPErr_BadMode, "SP Bad mode"},
    {ESPErr_ColdStartBias, "Cold start bias"},
    {ESPErr_ColdStartCHowSort, "Cold start CHow sort"},
    {ESPErr_ColdStartCorrelationFailed, "Cold start Correlation failed"},
    {ESPErr_ColdStartCHowBias, "Cold start CHow bias"},
    {ESPErr_Auto_NumFoundSats, "SP Auto_NumFoundSats"},
    {ESPErr_Auto_BitDectectFailure, "SP Auto_BitDectectFailure"},
    {ESPErr_Tracking_Starting, "SP Tracking_Starting"},
    {ESPErr_ColdStartNoSatsAfterNcfix, "Cold start No Sats after NCFix"},
    {ESPErr_Auto_BitSyncFailure, "ESPErr_Auto_BitSyncFailure"},
    {ESPErr_Auto_BitDectectFailure_phase1, "ESPErr_Auto_BitDectectFailure_phase1"},
    {ESPErr_Auto_BitDectectFailure_phase2, "ESPErr_Auto_BitDectectFailure_phase2"},
    {ESPErr_Auto_BitDecodeFailure, "ESPErr_Auto_BitDecodeFailure"},
    {ESPErr_Auto_CheckBiasFailure, "ESPErr_Auto_CheckBiasFailure"},
    {ESPErr_Auto_BiasFailure, "ESPErr_Auto_BiasFailure"},
    {ESPCHowBiasCheckFailed, "SP CHow Bias check failed"},
    {ESPCHowBadSvid, "ESPCHowBadSvid"},
    {ESPCHowBadCph2CorrPeakMatch, "ESPCHowBadCph2CorrPeakMatch"},
    {EColdStartBadData, "EColdStartBadData\t \t\t\t"},
    {EColdStartDivByZero, "EColdStartDivByZero\t\t\t\t"},
    {EColdStartERROR, "EColdStartERROR\t\t\t\t\t"},
    {EColdStartBadInput, "EColdStartBadInput\t\t\t\t"},
    {EColdStartNODetect, "EColdStartNODetect\t\t\t\t"},
    {EColdStartSTCFailed, "EColdStartSTCFailed\t\t\t\t"},
    {EColdStartSPCheckBiasFailed, "EColdStartSPCheckBiasFailed\t\t"},
    {EColdStartMillisumNot2, "EColdStartMillisumNot2\t\t\t"},
    {ESPErr_Eph_Extract_IODE_Changed_Between_Subframes,
     "ESPErr_Eph_Extract_IODE_Changed_Between_Subframes"},
    {ESPErr_Eph_Extract_SAT_Health_Bit_On, "ESPErr_Eph_Extract_SAT_Health_Bit_On"},
    {EphExtractPage_BitMerge_IODE_diff, "EphExtractPage_BitMerge_IODE_diff "},
    {ESPErr_Eph_Extract_Page_Bit_Merge, "ESPErr_Eph_Extract_Page_Bit_Merge "},
    {ESPBitMergeIodeUndetermined, "Bit Merge IODE Check: IODE Undetermined"},
    {ESPBitMergeIodeFirstSuccessful, "Bit Merge IODE Check: First Successful IODE"},
    {ESPBitMergeIodeSame, "Bit Merge IODE Check: Same IODE"},
    {ESPBitMergeIodeChanged, "Bit Merge IODE Check: IODE Changed"},
    {ESPBitMergeDecodingPass, "Bit Merge Iterative Decoding Logic: Pass"},
    {ESPBitMergeDecodingPassLatestLlr,
     "Bit Merge Iterative Decoding Logic: Pass Latest LLR (LLR+)"},
    {ESPBitMergeDecodingPassLlrAccumulator,
     "Bit Merge Iterative Decoding Logic: Pass LLR Accumulator (LLR(i))"},
    {ESPBitMergeDecodingFail, "Bit Merge Iterative Decoding Logic: Fail"},
    {ESPErr_NavFF_Time_Diff_Sats_Too_Big, "ESPErr_NavFF_Time_Diff_Sats_Too_Big"},
    {ESPErr_NavFF_Not_enough_Valid_SVs_in_Ephemeris_for_Solution,
     "ESPErr_NavFF_Not_enough_Valid_SVs_in_Ephemeris_for_Solution"},
    {ESPErr_NavFF_bitSyncDelay_M_Too_Big, "ESPErr_NavFF_bitSyncDelay_M_Too_Big"},
    {ESPErr_Second_Pass_No_Doppler_Solution, "ESPErr_Second_Pass_No_Doppler_Solution"},
    {ESPErr_Select_Best_Hypothesis_No_Solution, "ESPErr_Select_Best_Hypothesis_No_Solution"},
};

// Compares each row with the one before it. Equal codes fail as well as rising ones, so no two
// rows can claim the same code.
constexpr bool SortedByFallingCode() {
    for (size_t i = 1; i < std::size(kSpTexts); ++i) {
        if (kSpTexts[i].code >= kSpTexts[i - 1].code) return false;
    }
    return true;
}
// A new code has to be inserted by value, not appended: a row for -2100 would go between -2065 and
// -2199.
static_assert(SortedByFallingCode(), "keep the table sorted by falling code");

}  // namespace

// Codes without a row, including 0 and positive ones, get the default text, so callers need not
// check the range first.
const char* NvSpErrorText(int32_t code) {
    const auto* end = std::end(kSpTexts);
    // The comparison is turned round to match the falling order. The search passes the rows with
    // larger codes and stops at the first that is not larger: -2057 stops on its own row, -2100 on
    // the row of -2199.
    const auto* it = std::lower_bound(std::begin(kSpTexts), end, code,
                                      [](const SpText& row, int32_t c) { return row.code > c; });
    // A code below the last row leaves the iterator at the end, so that test must come before the
    // row is read. The equality test rejects neighbours such as -2199 found for -2100.
    if (it != end && it->code == code) return it->text;
    return "Unknown SP error code";
}
