// The "Disk Image" page of the area image dialog without its window: the
// partition plan of one area, what each control shows, the rules of its
// events and the plan handed to the FAT image builder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BrovParams.h"
#include "DiskImageBuilder.h"

class BrovNotice;

namespace brovimage {

// The page's settings record, exchanged with the area dialog.
struct FsImageSettings {
    int enabled = 1;
    std::string diskName;
    int partitionCount = 1;
    uint32_t diskSectors = 0;
    std::array<int, kMaxPartitions> mode{};  // 0 FAT, 1 Image
    std::array<uint32_t, kMaxPartitions> sectors{};
    std::array<std::string, kMaxPartitions> label;
    std::array<int, kMaxPartitions> useSourceFolder{};
    std::array<std::string, kMaxPartitions> sourceFolder;
    std::array<std::string, kMaxPartitions> imagePath;
    std::array<uint8_t, kMaxPartitions> partitionType{0x0B, 0x0B, 0x0B, 0x0B};
};

// The area's stored entries as page settings, and back (count and the seven
// values of each partition).
FsImageSettings SettingsFromArea(const BrovArea& area, const std::string& name, uint32_t sectors);
void SettingsToArea(const FsImageSettings& settings, BrovArea& area);

struct PartitionTypeItem {
    uint8_t type;
    std::string text;
};
// The type combo's 257 items, in order.
const std::vector<PartitionTypeItem>& PartitionTypeList();
// The first item carrying type (every byte has one).
int PartitionTypeIndex(uint8_t type);

inline constexpr int kFsLabelLimit = 11;
inline constexpr int kFsReservedSectors = 32;  // before the first partition

// Control ids of dialog 149.
namespace fsid {
inline constexpr int kCount = 1208;
inline constexpr int kProgress = 1257;
inline constexpr int Group(int i) {
    return 1215 + 12 * i;
}
inline constexpr int InnerGroup(int i) {
    return 1220 + 12 * i;
}
inline constexpr int SizeCaption(int i) {
    return 1216 + 12 * i;
}
inline constexpr int Size(int i) {
    return 1209 + 12 * i;
}
inline constexpr int Unit(int i) {
    return 1217 + 12 * i;
}
inline constexpr int Mode(int i) {
    return 1213 + 12 * i;
}
inline constexpr int Check(int i) {
    return 1214 + 12 * i;
}
inline constexpr int LabelCaption(int i) {
    return 1218 + 12 * i;
}
inline constexpr int Label(int i) {
    return 1210 + 12 * i;
}
inline constexpr int PathCaption(int i) {
    return 1219 + 12 * i;
}
inline constexpr int Path(int i) {
    return 1211 + 12 * i;
}
inline constexpr int Browse(int i) {
    return 1212 + 12 * i;
}
inline constexpr int Type(int i) {
    return 1192 + i;
}
}  // namespace fsid

// What one control shows after a refresh.
struct FsControl {
    std::string text;
    bool visible = false;
    bool enabled = false;
    bool readOnly = false;
    int selection = -1;  // combo boxes
    bool checked = false;
    bool operator==(const FsControl&) const = default;
};

class FsImagePage {
public:
    explicit FsImagePage(BrovNotice& notice) : notice_(notice) {}

    void LoadSettings(const FsImageSettings& settings);
    FsImageSettings StoreSettings() const { return s_; }
    const FsImageSettings& Settings() const { return s_; }

    // Every control of the page by id (the progress bar excepted).
    std::map<int, FsControl> Refresh();
    // The last partition's size: what the others leave of the disk. Signed:
    // others larger than the disk leave it negative.
    int64_t DerivedSectors() const;

    void OnCountChange(int selection);
    void OnModeChange(int index, int selection);
    // The item chosen in a type combo; -1 for none.
    void OnTypeChange(int index, int item);
    // A size edit lost its focus. A negative size or one past the disk
    // brings back the previous value (false, with a box giving the range).
    bool OnSizeEdit(int index, std::string text);
    void OnLabelEdit(int index, const std::string& text);
    void OnPathEdit(int index, const std::string& text);
    void OnSourceFolderClick(int index, bool checked);
    // The path a chooser gave for partition index.
    void OnBrowseChosen(int index, const std::string& path);

    // Why the plan cannot be built (a partition with no room), or empty.
    std::string RoomError() const;
    // The builder's plan for imagePath.
    BuildPlan MakePlan(const std::string& imagePath) const;

private:
    int Count() const;

    BrovNotice& notice_;
    FsImageSettings s_;
};

}  // namespace brovimage
