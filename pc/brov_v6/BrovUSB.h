// CBrovUSB: the exchange of download protocol version 6 with one device
// through the V6 USB driver layer. Every operation returns 1 on success and 0
// on failure, logged at error level in the sink's system log box.
#pragma once

#include "BrovNotice.h"
#include "BrovV6Config.h"
#include "BrovV6Protocol.h"
#include "DlkUsbTransport.h"
#include "EditInfo.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

// The main window's side of the download: progress, the system log box and
// the settings.
class CDownloadSink {
public:
    CDownloadSink() = default;
    virtual ~CDownloadSink() = default;
    // text may be null.
    virtual void SetProgress(int position, const char* text) = 0;

    CEditInfo m_SystemLog;
    Config m_Config;
};

class CBrovUSB {
public:
    CBrovUSB() = default;
    ~CBrovUSB();
    CBrovUSB(const CBrovUSB&) = delete;
    CBrovUSB& operator=(const CBrovUSB&) = delete;

    // Starts the USB layer with count entries; 1 when it started. The
    // window receives the device notices.
    int Init(dlkusb::DeviceNotifySink* window, uint32_t count, CDownloadSink* sink,
             BrovNotice* notice = nullptr);
    // Stops the USB layer; a failure shows "ERROR : DLK Driver Destroy Failure".
    int Destroy();

    int ScanDevices();
    uint8_t GetEvents(int device);
    void ClearEvents(int device);
    void SetTimeout(int device, uint32_t ms);
    void SetTimeoutAll(uint32_t ms);

    // Exchange primitives. extra may be null.
    int BROV_Command(int device, const BROV_V6_COMMAND_T& command, const void* extra);
    int BROV_Response(int device, BROV_V6_RESPONSE_T* response, uint8_t* extra);
    int BROV_SendData(int device, const void* buffer, uint32_t length);
    int BROV_ReceiveData(int device, void* buffer, uint32_t length);
    int BROV_Response_CheckParams(const BROV_V6_RESPONSE_T& response, uint32_t mask);
    int BROV_Normal_Response(int device);
    int BROV_Response_Data(int device, uint8_t* ackType, uint32_t* dataSize);

    static std::string GetErrorName(uint32_t code) { return BrovV6ErrorName(code); }
    static std::string GetMemoryName(uint32_t type) { return BrovV6MemoryName(type); }

    // Boot supporter side.
    int Load_UBS(int device, const uint8_t* image, uint32_t length, uint32_t loadAddress);
    int UBS_Ping(int device, uint32_t timeoutMs);
    int UBS_InitCodeLoad(int device, const std::string& romPath, uint32_t infoOffset,
                         uint32_t baseAddress);
    int UBS_RomLoad(int device, uint32_t loadAddress, const std::string& romPath,
                    uint32_t markerOffset);

