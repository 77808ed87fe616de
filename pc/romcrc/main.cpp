#include "CommandLine.h"
#include "OutputFile.h"
#include "RomcrcTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A stamp stopped by a signal leaves every file as it was.
    toolfiles::RemoveOutputTemporariesOnSignals();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = RunRomcrc(args, std::cout);
    return toolfiles::FinishOutput("romcrc", status);
}
