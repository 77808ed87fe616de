#include "BrovUSB.h"

#include "BrovPort.h"
#include "UsbDrv.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum : uint32_t {
    CHECK_DATASIZE = 1u << 0,
    CHECK_PARAM0 = 1u << 1,
    CHECK_PARAM1 = 1u << 2,
    CHECK_PARAM2 = 1u << 3,
};

BROV_V6_COMMAND_T Command(uint16_t type) {
    BROV_V6_COMMAND_T c;
    c.CmdType = type;
    return c;
}

using File = BrovFile;

// Length of an open file, from its current position to its end, restoring
// the position; -1 on failure.

std::string MegaBytes(uint64_t sent, uint64_t total) {
    return BrovFormat("%.1f / %.1f MB", double(sent) / 1048576.0, double(total) / 1048576.0);
}

}  // namespace

#define V6_ERROR(text) Error(kFunction, __LINE__, (text))
#define V6_DEBUG(text) Debug(kFunction, __LINE__, (text))

CBrovUSB::~CBrovUSB() {
    if (started_) Destroy();
}

void CBrovUSB::Error(const char* function, int line, const std::string& text) {
    if (sink_) sink_->m_SystemLog.LogFunc(3, function, line, text);
}

void CBrovUSB::Debug(const char* function, int line, const std::string& text) {
    if (sink_) sink_->m_SystemLog.LogFunc(0, function, line, text);
}

void CBrovUSB::Progress(int percent, const char* text) {
    if (sink_) sink_->SetProgress(percent, text);
}

int CBrovUSB::Init(dlkusb::DeviceNotifySink* window, uint32_t count, CDownloadSink* sink,
                   BrovNotice* notice) {
    count_ = count;
    sink_ = sink;
    settings_ = sink ? &sink->m_Config : nullptr;
    notice_ = notice;
    started_ = UsbDrv_Init(window, count) == USBDRV_OK;
    return started_ ? 1 : 0;
}

int CBrovUSB::Destroy() {
    started_ = false;
    if (UsbDrv_Deinit() != USBDRV_OK) {
        BrovNotice& box = notice_ ? *notice_ : BrovStderrNotice::Instance();
        box.ShowNotice(BrovNoticeKind::Error, "ERROR : DLK Driver Destroy Failure", "");
        return 0;
    }
    return 1;
}

int CBrovUSB::ScanDevices() {
    return UsbDrv_Scan();
}
uint8_t CBrovUSB::GetEvents(int device) {
    return UsbDrv_GetEvents(uint32_t(device));
}
void CBrovUSB::ClearEvents(int device) {
    UsbDrv_ClearEvents(uint32_t(device));
}
void CBrovUSB::SetTimeout(int device, uint32_t ms) {
    UsbDrv_SetTimeout(uint32_t(device), ms);
}

void CBrovUSB::SetTimeoutAll(uint32_t ms) {
    for (uint32_t k = 0; k < UsbDrv_GetCount(); ++k) UsbDrv_SetTimeout(k, ms);
}

// ---- exchange primitives ----

int CBrovUSB::BROV_Command(int device, const BROV_V6_COMMAND_T& command, const void* extra) {
    const char* const kFunction = "CBrovUSB::BROV_Command";
    lastCmdType_ = command.CmdType;
    const BrovV6Record bytes = PackV6Command(command);
    uint32_t written = 0;
    UsbDrv_Write(uint32_t(device), bytes.data(), uint32_t(bytes.size()), &written);
    if (written != bytes.size()) {
        V6_ERROR(
            BrovFormat("Brov Command Failure! DLK write (%d/%d)", int(written), int(bytes.size())));
        return 0;
    }
    if (command.ExtraCmdSize == 0) return 1;
    if (!extra) {
        V6_ERROR("Extra Brov Command Failure! ExtraCmd pointer isn't defined.");
        return 0;
    }
    UsbDrv_Write(uint32_t(device), extra, command.ExtraCmdSize, &written);
    if (written != command.ExtraCmdSize) {
        V6_ERROR(BrovFormat("Extra Brov Command Failure! DLK write (%d/%d)", int(written),
                            int(command.ExtraCmdSize)));
        return 0;
    }
    return 1;
}

