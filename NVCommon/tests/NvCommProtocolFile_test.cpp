// The FILE protocol inside a communication manager: properties from text,
// saves on data keys, loads on request keys delivered to the engine's handler.
#include "NvCommProtocolFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingTlm.h"
#include "NvBinaryDataFile.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "support/AidingFileTestSupport.h"
#include "support/NvLogSinkCapture.h"

namespace {

// A by-value copy of one handler call, so a test can inspect it after the send has returned. The
// iono member is filled only for key 6 with data and stays zeroed otherwise.
struct Delivery {
    uint32_t key;
    uint32_t direction;
    bool hasData;
    uint8_t setMode;
    uint8_t origin;
    SNvIonosphere iono;
};

std::vector<Delivery> g_deliveries;

// Runs once per delivery, under the reply key rather than the request key. A null data pointer
// means the load failed, so it is recorded as a flag and not dereferenced.
NvStatus RecordAiding(void*, uint32_t key, uint32_t direction, void* payload) {
    const auto* p = static_cast<const SNvAidingPayload*>(payload);
    Delivery d{key, direction, p->data != nullptr, p->setMode, p->origin, {}};
    // The payload's data pointer is untyped and the key decides what it points to. Only key 6 is
    // read as an ionosphere; casting another key's data this way would misread it.
    if (key == 6 && p->data != nullptr) d.iono = *static_cast<const SNvIonosphere*>(p->data);
    g_deliveries.push_back(d);
    return ENvOk;
}

// The table is passed without a count, so the pair of nulls marks its end.
const SNvCommHandlerEntry kHandlersCommProtocolFile[] = {{"AIDING", RecordAiding},
                                                         {nullptr, nullptr}};

class FileProtocol : public ::testing::Test {
protected:
    // The delivery list is global and outlives each test, so it is emptied before the manager is
    // built.
    void SetUp() override {
        g_deliveries.clear();
        ASSERT_EQ(NvCommCreate(&manager, kHandlersCommProtocolFile), ENvOk);
        ASSERT_EQ(NvCommCreateObject(manager, "files", "FILE", nullptr), ENvOk);
        SNvCommObject* object = nullptr;
        ASSERT_EQ(FindObject(manager, "files", ENvCommKindProtocol, &object), ENvOk);
        // The lookup above asked for the protocol kind, which is what makes this downcast valid.
        protocol = static_cast<SNvCommProtocol*>(object);
        // Replies arrive under data keys, so each key that a test expects back needs a handler
        // before the first send.
        for (uint32_t key : {1u, 2u, 6u, 9u, 15u, 30u}) {
            ASSERT_EQ(NvCommSetMsgHandler(manager, "files", key, RecordAiding, nullptr), ENvOk);
        }
    }
    void TearDown() override { NvCommDestroy(&manager); }

    // Sets a property the way configuration text would. The variant only borrows the text, which
    // must stay alive during the call.
    NvStatus Set(const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        return NvPropertySetByPath(protocol->properties, path, &v, protocol);
    }
    const SNvCommProtocolFile* File() const {
        return static_cast<const SNvCommProtocolFile*>(protocol);
    }

    ScratchFolder folder{"file-protocol"};
    SNvCommManager* manager = nullptr;
    SNvCommProtocol* protocol = nullptr;
};

TEST_F(FileProtocol, PropertiesSetTemplateAndType) {
    EXPECT_EQ(File()->fileType, static_cast<uint32_t>(ENvCommFileTypeNv));
    EXPECT_EQ(File()->fileTemplate[0], '\0');
    ASSERT_EQ(Set("FILE-TYPE", "YUMA"), ENvOk);
    EXPECT_EQ(File()->fileType, static_cast<uint32_t>(ENvCommFileTypeYuma));
    EXPECT_NE(Set("FILE-TYPE", "ZIP"), ENvOk);
    EXPECT_EQ(File()->fileType, static_cast<uint32_t>(ENvCommFileTypeYuma))
        << "an unknown name keeps the code";

    // The template is stored as written; star and bracket fields are not expanded when the
    // property is set.
    ASSERT_EQ(Set("FULL-PATH", "\\NAND\\eph*[YYYY].nv"), ENvOk);
    EXPECT_STREQ(File()->fileTemplate, "\\NAND\\eph*[YYYY].nv");
    // The context keeps the pointer, not a copy, so the array is static and stays valid after this
    // test ends.
    static char root[] = "\\Storage Card\\";
    ASSERT_EQ(NvContextRegister("ROOT", root), ENvOk);
    // A relative path is appended to the registered root, which already ends in a backslash, and
    // replaces the earlier full path.
    ASSERT_EQ(Set("RELATIVE-PATH", "alm.nv"), ENvOk);
    EXPECT_STREQ(File()->fileTemplate, "\\Storage Card\\alm.nv");
    SNvVariant out{};
    ASSERT_EQ(NvPropertyGetByPath(protocol->properties, "FULL-PATH", &out, protocol, 0), ENvOk);
    EXPECT_STREQ(out.value.text, "\\Storage Card\\alm.nv");

    // A path that is too long is cut and still reported as ENvOk: of 300 characters, the template
    // size less one are kept for the terminator.
    const std::string tooLong(300, 'a');
    ASSERT_EQ(Set("FULL-PATH", tooLong.c_str()), ENvOk);
    EXPECT_EQ(std::strlen(File()->fileTemplate), NV_COMM_FILE_TEMPLATE_SIZE - 1);
}

TEST_F(FileProtocol, DataMessagesSaveAndRequestsLoadAndDeliver) {
    ASSERT_EQ(Set("FULL-PATH", folder.File("iono.nv").c_str()), ENvOk);
    SNvIonosphere iono{2190, 147, {1, -2, 3, -4}, {5, -6, 7, -8}};
    SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, &iono};
    SNvCommMessageList list{};
    // The order matters: key 6 writes the file, then 0x8006, which is 0x8000 plus 6, reads the
    // same file back. Only the load makes a delivery, hence the single entry expected below.
    list.count = 2;
    list.messages[0] = SNvCommMessage{6, SNvGpsTime{}, &payload};
    list.messages[1] = SNvCommMessage{0x8006, SNvGpsTime{}, nullptr};
    ASSERT_EQ(NvCommProtocolFileSend(protocol, &list), ENvOk);
    EXPECT_EQ(ReadAll(folder.File("iono.nv")).size(), NV_IONO_FILE_SIZE);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].key, 6u);
    EXPECT_EQ(g_deliveries[0].direction, 0u);
    EXPECT_TRUE(g_deliveries[0].hasData);
    // The request carries no payload, so set mode 1 and origin 2 are supplied by the load itself.
    EXPECT_EQ(g_deliveries[0].setMode, 1);
    EXPECT_EQ(g_deliveries[0].origin, 2);
    EXPECT_TRUE(SameIonosphere(g_deliveries[0].iono, iono));
}

