#include "AreaImageDialog.h"

#include <mutex>

#include "BrovNotice.h"

namespace brovimage {

AreaImageDialog::AreaImageDialog(BrovParams& params, BrovNotice& notice, int area,
                                 const std::string& name, uint32_t sectors)
    : params_(params),
      notice_(notice),
      area_(area),
      name_(name),
      sectors_(sectors),
      fs_(notice),
      logo_(params, notice) {
    std::lock_guard<std::recursive_mutex> lock(params_.Lock());
    const BrovArea& stored = params_.areas.at(size_t(area_));
    outputPath_ = stored.temporaryImagePath;
    fs_.LoadSettings(SettingsFromArea(stored, name_, sectors_));
}

int AreaImageDialog::CreateImage(AreaImageTab tab, const FsBuildRunner& runDiskBuild) {
    {
        std::lock_guard<std::recursive_mutex> lock(params_.Lock());
        params_.areas.at(size_t(area_)).temporaryImagePath = outputPath_;
    }
    if (tab == AreaImageTab::Logo)
        return logo_.MakeLogoImage(name_, sectors_, outputPath_) == 1 ? 1 : 0;
    {
        std::lock_guard<std::recursive_mutex> lock(params_.Lock());
        SettingsToArea(fs_.StoreSettings(), params_.areas.at(size_t(area_)));
    }
    // A partition without room would be left out of an image reported as built.
    const std::string room = fs_.RoomError();
    if (!room.empty()) {
        notice_.ShowNotice(BrovNoticeKind::Error, room, "ERROR");
        return 0;
    }
    return runDiskBuild && runDiskBuild(fs_.MakePlan(outputPath_)) == 1 ? 1 : 0;
}

}  // namespace brovimage
