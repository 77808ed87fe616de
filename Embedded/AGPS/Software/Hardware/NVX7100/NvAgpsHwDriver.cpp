// Capture driver access: finding and opening the driver, the fixed-size
// request and reply of its control codes, the block read and the hardware
// error texts.
#include <cstring>

#include "NvAgpsHwInternal.h"
#include "NvByteOrder.h"
#include "NvFile.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

constexpr const char* kDriverName = "NvxDriver";
constexpr const char* kDevicePrefix = "NVX";
constexpr uint32_t kDeviceIndex = 1;
constexpr uint32_t kModuleFolderSize = 260;
constexpr uint32_t kOpenedBlockSize = 1024;

// Driver version texts (request 10); the first is kept but not shown.
char gDriverTexts[5][kNvAgpsHwTextSize];

// Byte offsets into the raw reply. They are part of the exchange with the driver and leave gaps
// whose bytes are not decoded, so they cannot be derived from the decoded struct.
enum EReplyOffset : uint32_t {
    kReplyStatus = 0,
    kReplyAddress = 8,
    kReplyLength = 12,
    kReplyLineLevel = 20,
    kReplyTexts = 24,
    kReplyRegister = 220,
    kReplyStatusBlock = 288,
};

// Indexes of 32-bit words in the status block, not byte offsets: kOverruns = 2 is read from reply
// byte 288 + 8 = 296.
enum EStatusWord : uint32_t {
    kOverruns = 2,
    kBlocksA = 19,
    kBlocksB = 20,
    kCompareA = 23,
    kCompareB = 25,
    kShownA = 27,
    kShownB = 28,
    kOpenRefusal = 100,
};

SNvAgpsHwDriverRequest Words(uint32_t w0 = 0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0,
                             uint32_t w4 = 0, uint32_t w5 = 0) {
    // All six words are sent with each request; those a control code does not need go out as 0.
    return SNvAgpsHwDriverRequest{{w0, w1, w2, w3, w4, w5}};
}

// Sends a request whose only answer is the I/O result.
NvStatus IoOnly(SNvAgpsHwContext* hw, uint32_t code, const SNvAgpsHwDriverRequest& request) {
    // The status inside the reply is dropped, so a refusal that the driver reports only there is
    // not seen by callers. Without a usable handle the result is ENvInvalidArgument.
    SNvAgpsHwDriverReply reply;
    NvStatus io = ENvOk;
    NvAgpsHwRequest(hw, code, request, &reply, &io);
    return io;
}

NvStatus LoadFrom(SNvAgpsHwContext* hw, const char* folder) {
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwLoadDriver", "a1xk,%s,%s", folder,
               kDriverName);
    NvOsHandle activation = 0;
    NvOsHandle device = 0;
    const NvStatus st =
        NvOsDriverLoad(kDriverName, kDevicePrefix, kDeviceIndex, folder, &activation, &device);
    // Kept whatever the result, so that NvAgpsHwUnloadDriver can release a driver that loaded but
    // whose device did not open.
    hw->driverActivation = activation;
    // The handle records three outcomes: a real handle, kNvAgpsHwNoDevice when the device could
    // not be opened, and 0 for any other failure. NvAgpsHwLoadDriver decides by these values, not
    // by the returned status.
    if (st == ENvOk) {
        hw->driverHandle = device;
    } else if (st == ENvDeviceOpen) {
        hw->driverHandle = kNvAgpsHwNoDevice;
    } else {
        hw->driverHandle = 0;
    }
    return st;
}

// The core's error texts lie above this module; the driver's codes are common ones.
const char* StatusText(NvStatus code) {
    // For example, -54 is looked up with NvErrorName, while -4110 goes to the table in this module
    // and gives "Overrun detected".
    return code > -1024 ? NvErrorName(code) : NvAgpsHwErrorText(code);
}

}  // namespace

void NvAgpsHwEncodeRequest(const SNvAgpsHwDriverRequest& request, uint8_t* bytes) {
    // Writes 24 bytes, little-endian whatever the host's byte order; the caller's buffer must hold
    // them.
    for (uint32_t i = 0; i < 6; ++i) NvPutLe32(bytes + 4 * i, request.word[i]);
}

