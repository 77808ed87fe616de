/*
 * Receives version 6 command records for a simulated device and answers them, bending an answer
 * where a fault rule asks for it. ReceiveCommand checks and unpacks a record, announces it to the
 * context, keeps its type in cmdType_ and then takes the extra bytes. Respond echoes that type, so
 * it has to follow a ReceiveCommand. SendData cuts bulk payloads into pieces and applies no fault
 * rule itself.
 */
#include "V6SimPersonality.h"

#include "BrovPort.h"

#include <algorithm>
#include <cstring>

namespace usbdevsim {

bool V6SimPersonality::ReceiveCommand(SimContext& c, BROV_V6_COMMAND_T* command,
                                      std::vector<uint8_t>* extra) {
    std::vector<uint8_t> packet;
    if (!c.Receive(&packet)) return false;
    if (packet.size() != BROV_V6_RECORD_SIZE) {
        c.Log("ignored a packet of " + std::to_string(packet.size()) + " bytes between commands");
        return false;
    }
    *command = UnpackV6Command(packet.data());
    if (command->Signature != BROV_V6_COMMAND_SIGNATURE) {
        c.Log("ignored a packet without the command signature");
        return false;
    }
    BROV_COMMAND_T counted;
    counted.CmdType = command->CmdType;
    counted.DataSize = command->DataSize;
    counted.Param0 = command->Param0;
    counted.Param1 = command->Param1;
    counted.Param2 = command->Param2;
    c.BeginCommand(counted);
    // Set before the refusal handler and the extra bytes, because the handler and the size refusal
    // below both answer through Respond, which echoes this field.
    cmdType_ = command->CmdType;
    // The handler refers to this object and to c rather than copying them, so both must live as
    // long as it can be called.
    c.SetRefusal([this, &c](uint32_t error) { Respond(c, BROV_V6_ACK_REFUSED, 0, error); });
    extra->clear();
    // With 0 announced there is no second packet, and waiting for one would take the next
    // command's record for extra bytes.
    if (command->ExtraCmdSize != 0) {
        if (!c.Receive(extra)) return false;
        if (extra->size() != command->ExtraCmdSize) {
            c.Log(BrovFormat("extra command bytes: %zu, announced %u", extra->size(),
                             command->ExtraCmdSize));
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return false;
        }
    }
    return true;
}

bool V6SimPersonality::Respond(SimContext& c, uint8_t ack, uint32_t dataSize, uint32_t p0,
                               uint32_t p1, uint32_t p2, const uint8_t* extra, size_t extraSize) {
    BROV_V6_RESPONSE_T r;
    r.CmdType = cmdType_;
    r.AckType = ack;
    r.ExtraRspSize = uint8_t(extraSize);
    r.DataSize = dataSize;
    r.Param0 = p0;
    r.Param1 = p1;
    r.Param2 = p2;
    SimFault fault;
    if (!c.TakeResponseFault(&fault)) {
        const auto bytes = PackV6Response(r);
        c.Send(bytes.data(), bytes.size());
        if (extraSize) c.Send(extra, extraSize);
        return true;
    }
    using Kind = SimFault::Kind;
    bool sendExtra = extraSize != 0;
    switch (fault.kind) {
        case Kind::Silent:
            c.Log("fault: no response");
            return false;
        case Kind::Short: {
            const auto bytes = PackV6Response(r);
            // A rule without a value sends 10 bytes; a larger value is capped at the record, so
            // nothing past the packed bytes is read.
            c.Send(bytes.data(), fault.value ? std::min<size_t>(fault.value, bytes.size()) : 10);
            c.Log("fault: short response");
            return false;
        }
        case Kind::Delay:
            c.Sleep(fault.value);
            break;
        case Kind::Refused:
            r.AckType = BROV_V6_ACK_REFUSED;
            r.DataSize = r.Param1 = r.Param2 = 0;
            r.Param0 = fault.value;
            r.ExtraRspSize = 0;
            sendExtra = false;
            break;
        case Kind::StaleEcho:
            r.CmdType = c.PreviousCmdType();
            break;
        case Kind::WrongSignature:
            r.Signature = fault.value ? fault.value : 0x52565243u;
            break;
        case Kind::MaskedField: {
            // Field 0 to 3 picks DataSize to Param2, and anything else falls back to Param2. Field
            // 1 with value 7 sends Param0 = 7; field 9 with value 0 sends Param2 = 1.
            uint32_t* fields[] = {&r.DataSize, &r.Param0, &r.Param1, &r.Param2};
            *fields[fault.field >= 0 && fault.field < 4 ? fault.field : 3] =
                fault.value ? fault.value : 1;
            break;
        }
        case Kind::BadAckType:
            r.AckType = uint8_t(fault.value);
            break;
        case Kind::Oversize: {
            // Reused for the extra bytes: ExtraRspSize := value, with that many bytes.
            r.ExtraRspSize = uint8_t(fault.value);
            const auto bytes = PackV6Response(r);
            c.Send(bytes.data(), bytes.size());
            // The real extra bytes come first and zeros fill the rest: 4 bytes under a rule value
            // of 8 go out as those 4 and 4 zeros.
            std::vector<uint8_t> padded(fault.value, 0);
            // A response without extra bytes has no buffer to copy from.
            if (extra)
                std::copy_n(extra, std::min<size_t>(extraSize, padded.size()), padded.begin());
            if (!padded.empty()) c.Send(padded.data(), padded.size());
            c.Log("fault: " + std::to_string(fault.value) + " extra response bytes");
            return false;
        }
        default:
            break;
    }
    const auto bytes = PackV6Response(r);
    c.Send(bytes.data(), bytes.size());
    if (sendExtra) c.Send(extra, extraSize);
    c.Log("fault applied to the response");
    // A delayed response still says what the caller asked for, so the command may go on; after the
    // other faults the caller has to stop.
    return fault.kind == Kind::Delay;
}

bool V6SimPersonality::SendData(SimContext& c, const uint8_t* data, size_t length) {
    // With a limit of 65536, 150000 bytes leave as 65536, 65536 and 18928. A length of 0 sends
    // nothing and succeeds.
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min<size_t>(length - done, BROV_V6_MAX_PIECE);
        if (!c.Send(data + done, piece)) return false;
        done += piece;
    }
    return true;
}

}  // namespace usbdevsim
