#include "BrovCommandLine.h"

#include "InputFile.h"
#include "NamedMutex.h"
#include "TotalBinGenerator.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// What the --help text adds to the usage text.
constexpr const char kHelpNotes[] =
    "\n"
    "On Linux the program is BROV_V7; without arguments it opens its window.\n"
    "-totalbin builds the complete NAND image from the files named, a boot ROM first,\n"
    "with the NAND layout of nand.cfg (beside the program, or -cfg FILE); the log goes\n"
    "to brov_log.txt beside the program. -imgfs is not built: it answers \"Creating FS\n"
    "Image is not supported yet.\" (tools/fatimage builds FAT images).\n"
    "The -cfg file must be a NAND layout file (its three sections); -o names a new\n"
    "or regular file, never an input, a device or a FIFO. An unknown option is taken\n"
    "as an input file name and fails as one.\n"
    "Exit status: 0 when the image was made (or for --help), 1 otherwise.\n";

// How an input file of the total binary was taken, for the line after a
// missing boot ROM.
std::string Described(const CBROV_FILELIST_ITEM& item) {
    struct stat st {};
    if (::stat(item.path.c_str(), &st) == 0 && st.st_size == 0)
        return "\"" + item.path + "\" is empty";
    if (item.type == kFileUnknown)
        return "\"" + item.path + "\" is not a file the downloader knows";
    return "\"" + item.path + "\" is a " + item.target + " file";
}

constexpr size_t kMaxNandCfgBytes = 1 << 20;

// A NAND layout file holds the sections that the NAND setting dialog writes.
bool LooksLikeNandCfg(const std::string& text, std::string* why) {
    const auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string body = lower(text);
    for (const char* section :
         {"NB Config Section", "Hidden Disk Conig Section", "Normal Disk Config Section"}) {
        if (body.find(lower("[" + std::string(section) + "]")) == std::string::npos) {
            *why = text.empty()
                       ? "an empty file"
                       : "no [" + std::string(section) + "] section, which a nand.cfg holds";
            return false;
        }
    }
    return true;
}

}  // namespace

CBROVDlg::CBROVDlg(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void CBROVDlg::SetProgramFolder(const std::string& folder) {
    params_.mainWindowTitle = kBrovTitle;
    params_.programFolder = folder;
    params_.nandConfigPath = folder + "/nand.cfg";
    params_.temporaryBinaryPath = folder + "/brov_temporary_binary_20090929.bin";
}

void CBROVDlg::Box(const std::string& text) {
    err_ << "BROV V7 Argument Error: " << text << '\n' << std::flush;
}

int CBROVDlg::ProcessCommandLine(const std::vector<std::string>& arguments) {
    exitCode_ = 0;
    if (arguments.empty()) return 1;
    bool imgfs = false, totalbin = false, verbose = false, append = false;
    std::string cfg, disk, volume, folder, list, output, cluster;
    std::vector<std::string> plain;
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& a = arguments[k];
        const bool hasValue = k + 1 < arguments.size();
        std::string* value = a == "-cfg"       ? &cfg
                             : a == "-n"       ? &disk
                             : a == "-vol"     ? &volume
                             : a == "-dir"     ? &folder
                             : a == "-list"    ? &list
                             : a == "-o"       ? &output
                             : a == "-cluster" ? &cluster
                                               : nullptr;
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
    const bool fsJob = imgfs && !totalbin && !disk.empty() && (!folder.empty() || !list.empty()) &&
                       !output.empty();
    const bool binJob = totalbin && !imgfs && !plain.empty() && !output.empty();
    if (!fsJob && !binJob) {
        // Help asked for on its own is no error.
        const bool help =
            arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h");
        if (help)
            out_ << kBrovUsage << '\n' << kHelpNotes << std::flush;
        else
            Box(kBrovUsage);
        exitCode_ = help ? 0 : 1;
        return 0;
    }
    const std::string logPath = params_.programFolder + "/" + kBrovLogName;
    std::unique_ptr<FILE, FileCloser> log(std::fopen(logPath.c_str(), append ? "a" : "w"));
    if (!log) {
        Box(logPath + " open failure!");
        exitCode_ = 1;
        return 0;
    }
    std::fprintf(log.get(),
                 "\n============================================\n        %s\n"
                 "============================================\n",
                 params_.mainWindowTitle.c_str());
    std::fflush(log.get());
    // Without -verbose the text goes to the log; a line on the terminal says
    // why and where the log is, so that a script's user is not left guessing.
    auto fail = [&](const std::string& text, const std::string& why = "") {
        if (verbose)
            Box(text);
        else
            std::fprintf(log.get(), "Argument Error : %s\n", text.c_str());
        if (!verbose) err_ << "BROV_V7: " << text << " (in " << logPath << ")\n";
        if (!why.empty()) err_ << "BROV_V7: " << why << '\n';
        err_ << std::flush;
        exitCode_ = 1;
        return 0;
    };
    if (!cfg.empty()) {
        // Read at once and whole: a FIFO is refused rather than waited on, and a
        // file that is no NAND layout is refused rather than read as defaults.
        std::string text, why;
        char full[PATH_MAX];
        if (!toolfiles::ReadWholeFile(cfg, kMaxNandCfgBytes, &text, &why) ||
            !realpath(cfg.c_str(), full))
            return fail(cfg + " open failure!", why);
        if (!LooksLikeNandCfg(text, &why))
            return fail(cfg + " is not a NAND layout file", cfg + ": " + why);
        params_.nandConfigPath = full;
    }
    if (imgfs) return fail("Creating FS Image is not supported yet.");
    // An input that is not there would be left out of the image as unknown,
    // and the image made without it.
    for (const std::string& path : plain) {
        std::string why;
        if (!toolfiles::ReadableFile(path, &why)) return fail(path + " open failure!", why);
        // The image takes the output's place when made: an input there would be lost.
        std::error_code ec;
        if (std::filesystem::equivalent(path, output, ec))
            return fail(output + " is an input file; the total binary needs another output");
        toolfiles::NoteInput(path);
    }
    // Refused before anything is made: the image is renamed into place, which
    // would replace a device node or FIFO named as the output.
    if (std::string why; !toolfiles::WritableTarget(output, &why))
        return fail(output + " open failure!", why);
    log.reset();
    params_.ClearFileList();
    for (const std::string& path : plain) params_.AddFile(path, 1, 0);
    params_.nandBinFilePath = output;
    StreamLines lines(out_);
    int made = 0;
    if (totalBinRunner_) {
        made = totalBinRunner_(params_, lines);
    } else {
        TotalBinGenerator generator(params_, lines);
        made = generator.Run();
    }
    exitCode_ = made == 1 ? 0 : 1;
    const auto items = params_.FileList().Items();
    if (std::string why; exitCode_ != 0 && !toolfiles::WritableTarget(output, &why))
        err_ << "BROV_V7: " << why << '\n' << std::flush;
    if (exitCode_ != 0 && !items.empty() && items.front().target != "BOOT") {
        std::string why = "no boot ROM among the input files:";
        for (const auto& item : items) why += " " + Described(item) + ";";
        why.back() = '.';
        err_ << "BROV_V7: " << why << '\n' << std::flush;
    }
    return 0;
}
