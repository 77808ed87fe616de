// What the NAND page's tests share: the page's controls as the tests use
// them, the turn count and the stop flag.
#pragma once

#include <atomic>
#include <string>

inline constexpr char kNandFolder[] = "\\NAND";
inline constexpr char kCardFolder[] = "\\Storage Card";
inline constexpr int kNandProgressMax = 30;

class NandPageView {
public:
    virtual ~NandPageView() = default;
    // The stress worker calls these too: an implementation reaches its
    // widgets on the UI thread only.
    virtual void SetProgress(int position) = 0;  // 1009, 0 to 30
    virtual void EnableStart(bool enable) = 0;   // 1003
    virtual void Redraw() = 0;
    // A message box with the error icon (UI thread).
    virtual void ShowError(const std::string& text) = 0;
};

// Written by the UI thread and the stress worker alike.
struct NandPageState {
    std::atomic<int> turnCount{1};
    // 1 asks the stress worker to stop; 0 while a stress test runs.
    std::atomic<int> stopFlag{1};
    // Moves on with every Start, so that a worker of an earlier run stops
    // even when the flag was cleared again.
    std::atomic<unsigned> run{0};
};