TEST_F(FileProtocol, TheManagerRoutesBoundKeysToIt) {
    ASSERT_EQ(Set("FULL-PATH", folder.File("tlm*[GW].nv").c_str()), ENvOk);
    // This time the list goes to the manager, which needs key 9 attached to the protocol before it
    // can route the message.
    ASSERT_EQ(NvCommAttachProtocol(manager, 9, "files"), ENvOk);
    SNvTlmCollection tlm{};
    tlm.entries[2] = SNvTlmEntry{3, 1, 0x8B, SNvGpsTime{2190, 1, 0}};
    tlm.count = 1;
    SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, &tlm};
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0] = SNvCommMessage{9, SNvGpsTime{}, &payload};
    // The current time is process-wide, so the old delta is saved here and put back after the
    // send; later tests would otherwise run in the simulated week.
    double delta = 0;
    NvTimeDeltaGet(&delta);
    const SNvGpsTime now{2190, 518400, 0};
    NvTimeSetCurrent(&now, 0);
    EXPECT_EQ(NvCommMgrSend(manager, &list), ENvOk);
    NvTimeDeltaSet(delta);
    // The [GW] field became 2190, the week of the time set above, and the star left nothing in the
    // name.
    EXPECT_EQ(ReadAll(folder.File("tlm2190.nv")).size(), NV_TLM_FILE_SIZE);
}

TEST_F(FileProtocol, FailuresAreDeliveredWithoutDataTracedAndTheSendGoesOn) {
    NvLogSinkCapture log;
    log.Install();
    ASSERT_EQ(Set("FULL-PATH", folder.File("missing.nv").c_str()), ENvOk);
    SNvCommMessageList list{};
    // Three kinds of outcome in one list: 0x8003 has no file and is only traced, while 0x8018 and
    // 0x801E have missing files and answer under keys 1 and 30. That gives two deliveries for
    // three requests.
    list.count = 3;
    list.messages[0] = SNvCommMessage{0x8003, SNvGpsTime{}, nullptr};  // TIME: no file
    list.messages[1] = SNvCommMessage{0x8018, SNvGpsTime{}, nullptr};  // INITIAL-EPHEMERIS
    list.messages[2] = SNvCommMessage{0x801E, SNvGpsTime{}, nullptr};  // HCA
    EXPECT_EQ(NvCommProtocolFileSend(protocol, &list), ENvOk);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].key, 1u);
    EXPECT_FALSE(g_deliveries[0].hasData) << "a failed load still answers, without data";
    EXPECT_EQ(g_deliveries[1].key, 30u);
    bool traced = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the trace carrying the key in hexadecimal.
    for (const auto& r : log.records) traced |= r.text.rfind("a4p,8003,", 0) == 0;
    EXPECT_TRUE(traced);
}

// Without a template the request is refused before any handler is called, unlike a missing file,
// which still produces an answer.
TEST_F(FileProtocol, AnEmptyTemplateDoesNothing) {
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0] = SNvCommMessage{0x8006, SNvGpsTime{}, nullptr};
    EXPECT_EQ(NvCommProtocolFileSend(protocol, &list), ENvGeneralFailure);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(NvCommProtocolFileSend(nullptr, &list), ENvNullPointer);
}

}  // namespace