void NvAgpsHwDecodeReply(const uint8_t* bytes, SNvAgpsHwDriverReply* reply) {
    // Reads at fixed offsets without a length check, so bytes must point to a complete reply of
    // kNvAgpsHwReplySize.
    reply->status = static_cast<int32_t>(NvGetLe32(bytes + kReplyStatus));
    reply->bufferAddress = NvGetLe32(bytes + kReplyAddress);
    reply->dataLength = NvGetLe32(bytes + kReplyLength);
    reply->lineLevel = NvGetLe32(bytes + kReplyLineLevel);
    for (uint32_t t = 0; t < 5; ++t) {
        // The driver's texts are not trusted to be terminated.
        std::memcpy(reply->texts[t], bytes + kReplyTexts + t * kNvAgpsHwTextSize,
                    kNvAgpsHwTextSize);
        reply->texts[t][kNvAgpsHwTextSize] = '\0';
    }
    reply->registerValue = NvGetLe32(bytes + kReplyRegister);
    for (uint32_t i = 0; i < kNvAgpsHwStatusWords; ++i) {
        reply->statusBlock[i] = static_cast<int32_t>(NvGetLe32(bytes + kReplyStatusBlock + 4 * i));
    }
}

NvStatus NvAgpsHwRequest(SNvAgpsHwContext* hw, uint32_t code, const SNvAgpsHwDriverRequest& request,
                         SNvAgpsHwDriverReply* reply, NvStatus* ioResult) {
    uint8_t in[kNvAgpsHwRequestSize];
    // Zeroed so that without a usable handle the reply decodes to zeros and empty texts rather
    // than stack contents. Several callers pass reply fields on without looking at the status
    // first.
    uint8_t out[kNvAgpsHwReplySize] = {};
    NvAgpsHwEncodeRequest(request, in);
    NvStatus io = ENvInvalidArgument;  // no handle
    if (hw != nullptr && hw->driverHandle != 0 && hw->driverHandle != kNvAgpsHwNoDevice) {
        uint32_t returned = 0;
        io = NvOsDeviceIoControl(hw->driverHandle, code, in, sizeof in, out, sizeof out, &returned);
    }
    NvAgpsHwDecodeReply(out, reply);
    // Given separately because the return value merges two results: an I/O error comes first,
    // otherwise the driver's own status is returned. IoOnly and NvAgpsHwLoadDriver need them
    // apart.
    if (ioResult != nullptr) *ioResult = io;
    return io < 0 ? io : reply->status;
}

NvStatus NvAgpsHwLoadDriver(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_SYS, "NvAgpsHwLoadDriver", "a1xm");
    // Cleared first, because a handle of 0 is how the steps below tell that a search found
    // nothing.
    hw->driverHandle = 0;
    // The platform's own search (the built-in driver table), then the
    // engine's own folder; removable media are never searched, so a library
    // planted on a card cannot be loaded.
    LoadFrom(hw, "");
    // kNvAgpsHwNoDevice does not start the second search: the driver was found, and only its
    // device failed to open.
    if (hw->driverHandle == 0) {
        char folder[kModuleFolderSize] = "";
        const NvStatus found = NvFileGetModuleFolder(folder, sizeof folder);
        if (found >= 0) LoadFrom(hw, folder);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwLoadDriver", "a1xl,%x",
                   hw->driverHandle);
    }
    // Nothing found in either place and a device that did not open are reported as different
    // errors.
    if (hw->driverHandle == 0) return ENvHwDriverNotFound;
    if (hw->driverHandle == kNvAgpsHwNoDevice) return ENvHwHandleErr;
    SNvAgpsHwDriverReply reply;
    NvStatus io = ENvOk;
    // A status request serves as the first test that the driver answers.
    NvAgpsHwRequest(hw, 7, Words(), &reply, &io);
    // The request got through, but the driver itself reports an error; that code is logged and
    // returned in place of the I/O result.
    if (io >= 0 && reply.status < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwLoadDriver", "a1xj,%d,%s", reply.status,
                   StatusText(reply.status));
        return reply.status;
    }
    return io;
}

