// CBrovPort: the download window's port set of up to 16 slots, the record
// exchange of the download protocol on any slot, and the device operations.
#pragma once

#include "BrovFail.h"
#include "BrovPrompt.h"
#include "BrovProtocol.h"
#include "DlkUsbPort.h"
#include "DownloadBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

inline constexpr int BROV_MAX_SLOTS = 16;
inline constexpr char BROV_FREE_PORT[] = "Port?";

// printf-style text.
std::string BrovFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%dsec %.2d", "%dmin %dsec %.2d" or "%.2d:%.2d:%.2d.%.2d" of a duration in
// ms (both downloaders' elapsed-time texts).
std::string BrovElapsedText(uint64_t ms);
// A file that closes itself.
struct BrovFileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using BrovFile = std::unique_ptr<FILE, BrovFileCloser>;
// Opens a file the user named (a ROM, an image, a logo) for reading, as a
// regular file: a FIFO is never waited on, nor a folder read as empty. Not
// noted as an input: a window may build the same file again later. Null
// otherwise, with why (when given) the system's reason where nothing is there
// ("No such file or directory", as the downloaders have always said), else
// what the path is ("a FIFO, not a file").
BrovFile BrovOpenInput(const std::string& path, std::string* why = nullptr);
// The length of an open file, its position kept; -1 when it cannot be told.
int64_t BrovFileLength(FILE* file);

// A partition entry of a complete NAND image: seven words and a name.
struct BROV_PART_ENTRY_T {
    uint32_t Words[7] = {};
    char Name[16] = {};
    uint32_t FirstBlock() const { return Words[0]; }
    uint32_t LastBlock() const { return Words[1]; }
    uint32_t BlockCount() const { return Words[2]; }
};
inline constexpr size_t BROV_PART_ENTRY_SIZE = 44;
BROV_PART_ENTRY_T UnpackPartEntry(const uint8_t* bytes);  // BROV_PART_ENTRY_SIZE bytes

class CBrovPort {
public:
    CBrovPort();
    ~CBrovPort();
    CBrovPort(const CBrovPort&) = delete;
    CBrovPort& operator=(const CBrovPort&) = delete;

    // Slot management (window thread).
    int Create(int count);
    int Destroy();
    int GetCount() const { return count_; }
    void SetDownloadBase(int i, CDownloadBase* sink);
    CDownloadBase* GetDownloadBase(int i) const;
    // Where the boxes of Create and the question of DEVICE_Init go.
    void SetPrompt(IBrovPrompt* prompt) { prompt_ = prompt; }
    void SetPortPath(int i, const std::string& path);
    std::string GetPortPath(int i) const;
    std::string GetPortName(int i) const;
    // Bit 0 plugged (and the slot's block word cleared), bit 1 unplugged.
    uint32_t GetPortEvent(int i);
    void ClearPortEvent(int i);
    int Check_DlkUsbPortChange();
    // A held slot stays open through Check_DlkUsbPortChange even when its
    // device has left: its worker may still read what the device sent before
    // leaving. The holder closes it when the worker is done.
    void HoldPort(int i, bool hold) {
        if (i >= 0 && i < BROV_MAX_SLOTS) held_[size_t(i)] = hold;
    }
    uint32_t SetTimeout(int i, uint32_t ms);
    int IsBlocked(int i) const;
    static std::string GetErrorName(uint32_t code) { return ::GetErrorName(code); }

    // Exchange primitives (the slot's worker thread).
    int WriteGuarded(int i, const void* buffer, uint32_t length, uint32_t* written);
    int BROV_Command(int i, const BROV_COMMAND_T& command, const void* payload);
    int BROV_Response(int i, BROV_RESPONSE_T* response);
    int BROV_Response_CheckParams(int i, const BROV_RESPONSE_T& response, uint32_t mask);
    int BROV_Normal_Response(int i);
    int BROV_SendData(int i, const void* buffer, uint32_t length);
    int BROV_ReceiveData(int i, void* buffer, uint32_t length);

