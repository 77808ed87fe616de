// The downloader's start-up without its window: the program folder and the
// paths made from it, and the command-line job (the complete NAND image),
// which ends the program without showing the window.
#pragma once

#include "BrovParams.h"

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr char kBrovTitle[] = "BROV V7 -- v1.00";
inline constexpr char kBrovUsage[] =
    "brov_v7.exe argument usage :\n"
    " ex1) brov_v7.exe -imgfs -n [Disk Name] -vol [Volume Name] -dir [Source Folder] -o [Target Image] -cluster "
    "[0:4K,1:8K,2:16K]\n"
    " ex2) brov_v7.exe -imgfs -n [Disk Name] -vol [Volume Name] -list [List File] -o [Target Image] -cluster "
    "[0:4K,1:8K,2:16K]\n"
    " ex3) brov_v7.exe -totalbin [bootloader] [main] [disk image 0]...[disk image n] -o [Target Total Binary]\n"
    " options)  -cfg [nand.cfg] / -appendlog / -verbose";

class CBROVDlg {
public:
    // Boxes go to err, the generator's log lines to out.
    CBROVDlg(std::ostream& out, std::ostream& err);

    // Title, program folder and the paths beside the program.
    void SetProgramFolder(const std::string& folder);
    // 1 when there are no arguments (the window starts), else 0 with the
    // job's exit code: 0 only when the image was made.
    int ProcessCommandLine(const std::vector<std::string>& arguments);
    int ExitCode() const { return exitCode_; }

    BrovParams& Params() { return params_; }

private:
    void Box(const std::string& text);

    std::ostream& out_;
    std::ostream& err_;
    BrovParams params_;
    int exitCode_ = 0;
};