int CBrovUSB::BROV_Response(int device, BROV_V6_RESPONSE_T* response, uint8_t* extra) {
    const char* const kFunction = "CBrovUSB::BROV_Response";
    if (!response) {
        V6_ERROR("pBrovRsp is null");
        return 0;
    }
    uint8_t bytes[BROV_V6_RECORD_SIZE] = {};
    uint32_t read = 0;
    UsbDrv_Read(uint32_t(device), bytes, sizeof bytes, &read);
    if (read != sizeof bytes) {
        // A ping that goes unanswered is how a device of another protocol shows.
        if (lastCmdType_ != BROV_V6_CMD_PING && lastCmdType_ != BROV_V6_CMD_UBS_PING)
            V6_ERROR(BrovFormat("Brov Response Failure! DLK read (%d/%d)", int(read),
                                int(sizeof bytes)));
        return 0;
    }
    *response = UnpackV6Response(bytes);
    if (response->Signature != BROV_V6_RESPONSE_SIGNATURE) {
        V6_ERROR(BrovFormat("Brov Response Signature = 0x%.8X", response->Signature));
        return 0;
    }
    if (response->CmdType != lastCmdType_) {
        V6_ERROR(BrovFormat("Brov Command CmdType = 0x%.4X, Brov Response CmdType = 0x%.4X",
                            lastCmdType_, response->CmdType));
        return 0;
    }
    if (response->ExtraRspSize != 0 && !extra) {
        V6_ERROR(
            "Extra Brov Response Failure! ExtraRspSize is not zero but pBrovExtraRsp is null "
            "pointer.");
        return 0;
    }
    if (response->ExtraRspSize == 0 && extra) {
        V6_ERROR(
            "Extra Brov Response Failure! ExtraRspSize is zero but pBrovExtraRsp is not null "
            "pointer.");
        return 0;
    }
    if (response->ExtraRspSize != 0) {
        UsbDrv_Read(uint32_t(device), extra, response->ExtraRspSize, &read);
        if (read != response->ExtraRspSize) {
            V6_ERROR(BrovFormat("Extra Brov Response Failure! DLK read (%d/%d)", int(read),
                                int(response->ExtraRspSize)));
            return 0;
        }
    }
    return 1;
}

int CBrovUSB::BROV_SendData(int device, const void* buffer, uint32_t length) {
    const char* const kFunction = "CBrovUSB::BROV_SendData";
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, BROV_V6_MAX_PIECE);
        uint32_t written = 0;
        UsbDrv_Write(uint32_t(device), bytes + done, piece, &written);
        if (written != piece) {
            V6_ERROR(
                BrovFormat("Brov Send Data Failure! DLK Write (%d/%d)", int(written), int(piece)));
            return 0;
        }
        done += piece;
    }
    return 1;
}

int CBrovUSB::BROV_ReceiveData(int device, void* buffer, uint32_t length) {
    const char* const kFunction = "CBrovUSB::BROV_ReceiveData";
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, BROV_V6_MAX_PIECE);
        uint32_t read = 0;
        UsbDrv_Read(uint32_t(device), bytes + done, piece, &read);
        if (read != piece) {
            V6_ERROR(
                BrovFormat("Brov Receive Data Failure! DLK Read (%d/%d)", int(read), int(piece)));
            return 0;
        }
        done += piece;
    }
    return 1;
}

int CBrovUSB::BROV_Response_CheckParams(const BROV_V6_RESPONSE_T& response, uint32_t mask) {
    const char* const kFunction = "CBrovUSB::BROV_Response_CheckParams";
    if (response.AckType == BROV_V6_ACK_DONE || response.AckType == BROV_V6_ACK_CONTINUE) {
        struct Field {
            uint32_t bit;
            uint32_t value;
            const char* format;
        };
        const Field fields[] = {
            {CHECK_DATASIZE, response.DataSize, "DataSize = 0x%.8X"},
            {CHECK_PARAM0, response.Param0, "Param0 = 0x%.8X"},
            {CHECK_PARAM1, response.Param1, "Param1 = 0x%.8X"},
            {CHECK_PARAM2, response.Param2, "Param2 = 0x%.8X"},
        };
        int ok = 1;
        for (const Field& f : fields) {
            if ((mask & f.bit) && f.value != 0) {
                V6_ERROR(BrovFormat(f.format, f.value));
                ok = 0;
            }
        }
        return ok;
    }
    if (response.AckType == BROV_V6_ACK_REFUSED) {
        if (response.Param0 != 0) {
            if (sink_)
                sink_->m_SystemLog.Log(
                    3, BrovFormat("[ERR]  %s", GetErrorName(response.Param0).c_str()));
        } else {
            V6_ERROR("Brov Response is Nacked!");
        }
        return 0;
    }
    V6_ERROR(BrovFormat("Brov Response unknown AckType = 0x%.2X", response.AckType));
    return 0;
}

