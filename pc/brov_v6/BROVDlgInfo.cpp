// The host information text and the target device information lines.
#include "BROVDlg.h"

#include "BrovPort.h"

namespace brov6 {

namespace {

std::string NameOf(uint32_t value, const std::initializer_list<const char*>& names) {
    if (value < names.size()) return *(names.begin() + value);
    return BrovFormat("Unknown (%u)", value);
}

}  // namespace

void CBROVDlg::HostInformation(CEditInfo& box) {
    const Config& c = sink_.m_Config;
    box.Clear();
    box.AppendLine("========== HOST INFORMATION ==========");
    box.AppendLine("[ INI File Location ]");
    box.AppendLine(c.CurrentIniPath());

    box.AppendLine("\r\n[ Serial Number Setting ]");
    box.AppendLine(std::string("Overwrite Serial Number : ") +
                   (c.m_OverwriteSerial ? "Yes" : "No"));
    const bool bluetooth = c.m_BtUseAddress == 1;
    const bool wifi = c.m_WifiUseMac == 1;
    const int custom = bluetooth && wifi ? 0xF2 : bluetooth ? 0xF0 : wifi ? 0xF1 : c.m_CustomNumber;
    box.AppendLine("Custom Number : " + BrovFormat("0x%2.2X", custom));
    box.AppendLine("Product Number : " + BrovFormat("0x%2.2X   ", c.m_ProductNumber) +
                   "Serial Count : " + BrovFormat("0x%4.4X", c.m_SerialCount));
    if (!bluetooth && !wifi) {
        char mac[13] = {};
        if (serialSource_.GetPcMacAddress(mac) == 0)
            box.AppendLine(BrovFormat("PC MAC Address : %c%c-%c%c-%c%c-%c%c-%c%c-%c%c", mac[0],
                                      mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7],
                                      mac[8], mac[9], mac[10], mac[11]));
        else
            box.AppendLine("PC MAC Address Read Failure!");
    }
    if (bluetooth)
        box.AppendLine(BrovFormat("Bluetooth Address : %.4X-%.2X-%.6X (NAP-UAP-LAP)", c.m_BtNap,
                                  c.m_BtUap, c.m_BtLap));
    if (wifi)
        box.AppendLine(
            BrovFormat("WiFi MAC Address : %.6X-%.6X (OUI-NIC)", c.m_WifiOui, c.m_WifiNic));

    box.AppendLine("\r\n[ Hidden Area Setting ]");
    const int further =
        std::clamp(c.m_MultiHiddenAreaNum, 0, int(c.m_MultiHiddenAreaSizeKB.size()));
    std::string areas = BrovFormat("Number of Hidden Area : %d ", c.m_MultiHiddenAreaNum + 1) +
                        BrovFormat("( %dMB", c.m_HiddenAreaSizeKB / 1024);
    for (int k = 0; k < further; ++k)
        areas += BrovFormat(" / %dMB", c.m_MultiHiddenAreaSizeKB[size_t(k)] / 1024);
    box.AppendLine(areas + " )");

    box.AppendLine("\r\n[ ETC ]");
    box.AppendLine("Download Option Flag : " + BrovFormat("0x%2.2X", c.m_DownloadOption));

    box.AppendLine("\r\n========== TARGET INFORMATION ========");
    box.AppendLine("Base Address : " + BrovFormat("0x%08X", c.BootBaseAddress()));
    box.AppendLine("Target Sequence : " + (c.m_UseTargetSequence != 0
                                               ? c.m_TargetSequence
                                               : std::string("Default Target")));
}

void CBROVDlg::TargetDeviceInformation() {
    const BROV_V6_DEVICE_INFO_T& info = usb_.DeviceInfo();
    Log(1, "-------- TARGET DEVICE INFORMATION ---------");
    Log(1, "Default Disk : " +
               NameOf(info.DefaultDisk, {"None", "HDD Drive", "MMC Drive", "UHP Drive",
                                         "NAND Drive", "OMNIDISK Drive", "NOR FLASH", "SFLASH"}));
    Log(1, "Device Serial Number Type : " +
               NameOf(info.SerialStatus, {"SN_NOT_EXIST", "SN_VALID_16", "SN_INVALID_16",
                                          "SN_VALID_32", "SN_INVALID_32"}));
    // The device's serial bytes carry no terminator: exactly 16 or 32 are shown.
    const std::string serial(info.SerialNumber.data(), info.SerialNumber.size());
    std::string shown;
    switch (info.SerialStatus) {
        case 0:
            shown = "NOT EXIST\r\n";
            break;
        case 1:
            shown = "[" + serial.substr(0, 16) + "]";
            break;
        case 2:
            shown = "INVALID SERIAL, 16 BYTES";
            break;
        case 3:
            shown = "[ " + serial + "]";
            break;
        case 4:
            shown = "INVALID SERIAL, 32 BYTES";
            break;
        default:
            shown = BrovFormat("Unknown (%u)", info.SerialStatus);
            break;
    }
    Log(1, "Device Serial Number : " + shown);

    if (info.DefaultDisk == BROV_V6_DISK_NAND) {
        const BROV_V6_HIDDEN_LAYOUT_T layout =
            UnpackV6HiddenLayout(usb_.HiddenInfo().data() + BROV_V6_HIDDEN_LAYOUT_SIZE);
        Log(1, "Target NAND's Hidden Information");
        if (layout.MultiHiddenArea == 0xFFFFFFFFu) {
            Log(1, "  MultiHiddenArea Number is reduced.");
            Log(1, "  BROV V5 can't read hidden infomation in this case");
        } else {
            Log(1, BrovFormat("  HiddenAreaPageSize = %d", int(layout.HiddenAreaPageSize)));
            if (layout.MultiHiddenArea <= 8) {
                Log(1, BrovFormat("  MultiHiddenArea = %d", int(layout.MultiHiddenArea)));
                for (uint32_t k = 0; k < layout.MultiHiddenArea; ++k)
                    Log(1, BrovFormat("    MultiHiddenAreaPageSize(%d) = %d", int(k),
                                      int(layout.MultiHiddenAreaPageSize[k])));
            } else {
                Log(3, BrovFormat("  MultiHiddenArea = %d", int(layout.MultiHiddenArea)));
            }
        }
        if (layout.ROArea != 0) Log(3, BrovFormat("  ROArea = %d", int(layout.ROArea)));
    } else if (info.DefaultDisk == BROV_V6_DISK_OMNIDISK) {
        const BROV_V6_SDMMC_DISK_INFO_T& disk = usb_.SdmmcInfo();
        Log(1, "Target SD/MMC's Hidden Information");
        Log(1, BrovFormat("  HiddenAreaNum = %d", int(disk.HiddenAreaNum)));
        for (uint32_t k = 0; k < disk.HiddenAreaNum && k < disk.HiddenAreaSectorSize.size(); ++k)
            Log(1, BrovFormat("  HiddenAreaSectorSize = %d", int(disk.HiddenAreaSectorSize[k])));
    } else {
        Log(1, BrovFormat("Device's Hidden Size : %d pages", int(usb_.HiddenSize())));
    }
}

}  // namespace brov6
