// The capture driver stand-in: driver-table entry points, the control codes,
// the register file and the bus lines to the chip model.
#include "NvxDriverStandIn.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "NvOsClock.h"
#include "NvByteOrder.h"
#include "NvOsSystemServices.h"
#include "NvxRfChipModels.h"

namespace {

constexpr uint32_t kDefaultClockHz = 16368000;
constexpr uint32_t kBoardIdAddress = 0x044;
constexpr uint32_t kCounterAddress = 0x038;  // register 8
constexpr uint32_t kSampleClockAddress = 0x020;  // register 5: clock x 10
constexpr uint32_t kStatusAddress = 0x080;  // register 73: bit 8 acknowledge
constexpr uint32_t kAckStrobeAddress = 0x08C;  // register 76: 256 samples the acknowledge
constexpr uint32_t kLinesAddress = 0x0C8;  // register 82
constexpr uint32_t kAckBit = 0x100;

const SNvxBoardSetup kNvx7600{0x01230406, ENvxChip::ThreeWire, ENvxLineLayout::LevelAndDirection,
                              kNvxReg82Line | 1, kNvxReg82Line | 2, kNvxReg82Line | 0,
                              kNvxReg82Line | 3};
const SNvxBoardSetup kZelpa{0x01001A00, ENvxChip::TwoWire, ENvxLineLayout::LevelOnly,
                            kNvxReg82Line | 3, kNvxReg82Line | 0, kNvxReg82Line | 1,
                            kNvxReg82Line | 2};

const char* const kDefaultTexts[5] = {"NvxDriver stand-in", "1", "14/12/2026", "00:00:00",
                                      "SIMULATED"};

struct FailRule {
    int32_t status;
    uint32_t times;
    bool io;  // the I/O itself fails
};

struct Device {
    std::mutex mutex;
    SNvxBoardSetup board = kZelpa;
    uint8_t registers[kNvxRegisterBytes] = {};
    std::map<uint32_t, uint32_t> lines;  // driver line id -> level
    std::unique_ptr<NvxRfChipModel> chip;
    std::vector<SNvxRequestRecord> requests;
    std::vector<SNvxChipWord> earlierWords;  // of chips replaced by a board change
    std::map<uint32_t, FailRule> failures;
    std::map<uint32_t, int32_t> registerWriteFailures;  // by byte address
    int32_t status[kNvxStatusWords] = {};
    uint8_t texts[5][32] = {};
    bool failOpen = false;
    bool watchdog = false;
    uint32_t opens = 0;
    // The sample counter: counterBase samples at monotonic time counterMark,
    // counting on at the clock of register 5 since then.
    uint64_t counterBase = 1;
    uint64_t counterMark = 0;
};

Device& Shared() {
    static Device* device = new Device;
    return *device;
}

uint32_t Reg(Device& d, uint32_t address) { return NvGetLe32(d.registers + address); }
void SetReg(Device& d, uint32_t address, uint32_t value) { NvPutLe32(d.registers + address, value); }

void NewChip(Device& d) {
    if (d.chip) {
        const auto& words = d.chip->Words();
        d.earlierWords.insert(d.earlierWords.end(), words.begin(), words.end());
    }
    switch (d.board.chip) {
        case ENvxChip::ThreeWire: d.chip = std::make_unique<NvxThreeWireChip>(); break;
        case ENvxChip::TwoWire: d.chip = std::make_unique<NvxTwoWireChip>(); break;
        case ENvxChip::None: d.chip.reset(); break;
    }
}

// The master's level of one chip pin, from register 82 or the driver lines.
uint32_t PinLevel(Device& d, uint32_t wire) {
    if (wire == 0) return 1;
    if (wire & kNvxReg82Line) {
        const uint32_t n = wire & ~kNvxReg82Line;
        const uint32_t lines = Reg(d, kLinesAddress);
        const uint32_t bit = d.board.layout == ENvxLineLayout::LevelAndDirection ? 3 * n : 20 + n;
        return bit < 32 ? (lines >> bit) & 1u : 1u;
    }
    auto it = d.lines.find(wire);
    return it == d.lines.end() ? 1u : it->second;
}

void NotifyChip(Device& d) {
    if (!d.chip) return;
    d.chip->OnPins({PinLevel(d, d.board.cs), PinLevel(d, d.board.clk), PinLevel(d, d.board.data),
                    PinLevel(d, d.board.reset)});
}

uint32_t SampleClock(Device& d) {
    const uint32_t tenths = Reg(d, kSampleClockAddress);
    return tenths != 0 ? (tenths + 5) / 10 : kDefaultClockHz;
}

// Brings the counter up to now at the current clock.
uint64_t CounterNow(Device& d) {
    const uint64_t now = NvOsClockCurrent().MonotonicNanos();
    const unsigned __int128 samples = static_cast<unsigned __int128>(now - d.counterMark) * SampleClock(d);
    d.counterBase += static_cast<uint64_t>(samples / 1000000000u);
    d.counterMark = now;
    return d.counterBase;
}

void LatchCounter(Device& d) {
    const uint64_t counter = CounterNow(d) & ((1ull << 45) - 1);
    SetReg(d, kCounterAddress, static_cast<uint32_t>(counter));
    SetReg(d, kCounterAddress + 4, static_cast<uint32_t>(counter >> 32));
}

int32_t WriteRegister(Device& d, uint32_t address, uint32_t value) {
    if (address >= kNvxRegisterBytes || address % 4 != 0) return ENvInvalidArgument;
    if (address == kBoardIdAddress) return ENvOk;  // read-only
    if (address == kCounterAddress && value == 0) {
        LatchCounter(d);
        return ENvOk;
    }
    if (address == kSampleClockAddress) CounterNow(d);  // the old clock counts up to here
    if (address == kAckStrobeAddress && (value & kAckBit)) {
        const uint32_t acked = d.chip && d.chip->DataOut() == 0 ? kAckBit : 0;
        SetReg(d, kStatusAddress, (Reg(d, kStatusAddress) & ~kAckBit) | acked);
    }
    SetReg(d, address, value);
    if (address == kLinesAddress) NotifyChip(d);
    return ENvOk;
}

int32_t ReadRegister(Device& d, uint32_t address, uint32_t* value) {
    if (address >= kNvxRegisterBytes || address % 4 != 0) return ENvInvalidArgument;
    *value = address == kBoardIdAddress ? d.board.boardId : Reg(d, address);
    return ENvOk;
}

int32_t Handle(Device& d, uint32_t code, const uint32_t* w, uint8_t* reply) {
    switch (code) {
        case ENvxOpen:
        case ENvxClose:
        case ENvxStartCapture:
        case ENvxPower:
        case ENvxStatistics:
        case ENvxSetReadSize:
        case ENvxReleaseBuffer:
        case ENvxAbort:
        case ENvxReset:
            return ENvOk;
        case ENvxStatus:
            for (uint32_t i = 0; i < kNvxStatusWords; ++i) {
                NvPutLe32(reply + ENvxReplyStatusBlock + 4 * i, static_cast<uint32_t>(d.status[i]));
            }
            return ENvOk;
        case ENvxSetLine:
            d.lines[w[0]] = w[1] ? 1 : 0;
            NotifyChip(d);
            return ENvOk;
        case ENvxGetLine: {
            // A read turns the pin into an input: DATA then shows what the chip drives.
            uint32_t level = PinLevel(d, w[0]);
            if (d.chip && w[0] == d.board.data) level = d.chip->DataOut();
            NvPutLe32(reply + ENvxReplyLineLevel, level);
            return ENvOk;
        }
        case ENvxVersion:
            std::memcpy(reply + ENvxReplyTexts, d.texts, sizeof d.texts);
            return ENvOk;
        case ENvxRead:
            return ENvTimeout;  // nothing is being captured
        case ENvxMapBuffer:
            return ENvNotSupported;  // no capture buffer to offer
        case ENvxRegRead: {
            if (d.watchdog) return ENvxWatchdog;
            uint32_t value = 0;
            const int32_t st = ReadRegister(d, w[0], &value);
            NvPutLe32(reply + ENvxReplyRegister, value);
            return st;
        }
        case ENvxRegWrite: {
            if (d.watchdog) return ENvxWatchdog;
            auto failure = d.registerWriteFailures.find(w[0]);
            if (failure != d.registerWriteFailures.end()) return failure->second;
            return WriteRegister(d, w[0], w[1]);
        }
        default:
            return ENvNotSupported;
    }
}

void* Init(void*, const char*, uint32_t) {
    return &Shared();
}

void Deinit(void*) {}

void* Open(void* device, uint32_t) {
    Device& d = *static_cast<Device*>(device);
    std::lock_guard<std::mutex> guard(d.mutex);
    if (d.failOpen) return nullptr;
    ++d.opens;
    return &d;
}

void Close(void* open) {
    Device& d = *static_cast<Device*>(open);
    std::lock_guard<std::mutex> guard(d.mutex);
    if (d.opens > 0) --d.opens;
}

uint32_t IoControl(void* open, uint32_t code, const void* in, uint32_t inSize, void* out,
                   uint32_t outSize, uint32_t* returned) {
    if (in == nullptr || inSize < kNvxRequestBytes || out == nullptr || outSize < kNvxReplyBytes) {
        return ENvOsErrorInvalidParameter;
    }
    if (code < ENvxOpen || code > ENvxAbort || code == 3) return ENvOsErrorInvalidFunction;
    Device& d = *static_cast<Device*>(open);
    std::lock_guard<std::mutex> guard(d.mutex);
    SNvxRequestRecord record{code, {}, 0};
    for (uint32_t i = 0; i < 6; ++i) record.words[i] = NvGetLe32(static_cast<const uint8_t*>(in) + 4 * i);
    auto* reply = static_cast<uint8_t*>(out);
    int32_t status;
    auto rule = d.failures.find(code);
    if (rule != d.failures.end()) {
        status = rule->second.status;
        const bool io = rule->second.io;
        if (rule->second.times != UINT32_MAX && --rule->second.times == 0) d.failures.erase(rule);
        if (io) {
            d.requests.push_back(record);
            return ENvOsErrorGeneral;
        }
    } else {
        status = Handle(d, code, record.words, reply);
    }
    NvPutLe32(reply + ENvxReplyStatus, static_cast<uint32_t>(status));
    record.status = status;
    d.requests.push_back(record);
    if (returned) *returned = kNvxReplyBytes;
    return ENvOsErrorSuccess;
}

const SNvOsStreamDriver kNvxDriver = {"NvxDriver", Init, Deinit, Open, Close, IoControl};

void ResetLocked(Device& d) {
    d.board = kZelpa;
    std::memset(d.registers, 0, sizeof d.registers);
    d.lines.clear();
    d.chip.reset();
    d.earlierWords.clear();
    NewChip(d);
    d.requests.clear();
    d.failures.clear();
    d.registerWriteFailures.clear();
    std::memset(d.status, 0, sizeof d.status);
    std::memset(d.texts, 0, sizeof d.texts);
    for (int i = 0; i < 5; ++i) std::strncpy(reinterpret_cast<char*>(d.texts[i]), kDefaultTexts[i], 31);
    d.failOpen = false;
    d.watchdog = false;
    d.counterBase = 1;
    d.counterMark = NvOsClockCurrent().MonotonicNanos();
}

// Found by the platform's driver search once the library is loaded.
const bool gRegistered = [] {
    Device& d = Shared();
    {
        std::lock_guard<std::mutex> guard(d.mutex);
        ResetLocked(d);
    }
    return NvxStandInRegister() == ENvOk;
}();

}  // namespace

