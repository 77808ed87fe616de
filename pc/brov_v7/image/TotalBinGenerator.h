// The complete NAND image generator without its window: builds the image
// from the file list with the NAND library and the division of nand.cfg,
// logging each step to a sink.
#pragma once

#include <string>

class BrovParams;

// Receives each log line (without its line end), on the generating thread.
class TotalBinLogSink {
public:
    virtual ~TotalBinLogSink() = default;
    virtual void LogLine(const std::string& text) = 0;
};

class TotalBinGenerator {
public:
    TotalBinGenerator(BrovParams& params, TotalBinLogSink& sink);

    // The worker's whole run: the banners around GenerateTotalBinary.
    // Returns its result.
    int Run();
    // 1 when the complete image was made at the "NAND Bin File Path".
    int GenerateTotalBinary();

    void Log(const std::string& text);
    // A formatted line.
    void LogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Every line so far, each ending in CR LF.
    const std::string& LogText() const { return log_; }

private:
    BrovParams& params_;
    TotalBinLogSink& sink_;
    std::string log_;
};
