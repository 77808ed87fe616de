/*
 * Turns a romcrc command line into a stamped ROM file and a printed report. RunRomcrc parses the
 * arguments and refuses bad ones before a file is touched. StampRomFile then reads the image into
 * memory, stamps it there and writes it to its targets, committing the ROM file last. A failure
 * comes back as an error code with a path and a reason, which RunRomcrc turns into a message, the
 * usage lines and status 1.
 */
#include "RomcrcTool.h"

#include "InputFile.h"
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only two characters of the argument count: "-nrom.bin" matches "-n" and its tail is ignored,
// while a lone "-" is too short. The option itself must be exactly two characters long, because
// the comparison is with the whole of it.
bool MatchesOption(const std::string& arg, std::string_view option) {
    return arg.size() >= 2 && arg.compare(0, 2, option) == 0;
}

void PrintUsage(std::ostream& out) {
    out << "ex) \n"
        << "\tromcrc -n [File Name] -v [version] -o [Output File Name]\n";
}

// What --help adds to the usage lines.
constexpr const char kDescription[] =
    "\n"
    "Stamps a boot ROM file in place: the version word (bytes 12-15), the CRC-32 of\n"
    "its first 128 KiB (bytes 16-19), the CRC-32 of the whole file when it is larger\n"
    "(bytes 24-27) and its size (bytes 28-31); prints the two CRCs.\n"
    "\n"
    "  -n FILE     the ROM file to stamp (required)\n"
    "  -v TEXT     its first four characters, ASCII, make the version word\n"
    "              (default 1234)\n"
    "  -o FILE     also write the stamped bytes to FILE\n"
    "  -h          the usage lines; --help this text\n"
    "An argument that is none of these is refused. The ROM file must be a regular\n"
    "file; -o names another file than the ROM file (not a device or FIFO).\n"
    "\n"
    "A file is replaced only once the stamped bytes are whole: a failure or a\n"
    "signal leaves every file as it was.\n"
    "\n"
    "Exit status: 0 after a stamp or help, 1 after any failure (its message, then\n"
    "a line with the file and the reason, then the usage lines).\n";

// The system's own message, then a line that names what it was about.
int Fail(std::ostream& out, const std::string& message, const std::string& detail = "") {
    out << message;
    // The message brings its own line end. Without a detail the usage lines follow it directly.
    if (!detail.empty()) out << "romcrc: " << detail << "\n";
    PrintUsage(out);
    return 1;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

}  // namespace

// Goes through the arguments once and leaves judging the values to RunRomcrc. Fields filled before
// an early return stay filled: "-n a -h" gives kHelp with romFile "a".
RomcrcCommandLine ParseRomcrcArguments(std::span<const std::string> args) {
    RomcrcCommandLine cl;
    if (args.empty()) {
        cl.result = RomcrcParse::kNoArguments;
        return cl;
    }
    struct ValueOption {
        std::string_view name;
        std::optional<std::string> RomcrcOptions::*field;
    };
    // The order matters, because a value just taken is tested against the entries after its own.
    // In "-n -v ABCD" the ROM file becomes "-v", which then matches -v and takes "ABCD" as the
    // version. In "-o -n" the -n entry has already been passed, so "-n" stays a plain value.
    static constexpr ValueOption kValueOptions[] = {
        {"-n", &RomcrcOptions::romFile},
        {"-o", &RomcrcOptions::outputFile},
        {"-v", &RomcrcOptions::version},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Looked at only when a new argument starts, so "-n --help" names a ROM file "--help". It
        // needs its own test because its first two characters are "--", not "-h".
        if (args[i] == "--help") {
            cl.result = RomcrcParse::kHelp;
            cl.longHelp = true;
            return cl;
        }
        bool matched = false;
        for (const auto& option : kValueOptions) {
            if (!MatchesOption(args[i], option.name)) continue;
            if (i + 1 >= args.size()) {
                cl.result = RomcrcParse::kMissingValue;
                cl.optionWithoutValue = args[i];
                return cl;
            }
            // From here on args[i] is the value, for the remaining entries and for the -h test
            // below: "-n -h" ends in help.
            ++i;
            cl.options.*option.field = args[i];
            matched = true;
        }
        if (MatchesOption(args[i], "-h")) {
            cl.result = RomcrcParse::kHelp;
            return cl;
        }
        // After a match args[i] is the value just taken, which must not be listed as unknown.
        if (!matched) cl.notOptions.push_back(args[i]);
    }
    return cl;
}

