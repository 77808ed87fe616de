#include "BrovPort.h"

#include "InputFile.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

std::string BrovFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), size_t(n) + 1, format, args);
    va_end(args);
    return text;
}

BROV_PART_ENTRY_T UnpackPartEntry(const uint8_t* bytes) {
    BROV_PART_ENTRY_T entry;
    for (int w = 0; w < 7; ++w) entry.Words[w] = NvGetLe32(bytes + 4 * w);
    std::copy(bytes + 28, bytes + 44, entry.Name);
    return entry;
}

CBrovPort::CBrovPort() = default;

CBrovPort::~CBrovPort() {
    Destroy();
}

std::string BrovElapsedText(uint64_t d) {
    const unsigned h = unsigned(d / 3600000);
    const unsigned m = unsigned((d / 60000) % 60);
    const unsigned s = unsigned((d / 1000) % 60);
    const unsigned c = unsigned((d % 1000) / 10);
    if (h != 0) return BrovFormat("%.2u:%.2u:%.2u.%.2u", h, m, s, c);
    if (m != 0) return BrovFormat("%umin %usec %.2u", m, s, c);
    return BrovFormat("%usec %.2u", s, c);
}

BrovFile BrovOpenInput(const std::string& path, std::string* why) {
    std::string reason;
    BrovFile file(toolfiles::OpenInputStream(path, &reason, false));
    if (!file && why) *why = reason;
    return file;
}

int64_t BrovFileLength(FILE* file) {
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return end < 0 ? -1 : int64_t(end);
}

int CBrovPort::Create(int count) {
    static const char* const kNotEmpty[] = {
        "m_pUsbDevice should be NULL",
        "m_pDlkUsbPort should be NULL",
        "m_ppDownloadBase should be NULL",
        "m_BrovCommand_CmdType should be NULL",
    };
    const bool filled[] = {blocked_ != nullptr, ports_ != nullptr, sinks_ != nullptr,
                           lastCmdType_ != nullptr};
    for (size_t k = 0; k < 4; ++k) {
        if (filled[k]) {
            if (prompt_) prompt_->Show(kNotEmpty[k], BrovPromptIcon::Error, BrovPromptButtons::Ok);
            return 0;
        }
    }
    if (count < 1 || count > BROV_MAX_SLOTS) return 0;
    blocked_.reset(new std::atomic<uint32_t>[count]);
    for (int i = 0; i < count; ++i) blocked_[i].store(1);
    ports_.reset(new CDlkUsbPort[count]);
    sinks_.reset(new CDownloadBase*[count]());
    lastCmdType_.reset(new uint16_t[count]());
    count_ = count;
    return 1;
}

int CBrovPort::Destroy() {
    for (int i = 0; i < count_; ++i) ports_[i].Close();
    ports_.reset();
    blocked_.reset();
    sinks_.reset();
    lastCmdType_.reset();
    held_ = {};
    count_ = 0;
    return 1;
}

void CBrovPort::SetDownloadBase(int i, CDownloadBase* sink) {
    if (InRange(i)) sinks_[i] = sink;
}

CDownloadBase* CBrovPort::GetDownloadBase(int i) const {
    return InRange(i) ? sinks_[i] : nullptr;
}

void CBrovPort::SetPortPath(int i, const std::string& path) {
    if (InRange(i)) ports_[i].SetPath(path);
}

std::string CBrovPort::GetPortPath(int i) const {
    return InRange(i) ? ports_[i].GetPath() : std::string();
}

std::string CBrovPort::GetPortName(int i) const {
    if (!InRange(i) || ports_[i].IsPath(BROV_FREE_PORT)) return BROV_FREE_PORT;
    return BrovFormat("Port%d", i + 1);
}

uint32_t CBrovPort::GetPortEvent(int i) {
    if (!InRange(i)) return 0;
    switch (ports_[i].GetEvent()) {
        case DLK_EVENT_OPENED:
            blocked_[i].store(0);
            return 1;
        case DLK_EVENT_CLOSED:
            return 2;
        default:
            return 0;
    }
}

void CBrovPort::ClearPortEvent(int i) {
    if (InRange(i)) ports_[i].ClearEvent();
}

CDlkUsbPort* CBrovPort::GetPort(int i) {
    return InRange(i) ? &ports_[i] : nullptr;
}

int CBrovPort::IsBlocked(int i) const {
    return Usable(i) ? 0 : 1;
}

uint32_t CBrovPort::SetTimeout(int i, uint32_t ms) {
    return Usable(i) ? ports_[i].SetTimeout(ms) : 0;
}