const SNvxBoardSetup* NvxStandInKnownBoard(const char* name) {
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, "NVX7600") == 0) return &kNvx7600;
    if (std::strcmp(name, "ZELPA") == 0) return &kZelpa;
    return nullptr;
}

void NvxStandInReset() {
    Device& d = Shared();
    {
        std::lock_guard<std::mutex> guard(d.mutex);
        ResetLocked(d);
    }
    NvxStandInRegister();
}

NvStatus NvxStandInRegister() {
    const NvStatus st = NvOsDriverTableAdd(&kNvxDriver, nullptr);
    return st == -36 ? ENvOk : st;  // already there
}

NvStatus NvxStandInUnregister() {
    const NvStatus st = NvOsDriverTableRemove(kNvxDriver.name);
    return st == ENvDataNotFound ? ENvOk : st;
}

void NvxStandInSetBoard(const SNvxBoardSetup& board) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.board = board;
    NewChip(d);
}

SNvxBoardSetup NvxStandInBoard() {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    return d.board;
}

void NvxStandInFailOpen(bool fail) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.failOpen = fail;
}

void NvxStandInNack(uint32_t byteIndex, uint32_t lists) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (auto* chip = dynamic_cast<NvxTwoWireChip*>(d.chip.get())) chip->Nack(byteIndex, lists);
}