NvStatus NvAgpsHwOpenDriver(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    // Cleared before loading, so that a failed open does not leave the texts of an earlier driver.
    std::memset(gDriverTexts, 0, sizeof gDriverTexts);
    NvStatus st = NvAgpsHwLoadDriver(hw);
    if (st >= 0) {
        int32_t block[kNvAgpsHwStatusWords] = {};
        NvAgpsHwGetStatus(hw, block);
        // The status call's own result is not checked. Only a negative value in this word stops
        // the opening, and it becomes the returned code; the zeros of an empty reply let it go on.
        if (block[kOpenRefusal] < 0) st = block[kOpenRefusal];
    }
    // Sent only after loading succeeded and the status block showed no refusal.
    if (st >= 0) st = IoOnly(hw, 1, Words());
    if (st >= 0) {
        SNvAgpsHwDriverReply reply;
        NvStatus io = ENvOk;
        NvAgpsHwRequest(hw, 10, Words(), &reply, &io);
        // The copy does not depend on io; a failure is reported through st afterwards.
        for (uint32_t t = 0; t < 5; ++t) {
            // At most 31 characters and the terminator.
            std::memcpy(gDriverTexts[t], reply.texts[t], kNvAgpsHwTextSize - 1);
            gDriverTexts[t][kNvAgpsHwTextSize - 1] = '\0';
        }
        st = io;
        // The pause follows only a successful text request, and its status becomes the result of
        // the open.
        if (io >= 0) st = NvSleep(100 * 1000);
    }
    // Set on failure as well, so the block size is the same after any open attempt with a valid
    // hw.
    hw->blockSize = kOpenedBlockSize;
    return st;
}

const char* NvAgpsHwDriverText(uint32_t index) {
    // An index out of range gives an empty string, never null. The caller does not own the text.
    return index < 5 ? gDriverTexts[index] : "";
}

NvStatus NvAgpsHwUnloadDriver(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    SNvAgpsHwDriverReply reply;
    // Must come before the unload, while the handle still works. Its result is what the caller
    // gets, but a failure does not stop the unload below.
    const NvStatus st = NvAgpsHwRequest(hw, 2, Words(), &reply, nullptr);
    // kNvAgpsHwNoDevice is a marker, not a handle, so the OS layer is given 0 in its place.
    NvOsHandle device = hw->driverHandle == kNvAgpsHwNoDevice ? 0 : hw->driverHandle;
    // An activation without a device is enough to unload, which covers a driver whose device never
    // opened.
    if (hw->driverActivation != 0 || device != 0) {
        NvOsDriverUnload(kDriverName, kDevicePrefix, kDeviceIndex, hw->driverActivation, &device);
        hw->driverActivation = 0;
    }
    return st;
}

NvStatus NvAgpsHwGetStatus(SNvAgpsHwContext* hw, int32_t* block) {
    SNvAgpsHwDriverReply reply;
    const NvStatus st = NvAgpsHwRequest(hw, 7, Words(), &reply, nullptr);
    // Copied whatever the status, so without a usable handle the caller gets zeros. block must
    // have room for kNvAgpsHwStatusWords words.
    if (block != nullptr) std::memcpy(block, reply.statusBlock, sizeof reply.statusBlock);
    return st;
}

NvStatus NvAgpsHwLogStats(SNvAgpsHwContext* hw, uint32_t quiet) {
    int32_t s[kNvAgpsHwStatusWords] = {};
    NvAgpsHwGetStatus(hw, s);
    if (!quiet) {
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvAgpsHwLogStats", "a1xL,%d,%d,%d,%d", s[kBlocksB],
                   s[kBlocksA], s[kShownB], s[kShownA]);
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvAgpsHwLogStats", "a1xK");
    }
    // Saved because the second status read overwrites s; the closing trace shows the overruns
    // before and after request 11.
    const int32_t overrunsBefore = s[kOverruns];
    // Sent in quiet mode too, since quiet only silences the traces. Its I/O result is the
    // function's result.
    const NvStatus st = IoOnly(hw, 11, Words());
    NvAgpsHwGetStatus(hw, s);
    if (!quiet) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvAgpsHwLogStats", "a1xQ,%d,%d,%d,%d",
                   overrunsBefore, s[kOverruns], s[kBlocksB], s[kBlocksA]);
    }
    return st;
}