    // Command and response halves.
    int DEVICE_FirmwareWriteCmd(int i, uint32_t length, uint32_t p1);
    int DEVICE_FirmwareWriteRsp(int i, uint32_t* dataSize, uint8_t* ackType, uint32_t* param0,
                                uint32_t* param1);
    int AREA_WriteCmd(int i, const std::string& name, uint32_t firstSector, uint32_t sectors);
    int AREA_WriteRsp(int i, uint8_t* ackType, uint32_t* dataSize);
    int AREA_CalcCRCCmd(int i, const std::string& name, uint32_t firstSector, uint32_t sectors,
                        uint32_t crc);
    int AREA_CalcCRCRsp(int i, uint8_t* ackType, uint32_t* param0, uint32_t* param1);
    int DUMP_BlockReadCmd(int i, uint32_t block, uint32_t count, uint32_t unit);
    int DUMP_BlockReadRsp(int i, uint8_t* ackType, uint32_t* dataSize);
    int DUMP_BlockWriteCmd(int i, uint32_t block, uint32_t count, uint32_t unit);
    int DUMP_BlockWriteRsp(int i, uint8_t* ackType, uint32_t* dataSize);
    int PART_BIN_WriteCmd(int i, const BROV_PART_ENTRY_T& entry);

    // Whole commands.
    int DEVICE_Ping(int i, uint32_t timeoutMs, uint32_t* version, uint32_t flag);
    int DEVICE_SessionStart(int i);
    int DEVICE_SessionEnd(int i, uint32_t result);
    int DEVICE_Init(int i, uint32_t flags);
    int DEVICE_InfoRead(int i, BROV_DEVICE_INFO_T* info);
    int DUMP_InfoRead(int i, BROV_DUMP_INFO_T* geometry);
    int DEVICE_SerialNumberWrite(int i, const char* serial, uint32_t value);

    // Boot bring-up: the boot supporter through the boot ROM's framing, then
    // the boot image through the boot supporter.
    int Load_UBS(int i, const uint8_t* image, uint32_t length, uint32_t address);
    int UBS_Ping(int i, uint32_t timeoutMs);
    int UBS_InitCodeLoad(int i, const uint8_t* rom, uint32_t length, uint32_t infoOffset);
    // Sets the byte at markerOffset of rom to '?' as it goes out.
    int UBS_RomLoad(int i, uint32_t address, uint8_t* rom, uint32_t length, uint32_t markerOffset);

    // Data transfers; files are open binary files.
    int AREA_Write(int i, const std::string& name, uint32_t firstSector, FILE* file);
    int AREA_Write_DiskImage(int i, const std::string& name, FILE* file, uint64_t bodyLength);
    int AREA_CalcCRC_DiskImage(int i, const std::string& name, FILE* file, uint64_t bodyLength,
                               uint32_t* crc);
    int DUMP_Read(int i, FILE* file);
    int DUMP_Write(int i, FILE* file);
    int PART_BIN_Write(int i, const BROV_PART_ENTRY_T& entry, uint32_t blockBytes, FILE* file);

    // The slot's port, for the window's device handling and for tests.
    CDlkUsbPort* GetPort(int i);

private:
    bool InRange(int i) const { return i >= 0 && i < count_; }
    bool Usable(int i) const { return InRange(i) && blocked_[i].load() == 0; }
    void ReportFunc(int i, BrovLog level, const char* function, const std::string& text);
    void Report(int i, BrovLog level, const std::string& text);
    // A failure's line, under `function` when the failure says so.
    void ReportFail(int i, const char* function, const BrovFail& failure);
    void Progress(int i, int percent);
    // Between data pieces the original drained the worker's window messages;
    // workers here have no message queue.
    void DrainMessages() {}
    int Halves(int i, const BROV_COMMAND_T& command, const void* payload, const char* function,
               const char* failure);
    int ReadChecked(int i, BROV_RESPONSE_T* response, uint32_t mask, const char* function);
    // Runs a transfer whose failing steps throw: reports the failure under
    // `function` and gives 0, or sets the progress back to 0 and gives 1.
    int RunStep(int i, const char* function, const std::function<void()>& body);
    // A response checked with mask 14, giving its AckType and DataSize.
    int AckAndSize(int i, const char* function, uint8_t* ackType, uint32_t* dataSize);
    int ReadInfo(int i, uint16_t type, uint32_t size, uint8_t* out, const char* function);

    int count_ = 0;
    std::unique_ptr<std::atomic<uint32_t>[]> blocked_;
    std::unique_ptr<CDownloadBase*[]> sinks_;
    std::unique_ptr<CDlkUsbPort[]> ports_;
    std::unique_ptr<uint16_t[]> lastCmdType_;
    IBrovPrompt* prompt_ = nullptr;
    std::array<bool, BROV_MAX_SLOTS> held_{};
};
