// The device operations of CBrovPort: one protocol command or one whole data
// transfer on a slot. A failing step throws its text; the operation reports it
// under its own function name and returns 0.
#include "BrovPort.h"

#include "BrovFail.h"
#include "romcrc32.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// A file whose length cannot be told cannot be sent whole.
uint64_t MeasuredLength(FILE* file) {
    const int64_t length = BrovFileLength(file);
    if (length < 0) Fail("File Read Error!");
    return uint64_t(length);
}

// A failed ftello is folded into 0, so callers get no error from here. In the progress calls that
// only sets the bar back.
uint64_t FilePosition(FILE* file) {
    const off_t here = ftello(file);
    return here < 0 ? 0 : uint64_t(here);
}

// A short read counts as failure even at end of file, so a partly filled buffer is not sent on. A
// length of 0 succeeds without touching the file, which the padding branch of AREA_Write relies on
// once the file is used up.
void ReadExactly(FILE* file, uint8_t* buffer, size_t length) {
    if (length != 0 && std::fread(buffer, 1, length, file) != length) Fail("File Read Error!");
}

// A device that asks for more than the transfer has left would read into the
// next part and lose step.
void CheckRequest(uint32_t requested, uint64_t left) {
    // Asking for exactly what is left is allowed. Callers subtract the count right after this
    // check, so it also keeps their unsigned remainder from wrapping.
    if (requested > left)
        Fail(BrovFormat("Device asks for %u bytes, %llu left", requested,
                        static_cast<unsigned long long>(left)));
}

// Largest piece of dump data moved at once.
constexpr uint32_t kDumpPiece = 65536;

// The failure messages of one dump direction.
struct DumpWalk {
    // Thrown when the block command cannot be sent; responseFailure covers a response that cannot
    // be read or fails its check.
    const char* commandFailure;
    const char* responseFailure;
};

// Both dump directions walk every block of every unit the same way: one
// command per block, then responses until the device ends the block. `accept`
// checks what a response announces and says whether data moves; `move`
// carries one piece of it.
template <typename Command, typename Response, typename Accept, typename Move, typename Report>
void WalkDumpBlocks(const BROV_DUMP_INFO_T& geometry, const DumpWalk& walk, Command command,
                    Response response, Accept accept, Move move, Report progress) {
    const uint32_t blocks = geometry.BlocksPerUnit;
    const uint32_t all = blocks * geometry.Units;
    for (uint32_t u = 0; u < geometry.Units; ++u) {
        for (uint32_t b = 0; b < blocks; ++b) {
            // Blocks are numbered from 0 within each unit, so the unit goes along with the block
            // number.
            if (!command(b, u)) Fail(walk.commandFailure);
            // The budget starts afresh for each block, so bytes one block left unused cannot be
            // claimed by the next.
            uint64_t left = geometry.BlockBytes();
            for (;;) {
                uint8_t ack = 0;
                uint32_t count = 0;
                if (!response(&ack, &count)) Fail(walk.responseFailure);
                // accept sees the budget before this response is taken off it and throws when the
                // count exceeds it. The subtraction below depends on that to stay above zero.
                if (accept(ack, count, left)) {
                    left -= count;
                    while (count != 0) {
                        // A count above the piece size is split to fit the callers' buffer: 150000
                        // bytes move as 65536, 65536 and 18928.
                        const uint32_t piece = std::min(count, kDumpPiece);
                        count -= piece;
                        move(piece);
                    }
                }
                // Counts the current block as done from its first response on. With 2 units of 100
                // blocks, block 49 of unit 1 gives (100 + 49 + 1) * 100 / 200 = 75.
                progress(int(((u * blocks + b + 1) * 100) / all));
                // Tested after the move, so data announced by the closing response is still
                // carried. The device may also end a block with budget left over; that is not
                // treated as an error.
                if (ack != BROV_ACK_CONTINUE) break;
            }
        }
    }
}

// Divides by one hundredth of the total, rounded up, so the result stays within 100 while done
// does not exceed total. Small totals end short of 100: for 250 the divisor is 3 and a full
// transfer shows 83. The lower bound of 1 avoids dividing by zero for an empty total.
int Percent(uint64_t done, uint64_t total) {
    const uint64_t divisor = std::max<uint64_t>((total + 99) / 100, 1);
    return int(done / divisor);
}

BROV_COMMAND_T Command(uint16_t type) {
    BROV_COMMAND_T command;
    command.CmdType = type;
    return command;
}

// Both dump directions share this parameter order, so a change here alters the read and the write
// command together.
BROV_COMMAND_T BlockCommand(uint16_t type, uint32_t block, uint32_t count, uint32_t unit) {
    BROV_COMMAND_T command = Command(type);
    command.Param0 = block;
    command.Param1 = count;
    command.Param2 = unit;
    return command;
}

// Reads the 16-byte part record and checks it against the body left.
void ReadPartRecord(FILE* file, uint64_t left, uint8_t record[16], uint64_t* destination,
                    uint64_t* size) {
    // The two halves are read separately so that the error tells which value was cut off. The raw
    // bytes stay in the caller's array because the CRC walk hashes them as stored.
    if (std::fread(record, 1, 8, file) != 8) Fail("Destination Address Reading Error!");
    if (std::fread(record + 8, 1, 8, file) != 8) Fail("Part Size Reading Error!");
    *destination = NvGetLe64(record);
    *size = NvGetLe64(record + 8);
    // Testing left against 16 first keeps left - 16 from wrapping. With 1040 body bytes left, a
    // size of up to 1024 passes. Callers then take size + 16 off the body without underflow, and
    // the size must be whole sectors because the device commands count in sectors.
    if (left < 16 || *size > left - 16 || *size % BROV_SECTOR_SIZE != 0)
        Fail(
            BrovFormat("Part Size Value is wrong! 0x%llX", static_cast<unsigned long long>(*size)));
}

}  // namespace

