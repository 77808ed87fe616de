// The single-instance lock both downloaders take, so that only one of them
// holds the USB devices at a time.
#pragma once

inline constexpr char kBrovInstanceLock[] = "BROV kestrolin. with dlkdrv.drv";
inline constexpr char kBrovDuplicate[] = "Duplicate execution is not allowed!";
// What either window ends with when it cannot start (another one runs, its
// lock or settings file cannot be had): scripts tell it from a normal end.
inline constexpr int kBrovStartFailedExit = 1;