NvStatus NvAgpsHwIoctlRead(SNvAgpsHwContext* hw, uint32_t* address, uint32_t* length,
                           uint32_t waitMs, uint32_t continuous, uint32_t block) {
    SNvAgpsHwDriverReply reply;
    NvStatus st = NvAgpsHwRequest(hw, 12, Words(waitMs, block), &reply, nullptr);
    // Address and length are passed on before any check, so they are written even when an error is
    // returned.
    if (address != nullptr) *address = reply.bufferAddress;
    if (length != nullptr) *length = reply.dataLength;
    int32_t s[kNvAgpsHwStatusWords] = {};
    // The read's reply does not carry the overrun count, so a second request fetches the status
    // block after each read.
    NvAgpsHwGetStatus(hw, s);
    // Only writes a trace; it has no effect on the result.
    if (st != ENvOperationCanceled && s[kCompareB] == s[kCompareA] && s[kBlocksB] != s[kBlocksA]) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvAgpsHwIoctlRead", "a1xP,%d,%d,%d,%d,%d,%d",
                   s[kBlocksB], s[kBlocksA], s[kShownB], s[kShownA], s[kCompareB], s[kCompareA]);
    }
    // An overrun outranks the read's own result: even a read that succeeded or was cancelled
    // returns ENvHwOverrun.
    if (s[kOverruns] > 0) return ENvHwOverrun;
    if (st != ENvTimeout) return st;
    // From here on the read has timed out. In continuous mode that is always a watchdog error.
    if (!continuous) {
        // Read again, because the block counts may have moved since the first status request.
        NvAgpsHwGetStatus(hw, s);
        // Equal counts other than 4 turn the timeout into success: 7 and 7 return ENvOk, while 7
        // and 6, or 4 and 4, end in the watchdog error.
        if (s[kBlocksB] == s[kBlocksA] && s[kBlocksA] != 4) {
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvAgpsHwIoctlRead", "a1xO,%d,%d,%d,%d,%d,%d",
                       s[kBlocksB], s[kBlocksA], s[kShownB], s[kShownA], s[kCompareB],
                       s[kCompareA]);
            return ENvOk;
        }
    }
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvAgpsHwIoctlRead", "a1xv,%d,%d,%d", s[kBlocksB],
               s[kBlocksA], waitMs);
    return ENvHwBusErrWatchdog;
}

NvStatus NvAgpsHwIoctlStart(SNvAgpsHwContext* hw, uint32_t firstLength, uint32_t secondLength,
                            uint32_t address, uint32_t physicalAddress) {
    SNvAgpsHwDriverReply reply;
    // The order of the words is fixed by the request; the third is always 2 and the sixth always
    // 0.
    return NvAgpsHwRequest(hw, 4, Words(firstLength, secondLength, 2, address, physicalAddress, 0),
                           &reply, nullptr);
}

NvStatus NvAgpsHwIoctlPower(SNvAgpsHwContext* hw, uint32_t mode) {
    // As in the reset, size and abort requests, only the I/O result comes back, not the status in
    // the driver's reply.
    return IoOnly(hw, 5, Words(mode));
}

NvStatus NvAgpsHwIoctlReset(SNvAgpsHwContext* hw) {
    return IoOnly(hw, 6, Words());
}

NvStatus NvAgpsHwIoctlSetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t level) {
    SNvAgpsHwDriverReply reply;
    // Returns the reply's status when the I/O worked, so a refusal by the driver reaches the
    // caller.
    return NvAgpsHwRequest(hw, 8, Words(line, level), &reply, nullptr);
}

NvStatus NvAgpsHwIoctlGetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t* level) {
    SNvAgpsHwDriverReply reply;
    const NvStatus st = NvAgpsHwRequest(hw, 9, Words(line), &reply, nullptr);
    // Written even on failure, and 0 without a usable handle, so a level of 0 means something only
    // with a good status.
    if (level != nullptr) *level = reply.lineLevel;
    return st;
}

