// Every command that names a size, with a size no device holds: the device
// answers with its protocol's error before it takes any data, within a 2 GB
// address space, and serves the next command as before.
#include "BrovUbsImage.h"
#include "BrovV6Protocol.h"
#include "BrovV6UbsImage.h"
#include "SimDevice.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Plays scripted PC packets into a simulated device with Replay, without starting it, and judges
// the device by the packets it sends back or by its event list. V7Command and V6Command build
// command headers whose announced size need not match the data that follows, and Read reduces both
// protocols' answers to one form. The two command tests end each script with a ping, so a refusal
// must be followed by a working device. The boot ROM test ends with a good load instead. Each case
// gets its own SimDevice, while cases of one personality share a store folder.
constexpr bool kSanitized = true;  // their shadow memory needs more address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Nearly 4 GB, so a buffer of this size cannot be had under the 2 GB limit of AddressLimit. It is
// no multiple of 512; the plain V6 disk cases use 0xFE000000, which is one.
constexpr uint32_t kHuge = 0xFE00000Fu;
constexpr uint32_t kWrongParameter = 0x10000000u;
constexpr uint32_t kV7InsufficientMemory = 0x10000004u;
constexpr uint32_t kV6DiskWrite = 0x10000003u;
// The same number as kV7InsufficientMemory: what an error code means depends on the protocol that
// sent it.
constexpr uint32_t kV6DiskRead = 0x10000004u;
constexpr uint32_t kRomFileSizeBig = 0x00001006u;
constexpr uint32_t kInitCodeSizeBig = 0xF0000000u;

