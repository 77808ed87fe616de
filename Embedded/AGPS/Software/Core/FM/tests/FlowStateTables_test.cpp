// Every jump of the flows' state tables, by the names of the rows it leaves
// and lands on: a row inserted into a table must leave each jump where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "NvStateMachine.h"
#include "NvStatus.h"

// These declarations stand outside the unnamed namespace because inside it they would have
// internal linkage and could not refer to the tables defined in other translation units. The notes
// below follow the jumps that kJumps expects. In this machine SendNcfixToProcess goes to the
// terminate row whatever its result, and a guard refusal is the one listed way from it to
// UpdateNcfixProcess.
extern const SNvStateMachine ProcessBlockSM;
// Two rows repeat themselves here. ProcessBlockSM jumps back to itself on ok until its guard
// refuses and sends control to AidedDummy; WaitForNcfix does the same until its guard leads to
// AidedSnapSMTerminate. The guards are what bounds both loops when nothing fails or aborts.
extern const SNvStateMachine AidedSnapSM;
// A loop of two rows: ok from WaitForNcfix returns to UpdateSatellitesList, so the list is brought
// up to date before each new wait. The guard on UpdateSatellitesList or an abort of the wait ends
// it.
extern const SNvStateMachine WaitForSatellitesSM;
extern const SNvStateMachine AcsVerifyHowSM;
// The two guards differ in weight: a refusal at CheckHowCorrelation ends the machine, while one at
// AcsBitSync moves on to AcsVerifyHowSM.
extern const SNvStateMachine CorrelateHowSM;
// CorrelateHowSM is repeated after failure as well as after ok, so one failed correlation does not
// stop the search. The loop ends through its guard, which goes on to UpdateCorrelationFlags, or
// through an abort, which skips that update.
extern const SNvStateMachine FindCorrelationSM;
// A failure in any of the four listed steps lands on HandleHardwareRecovery, so the later steps do
// not run on a snap that was not obtained.
extern const SNvStateMachine RangeDopplerSolutionSM;
// The same four steps as in RangeDopplerSolutionSM, prepare, request, wait and compute, but a
// failure lands on this machine's own terminate row and not on a recovery row. Keep that
// difference when copying rows between the two.
extern const SNvStateMachine CompressSolutionSM;
// Failures are sorted by kind. Initialization and AidedSnapSM fail into HandleHardwareRecovery,
// while FindCorrelationSM and HowVerification fail into CheckVerifyAiding, so the flow goes on.
// RangeDopplerSolutionSM repeats itself on failure, and its guard is the listed way out of that
// loop, to CheckVerifyHypo. CompressSolutionSM jumps over what lies before the terminate row when
// it succeeds.
extern const SNvStateMachine AidedColdStart;
// AidingWhileTracking is started again after ok and after an ordinary failure. ENvFatalError
// therefore needs its own transition: it is the one result listed that leaves the loop, next to
// the guard. No other machine in kJumps uses "fatal".
extern const SNvStateMachine FmAidingWhileTrackingMode;
// ChooseTrackingSnapType works as a switch with four guards, whose targets are HandleEphSF,
// HandleAlmanacSF, DownloadTlm and Ncfix. The first three then go to HandleHardwareRecovery on ok
// and on failure, which keeps one branch from running on into the next. SingleTrack leaves for the
// terminate row instead.
extern const SNvStateMachine AidingWhileTracking;
// ProcessEphBlock repeats on ok, once per block, until its guard refuses and control passes to
// ProcessJobs. A failure inside the loop goes straight to TempTermination, so ProcessJobs is not
// reached with an incomplete run of blocks.
extern const SNvStateMachine HandleEphSF;
// Built like HandleEphSF with ProcessAlmanacBlock as the repeated row. It has no UpdateBias jump
// in the list, so the two tables cannot share one set of expectations.
extern const SNvStateMachine HandleAlmanacSF;
// The same block loop again, here around ProcessTlmBlocks, with ProcessTlmJob after it. UpdateBias
// is listed with a failure jump, as in HandleEphSF.
extern const SNvStateMachine DownloadTlm;
// This machine has no repeated row. Its DisableBiasNavSolution guard lands on FmServiceSnapWait,
// where the three machines before it land on DummyState, and a refused CheckSnapHoldupTime goes on
// to NCFixCreateReqSatsList and does not end the machine.
extern const SNvStateMachine Ncfix;
// The target of a failure depends on how far the block got. Up to CheckSnapHoldupTime it ends in
// TempTermination; from ProcessForSatellitesWithoutEphemeris on it goes to
// PredictNextBlockSnapTime, so a block that yields nothing still leads to the prediction for the
// next one.
extern const SNvStateMachine ProcessEphBlock;
// Follows the split of ProcessEphBlock: snap failures terminate, while failures of
// AWTDetectSatellites or SaveCodePhase still reach PredictNextBlockSnapTime.
extern const SNvStateMachine ProcessAlmanacBlock;
// Differs from ProcessAlmanacBlock in its save row, SaveCodePhaseForTlm. Since the row name is
// part of the compared text, swapping the two save rows would be reported.
extern const SNvStateMachine ProcessTlmBlocks;
// kJumps has no entry for this machine, which means that its table is expected to hold neither
// guards with targets nor transitions. It is walked all the same, so the first jump added to it
// shows up in the report as not listed.
extern const SNvStateMachine ProcessForSatellitesWithoutEphemeris;
// Two refusals here only shorten the path: EphemerisBitsVerification passes to DummyState and
// FilterByElevation to NavSolution. A failed detection does end the machine, at TempTermination,
// so no solution is attempted without it.
extern const SNvStateMachine ProcessAndNavSolution;
// The guards chain the operating modes: Tracking refused leads to HotStartSM, and HotStartSM
// refused leads to ColdStart. Once SignalTestSM or one of these modes has run, ok and failure both
// go to HandleHardwareRecovery, so the next mode is not entered by falling through. Aborted goes
// to AutomaticSMTerminate and bypasses recovery.
extern const SNvStateMachine AutomaticModeSM;
// WarmStart falls back to AidedColdStart when refused or failed. AidedColdStart then makes a
// distinction: a refusal leads to AutonomousNew, a failure to VerifiyConditions, from where all
// listed jumps end in ColdStartTermination. AutonomousNew is retried on failure and is left on ok,
// on an abort or by its guard.
extern const SNvStateMachine ColdStart;
extern const SNvStateMachine VerifiyConditions;
// Both jumps are guard refusals, so each save can be left out on its own: without
// SaveMeasureHistory control still reaches SaveBestSnapResults, and without that it reaches the
// termination row.
extern const SNvStateMachine SaveSnapResultsSM;
// The guard on the nested SaveSnapResultsSM shares its target, HandleHardwareRecovery, with the
// four failures. Skipping the save therefore takes the same exit as a failed snap.
extern const SNvStateMachine CSTrackSatellitesSM;
// DownloadBlockDetect treats its results differently: aborted ends the block, but failure goes on
// to DownloadBlockSaveCodePhase. A block without a detection thus still gets its code phase step.
extern const SNvStateMachine DownloadBlockSM;
// DownloadBlockSM repeats on ok and on failure alike, so a bad block does not end the subframe.
// Its guard is the listed way out and leads to DownloadSubFrameProcessJobs.
extern const SNvStateMachine DownloadSubFrameSM;
extern const SNvStateMachine SearchMoreSatellitesSM;
// CSTrackSatellitesSM carries three guards, and two of them share the target DownloadSubFrameSM.
// That is why kJumps holds this line twice; removing one copy as a duplicate would make the test
// fail, because copies are counted.
extern const SNvStateMachine DownloadDataSM;
// Aborted and failure are listed separately although both lead to RawAidingFilesSave, so the files
// are saved after either result.
extern const SNvStateMachine PositionSyncSM;
extern const SNvStateMachine FindHowBlockDataSM;
// The one machine in kJumps that uses "timeout". FindHowBlockDataSM is repeated on ok and on
// failure, so the timeout needs its own transition to reach StateMachineTermination; the guard
// leaves the loop for HandleHardwareRecovery.
extern const SNvStateMachine FindHowSM;
// RefreshSatellites and RefreshSatellitesSM are two different rows here: the first is an ordinary
// row with a guard that leads to WaitForResults, the second goes by the name of the nested
// machine. Confusing them in kJumps gives one lost and one unlisted jump.
extern const SNvStateMachine SearchSatellitesSM;
// The failures divide at the snap wait. Up to FmServiceSnapWait they go to HandleHardwareRecovery;
// building the satellite list or sending the job comes after it and fails into
// FindingSatellitesSMTerminate, without the recovery row.
extern const SNvStateMachine SnapProcessSM;
extern const SNvStateMachine RefreshSatellitesSM;
// VerificationSnapProcessSM repeats on ok alone. A failure goes to HandleHardwareRecovery, unlike
// the loops that carry on after one, and the guard leads to CheckResults.
extern const SNvStateMachine SatellitesVerificationSM;
// A refused DetectSatellitesPrepareSnap goes to WaitForResults and so passes over the request and
// the sending of a new snap. A failure of the same row goes to the terminate row instead.
extern const SNvStateMachine VerificationSnapProcessSM;
// Has no entries in kJumps, so no jump is expected in its table. The guard that bypasses it for
// FindHowSM belongs to AutonomousNew.
extern const SNvStateMachine SendTimeSyncNcfixSM;
// SearchSatellitesSM and DownloadDataSM repeat on ok and on failure, so their guards decide when
// the search and the download are over; DownloadDataSM can also be left by an abort. SnapProcessSM
// is a row here as well as in SearchSatellitesSM, and Walk lists its inner jumps once, while the
// jumps on the two rows that hold it are listed under each parent.
extern const SNvStateMachine AutonomousNew;
// Another machine without listed jumps; the failure transition to HandleHardwareRecovery sits on
// the row that holds it in AutonomousNew.
extern const SNvStateMachine SendJobsToProcessSM;
extern const SNvStateMachine CalculateTimeDecodingSM;
// CalculateTimeDecodingSM is repeated whether it succeeds or fails, so one decoding that does not
// work out leaves the others their turn. AnalyzeTimeResults is reached through the guard.
extern const SNvStateMachine CalculateTimeSM;
// The failure jump of HotStartPrepareMultipuleSnap is listed twice because two equal jumps are
// expected in the table. A failed HotStartInitilize goes to HotStartNavSolution and not to
// recovery. HandleLowQualitySolutionSM repeats on failure until its guard refuses.
extern const SNvStateMachine HotStartSM;
extern const SNvStateMachine HandleLowQualitySolutionSM;
// DetectAutonomousSatellitesSM is a row of this machine and has neither a declaration nor a place
// in kMachines. Its jumps are found because Walk descends into nested rows, so kJumps must list
// them under its own name.
extern const SNvStateMachine FindSatellitesSM;
extern const SNvStateMachine TrackSatellitesHandleBlockSM;
extern const SNvStateMachine TrackSatellitesSM;
// HandleHardwareRecovery leads back to SignalTestInitilize on ok and on failure, so the whole test
// starts over; an abort ends it. Within a pass, TrackSatellitesSM repeats for as long as it
// returns ok and nothing refuses it.
extern const SNvStateMachine SignalTestSM;
// TrackLoop repeats on ok, and one failure is enough to end tracking, in contrast to the loops in
// AutonomousNew that carry on after a failure.
extern const SNvStateMachine Tracking;
// VerifyHowSM decides whether SingleTrack runs: its guard refusing leads there, while ok goes
// straight to TrackingLoopTerminate. A refusal of FmAidingWhileTrackingMode leads to
// AdvanceDebugFileName, the start of the ordinary snap path.
extern const SNvStateMachine TrackLoop;
// Most optional steps are chained by guards, each refusal landing on the next check:
// SwitchSensitivity, FirstCoherentSnapSanity, EphemerisBitsVerification, FilterByElevation.
// SingleTrackNavSolution has two guard entries with different targets, FmServiceSnapWait and
// SingleTrackCheckCriteria, and both must stay listed.
extern const SNvStateMachine SingleTrack;
extern const SNvStateMachine VerifyHowSM;
// Stricter than ProcessEphBlock: a failed detection or a failed VHSaveCodePhase ends the block at
// its terminate row. PredictNextBlockSnapTime is the target of the refused
// VHProcessAndNavSolution, not of a failure.
extern const SNvStateMachine ProcessVHBlockSM;
extern const SNvStateMachine VHProcessAndNavSolution;

