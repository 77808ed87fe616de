// The romcrc console program: argument parsing, stamping of the ROM file and
// the messages, kept apart from main() so that tests can drive them.
#pragma once

#include "romcrc32.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

struct RomcrcOptions {
    std::optional<std::string> romFile;     // -n: the file stamped in place
    std::optional<std::string> outputFile;  // -o: a second file that receives the stamped bytes
    std::optional<std::string> version;     // -v: its first four characters make the version word
};

enum class RomcrcParse {
    kRun,           // options parsed; stamp
    kHelp,          // -h (or --help): usage, status 0
    kNoArguments,   // nothing after the program name
    kMissingValue,  // an option is the last argument
};

struct RomcrcCommandLine {
    RomcrcParse result = RomcrcParse::kRun;
    RomcrcOptions options;
    std::string optionWithoutValue;       // kMissingValue: the option that was last
    std::vector<std::string> notOptions;  // arguments that are neither an option nor its value
    bool longHelp = false;                // kHelp from "--help" (the tool described), not -h
};

// args excludes the program name. An argument matches an option when its
// first two characters are the option's; the tests run in the order -n, -o,
// -v, -h, and a matched option's value becomes the argument that the later
// tests look at. The exact argument "--help", when examined as an argument
// (not taken as a value), acts as -h.
RomcrcCommandLine ParseRomcrcArguments(std::span<const std::string> args);

enum class RomStampFileError {
    kNone,
    kOpen,      // ROM file unreadable, or a target cannot be created or replaced
    kRead,      // fewer bytes read than the file size
    kTooSmall,  // shorter than the header
    kTooLarge,  // size does not fit the 32-bit size word
    kWrite,     // a write stored fewer bytes, or the finished file could not be put in place
};

struct RomStampFileResult {
    RomStampFileError error = RomStampFileError::kNone;
    RomStampResult crcs;
    std::size_t size = 0;    // bytes read from the ROM file
    std::string failedPath;  // on kOpen, kRead and kWrite: the file, and why
    std::string reason;
};

// Reads the whole ROM file, stamps it and replaces the ROM file (and the
// output file when given) with the stamped bytes. Each target is written to a
// new file in its own folder and renamed over the target only when every file
// is complete, so on failure every existing file is left as it was.
RomStampFileResult StampRomFile(const std::string& romPath,
                                const std::optional<std::string>& outputPath, uint32_t versionWord);

// The whole program: prints to out and returns the exit status (0 or 1).
int RunRomcrc(std::span<const std::string> args, std::ostream& out);