// Sends a command and logs a failure under the calling operation's name. The response is not read
// here; the matching Rsp method has to be called next, or the reply stays pending on the slot.
int CBrovPort::Halves(int i, const BROV_COMMAND_T& command, const void* payload,
                      const char* function, const char* failure) {
    if (BROV_Command(i, command, payload)) return 1;
    ReportFunc(i, BrovLog::Error, function, failure);
    return 0;
}

// The mask goes with the fields the caller reads afterwards: 14 where DataSize is used, 13 for
// Param0, 12 for both of these, 9 for Param0 and Param1. An operation that starts using another
// response field needs its mask looked at too.
int CBrovPort::ReadChecked(int i, BROV_RESPONSE_T* response, uint32_t mask, const char* function) {
    if (!BROV_Response(i, response)) {
        ReportFunc(i, BrovLog::Error, function, "BROV Response Failure");
        return 0;
    }
    if (!BROV_Response_CheckParams(i, *response, mask)) {
        ReportFunc(i, BrovLog::Error, function, "BROV Response Parameter Failure");
        return 0;
    }
    return 1;
}

// Runs a whole transfer whose steps throw through Fail, and turns the outcome into 1 or 0. The bar
// goes back to 0 on success only; after a failure it stays where the transfer stopped.
int CBrovPort::RunStep(int i, const char* function, const std::function<void()>& body) {
    if (!BrovRunStep(body, [&](const BrovFail& f) { ReportFail(i, function, f); })) return 0;
    Progress(i, 0);
    return 1;
}

// The outputs are written only after the response has passed its check, so on a 0 return the
// caller's variables keep their old values.
int CBrovPort::AckAndSize(int i, const char* function, uint8_t* ackType, uint32_t* dataSize) {
    BROV_RESPONSE_T response;
    if (!ReadChecked(i, &response, 14, function)) return 0;
    *ackType = response.AckType;
    *dataSize = response.DataSize;
    return 1;
}

// Only announces the write. The device's reply is fetched with DEVICE_FirmwareWriteRsp, which
// hands back the data size and the acknowledge type.
int CBrovPort::DEVICE_FirmwareWriteCmd(int i, uint32_t length, uint32_t p1) {
    BROV_COMMAND_T command = Command(BROV_CMD_DEVICE_FIRMWARE_WRITE);
    command.Param0 = length;
    command.Param1 = p1;
    return Halves(i, command, nullptr, "CBrovPort::DEVICE_FirmwareWriteCmd",
                  "BROV Command Failure");
}

// Does its own checking instead of going through ReadChecked, because Param0 and Param1 may be
// nonzero here and must reach the caller. The outputs are left alone on failure.
int CBrovPort::DEVICE_FirmwareWriteRsp(int i, uint32_t* dataSize, uint8_t* ackType,
                                       uint32_t* param0, uint32_t* param1) {
    const char* const kFunction = "CBrovPort::DEVICE_FirmwareWriteRsp";
    BROV_RESPONSE_T response;
    if (!BROV_Response(i, &response)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Response Failure");
        return 0;
    }
    // Only Param2 is tested: a refusal carries its error code and memory in
    // Param0 and Param1 for the caller.
    if (response.Param2 != 0 || response.AckType > BROV_ACK_CONTINUE) {
        // When both fields are bad, Param2 is the one logged. The detail goes out under the name
        // of the common parameter check, and a second line below names this function.
        if (response.Param2 != 0)
            ReportFunc(i, BrovLog::Error, "CBrovPort::BROV_Response_CheckParams",
                       BrovFormat("Param2 = 0x%.8X", response.Param2));
        else
            ReportFunc(i, BrovLog::Error, "CBrovPort::BROV_Response_CheckParams",
                       BrovFormat("Brov Response unknown AckType = 0x%.2X", response.AckType));
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Response Parameter Failure");
        return 0;
    }
    *dataSize = response.DataSize;
    *ackType = response.AckType;
    *param0 = response.Param0;
    *param1 = response.Param1;
    return 1;
}

// The area name travels as the command's payload in a fixed-size field, and DataSize announces
// that field, not the data to be written. The data itself follows in pieces as the device asks for
// it through AREA_WriteRsp.
int CBrovPort::AREA_WriteCmd(int i, const std::string& name, uint32_t firstSector,
                             uint32_t sectors) {
    BROV_COMMAND_T command = Command(BROV_CMD_AREA_WRITE);
    command.DataSize = BROV_AREA_NAME_SIZE;
    command.Param0 = firstSector;
    command.Param1 = sectors;
    const auto field = BrovAreaName(name);
    return Halves(i, command, field.data(), "CBrovPort::AREA_WriteCmd", "BROV Command Failure!");
}

// PART_BIN_Write reads its replies through this method as well, so a failure there is also logged
// under this name.
int CBrovPort::AREA_WriteRsp(int i, uint8_t* ackType, uint32_t* dataSize) {
    return AckAndSize(i, "CBrovPort::AREA_WriteRsp", ackType, dataSize);
}