void NvxStandInWatchdog(bool on) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.watchdog = on;
}

void NvxStandInFailRequest(uint32_t code, int32_t status, uint32_t times) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (times == 0) {
        d.failures.erase(code);
    } else {
        d.failures[code] = FailRule{status, times, false};
    }
}

void NvxStandInFailRequestIo(uint32_t code, uint32_t times) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (times == 0) {
        d.failures.erase(code);
    } else {
        d.failures[code] = FailRule{0, times, true};
    }
}

void NvxStandInFailRegisterWrite(uint32_t byteAddress, int32_t status) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (status == 0) {
        d.registerWriteFailures.erase(byteAddress);
    } else {
        d.registerWriteFailures[byteAddress] = status;
    }
}

void NvxStandInSetVersionTexts(const std::vector<std::string>& texts) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    std::memset(d.texts, 0, sizeof d.texts);
    for (size_t i = 0; i < texts.size() && i < 5; ++i) {
        std::memcpy(d.texts[i], texts[i].data(), texts[i].size() < 32 ? texts[i].size() : 32);
    }
}

void NvxStandInSetStatusWord(uint32_t index, int32_t value) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (index < kNvxStatusWords) d.status[index] = value;
}

std::vector<SNvxRequestRecord> NvxStandInRequests() {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    return d.requests;
}