void CBrovPort::ReportFunc(int i, BrovLog level, const char* function, const std::string& text) {
    if (CDownloadBase* sink = GetDownloadBase(i)) sink->LogFunc(int(level), function, text.c_str());
}

void CBrovPort::Report(int i, BrovLog level, const std::string& text) {
    if (CDownloadBase* sink = GetDownloadBase(i)) sink->Log(int(level), text.c_str());
}

void CBrovPort::ReportFail(int i, const char* function, const BrovFail& failure) {
    if (failure.logged) return;
    if (failure.underFunction)
        ReportFunc(i, failure.level, function, failure.text);
    else
        Report(i, failure.level, failure.text);
}

void CBrovPort::Progress(int i, int percent) {
    if (CDownloadBase* sink = GetDownloadBase(i)) sink->SetProgress(percent);
}

int CBrovPort::Check_DlkUsbPortChange() {
    std::vector<DLK_USB_INFO_T> list;
    EnumerateUsbDevices(list);
    if (list.size() > size_t(count_)) {
        Report(0, BrovLog::Error,
               BrovFormat("Too much device is connected (amount=%d/capacity=%d)", int(list.size()),
                          count_));
        return 0;
    }
    std::vector<bool> matched(size_t(count_), false);
    std::vector<bool> taken(list.size(), false);
    int changes = 0;
    const char* const kFunction = "CBrovPort::Check_DlkUsbPortChange";

    auto openSlot = [&](int i, const char* path) {
        const int code = ports_[i].Open(path);
        if (code == 0) {
            ReportFunc(i, BrovLog::Debug, kFunction,
                       BrovFormat("%s is pluged.", ports_[i].GetPath().c_str()));
            ++changes;
        } else {
            Report(i, BrovLog::Error, BrovFormat("Open DLK USB Port Failure (%d)", code));
        }
    };

    if (count_ > 1) {
        for (int i = 0; i < count_; ++i) {
            for (size_t j = 0; j < list.size(); ++j) {
                if (taken[j] || !ports_[i].IsPath(list[j].DevicePath)) continue;
                if (!ports_[i].IsOpen()) openSlot(i, nullptr);
                matched[size_t(i)] = true;
                taken[j] = true;
                break;
            }
        }
    }
    for (int i = 0; i < count_; ++i) {
        if (matched[size_t(i)]) continue;
        for (size_t j = 0; j < list.size(); ++j) {
            if (taken[j]) continue;
            if (count_ == 1 || ports_[i].IsPath(BROV_FREE_PORT)) {
                if (!ports_[i].IsOpen()) openSlot(i, list[j].DevicePath.c_str());
                matched[size_t(i)] = true;
                taken[j] = true;
                break;
            }
        }
    }
    for (int i = 0; i < count_; ++i) {
        if (matched[size_t(i)] || !ports_[i].IsOpen() || held_[size_t(i)]) continue;
        ports_[i].Close();
        ReportFunc(i, BrovLog::Debug, kFunction,
                   BrovFormat("%s is unpluged.", ports_[i].GetPath().c_str()));
        if (count_ == 1) ports_[i].SetPath(BROV_FREE_PORT);
        ++changes;
    }
    return changes ? 1 : 0;
}

int CBrovPort::WriteGuarded(int i, const void* buffer, uint32_t length, uint32_t* written) {
    if (written) *written = 0;
    if (!Usable(i)) return 0;
    return ports_[i].Send_Data(buffer, length, written);
}

int CBrovPort::BROV_Command(int i, const BROV_COMMAND_T& command, const void* payload) {
    const char* const kFunction = "CBrovPort::BROV_Command";
    if (InRange(i)) lastCmdType_[i] = command.CmdType;
    uint32_t written = 0;
    const auto record = PackCommand(command);
    if (!WriteGuarded(i, record.data(), BROV_COMMAND_SIZE, &written)) {
        ReportFunc(
            i, BrovLog::Error, kFunction,
            BrovFormat("Brov Command Failure! (%d/%d)", int(written), int(BROV_COMMAND_SIZE)));
        return 0;
    }
    if (command.DataSize != 0 && payload) {
        if (!WriteGuarded(i, payload, command.DataSize, &written)) {
            ReportFunc(i, BrovLog::Error, kFunction,
                       BrovFormat("Extra Brov Command Failure! (%d/%d)", int(written),
                                  int(command.DataSize)));
            return 0;
        }
    }
    return 1;
}

