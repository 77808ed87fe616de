// Status codes of the signal-processing block (-2048 to -3071) and their texts.
// Codes of the common list (NvStatus.h) keep their meaning beside these.
#pragma once

#include <cstdint>

enum ENvSpStatus : int32_t {
    ESPErr_General = -2049,
    ESPErr_BadEphemeris = -2050,
    ESPErr_BadMode = -2051,
    ESPErr_ColdStartBias = -2052,
    ESPErr_ColdStartCHowSort = -2053,
    ESPErr_ColdStartCorrelationFailed = -2054,
    ESPErr_ColdStartCHowBias = -2055,
    ESPErr_Auto_NumFoundSats = -2056,
    ESPErr_Auto_BitDectectFailure = -2057,
    ESPErr_Tracking_Starting = -2058,
    ESPErr_ColdStartNoSatsAfterNcfix = -2059,
    ESPErr_Auto_BitSyncFailure = -2060,
    ESPErr_Auto_BitDectectFailure_phase1 = -2061,
    ESPErr_Auto_BitDectectFailure_phase2 = -2062,
    ESPErr_Auto_BitDecodeFailure = -2063,
    ESPErr_Auto_CheckBiasFailure = -2064,
    ESPErr_Auto_BiasFailure = -2065,
    ESPCHowBiasCheckFailed = -2199,
    ESPCHowBadSvid = -2200,
    ESPCHowBadCph2CorrPeakMatch = -2201,
    EColdStartBadData = -2449,
    EColdStartDivByZero = -2450,
    EColdStartERROR = -2451,
    EColdStartBadInput = -2452,
    EColdStartNODetect = -2453,
    EColdStartSTCFailed = -2454,
    EColdStartSPCheckBiasFailed = -2455,
    EColdStartMillisumNot2 = -2456,
    ESPErr_Eph_Extract_IODE_Changed_Between_Subframes = -2549,
    ESPErr_Eph_Extract_SAT_Health_Bit_On = -2550,
    EphExtractPage_BitMerge_IODE_diff = -2551,
    ESPErr_Eph_Extract_Page_Bit_Merge = -2552,
    ESPBitMergeIodeUndetermined = -2560,
    ESPBitMergeIodeFirstSuccessful = -2561,
    ESPBitMergeIodeSame = -2562,
    ESPBitMergeIodeChanged = -2563,
    ESPBitMergeDecodingPass = -2564,
    ESPBitMergeDecodingPassLatestLlr = -2565,
    ESPBitMergeDecodingPassLlrAccumulator = -2566,
    ESPBitMergeDecodingFail = -2567,
    ESPErr_NavFF_Time_Diff_Sats_Too_Big = -2599,
    ESPErr_NavFF_Not_enough_Valid_SVs_in_Ephemeris_for_Solution = -2600,
    ESPErr_NavFF_bitSyncDelay_M_Too_Big = -2601,
    ESPErr_Second_Pass_No_Doppler_Solution = -2602,
    ESPErr_Select_Best_Hypothesis_No_Solution = -2603,
};

// Text of a code of the block; "Unknown SP error code" for any other code.
// Never null; safe from any thread at any time.
const char* NvSpErrorText(int32_t code);
