#include "BrovCommandLine.h"

#include "CommandLine.h"
#include "InputFile.h"
#include "NamedMutex.h"
#include "NandCfg.h"
#include "NandDll.h"
#include "PrivateProfile.h"
#include "TotalBinGenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace {

// The generator's lines on standard output and in the log file; the last
// one that is neither empty nor a banner says why a generation failed.
class StreamLines : public TotalBinLogSink {
public:
    StreamLines(std::ostream& out, FILE* log) : out_(out), log_(log) {}
    void LogLine(const std::string& text) override {
        out_ << text << '\n' << std::flush;
        if (log_) {
            std::fprintf(log_, "%s\n", text.c_str());
            std::fflush(log_);
        }
        if (!text.empty() && text.rfind("==========", 0) != 0) last_ = text;
    }
    const std::string& last() const { return last_; }

private:
    std::ostream& out_;
    FILE* log_;
    std::string last_;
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
    "A second run from the same folder while one runs is refused: both write that log.\n"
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

// Why an input would not go whole into the image, or empty: every input is
// a boot ROM or an image for a disk of the layout, one per disk, the boot ROM
// first (the list sorts by kind).
std::string InputProblem(const std::vector<CBROV_FILELIST_ITEM>& items, const NandCfg& cfg,
                         const std::string& layout) {
    std::vector<std::string> disks;
    for (int h = 0; h < cfg.hiddenCount && h < kNandCfgHiddenDisks; ++h)
        disks.push_back(cfg.hiddenNames[h]);
    disks.push_back(cfg.normalDiskName);
    std::map<std::string, std::string> taken;  // target -> path
    for (const auto& item : items) {
        if (item.type == kFileUnknown)
            return Described(item) +
                   ": it would be left out of the image (its inputs are boot ROMs, ROM images and "
                   "[HEADER] images)";
        const bool known = item.target == "BOOT" ||
                           std::find(disks.begin(), disks.end(), item.target) != disks.end();
        if (!known) {
            std::string names;
            for (const auto& d : disks) names += (names.empty() ? "" : ", ") + d;
            return Described(item) + ", and the layout " + layout + " has no disk \"" +
                   item.target + "\" (its disks: " + names + "): it would be left out of the image";
        }
        if (auto [at, fresh] = taken.emplace(item.target, item.path); !fresh)
            return "\"" + at->second + "\" and \"" + item.path + "\" both go to " + item.target +
                   ": the image takes one";
    }
    if (!taken.count("BOOT")) {
        std::string why = "no boot ROM among the input files:";
        for (const auto& item : items) why += " " + Described(item) + ";";
        why.back() = '.';
        return why;
    }
    return "";
}

}  // namespace

