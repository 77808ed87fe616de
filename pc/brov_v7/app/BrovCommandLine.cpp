#include "BrovCommandLine.h"

#include "TotalBinGenerator.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace {

class StreamLines : public TotalBinLogSink {
public:
    explicit StreamLines(std::ostream& out) : out_(out) {}
    void LogLine(const std::string& text) override { out_ << text << '\n' << std::flush; }

private:
    std::ostream& out_;
};

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

CBROVDlg::CBROVDlg(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void CBROVDlg::SetProgramFolder(const std::string& folder)
{
    params_.mainWindowTitle = kBrovTitle;
    params_.programFolder = folder;
    params_.nandConfigPath = folder + "/nand.cfg";
    params_.temporaryBinaryPath = folder + "/brov_temporary_binary_20090929.bin";
}

void CBROVDlg::Box(const std::string& text) { err_ << "BROV V7 Argument Error: " << text << '\n' << std::flush; }

int CBROVDlg::ProcessCommandLine(const std::vector<std::string>& arguments)
{
    exitCode_ = 0;
    if (arguments.empty())
        return 1;
    bool imgfs = false, totalbin = false, verbose = false, append = false;
    std::string cfg, disk, volume, folder, list, output, cluster;
    std::vector<std::string> plain;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& a = arguments[k];
        const bool hasValue = k + 1 < arguments.size();
        std::string* value = a == "-cfg" ? &cfg : a == "-n" ? &disk : a == "-vol" ? &volume : a == "-dir" ? &folder
                           : a == "-list" ? &list : a == "-o" ? &output : a == "-cluster" ? &cluster : nullptr;
        if (a == "-imgfs")
            imgfs = true;
        else if (a == "-totalbin")
            totalbin = true;
        else if (value && hasValue)
            *value = arguments[++k];
        else if (a == "-verbose")
            verbose = true;
        else if (a == "-appendlog")
            append = true;
        else
            plain.push_back(a);
    }
    const bool fsJob = imgfs && !totalbin && !disk.empty() && (!folder.empty() || !list.empty()) && !output.empty();
    const bool binJob = totalbin && !imgfs && !plain.empty() && !output.empty();
    if (!fsJob && !binJob) {
        // Help asked for on its own is no error.
        const bool help = arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h");
        if (help)
            out_ << kBrovUsage << '\n' << std::flush;
        else
            Box(kBrovUsage);
        exitCode_ = help ? 0 : 1;
        return 0;
    }
    const std::string logPath = params_.programFolder + "/brov_log.txt";
    std::unique_ptr<FILE, FileCloser> log(std::fopen(logPath.c_str(), append ? "a" : "w"));
    if (!log) {
        Box(logPath + " open failure!");
        exitCode_ = 1;
        return 0;
    }
    std::fprintf(log.get(), "\n============================================\n        %s\n"
                            "============================================\n",
                 params_.mainWindowTitle.c_str());
    std::fflush(log.get());
    auto fail = [&](const std::string& text) {
        if (verbose)
            Box(text);
        else
            std::fprintf(log.get(), "Argument Error : %s\n", text.c_str());
        exitCode_ = 1;
        return 0;
    };
    if (!cfg.empty()) {
        std::unique_ptr<FILE, FileCloser> file(std::fopen(cfg.c_str(), "r"));
        char full[PATH_MAX];
        if (!file || !realpath(cfg.c_str(), full))
            return fail(cfg + " open failure!");
        params_.nandConfigPath = full;
    }
    if (imgfs)
        return fail("Creating FS Image is not supported yet.");
    log.reset();
    params_.ClearFileList();
    for (const std::string& path : plain)
        params_.AddFile(path, 1, 0);
    params_.nandBinFilePath = output;
    StreamLines lines(out_);
    TotalBinGenerator generator(params_, lines);
    exitCode_ = generator.Run() == 1 ? 0 : 1;
    return 0;
}