RomStampFileResult StampRomFile(const std::string& romPath,
                                const std::optional<std::string>& outputPath,
                                uint32_t versionWord) {
    RomStampFileResult result;
    std::vector<uint8_t> image;
    // Set ahead of the read, so that a failure there already names the ROM file; success clears it
    // at the end.
    result.failedPath = romPath;
    std::string bytes, why;
    // The size word holds 32 bits: a larger file is refused before it is read.
    if (!toolfiles::ReadWholeFile(romPath, UINT32_MAX, &bytes, &why)) {
        // The reader explains itself in text only, so this phrase tells the two errors apart. It
        // has to stay in step with the reader's wording.
        const bool tooLarge = why.find("bytes, more than") != std::string::npos;
        result.error = tooLarge ? RomStampFileError::kTooLarge : RomStampFileError::kOpen;
        // The message names the file itself: only the reason is kept.
        for (const std::string& named : {romPath + ": ", std::string("(empty name): ")}) {
            if (why.rfind(named, 0) == 0) {
                result.reason = why.substr(named.size());
                break;
            }
        }
        if (result.reason.empty()) result.reason = why;
        return result;
    }
    image.assign(bytes.begin(), bytes.end());
    // Clearing alone would keep the memory, and a large ROM would be held twice during the stamp.
    bytes.clear();
    bytes.shrink_to_fit();
    // Stored before the check below, since the message for a short file prints it.
    result.size = image.size();
    if (image.size() < kRomHeaderSize) {
        result.error = RomStampFileError::kTooSmall;
        return result;
    }
    // A refusal here leaves the reason empty, which RunRomcrc allows for.
    if (!StampRomHeader(image, versionWord, &result.crcs)) {
        result.error = RomStampFileError::kTooLarge;
        return result;
    }

    // The step that failed names its file and why.
    auto failed = [&](RomStampFileError error, const toolfiles::OutputFile& file,
                      const std::string& path) {
        result.error = error;
        result.failedPath = path;
        result.reason = file.reason();
        return result;
    };
    // Both targets are opened before either is written, so an output path that cannot be used is
    // found while nothing has been stored.
    toolfiles::OutputFile rom(romPath, true);
    if (!rom.ok()) return failed(RomStampFileError::kOpen, rom, romPath);
    std::optional<toolfiles::OutputFile> output;
    // Without an output path the optional stays empty, and the later steps for it are skipped.
    if (outputPath && !output.emplace(*outputPath).ok())
        return failed(RomStampFileError::kOpen, *output, *outputPath);
    if (!rom.Write(image.data(), image.size()))
        return failed(RomStampFileError::kWrite, rom, romPath);
    if (output && !output->Write(image.data(), image.size()))
        return failed(RomStampFileError::kWrite, *output, *outputPath);
    // The ROM file goes last, so that it is only changed once nothing else can fail.
    if (output && !output->Commit()) return failed(RomStampFileError::kWrite, *output, *outputPath);
    if (!rom.Commit()) return failed(RomStampFileError::kWrite, rom, romPath);
    result.failedPath.clear();
    return result;
}