int CBrovPort::BROV_Response(int i, BROV_RESPONSE_T* response) {
    const char* const kFunction = "CBrovPort::BROV_Response";
    if (!response) {
        ReportFunc(i, BrovLog::Error, kFunction, "pBrovRsp is null");
        return 0;
    }
    const uint16_t sent = InRange(i) ? lastCmdType_[i] : 0;
    const bool ping = sent == BROV_CMD_UBS_PING || sent == BROV_CMD_DEVICE_PING;
    if (!Usable(i)) {
        if (!ping && sent != BROV_CMD_DEVICE_SESSION_END)
            ReportFunc(i, BrovLog::Error, kFunction, "Read_Data Failure!");
        return 0;
    }
    uint8_t bytes[BROV_RESPONSE_SIZE] = {};
    uint32_t count = 0;
    ports_[i].Read_Data(bytes, BROV_RESPONSE_SIZE, &count);
    if (count < BROV_RESPONSE_SIZE) {
        if (!ping) ReportFunc(i, BrovLog::Error, kFunction, "Read_Data Failure!");
        return 0;
    }
    *response = UnpackResponse(bytes);
    if (response->Signature != BROV_RESPONSE_SIGNATURE) {
        ReportFunc(i, BrovLog::Error, kFunction,
                   BrovFormat("Brov Response Signature = 0x%.8X", response->Signature));
        return 0;
    }
    if (response->CmdType != sent) {
        ReportFunc(i, BrovLog::Error, kFunction,
                   BrovFormat("Brov Command CmdType = 0x%.4X, Brov Response CmdType = 0x%.4X", sent,
                              response->CmdType));
        return 0;
    }
    return 1;
}

int CBrovPort::BROV_Response_CheckParams(int i, const BROV_RESPONSE_T& response, uint32_t mask) {
    const char* const kFunction = "CBrovPort::BROV_Response_CheckParams";
    if (response.AckType == BROV_ACK_DONE || response.AckType == BROV_ACK_CONTINUE) {
        struct Field {
            uint32_t bit;
            uint32_t value;
            const char* format;
        };
        const Field fields[] = {
            {BROV_CHECK_DATASIZE, response.DataSize, "DataSize = 0x%.8X"},
            {BROV_CHECK_PARAM0, response.Param0, "Param0 = 0x%.8X"},
            {BROV_CHECK_PARAM1, response.Param1, "Param1 = 0x%.8X"},
            {BROV_CHECK_PARAM2, response.Param2, "Param2 = 0x%.8X"},
        };
        int ok = 1;
        for (const Field& f : fields) {
            if ((mask & f.bit) && f.value != 0) {
                ReportFunc(i, BrovLog::Error, kFunction, BrovFormat(f.format, f.value));
                ok = 0;
            }
        }
        return ok;
    }
    if (response.AckType == BROV_ACK_REFUSED) {
        if (response.Param0 != 0)
            Report(i, BrovLog::Error,
                   BrovFormat("[ERR]  %s", GetErrorName(response.Param0).c_str()));
        else
            ReportFunc(i, BrovLog::Error, kFunction, "Brov Response is Nacked!");
        return 0;
    }
    ReportFunc(i, BrovLog::Error, kFunction,
               BrovFormat("Brov Response unknown AckType = 0x%.2X", response.AckType));
    return 0;
}

int CBrovPort::BROV_Normal_Response(int i) {
    const char* const kFunction = "CBrovPort::BROV_Normal_Response";
    BROV_RESPONSE_T response;
    if (!BROV_Response(i, &response)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Response Failure");
        return 0;
    }
    if (!BROV_Response_CheckParams(i, response, BROV_CHECK_NORMAL)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Response Parameter Failure");
        return 0;
    }
    return 1;
}

int CBrovPort::BROV_SendData(int i, const void* buffer, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, BROV_MAX_PIECE);
        uint32_t written = 0;
        if (!WriteGuarded(i, bytes + done, piece, &written) || written != piece) {
            ReportFunc(i, BrovLog::Error, "CBrovPort::BROV_SendData",
                       BrovFormat("Brov Send Data Failure! (%d/%d)", int(written), int(piece)));
            return 0;
        }
        done += piece;
        DrainMessages();
    }
    return 1;
}

int CBrovPort::BROV_ReceiveData(int i, void* buffer, uint32_t length) {
    const char* const kFunction = "CBrovPort::BROV_ReceiveData";
    if (length == 0) return 1;
    if (!Usable(i)) {
        ReportFunc(i, BrovLog::Error, kFunction, "Read_Data Failure!");
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, BROV_MAX_PIECE);
        uint32_t got = 0;
        ports_[i].Read_Data(bytes + done, piece, &got);
        if (got != piece) {
            ReportFunc(
                i, BrovLog::Error, kFunction,
                BrovFormat("Brov Receive Data Failure! DLK Read (%d/%d)", int(got), int(piece)));
            return 0;
        }
        done += piece;
    }
    return 1;
}