// The crc argument is a seed, not an expected value: the disk image walk passes the CRC of
// everything before this part's data, and the device carries on from it.
int CBrovPort::AREA_CalcCRCCmd(int i, const std::string& name, uint32_t firstSector,
                               uint32_t sectors, uint32_t crc) {
    BROV_COMMAND_T command = Command(BROV_CMD_AREA_CALC_CRC);
    command.DataSize = BROV_AREA_NAME_SIZE;
    command.Param0 = firstSector;
    command.Param1 = sectors;
    command.Param2 = crc;
    const auto field = BrovAreaName(name);
    return Halves(i, command, field.data(), "CBrovPort::AREA_CalcCRCCmd", "BROV Command Failure!");
}

// Param0 changes meaning with the acknowledge type. AREA_CalcCRC_DiskImage takes it as sectors
// done while the device says continue, and as the resulting CRC in the closing response.
int CBrovPort::AREA_CalcCRCRsp(int i, uint8_t* ackType, uint32_t* param0, uint32_t* param1) {
    BROV_RESPONSE_T response;
    if (!ReadChecked(i, &response, 9, "CBrovPort::AREA_CalcCRCRsp")) return 0;
    *ackType = response.AckType;
    *param0 = response.Param0;
    *param1 = response.Param1;
    return 1;
}

// The count is left to the caller; the dump walk always passes 1, since it budgets and
// acknowledges block by block.
int CBrovPort::DUMP_BlockReadCmd(int i, uint32_t block, uint32_t count, uint32_t unit) {
    return Halves(i, BlockCommand(BROV_CMD_DUMP_BLOCK_READ, block, count, unit), nullptr,
                  "CBrovPort::DUMP_BlockReadCmd", "BROV Command Failure!");
}

int CBrovPort::DUMP_BlockReadRsp(int i, uint8_t* ackType, uint32_t* dataSize) {
    return AckAndSize(i, "CBrovPort::DUMP_BlockReadRsp", ackType, dataSize);
}

int CBrovPort::DUMP_BlockWriteCmd(int i, uint32_t block, uint32_t count, uint32_t unit) {
    return Halves(i, BlockCommand(BROV_CMD_DUMP_BLOCK_WRITE, block, count, unit), nullptr,
                  "CBrovPort::DUMP_BlockWriteCmd", "BROV Command Failure!");
}

int CBrovPort::DUMP_BlockWriteRsp(int i, uint8_t* ackType, uint32_t* dataSize) {
    return AckAndSize(i, "CBrovPort::DUMP_BlockWriteRsp", ackType, dataSize);
}

// The entry's words are not sent in their stored order: word 3 leads, then words 0, 1, 2 and 6.
// Words 4 and 5 are not sent, so a change to the entry layout has to be matched here.
int CBrovPort::PART_BIN_WriteCmd(int i, const BROV_PART_ENTRY_T& entry) {
    BROV_COMMAND_T command = Command(BROV_CMD_PART_BIN_WRITE);
    command.Param0 = entry.Words[3];  // byte 12
    command.Param1 = entry.Words[0];  // byte 0
    command.Param2 = entry.Words[1];  // byte 4
    command.Param3 = entry.Words[2];  // byte 8
    command.Param4 = entry.Words[6];  // byte 24
    return Halves(i, command, nullptr, "CBrovPort::PART_BIN_WriteCmd", "BROV Command Failure!");
}

// A device that does not answer is logged at Debug level, not as an error, so the caller decides
// what silence means. The version pointer may be null, and it is written only on success.
int CBrovPort::DEVICE_Ping(int i, uint32_t timeoutMs, uint32_t* version, uint32_t flag) {
    const char* const kFunction = "CBrovPort::DEVICE_Ping";
    // SetTimeout hands back the former value. No branch below returns early, so the restore at the
    // end is reached whatever the outcome.
    const uint32_t previous = SetTimeout(i, timeoutMs);
    int ok = 0;
    BROV_COMMAND_T command = Command(BROV_CMD_DEVICE_PING);
    command.Param0 = flag;
    BROV_RESPONSE_T response;
    if (!BROV_Command(i, command, nullptr))
        ReportFunc(i, BrovLog::Debug, kFunction, "BROV Command Failure");
    else if (!BROV_Response(i, &response))
        ReportFunc(i, BrovLog::Debug, kFunction, "BROV Response Failure");
    else if (!BROV_Response_CheckParams(i, response, 13))
        ReportFunc(i, BrovLog::Debug, kFunction, "BROV Response Parameter Failure");
    else {
        if (version) *version = response.Param0;
        ok = 1;
    }
    SetTimeout(i, previous);
    return ok;
}

int CBrovPort::DEVICE_SessionStart(int i) {
    const char* const kFunction = "CBrovPort::DEVICE_SessionStart";
    if (!BROV_Command(i, Command(BROV_CMD_DEVICE_SESSION_START), nullptr)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Command Failure");
        return 0;
    }
    if (!BROV_Normal_Response(i)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV_Normal_Response Failure");
        return 0;
    }
    return 1;
}

// Closes the session with the caller's result and waits until the device stops answering with
// continue. While it does so after a result of 1, Param0 of each response is shown as the progress
// value.
int CBrovPort::DEVICE_SessionEnd(int i, uint32_t result) {
    const char* const kFunction = "CBrovPort::DEVICE_SessionEnd";
    // The 500 applies to this call only. Failures are caught inside the function so that the
    // former timeout is put back on that path too.
    const uint32_t previous = SetTimeout(i, 500);
    int ok = 0;
    try {
        BROV_COMMAND_T command = Command(BROV_CMD_DEVICE_SESSION_END);
        command.Param0 = result;
        if (!BROV_Command(i, command, nullptr)) Fail("BROV Command Failure");
        for (;;) {
            DrainMessages();
            BROV_RESPONSE_T response;
            if (!BROV_Response(i, &response)) Fail("BROV Response Failure");
            if (!BROV_Response_CheckParams(i, response, 13))
                Fail("BROV Response Parameter Failure");
            if (response.AckType != BROV_ACK_CONTINUE) break;
            // The end of a failed session keeps the bar where the failure
            // left it.
            if (result == 1) Progress(i, int(response.Param0));
        }
        ok = 1;
    } catch (const BrovFail& f) {
        ReportFail(i, kFunction, f);
    }
    // The bar is cleared only when the session ended cleanly with result 1; otherwise it keeps its
    // last position.
    if (ok && result == 1) Progress(i, 0);
    SetTimeout(i, previous);
    return ok;
}

