// What the fix bookkeeping calls after each epoch while a repeat test runs
// or the aiding dialog's test is armed.
#pragma once

struct TestState;

class RepeatTestHook {
public:
    virtual ~RepeatTestHook() = default;
    virtual bool Running() const = 0;
    virtual const TestState& Settings() const = 0;
    // The start has run long enough: make the next one (or end the run).
    virtual void NextIteration() = 0;
};

class AidingTestHook {
public:
    virtual ~AidingTestHook() = default;
    virtual bool Armed() const = 0;
    virtual int TimeOutSeconds() const = 0;
    virtual int TrackSpanSeconds() const = 0;
    virtual void LogResultWithoutFix() = 0;
    virtual void LogResultWithTtff(int ttffSeconds) = 0;
    virtual void FirstFixErrors(double error2d, double errorHeight) = 0;
    virtual void SetFixIndicator(bool on) = 0;
};
