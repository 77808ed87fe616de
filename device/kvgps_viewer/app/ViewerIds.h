// The viewer's resource numbers: dialogs, controls, menu and commands.
#pragma once

namespace viewerid {

// Dialogs and resources.
inline constexpr int kAboutDlg = 100;
inline constexpr int kMainControlDlg = 102;
inline constexpr int kSkyViewDlg = 103;
inline constexpr int kMainMenu = 128;  // menu, toolbar bitmap, icon and frame
inline constexpr int kComPortDlg = 139;
inline constexpr int kDebugDlg = 142;
inline constexpr int kTestSettingDlg = 143;
inline constexpr int kSaveLogDlg = 145;
inline constexpr int kGpsAidDlg = 146;

// Commands of the menu, the toolbar and the accelerators.
inline constexpr int kCmdCom = 129;
inline constexpr int kCmdTestSet = 131;
inline constexpr int kCmdLogSave = 132;
inline constexpr int kCmdDebugSet = 133;
inline constexpr int kCmdFactoryReset = 134;
inline constexpr int kCmdColdStart = 135;
inline constexpr int kCmdHotStart = 136;
inline constexpr int kCmdGpsAid = 32777;
inline constexpr int kCmdAbout = 57664;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Main control dialog 102.
inline constexpr int kZoomIn = 1010;
inline constexpr int kZoomOut = 1011;
inline constexpr int kLogButton = 1012;
inline constexpr int kColdStartButton = 1013;
inline constexpr int kHotStartButton = 1014;
inline constexpr int kAidButton = 1015;
inline constexpr int kFactoryResetButton = 1016;

// Com Port 139.
inline constexpr int kComOpen = 1001;
inline constexpr int kComPorts = 1002;
inline constexpr int kComSpeeds = 1003;

// Debug 142.
inline constexpr int kDebugNmea = 1015;
inline constexpr int kDebugError = 1016;
inline constexpr int kDebugLongitude = 1017;
inline constexpr int kDebugLatitude = 1018;
inline constexpr int kDebugAltitude = 1019;
inline constexpr int kDebugOk = 1020;
inline constexpr int kDebugRadius = 1021;

// Test Setting 143.
inline constexpr int kTestStart = 1024;
inline constexpr int kTestType = 1025;
inline constexpr int kTestProgress = 1028;
inline constexpr int kTestTrackSpan = 1029;

// SAVELOG 145.
inline constexpr int kSaveLogAuto = 1030;
inline constexpr int kSaveLogReboot = 1031;
inline constexpr int kSaveLogTime = 1032;

// AID GPS 146.
inline constexpr int kAidClose = 8;
inline constexpr int kAidFromFile = 1034;
inline constexpr int kAidFromUart = 1035;
inline constexpr int kAidPath = 1038;
inline constexpr int kAidBrowse = 1039;
inline constexpr int kAidStatus = 1040;
inline constexpr int kAidPorts = 1042;
inline constexpr int kAidSpeeds = 1043;
inline constexpr int kAidList = 1044;
inline constexpr int kAidSummary = 1045;
inline constexpr int kAidFilter = 1046;

}  // namespace viewerid
