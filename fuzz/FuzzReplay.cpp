// Runs a fuzz harness once over every file given, or every file in each
// folder given: the corpus replay the tests run without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Being weak, this symbol may be left undefined by a harness; its address is then null, which is
// what main tests before calling it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::printf("usage: %s FILE|FOLDER...\nRuns the harness once on each input file.\n",
                    argv[0]);
        // Asking for help succeeds, while giving no arguments at all prints the same text and
        // fails with 2.
        return argc < 2 ? 2 : 0;
    }
    // Runs before the paths are read, because the hook receives pointers to argc and argv and may
    // change both.
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(p)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            // A bad path ends the program before any input has run, since the files are all
            // collected first.
            return 2;
        }
    }
    // Folder iteration has no fixed order, so sorting makes runs repeatable. A file named twice
    // stays twice and runs twice.
    std::sort(inputs.begin(), inputs.end());
    for (const auto& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    // Finding no inputs is a failure, so an empty corpus folder cannot pass as a successful
    // replay.
    return inputs.empty() ? 1 : 0;
}
