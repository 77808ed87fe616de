// The fatimage plan parser on any text; a plan that parses and is small is
// built, with its paths kept inside a scratch folder.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "PlanFile.h"

namespace {

class QuietSink : public brovimage::MessageSink {
public:
    void ShowBuildMessage(const std::string&) override {}
};

constexpr uint32_t kSmallDiskSectors = 8192;  // 4 MiB: builds stay quick

bool InsideScratch(const std::string& path) {
    if (path.empty()) return true;
    const auto rel =
        std::filesystem::weakly_canonical(path).lexically_relative(nvfuzz::DeviceRoot());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string base = nvfuzz::DeviceRoot().string();
    brovimage::BuildPlan plan;
    std::string error;
    if (!fatimage::ParsePlan(text, "fuzz.plan", base, &plan, &error)) {
        NV_FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (plan.diskSectors > kSmallDiskSectors) return 0;
    plan.imagePath = (nvfuzz::DeviceRoot() / "out.img").string();
    for (const auto& p : plan.partitions)
        if (!InsideScratch(p.sourceFolder) || !InsideScratch(p.imagePath)) return 0;
    QuietSink sink;
    brovimage::RunImageBuild(plan, sink);
    std::error_code ignored;
    std::filesystem::remove(plan.imagePath, ignored);
    return 0;
}
