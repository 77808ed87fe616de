// brov7-download: a download without the window. Loads a project's settings,
// watches the bus for devices on N slots, runs each arrival's session and
// prints every box's lines and progress until enough results are in.
#include "BrovDownloadController.h"
#include "CommandLine.h"
#include "DesktopSystem.h"
#include "DlkUsbTransport.h"
#include "InputFile.h"
#include "PrivateProfile.h"

#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: brov7-download --project FILE [options]\n"
    "  --project FILE     the project INI file (file list, options, NAND binary paths)\n"
    "  --ports N          slots: 1, 8 or 16 (default 1)\n"
    "  --results N        final results to wait for (default 1)\n"
    "  --log-folder DIR   write each box's log file there (brov_log.txt, brov_log1.txt, ...)\n"
    "  --nand-bin OP      instead of the download: write, dump-read or dump-write\n"
    "  --timeout SECONDS  give up after this long (default 600)\n"
    "  --help             this text\n"
    "Devices are looked for under $BROV_USB_DIR (else $XDG_RUNTIME_DIR/brov-usb, else\n"
    "/tmp/brov-usb-UID), which must exist. Exit status: 0 when every result is a\n"
    "success, 1 when any failed, the time ran out or a log could not be written\n"
    "whole, 2 for a usage error, a project with nothing to download or a file it\n"
    "names that cannot be read.\n";

int Usage(const std::string& error) {
    std::fprintf(stderr, "brov7-download: %s\n%s", error.c_str(), kUsage);
    return 2;
}

bool Number(const char* text, long low, long high, long* out) {
    int64_t value = 0;
    std::string why;
    if (!toolfiles::ParseInteger("", text, low, high, &value, &why)) return false;
    *out = static_cast<long>(value);
    return true;
}

