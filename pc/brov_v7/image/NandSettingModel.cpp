/*
 * Keeps one NAND division in memory between the dialog's edits, nand.cfg and the NAND library.
 * Open must come first, as it fills the chip list and the version that later calls use, and then
 * loads nand.cfg. Edits change cfg_ and the two header paths and set edited_; Refresh sends the
 * division to the library, takes back the normal disk's size and builds the whole view from the
 * result. Update reads the controls once more, replaces nand.cfg, writes the headers and loads the
 * file again, so that the model matches what is on disk.
 */
#include "NandSettingModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "BrovNotice.h"
#include "BrovNumber.h"
#include "InputFile.h"
#include "NandDll.h"
#include "PrivateProfile.h"

namespace brovimage {

namespace {
constexpr char kEtcSection[] = "ETC Section";
// The most a settings file holds.
constexpr size_t kNandCfgMaxBytes = size_t(1) << 20;

// A missing key gives the empty default; the text is bounded by the 260-byte buffer.
std::string ReadEtcText(const char* key, const std::string& path) {
    char buffer[260];
    GetPrivateProfileStringA(kEtcSection, key, "", buffer, sizeof buffer, path.c_str());
    return buffer;
}

using nvui::NumberForm;
// What nand.cfg and the library can hold ("%d" in the file, a boot size in
// bytes within 32 bits); the status line judges the rest.
const nvui::NumberField kNandBootField{"Max. BOOT Size", 0, 4095, NumberForm::DecimalOrHex};

// The upper limit is the largest signed 32-bit value, so a number accepted here never turns
// negative in Decimal.
nvui::NumberField NandSizeField(int i) {
    return {"Hidden Disk " + std::to_string(i) + " Disk Size (unit:sector)", 0, 0x7FFFFFFF,
            NumberForm::DecimalOrHex};
}

nvui::NumberField NandCacheField(int i) {
    return {"Hidden Disk " + std::to_string(i) + " Cache Numer (0<n<16)", 0, 0x7FFFFFFF,
            NumberForm::DecimalOrHex};
}

// The field's number into *value; a refusal is kept when it is the first.
void TakeNandNumber(const nvui::NumberField& field, int id, const std::string& text,
                    uint32_t* value, std::optional<nvui::FieldRefusal>* first) {
    // Read into a 64-bit value first, so *value changes only once the field has been accepted.
    int64_t read = 0;
    std::string why;
    if (nvui::ReadNumberField(field, text, &read, &why))
        *value = uint32_t(read);
    else if (!*first)
        *first = nvui::FieldRefusal{id, std::move(why)};
}

// Shown as signed, like the file's "%d": a stored 0xFFFFFFFF appears as -1.
std::string Decimal(uint32_t value) {
    return std::to_string(int32_t(value));
}
}  // namespace

NandSettingModel::NandSettingModel(BrovParams& params, BrovNotice& notice, std::string cfgPath)
    : params_(params), notice_(notice), cfgPath_(std::move(cfgPath)) {}

bool NandSettingModel::Open() {
    NandDll dll;
    if (!dll.Load(params_.programFolder)) {
        notice_.ShowNotice(BrovNoticeKind::Error, dll.LastError(), "ERROR");
        return false;
    }
    uint16_t numbers[4] = {};
    dll.GetVersion(&version_, numbers, 4);
    title_ = "NAND Setting (dll version : " + version_ + ")";
    // Cleared first, so that a second Open does not list the chips twice.
    chips_.clear();
    for (int i = 0; i < NandDll::GetChipCount(); ++i) {
        std::string name;
        NandDll::GetChipName(i, &name);
        chips_.push_back(name);
    }
    Load();
    return true;
}

void NandSettingModel::Load() {
    std::string error;
    NandCfg loaded;
    // Loaded into a separate object: when the file is refused, the division in cfg_ and the state
    // of the first name stay as they were. The header paths are read in either case.
    if (loaded.Load(cfgPath_, &error)) {
        cfg_ = loaded;
        firstNameFixed_ = !cfg_.hiddenNames[0].empty();
    } else
        notice_.ShowNotice(BrovNoticeKind::Error, error, "ERROR");
    bootHeader_ = ReadEtcText("header file path", cfgPath_);
    mainHeader_ = ReadEtcText("header file path 2", cfgPath_);
}

NandView NandSettingModel::Refresh() {
    NandView view;
    // Also catches the value OnSelectNand stores for -1, which as unsigned is larger than any
    // list.
    if (cfg_.selectedNand >= chips_.size()) cfg_.selectedNand = 0;
    view.selectedNand = int(cfg_.selectedNand);
    view.bootSize = Decimal(cfg_.bootSizeMb);
    // The combo's item 0 stands for one disk. A count of 3 selects item 2, a count of 0 also shows
    // item 0, and a count of 11 gives 10, past the last item, so nothing is selected.
    view.hiddenSelection = cfg_.hiddenCount <= 0 ? 0 : cfg_.hiddenCount - 1;
    if (view.hiddenSelection >= kNandHiddenNumberItems) view.hiddenSelection = -1;
    for (int i = 0; i < kNandCfgHiddenDisks; ++i) {
        NandRow& row = view.rows[size_t(i)];
        row.visible = i < cfg_.hiddenCount;
        // A fresh set has no name for it yet: typed once, it is kept.
        row.nameReadOnly = i == 0 && firstNameFixed_;
        if (row.visible) {
            row.name = cfg_.hiddenNames[size_t(i)];
            row.size = Decimal(cfg_.hiddenSizes[size_t(i)]);
            row.cache = Decimal(cfg_.hiddenCacheNumbers[size_t(i)]);
        }
    }
    // The library is loaded anew for each refresh and given the current division before
    // SimpleInit, whose size answer depends on it.
    NandDll dll;
    uint32_t size = 0;
    bool sized = dll.Load(params_.programFolder) != 0;
    if (sized) {
        NandDllRequest request = cfg_.Request();
        dll.SetConfig(request);
        sized = dll.SimpleInit(&size) != 0;
    }
    // The size must be stored before the status is worked out below, since ValidateNandCfg judges
    // cfg_ with it.
    if (sized)
        cfg_.normalDiskSize = size;
    else
        notice_.ShowNotice(BrovNoticeKind::Error, dll.LastError(), "ERROR");
    view.normalName = cfg_.normalDiskName;
    view.normalSize = Decimal(cfg_.normalDiskSize);
    view.normalCache = Decimal(kNormalDiskCacheNumber);
    view.bootHeader = bootHeader_;
    view.mainHeader = mainHeader_;
    view.status = ValidateNandCfg(cfg_, edited_);
    // A division the library cannot lay out is not written.
    if (!sized && view.status.kind != NandStatusKind::Error) {
        // Replaces only a status that is not already an error, so a fault found in the values
        // themselves keeps its own text. Updating is switched off as well.
        view.status.kind = NandStatusKind::Error;
        view.status.text = "status : error!!! => " + dll.LastError();
        view.status.updateEnabled = false;
    }
    return view;
}

// One refused number does not stop the reading: the other fields are still taken over, and only
// the first refusal is reported. The numbers passed along are control ids, which the caller gets
// back in the refusal.
std::optional<nvui::FieldRefusal> NandSettingModel::ReadControls(const NandControls& c) {
    std::optional<nvui::FieldRefusal> refused;
    // The field's limit of 4095 MB is 4293918720 bytes, the last whole megabyte count below 2^32.
    TakeNandNumber(kNandBootField, 1191, c.bootSize, &cfg_.bootSizeMb, &refused);
    // Bounded by the array as well as the count, since a loaded count may be larger than the rows
    // there are.
    for (int i = 0; i < cfg_.hiddenCount && i < kNandCfgHiddenDisks; ++i) {
        const size_t k = size_t(i);
        cfg_.hiddenNames[k] = c.names[k];
        TakeNandNumber(NandSizeField(i), 1137 + i, c.sizes[k], &cfg_.hiddenSizes[k], &refused);
        TakeNandNumber(NandCacheField(i), 1123 + i, c.caches[k], &cfg_.hiddenCacheNumbers[k],
                       &refused);
    }
    cfg_.normalDiskName = c.normalName;
    // The library's size, shown read-only.
    std::optional<nvui::FieldRefusal> ignored;
    // A refusal here is dropped, so it neither blocks an update nor changes refused_; the old size
    // then stays.
    TakeNandNumber(NandSizeField(0), 1074, c.normalSize, &cfg_.normalDiskSize, &ignored);
    bootHeader_ = c.bootHeader;
    mainHeader_ = c.mainHeader;
    refused_ = refused ? refused->id : 0;
    return refused;
}

void NandSettingModel::OnEdit(const NandControls& controls) {
    // Set even when a number is refused, as the other fields may have changed.
    edited_ = true;
    if (const auto refused = ReadControls(controls))
        notice_.ShowNotice(BrovNoticeKind::Warning, refused->why, "");
}

void NandSettingModel::OnHiddenNumber(int selection) {
    edited_ = true;
    // The reverse of Refresh: item 0 is one disk, item 9 is ten.
    cfg_.hiddenCount = selection + 1;
}

void NandSettingModel::OnSelectNand(int selection) {
    edited_ = true;
    cfg_.selectedNand = uint32_t(selection);
}

void NandSettingModel::OnHeaderChosen(bool mainHeader, const std::string& path) {
    edited_ = true;
    (mainHeader ? mainHeader_ : bootHeader_) = path;
}

// Every key goes into a copy beside nand.cfg, renamed over it only once all
// are in: the generator never reads half a division.
bool NandSettingModel::WriteCfg(std::string* why) {
    // The old keys are read whole first: a FIFO in nand.cfg's place is never
    // waited on, and nothing but a file there is replaced.
    std::string bytes;
    struct stat st {};
    // Only a missing file counts as an empty start. lstat sees a link itself, so one that points
    // nowhere still goes to the reader rather than passing as missing.
    if ((lstat(cfgPath_.c_str(), &st) == 0 || errno != ENOENT) &&
        !toolfiles::ReadWholeFile(cfgPath_, kNandCfgMaxBytes, &bytes, why, false))
        return false;
    const std::filesystem::path target(cfgPath_);
    // The copy lies in the same directory, because rename replaces a file in one step only within
    // one file system. For cfg/nand.cfg the pattern is cfg/.nand.cfg.XXXXXX, whose last six
    // characters mkstemp fills in.
    std::string temp =
        (target.has_parent_path() ? target.parent_path() : std::filesystem::path("."))
            .append("." + target.filename().string() + ".XXXXXX")
            .string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp creates the file for its owner alone; the mode is widened so that others can read
    // nand.cfg. The old bytes go in first as the base for the keys set below.
    bool ok =
        fchmod(fd, 0644) == 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    // close comes first in the condition so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    ok = ok && cfg_.Save(temp);
    ok = ok && WritePrivateProfileStringA(kEtcSection, "nand dll version", version_.c_str(),
                                          temp.c_str());
    ok = ok && WritePrivateProfileStringA(kEtcSection, "header file path", bootHeader_.c_str(),
                                          temp.c_str());
    ok = ok && WritePrivateProfileStringA(kEtcSection, "header file path 2", mainHeader_.c_str(),
                                          temp.c_str());
    ok = ok && rename(temp.c_str(), cfgPath_.c_str()) == 0;
    // Any failed step skips the rest, rename included, so nand.cfg is untouched and only the copy
    // is removed.
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool NandSettingModel::Update(const NandControls& controls) {
    if (const auto refused = ReadControls(controls)) {
        notice_.ShowNotice(BrovNoticeKind::Warning, refused->why, "");
        return false;
    }
    // Cleared before the write and set again if it fails, so unsaved values still count as edited.
    edited_ = false;
    if (std::string why; !WriteCfg(&why)) {
        edited_ = true;
        // WriteCfg leaves why empty when a later step than reading the old file fails; the path is
        // named instead.
        notice_.ShowNotice(BrovNoticeKind::Error,
                           "File Generation Error!\n " + (why.empty() ? cfgPath_ : why),
                           "nand.cfg");
        return false;
    }
    // nand.cfg is already in place here, so a failed header gives a box but not a false result.
    // The main header is tried only after the boot header has been written.
    if (!WriteNandMapHeader(cfg_, bootHeader_)) {
        notice_.ShowNotice(BrovNoticeKind::Error, "File Generation Error!\n " + bootHeader_,
                           "Header File");
    } else if (!WriteNandMapHeader(cfg_, mainHeader_)) {
        notice_.ShowNotice(BrovNoticeKind::Error, "File Generation Error!\n " + mainHeader_,
                           "Header File");
    } else {
        notice_.ShowNotice(BrovNoticeKind::Information,
                           "Update to \"" + cfgPath_ +
                               "\" is complete.\nHeader File Generation is complete.\n " +
                               bootHeader_ + "\n " + mainHeader_,
                           "Update Complete");
    }
    // Also fixes hidden disk 0's name if this update was the first to store one.
    Load();
    return true;
}

}  // namespace brovimage