// Follows the device through its initialisation: continue responses carry progress, and a closing
// response may carry a question. Accepting the question starts the whole command again with
// BROV_INIT_UPDATE added to the flags. Refusing it is reported like a failure and returns 0.
int CBrovPort::DEVICE_Init(int i, uint32_t flags) {
    const char* const kFunction = "CBrovPort::DEVICE_Init";
    try {
        BROV_COMMAND_T command = Command(BROV_CMD_DEVICE_INIT);
        command.Param0 = flags;
        if (!BROV_Command(i, command, nullptr)) Fail("BROV Command Failure");
        for (;;) {
            DrainMessages();
            BROV_RESPONSE_T response;
            if (!BROV_Response(i, &response)) Fail("BROV Response Failure");
            if (!BROV_Response_CheckParams(i, response, 12))
                Fail("BROV Response Parameter Failure");
            if (response.AckType == BROV_ACK_CONTINUE) {
                // No payload is read for a progress response, so announced data would be left on
                // the line and be mistaken for the next response.
                if (response.DataSize != 0) Fail("BROV Response Parameter (DataSize) Failure");
                Progress(i, int(response.Param0));
                continue;
            }
            // In the closing response Param0 equal to 1 means that a message of DataSize bytes
            // follows. Other values end the initialisation successfully.
            if (response.Param0 != 1) break;
            // The buffer grows with what arrives: a size the device announces
            // and never sends must not take gigabytes first.
            std::vector<uint8_t> message;
            // Each piece is at most what is still missing, so got lands exactly on DataSize and
            // cannot wrap even for the largest 32-bit size.
            for (uint32_t got = 0; got < response.DataSize;) {
                const uint32_t piece = std::min(response.DataSize - got, BROV_MAX_PIECE);
                try {
                    message.resize(size_t(got) + piece);
                } catch (const std::bad_alloc&) {
                    Fail("Memory Allocation Error! (*szMessage)");
                }
                if (!BROV_ReceiveData(i, message.data() + got, piece))
                    Fail("BROV_ReceiveData Failure (szMessage)");
                got += piece;
            }
            // The text ends at the first zero byte, or at the end of the data if there is none, so
            // the device need not send a terminator. An empty message gives an empty text.
            const auto end = std::find(message.begin(), message.end(), uint8_t(0));
            const std::string text(message.begin(), end);
            BrovPromptAnswer answer = BrovPromptAnswer::Ok;
            // The question is shown only when count_ is 1. Otherwise the answer stays Ok and the
            // update goes ahead unasked. With count_ at 1 but no prompt set, the answer is Cancel,
            // so the update does not start.
            if (count_ == 1)
                answer = prompt_ ? prompt_->Show(text, BrovPromptIcon::Question,
                                                 BrovPromptButtons::OkCancel)
                                 : BrovPromptAnswer::Cancel;
            if (answer != BrovPromptAnswer::Ok) Fail("User cancel");
            ReportFunc(i, BrovLog::Debug, kFunction, "Device Init(UPDATE)");
            // The inner call catches and reports its own failures and returns a code, so nothing
            // is logged twice by the handler below. It also clears the bar itself on success.
            return DEVICE_Init(i, flags | BROV_INIT_UPDATE);
        }
    } catch (const BrovFail& f) {
        ReportFail(i, kFunction, f);
        return 0;
    }
    Progress(i, 0);
    return 1;
}

// Common path for the fixed-size info records: command, response, then exactly size bytes into
// out. The caller's buffer must hold size bytes; after a failed receive its contents must not be
// used.
int CBrovPort::ReadInfo(int i, uint16_t type, uint32_t size, uint8_t* out, const char* function) {
    try {
        if (!BROV_Command(i, Command(type), nullptr)) Fail("BROV Command Failure");
        BROV_RESPONSE_T response;
        if (!BROV_Response(i, &response)) Fail("BROV Response Failure");
        if (!BROV_Response_CheckParams(i, response, 14)) Fail("BROV Response Parameter Failure");
        // An exact match is required before anything is received, because the unpacking functions
        // expect one fixed layout and the buffer is sized for it.
        if (response.DataSize != size)
            Fail(BrovFormat("Info Size is wrong. (DataSize=%d/%d)", int(response.DataSize),
                            int(size)));
        if (!BROV_ReceiveData(i, out, size)) Fail("BROV ReceiveData Failure");
    } catch (const BrovFail& f) {
        ReportFail(i, function, f);
        return 0;
    }
    return 1;
}

// The raw bytes are unpacked only after a complete read, so info is unchanged when 0 is returned.
int CBrovPort::DEVICE_InfoRead(int i, BROV_DEVICE_INFO_T* info) {
    uint8_t bytes[BROV_DEVICE_INFO_SIZE];
    if (!ReadInfo(i, BROV_CMD_DEVICE_INFO_READ, BROV_DEVICE_INFO_SIZE, bytes,
                  "CBrovPort::DEVICE_InfoRead"))
        return 0;
    *info = UnpackDeviceInfo(bytes);
    return 1;
}