int CBrovUSB::BROV_Normal_Response(int device) {
    const char* const kFunction = "CBrovUSB::BROV_Normal_Response";
    BROV_V6_RESPONSE_T response;
    if (!BROV_Response(device, &response, nullptr)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    if (!BROV_Response_CheckParams(response, 15)) {
        V6_ERROR("BROV Response Parameter Failure");
        return 0;
    }
    if (response.AckType != BROV_V6_ACK_DONE) {
        V6_ERROR(BrovFormat("BROV Response AckType=%d", response.AckType));
        return 0;
    }
    return 1;
}

int CBrovUSB::BROV_Response_Data(int device, uint8_t* ackType, uint32_t* dataSize) {
    const char* const kFunction = "CBrovUSB::BROV_Response_Data";
    BROV_V6_RESPONSE_T response;
    if (!BROV_Response(device, &response, nullptr)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    if (!BROV_Response_CheckParams(response, 14)) {
        V6_ERROR("BROV Response Parameter Failure");
        return 0;
    }
    *ackType = response.AckType;
    *dataSize = response.DataSize;
    return 1;
}

// ---- shared command forms ----

int CBrovUSB::Simple(int device, const BROV_V6_COMMAND_T& command, const void* extra,
                     const char* function, int line, const char* prefix, int level) {
    const char* failure = nullptr;
    if (!BROV_Command(device, command, extra))
        failure = "BROV Command Failure";
    else if (!BROV_Normal_Response(device))
        failure = "BROV Response Failure";
    if (!failure) return 1;
    const std::string text = prefix ? BrovFormat("%s : %s", prefix, failure) : std::string(failure);
    if (sink_) sink_->m_SystemLog.LogFunc(level, function, line, text);
    return 0;
}

int CBrovUSB::ReadInfo(int device, uint16_t type, uint32_t mask, uint8_t expected,
                       const char* function, int line) {
    const char* failure = nullptr;
    BROV_V6_RESPONSE_T response;
    if (!BROV_Command(device, Command(type), nullptr))
        failure = "BROV Command Failure";
    else if (!BROV_Response(device, &response, extraRsp_.data()))
        failure = "BROV Response Failure";
    else if (!BROV_Response_CheckParams(response, mask))
        failure = "BROV Response Parameter Failure";
    else if (expected != 0 && response.ExtraRspSize != expected)
        failure =
            type == BROV_V6_CMD_DUMP_INFO_READ ? "ExtraRspSize is wrong." : "Wrong Parameter!";
    if (!failure) return 1;
    const std::string text = type == BROV_V6_CMD_HIDDEN_INFO_READ
                                 ? BrovFormat("Hidden_InfoRead : %s", failure)
                                 : std::string(failure);
    Error(function, line, text);
    return 0;
}

int CBrovUSB::ProgressLoop(int device, const char* function, int* worked,
                           const char* commandFailure, const char* responseFailure,
                           const char* parameterFailure) {
    (void)commandFailure;
    if (worked) *worked = 0;
    for (;;) {
        BROV_V6_RESPONSE_T response;
        if (!BROV_Response(device, &response, nullptr)) {
            Error(function, __LINE__, responseFailure);
            return 0;
        }
        if (!BROV_Response_CheckParams(response, 13)) {
            Error(function, __LINE__, parameterFailure);
            return 0;
        }
        if (response.AckType == BROV_V6_ACK_CONTINUE) {
            if (worked) *worked = 1;
            Progress(int(response.Param0));
            continue;
        }
        Progress(100);
        return 1;
    }
}

int CBrovUSB::Pull(int device, const uint8_t* buffer, uint32_t length, FILE* file,
                   std::string* failure, const char* responseText, const char* sendText) {
    std::vector<uint8_t> piece;
    uint64_t sent = 0;
    for (;;) {
        uint8_t ack = 0;
        uint32_t size = 0;
        if (!BROV_Response_Data(device, &ack, &size)) {
            *failure = responseText;
            return 0;
        }
        if (ack != BROV_V6_ACK_CONTINUE) return 1;
        // The device asks for what it wants; it never gets more than the source holds.
        if (sent + size > length) {
            *failure = file ? "File Read Error!" : sendText;
            return 0;
        }
        for (uint32_t done = 0; done < size;) {
            const uint32_t n = std::min(size - done, BROV_V6_MAX_PIECE);
            const uint8_t* from = nullptr;
            if (file) {
                piece.resize(n);
                if (std::fread(piece.data(), 1, n, file) != n) {
                    *failure = "File Read Error!";
                    return 0;
                }
                from = piece.data();
            } else {
                from = buffer + sent + done;
            }
            if (!BROV_SendData(device, from, n)) {
                *failure = sendText;
                return 0;
            }
            done += n;
        }
        sent += size;
        if (file) {
            const uint64_t unit = (uint64_t(length) + 99) / 100;
            Progress(int(unit ? sent / unit : 100), MegaBytes(sent, length).c_str());
        }
    }
}

int CBrovUSB::Push(int device, const uint8_t* buffer, uint32_t length, FILE* file,
                   std::string* failure) {
    std::vector<uint8_t> piece;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(length - done, BROV_V6_MAX_PIECE);
        const uint8_t* from = buffer + done;
        if (file) {
            piece.resize(n);
            if (std::fread(piece.data(), 1, n, file) != n) {
                *failure = "File Read Error!";
                return 0;
            }
            from = piece.data();
        }
        if (!BROV_SendData(device, from, n)) {
            *failure = "Send Data Failure!";
            return 0;
        }
        done += n;
        if (file) {
            const uint64_t unit = (uint64_t(length) + 99) / 100;
            Progress(int(unit ? done / unit : 100), MegaBytes(done, length).c_str());
        }
    }
    return 1;
}

int CBrovUSB::NameCommand(int device, uint16_t type, uint32_t param0, const std::string& name,
                          const char* function, int line, const char* failure) {
    std::vector<uint8_t> utf16;
    size_t chars = 0;
    if (!BrovV6Utf16Name(name, &utf16, &chars)) {
        // Longer names would not fit the device's 128-character buffer.
        Error(function, line,
              BrovFormat("Length of name is too long! (%d) %s", int(chars), name.c_str()));
        return 0;
    }
    BROV_V6_COMMAND_T command = Command(type);
    command.Param0 = param0;
    command.ExtraCmdSize = uint16_t(utf16.size());
    if (!BROV_Command(device, command, utf16.data())) {
        Error(function, line, failure);
        return 0;
    }
    return 1;
}

// ---- boot supporter ----

int CBrovUSB::Load_UBS(int device, const uint8_t* image, uint32_t length, uint32_t loadAddress) {
    const char* const kFunction = "CBrovUSB::Load_UBS";
    V6_DEBUG(BrovFormat("Starts (device=%d, size=%d)", device, int(length)));
    const int cpuType = settings_ ? settings_->m_CpuType : -1;
    const std::vector<uint8_t> framed = BrovV6FrameBootRom(image, length, loadAddress, cpuType);
    for (size_t at = 0; at < framed.size(); at += 64) {
        uint32_t written = 0;
        UsbDrv_Write(uint32_t(device), framed.data() + at, 64, &written);
        if (written == 64) continue;
        if (at == 0)
            V6_ERROR("Cmd_Download_UBS Failure!");
        else
            V6_ERROR(BrovFormat("Send_Data Failure! (nBytes=%d cnt=%d device=%d)", int(written),
                                int(at / 64 - 1), device));
        return 0;
    }
    return 1;
}

int CBrovUSB::UBS_Ping(int device, uint32_t timeoutMs) {
    const char* const kFunction = "CBrovUSB::UBS_Ping";
    const uint32_t saved = UsbDrv_GetTimeout(uint32_t(device));
    UsbDrv_SetTimeout(uint32_t(device), timeoutMs);
    const char* failure = nullptr;
    BROV_V6_RESPONSE_T response;
    if (!BROV_Command(device, Command(BROV_V6_CMD_UBS_PING), nullptr))
        failure = "BROV Command Failure";
    else if (!BROV_Response(device, &response, nullptr))
        failure = "BROV Response Failure";
    else if (!BROV_Response_CheckParams(response, 15))
        failure = "BROV Response Parameter Failure";
    UsbDrv_SetTimeout(uint32_t(device), saved);
    if (failure) {
        V6_DEBUG(BrovFormat("UBS Ping : %s", failure));
        return 0;
    }
    return 1;
}

int CBrovUSB::UBS_InitCodeLoad(int device, const std::string& romPath, uint32_t infoOffset,
                               uint32_t baseAddress) {
    const char* const kFunction = "CBrovUSB::UBS_InitCodeLoad";
    File file(BrovOpenInput(romPath));
    if (!file) {
        V6_ERROR("File Open Error!");
        return 0;
    }
    const int64_t romSize = BrovFileLength(file.get());
    uint8_t words[8] = {};
    const bool haveWords = romSize >= 0 && uint64_t(infoOffset) + 8 <= uint64_t(romSize) &&
                           std::fseek(file.get(), long(infoOffset), SEEK_SET) == 0 &&
                           std::fread(words, 1, 8, file.get()) == 8;
    const uint32_t start = NvGetLe32(words);
    const uint32_t end = NvGetLe32(words + 4);
    const uint32_t startOffset = start - baseAddress;
    const uint32_t endOffset = end - baseAddress;
    const uint32_t size = end - start;
    if (!haveWords) {
        // A file too short for the two words cannot say where its init code is.
        V6_ERROR("At least, one of InitCode Information is too big.");
        V6_ERROR(BrovFormat("Start=0x%.8X, End=0x%.8X, Size=%d, RomSize=%d", startOffset, endOffset,
                            int(size), int(romSize)));
        return 0;
    }
    if (start == end) {
        if (sink_)
            sink_->m_SystemLog.LogFunc(1, kFunction, __LINE__, "There is no Init Code for UBS.");
        return 1;
    }
    const std::string info = BrovFormat("InitCode Info : Start=0x%.8X, End=0x%.8X, Size=%d",
                                        startOffset, endOffset, int(size));
    V6_DEBUG(info);
    const uint64_t length = uint64_t(romSize);
    if (startOffset >= length || endOffset >= length || size >= length) {
        V6_ERROR("At least, one of InitCode Information is too big.");
        V6_ERROR(BrovFormat("Start=0x%.8X, End=0x%.8X, Size=%d, RomSize=%d", startOffset, endOffset,
                            int(size), int(romSize)));
        return 0;
    }
    std::vector<uint8_t> code(size);
    if (std::fseek(file.get(), long(startOffset), SEEK_SET) != 0 ||
        std::fread(code.data(), 1, size, file.get()) != size) {
        V6_ERROR("File Read Error!");
        return 0;
    }
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_UBS_INITCODE_LOAD);
    command.DataSize = size;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure");
        return 0;
    }
    if (!BROV_SendData(device, code.data(), size)) {
        V6_ERROR(BrovFormat("Send Data Failure! (device=%d)", device));
        return 0;
    }
    if (!BROV_Normal_Response(device)) {
        V6_ERROR(info);
        V6_ERROR("Please check the InitCode.");
        return 0;
    }
    return 1;
}

