// The area image dialog without its window: which page an area gets, the
// output path, and "Create Image" storing the settings and running a build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FsImagePage.h"
#include "LogoImage.h"

namespace brovimage {

enum class AreaImageTab : int { Disk = 0, Logo = 1 };

inline constexpr char kAreaImageFilter[] = "BROV Area Image(*.fai)|*.fai|All Files (*.*)|*.*||";

// Runs the disk page's build of a plan: 1 when the image was built.
using FsBuildRunner = std::function<int(const BuildPlan& plan)>;

class AreaImageDialog {
public:
    // area: 0 to 19; name and sectors from the device's disk table.
    AreaImageDialog(BrovParams& params, BrovNotice& notice, int area, const std::string& name,
                    uint32_t sectors);

    std::string Title() const { return "Image Creation Dialog for Area '" + name_ + "'"; }
    // The tab the dialog opens on; the other one is disabled.
    AreaImageTab OpenTab() const {
        return name_ == "LOGO" ? AreaImageTab::Logo : AreaImageTab::Disk;
    }
    bool TabEnabled(AreaImageTab tab) const { return tab == OpenTab(); }
    // The name the output chooser proposes.
    std::string ProposedName() const {
        return name_.empty() ? "BrovAreaImage.fai" : name_ + ".fai";
    }

    const std::string& OutputPath() const { return outputPath_; }
    // The output edit lost its focus, or the chooser gave a path.
    void SetOutputPath(const std::string& path) { outputPath_ = path; }

    FsImagePage& FsPage() { return fs_; }
    LogoImagePage& LogoPage() { return logo_; }

    // "Create Image" with tab selected: 1 when the dialog closes with OK.
    // The disk page's plan is checked for room first; runDiskBuild builds it.
    int CreateImage(AreaImageTab tab, const FsBuildRunner& runDiskBuild);

private:
    BrovParams& params_;
    BrovNotice& notice_;
    int area_;
    std::string name_;
    uint32_t sectors_;
    std::string outputPath_;
    FsImagePage fs_;
    LogoImagePage logo_;
};

}  // namespace brovimage