int CBrovPort::DUMP_InfoRead(int i, BROV_DUMP_INFO_T* geometry) {
    uint8_t bytes[BROV_DUMP_INFO_SIZE];
    if (!ReadInfo(i, BROV_CMD_DUMP_INFO_READ, BROV_DUMP_INFO_SIZE, bytes,
                  "CBrovPort::DUMP_InfoRead"))
        return 0;
    *geometry = UnpackDumpInfo(bytes);
    return 1;
}

// The serial must not be null. A shorter text is padded with zero bytes; a longer one is cut at
// BROV_SERIAL_SIZE without notice, and a text that fills the field is sent without a terminator.
int CBrovPort::DEVICE_SerialNumberWrite(int i, const char* serial, uint32_t value) {
    const char* const kFunction = "CBrovPort::DEVICE_SerialNumberWrite";
    uint8_t payload[BROV_SERIAL_SIZE] = {};
    for (size_t k = 0; k < BROV_SERIAL_SIZE && serial[k] != '\0'; ++k)
        payload[k] = uint8_t(serial[k]);
    BROV_COMMAND_T command = Command(BROV_CMD_DEVICE_SERIALNUMBER_WRITE);
    command.DataSize = BROV_SERIAL_SIZE;
    command.Param0 = value;
    if (!BROV_Command(i, command, payload)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Command Failure");
        return 0;
    }
    if (!BROV_Normal_Response(i)) {
        ReportFunc(i, BrovLog::Error, kFunction, "BROV Response Failure");
        return 0;
    }
    return 1;
}

// Writes a plain file to consecutive sectors of the named area. After the command the device sets
// the pace: each continue response asks for a number of bytes, and another acknowledge type ends
// the transfer.
int CBrovPort::AREA_Write(int i, const std::string& name, uint32_t firstSector, FILE* file) {
    return RunStep(i, "CBrovPort::AREA_Write", [&] {
        std::vector<uint8_t> buffer = BrovAllocate(BROV_MAX_PIECE, "Memory allocation failure!");
        const uint64_t length = MeasuredLength(file);
        // The whole file is sent, wherever the caller left its position.
        fseeko(file, 0, SEEK_SET);
        uint64_t remaining = length;
        // Rounds up so that a partial last sector is written as a full one. With 512-byte sectors,
        // for instance, 1000 bytes become 2 sectors.
        const uint32_t sectors = uint32_t((length + BROV_SECTOR_SIZE - 1) / BROV_SECTOR_SIZE);
        // left counts what the device may still ask for, padding included, while remaining counts
        // real file bytes. In the 1000-byte example they start at 1024 and 1000, and the
        // difference of 24 is filled.
        uint64_t left = uint64_t(sectors) * BROV_SECTOR_SIZE;
        if (!AREA_WriteCmd(i, name, firstSector, sectors))
            Fail(BrovFormat("Disk Image Write Command Failure! (device=%d)", i));
        for (;;) {
            uint8_t ack = 0;
            uint32_t count = 0;
            if (!AREA_WriteRsp(i, &ack, &count))
                Fail(BrovFormat("Disk Image Write Response Failure! (device=%d)", i));
            if (ack != BROV_ACK_CONTINUE) break;
            CheckRequest(count, left);
            left -= count;
            while (count != 0) {
                const uint32_t piece = std::min(count, BROV_MAX_PIECE);
                count -= piece;
                // The test fails only for a piece that reaches past the end of the file. If 1000
                // bytes remain and 1024 are asked for, 1000 are read over a buffer already filled
                // with 0xFF and the last 24 stay as they are.
                if (remaining >= piece) {
                    ReadExactly(file, buffer.data(), piece);
                    remaining -= piece;
                } else {
                    // The last sector is padded with erased bytes.
                    std::fill(buffer.begin(), buffer.end(), uint8_t(0xFF));
                    ReadExactly(file, buffer.data(), size_t(remaining));
                    remaining = 0;
                }
                if (!BROV_SendData(i, buffer.data(), piece)) Fail("Send Data Failure!");
                // Measured by file position, so padding does not push the value beyond the file's
                // own length.
                Progress(i, Percent(FilePosition(file), length));
            }
        }
    });
}

// Writes an image made of parts, each a 16-byte record followed by its data, with one write
// command per part. There is no seek before the first record, so the file must already stand on
// it, and bodyLength must count the records as well as the data.
int CBrovPort::AREA_Write_DiskImage(int i, const std::string& name, FILE* file,
                                    uint64_t bodyLength) {
    return RunStep(i, "CBrovPort::AREA_Write_DiskImage", [&] {
        std::vector<uint8_t> buffer = BrovAllocate(BROV_MAX_PIECE, "Memory allocation failure!");
        // Used for the progress display alone. It is the length of the whole file because the
        // position it is compared with also includes what lies before the body.
        const uint64_t total = MeasuredLength(file);
        uint64_t body = bodyLength;
        while (body != 0) {
            uint8_t record[16];
            uint64_t destination = 0;
            uint64_t size = 0;
            ReadPartRecord(file, body, record, &destination, &size);
            const uint64_t dataStart = FilePosition(file);
            if (!AREA_WriteCmd(i, name, uint32_t(destination / BROV_SECTOR_SIZE),
                               uint32_t(size / BROV_SECTOR_SIZE)))
                Fail("Disk Image Write Command Failure!");
            // ReadPartRecord has made sure that the record and data fit, so body comes down to
            // exactly 0. Two parts of 1024 bytes take 2080 to 1040 and then to 0.
            body -= size + 16;
            uint64_t left = size;
            for (;;) {
                uint8_t ack = 0;
                uint32_t count = 0;
                if (!AREA_WriteRsp(i, &ack, &count))
                    Fail(BrovFormat("Disk Image Write Response Failure! (device=%d)", i));
                if (ack != BROV_ACK_CONTINUE) break;
                CheckRequest(count, left);
                left -= count;
                while (count != 0) {
                    const uint32_t piece = std::min(count, BROV_MAX_PIECE);
                    count -= piece;
                    // No padding is needed here, unlike in AREA_Write, because a part's size has
                    // been checked to be whole sectors.
                    ReadExactly(file, buffer.data(), piece);
                    if (!BROV_SendData(i, buffer.data(), piece)) Fail("Send Data Failure!");
                }
                Progress(i, Percent(FilePosition(file), total));
            }
            // A device that took less than the part still leaves the file at
            // the next part's record.
            fseeko(file, off_t(dataStart + size), SEEK_SET);
        }
    });
}