int CBrovUSB::UBS_RomLoad(int device, uint32_t loadAddress, const std::string& romPath,
                          uint32_t markerOffset) {
    const char* const kFunction = "CBrovUSB::UBS_RomLoad";
    File file(BrovOpenInput(romPath));
    if (!file) {
        V6_ERROR("File Open Error!");
        return 0;
    }
    const int64_t romSize = BrovFileLength(file.get());
    if (romSize < 0 || romSize > int64_t(0xFFFFFFFFu)) {
        V6_ERROR("File Read Error!");
        return 0;
    }
    std::vector<uint8_t> rom(static_cast<size_t>(romSize));
    if (!rom.empty() && std::fread(rom.data(), 1, rom.size(), file.get()) != rom.size()) {
        V6_ERROR("File Read Error!");
        return 0;
    }
    if (markerOffset < rom.size()) rom[markerOffset] = 0x3F;  // '?'
    Progress(0);
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_UBS_ROM_LOAD);
    command.DataSize = uint32_t(rom.size());
    command.Param0 = loadAddress;
    command.Param1 = markerOffset;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure");
        return 0;
    }
    for (uint32_t done = 0; done < rom.size();) {
        const uint32_t n = std::min(uint32_t(rom.size()) - done, BROV_V6_MAX_PIECE);
        if (!BROV_SendData(device, rom.data() + done, n)) {
            V6_ERROR("BROV_SendData Failure");
            return 0;
        }
        done += n;
        Progress(int(uint64_t(done) * 100 / rom.size()));
    }
    Progress(100);
    if (!BROV_Normal_Response(device)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    return 1;
}

