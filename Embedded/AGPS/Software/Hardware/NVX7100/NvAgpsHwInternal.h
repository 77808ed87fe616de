// The front end's own layers: capture driver requests, logical registers,
// boards and RF chips. The engine core uses NvAgpsHw.h only.
#pragma once

#include <cstdint>

#include "NvAgpsHw.h"
#include "NvAgpsHwRecords.h"

// ---- Capture driver ----
constexpr uint32_t kNvAgpsHwRequestSize = 24;
constexpr uint32_t kNvAgpsHwReplySize = 708;
constexpr uint32_t kNvAgpsHwStatusWords = 105;
constexpr uint32_t kNvAgpsHwTextSize = 32;
constexpr uint32_t kNvAgpsHwNoDevice = 0xFFFFFFFFu;  // activated but not opened

struct SNvAgpsHwDriverRequest {
    uint32_t word[6];
};

// The fields of the 708-byte reply that the engine reads.
struct SNvAgpsHwDriverReply {
    int32_t status;
    uint32_t bufferAddress;
    uint32_t dataLength;
    uint32_t lineLevel;
    char texts[5][kNvAgpsHwTextSize + 1];  // each terminated after at most 32 bytes
    uint32_t registerValue;
    int32_t statusBlock[kNvAgpsHwStatusWords];
};

// Sends one request; the reply status (the I/O result when that failed).
// ioResult gets the I/O result when not null.
NvStatus NvAgpsHwRequest(SNvAgpsHwContext* hw, uint32_t code, const SNvAgpsHwDriverRequest& request,
                         SNvAgpsHwDriverReply* reply, NvStatus* ioResult);
// Byte-exact form of the records, for the request and the reply.
void NvAgpsHwEncodeRequest(const SNvAgpsHwDriverRequest& request, uint8_t* bytes);
void NvAgpsHwDecodeReply(const uint8_t* bytes, SNvAgpsHwDriverReply* reply);

NvStatus NvAgpsHwLoadDriver(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwOpenDriver(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwUnloadDriver(SNvAgpsHwContext* hw);
// The 420-byte status block as 105 words (copied whatever the result).
NvStatus NvAgpsHwGetStatus(SNvAgpsHwContext* hw, int32_t* block);
NvStatus NvAgpsHwLogStats(SNvAgpsHwContext* hw, uint32_t quiet);
NvStatus NvAgpsHwIoctlRead(SNvAgpsHwContext* hw, uint32_t* address, uint32_t* length,
                           uint32_t waitMs, uint32_t continuous, uint32_t block);
NvStatus NvAgpsHwIoctlStart(SNvAgpsHwContext* hw, uint32_t firstLength, uint32_t secondLength,
                            uint32_t address, uint32_t physicalAddress);
NvStatus NvAgpsHwIoctlPower(SNvAgpsHwContext* hw, uint32_t mode);
NvStatus NvAgpsHwIoctlReset(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwIoctlSetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t level);
NvStatus NvAgpsHwIoctlGetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t* level);
NvStatus NvAgpsHwIoctlSetSize(SNvAgpsHwContext* hw, uint32_t size);
NvStatus NvAgpsHwIoctlMapBuffer(SNvAgpsHwContext* hw, uint32_t size, uint32_t processId,
                                uint32_t* address);
NvStatus NvAgpsHwIoctlReleaseBuffer(SNvAgpsHwContext* hw, uint32_t size, uint32_t* address);
NvStatus NvAgpsHwIoctlRegRead(SNvAgpsHwContext* hw, uint32_t byteAddress, uint32_t* value);
NvStatus NvAgpsHwIoctlRegWrite(SNvAgpsHwContext* hw, uint32_t byteAddress, uint32_t value);
NvStatus NvAgpsHwIoctlAbort(SNvAgpsHwContext* hw);
// Driver lines of the serial bus; -1 for a null context.
NvStatus NvAgpsHwSetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t level);
NvStatus NvAgpsHwGetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t* level);

// ---- Logical registers ----
struct SNvRegisterDef {
    uint32_t byteAddress;
    uint32_t width;
    int32_t id;  // -1: placeholder row
};
constexpr uint32_t kNvAgpsHwRegisterCount = 85;
extern const SNvRegisterDef kNvAgpsHwRegisterMap[kNvAgpsHwRegisterCount];
// Byte address of a register's high word (registers wider than 32 bits).
uint32_t NvAgpsHwHighWordAddress(uint32_t reg);

NvStatus NvAgpsHwRegWrite(SNvAgpsHwContext* hw, uint32_t reg, uint32_t low, uint32_t high);
NvStatus NvAgpsHwRegRead(SNvAgpsHwContext* hw, uint32_t reg, uint32_t* low, uint32_t* high);
NvStatus NvAgpsHwSetField(uint32_t* low, uint32_t* high, uint32_t position, uint32_t width,
                          uint32_t value);
NvStatus NvAgpsHwSetWordField(uint32_t* word, uint32_t position, uint32_t width, uint32_t value);
NvStatus NvAgpsHwSetClockDividers(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwSetRawMode(SNvAgpsHwContext* hw, uint32_t formatCode, uint32_t samplesPerMs,
                            uint8_t mode);
NvStatus NvAgpsHwSetChannelMode(SNvAgpsHwContext* hw, uint32_t slots, uint32_t rateFactor,
                                uint32_t channels, uint8_t mode, uint32_t statusFlag);

// ---- Boards ----
extern const SNvLookupEntry kNvAgpsHwBoardIds[];
// Board name -> descriptor; value 0 for boards without one.
const SNvBoard* NvAgpsHwBoardDescriptor(const char* name, NvStatus* status);
extern const SNvBoard kNvBoardNvx7600;
extern const SNvBoard kNvBoardKvn2300;
extern const SNvBoard kNvBoardZelpa;
extern const char* const kNvAgpsHwDefaultChipName;
extern const char* const kNvAgpsHwDefaultLineNames[4];

NvStatus NvAgpsHwReadBoardName(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwParseLineName(const char* name, uint32_t* line);
NvStatus NvAgpsHwApplyLinePresets(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwResetSequence(SNvAgpsHwContext* hw);

// ---- RF chips ----
NvStatus NvAgpsHwLookup(const char* name, const SNvRfChip** chip);
NvStatus NvRfFrequencyPlanLookup(uint32_t sampleClockHz, const SNvFreqPlanRecord** record);
NvStatus NvAgpsHwSoftSerialOpen(SNvAgpsHwContext* hw);