// Why the project cannot be run, or empty: the files it names must be there
// before any device is waited for.
std::string ProjectProblem(BrovParams& params, const std::string& project,
                           const std::string& nandBin) {
    // Read as one without settings, it would list nothing: say why. By the
    // path the settings are read from: a bare name would be looked for in
    // the Windows folder.
    std::string why = nvprofile::ProfileProblem(params.projectFileName.c_str());
    if (!why.empty()) return why;
    const auto dumpPath = params.nandBinDumpFilePath;
    if (nandBin == "write") {
        if (params.nandBinFilePath.empty())
            return project + ": gives no [NAND Binary] \"NAND Bin File Path\" to write";
        return toolfiles::ReadableFile(params.nandBinFilePath, &why)
                   ? ""
                   : project + ": NAND binary " + why;
    }
    if (!nandBin.empty()) {
        if (dumpPath.empty()) return project + ": gives no \"NAND Bin Dump File Path\"";
        if (nandBin == "dump-write")
            return toolfiles::ReadableFile(dumpPath, &why) ? "" : project + ": dump file " + why;
        return toolfiles::WritableTarget(dumpPath, &why) ? "" : project + ": dump file " + why;
    }
    const auto items = params.FileList().Items();
    if (items.empty())
        return project +
               ": lists no file to download (its [File List Section] names none; is it a project "
               "file?)";
    // A checked file that is missing or of no known kind is never skipped.
    if (const std::string problem = params.FileList().CheckedProblem(); !problem.empty())
        return project + ": listed file " + problem;
    std::string unchecked;
    bool any = false;
    for (const CBROV_FILELIST_ITEM& item : items) {
        const bool readable = toolfiles::ReadableFile(item.path, &why);
        any = any || item.check == 1;
        if (item.check != 1) {
            unchecked += "; " + (!readable ? why
                                 : item.type == kFileUnknown
                                     ? item.path + " is not a file the downloader knows"
                                     : item.path + " is not checked");
        }
    }
    return any ? "" : project + ": nothing to download" + unchecked;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {
        {"project", required_argument, nullptr, 'p'},
        {"ports", required_argument, nullptr, 'n'},
        {"results", required_argument, nullptr, 'r'},
        {"log-folder", required_argument, nullptr, 'l'},
        {"nand-bin", required_argument, nullptr, 'b'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string project, logFolder, nandBin;
    long ports = 1, results = 1, timeout = 600;
    opterr = 0;
    // The leading ':' tells a missing value from an unknown option.
    for (int c; (c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'p':
                project = optarg;
                break;
            case 'n':
                if (!Number(optarg, 1, 16, &ports) || (ports != 1 && ports != 8 && ports != 16))
                    return Usage(std::string("--ports must be 1, 8 or 16, not ") + optarg);
                break;
            case 'r':
                if (!Number(optarg, 1, 100000, &results))
                    return Usage(std::string("--results must be a count, not ") + optarg);
                break;
            case 'l':
                logFolder = optarg;
                break;
            case 'b':
                nandBin = optarg;
                break;
            case 't':
                if (!Number(optarg, 1, 86400, &timeout))
                    return Usage(std::string("--timeout must be seconds, not ") + optarg);
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return toolfiles::FinishOutput("brov7-download", 0);
            case ':':
                return Usage(std::string(argv[optind - 1]) + " needs a value");
            default:
                return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
    if (project.empty()) return Usage("--project is required");
    std::error_code ec;
    std::string why;
    if (!std::filesystem::exists(project, ec)) return Usage(project + ": no such project file");
    if (!toolfiles::ReadableFile(project, &why)) return Usage("project " + why);
    if (!logFolder.empty() && !std::filesystem::is_directory(logFolder, ec))
        return Usage(logFolder + ": no such log folder");
    // Each box writes its log file there: a folder that takes none is refused
    // before the download, not reported by every box.
    if (!logFolder.empty() && !toolfiles::WritableTarget(
                                  (std::filesystem::path(logFolder) / kBrovLogName).string(), &why))
        return Usage("--log-folder " + why);
    // Two runs writing their boxes' logs into one folder would mix them: the
    // controller holds it from here to the end of the run.
    CBrovDownloadController controller;
    if (!logFolder.empty() &&
        !controller.HoldLogFolder((std::filesystem::path(logFolder) / kBrovLogName).string(), &why))
        return Usage("--log-folder " + why);
    uint32_t operation = 0;
    if (!nandBin.empty()) {
        const std::vector<std::string> names = {"write", "dump-read", "dump-write"};
        size_t k = 0;
        while (k < names.size() && names[k] != nandBin) ++k;
        if (k == names.size())
            return Usage("--nand-bin must be write, dump-read or dump-write, not " + nandBin);
        operation = uint32_t(k);
    }

    BrovParams params(&BrovStderrNotice::Instance());
    params.projectFileName = std::filesystem::absolute(project).string();
    // Read, never written: no dump goes over it.
    toolfiles::NoteInput(params.projectFileName);
    params.LoadProjectIni();
    params.mainWindowTitle = kBrovTitle;
    params.programFolder = nvdesktop::ProgramFolder();
    params.portCount = uint32_t(ports);
    params.logFilePath =
        logFolder.empty() ? "" : (std::filesystem::path(logFolder) / kBrovLogName).string();
    params.mainTab = nandBin.empty() ? 0 : 1;
    params.nandBinOperation = operation;
    if (const std::string problem = ProjectProblem(params, project, nandBin); !problem.empty())
        return Usage(problem);
    std::string unusable;
    const std::string devices = dlkusb::RuntimeDir();
    if (devices.empty()) {
        dlkusb::DefaultRuntimeDir(&unusable);
        return Usage(unusable);
    }
    if (!std::filesystem::is_directory(devices, ec))
        return Usage("no device folder " + devices + " (" +
                     (std::getenv(dlkusb::kRuntimeDirVariable)
                          ? std::string("$") + dlkusb::kRuntimeDirVariable
                          : std::string("the default")) +
                     "): devices appear there");

    if (!controller.Setup(ports == 1 ? "Single-Download" : "Multi-Download", &params, int(ports),
                          0))
        return Usage("ERROR : BrovDownloadDlg Init failure");
    long succeeded = 0, failed = 0;
    // A result comes from a session's thread; it is shown after that box's
    // lines, on the thread that shows them.
    std::mutex pendingLock;
    std::vector<std::pair<int, int>> pending;
    controller.SetResultHook([&](int k, int event) {
        std::lock_guard<std::mutex> lock(pendingLock);
        pending.emplace_back(k, event);
    });
    if (!controller.Start())
        std::fprintf(stderr, "brov7-download: a log file in %s cannot be created\n",
                     logFolder.c_str());

    std::vector<size_t> printed(size_t(ports), 0);
    std::vector<std::string> last(static_cast<size_t>(ports));
    std::vector<int> progress(size_t(ports), 0);
    auto show = [&] {
        for (int k = 0; k < int(ports); ++k) {
            const BrovBoxView box = controller.Box(k);
            auto& count = printed[size_t(k)];
            // A replaced last line is shown again.
            if (count > 0 && count <= box.lines.size() &&
                box.lines[count - 1].text != last[size_t(k)])
                --count;
            for (; count < box.lines.size(); ++count)
                std::printf("[box %d] %s\n", k, box.lines[count].text.c_str());
            if (count > 0) last[size_t(k)] = box.lines[count - 1].text;
            if (box.progress / 10 != progress[size_t(k)] / 10) {
                progress[size_t(k)] = box.progress;
                std::printf("[box %d] progress %d%%\n", k, box.progress);
            }
        }
        std::lock_guard<std::mutex> lock(pendingLock);
        for (const auto& [k, event] : pending) {
            (event == BROV_RESULT_SUCCESS ? succeeded : failed) += 1;
            std::printf("[box %d] %s\n", k, event == BROV_RESULT_SUCCESS ? "SUCCESS" : "FAILURE");
        }
        pending.clear();
        std::fflush(stdout);
    };
    std::printf("brov7-download: waiting up to %ld s for %ld result%s from devices under %s\n",
                timeout, results, results == 1 ? "" : "s", devices.c_str());
    std::fflush(stdout);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    bool timedOut = false;
    controller.Run(
        [&] {
            show();
            timedOut = std::chrono::steady_clock::now() > limit;
            return succeeded + failed >= results || timedOut;
        },
        100);
    controller.Finish();
    show();
    if (timedOut)
        std::fprintf(stderr, "brov7-download: %ld of %ld results after %ld s\n", succeeded + failed,
                     results, timeout);
    // A log asked for and cut short fails the run, whatever the devices did.
    const std::string logFailure = controller.LogFailure();
    if (!logFailure.empty()) std::fprintf(stderr, "brov7-download: %s\n", logFailure.c_str());
    return toolfiles::FinishOutput("brov7-download",
                                   failed == 0 && !timedOut && logFailure.empty() ? 0 : 1);
}