// ---- boot image ----

int CBrovUSB::Ping(int device, uint32_t timeoutMs, uint32_t* version) {
    const char* const kFunction = "CBrovUSB::Ping";
    const uint32_t saved = UsbDrv_GetTimeout(uint32_t(device));
    UsbDrv_SetTimeout(uint32_t(device), timeoutMs);
    const char* failure = nullptr;
    BROV_V6_RESPONSE_T response;
    if (!BROV_Command(device, Command(BROV_V6_CMD_PING), nullptr))
        failure = "BROV Command Failure";
    else if (!BROV_Response(device, &response, nullptr))
        failure = "BROV Response Failure";
    else if (!BROV_Response_CheckParams(response, 13))
        failure = "BROV Response Parameter Failure";
    UsbDrv_SetTimeout(uint32_t(device), saved);
    if (failure) {
        V6_DEBUG(BrovFormat("Ping : %s", failure));
        return 0;
    }
    version_ = response.Param0;
    if (version) *version = response.Param0;
    return 1;
}

int CBrovUSB::DeviceReset(int device) {
    const char* const kFunction = "CBrovUSB::DeviceReset";
    if (!BROV_Command(device, Command(BROV_V6_CMD_DEVICE_RESET), nullptr)) {
        V6_ERROR("BROV Command Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::DeviceInfoRead(int device, BROV_V6_DEVICE_INFO_T* info) {
    const char* const kFunction = "CBrovUSB::DeviceInfoRead";
    if (!ReadInfo(device, BROV_V6_CMD_DEVICE_INFO_READ, 15, BROV_V6_DEVICE_INFO_SIZE, kFunction,
                  __LINE__))
        return 0;
    deviceInfo_ = UnpackV6DeviceInfo(extraRsp_.data());
    if (info) *info = deviceInfo_;
    return 1;
}

int CBrovUSB::SerialNumberWrite(int device, const char* serial, uint32_t overwrite) {
    const char* const kFunction = "CBrovUSB::SerialNumberWrite";
    uint8_t text[BROV_V6_SERIAL_SIZE] = {};
    if (serial) std::memcpy(text, serial, strnlen(serial, sizeof text));
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_SERIALNUMBER_WRITE);
    command.Param0 = overwrite;
    command.ExtraCmdSize = BROV_V6_SERIAL_SIZE;
    return Simple(device, command, text, kFunction, __LINE__);
}

int CBrovUSB::FirmwareWriteCmd(int device, uint32_t length, uint32_t memoryType) {
    const char* const kFunction = "CBrovUSB::FirmwareWriteCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_FIRMWARE_WRITE);
    command.Param0 = length;
    command.Param1 = memoryType;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::FirmwareWriteRsp(int device, uint8_t* ackType, uint32_t* dataSize, uint32_t* param0,
                               uint32_t* param1) {
    const char* const kFunction = "CBrovUSB::FirmwareWriteRsp";
    BROV_V6_RESPONSE_T response;
    if (!BROV_Response(device, &response, nullptr)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    if (response.Param2 != 0) {
        V6_ERROR(BrovFormat("Param2 = 0x%.8X", response.Param2));
        return 0;
    }
    *ackType = response.AckType;
    *dataSize = response.DataSize;
    *param0 = response.Param0;
    *param1 = response.Param1;
    return 1;
}

int CBrovUSB::SessionStart(int device) {
    return Simple(device, Command(BROV_V6_CMD_SESSION_START), nullptr, "CBrovUSB::SessionStart",
                  __LINE__, "SessionStart");
}

int CBrovUSB::SessionEnd(int device, uint32_t success) {
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_SESSION_END);
    command.Param0 = success;
    return Simple(device, command, nullptr, "CBrovUSB::SessionEnd", __LINE__, "SessionEnd");
}

int CBrovUSB::Disk_Select(int device, uint8_t disk) {
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DISK_SELECT);
    command.Param0 = disk;
    return Simple(device, command, nullptr, "CBrovUSB::Disk_Select", __LINE__, "Disk_Select");
}

int CBrovUSB::Disk_Init(int device, uint32_t stage, const void* layout, uint16_t layoutSize,
                        int* worked) {
    const char* const kFunction = "CBrovUSB::Disk_Init";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DISK_INIT);
    command.Param0 = stage;
    if (layout) command.ExtraCmdSize = layoutSize;
    if (!BROV_Command(device, command, layout)) {
        V6_ERROR("BROV Command Failure");
        return 0;
    }
    return ProgressLoop(device, kFunction, worked, "BROV Command Failure", "BROV Response Failure",
                        "BROV Response Parameter Failure");
}

