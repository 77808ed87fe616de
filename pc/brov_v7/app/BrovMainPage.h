// The main page ("Default") without its window: the file table's rows, the
// download mode and its warning, adding and removing files, and the column
// of area buttons that the device's disk table sizes.
#pragma once

#include "BrovParams.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kAreaButtons = 10;
// Pixels every shown area button gets before the column is shared out, and
// what the frame keeps free above and below them.
inline constexpr int kAreaButtonMinHeight = 30;
inline constexpr int kAreaFrameMargin = 30;
inline constexpr char kAreaButtonTip[] = "Push to create image";
inline constexpr char kModeWarning[] = "Warning! Whole memory will be erased!";
inline constexpr char kBrovFileFilter[] =
    "BROV Files (*.rom;*.img)|*.rom;*img|All Files (*.*)|*.*||";

// One row of the file table.
struct BrovFileRow {
    bool checked = false;
    std::string path, size, target, crc, time;
    bool operator==(const BrovFileRow&) const = default;
};

// One slot of the device's disk table.
struct BrovAreaSlot {
    uint32_t sectors = 0;
    char name[kDiskNameSize] = {};
    bool Present() const { return name[0] != '\0' && sectors != 0; }
    // The name's bytes up to its NUL, never past the field.
    std::string Name() const;
};

// What an area button shows; its place in page pixels.
struct BrovAreaButton {
    std::string text = "Button1";
    bool shown = false;
    bool enabled = true;
    int x = 0, y = 0, width = 0, height = 0;
    std::string tooltip;
    bool tooltips = false;
    bool operator==(const BrovAreaButton&) const = default;
};

// The area image dialog for area k, with its name and size: true when it
// ended with OK (its image then waits at the area's temporary image path).
using BrovAreaImageHook =
    std::function<bool(BrovParams& params, int area, const std::string& name, uint32_t sectors)>;

class BrovMainPage {
public:
    explicit BrovMainPage(BrovParams& params) : params_(params) {}

    // The buttons' places before the first refresh (the page's template),
    // and the height of the "Area Map" frame, in pixels.
    void SetAreaGeometry(const std::array<BrovAreaButton, kAreaButtons>& initial, int frameHeight);
    void SetAreaImageHook(BrovAreaImageHook hook) { areaImage_ = std::move(hook); }

    // The file table and the area buttons from the parameters.
    void RefreshPage();
    const std::vector<BrovFileRow>& Rows() const { return rows_; }
    const std::array<BrovAreaButton, kAreaButtons>& AreaButtons() const { return buttons_; }
    const std::array<BrovAreaSlot, kAreaCount>& Areas() const { return areas_; }

    // Adds the file (unknown kinds refused with their box), then refreshes.
    // A path longer than the settings give back is refused with a box.
    void AddFileAndRefresh(const std::string& path, uint32_t check);
    // "Add File": the path edit's text; a path that cannot be opened gets a
    // box with the reason. The edit empties in every case.
    void OnAddFile(const std::string& editText);
    void OnDropFiles(const std::vector<std::string>& paths);
    // The Delete key with the list's selection mark (-1 for none).
    void OnDeleteKey(int selectionMark);
    // A row's check box changed.
    void OnItemChanged(int row, bool checked);
    void OnDownloadModeChange(int mode);
    int DownloadMode() const { return int(params_.formatMode); }
    bool WarningShown() const { return warning_; }
    // Area button k pressed.
    void OnAreaButton(int k);

    // "%x %H:%M" in local time; empty when the time cannot be converted.
    static std::string TimeText(int64_t time);

private:
    void Box(const std::string& text);
    void RefreshAreas();

    BrovParams& params_;
    BrovAreaImageHook areaImage_;
    std::vector<BrovFileRow> rows_;
    std::array<BrovAreaSlot, kAreaCount> areas_{};
    std::array<BrovAreaButton, kAreaButtons> buttons_{};
    int frameHeight_ = 0;
    bool warning_ = false;
};

// Button heights down the column: each shown area gets the minimum and a
// share of what is left in proportion to its size; with no room left,
// only the minimum. Signed 64-bit, so that neither a low column nor large
// sizes wrap. Zero for areas not shown.
std::array<int, kAreaButtons> BrovAreaHeights(const std::array<BrovAreaSlot, kAreaCount>& areas,
                                              int columnHeight);