NvStatus NvAgpsHwIoctlSetSize(SNvAgpsHwContext* hw, uint32_t size) {
    return IoOnly(hw, 13, Words(size));
}

NvStatus NvAgpsHwIoctlMapBuffer(SNvAgpsHwContext* hw, uint32_t size, uint32_t processId,
                                uint32_t* address) {
    SNvAgpsHwDriverReply reply;
    const NvStatus st = NvAgpsHwRequest(hw, 14, Words(size, processId), &reply, nullptr);
    // Check the status before using the address: it is written on failure too, and is 0 when no
    // request could be sent.
    if (address != nullptr) *address = reply.bufferAddress;
    return st;
}

NvStatus NvAgpsHwIoctlReleaseBuffer(SNvAgpsHwContext* hw, uint32_t size, uint32_t* address) {
    // Cleared before the request, so the caller's address is gone even if the driver then refuses
    // the release.
    if (address != nullptr) *address = 0;
    SNvAgpsHwDriverReply reply;
    return NvAgpsHwRequest(hw, 15, Words(size), &reply, nullptr);
}

NvStatus NvAgpsHwIoctlRegRead(SNvAgpsHwContext* hw, uint32_t byteAddress, uint32_t* value) {
    SNvAgpsHwDriverReply reply;
    const NvStatus st = NvAgpsHwRequest(hw, 16, Words(byteAddress), &reply, nullptr);
    // A value of 0 may be the register's content or an empty reply; only the status tells them
    // apart.
    if (value != nullptr) *value = reply.registerValue;
    return st;
}

NvStatus NvAgpsHwIoctlRegWrite(SNvAgpsHwContext* hw, uint32_t byteAddress, uint32_t value) {
    SNvAgpsHwDriverReply reply;
    // The address is in bytes, as in the read, and the driver's own status is returned.
    return NvAgpsHwRequest(hw, 17, Words(byteAddress, value), &reply, nullptr);
}

NvStatus NvAgpsHwIoctlAbort(SNvAgpsHwContext* hw) {
    return IoOnly(hw, 18, Words());
}

NvStatus NvAgpsHwSetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t level) {
    if (hw == nullptr) return ENvInvalidArgument;
    return NvAgpsHwIoctlSetLine(hw, line, level);
}

NvStatus NvAgpsHwGetLine(SNvAgpsHwContext* hw, uint32_t line, uint32_t* level) {
    // Returns without touching level, whereas NvAgpsHwIoctlGetLine would write 0 to it when the
    // request cannot be sent.
    if (hw == nullptr) return ENvInvalidArgument;
    return NvAgpsHwIoctlGetLine(hw, line, level);
}

const char* NvAgpsHwErrorText(int32_t code) {
    // Ordered by falling code without gaps, because the position is computed from the code. A new
    // entry goes at the end, together with the lower limit in the check below.
    static const char* const kTexts[] = {
        "EAgpsHwHandleErr",                          // -4097
        "EAgpsHwWrongLineId",                        // -4098
        "EAgpsHwErrorWriteReg",                      // -4099
        "EAgpsHwErrorValueInReg",                    // -4100
        "EAgpsHwChkSumErr",                          // -4101
        "EAgpsHwErrSnapInit",                        // -4102
        "EAgpsHwBusErrReadSize",                     // -4103
        "EAgpsHwBusErrWatchdog",                     // -4104
        "EAgpsHwBusErrBufOverrun",                   // -4105
        "EAgpsHwGoldCodeErr",                        // -4106
        "EAgpsHwSyncTimerRoundup",                   // -4107
        "Failed to initialize hardware sub-system",  // -4108
        "Driver not found! (missing DLL)",           // -4109
        "Overrun detected",                          // -4110
        "Did not get Ack",                           // -4111
    };
    // -4097 gives index 0 and -4110 gives index 13, "Overrun detected". Codes outside the range
    // get a fixed text, so the result is never null.
    if (code <= -4097 && code >= -4111) return kTexts[-4097 - code];
    return "<Unknown error code>";
}
