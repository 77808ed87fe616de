// A FAT32 partition filled with 256 MiB in 3,200 files (64 folders of 50),
// built by the image builder, and the same tree put into a FAT32 file by
// mkfs.fat + mcopy -s. Set FATIMAGE_BENCH_DIR to keep the source tree
// somewhere other than the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DiskImageBuilder.h"

namespace {

namespace fs = std::filesystem;

// 2,252,800 sectors (1.07 GiB): FAT32 with 16 KiB clusters. A 256 MiB
// partition would be FAT16 at that cluster size.
constexpr uint32_t kPartitionSectors = 2252800;
constexpr int kFolders = 64;
constexpr int kFilesPerFolder = 50;
constexpr uint64_t kTotalBytes = 256ull << 20;

class QuietSink : public brovimage::MessageSink {
public:
    void ShowBuildMessage(const std::string& text) override { last = text; }
    std::string last;
};

fs::path WorkDir()
{
    const char* env = std::getenv("FATIMAGE_BENCH_DIR");
    return env ? fs::path(env) : fs::temp_directory_path() / "fatimage-bench";
}

// Builds the source tree once; sizes vary around the mean so that files end
// inside clusters.
fs::path SourceTree()
{
    const fs::path root = WorkDir() / "src";
    if (fs::exists(root / ".complete"))
        return root;
    fs::remove_all(root);
    const int files = kFolders * kFilesPerFolder;
    const uint64_t mean = kTotalBytes / uint64_t(files);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> data;
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = root / ("folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const uint64_t size = mean / 2 + (uint64_t(i) * 7919 % mean);
            data.resize(size);
            for (char& c : data) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                c = char(state);
            }
            std::ofstream(folder / ("file number " + std::to_string(i) + ".bin"), std::ios::binary)
                .write(data.data(), std::streamsize(data.size()));
        }
    }
    std::ofstream(root / ".complete") << "ok\n";
    return root;
}

void BM_ImageBuilder(benchmark::State& state)
{
    const fs::path src = SourceTree();
    const fs::path out = WorkDir() / "bench.fai";
    brovimage::BuildPlan plan;
    plan.diskName = "USERDATA";
    plan.imagePath = out.string();
    plan.diskSectors = 32 + kPartitionSectors;
    plan.partitionCount = 1;
    plan.partitions[0].sectors = kPartitionSectors;
    plan.partitions[0].label = "BENCH";
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = src.string();
    for (auto _ : state) {
        QuietSink sink;
        if (brovimage::RunImageBuild(plan, sink) != 1) {
            state.SkipWithError(("build failed: " + sink.last).c_str());
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes));
    fs::remove(out);
}

void BM_MkfsAndMcopy(benchmark::State& state)
{
    if (std::system("command -v mcopy >/dev/null 2>&1 && { command -v mkfs.fat || test -x /usr/sbin/mkfs.fat || "
                    "test -x /sbin/mkfs.fat; } >/dev/null 2>&1") != 0) {
        state.SkipWithError("mkfs.fat or mcopy is not installed (dosfstools, mtools)");
        return;
    }
    const fs::path src = SourceTree();
    const fs::path img = WorkDir() / "bench.img";
    const std::string mkfs = "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 32 -s 32 -n BENCH -C '" + img.string() + "' " +
                             std::to_string(kPartitionSectors / 2) + " >/dev/null";
    const std::string mcopy = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + img.string() + "' '" +
                              src.string() + "'/* ::/ >/dev/null 2>&1";
    for (auto _ : state) {
        fs::remove(img);
        if (std::system(mkfs.c_str()) != 0 || std::system(mcopy.c_str()) != 0) {
            state.SkipWithError("mkfs.fat or mcopy failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes));
    fs::remove(img);
}

BENCHMARK(BM_ImageBuilder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MkfsAndMcopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
