// The image builder side by side with the tools a user would pick instead:
// the same tree (about 252 MB in 3,000 files, names long, accented and CJK)
// goes into a 1.25 GiB FAT32 partition by the builder and by mkfs.fat +
// mcopy -s, each run flushed to disk the same way (the builder's own fsync;
// an fsync of the tools' image), alternately, warm cache. Two cases: a fresh
// build (no image there) and a build that replaces the image of the run
// before (the tools' image deleted first, as mkfs.fat will not write over
// it). Prints the medians, their ratios and each image's extent count.
// FATIMAGE_BENCH_DIR puts the tree and the images somewhere other than the
// temporary folder (the file system matters).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DiskImageBuilder.h"

namespace {

namespace fs = std::filesystem;

// 2,621,440 sectors (1.25 GiB): FAT32 with 16 KiB clusters.
constexpr uint32_t kPartitionSectors = 2621440;
constexpr int kFolders = 60;
constexpr int kFilesPerFolder = 50;
constexpr uint64_t kTotalBytes = 252ull * 1000 * 1000;

class QuietSink : public brovimage::MessageSink {
public:
    void ShowBuildMessage(const std::string& text) override { last = text; }
    std::string last;
};

fs::path WorkDir() {
    const char* env = std::getenv("FATIMAGE_BENCH_DIR");
    return env ? fs::path(env) : fs::temp_directory_path() / "fatimage-bench";
}

// Builds the source tree once; sizes vary around the mean so that files end
// inside clusters.
fs::path SourceTree() {
    const fs::path root = WorkDir() / "tree";
    if (fs::exists(root / ".complete")) return root;
    fs::remove_all(root);
    const char* stems[] = {"Messdaten", "café ñandú", "日本語のファイル", "Résumé",
                           "log file with a long name"};
    const int files = kFolders * kFilesPerFolder;
    const uint64_t mean = kTotalBytes / uint64_t(files);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> data;
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = root / (std::string(stems[f % 5]) + " " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const uint64_t size = mean / 2 + (uint64_t(i) * 7919 % mean);
            data.resize(size);
            for (char& c : data) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                c = char(state);
            }
            std::ofstream(
                folder / (std::string(stems[(f + i) % 5]) + " " + std::to_string(i) + ".bin"),
                std::ios::binary)
                .write(data.data(), std::streamsize(data.size()));
        }
    }
    std::ofstream(root / ".complete") << "ok\n";
    return root;
}

bool OutsideToolsPresent() {
    return std::system(
               "command -v mcopy >/dev/null 2>&1 && { command -v mkfs.fat || test -x "
               "/usr/sbin/mkfs.fat || "
               "test -x /sbin/mkfs.fat; } >/dev/null 2>&1") == 0;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The file's extents as the file system reports them; -1 when it cannot.
long Extents(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    fiemap map{};
    map.fm_length = FIEMAP_MAX_OFFSET;
    map.fm_extent_count = 0;  // count only
    const long count = ioctl(fd, FS_IOC_FIEMAP, &map) == 0 ? long(map.fm_mapped_extents) : -1;
    close(fd);
    return count;
}

// One build by the builder (its CRC and fsync included); seconds, or < 0.
// With replace the image of the build before stays in place until the new
// one takes its name.
double BuildOurs(const fs::path& src, const fs::path& out, bool replace, std::string* why) {
    brovimage::BuildPlan plan;
    plan.diskName = "USERDATA";
    plan.imagePath = out.string();
    plan.diskSectors = 32 + kPartitionSectors;
    plan.partitionCount = 1;
    plan.partitions[0].sectors = kPartitionSectors;
    plan.partitions[0].label = "BENCH";
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = src.string();
    QuietSink sink;
    if (!replace) fs::remove(out);
    const auto start = std::chrono::steady_clock::now();
    if (brovimage::RunImageBuild(plan, sink) != 1) {
        *why = "build failed: " + sink.last;
        return -1;
    }
    return Seconds(start);
}

// mkfs.fat + mcopy -s, then the image flushed as the builder flushes its own.
// With replace the image of the build before is deleted within the time.
double BuildOutside(const fs::path& src, const fs::path& img, bool replace, std::string* why) {
    const std::string mkfs = "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 32 -s 32 -n BENCH -C '" +
                             img.string() + "' " + std::to_string(kPartitionSectors / 2) +
                             " >/dev/null";
    const std::string mcopy = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + img.string() +
                              "' '" + src.string() + "'/* ::/ >/dev/null 2>&1";
    if (!replace) fs::remove(img);
    const auto start = std::chrono::steady_clock::now();
    if (replace) fs::remove(img);
    if (std::system(mkfs.c_str()) != 0 || std::system(mcopy.c_str()) != 0) {
        *why = "mkfs.fat or mcopy failed";
        return -1;
    }
    const int fd = open(img.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        *why = "the tools' image cannot be flushed";
        return -1;
    }
    close(fd);
    return Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Both builders alternately, fresh then replacing, one round per iteration;
// the ratios of the medians.
void BM_SideBySide(benchmark::State& state) {
    if (!OutsideToolsPresent()) {
        state.SkipWithError("mkfs.fat or mcopy is not installed (dosfstools, mtools)");
        return;
    }
    const fs::path src = SourceTree();
    const fs::path out = WorkDir() / "bench.fai", img = WorkDir() / "bench.img";
    std::vector<double> times[2][2];  // [replace][outside]
    long extents[2] = {0, 0};         // of the last images: ours, the tools'
    std::string why;
    for (auto _ : state) {
        for (const bool replace : {false, true}) {
            const double a = BuildOurs(src, out, replace, &why);
            const double b = a < 0 ? -1 : BuildOutside(src, img, replace, &why);
            if (a < 0 || b < 0) {
                state.SkipWithError(why.c_str());
                return;
            }
            times[replace][0].push_back(a);
            times[replace][1].push_back(b);
        }
        extents[0] = Extents(out);
        extents[1] = Extents(img);
    }
    fs::remove(out);
    fs::remove(img);
    const char* names[2] = {"fresh", "replacing"};
    for (const int replace : {0, 1}) {
        const double mineMs = Median(times[replace][0]) * 1000,
                     theirsMs = Median(times[replace][1]) * 1000;
        const double ratio = mineMs > 0 ? theirsMs / mineMs : 0;
        state.counters[std::string(names[replace]) + "_builder_ms"] = mineMs;
        state.counters[std::string(names[replace]) + "_tools_ms"] = theirsMs;
        state.counters[std::string(names[replace]) + "_ratio"] = ratio;
        std::printf(
            "%-9s builder %.0f ms, mkfs.fat + mcopy -s %.0f ms (medians of %zu): the builder is "
            "%.2fx as fast\n",
            names[replace], mineMs, theirsMs, times[replace][0].size(), ratio);
    }
    std::printf("extents: builder's image %ld, the tools' image %ld\n", extents[0], extents[1]);
    state.counters["builder_extents"] = double(extents[0]);
    state.counters["tools_extents"] = double(extents[1]);
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes * 4));
}

BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

}  // namespace