namespace {

// The starting points of the walk. Order does not matter, since the collected jumps are sorted,
// and a machine that is also nested in another is still listed once. A new machine that no walked
// table nests has to be added here, with an extern declaration above, or its jumps are not
// compared at all.
const SNvStateMachine* const kMachines[] = {
    &ProcessBlockSM, &AidedSnapSM, &WaitForSatellitesSM, &AcsVerifyHowSM, &CorrelateHowSM, &FindCorrelationSM,
    &RangeDopplerSolutionSM, &CompressSolutionSM, &AidedColdStart, &FmAidingWhileTrackingMode, &AidingWhileTracking,
    &HandleEphSF, &HandleAlmanacSF, &DownloadTlm, &Ncfix, &ProcessEphBlock, &ProcessAlmanacBlock, &ProcessTlmBlocks,
    &ProcessForSatellitesWithoutEphemeris, &ProcessAndNavSolution, &AutomaticModeSM, &ColdStart, &VerifiyConditions,
    &SaveSnapResultsSM, &CSTrackSatellitesSM, &DownloadBlockSM, &DownloadSubFrameSM, &SearchMoreSatellitesSM,
    &DownloadDataSM, &PositionSyncSM, &FindHowBlockDataSM, &FindHowSM, &SearchSatellitesSM, &SnapProcessSM,
    &RefreshSatellitesSM, &SatellitesVerificationSM, &VerificationSnapProcessSM, &SendTimeSyncNcfixSM,
    &AutonomousNew, &SendJobsToProcessSM, &CalculateTimeDecodingSM, &CalculateTimeSM, &HotStartSM,
    &HandleLowQualitySolutionSM, &FindSatellitesSM, &TrackSatellitesHandleBlockSM,
    &TrackSatellitesSM, &SignalTestSM, &Tracking, &TrackLoop, &SingleTrack, &VerifyHowSM, &ProcessVHBlockSM,
    &VHProcessAndNavSolution,
};

// Machine, row, what makes the jump (a guard refusing, or a result: ok is any
// result >= 0, failure any negative one), row landed on ("end" leaves the
// machine, "skip" passes over the row).
const char* const kJumps[][4] = {
    {"ProcessBlockSM", "SingleBlockWait", "failure", "ProcessBlockSMTerminate"},
    {"ProcessBlockSM", "SendNcfixToProcess", "guard", "UpdateNcfixProcess"},
    {"ProcessBlockSM", "SendNcfixToProcess", "failure", "ProcessBlockSMTerminate"},
    {"ProcessBlockSM", "SendNcfixToProcess", "ok", "ProcessBlockSMTerminate"},
    {"ProcessBlockSM", "SendNcfixToProcess", "aborted", "ProcessBlockSMTerminate"},
    {"AidedSnapSM", "AidedPrepareSnap", "failure", "AidedSnapSMTerminate"},
    {"AidedSnapSM", "RequestNoneTrackingSnap", "failure", "AidedSnapSMTerminate"},
    {"AidedSnapSM", "ProcessBlockSM", "guard", "AidedDummy"},
    {"AidedSnapSM", "ProcessBlockSM", "ok", "ProcessBlockSM"},
    {"AidedSnapSM", "ProcessBlockSM", "failure", "AidedSnapSMTerminate"},
    {"AidedSnapSM", "ProcessBlockSM", "aborted", "AidedSnapSMTerminate"},
    {"AidedSnapSM", "WaitForNcfix", "guard", "AidedSnapSMTerminate"},
    {"AidedSnapSM", "WaitForNcfix", "ok", "WaitForNcfix"},
    {"AidedSnapSM", "WaitForNcfix", "aborted", "AidedSnapSMTerminate"},
    {"WaitForSatellitesSM", "UpdateSatellitesList", "guard", "Terminate"},
    {"WaitForSatellitesSM", "WaitForNcfix", "ok", "UpdateSatellitesList"},
    {"WaitForSatellitesSM", "WaitForNcfix", "aborted", "Terminate"},
    {"AcsVerifyHowSM", "AcsCopyTheBits", "failure", "Terminate"},
    {"CorrelateHowSM", "CheckHowCorrelation", "guard", "Terminate"},
    {"CorrelateHowSM", "AcsBitSync", "guard", "AcsVerifyHowSM"},
    {"FindCorrelationSM", "CorrelateHowSM", "guard", "UpdateCorrelationFlags"},
    {"FindCorrelationSM", "CorrelateHowSM", "failure", "CorrelateHowSM"},
    {"FindCorrelationSM", "CorrelateHowSM", "ok", "CorrelateHowSM"},
    {"FindCorrelationSM", "CorrelateHowSM", "aborted", "FindCorrelationSMTerminate"},
    {"FindCorrelationSM", "UpdateCorrelationFlags", "aborted", "FindCorrelationSMTerminate"},
    {"FindCorrelationSM", "AidedUpdateBias", "guard", "FindCorrelationSMTerminate"},
    {"RangeDopplerSolutionSM", "RangeDopplerSolutionPrepareSnap", "failure", "HandleHardwareRecovery"},
    {"RangeDopplerSolutionSM", "RangeDopplerSolutionRequestSnap", "failure", "HandleHardwareRecovery"},
    {"RangeDopplerSolutionSM", "FmServiceSnapWait", "failure", "HandleHardwareRecovery"},
    {"RangeDopplerSolutionSM", "RangeDopplerSolutionDoStcNc", "failure", "HandleHardwareRecovery"},
    {"CompressSolutionSM", "CompressSolutionPrepareSnap", "failure", "CompressSolutionTerminate"},
    {"CompressSolutionSM", "CompressSolutionRequestSnap", "failure", "CompressSolutionTerminate"},
    {"CompressSolutionSM", "FmServiceSnapWait", "failure", "CompressSolutionTerminate"},
    {"CompressSolutionSM", "CompressSolutionDoStcNc", "failure", "CompressSolutionTerminate"},
    {"AidedColdStart", "AidedColdStartInitialize", "failure", "HandleHardwareRecovery"},
    {"AidedColdStart", "AidedSnapSM", "failure", "HandleHardwareRecovery"},
    {"AidedColdStart", "FindCorrelationSM", "guard", "CheckVerifyAiding"},
    {"AidedColdStart", "FindCorrelationSM", "failure", "CheckVerifyAiding"},
    {"AidedColdStart", "HowVerification", "failure", "CheckVerifyAiding"},
    {"AidedColdStart", "WaitForSatellitesSM", "guard", "InitialPosition"},
    {"AidedColdStart", "InitialPosition", "guard", "AidedDummy"},
    {"AidedColdStart", "InitialPosition", "failure", "CheckVerifyHypo"},
    {"AidedColdStart", "RangeDopplerSolutionSM", "guard", "CheckVerifyHypo"},
    {"AidedColdStart", "RangeDopplerSolutionSM", "failure", "RangeDopplerSolutionSM"},
    {"AidedColdStart", "CompressSolutionSM", "ok", "AidedColdStartTerminate"},
    {"FmAidingWhileTrackingMode", "AidingWhileTrackingInitilize", "failure", "AidingWhileTrackingLoopTermination"},
    {"FmAidingWhileTrackingMode", "AidingWhileTracking", "guard", "AidingWhileTrackingLoopTermination"},
    {"FmAidingWhileTrackingMode", "AidingWhileTracking", "fatal", "AidingWhileTrackingLoopTermination"},
    {"FmAidingWhileTrackingMode", "AidingWhileTracking", "ok", "AidingWhileTracking"},
    {"FmAidingWhileTrackingMode", "AidingWhileTracking", "failure", "AidingWhileTracking"},
    {"AidingWhileTracking", "PrepareFlags", "failure", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "CalculateMultiSnapsTime", "failure", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "ChooseTrackingSnapType", "guard", "HandleEphSF"},
    {"AidingWhileTracking", "ChooseTrackingSnapType", "guard", "HandleAlmanacSF"},
    {"AidingWhileTracking", "ChooseTrackingSnapType", "guard", "DownloadTlm"},
    {"AidingWhileTracking", "ChooseTrackingSnapType", "guard", "Ncfix"},
    {"AidingWhileTracking", "SingleTrack", "ok", "AidingWhileTrackingTerminate"},
    {"AidingWhileTracking", "SingleTrack", "failure", "AidingWhileTrackingTerminate"},
    {"AidingWhileTracking", "HandleEphSF", "ok", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "HandleEphSF", "failure", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "HandleAlmanacSF", "ok", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "HandleAlmanacSF", "failure", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "DownloadTlm", "ok", "HandleHardwareRecovery"},
    {"AidingWhileTracking", "DownloadTlm", "failure", "HandleHardwareRecovery"},
    {"HandleEphSF", "PrepareSnap", "failure", "TempTermination"},
    {"HandleEphSF", "RequestSnap", "failure", "TempTermination"},
    {"HandleEphSF", "DisableBiasNavSolution", "guard", "DummyState"},
    {"HandleEphSF", "ProcessEphBlock", "guard", "ProcessJobs"},
    {"HandleEphSF", "ProcessEphBlock", "failure", "TempTermination"},
    {"HandleEphSF", "ProcessEphBlock", "ok", "ProcessEphBlock"},
    {"HandleEphSF", "ProcessJobs", "failure", "TempTermination"},
    {"HandleEphSF", "UpdateBias", "failure", "TempTermination"},
    {"HandleEphSF", "SwitchSensitivity", "guard", "TempTermination"},
    {"HandleAlmanacSF", "PrepareSnap", "failure", "TempTermination"},
    {"HandleAlmanacSF", "RequestSnap", "failure", "TempTermination"},
    {"HandleAlmanacSF", "DisableBiasNavSolution", "guard", "DummyState"},
    {"HandleAlmanacSF", "ProcessAlmanacBlock", "guard", "ProcessJobs"},
    {"HandleAlmanacSF", "ProcessAlmanacBlock", "failure", "TempTermination"},
    {"HandleAlmanacSF", "ProcessAlmanacBlock", "ok", "ProcessAlmanacBlock"},
    {"HandleAlmanacSF", "ProcessJobs", "failure", "TempTermination"},
    {"HandleAlmanacSF", "SwitchSensitivity", "guard", "TempTermination"},
    {"DownloadTlm", "DownloadTlmPrepareSnap", "failure", "TempTermination"},
    {"DownloadTlm", "RequestSnapOnHow", "failure", "TempTermination"},
    {"DownloadTlm", "DisableBiasNavSolution", "guard", "DummyState"},
    {"DownloadTlm", "ProcessTlmBlocks", "guard", "ProcessTlmJob"},
    {"DownloadTlm", "ProcessTlmBlocks", "failure", "TempTermination"},
    {"DownloadTlm", "ProcessTlmBlocks", "ok", "ProcessTlmBlocks"},
    {"DownloadTlm", "ProcessTlmJob", "failure", "TempTermination"},
    {"DownloadTlm", "UpdateBias", "failure", "TempTermination"},
    {"DownloadTlm", "SwitchSensitivity", "guard", "TempTermination"},
    {"Ncfix", "CreateReqSatsList", "failure", "TempTermination"},
    {"Ncfix", "NCFixPrepareSnap", "failure", "TempTermination"},
    {"Ncfix", "RequestNcfixSnap", "failure", "TempTermination"},
    {"Ncfix", "DisableBiasNavSolution", "guard", "FmServiceSnapWait"},
    {"Ncfix", "FmServiceSnapWait", "failure", "TempTermination"},
    {"Ncfix", "CheckSnapHoldupTime", "guard", "NCFixCreateReqSatsList"},
    {"Ncfix", "CheckSnapHoldupTime", "failure", "TempTermination"},
    {"Ncfix", "NCFixCreateReqSatsList", "failure", "TempTermination"},
    {"ProcessEphBlock", "SnapWait", "failure", "TempTermination"},
    {"ProcessEphBlock", "CheckSnapHoldupTime", "guard", "ProcessForSatellitesWithoutEphemeris"},
    {"ProcessEphBlock", "CheckSnapHoldupTime", "failure", "TempTermination"},
    {"ProcessEphBlock", "ProcessForSatellitesWithoutEphemeris", "failure", "PredictNextBlockSnapTime"},
    {"ProcessEphBlock", "ProcessAndNavSolution", "guard", "PredictNextBlockSnapTime"},
    {"ProcessAlmanacBlock", "SnapWait", "failure", "TempTermination"},
    {"ProcessAlmanacBlock", "CheckSnapHoldupTime", "guard", "AWTDetectSatellites"},
    {"ProcessAlmanacBlock", "CheckSnapHoldupTime", "failure", "TempTermination"},
    {"ProcessAlmanacBlock", "AWTDetectSatellites", "failure", "PredictNextBlockSnapTime"},
    {"ProcessAlmanacBlock", "SaveCodePhase", "failure", "PredictNextBlockSnapTime"},
    {"ProcessAlmanacBlock", "ProcessAndNavSolution", "guard", "PredictNextBlockSnapTime"},
    {"ProcessTlmBlocks", "SnapWait", "failure", "TempTermination"},
    {"ProcessTlmBlocks", "CheckSnapHoldupTime", "guard", "AWTDetectSatellites"},
    {"ProcessTlmBlocks", "CheckSnapHoldupTime", "failure", "TempTermination"},
    {"ProcessTlmBlocks", "AWTDetectSatellites", "failure", "PredictNextBlockSnapTime"},
    {"ProcessTlmBlocks", "SaveCodePhaseForTlm", "failure", "PredictNextBlockSnapTime"},
    {"ProcessTlmBlocks", "ProcessAndNavSolution", "guard", "PredictNextBlockSnapTime"},
    {"ProcessAndNavSolution", "DetectSatellitesForNavSolution", "failure", "TempTermination"},
    {"ProcessAndNavSolution", "EphemerisBitsVerification", "guard", "DummyState"},
    {"ProcessAndNavSolution", "FilterByElevation", "guard", "NavSolution"},
    {"ProcessAndNavSolution", "SwitchSensitivity", "guard", "TempTermination"},
    {"AutomaticModeSM", "AutomaticSMStartup", "failure", "TempTermination"},
    {"AutomaticModeSM", "GoToStandby", "guard", "AutomaticSMInit"},
    {"AutomaticModeSM", "GoToStandby", "failure", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "GoToStandby", "ok", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "AutomaticSMInit", "failure", "TempTermination"},
    {"AutomaticModeSM", "SignalTestSM", "guard", "UpdateAidingInfo"},
    {"AutomaticModeSM", "SignalTestSM", "aborted", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "SignalTestSM", "failure", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "SignalTestSM", "ok", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "UpdateAidingInfo", "failure", "TempTermination"},
    {"AutomaticModeSM", "Tracking", "guard", "HotStartSM"},
    {"AutomaticModeSM", "Tracking", "aborted", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "Tracking", "failure", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "Tracking", "ok", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "HotStartSM", "guard", "ColdStart"},
    {"AutomaticModeSM", "HotStartSM", "aborted", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "HotStartSM", "failure", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "HotStartSM", "ok", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "ColdStart", "aborted", "AutomaticSMTerminate"},
    {"AutomaticModeSM", "ColdStart", "failure", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "ColdStart", "ok", "HandleHardwareRecovery"},
    {"AutomaticModeSM", "AutomaticSMTerminate", "failure", "TempTermination"},
    {"ColdStart", "WarmStart", "guard", "AidedColdStart"},
    {"ColdStart", "WarmStart", "ok", "ColdStartTermination"},
    {"ColdStart", "WarmStart", "failure", "AidedColdStart"},
    {"ColdStart", "AidedColdStart", "guard", "AutonomousNew"},
    {"ColdStart", "AidedColdStart", "ok", "ColdStartTermination"},
    {"ColdStart", "AidedColdStart", "failure", "VerifiyConditions"},
    {"ColdStart", "VerifiyConditions", "guard", "ColdStartTermination"},
    {"ColdStart", "VerifiyConditions", "ok", "ColdStartTermination"},
    {"ColdStart", "VerifiyConditions", "failure", "ColdStartTermination"},
    {"ColdStart", "AutonomousNew", "guard", "ColdStartTermination"},
    {"ColdStart", "AutonomousNew", "aborted", "ColdStartTermination"},
    {"ColdStart", "AutonomousNew", "failure", "AutonomousNew"},
    {"ColdStart", "AutonomousNew", "ok", "ColdStartTermination"},
    {"VerifiyConditions", "VerifiyConditionsInitilize", "failure", "VerifyConditionsTerminate"},
    {"VerifiyConditions", "RequestNoneTrackingSnap", "failure", "VerifyConditionsTerminate"},
    {"VerifiyConditions", "FmServiceSnapWait", "failure", "VerifyConditionsTerminate"},
    {"VerifiyConditions", "VerifyConditionsSendJobToProcess", "failure", "VerifyConditionsTerminate"},
    {"SaveSnapResultsSM", "SaveMeasureHistory", "guard", "SaveBestSnapResults"},
    {"SaveSnapResultsSM", "SaveBestSnapResults", "guard", "StateMachineTermination"},
    {"CSTrackSatellitesSM", "CSTrackSatellitesPrepareSnap", "failure", "HandleHardwareRecovery"},
    {"CSTrackSatellitesSM", "TrackSatellitesRequestSnap", "failure", "HandleHardwareRecovery"},
    {"CSTrackSatellitesSM", "CSTrackSatellitesSnapWait", "failure", "HandleHardwareRecovery"},
    {"CSTrackSatellitesSM", "TrackSatellitesDetect", "failure", "HandleHardwareRecovery"},
    {"CSTrackSatellitesSM", "SaveSnapResultsSM", "guard", "HandleHardwareRecovery"},
    {"DownloadBlockSM", "DownloadBlockSnapWait", "failure", "StateMachineTermination"},
    {"DownloadBlockSM", "DownloadBlockDetect", "aborted", "StateMachineTermination"},
    {"DownloadBlockSM", "DownloadBlockDetect", "failure", "DownloadBlockSaveCodePhase"},
    {"DownloadBlockSM", "DetectSatellitesForFirstFixSolution", "guard", "StateMachineTermination"},
    {"DownloadBlockSM", "DetectSatellitesForFirstFixSolution", "failure", "StateMachineTermination"},
    {"DownloadBlockSM", "SaveSnapResultsSM", "guard", "StateMachineTermination"},
    {"DownloadSubFrameSM", "DownloadSubFramePrepareSnap", "failure", "DownloadSubFrameTermination"},
    {"DownloadSubFrameSM", "DownloadSubFrameRequestSnap", "failure", "DownloadSubFrameTermination"},
    {"DownloadSubFrameSM", "DownloadBlockSM", "guard", "DownloadSubFrameProcessJobs"},
    {"DownloadSubFrameSM", "DownloadBlockSM", "ok", "DownloadBlockSM"},
    {"DownloadSubFrameSM", "DownloadBlockSM", "failure", "DownloadBlockSM"},
    {"DownloadSubFrameSM", "SendInitialPositionJob", "guard", "DownloadSubFrameTermination"},
    {"SearchMoreSatellitesSM", "SatellitesSearchInitialize", "failure", "HandleHardwareRecovery"},
    {"SearchMoreSatellitesSM", "SearchMoreSatellitesPrepareSnap", "failure", "HandleHardwareRecovery"},
    {"SearchMoreSatellitesSM", "SearchMoreSatellitesRequestSnap", "failure", "HandleHardwareRecovery"},
    {"SearchMoreSatellitesSM", "FmServiceSnapWait", "failure", "HandleHardwareRecovery"},
    {"DownloadDataSM", "DownloadDataPrepareFlags", "aborted", "DownloadDataSMTermination"},
    {"DownloadDataSM", "DownloadDataCalculateMultiSnapsTime", "failure", "HandleHardwareRecovery"},
    {"DownloadDataSM", "CSTrackSatellitesSM", "guard", "DownloadSubFrameSM"},
    {"DownloadDataSM", "CSTrackSatellitesSM", "guard", "SearchMoreSatellitesSM"},
    {"DownloadDataSM", "CSTrackSatellitesSM", "guard", "DownloadSubFrameSM"},
    {"DownloadDataSM", "CSTrackSatellitesSM", "ok", "HandleHardwareRecovery"},
    {"DownloadDataSM", "CSTrackSatellitesSM", "failure", "HandleHardwareRecovery"},
    {"DownloadDataSM", "DownloadSubFrameSM", "ok", "HandleHardwareRecovery"},
    {"DownloadDataSM", "DownloadSubFrameSM", "failure", "HandleHardwareRecovery"},
    {"DownloadDataSM", "SearchMoreSatellitesSM", "failure", "HandleHardwareRecovery"},
    {"PositionSyncSM", "UpdateClockBiasFineSync", "aborted", "RawAidingFilesSave"},
    {"PositionSyncSM", "UpdateClockBiasFineSync", "failure", "RawAidingFilesSave"},
    {"FindHowBlockDataSM", "FmWaitBlockCompletion", "failure", "FindHowBlockDataSMTerminate"},
    {"FindHowBlockDataSM", "FindHowDetectSatellites", "failure", "FindHowBlockDataSMTerminate"},
    {"FindHowBlockDataSM", "SaveCodePhaseFromBlock", "failure", "FindHowBlockDataSMTerminate"},
    {"FindHowBlockDataSM", "SendDetectHowJob", "guard", "DetectSatellitesForFirstFixSolution"},
    {"FindHowBlockDataSM", "DetectSatellitesForFirstFixSolution", "guard", "FindHowBlockDataSMTerminate"},
    {"FindHowBlockDataSM", "DetectSatellitesForFirstFixSolution", "failure", "FindHowBlockDataSMTerminate"},
    {"FindHowBlockDataSM", "SaveBestSnapResults", "guard", "FindHowBlockDataSMTerminate"},
    {"FindHowSM", "RequestNoneTrackingSnap", "failure", "StateMachineTermination"},
    {"FindHowSM", "FindHowBlockDataSM", "guard", "HandleHardwareRecovery"},
    {"FindHowSM", "FindHowBlockDataSM", "timeout", "StateMachineTermination"},
    {"FindHowSM", "FindHowBlockDataSM", "ok", "FindHowBlockDataSM"},
    {"FindHowSM", "FindHowBlockDataSM", "failure", "FindHowBlockDataSM"},
    {"SearchSatellitesSM", "SnapProcessSM", "guard", "RefreshSatellites"},
    {"SearchSatellitesSM", "SnapProcessSM", "failure", "HandleHardwareRecovery"},
    {"SearchSatellitesSM", "RefreshSatellites", "guard", "WaitForResults"},
    {"SearchSatellitesSM", "RefreshSatellitesSM", "failure", "HandleHardwareRecovery"},
    {"SnapProcessSM", "SatellitesSearchInitialize", "failure", "HandleHardwareRecovery"},
    {"SnapProcessSM", "SearchSatellitesPrepareSnap", "failure", "HandleHardwareRecovery"},
    {"SnapProcessSM", "RequestNoneTrackingSnap", "failure", "HandleHardwareRecovery"},
    {"SnapProcessSM", "FmServiceSnapWait", "failure", "HandleHardwareRecovery"},
    {"SnapProcessSM", "CreateRequiredSatellitesList", "failure", "FindingSatellitesSMTerminate"},
    {"SnapProcessSM", "SendSnapToProcess", "failure", "FindingSatellitesSMTerminate"},
    {"RefreshSatellitesSM", "RefreshSatellitesPrepareSnap", "failure", "StateMachineTermination"},
    {"RefreshSatellitesSM", "RequestNoneTrackingSnap", "failure", "StateMachineTermination"},
    {"RefreshSatellitesSM", "RefreshSatellitesSnapWait", "failure", "StateMachineTermination"},
    {"RefreshSatellitesSM", "RefreshSatellitesSnapDetect", "failure", "StateMachineTermination"},
    {"RefreshSatellitesSM", "SaveSnapResultsSM", "guard", "StateMachineTermination"},
    {"SatellitesVerificationSM", "VerificationSnapProcessSM", "guard", "CheckResults"},
    {"SatellitesVerificationSM", "VerificationSnapProcessSM", "ok", "VerificationSnapProcessSM"},
    {"SatellitesVerificationSM", "VerificationSnapProcessSM", "failure", "HandleHardwareRecovery"},
    {"SatellitesVerificationSM", "CheckResults", "failure", "VerifySatelitesSMTerminate"},
    {"VerificationSnapProcessSM", "DetectSatellitesPrepareSnap", "guard", "WaitForResults"},
    {"VerificationSnapProcessSM", "DetectSatellitesPrepareSnap", "failure", "DetectSatellitesTerminate"},
    {"VerificationSnapProcessSM", "RequestNoneTrackingSnap", "failure", "DetectSatellitesTerminate"},
    {"VerificationSnapProcessSM", "FmServiceSnapWait", "failure", "DetectSatellitesTerminate"},
    {"VerificationSnapProcessSM", "CreateReqSatsList", "failure", "DetectSatellitesTerminate"},
    {"VerificationSnapProcessSM", "SendSnapToProcess", "failure", "DetectSatellitesTerminate"},
    {"AutonomousNew", "AutonomousInitilizeNew", "failure", "AutonomousTermination"},
    {"AutonomousNew", "SearchSatellitesSM", "guard", "AidedDummy"},
    {"AutonomousNew", "SearchSatellitesSM", "ok", "SearchSatellitesSM"},
    {"AutonomousNew", "SearchSatellitesSM", "failure", "SearchSatellitesSM"},
    {"AutonomousNew", "SatellitesVerificationSM", "guard", "AidedDummy"},
    {"AutonomousNew", "SatellitesVerificationSM", "failure", "HandleHardwareRecovery"},
    {"AutonomousNew", "SnapProcessSM", "guard", "UpdateDownloadList"},
    {"AutonomousNew", "SnapProcessSM", "failure", "AutonomousTermination"},
    {"AutonomousNew", "SendTimeSyncNcfixSM", "guard", "FindHowSM"},
    {"AutonomousNew", "FindHowSM", "failure", "HandleHardwareRecovery"},
    {"AutonomousNew", "CalculateTimeSM", "guard", "SendJobsToProcessSM"},
    {"AutonomousNew", "SendJobsToProcessSM", "failure", "HandleHardwareRecovery"},
    {"AutonomousNew", "CheckIfTimeSynchronize", "failure", "HandleHardwareRecovery"},
    {"AutonomousNew", "DownloadDataSM", "guard", "PositionSyncSM"},
    {"AutonomousNew", "DownloadDataSM", "aborted", "AutonomousTermination"},
    {"AutonomousNew", "DownloadDataSM", "ok", "DownloadDataSM"},
    {"AutonomousNew", "DownloadDataSM", "failure", "DownloadDataSM"},
    {"AutonomousNew", "PositionSyncSM", "guard", "HandleHardwareRecovery"},
    {"AutonomousNew", "PositionSyncSM", "aborted", "AutonomousTermination"},
    {"CalculateTimeDecodingSM", "FindDeltaForTheFirstBit", "guard", "StateMachineTermination"},
    {"CalculateTimeDecodingSM", "FindDeltaForTheFirstBit", "failure", "StateMachineTermination"},
    {"CalculateTimeDecodingSM", "DetectingTheBitsNew", "failure", "StateMachineTermination"},
    {"CalculateTimeDecodingSM", "DecodeTheBits", "failure", "StateMachineTermination"},
    {"CalculateTimeSM", "CalculateTimeInitilize", "failure", "StateMachineTermination"},
    {"CalculateTimeSM", "CalculateTimeDecodingSM", "guard", "AnalyzeTimeResults"},
    {"CalculateTimeSM", "CalculateTimeDecodingSM", "ok", "CalculateTimeDecodingSM"},
    {"CalculateTimeSM", "CalculateTimeDecodingSM", "failure", "CalculateTimeDecodingSM"},
    {"HotStartSM", "HotStartInitilize", "failure", "HotStartNavSolution"},
    {"HotStartSM", "HotStartPrepareMultipuleSnap", "failure", "HandleHardwareRecovery"},
    {"HotStartSM", "HotStartWaitForSolution", "ok", "HotStartNavSolution"},
    {"HotStartSM", "HotStartPrepareMultipuleSnap", "failure", "HandleHardwareRecovery"},
    {"HotStartSM", "RequestNoneTrackingSnap", "failure", "HandleHardwareRecovery"},
    {"HotStartSM", "FmServiceSnapWait", "failure", "HandleHardwareRecovery"},
    {"HotStartSM", "HotStartSendJobToProcess", "failure", "HandleHardwareRecovery"},
    {"HotStartSM", "HotStartNavSolution", "guard", "HandleHardwareRecovery"},
    {"HotStartSM", "HandleLowQualitySolutionSM", "guard", "HandleHardwareRecovery"},
    {"HotStartSM", "HandleLowQualitySolutionSM", "failure", "HandleLowQualitySolutionSM"},
    {"HandleLowQualitySolutionSM", "HandleLowQualitySolutionPrepareSnap", "failure", "HandleLowQualitySolutionTerminate"},
    {"HandleLowQualitySolutionSM", "LowQualitySolutionRequestSnap", "failure", "HandleLowQualitySolutionTerminate"},
    {"HandleLowQualitySolutionSM", "FmServiceSnapWait", "failure", "HandleLowQualitySolutionTerminate"},
    {"HandleLowQualitySolutionSM", "LowQualityDoStcNc", "failure", "HandleLowQualitySolutionTerminate"},
    {"HandleLowQualitySolutionSM", "FilterIncorrectSatellites", "failure", "HandleLowQualitySolutionTerminate"},
    {"DetectAutonomousSatellitesSM", "DetectSatellitesPrepareSnap", "failure", "DetectAutonomousTerminate"},
    {"DetectAutonomousSatellitesSM", "RequestNoneTrackingSnap", "failure", "DetectAutonomousTerminate"},
    {"DetectAutonomousSatellitesSM", "FmServiceSnapWait", "failure", "DetectAutonomousTerminate"},
    {"DetectAutonomousSatellitesSM", "CreateReqSatsList", "failure", "DetectAutonomousTerminate"},
    {"DetectAutonomousSatellitesSM", "DetectAutonomousSearch", "failure", "DetectAutonomousTerminate"},
    {"FindSatellitesSM", "SignalTestPrepareSnap", "failure", "FindSatellitesTerminate"},
    {"FindSatellitesSM", "DetectAutonomousSatellitesSM", "failure", "FindSatellitesTerminate"},
    {"FindSatellitesSM", "FindSatellitesCheckResults", "failure", "FindSatellitesTerminate"},
    {"FindSatellitesSM", "CopyAidingFromResults", "failure", "FindSatellitesTerminate"},
    {"FindSatellitesSM", "SignalTestPrepareVerifySnap", "failure", "FindSatellitesTerminate"},
    {"FindSatellitesSM", "UpdateDownloadList", "failure", "FindSatellitesTerminate"},
    {"TrackSatellitesHandleBlockSM", "FmServiceSnapWait", "failure", "TrackSatellitesHandleBlockTerminate"},
    {"TrackSatellitesHandleBlockSM", "SyncSystemBitDetectSatellites", "failure", "TrackSatellitesHandleBlockTerminate"},
    {"TrackSatellitesHandleBlockSM", "UpdateDownloadList", "failure", "TrackSatellitesHandleBlockTerminate"},
    {"TrackSatellitesHandleBlockSM", "PredictNextBlockSnapTime", "failure", "TrackSatellitesHandleBlockTerminate"},
    {"TrackSatellitesSM", "TrackSatellitesPrepareSnap", "failure", "TrackSatellitesTerminate"},
    {"TrackSatellitesSM", "RequestNoneTrackingSnap", "failure", "TrackSatellitesTerminate"},
    {"SignalTestSM", "SignalTestInitilize", "failure", "HandleHardwareRecovery"},
    {"SignalTestSM", "FindSatellitesSM", "failure", "HandleHardwareRecovery"},
    {"SignalTestSM", "TrackSatellitesSM", "aborted", "SignalTestTerminate"},
    {"SignalTestSM", "TrackSatellitesSM", "failure", "HandleHardwareRecovery"},
    {"SignalTestSM", "TrackSatellitesSM", "ok", "TrackSatellitesSM"},
    {"SignalTestSM", "HandleHardwareRecovery", "aborted", "SignalTestTerminate"},
    {"SignalTestSM", "HandleHardwareRecovery", "failure", "SignalTestInitilize"},
    {"SignalTestSM", "HandleHardwareRecovery", "ok", "SignalTestInitilize"},
    {"Tracking", "UpdateRequiredFlags", "failure", "TrackingTerminate"},
    {"Tracking", "GlobalTrackInit", "failure", "TrackingTerminate"},
    {"Tracking", "TrackLoop", "failure", "TrackingTerminate"},
    {"Tracking", "TrackLoop", "ok", "TrackLoop"},
    {"TrackLoop", "FmAidingWhileTrackingMode", "guard", "AdvanceDebugFileName"},
    {"TrackLoop", "AdvanceDebugFileName", "failure", "HandleHardwareRecovery"},
    {"TrackLoop", "SingleTrackRequestMultiSnap", "failure", "HandleHardwareRecovery"},
    {"TrackLoop", "SingleTrackMakeDecision", "failure", "HandleHardwareRecovery"},
    {"TrackLoop", "VerifyHowSM", "guard", "SingleTrack"},
    {"TrackLoop", "VerifyHowSM", "failure", "HandleHardwareRecovery"},
    {"TrackLoop", "VerifyHowSM", "ok", "TrackingLoopTerminate"},
    {"SingleTrack", "SingleTrackPrepareSnap", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "SingleTrackRequestSnap", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "SingleTrackNavSolution", "guard", "FmServiceSnapWait"},
    {"SingleTrack", "FmServiceSnapWait", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "CheckSnapHoldupTime", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "SingleTrackSTC", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "SwitchSensitivity", "guard", "FirstCoherentSnapSanity"},
    {"SingleTrack", "SwitchSensitivity", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "FirstCoherentSnapSanity", "guard", "EphemerisBitsVerification"},
    {"SingleTrack", "FirstCoherentSnapSanity", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "EphemerisBitsVerification", "guard", "FilterByElevation"},
    {"SingleTrack", "EphemerisBitsVerification", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "FilterByElevation", "guard", "LookForNewSatsAbove"},
    {"SingleTrack", "CheckHDopResetReq", "guard", "RequestNavReset"},
    {"SingleTrack", "CheckHDopResetReq", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "RequestNavReset", "guard", "SingleTrackNavSolution"},
    {"SingleTrack", "RequestNavReset", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "SingleTrackNavSolution", "guard", "SingleTrackCheckCriteria"},
    {"SingleTrack", "SingleTrackNavSolution", "failure", "HandleHardwareRecovery"},
    {"SingleTrack", "CheckAndUpdateAlmanacData", "guard", "SingleTrackTerminate"},
    {"VerifyHowSM", "VerifyHowPrepareSnap", "failure", "VerifyHowSMTerminate"},
    {"VerifyHowSM", "VerifyHowRequestSnap", "failure", "VerifyHowSMTerminate"},
    {"VerifyHowSM", "DisableBiasNavSolution", "guard", "DummyState"},
    {"VerifyHowSM", "ProcessVHBlockSM", "guard", "VerifyHowSendJobs"},
    {"VerifyHowSM", "ProcessVHBlockSM", "failure", "VerifyHowSMTerminate"},
    {"VerifyHowSM", "ProcessVHBlockSM", "ok", "ProcessVHBlockSM"},
    {"VerifyHowSM", "VerifyHowSendJobs", "guard", "VerifyHowSMTerminate"},
    {"ProcessVHBlockSM", "VerifyHowSnapWait", "failure", "ProcessVHBlockSMTerminate"},
    {"ProcessVHBlockSM", "CheckSnapHoldupTime", "guard", "DetectSatellitesForVerifyHow"},
    {"ProcessVHBlockSM", "CheckSnapHoldupTime", "failure", "ProcessVHBlockSMTerminate"},
    {"ProcessVHBlockSM", "DetectSatellitesForVerifyHow", "failure", "ProcessVHBlockSMTerminate"},
    {"ProcessVHBlockSM", "VHSaveCodePhase", "failure", "ProcessVHBlockSMTerminate"},
    {"ProcessVHBlockSM", "VHProcessAndNavSolution", "guard", "PredictNextBlockSnapTime"},
    {"VHProcessAndNavSolution", "DetectSatellitesForNavSolution", "failure", "TempTermination"},
};

// A nested row is known by the name of the machine it runs, whatever its own name field holds. The
// kind has to be tested first, because work.machine is read only for nested rows. Renaming a
// machine therefore changes the text of its own jumps and of each jump to or from a row that holds
// it.
std::string RowName(const SNvState& row) {
    return row.kind == ENvStateNested ? row.work.machine->name : row.name;
}

std::string Target(const SNvStateMachine& machine, int16_t target) {
    // -1 has to be tested before the general check for negative targets, which would turn it into
    // "end".
    if (target == -1) return "skip";
    // The sign is checked before the cast so that the comparison with the unsigned count is well
    // defined in meaning. In a table of five rows target 4 names the last row, while 5 gives
    // "end". This check also keeps the index below within the table.
    if (target < 0 || static_cast<uint32_t>(target) >= machine.count) return "end";
    return RowName(machine.states[target]);
}

// Turns a transition code into the word used in kJumps. The codes are compared exactly, so a
// transition on ENvAborted reads "aborted" and not "failure", although both stand for negative
// results. A code without a word comes out as its decimal number and matches no line of kJumps
// until one is written with that number.
std::string On(int32_t code) {
    switch (code) {
        case 0: return "ok";
        case ENvAnyFailure: return "failure";
        case ENvAborted: return "aborted";
        case ENvFatalError: return "fatal";
        case ENvTimeout: return "timeout";
        default: return std::to_string(code);
    }
}

// Both sides of the comparison are built here, so they can differ only in the four names and not
// in layout. The first row of kJumps becomes "ProcessBlockSM: SingleBlockWait --failure-->
// ProcessBlockSMTerminate".
std::string Jump(const std::string& machine, const std::string& row, const std::string& on,
                 const std::string& target) {
    return machine + ": " + row + " --" + on + "--> " + target;
}

// The machines above and every machine nested in them.
void Walk(const SNvStateMachine* machine, std::set<const SNvStateMachine*>& seen, std::vector<std::string>& jumps) {
    // The machine is marked before its rows are read, so a machine that nests itself, directly or
    // through others, ends the recursion here. It also keeps the jumps of a machine used by
    // several parents, such as SaveSnapResultsSM, from being collected more than once. Identity is
    // the address, not the name.
    if (!seen.insert(machine).second) return;
    for (uint32_t i = 0; i < machine->count; ++i) {
        const SNvState& row = machine->states[i];
        // Each guard with its target gives one line, and the line does not say which condition was
        // refused. Two guards of one row with the same target therefore give two equal lines, and
        // a guard whose function is exchanged for another leaves the text unchanged.
        for (uint8_t g = 0; g < row.guardCount; ++g)
            jumps.push_back(Jump(machine->name, RowName(row), "guard", Target(*machine, row.guards[g].target)));
        // One line per transition, whatever its position in the row. A result without a transition
        // gives no line, so kJumps says nothing about where it leads.
        for (uint8_t t = 0; t < row.transitionCount; ++t)
            jumps.push_back(Jump(machine->name, RowName(row), On(row.transitions[t].code),
                                 Target(*machine, row.transitions[t].target)));
        // The jumps on the nested row itself were recorded above under the parent's name; the
        // descent adds those inside the nested machine under its own name.
        if (row.kind == ENvStateNested) Walk(row.work.machine, seen, jumps);
    }
}

TEST(FlowStateTables, EveryJumpLandsOnTheRowItNames) {
    // One set serves all starting points. With a fresh set for each machine, nested ones would be
    // collected again and their extra copies reported as not listed.
    std::set<const SNvStateMachine*> seen;
    std::vector<std::string> tables;
    for (const SNvStateMachine* machine : kMachines) Walk(machine, seen, tables);
    std::vector<std::string> named;
    // The lines of kJumps go in as they are, repeats included, so each expected jump needs as many
    // lines as the tables have jumps of that text.
    for (const auto& jump : kJumps) named.push_back(Jump(jump[0], jump[1], jump[2], jump[3]));
    // std::set_difference requires both ranges to be sorted by the same order. Sorting is also
    // what makes the order of kMachines and kJumps free.
    std::sort(tables.begin(), tables.end());
    std::sort(named.begin(), named.end());
    std::vector<std::string> unnamed, lost;
    // Equal strings are counted, not merged: if the tables hold a jump twice and kJumps once, one
    // copy is left over in unnamed. The second call, with the ranges swapped, finds the opposite
    // case; neither call alone shows both.
    std::set_difference(tables.begin(), tables.end(), named.begin(), named.end(), std::back_inserter(unnamed));
    std::set_difference(named.begin(), named.end(), tables.begin(), tables.end(), std::back_inserter(lost));
    // All differences are gathered into one message, so a single run shows the full effect of a
    // table change. A jump that moved to another row appears twice, with its new target as not
    // listed and its old one as not in the tables. An inserted row that shifts numeric targets
    // shows up the same way.
    std::string report;
    for (const auto& jump : unnamed) report += "  in the tables, not listed: " + jump + "\n";
    for (const auto& jump : lost) report += "  listed, not in the tables: " + jump + "\n";
    EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