std::vector<SNvxChipWord> NvxStandInChipWords() {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    std::vector<SNvxChipWord> words = d.earlierWords;
    if (d.chip) words.insert(words.end(), d.chip->Words().begin(), d.chip->Words().end());
    return words;
}

void NvxStandInClearLogs() {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.requests.clear();
    d.earlierWords.clear();
    if (d.chip) d.chip->ClearWords();
}

uint32_t NvxStandInRegisterAt(uint32_t byteAddress) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (byteAddress >= kNvxRegisterBytes || byteAddress % 4 != 0) return 0;
    return byteAddress == kBoardIdAddress ? d.board.boardId : Reg(d, byteAddress);
}

void NvxStandInSetRegisterAt(uint32_t byteAddress, uint32_t value) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (byteAddress < kNvxRegisterBytes && byteAddress % 4 == 0) SetReg(d, byteAddress, value);
}

uint32_t NvxStandInLineLevel(uint32_t lineId) {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    return PinLevel(d, lineId);
}

uint32_t NvxStandInOpenCount() {
    Device& d = Shared();
    std::lock_guard<std::mutex> guard(d.mutex);
    return d.opens;
}

// The host's choice of simulated board: a known board's name or a board id
// (decimal or 0x hex) for a board without a chip. -1 for anything else.
extern "C" __attribute__((visibility("default"))) int32_t NvGpsCaptureSimSetBoard(const char* name) {
    if (name == nullptr) return ENvInvalidArgument;
    if (const SNvxBoardSetup* known = NvxStandInKnownBoard(name)) {
        NvxStandInSetBoard(*known);
        return ENvOk;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(name, &end, 0);
    if (end == name || *end != '\0' || id > UINT32_MAX) return ENvInvalidArgument;
    NvxStandInSetBoard({static_cast<uint32_t>(id), ENvxChip::None, ENvxLineLayout::LevelOnly, 0, 0, 0, 0});
    return ENvOk;
}