// The process's address space held to 2 GB while a test runs.
class AddressLimit {
public:
    AddressLimit() {
        // On either way out active_ stays false, so the destructor leaves the limits alone.
        if (kSanitized || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit limit = saved_;
        // Only the soft limit is lowered. It may not exceed the hard one, hence the minimum, and
        // the untouched hard limit is what lets an ordinary process raise the soft limit again
        // afterwards. The cast comes before the shift because 2 << 30 does not fit a 32-bit int.
        limit.rlim_cur = std::min<rlim_t>(saved_.rlim_max, rlim_t(2) << 30);
        active_ = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressLimit() {
        // Also runs when a failed ASSERT returns early from the test, so the limit does not reach
        // the tests that follow.
        if (active_) setrlimit(RLIMIT_AS, &saved_);
    }

private:
    rlimit saved_{};
    // True only once setrlimit has succeeded, that is, when there is something to restore.
    bool active_ = false;
};

using Packet = std::vector<uint8_t>;

// dataSize and the parameters go into the header as given and nothing compares them with the
// packets sent later, which is how a case can announce 4 GB and then send 512 bytes.
Packet V7Command(uint16_t type, uint32_t dataSize, uint32_t p0 = 0, uint32_t p1 = 0,
                 uint32_t p2 = 0, uint32_t p3 = 0) {
    const auto bytes = PackCommand({BROV_COMMAND_SIGNATURE, type, 0, dataSize, p0, p1, p2, p3, 0});
    return Packet(bytes.begin(), bytes.end());
}

// As V7Command, but the V6 header is filled with three parameters rather than four.
Packet V6Command(uint16_t type, uint32_t dataSize, uint32_t p0 = 0, uint32_t p1 = 0,
                 uint32_t p2 = 0) {
    const auto bytes = PackV6Command({BROV_V6_COMMAND_SIGNATURE, type, 0, dataSize, p0, p1, p2});
    return Packet(bytes.begin(), bytes.end());
}

// Gives the name as a field of fixed length, filled up with zeros. The name must fit into
// BROV_AREA_NAME_SIZE, as the copy does not check its length.
Packet AreaName(const char* name) {
    Packet field(BROV_AREA_NAME_SIZE, 0);
    std::memcpy(field.data(), name, std::strlen(name));
    return field;
}

// The fields that the tests check in both response layouts, so that one loop can serve V7 and V6
// cases.
struct Answer {
    uint16_t type;
    uint8_t ack;
    uint32_t param0;
};

// v6 must match the personality that sent the packet, and the packet must hold a whole response:
// the unpackers receive only a pointer and no length.
Answer Read(bool v6, const Packet& p) {
    if (v6) {
        const BROV_V6_RESPONSE_T r = UnpackV6Response(p.data());
        return {r.CmdType, r.AckType, r.Param0};
    }
    const BROV_RESPONSE_T r = UnpackResponse(p.data());
    return {r.CmdType, r.AckType, r.Param0};
}

// Each script is the oversized command, in some cases the data a PC would send regardless, and a
// ping. Exactly two answers may come back: the refusal with the case's error in param0, and the
// ping's. A third one would mean that the stray data had been answered as well.
TEST(SimCommandSizes, OversizedCommandsAreRefusedWithTheProtocolsError) {
    struct Case {
        const char* what;
        const char* personality;
        std::vector<Packet> packets;  // the command, then what a PC may send after it
        uint32_t error;
    };
    // Follows a command that has already been refused, so the device has to drop it without an
    // answer.
    const Packet someData(512, 0x5A);
    const Case cases[] = {
        {"V7 serial number",
         "v7",
         {V7Command(BROV_CMD_DEVICE_SERIALNUMBER_WRITE, kHuge, 1), someData},
         kWrongParameter},
        {"V7 area write's name",
         "v7",
         {V7Command(BROV_CMD_AREA_WRITE, kHuge, 0, 1), someData},
         kWrongParameter},
        {"V7 area CRC's name",
         "v7",
         {V7Command(BROV_CMD_AREA_CALC_CRC, kHuge, 0, 1), someData},
         kWrongParameter},
        {"V7 area write's sectors",
         "v7",
         {V7Command(BROV_CMD_AREA_WRITE, BROV_AREA_NAME_SIZE, 1, 0xFFFFFFFFu),
          AreaName("USERDATA")},
         kWrongParameter},
        {"V7 area CRC's sectors",
         "v7",
         {V7Command(BROV_CMD_AREA_CALC_CRC, BROV_AREA_NAME_SIZE, 0xFFFFFFFFu, 2), AreaName("BOOT")},
         kWrongParameter},
        {"V7 firmware",
         "v7",
         {V7Command(BROV_CMD_DEVICE_FIRMWARE_WRITE, 0, kHuge)},
         kRomFileSizeBig},
        {"V7 dump read",
         "v7",
         {V7Command(BROV_CMD_DUMP_BLOCK_READ, 0, 0xFFFF, 1, 0)},
         kWrongParameter},
        {"V7 dump write",
         "v7",
         {V7Command(BROV_CMD_DUMP_BLOCK_WRITE, 0, 0, 1, 0xFFFF)},
         kWrongParameter},
        {"V7 partition",
         "v7",
         {V7Command(BROV_CMD_PART_BIN_WRITE, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu)},
         kWrongParameter},
        {"boot supporter init code",
         "ubs",
         {V7Command(BROV_CMD_UBS_INITCODE_LOAD, kHuge), someData},
         kInitCodeSizeBig},
        {"boot supporter ROM",
         "ubs",
         {V7Command(BROV_CMD_UBS_ROM_LOAD, kHuge, 0x40000000u, 11), someData},
         kV7InsufficientMemory},
        {"V6 read-only area",
         "v6",
         {V6Command(BROV_V6_CMD_HIDDEN_ROAREA_WRITE, kHuge), someData},
         kWrongParameter},
        {"V6 disk write",
         "v6",
         {V6Command(BROV_V6_CMD_DISK_WRITE, 0xFE000000u), someData},
         kV6DiskWrite},
        {"V6 disk write past the disk",
         "v6",
         {V6Command(BROV_V6_CMD_DISK_WRITE, 512, 0xFFFFFFFFu), someData},
         kV6DiskWrite},
        {"V6 disk read", "v6", {V6Command(BROV_V6_CMD_DISK_READ, 0xFE000000u)}, kV6DiskRead},
        {"V6 firmware",
         "v6",
         {V6Command(BROV_V6_CMD_FIRMWARE_WRITE, 0, kHuge, 1)},
         kRomFileSizeBig},
        {"V6 hidden area",
         "v6",
         {V6Command(BROV_V6_CMD_HIDDEN_WRITE, 0, kHuge, 0, 0)},
         kWrongParameter},
        {"V6 partition image",
         "v6",
         {V6Command(BROV_V6_CMD_DATA_IMAGE_WRITE, 0, kHuge, 0)},
         kWrongParameter},
        {"V6 dump read",
         "v6",
         {V6Command(BROV_V6_CMD_DUMP_BLOCK_READ, kHuge, 0, 0xFFFFFFFFu, 0)},
         kV6DiskRead},
        {"V6 file without a mounted volume",
         "v6",
         {V6Command(BROV_V6_CMD_FS_FILEWRITE, 0, kHuge)},
         kWrongParameter},
        {"V6 boot supporter init code",
         "ubs6",
         {V6Command(BROV_V6_CMD_UBS_INITCODE_LOAD, kHuge), someData},
         kInitCodeSizeBig},
        {"V6 boot supporter ROM",
         "ubs6",
         {V6Command(BROV_V6_CMD_UBS_ROM_LOAD, kHuge, 0x40000000u, 11), someData},
         kWrongParameter},
    };
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/simszXXXXXX";
    const std::string base = mkdtemp(pattern);
    // Declared outside the loop, so it covers every case and is lifted only when the test body
    // ends.
    AddressLimit limit;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The V6 personalities are the ones whose names end in 6: "v6" and "ubs6" give true, "v7"
        // and "ubs" false.
        const bool v6 = std::string(k.personality).back() == '6';
        // Cuts "ubs6" down to "ubs", so both boot supporters compare equal below; "v7" is shorter
        // than three characters and stays whole.
        const std::string ubs = std::string(k.personality).substr(0, 3);
        // The boot supporters have ping commands of their own, so the ping is chosen by protocol
        // and by kind of personality.
        const Packet ping =
            ubs == "ubs"
                ? (v6 ? V6Command(BROV_V6_CMD_UBS_PING, 0) : V7Command(BROV_CMD_UBS_PING, 0))
                : (v6 ? V6Command(BROV_V6_CMD_PING, 0) : V7Command(BROV_CMD_DEVICE_PING, 0));
        std::vector<Packet> packets = k.packets;
        packets.push_back(ping);
        usbdevsim::SimDeviceConfig config;
        usbdevsim::SimDevice device(base + "/usb", base + "/store-" + k.personality, config);
        std::vector<Packet> sent;
        std::string error;
        ASSERT_TRUE(device.Replay(k.personality, packets, &sent, &error)) << error;
        // An ASSERT and not an EXPECT, because sent[0] and sent[1] are read below.
        ASSERT_EQ(sent.size(), 2u) << "one refusal, then the ping's answer";
        const Answer refusal = Read(v6, sent[0]);
        EXPECT_EQ(refusal.ack, 0);
        EXPECT_EQ(refusal.param0, k.error);
        const Answer pong = Read(v6, sent[1]);
        EXPECT_EQ(pong.ack, 1) << "the device serves on";
    }
    // With an error code, remove_all reports a failed clean-up there instead of throwing out of
    // the test.
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

// A data packet longer than what the command announced (or the device asked
// for) is refused at once with the protocol's error, so that the PC never
// waits for its time-out; what the PC sends after it is dropped between
// commands and the device serves on.
TEST(SimCommandSizes, DataBeyondWhatWasAnnouncedIsRefusedAtOnce) {
    struct Case {
        const char* what;
        const char* personality;
        std::vector<Packet> packets;  // the command and its too long data
        // Also the index of the refusal in sent. Only the area data case has 1: its name field is
        // valid and is answered first, and the 513 bytes are refused after that.
        size_t answersBefore;         // what the device sent before the refusal
    };
    // One byte over the name field, the smallest excess there is.
    const Packet oneMore(BROV_AREA_NAME_SIZE + 1, 'A');
    Packet userdata = AreaName("USERDATA");
    const Case cases[] = {
        {"V7 serial number",
         "v7",
         {V7Command(BROV_CMD_DEVICE_SERIALNUMBER_WRITE, BROV_SERIAL_SIZE, 1),
          Packet(BROV_SERIAL_SIZE + 1, '7')},
         0},
        {"V7 area name",
         "v7",
         {V7Command(BROV_CMD_AREA_WRITE, BROV_AREA_NAME_SIZE, 0, 1), oneMore},
         0},
        {"V7 area data (one sector asked, 513 bytes sent)",
         "v7",
         {V7Command(BROV_CMD_AREA_WRITE, BROV_AREA_NAME_SIZE, 0, 1), userdata, Packet(513, 0x5A)},
         1},
        {"V7 boot supporter init code",
         "ubs",
         {V7Command(BROV_CMD_UBS_INITCODE_LOAD, 16), Packet(32, 0x11)},
         0},
        {"V6 read-only area",
         "v6",
         {V6Command(BROV_V6_CMD_HIDDEN_ROAREA_WRITE, 512), Packet(1024, 0x22)},
         0},
        {"V6 boot supporter init code",
         "ubs6",
         {V6Command(BROV_V6_CMD_UBS_INITCODE_LOAD, 16), Packet(32, 0x33)},
         0},
    };
    char pattern[] = "/tmp/simovXXXXXX";
    const std::string base = mkdtemp(pattern);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool v6 = std::string(k.personality).back() == '6';
        const bool ubs = std::string(k.personality).substr(0, 3) == "ubs";
        std::vector<Packet> packets = k.packets;
        // Arrives after the refusal. Were it taken for a command or for more data, an extra answer
        // or a missing pong would show in the count below.
        packets.push_back(Packet(700, 0x44));  // the rest of the PC's data
        packets.push_back(
            ubs ? (v6 ? V6Command(BROV_V6_CMD_UBS_PING, 0) : V7Command(BROV_CMD_UBS_PING, 0))
                : (v6 ? V6Command(BROV_V6_CMD_PING, 0) : V7Command(BROV_CMD_DEVICE_PING, 0)));
        usbdevsim::SimDeviceConfig config;
        usbdevsim::SimDevice device(base + "/usb", base + "/store-" + k.personality, config);
        std::vector<Packet> sent;
        std::string error;
        ASSERT_TRUE(device.Replay(k.personality, packets, &sent, &error)) << error;
        // For the area data case this is 1 + 2 = 3: the answer to the name, the refusal and the
        // pong. The other cases give 2.
        ASSERT_EQ(sent.size(), k.answersBefore + 2) << "a refusal, then the ping's answer";
        const Answer refusal = Read(v6, sent[k.answersBefore]);
        EXPECT_EQ(refusal.ack, 0);
        // One code for all cases, the init code included: the 16 bytes it announces are acceptable
        // here, unlike kHuge above, and only the data is too long.
        EXPECT_EQ(refusal.param0, kWrongParameter);
        EXPECT_EQ(Read(v6, sent.back()).ack, 1) << "the device serves on";
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

// A boot ROM load header announcing more blocks than the ROM has room for is
// refused as it comes: the frames after it are never gathered as its image,
// so the next good load is taken.
TEST(SimCommandSizes, ABootRomRefusesALoadBeyondItsRoom) {
    struct Case {
        const char* personality;
        int cpuClass;
        std::vector<uint8_t> frames;  // a good load of the boot supporter
    };
    const BrovV6UbsImageT v6 = BrovV6UbsImage(4);
    const Case cases[] = {
        {"bootrom", 1,
         BrovFrameBootRom(BrovUbsImage(1).data(), BROV_UBS_SIZE, BROV_UBS_LOAD_ADDRESS)},
        {"bootrom6", 4,
         BrovFrameBootRom(v6.image.data(), uint32_t(v6.image.size()), v6.loadAddress)},
    };
    char pattern[] = "/tmp/simbrXXXXXX";
    const std::string base = mkdtemp(pattern);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.personality);
        // Taken from the good load's own first frame, so the refused header names the same address
        // as the load that is accepted later.
        const uint32_t load = UnpackBootRomHeader(k.frames.data()).LoadAddress;
        // The block count is the largest a 32-bit field can hold.
        const auto huge = PackBootRomHeader({BROV_BOOTROM_MAGIC, 0xFFFFFFFFu, load, load});
        std::vector<Packet> packets{Packet(huge.begin(), huge.end())};
        // Filler frames that a device still gathering an image would swallow. After a refused
        // header they must not count towards a load.
        for (int n = 0; n < 3; ++n) packets.push_back(Packet(BROV_BOOTROM_FRAME, 0xEE));
        // Cuts the good load into packets of one frame each. The step relies on its length being a
        // multiple of BROV_BOOTROM_FRAME, as otherwise the last end iterator would lie past the
        // vector.
        for (size_t at = 0; at < k.frames.size(); at += BROV_BOOTROM_FRAME)
            packets.emplace_back(k.frames.begin() + long(at),
                                 k.frames.begin() + long(at + BROV_BOOTROM_FRAME));
        usbdevsim::SimDeviceConfig config;
        // Has to agree with the class the image was made for, since the last event names this
        // class.
        config.cpuClass = k.cpuClass;
        usbdevsim::SimDevice device(base + "/usb", base + "/store-" + k.personality, config);
        std::vector<Packet> sent;
        std::string error;
        ASSERT_TRUE(device.Replay(k.personality, packets, &sent, &error)) << error;
        // The outcome is read from the events and not from sent. The first must be the refusal and
        // the last the successful load; what lies between is not checked.
        const std::vector<std::string> events = device.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "bootrom rejected header");
        EXPECT_EQ(events.back(), "bootrom loaded class " + std::to_string(k.cpuClass));
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace
