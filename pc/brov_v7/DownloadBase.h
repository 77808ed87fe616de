// CDownloadBase: where one device slot reports to the download window.
#pragma once

class CDownloadBase {
public:
    virtual ~CDownloadBase() = default;
    // Progress display of the slot, 0-100.
    virtual void SetProgress(int percent) = 0;
    // A line "function : text"; level 0 debug, 1 info, 3 error, others ignored.
    virtual void LogFunc(int level, const char* function, const char* text) = 0;
    // Level 1 adds a line, 2 replaces the last line, 3 adds an error line.
    virtual void Log(int level, const char* text) = 0;
    // The device's outcome, without waiting for the window: 0 it comes back
    // after a load, 1 close the window, 2 success, 3 failure.
    virtual void Result(int event) = 0;
};