// Computes one CRC over the image body without reading the part data from the file: the records
// are hashed here and the data by the device, from what the area holds. Each side continues from
// the other's value, so the parts must be walked in file order. The crc argument is the seed on
// entry and is replaced only when all parts succeed.
int CBrovPort::AREA_CalcCRC_DiskImage(int i, const std::string& name, FILE* file,
                                      uint64_t bodyLength, uint32_t* crc) {
    return RunStep(i, "CBrovPort::AREA_CalcCRC_DiskImage", [&] {
        std::vector<uint8_t> buffer = BrovAllocate(BROV_MAX_PIECE, "Memory allocation failure!");
        const uint64_t body0 = bodyLength;
        uint64_t body = bodyLength;
        // Body bytes covered by finished parts, kept for the progress display. With a first part
        // of 1024 bytes, recordEnd is 16, walked becomes 1040, and the second part's recordEnd is
        // 1056.
        uint64_t walked = 0;
        uint32_t running = *crc;
        while (body != 0) {
            uint8_t record[16];
            uint64_t destination = 0;
            uint64_t size = 0;
            ReadPartRecord(file, body, record, &destination, &size);
            // The record exists only in the file, not in the area, so it has to enter the CRC
            // here, before the device gets the running value as its seed.
            running = UpdateCrc32(record, 8, running);
            running = UpdateCrc32(record + 8, 8, running);
            const uint64_t recordEnd = walked + 16;
            if (!AREA_CalcCRCCmd(i, name, uint32_t(destination / BROV_SECTOR_SIZE),
                                 uint32_t(size / BROV_SECTOR_SIZE), running))
                Fail("Disk Image Write Command Failure!");
            body -= size + 16;
            for (;;) {
                uint8_t ack = 0;
                uint32_t param0 = 0;
                uint32_t param1 = 0;
                if (!AREA_CalcCRCRsp(i, &ack, &param0, &param1))
                    Fail(BrovFormat("Disk Image Write Response Failure! (device=%d)", i));
                if (ack == BROV_ACK_CONTINUE) {
                    // Here Param0 counts sectors done within this part, so the bytes up to the end
                    // of its record are added to place it in the whole body.
                    Progress(i, Percent(uint64_t(param0) * BROV_SECTOR_SIZE + recordEnd, body0));
                    DrainMessages();
                    continue;
                }
                // The closing response returns the CRC that now includes this part's data; it
                // seeds the next record.
                running = param0;
                break;
            }
            walked = recordEnd + size;
            // Nothing has been read since the record, so a relative seek over the data lands on
            // the next record.
            fseeko(file, off_t(size), SEEK_CUR);
        }
        *crc = running;
    });
}

// Reads the geometry first, then appends each block's data to the file in the order the device
// sends it, unit by unit. The file is written from its current position.
int CBrovPort::DUMP_Read(int i, FILE* file) {
    return RunStep(i, "CBrovPort::DUMP_Read", [&] {
        BROV_DUMP_INFO_T geometry;
        if (!DUMP_InfoRead(i, &geometry)) Fail("DUMP_InfoRead Failure!");
        std::vector<uint8_t> buffer = BrovAllocate(kDumpPiece, "new pFileBuffer Failure!");
        const DumpWalk walk{"Dump Block Read Command Error!", "Dump Block Read Response Error!"};
        WalkDumpBlocks(
            geometry, walk, [&](uint32_t b, uint32_t u) { return DUMP_BlockReadCmd(i, b, 1, u); },
            [&](uint8_t* ack, uint32_t* count) { return DUMP_BlockReadRsp(i, ack, count); },
            [&](uint8_t, uint32_t count, uint64_t left) {
                // More than the block holds would shift every later block of
                // the dump file. The block's last response may carry data too.
                if (count > left)
                    Fail(BrovFormat("Device sends %u bytes, %llu left", count,
                                    static_cast<unsigned long long>(left)));
                return true;
            },
            [&](uint32_t piece) {
                if (!BROV_ReceiveData(i, buffer.data(), piece))
                    Fail("Dump Block Read : Data Receive Failure!");
                if (std::fwrite(buffer.data(), 1, piece, file) != piece) Fail("File Write Error!");
            },
            [&](int percent) { Progress(i, percent); });
        // Buffered data may fail to reach the disk only at this point, for example when the disk
        // is full. Without the flush, a truncated dump could be reported as a success.
        if (std::fflush(file) != 0) Fail("File Write Error!");
    });
}

