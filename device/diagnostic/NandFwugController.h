// The "FWUG" page without its window: the kernel image check and write, the
// boot loader update, the hidden-area transfers and the serial number, all
// as requests to "DSK1:" on the caller's (the UI) thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DeviceFiles.h"
#include "NvOsTypes.h"

// The page's controls as the operations use them.
class NandFwugView {
public:
    virtual ~NandFwugView() = default;
    virtual void SetStatus(const std::string& text) = 0;  // 1026
    virtual void SetProgress(int position) = 0;           // 1035, 0 to 100
    virtual std::string StartSectorText() = 0;            // 1041
    virtual void SetStartSectorText(const std::string& text) = 0;
    virtual std::string SizeText() = 0;  // 1030
    virtual void SetSizeText(const std::string& text) = 0;
    virtual void CheckArea(int area) = 0;  // radio 1037 + area
    // 1033 the text, 1040 PC's MAC, 1042 Bluetooth, 1043 WiFi.
    virtual void ShowSerial(const std::string& serial, const std::string& pcMac,
                            const std::string& bluetooth, const std::string& wifi) = 0;
    // The file-open dialog with a filter ("*.rom|*.*"): a device path, or
    // empty when cancelled.
    virtual std::string ChooseFile(const std::string& filter) = 0;
    virtual void Redraw() = 0;
};

// The serial text and the three address texts of the page, from the driver's
// 32 bytes (the text ends at the first zero byte).
struct SerialFieldTexts {
    std::string serial;
    std::string pcMac;
    std::string bluetooth;
    std::string wifi;
};
SerialFieldTexts SerialFields(const uint8_t* bytes, size_t count);

// The image's check before it is written: RomCrc32 of its first
// min(length, 128 KiB) bytes against word 4. Reads from the start of the
// file; a failed read or an image under 32 bytes fails. crc: the computed value.
bool CheckRomCrc(DeviceFile& file, uint32_t length, uint32_t* crc);

// A number field as the page reads it: decimal, leading blanks and a sign,
// up to the first other character; nothing readable counts as 0.
long ReadNumberField(std::string_view text);

class NandFwugController {
public:
    explicit NandFwugController(NandFwugView& view) : view_(view) {}

    // Whenever the shell shows the page.
    void Reset();
    void SelectArea(int area);
    int Area() const { return area_; }

    void OnNkUpdate();
    void OnBootloaderUpgrade();
    void OnHiddenAreaWrite();
    void OnHiddenAreaRead();
    void OnGetSerialNumber();

private:
    enum class Choice { Chosen, Cancelled, WrongType };
    Choice ChooseFile(bool image, std::string* path);
    bool WriteNkImage(NvOsHandle driver, DeviceFile& file, uint32_t length);

    NandFwugView& view_;
    int area_ = 0;
};