int CBrovUSB::Disk_InfoRead(int device, void* out, uint32_t length) {
    const char* const kFunction = "CBrovUSB::Disk_InfoRead";
    if (!out || length == 0 || length > BROV_V6_MAX_EXTRA_RSP) {
        V6_ERROR("Wrong Parameter!");
        return 0;
    }
    if (!ReadInfo(device, BROV_V6_CMD_DISK_INFO_READ, 14, uint8_t(length), kFunction, __LINE__))
        return 0;
    std::memcpy(out, extraRsp_.data(), length);
    if (length == BROV_V6_SDMMC_DISK_INFO_SIZE)
        sdmmcInfo_ = UnpackV6SdmmcDiskInfo(extraRsp_.data());
    return 1;
}

int CBrovUSB::Hidden_InfoRead(int device, void* out, uint32_t length) {
    const char* const kFunction = "CBrovUSB::Hidden_InfoRead";
    if (!out || length == 0 || length > BROV_V6_MAX_EXTRA_RSP) {
        V6_ERROR("Hidden_InfoRead : Wrong Parameter!");
        return 0;
    }
    if (!ReadInfo(device, BROV_V6_CMD_HIDDEN_INFO_READ, 14, uint8_t(length), kFunction, __LINE__))
        return 0;
    std::memcpy(out, extraRsp_.data(), length);
    if (length == BROV_V6_HIDDEN_INFO_SIZE)
        std::memcpy(hiddenInfo_.data(), extraRsp_.data(), length);
    else if (length == 4)
        hiddenSize_ = NvGetLe32(extraRsp_.data());
    return 1;
}

int CBrovUSB::Hidden_WriteCmd(int device, uint32_t length, uint32_t firstPage, uint32_t area) {
    const char* const kFunction = "CBrovUSB::Hidden_WriteCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_HIDDEN_WRITE);
    command.Param0 = length;
    command.Param1 = firstPage;
    command.Param2 = area;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure!");
        return 0;
    }
    return 1;
}