// Writes a complete dump back. The size is compared with the device's geometry before the first
// block command, so a dump of other dimensions is refused before anything is written.
int CBrovPort::DUMP_Write(int i, FILE* file) {
    return RunStep(i, "CBrovPort::DUMP_Write", [&] {
        BROV_DUMP_INFO_T geometry;
        if (!DUMP_InfoRead(i, &geometry)) Fail("DUMP_InfoRead Failure!");
        // The product is formed in 64 bits because a device can exceed 4 GiB: 4 units of 16384
        // blocks of 131072 bytes make 8 GiB.
        const uint64_t device = uint64_t(geometry.BlockBytes()) *
                                (uint32_t(geometry.BlocksPerUnit) * uint32_t(geometry.Units));
        const uint64_t length = MeasuredLength(file);
        if (length != device)
            Fail(BrovFormat(
                "Dump File Size Mismatch Failure! (device:0x%llXbytes/file:0x%llXbytes)",
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(length)));
        std::vector<uint8_t> buffer = BrovAllocate(kDumpPiece, "new pFileBuffer Failure!");
        const DumpWalk walk{"Dump Block Write Command Error!", "Dump Block Write Response Error!"};
        WalkDumpBlocks(
            geometry, walk, [&](uint32_t b, uint32_t u) { return DUMP_BlockWriteCmd(i, b, 1, u); },
            [&](uint8_t* ack, uint32_t* count) { return DUMP_BlockWriteRsp(i, ack, count); },
            [&](uint8_t ack, uint32_t count, uint64_t left) {
                // Only a request to continue asks for data.
                if (ack != BROV_ACK_CONTINUE) return false;
                // Must come before the walk takes the count off the block's budget, and before
                // data is read, so that a request cannot eat into the next block's bytes.
                CheckRequest(count, left);
                return true;
            },
            [&](uint32_t piece) {
                ReadExactly(file, buffer.data(), piece);
                if (!BROV_SendData(i, buffer.data(), piece))
                    Fail("Dump Block Write : Data Send Failure!");
            },
            [&](int percent) { Progress(i, percent); });
    });
}

// Writes one partition entry, reading the file from its current position. Data is not padded, so a
// file that runs out before the device has what it asks for fails the step.
int CBrovPort::PART_BIN_Write(int i, const BROV_PART_ENTRY_T& entry, uint32_t blockBytes,
                              FILE* file) {
    return RunStep(i, "CBrovPort::PART_BIN_Write", [&] {
        std::vector<uint8_t> buffer = BrovAllocate(BROV_MAX_PIECE, "Memory allocation failure!");
        const uint64_t total = uint64_t(entry.BlockCount()) * blockBytes;
        uint64_t sent = 0;
        if (!PART_BIN_WriteCmd(i, entry))
            Fail(BrovFormat("Disk Image Write Command Failure! (device=%d)", i));
        for (;;) {
            uint8_t ack = 0;
            uint32_t count = 0;
            if (!AREA_WriteRsp(i, &ack, &count))
                Fail(BrovFormat("Disk Image Write Response Failure! (device=%d)", i));
            if (ack != BROV_ACK_CONTINUE) break;
            // sent never passes total because each request is checked against the difference
            // first, so this subtraction does not wrap.
            CheckRequest(count, total - sent);
            while (count != 0) {
                const uint32_t piece = std::min(count, BROV_MAX_PIECE);
                count -= piece;
                ReadExactly(file, buffer.data(), piece);
                if (!BROV_SendData(i, buffer.data(), piece)) Fail("Send Data Failure!");
                sent += piece;
                Progress(i, total ? int(sent * 100 / total) : 100);
            }
        }
    });
}

// Sends a boot image as raw fixed-size frames, outside the command and response protocol used
// elsewhere, and reads no reply. Success therefore means that the frames were written, not that
// the image runs.
int CBrovPort::Load_UBS(int i, const uint8_t* image, uint32_t length, uint32_t address) {
    const char* const kFunction = "CBrovPort::Load_UBS";
    ReportFunc(i, BrovLog::Debug, kFunction,
               BrovFormat("Starts (device=%d, size=%d)", i, int(length)));
    const std::vector<uint8_t> frames = BrovFrameBootRom(image, length, address);
    for (size_t offset = 0; offset < frames.size(); offset += BROV_BOOTROM_FRAME) {
        uint32_t written = 0;
        // A full frame is taken from each offset, so the framing must yield a whole number of
        // frames.
        const int ok = WriteGuarded(i, frames.data() + offset, BROV_BOOTROM_FRAME, &written);
        if (ok && written == BROV_BOOTROM_FRAME) continue;
        // The first frame is reported as the download command and the later ones as data. Data
        // frames are counted from 0, so a failure in the third frame is logged as cnt=1.
        if (offset == 0)
            ReportFunc(i, BrovLog::Error, kFunction,
                       BrovFormat("Cmd_Download_UBS Failure! (%d/64)", int(written)));
        else
            ReportFunc(i, BrovLog::Error, kFunction,
                       BrovFormat("Send_Data Failure! (nBytes=%d cnt=%d device=%d)", int(written),
                                  int(offset / BROV_BOOTROM_FRAME - 1), i));
        return 0;
    }
    return 1;
}

