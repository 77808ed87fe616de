// The NAND setting dialog without its window: nand.cfg's division in the
// dialog's fields, the normal disk's size from the NAND library, the status
// line, and the update that writes nand.cfg and both headers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "BrovParams.h"
#include "FieldRule.h"
#include "NandCfg.h"

namespace brovimage {

inline constexpr int kNandHiddenNumberItems = 10;  // "1" to "10"

// The texts of the dialog's edits, as the window reads them.
struct NandControls {
    std::string bootSize;
    std::array<std::string, kNandCfgHiddenDisks> names, sizes, caches;
    std::string normalName, normalSize, bootHeader, mainHeader;
};

struct NandRow {
    bool visible = false;
    bool nameReadOnly = false;
    std::string name, size, cache;
};

// What the dialog shows after a refresh.
struct NandView {
    int selectedNand = 0;
    std::string bootSize;
    int hiddenSelection = 0;  // -1: no item
    std::array<NandRow, kNandCfgHiddenDisks> rows;
    std::string normalName, normalSize, normalCache, bootHeader, mainHeader;
    NandStatus status;
};

class NandSettingModel {
public:
    NandSettingModel(BrovParams& params, BrovNotice& notice, std::string cfgPath);

    // Loads the library and nand.cfg. False (after a box with the library's
    // error) when the dialog must end at once.
    bool Open();
    const std::string& Title() const { return title_; }
    const std::vector<std::string>& ChipNames() const { return chips_; }

    // Asks the library for the normal disk's size (a box and the old size
    // when it cannot say), then gives every control's text and the status.
    NandView Refresh();

    // Every edit's text into the values (hidden rows at or past the count
    // untouched), each number by the field rule. A refused field keeps its
    // value; the first one refused is given back.
    std::optional<nvui::FieldRefusal> ReadControls(const NandControls& controls);
    // An edit lost its focus. A refused number is named in a box; the
    // refresh then shows the value kept.
    void OnEdit(const NandControls& controls);
    void OnHiddenNumber(int selection);
    void OnSelectNand(int selection);
    void OnHeaderChosen(bool mainHeader, const std::string& path);

    // "Update nand.cfg": nand.cfg replaced whole, then the headers; the
    // result in a box. Reloads nand.cfg when it was written. False when a
    // number was refused or nand.cfg could not be written (nothing written,
    // values kept).
    bool Update(const NandControls& controls);

    const NandCfg& Cfg() const { return cfg_; }
    // The control of the number refused last (0 when none).
    int Refused() const { return refused_; }
    bool Edited() const { return edited_; }
    const std::string& BootHeader() const { return bootHeader_; }
    const std::string& MainHeader() const { return mainHeader_; }
    const std::string& CfgPath() const { return cfgPath_; }

private:
    void Load();
    // False with why when what is in nand.cfg's place is refused.
    bool WriteCfg(std::string* why);

    BrovParams& params_;
    BrovNotice& notice_;
    std::string cfgPath_;
    std::string title_;
    std::string version_;
    std::vector<std::string> chips_;
    NandCfg cfg_;
    std::string bootHeader_, mainHeader_;
    bool edited_ = false;
    // Hidden disk 0's name is fixed once a nand.cfg gave it one.
    bool firstNameFixed_ = false;
    int refused_ = 0;
};

}  // namespace brovimage