int CBrovUSB::Hidden_Write(int device, uint32_t area, uint32_t firstPage, const void* buffer,
                           uint32_t length) {
    const char* const kFunction = "CBrovUSB::Hidden_Write";
    if (!Hidden_WriteCmd(device, length, firstPage, area)) {
        V6_ERROR("Hidden_WriteCmd Failure!");
        return 0;
    }
    std::string failure;
    if (!Pull(device, static_cast<const uint8_t*>(buffer), length, nullptr, &failure,
              "BROV_Response_Data Failure!", "BROV_SendData Failure!")) {
        V6_ERROR(failure);
        return 0;
    }
    return 1;
}

int CBrovUSB::Hidden_WriteFile(int device, uint32_t area, uint32_t firstPage,
                               const std::string& path) {
    const char* const kFunction = "CBrovUSB::Hidden_WriteFile";
    std::string failure;
    File file(BrovOpenInput(path));
    const int64_t length = file ? BrovFileLength(file.get()) : -1;
    if (!file || length < 0) {
        failure = "File Open Error!";
    } else if (length > int64_t(0xFFFFFFFFu)) {
        failure = "File Size is too large (larger then 4GB)";
    } else if (!Hidden_WriteCmd(device, uint32_t(length), firstPage, area)) {
        failure = "Hidden_WriteCmd Failure!";
    } else {
        Pull(device, nullptr, uint32_t(length), file.get(), &failure, "BROV_Response_Data Failure!",
             "BROV_SendData Failure!");
    }
    if (failure.empty()) return 1;
    V6_ERROR(path);
    V6_ERROR(failure);
    return 0;
}

int CBrovUSB::Hidden_ROArea_WriteCmd(int device, uint32_t length) {
    const char* const kFunction = "CBrovUSB::Hidden_ROArea_WriteCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_HIDDEN_ROAREA_WRITE);
    command.DataSize = length;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure!");
        return 0;
    }
    return 1;
}

int CBrovUSB::Hidden_ROArea_WriteFile(int device, const std::string& path) {
    const char* const kFunction = "CBrovUSB::Hidden_ROArea_WriteFile";
    File file(BrovOpenInput(path));
    const int64_t length = file ? BrovFileLength(file.get()) : -1;
    if (!file || length < 0) {
        V6_ERROR("File Open Error!");
        return 0;
    }
    if (length > int64_t(0xFFFFFFFFu)) {
        V6_ERROR("File Size is too large (larger then 4GB)");
        return 0;
    }
    if (!Hidden_ROArea_WriteCmd(device, uint32_t(length))) {
        V6_ERROR("Hidden Write Command Failure!");
        return 0;
    }
    std::string failure;
    if (!Push(device, nullptr, uint32_t(length), file.get(), &failure)) {
        V6_ERROR(failure);
        return 0;
    }
    if (!BROV_Normal_Response(device)) {
        V6_ERROR(
            BrovFormat("Hidden Write Response Failure! - %s (device=%d)", path.c_str(), device));
        return 0;
    }
    return 1;
}

int CBrovUSB::DATA_Partition(int device, const BROV_V6_PARTITION_TABLE_T& table) {
    const char* const kFunction = "CBrovUSB::DATA_Partition";
    const auto extra = PackV6PartitionTable(table);
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DATA_PARTITION);
    command.ExtraCmdSize = uint16_t(extra.size());
    if (!BROV_Command(device, command, extra.data())) {
        V6_ERROR("Command Failure!");
        return 0;
    }
    return ProgressLoop(device, kFunction, nullptr, "Command Failure!",
                        "DATA_Partition Response Failure",
                        "DATA_Partition Response Parameter Failure");
}

int CBrovUSB::Disk_ReadCmd(int device, uint32_t firstSector, uint32_t length) {
    const char* const kFunction = "CBrovUSB::Disk_ReadCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DISK_READ);
    command.DataSize = length;
    command.Param0 = firstSector;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("Disk_ReadCmd : BROV Command Failure!");
        return 0;
    }
    return 1;
}