// Asks whether the loaded code answers. A failure is logged at Debug level only and returned as 0.
int CBrovPort::UBS_Ping(int i, uint32_t timeoutMs) {
    const char* const kFunction = "CBrovPort::UBS_Ping";
    const uint32_t previous = SetTimeout(i, timeoutMs);
    const char* failure = nullptr;
    BROV_RESPONSE_T response;
    if (!BROV_Command(i, Command(BROV_CMD_UBS_PING), nullptr))
        failure = "BROV Command Failure";
    else if (!BROV_Response(i, &response))
        failure = "BROV Response Failure";
    else if (!BROV_Response_CheckParams(i, response, BROV_CHECK_NORMAL))
        failure = "BROV Response Parameter Failure";
    // All outcomes meet here, so the former timeout is back in place before anything is logged or
    // returned.
    SetTimeout(i, previous);
    if (failure) {
        ReportFunc(i, BrovLog::Debug, kFunction, BrovFormat("UBS Ping : %s", failure));
        return 0;
    }
    return 1;
}

// Finds the init code through two little-endian words at infoOffset, its start and end, and sends
// that stretch of the ROM. Two equal words mean there is none, which counts as success without
// contacting the device.
int CBrovPort::UBS_InitCodeLoad(int i, const uint8_t* rom, uint32_t length, uint32_t infoOffset) {
    const char* const kFunction = "CBrovPort::UBS_InitCodeLoad";
    // The two words must lie inside the ROM before they are read.
    if (uint64_t(infoOffset) + 8 > length) {
        // The test above adds in 64 bits because a large offset would wrap in 32: 0xFFFFFFFC + 8
        // would become 4 and pass.
        ReportFunc(i, BrovLog::Error, kFunction,
                   BrovFormat("RomData Size is too short. (0x%X/0x%X)", length, infoOffset + 8));
        return 0;
    }
    uint32_t start = NvGetLe32(rom + infoOffset);
    uint32_t end = NvGetLe32(rom + infoOffset + 4);
    if (start == end) {
        Report(i, BrovLog::Line, "There is no Init Code for UBS.");
        return 1;
    }
    // Drops the top four bits so that the words can serve as offsets into the ROM: 0x80001000
    // becomes 0x1000.
    start &= 0x0FFFFFFFu;
    end &= 0x0FFFFFFFu;
    const uint32_t size = end - start;
    const std::string info =
        BrovFormat("InitCode Info : Start=0x%.8X, End=0x%.8X, Size=%d", start, end, int(size));
    ReportFunc(i, BrovLog::Debug, kFunction, info);
    // The size test also catches a reversed pair: start 0x2000 and end 0x1000 wrap to a size of
    // 0xFFFFF000. The end is exclusive, yet an end equal to the ROM length is refused as well.
    if (start >= length || end >= length || size >= length) {
        ReportFunc(i, BrovLog::Error, kFunction,
                   "At least, one of InitCode Information is too big.");
        ReportFunc(i, BrovLog::Error, kFunction,
                   BrovFormat("Start=0x%.8X, End=0x%.8X, Size=%d, RomSize=%d", start, end,
                              int(size), int(length)));
        return 0;
    }
    try {
        BROV_COMMAND_T command = Command(BROV_CMD_UBS_INITCODE_LOAD);
        command.DataSize = size;
        // DataSize announces the code although no payload is passed; the bytes follow in a
        // separate send, and the device replies only after them.
        if (!BROV_Command(i, command, nullptr)) Fail("BROV Command Failure");
        if (!BROV_SendData(i, rom + start, size))
            Fail(BrovFormat("Send Data Failure! (device=%d)", i));
        if (!BROV_Normal_Response(i)) {
            // The offsets were logged at Debug level before; they are repeated as an error so that
            // they appear next to the refusal.
            ReportFunc(i, BrovLog::Error, kFunction, info);
            ReportFunc(i, BrovLog::Error, kFunction, "Please check the InitCode.");
            Fail("BROV Response Failure");
        }
    } catch (const BrovFail& f) {
        ReportFunc(i, BrovLog::Debug, kFunction,
                   BrovFormat("UBS InitCodeLoad : %s", f.text.c_str()));
        return 0;
    }
    return 1;
}

// Sends the ROM in pieces after a command carrying its size, load address and marker offset. The
// caller's buffer is modified: the byte at markerOffset is overwritten and not restored, so the
// ROM cannot be compared with its source afterwards without allowing for that.
int CBrovPort::UBS_RomLoad(int i, uint32_t address, uint8_t* rom, uint32_t length,
                           uint32_t markerOffset) {
    const char* const kFunction = "CBrovPort::UBS_RomLoad";
    int ok = 0;
    try {
        BROV_COMMAND_T command = Command(BROV_CMD_UBS_ROM_LOAD);
        command.DataSize = length;
        command.Param0 = address;
        command.Param1 = markerOffset;
        if (!BROV_Command(i, command, nullptr)) Fail("BROV Command Failure");
        // One hundredth of the length, rounded up and at least 1. For 1000 bytes the step is 10
        // and the last piece shows 100.
        const uint32_t step = std::max<uint32_t>((length + 99) / 100, 1);
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min(length - done, BROV_MAX_PIECE);
            // Set just before the piece holding the marker goes out. The pieces do not overlap, so
            // one at most matches; an offset at or beyond the length leaves the ROM unchanged.
            if (markerOffset >= done && markerOffset < done + piece) rom[markerOffset] = '?';
            if (!BROV_SendData(i, rom + done, piece)) Fail("BROV_SendData Failure");
            done += piece;
            Progress(i, int(done / step));
        }
        // Cleared before the final response is awaited, so here the bar returns to 0 even if that
        // response then fails.
        Progress(i, 0);
        if (!BROV_Normal_Response(i)) Fail("BROV Response Failure");
        ok = 1;
    } catch (const BrovFail& f) {
        ReportFail(i, kFunction, f);
    }
    return ok;
}