void NoteBrovOwnFiles(const BrovParams& params) {
    const std::string& folder = params.programFolder;
    toolfiles::NoteOwnFile(params.nandConfigPath, "NAND layout");
    toolfiles::NoteOwnFile(folder + "/" + kNandCfgName, "NAND layout");
    toolfiles::NoteOwnFile(folder + "/" + kNandLibraryName,
                           std::string("NAND library ") + kNandLibraryName);
    toolfiles::NoteOwnFile(folder + "/" + kBrovLogName, "log");
    toolfiles::NoteOwnFile(nvprofile::ResolveProfilePath(kCfgIniName), "settings");
    for (int i = 0; i < kProjectCount; ++i) {
        const std::string name = "BROV_V7_" + std::to_string(i) + ".INI";
        toolfiles::NoteOwnFile(nvprofile::ResolveProfilePath(name.c_str()), "settings");
    }
    toolfiles::NoteOwnFile(folder + "/BROV_V7_My.INI", "settings");
}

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
        else if (value && hasValue) {
            // An empty value would stand for the default (nand.cfg beside the
            // program) or for no file at all.
            if (arguments[k + 1].empty()) {
                Box(a + ": the value is empty");
                exitCode_ = 1;
                return 0;
            }
            *value = arguments[++k];
        } else if (a == "-verbose")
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
    // Every run from this folder writes the one log there: a second run at
    // once would cut the first's lines short. A folder that cannot be held
    // is one the log cannot be opened in either, said below.
    toolfiles::FolderLock logLock;
    std::string held;
    bool busy = false;
    if (!logLock.Take(params_.programFolder, "BROV_V7", &held, &busy) && busy) {
        err_ << "BROV_V7: " << logPath << " cannot be written: " << held << '\n' << std::flush;
        exitCode_ = 1;
        return 0;
    }
    std::string unopened;
    std::unique_ptr<FILE, FileCloser> log(toolfiles::OpenInPlaceOutput(logPath, append, &unopened));
    if (!log) {
        Box(logPath + " open failure! (" + unopened + ")");
        exitCode_ = 1;
        return 0;
    }
    std::fprintf(log.get(),
                 "\n============================================\n        %s\n"
                 "============================================\n",
                 params_.mainWindowTitle.c_str());
    std::fflush(log.get());
    NoteBrovOwnFiles(params_);
    // Without -verbose the text goes to the log; a line on the terminal says
    // why and where the log is, so that a script's user is not left guessing.
    auto fail = [&](const std::string& text, const std::string& why = "") {
        if (verbose) {
            Box(text + (why.empty() ? "" : "\n" + why));
        } else {
            std::fprintf(log.get(), "Argument Error : %s\n", text.c_str());
            if (!why.empty()) std::fprintf(log.get(), "%s\n", why.c_str());
        }
        if (!verbose) err_ << "BROV_V7: " << text << " (in " << logPath << ")\n";
        if (!why.empty()) err_ << "BROV_V7: " << why << '\n';
        err_ << std::flush;
        exitCode_ = 1;
        return 0;
    };
    if (!cfg.empty()) {
        char full[PATH_MAX];
        if (std::string why; !toolfiles::ReadableFile(cfg, &why) || !realpath(cfg.c_str(), full))
            return fail(cfg + " open failure!",
                        why.empty() ? cfg + ": " + std::strerror(errno) : why);
        params_.nandConfigPath = full;
        toolfiles::NoteInput(full);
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
    // Built with the defaults instead, the image would fit no device.
    NandCfg layout;
    if (std::string why; !layout.LoadForImage(params_.nandConfigPath, &why)) {
        std::error_code ec;
        const std::string named = cfg.empty() ? params_.nandConfigPath : cfg;
        return fail(named + (std::filesystem::exists(named, ec) ? " is not a NAND layout file"
                                                                : " open failure!"),
                    why);
    }
    params_.ClearFileList();
    for (const std::string& path : plain) {
        // Two inputs for one place: the list would keep the later one.
        CBROV_FILELIST_ITEM item;
        item.path = path;
        params_.FileList().ReadFileInfo(item);
        for (const auto& kept : params_.FileList().Items()) {
            if (item.type == kFileUnknown || kept.type != item.type || kept.target != item.target)
                continue;
            params_.ClearFileList();
            return fail("\"" + kept.path + "\" and \"" + path + "\" both go to " + item.target +
                        ": the image takes one");
        }
        params_.AddFile(path, 1, 0);
    }
    if (const std::string why =
            InputProblem(params_.FileList().Items(), layout, params_.nandConfigPath);
        !why.empty()) {
        params_.ClearFileList();
        return fail(why);
    }
    params_.nandBinFilePath = output;
    // The generator's lines go to the log too: a script's user reads there
    // why an image was not made.
    StreamLines lines(out_, log.get());
    int made = 0;
    if (totalBinRunner_) {
        made = totalBinRunner_(params_, lines);
    } else {
        TotalBinGenerator generator(params_, lines);
        made = generator.Run();
    }
    exitCode_ = made == 1 ? 0 : 1;
    if (exitCode_ != 0) {
        err_ << "BROV_V7: " << output << " was not made: " << lines.last() << " (in " << logPath
             << ")\n"
             << std::flush;
    }
    return 0;
}