int RunRomcrc(std::span<const std::string> args, std::ostream& out) {
    const RomcrcCommandLine cl = ParseRomcrcArguments(args);
    switch (cl.result) {
        case RomcrcParse::kNoArguments:
            return Fail(out, "Argument is insufficient.\n",
                        "no ROM file: give it with -n (romcrc --help tells more)");
        case RomcrcParse::kMissingValue:
            return Fail(out, "Argument is NULL.\n",
                        cl.optionWithoutValue + " is the last argument: its value is missing");
        case RomcrcParse::kHelp:
            PrintUsage(out);
            if (cl.longHelp) out << kDescription;
            return 0;
        case RomcrcParse::kRun:
            break;
    }
    const RomcrcOptions& o = cl.options;
    // Checked ahead of unknown arguments, so "--rom x.bin" is reported as a missing ROM file, with
    // both words listed as no options.
    if (!o.romFile) {
        std::string detail = "no ROM file: give it with -n";
        for (const std::string& a : cl.notOptions) detail += "; " + Quoted(a) + " is not an option";
        return Fail(out, "Argument is insufficient.\n", detail);
    }
    if (!cl.notOptions.empty()) {
        // A mistyped option (-V for -v) would otherwise stamp the default version.
        std::string detail;
        for (const std::string& a : cl.notOptions)
            detail += (detail.empty() ? "" : "; ") + Quoted(a) + " is not an option";
        return Fail(out, "Unknown argument.\n", detail + " (romcrc takes -n, -v, -o and -h)");
    }

    // The default is the number 1234, not the text: it is stored as D2 04 00 00, whereas -v 1234
    // stores the four characters.
    uint32_t version = kRomDefaultVersion;
    if (o.version) {
        // The ASCII test below reads four characters, so the length has to be checked first.
        if (o.version->size() < 4)
            return Fail(out, "Version " + Quoted(*o.version) + " is shorter than 4 characters.\n");
        // Each character is one byte of the word: a letter beyond ASCII would
        // be cut between its bytes into another.
        if (std::any_of(o.version->begin(), o.version->begin() + 4,
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return Fail(out, "Version " + Quoted(*o.version) +
                                 " does not begin with 4 ASCII characters.\n");
        version = RomVersionWord(*o.version);
    }

    const RomStampFileResult r = StampRomFile(*o.romFile, o.outputFile, version);
    switch (r.error) {
        case RomStampFileError::kNone:
            break;
        // The path may be the output file's: a folder that does not exist after -o also ends here.
        case RomStampFileError::kOpen:
            return Fail(out, "ROM File Open Error\n", Quoted(r.failedPath) + ": " + r.reason);
        case RomStampFileError::kRead:
            return Fail(out, "Error to read data\n", Quoted(r.failedPath) + ": " + r.reason);
        case RomStampFileError::kTooSmall:
            return Fail(out, "ROM File " + Quoted(*o.romFile) + " has " + std::to_string(r.size) +
                                 " bytes, shorter than the 32-byte header.\n");
        case RomStampFileError::kTooLarge:
            // An empty reason means the stamp refused the image, not the reader; Fail then prints
            // no detail line.
            return Fail(out,
                        "ROM File " + Quoted(*o.romFile) + " is too large for the size word.\n",
                        r.reason.empty() ? "" : Quoted(*o.romFile) + ": " + r.reason);
        case RomStampFileError::kWrite:
            return Fail(out, "Error to write the new ROM file!\n",
                        Quoted(r.failedPath) + ": " + r.reason);
    }

    // Either line takes 39 characters and the closing null. %8.8X pads with zeros, so 0x1A prints
    // as 0x0000001A.
    char line[64];
    out << "KVN41x CRC32 v1.2a \n";
    std::snprintf(line, sizeof line, "New CRC32 is 0x%8.8X until 128Kbyte\n",
                  unsigned(r.crcs.crc128k));
    out << line;
    // For a file of at most 128 KiB this prints zeros, while the word at bytes 24-27 keeps what
    // the file held.
    std::snprintf(line, sizeof line, "New CRC32 is 0x%8.8X After 128Kbyte\n",
                  unsigned(r.crcs.crcWhole));
    out << line;
    return 0;
}