int CBrovUSB::Disk_ReadRsp(int device) {
    const char* const kFunction = "CBrovUSB::Disk_ReadRsp";
    if (!BROV_Normal_Response(device)) {
        V6_ERROR("Disk_ReadRsp Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::Disk_WriteCmd(int device, uint32_t firstSector, uint32_t length) {
    const char* const kFunction = "CBrovUSB::Disk_WriteCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DISK_WRITE);
    command.DataSize = length;
    command.Param0 = firstSector;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("Disk_WriteCmd : BROV Command Failure!");
        return 0;
    }
    return 1;
}

int CBrovUSB::Disk_WriteRsp(int device) {
    const char* const kFunction = "CBrovUSB::Disk_WriteRsp";
    if (!BROV_Normal_Response(device)) {
        V6_ERROR("Disk_WriteRsp Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::DATA_Image_Write(int device, uint32_t partition, uint32_t param2, FILE* file) {
    const char* const kFunction = "CBrovUSB::DATA_Image_Write";
    const int64_t length = file ? BrovFileLength(file) : -1;
    if (length < 0 || length > int64_t(0xFFFFFFFFu)) {
        V6_ERROR("File Read Error!");
        return 0;
    }
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DATA_IMAGE_WRITE);
    command.Param0 = uint32_t(length);
    command.Param1 = partition;
    command.Param2 = param2;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("Command Failure!");
        return 0;
    }
    std::string failure;
    if (!Pull(device, nullptr, uint32_t(length), file, &failure, "BROV_Response_Data Failure!",
              "BROV_SendData Failure!")) {
        V6_ERROR(failure);
        return 0;
    }
    return 1;
}

int CBrovUSB::FS_Mount(int device, uint32_t partition) {
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_FS_MOUNT);
    command.Param0 = partition;
    return Simple(device, command, nullptr, "CBrovUSB::FS_Mount", __LINE__);
}

int CBrovUSB::FS_MakeDir(int device, const std::string& name) {
    const char* const kFunction = "CBrovUSB::FS_MakeDir";
    if (!NameCommand(device, BROV_V6_CMD_FS_MAKEDIR, 0, name, kFunction, __LINE__,
                     "BROV Command Failure"))
        return 0;
    if (!BROV_Normal_Response(device)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::FS_ChangeDir(int device, const std::string& name) {
    const char* const kFunction = "CBrovUSB::FS_ChangeDir";
    if (!NameCommand(device, BROV_V6_CMD_FS_CHANGEDIR, 0, name, kFunction, __LINE__,
                     "BROV Command Failure"))
        return 0;
    if (!BROV_Normal_Response(device)) {
        V6_ERROR("BROV Response Failure");
        return 0;
    }
    return 1;
}

int CBrovUSB::FS_FileWriteCmd(int device, uint32_t length, const std::string& name) {
    return NameCommand(device, BROV_V6_CMD_FS_FILEWRITE, length, name, "CBrovUSB::FS_FileWriteCmd",
                       __LINE__, "BROV Command Failure!");
}

int CBrovUSB::FS_FileWrite(int device, const std::string& path) {
    const char* const kFunction = "CBrovUSB::FS_FileWrite";
    V6_DEBUG(BrovFormat("file : %s", path.c_str()));
    std::string failure;
    File file(BrovOpenInput(path));
    const int64_t length = file ? BrovFileLength(file.get()) : -1;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!file || length < 0) {
        failure = BrovFormat("Couldn't open %s\n", path.c_str());
    } else if (length > int64_t(0xFFFFFFFFu)) {
        failure = "File Size is too large (larger then 4GB)";
    } else {
        V6_DEBUG(BrovFormat("size : %d", int(length)));
        if (!FS_FileWriteCmd(device, uint32_t(length), name))
            failure = BrovFormat("FS_FileWrite Command Failure! (device=%d)", device);
        else
            Pull(device, nullptr, uint32_t(length), file.get(), &failure,
                 BrovFormat("FS_FileWriteRsp Failure! (device=%d)", device).c_str(),
                 BrovFormat("Send Data Failure! (device=%d)", device).c_str());
    }
    if (failure.empty()) return 1;
    V6_ERROR(path);
    V6_ERROR(failure);
    return 0;
}

int CBrovUSB::DUMP_InfoRead(int device, uint8_t* out) {
    const char* const kFunction = "CBrovUSB::DUMP_InfoRead";
    if (!ReadInfo(device, BROV_V6_CMD_DUMP_INFO_READ, 15, BROV_V6_DUMP_INFO_SIZE, kFunction,
                  __LINE__))
        return 0;
    if (out) std::memcpy(out, extraRsp_.data(), BROV_V6_DUMP_INFO_SIZE);
    return 1;
}

int CBrovUSB::DUMP_BlockReadCmd(int device, uint32_t length, uint32_t block, uint32_t count,
                                uint32_t medium) {
    const char* const kFunction = "CBrovUSB::DUMP_BlockReadCmd";
    BROV_V6_COMMAND_T command = Command(BROV_V6_CMD_DUMP_BLOCK_READ);
    command.DataSize = length;
    command.Param0 = block;
    command.Param1 = count;
    command.Param2 = medium;
    if (!BROV_Command(device, command, nullptr)) {
        V6_ERROR("BROV Command Failure!");
        return 0;
    }
    return 1;
}