    // Boot image side.
    int Ping(int device, uint32_t timeoutMs, uint32_t* version);
    int DeviceReset(int device);
    int DeviceInfoRead(int device, BROV_V6_DEVICE_INFO_T* info);
    int SerialNumberWrite(int device, const char* serial, uint32_t overwrite);
    int FirmwareWriteCmd(int device, uint32_t length, uint32_t memoryType);
    // Any AckType passes; fails on a transport error, extra bytes or Param2.
    int FirmwareWriteRsp(int device, uint8_t* ackType, uint32_t* dataSize, uint32_t* param0,
                         uint32_t* param1);
    int SessionStart(int device);
    int SessionEnd(int device, uint32_t success);
    int Disk_Select(int device, uint8_t disk);
    // layout: the 44-byte or 32-byte format layout for stage 1, else null.
    int Disk_Init(int device, uint32_t stage, const void* layout, uint16_t layoutSize,
                  int* worked = nullptr);
    int Disk_InfoRead(int device, void* out, uint32_t length);
    int Hidden_InfoRead(int device, void* out, uint32_t length);
    int Hidden_WriteCmd(int device, uint32_t length, uint32_t firstPage, uint32_t area);
    int Hidden_Write(int device, uint32_t area, uint32_t firstPage, const void* buffer,
                     uint32_t length);
    int Hidden_WriteFile(int device, uint32_t area, uint32_t firstPage, const std::string& path);
    int Hidden_ROArea_WriteCmd(int device, uint32_t length);
    int Hidden_ROArea_WriteFile(int device, const std::string& path);
    int DATA_Partition(int device, const BROV_V6_PARTITION_TABLE_T& table);
    int Disk_ReadCmd(int device, uint32_t firstSector, uint32_t length);
    int Disk_ReadRsp(int device);
    int Disk_WriteCmd(int device, uint32_t firstSector, uint32_t length);
    int Disk_WriteRsp(int device);
    int DATA_Image_Write(int device, uint32_t partition, uint32_t param2, FILE* file);
    int FS_Mount(int device, uint32_t partition);
    int FS_MakeDir(int device, const std::string& name);
    int FS_ChangeDir(int device, const std::string& name);
    int FS_FileWriteCmd(int device, uint32_t length, const std::string& name);
    int FS_FileWrite(int device, const std::string& path);
    int DUMP_InfoRead(int device, uint8_t* out);
    int DUMP_BlockReadCmd(int device, uint32_t length, uint32_t block, uint32_t count,
                          uint32_t medium);

    uint32_t ProtocolVersion() const { return version_; }
    const BROV_V6_DEVICE_INFO_T& DeviceInfo() const { return deviceInfo_; }
    uint32_t HiddenSize() const { return hiddenSize_; }
    // The last hidden information (two layouts) and SD/MMC disk information read.
    const std::array<uint8_t, BROV_V6_HIDDEN_INFO_SIZE>& HiddenInfo() const { return hiddenInfo_; }
    const BROV_V6_SDMMC_DISK_INFO_T& SdmmcInfo() const { return sdmmcInfo_; }
    void SetHiddenSize(uint32_t pages) { hiddenSize_ = pages; }
    const std::array<uint8_t, BROV_V6_MAX_EXTRA_RSP>& ExtraResponse() const { return extraRsp_; }
    uint16_t LastCmdType() const { return lastCmdType_; }

private:
    void Error(const char* function, int line, const std::string& text);
    void Debug(const char* function, int line, const std::string& text);
    void Progress(int percent, const char* text = nullptr);
    int Simple(int device, const BROV_V6_COMMAND_T& command, const void* extra,
               const char* function, int line, const char* prefix = nullptr, int level = 3);
    int ReadInfo(int device, uint16_t type, uint32_t mask, uint8_t expected, const char* function,
                 int line);
    int ProgressLoop(int device, const char* function, int* worked, const char* commandFailure,
                     const char* responseFailure, const char* parameterFailure);
    // Data pull from a buffer or a file; the failures carry their text.
    int Pull(int device, const uint8_t* buffer, uint32_t length, FILE* file, std::string* failure,
             const char* responseText, const char* sendText);
    int Push(int device, const uint8_t* buffer, uint32_t length, FILE* file, std::string* failure);
    int NameCommand(int device, uint16_t type, uint32_t param0, const std::string& name,
                    const char* function, int line, const char* failure);

    uint32_t version_ = 0;
    uint32_t count_ = 0;
    CDownloadSink* sink_ = nullptr;
    Config* settings_ = nullptr;
    BrovNotice* notice_ = nullptr;
    bool started_ = false;
    BROV_V6_DEVICE_INFO_T deviceInfo_{};
    uint32_t hiddenSize_ = 0;
    std::array<uint8_t, BROV_V6_HIDDEN_INFO_SIZE> hiddenInfo_{};
    BROV_V6_SDMMC_DISK_INFO_T sdmmcInfo_{};
    uint16_t lastCmdType_ = 0;
    std::array<uint8_t, BROV_V6_MAX_EXTRA_RSP> extraRsp_{};
};
