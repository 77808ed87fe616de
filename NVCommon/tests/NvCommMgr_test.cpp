// Communication manager: objects, attachment, start and stop, routing of
// outgoing keys, incoming handlers and the COMM configuration element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvFile.h"
#include "NvOsSystemServices.h"
#include "support/NvCommConfigTest.h"
#include "support/NvCommFakes.h"
#include "support/NvLogSinkCapture.h"

using nvtest::NvCommRecorder;
using Events = std::vector<std::string>;

namespace {

// Turns each call into one line of text: "handle", the key, the direction, then the payload and
// the user data if there are any. Key 32788 with direction 1, payload "GO" and user "ctx" gives
// "handle 32788 1 GO user=ctx". Apart from property payloads, whatever a test passes has to be
// NUL-terminated text, because it is read as such.
NvStatus RecordHandler(void* user, uint32_t key, uint32_t direction, void* payload) {
    std::string text = "handle " + std::to_string(key) + " " + std::to_string(direction);
    // The mask drops the request bit, so the data and the request form of the key are both read as
    // a property structure, of which the path is recorded.
    if ((key & kNvCommKeyMask) == ENvCommKeyPropSet && payload != nullptr)
        text += std::string(" ") + static_cast<SNvPropertyData*>(payload)->path;
    else if (payload != nullptr)
        text += std::string(" ") + static_cast<const char*>(payload);
    if (user != nullptr) text += std::string(" user=") + static_cast<const char*>(user);
    NvCommRecorder::Get().Add(text);
    return ENvOk;
}

// Returns a status that the manager itself does not produce for this call, so a test can tell that
// the handler's own result was passed on.
NvStatus FailingHandler(void*, uint32_t, uint32_t, void*) {
    return ENvDataNotValid;
}

// Connects the HANDLER names of a configuration with functions. The entry with null pointers ends
// the table, so new handlers go before it.
const SNvCommHandlerEntry kHandlers[] = {
    {"RECORD", RecordHandler},
    {"FAIL", FailingHandler},
    {nullptr, nullptr},
};

// Each test starts with an empty manager and an empty context registry. Most use the fake types,
// which write their calls to the shared recorder, so the order of opens, sends and closes can be
// compared as a list of text lines. Helpers create and look up objects; routes, handlers and
// counts are read straight from the manager's structures.
class CommMgrTest : public nvtest::NvCommConfigTest {
protected:
    void SetUp() override {
        NvContextTestReset();
        ASSERT_EQ(NvCommCreate(&m_, kHandlers), ENvOk);
    }
    // DestroyCallsEveryTypesDestroy has already destroyed its manager, which leaves m_ null.
    void TearDown() override {
        if (m_ != nullptr) {
            EXPECT_EQ(NvCommDestroy(&m_), ENvOk);
        }
        NvContextTestReset();
    }

    // A failed assertion in a void helper ends the helper only; the test itself goes on and fails
    // at its next use of the object.
    void Create(const char* name, const char* type) {
        ASSERT_EQ(NvCommCreateObject(m_, name, type, nullptr), ENvOk);
    }
    // Returns null for an unknown name without reporting a failure, so tests can also check that
    // an object is absent. The cast is unchecked and relies on the caller knowing the type.
    template <typename T = SNvCommObject>
    T* Find(const char* name, uint32_t kind = ENvCommKindAny) {
        SNvCommObject* o = nullptr;
        return FindObject(m_, name, kind, &o) == ENvOk ? static_cast<T*>(o) : nullptr;
    }
    // The kind is part of the lookup because an interface and a protocol may share a name, and the
    // cast is right for a protocol only.
    nvtest::SFakeProtocol* Protocol(const char* name) {
        return Find<nvtest::SFakeProtocol>(name, ENvCommKindProtocol);
    }
    // Protocol P with interface I, P bound to the keys given.
    void Pair(const char* protocol, const char* iface, std::initializer_list<uint32_t> keys) {
        // The interface is created before the protocol, which fixes their order in the object
        // list. Repeating a key in the list would take up a second slot of that key.
        Create(iface, "FAKE-INTERFACE");
        Create(protocol, "FAKE-PROTOCOL");
        ASSERT_EQ(NvCommAttachInterface(m_, protocol, iface), ENvOk);
        for (uint32_t k : keys) ASSERT_EQ(NvCommAttachProtocol(m_, k, protocol), ENvOk);
    }
    // The entries are stored without a check against the array's size, so longer lists have to be
    // filled by the test itself. Payload and time stay zero.
    static SNvCommMessageList List(std::initializer_list<uint16_t> keys) {
        SNvCommMessageList list{};
        for (uint16_t k : keys) list.messages[list.count++].key = k;
        return list;
    }
    static Events Sends() { return NvCommRecorder::Get().With("send "); }
};

// ---- Objects ---------------------------------------------------------------------------

TEST_F(CommMgrTest, ObjectNamesUpToThirtyTwoCharacters) {
    NvLogSinkCapture log;
    log.Install();
    struct Case {
        size_t length;
        NvStatus expected;
    } cases[] = {
        {1, ENvOk}, {31, ENvOk}, {32, ENvOk}, {33, ENvInvalidArgument}, {40, ENvInvalidArgument}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The letter depends on the length (1 gives 'b', 31 gives 'f', 32 gives 'g'), so the names
        // differ and none is refused as a duplicate.
        const std::string name(c.length, static_cast<char>('a' + c.length % 26));
        const uint32_t before = m_->objectCount;
        EXPECT_EQ(NvCommCreateObject(m_, name.c_str(), "DUMMY", nullptr), c.expected);
        // A refused name must leave the count alone; an accepted one raises it by one and is
        // stored without being cut, also at 32 characters.
        EXPECT_EQ(m_->objectCount, before + (c.expected == ENvOk ? 1u : 0u));
        if (c.expected == ENvOk) {
            ASSERT_NE(Find(name.c_str()), nullptr);
            EXPECT_STREQ(Find(name.c_str())->name, name.c_str());
        }
    }
    EXPECT_TRUE(log.Contains("Object name is > 32"));
}

TEST_F(CommMgrTest, CreationFailuresRegisterNothing) {
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvCommCreateObject(m_, "a", "NO-SUCH-TYPE", nullptr), ENvDataNotFound);
    // The context name is looked up during creation, and an unregistered one prevents the object.
    EXPECT_EQ(NvCommCreateObject(m_, "b", "DUMMY", "UNREGISTERED"), ENvDataNotFound);
    EXPECT_EQ(NvCommCreateObject(nullptr, "c", "DUMMY", nullptr), ENvNullPointer);
    EXPECT_EQ(NvCommCreateObject(m_, nullptr, "DUMMY", nullptr), ENvNullPointer);
    EXPECT_EQ(m_->objectCount, 0u);
    EXPECT_TRUE(log.Contains("Comm object \"a\" fail to created [Data not found:-9]"));

    int anything = 0;
    ASSERT_EQ(NvContextRegister("CTX", &anything), ENvOk);
    // The same object name works once its context exists, so the failed attempt above left nothing
    // behind under that name.
    EXPECT_EQ(NvCommCreateObject(m_, "b", "DUMMY", "CTX"), ENvOk);
    EXPECT_EQ(m_->objectCount, 1u);
}

TEST_F(CommMgrTest, TwentyObjectsAtMost) {
    for (int i = 0; i < 20; ++i) Create(("d" + std::to_string(i)).c_str(), "DUMMY");
    // The manager holds 20 objects, d0 to d19; the next is refused and cannot be found afterwards.
    EXPECT_EQ(NvCommCreateObject(m_, "d20", "DUMMY", nullptr), ENvOutOfBounds);
    EXPECT_EQ(m_->objectCount, 20u);
    EXPECT_EQ(Find("d20"), nullptr);
}

TEST_F(CommMgrTest, FindObjectByKind) {
    Create("SAME", "FAKE-INTERFACE");
    Create("SAME", "FAKE-PROTOCOL");
    SNvCommObject* o = nullptr;
    // Without a kind the first match wins, here the interface because it was created first.
    ASSERT_EQ(FindObject(m_, "SAME", ENvCommKindAny, &o), ENvOk);
    EXPECT_EQ(o->kind, ENvCommKindInterface);
    ASSERT_EQ(FindObject(m_, "SAME", ENvCommKindProtocol, &o), ENvOk);
    EXPECT_EQ(o->kind, ENvCommKindProtocol);
    EXPECT_STREQ(o->typeName, "FAKE-PROTOCOL");
    EXPECT_EQ(FindObject(m_, "OTHER", ENvCommKindAny, &o), ENvDataNotFound);
    EXPECT_EQ(FindObject(m_, nullptr, ENvCommKindAny, &o), ENvNullPointer);
}

TEST_F(CommMgrTest, AttachmentListsHoldFour) {
    Create("P", "FAKE-PROTOCOL");
    // The fifth attachment reports success but is recorded on neither side: the protocol stays at
    // 4 interfaces and I5 knows no protocol.
    for (const char* name : {"I1", "I2", "I3", "I4", "I5"}) {
        Create(name, "FAKE-INTERFACE");
        EXPECT_EQ(NvCommAttachInterface(m_, "P", name), ENvOk)
            << "a fifth attachment is ignored, not refused";
    }
    auto* p = Protocol("P");
    ASSERT_EQ(p->interfaceCount, 4u);
    EXPECT_STREQ(p->interfaces[3]->name, "I4");
    EXPECT_EQ(Find<SNvCommInterface>("I5")->protocolCount, 0u);
    EXPECT_EQ(Find<SNvCommInterface>("I1")->protocols[0], p);

    // Each failing call has to leave both lists as they were, so that a protocol and its
    // interfaces always refer to each other. The third one names existing objects in swapped
    // roles.
    EXPECT_EQ(NvCommAttachInterface(m_, "NOPE", "I1"), ENvGeneralFailure);
    EXPECT_EQ(NvCommAttachInterface(m_, "P", "NOPE"), ENvGeneralFailure);
    EXPECT_EQ(NvCommAttachInterface(m_, "I1", "P"), ENvGeneralFailure) << "kinds are checked";
    EXPECT_EQ(p->interfaceCount, 4u);
    EXPECT_EQ(Find<SNvCommInterface>("I1")->protocolCount, 1u);
}

// ---- Start and stop ---------------------------------------------------------------------

TEST_F(CommMgrTest, StartOpensInterfacesThenStartsProtocol) {
    Create("I1", "FAKE-INTERFACE");
    Create("I2", "FAKE-INTERFACE");
    Create("P", "FAKE-PROTOCOL");
    NvCommAttachInterface(m_, "P", "I1");
    NvCommAttachInterface(m_, "P", "I2");
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    // The interfaces open in the order of attachment and the protocol starts last, so it can use
    // them from its first moment.
    EXPECT_EQ(NvCommRecorder::Get().Events(), (Events{"open I1", "open I2", "start P"}));
    EXPECT_TRUE(NvCommObjectIsOpen(Find("P")));
    EXPECT_EQ(m_->running.load(), 1u);
}

TEST_F(CommMgrTest, ProtocolWithoutInterfacesIsNotStarted) {
    NvLogSinkCapture log;
    log.Install();
    Create("P", "FAKE-PROTOCOL");
    // The start as a whole still succeeds; the protocol that was passed over is noticeable by its
    // closed state and the log text.
    EXPECT_EQ(NvCommStart(m_), ENvOk);
    EXPECT_FALSE(NvCommObjectIsOpen(Find("P")));
    EXPECT_TRUE(NvCommRecorder::Get().With("start").empty());
    EXPECT_TRUE(log.Contains("Couldn't start protocol : Num of Interfaces = 0 !!"));
}

TEST_F(CommMgrTest, OnlyTheLastOpenDecidesTheStart) {
    // Both rows contain one failing open. When it is the last, its code is returned and the
    // protocol stays closed; when it is the first, the later success replaces it and the protocol
    // starts.
    struct Case {
        const char* protocol;
        int32_t first, last;
        bool started;
    } cases[] = {{"last-fails", 0, ENvDeviceOpen, false}, {"first-fails", ENvDeviceOpen, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // The manager lives on through the loop, so each case needs object names of its own.
        const std::string i1 = std::string(c.protocol) + "1", i2 = std::string(c.protocol) + "2";
        Create(i1.c_str(), "FAKE-INTERFACE");
        Create(i2.c_str(), "FAKE-INTERFACE");
        Create(c.protocol, "FAKE-PROTOCOL");
        NvCommAttachInterface(m_, c.protocol, i1.c_str());
        NvCommAttachInterface(m_, c.protocol, i2.c_str());
        Find<nvtest::SFakeInterface>(i1.c_str())->openResult = c.first;
        Find<nvtest::SFakeInterface>(i2.c_str())->openResult = c.last;
        EXPECT_EQ(StartProtocol(Protocol(c.protocol)), c.started ? ENvOk : ENvDeviceOpen);
        EXPECT_EQ(NvCommObjectIsOpen(Find(c.protocol)), c.started);
    }
}

TEST_F(CommMgrTest, StopStopsEveryProtocolAlsoReceiveOnly) {
    // OUT is bound to two keys and IN to none. A stop that walked the routes would reach OUT twice
    // and IN not at all.
    Pair("OUT", "I1", {ENvCommKeyNavResult, ENvCommKeySatInfoResult});
    Pair("IN", "I2", {});  // receives only: bound to no outgoing key
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    // Removes the records of the start, so that the list below contains the stop alone.
    NvCommRecorder::Get().Clear();
    ASSERT_EQ(NvCommStop(m_), ENvOk);
    EXPECT_EQ(NvCommRecorder::Get().Events(),
              (Events{"close I1", "stop OUT", "close I2", "stop IN"}))
        << "each protocol once, however many keys it is bound to";
    EXPECT_FALSE(NvCommObjectIsOpen(Find("IN")));
    EXPECT_FALSE(NvCommObjectIsOpen(Find("I2")));
    EXPECT_EQ(m_->running.load(), 0u);
}

TEST_F(CommMgrTest, BindingWhileRunningStartsTheProtocol) {
    Pair("P", "I", {});
    Pair("Q", "J", {});
    // Q cannot open its interface, yet starting the manager reports success. The failure shows up
    // again when Q is bound below.
    Find<nvtest::SFakeInterface>("J")->openResult = ENvDeviceOpen;
    ASSERT_EQ(NvCommStart(m_), ENvOk);
    NvCommRecorder::Get().Clear();
    // Binding a key to a protocol in a running manager runs the start sequence at once, without
    // another NvCommStart.
    EXPECT_EQ(NvCommAttachProtocol(m_, ENvCommKeyStatus, "P"), ENvOk);
    EXPECT_EQ(NvCommRecorder::Get().Events(), (Events{"open I", "start P"}));
    EXPECT_EQ(NvCommAttachProtocol(m_, ENvCommKeyStatus, "Q"), ENvDeviceOpen)
        << "the start's result";
    // P took slot 0 of this key, so Q is in slot 1. The binding is made before the start is tried
    // and is not taken back when that fails.
    EXPECT_EQ(m_->routes[ENvCommKeyStatus][1][0], Find("Q")) << "the binding stays";
}

TEST_F(CommMgrTest, DestroyCallsEveryTypesDestroy) {
    Pair("P", "I", {ENvCommKeyStatus});
    // Destroying takes the address of the pointer and clears it, so a second call sees null and
    // reports that. The recorder is not part of the manager and can still be read.
    ASSERT_EQ(NvCommDestroy(&m_), ENvOk);
    EXPECT_EQ(m_, nullptr);
    EXPECT_EQ(NvCommRecorder::Get().With("destroy"), (Events{"destroy I", "destroy P"}));
    EXPECT_EQ(NvCommDestroy(&m_), ENvNullPointer);
}

// ---- Outgoing routes ----------------------------------------------------------------------

TEST_F(CommMgrTest, BindingUsesFourSlotsPerKeyAndDirection) {
    NvLogSinkCapture log;
    log.Install();
    Pair("P", "I", {});
    // The first four calls fill the slots, all with the same protocol, as duplicates are not
    // detected. The fifth also returns success, but it is dropped with a log line.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(NvCommAttachProtocol(m_, ENvCommKeyStatus, "P"), ENvOk);
    EXPECT_TRUE(log.Contains("Cannot use more than 4 Protocols for message"));
    EXPECT_EQ(NvCommAttachProtocol(m_, kNvCommCommandRequest, "P"), ENvOk);
    // The indexes are key, slot and direction, with 0 for data and 1 for requests. Binding the
    // request form leaves the data side of the same key empty.
    EXPECT_EQ(m_->routes[ENvCommKeyCommand][0][1], Find("P"));
    EXPECT_EQ(m_->routes[ENvCommKeyCommand][0][0], nullptr);
    EXPECT_EQ(NvCommAttachProtocol(m_, ENvCommKeyStatus, "I"), ENvDataNotFound)
        << "an interface is no protocol";
    // Keys run from 1 to 31, so 32 is the first value past the route table.
    EXPECT_EQ(NvCommAttachProtocol(m_, 32, "P"), ENvOutOfBounds);
    EXPECT_EQ(NvCommAttachProtocol(m_, ENvCommKeyStatus, nullptr), ENvNullPointer);

    SNvCommMessageList list = List({ENvCommKeyStatus});
    EXPECT_EQ(NvCommMgrSend(m_, &list), ENvOk);
    EXPECT_EQ(Sends().size(), 4u) << "once per slot that holds the protocol";
}

TEST_F(CommMgrTest, SingleMessageGoesThroughEverySlot) {
    Pair("P1", "I1", {ENvCommKeyNavResult});
    Pair("P2", "I2", {ENvCommKeyNavResult});
    Pair("P3", "I3", {ENvCommKeyNavResult | kNvCommRequestBit});
    NvCommRecorder::Get().Clear();
    SNvCommMessageList list = List({ENvCommKeyNavResult});
    EXPECT_EQ(NvCommMgrSend(m_, &list), ENvOk);
    // P3 is bound to the request form of the key and so takes no part. Each slot is served
    // completely, from connect to disconnect, before the next one begins.
    EXPECT_EQ(NvCommRecorder::Get().Events(),
              (Events{"connect I1", "write I1 22;", "send P1 22", "disconnect I1", "connect I2",
                      "write I2 22;", "send P2 22", "disconnect I2"}));
}

TEST_F(CommMgrTest, SendReportsTheFirstFailure) {
    Pair("P1", "I1", {ENvCommKeyStatus});
    Pair("P2", "I2", {ENvCommKeyStatus, ENvCommKeyLog});
    // The first protocol fails and the second succeeds. P2 must still get its message, while the
    // result has to remain the earlier failure.
    Protocol("P1")->sendResult = ENvDataNotValid;
    NvCommRecorder::Get().Clear();
    SNvCommMessageList one = List({ENvCommKeyStatus});
    EXPECT_EQ(NvCommMgrSend(m_, &one), ENvDataNotValid) << "a later slot's success hides nothing";
    EXPECT_EQ(Sends(), (Events{"send P1 10", "send P2 10"}));
    EXPECT_TRUE(NvCommRecorder::Get().With("disconnect I1").empty())
        << "a failed send skips its disconnects";

    NvCommRecorder::Get().Clear();
    SNvCommMessageList two = List({ENvCommKeyStatus, ENvCommKeyLog});
    // Two messages take the grouped path, which has to follow the same rule: P1 gets key 10 and
    // fails, P2 still gets 10 and 12 in one call.
    EXPECT_EQ(NvCommMgrSend(m_, &two), ENvDataNotValid);
    EXPECT_EQ(Sends(), (Events{"send P1 10", "send P2 10,12"}));
}

TEST_F(CommMgrTest, GroupedSendCallsEachProtocolOnce) {
    Pair("P1", "I1", {ENvCommKeyNavResult, ENvCommKeySatInfoResult});
    Pair("P2", "I2", {ENvCommKeySatInfoResult});
    NvCommRecorder::Get().Clear();
    // Key 23 (satellite info) comes first and opens a group for P1 and one for P2. Key 22 joins
    // the group of P1, behind 23. Key 10 is bound to nothing here and is left out without an
    // error.
    SNvCommMessageList list =
        List({ENvCommKeySatInfoResult, ENvCommKeyNavResult, ENvCommKeyStatus});
    list.messages[0].payload = const_cast<char*>("sat");
    list.messages[0].time = SNvGpsTime{1600, 7, 9};
    EXPECT_EQ(NvCommMgrSend(m_, &list), ENvOk);
    EXPECT_EQ(Sends(), (Events{"send P1 23,22", "send P2 23"})) << "groups in order of first use";
}

TEST_F(CommMgrTest, GroupLimits) {
    Pair("P1", "I1", {});
    Pair("P2", "I2", {});
    // Keys 1 to 11 all lead to P1, and key 10 additionally to P2, so a list of eleven such keys
    // gives P1 one message more than the ten a group can hold.
    for (uint32_t k = 1; k <= 11; ++k) NvCommAttachProtocol(m_, k, "P1");
    NvCommAttachProtocol(m_, ENvCommKeyStatus, "P2");
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        NvStatus expected;
    } cases[] = {
        {"eleven for one protocol", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 11}, ENvOutOfBounds},
        {"eleven, key 10 also to P2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10}, ENvOutOfBounds},
        {"twelve messages", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 12}, ENvOutOfBounds},
        {"nothing bound", {12, 13}, ENvOk},
        {"key above 31", {22, 40}, ENvOutOfBounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NvCommRecorder::Get().Clear();
        SNvCommMessageList list{};
        // The count states the full number, 12 in one row, while the loop stores no more entries
        // than the array can take.
        list.count = static_cast<uint8_t>(c.keys.size());
        for (size_t i = 0; i < c.keys.size() && i < kNvCommMaxSendMessages; ++i)
            list.messages[i].key = c.keys[i];
        EXPECT_EQ(NvCommMgrSend(m_, &list), c.expected);
        // The limits have to be checked before the first group is sent, otherwise a refused list
        // would be delivered in part.
        EXPECT_TRUE(Sends().empty()) << "a refused list sends nothing";
    }
}

TEST_F(CommMgrTest, ElevenMessagesSpreadOverTwoProtocolsAreSent) {
    // The same number of messages passes here because the limit applies to each protocol: ten go
    // to P1 and one to P2.
    Pair("P1", "I1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11});
    Pair("P2", "I2", {ENvCommKeyStatus});
    NvCommRecorder::Get().Clear();
    SNvCommMessageList list = List({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, ENvCommKeyStatus});
    EXPECT_EQ(NvCommMgrSend(m_, &list), ENvOk);
    EXPECT_EQ(Sends(), (Events{"send P1 1,2,3,4,5,6,7,8,9,11", "send P2 10"}));
}

TEST_F(CommMgrTest, EmptyAndNullLists) {
    Pair("P", "I", {ENvCommKeyStatus});
    SNvCommMessageList empty{};
    // A list without messages succeeds and reaches no protocol, although a route exists.
    EXPECT_EQ(NvCommMgrSend(m_, &empty), ENvOk);
    EXPECT_EQ(NvCommMgrSend(m_, nullptr), ENvNullPointer);
    EXPECT_EQ(NvCommMgrSend(nullptr, &empty), ENvNullPointer);
    EXPECT_TRUE(Sends().empty());
}

// ---- Incoming handlers --------------------------------------------------------------------

TEST_F(CommMgrTest, HandlersPerProtocolOrForAll) {
    Pair("P1", "I1", {});
    Pair("P2", "I2", {});
    char user[] = "ctx";
    // A null protocol name means all protocols that exist at this moment, so both pairs have to be
    // made first.
    EXPECT_EQ(NvCommSetMsgHandler(m_, nullptr, kNvCommCommandRequest, RecordHandler, nullptr),
              ENvOk);
    EXPECT_EQ(NvCommSetMsgHandler(m_, "P2", ENvCommKeyTime, RecordHandler, nullptr), ENvOk);
    // The second pass: user data for every protocol, handlers kept.
    EXPECT_EQ(NvCommSetMsgHandler(m_, nullptr, kNvCommCommandRequest, nullptr, user), ENvOk);
    EXPECT_EQ(NvCommSetMsgHandler(m_, nullptr, 0, RecordHandler, nullptr), ENvDataNotFound)
        << "key 0 has no name";
    EXPECT_EQ(NvCommSetMsgHandler(m_, "NOPE", ENvCommKeyTime, RecordHandler, nullptr),
              ENvDataNotFound);

    char go[] = "GO";
    EXPECT_EQ(HandleMsg(Protocol("P1"), kNvCommCommandRequest, go), ENvOk);
    EXPECT_EQ(HandleMsg(Protocol("P2"), ENvCommKeyTime, go), ENvOk);
    EXPECT_EQ(HandleMsg(Protocol("P1"), ENvCommKeyTime, go), ENvNotSupported)
        << "registered on P2 only";
    EXPECT_EQ(NvCommRecorder::Get().With("handle"),
              (Events{"handle 32788 1 GO user=ctx", "handle 3 0 GO"}));
}

TEST_F(CommMgrTest, HandleMsgFailures) {
    NvLogSinkCapture log;
    log.Install();
    Pair("P", "I", {});
    NvCommSetMsgHandler(m_, "P", ENvCommKeyStatus, FailingHandler, nullptr);
    // The handler's own status reaches the caller unchanged, while a key without a handler is
    // answered as not supported and logged.
    EXPECT_EQ(HandleMsg(Protocol("P"), ENvCommKeyStatus, nullptr), ENvDataNotValid);
    EXPECT_EQ(HandleMsg(Protocol("P"), ENvCommKeyLog, nullptr), ENvNotSupported);
    EXPECT_TRUE(log.Contains("Message type 12 (Data) not supported"));
    EXPECT_EQ(HandleMsg(Protocol("P"), 32, nullptr), ENvNotSupported);
    EXPECT_TRUE(log.Contains("Invalid msg type 32"));
    // No handler is registered for this key, yet the answer is not "not supported": the missing
    // payload is detected first.
    EXPECT_EQ(HandleMsg(Protocol("P"), ENvCommKeyPropSet, nullptr), ENvInvalidArgument);
}

TEST_F(CommMgrTest, PropSetTriesTheProtocolsOwnPropertiesFirst) {
    Pair("P", "I", {});
    NvCommSetMsgHandler(m_, "P", ENvCommKeyPropSet, RecordHandler, nullptr);
    NvCommSetMsgHandler(m_, "P", kNvCommPropSetRequest, RecordHandler, nullptr);
    // The value is 7 in the first row and 9 afterwards. The first sets ECHO to 7. The second names
    // a property the protocol does not have. The third names ECHO but is a request, so 9 must not
    // be stored. ECHO therefore reads 7 throughout.
    struct Case {
        uint32_t key;
        const char* path;
        uint32_t echo;  // the protocol's ECHO afterwards
    } cases[] = {
        {ENvCommKeyPropSet, "ECHO", 7},         // local, and still passed on
        {ENvCommKeyPropSet, "CONFIG/MODE", 7},  // not local
        {kNvCommPropSetRequest, "ECHO", 7},     // requests are never tried locally
    };
    uint32_t value = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NvCommRecorder::Get().Clear();
        SNvVariant v{};
        v.type = ENvVariantU32;
        v.value.u32 = value;
        SNvPropertyData payload{c.path, &v};
        EXPECT_EQ(HandleMsg(Protocol("P"), c.key, &payload), ENvOk);
        EXPECT_EQ(Protocol("P")->echo, c.echo);
        // The handler is called once in each case, whether or not the protocol took the value
        // itself.
        EXPECT_EQ(NvCommRecorder::Get().With("handle").size(), 1u);
        value = 9;
    }
}

// ---- Configuration --------------------------------------------------------------------------

TEST_F(CommMgrTest, ConfigurationBuildsEveryTypeAndRoutesKeys) {
    // The IFILE interface is given a relative path, and PATH supplies the folder for it.
    char folder[] = "\\Logs\\";
    ASSERT_EQ(NvContextRegister("PATH", folder), ENvOk);
    ASSERT_EQ(Configure(R"(
<INTERFACE NAME="file" TYPE="IFILE">
  <PROPERTY NAME="RELATIVE-PATH" VALUE="nmea.txt"/>
  <PROPERTY NAME="FLUSH" VALUE="ON"/>
</INTERFACE>
<INTERFACE NAME="trace" TYPE="TRACE"><PROPERTY NAME="BUFFER-SIZE" VALUE="256"/></INTERFACE>
<INTERFACE NAME="retail" TYPE="RETAIL"/>
<INTERFACE NAME="log" TYPE="LOG"><PROPERTY NAME="LEVEL" VALUE="7"/></INTERFACE>
<INTERFACE NAME="dummy" TYPE="DUMMY"/>
<INTERFACE NAME="host" TYPE="CALLBACK"/>
<INTERFACE NAME="fake" TYPE="FAKE-INTERFACE"><PROPERTY NAME="OPEN-RESULT" VALUE="-2"/></INTERFACE>
<PROTOCOL NAME="nmea" TYPE="FAKE-PROTOCOL" INTERFACE="fake" INTERFACE2="file" INTERFACE3="trace" INTERFACE4="host">
  <PROPERTY NAME="SEND-RESULT" VALUE="5"/>
</PROTOCOL>
<PROTOCOL NAME="bin" TYPE="FAKE-PROTOCOL" INTERFACE="dummy"/>
<MESSAGE NAME="NAV-RESULT" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="COMMAND" PROTOCOL="nmea" TYPE="REQUEST" DIRECTION="INCOMING" HANDLER="RECORD"/>
<MESSAGE NAME="STATUS" PROTOCOL="bin" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="TIME" TYPE="REQUEST" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    // Seven interfaces and two protocols, kept in the order of their elements, which the list of
    // types below relies on.
    ASSERT_EQ(m_->objectCount, 9u);
    const char* types[] = {"IFILE",    "TRACE",          "RETAIL",        "LOG",          "DUMMY",
                           "CALLBACK", "FAKE-INTERFACE", "FAKE-PROTOCOL", "FAKE-PROTOCOL"};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_STREQ(m_->objects[i]->typeName, types[i]) << i;

    SNvVariant v{};
    ASSERT_EQ(NvPropertyGetByPath(Find("file")->properties, "RELATIVE-PATH", &v, Find("file"), 0),
              ENvOk);
    EXPECT_STREQ(v.value.text, "nmea.txt");
    ASSERT_EQ(NvPropertyGetByPath(Find("file")->properties, "FLUSH", &v, Find("file"), 0), ENvOk);
    EXPECT_EQ(v.value.b, 1u);
    ASSERT_EQ(NvPropertyGetByPath(Find("trace")->properties, "BUFFER-SIZE", &v, Find("trace"), 0),
              ENvOk);
    EXPECT_EQ(v.value.u32, 256u);
    // Properties of the fake types arrive as numbers with their sign: -2 is read into the open
    // result.
    EXPECT_EQ(Find<nvtest::SFakeInterface>("fake")->openResult, -2);
    EXPECT_EQ(Protocol("nmea")->sendResult, 5);

    auto* nmea = Protocol("nmea");
    // INTERFACE and INTERFACE2 to INTERFACE4 fill the four attachment places in that order, which
    // is also the order in which they are opened.
    ASSERT_EQ(nmea->interfaceCount, 4u);
    EXPECT_STREQ(nmea->interfaces[0]->name, "fake");
    EXPECT_STREQ(nmea->interfaces[3]->name, "host");
    // OUTGOING fills a route and INCOMING a handler. The pairs of checks here look at both sides
    // of each message, so that a direction applied to the wrong side is noticed.
    EXPECT_EQ(m_->routes[ENvCommKeyNavResult][0][0], nmea);
    EXPECT_EQ(m_->routes[ENvCommKeyCommand][0][1], nullptr) << "INCOMING binds no route";
    EXPECT_EQ(nmea->handlers[ENvCommKeyCommand][1], RecordHandler);
    EXPECT_EQ(nmea->handlers[ENvCommKeyNavResult][0], nullptr) << "OUTGOING registers no handler";
    auto* bin = Protocol("bin");
    EXPECT_EQ(m_->routes[ENvCommKeyStatus][0][0], bin) << "no DIRECTION: both sides";
    EXPECT_EQ(bin->handlers[ENvCommKeyStatus][0], RecordHandler);
    // The TIME message names no protocol and stands after both PROTOCOL elements, so its handler
    // is set on nmea as well as on bin.
    EXPECT_EQ(bin->handlers[ENvCommKeyTime][1], RecordHandler) << "no PROTOCOL: every protocol";
    EXPECT_EQ(nmea->handlers[ENvCommKeyTime][1], RecordHandler);
}

TEST_F(CommMgrTest, MessageElementsThatChangeNothing) {
    Pair("P", "I", {});
    NvLogSinkCapture log;
    log.Install();
    // Each element has one fault: an unknown key, an unknown TYPE, no TYPE, an unknown protocol,
    // an unknown handler. The first four give no DIRECTION and could change both the route and the
    // handler, so both are checked.
    const char* elements[] = {
        R"(<MESSAGE NAME="NO-SUCH-KEY" PROTOCOL="P" TYPE="DATA" HANDLER="RECORD"/>)",
        R"(<MESSAGE NAME="STATUS" PROTOCOL="P" TYPE="BOTH" HANDLER="RECORD"/>)",
        R"(<MESSAGE NAME="STATUS" PROTOCOL="P" HANDLER="RECORD"/>)",
        R"(<MESSAGE NAME="STATUS" PROTOCOL="NOPE" TYPE="DATA" HANDLER="RECORD"/>)",
        R"(<MESSAGE NAME="STATUS" PROTOCOL="P" TYPE="DATA" DIRECTION="INCOMING" HANDLER="NO-SUCH"/>)",
    };
    for (const char* element : elements) {
        SCOPED_TRACE(element);
        EXPECT_EQ(Configure(element), ENvOk) << "MESSAGE failures never end the read";
        EXPECT_EQ(m_->routes[ENvCommKeyStatus][0][0], nullptr);
        EXPECT_EQ(Protocol("P")->handlers[ENvCommKeyStatus][0], nullptr);
    }
}

TEST_F(CommMgrTest, FailedInterfaceEndsTheReadFailedProtocolIsSkipped) {
    EXPECT_EQ(Configure(R"(<INTERFACE NAME="ok" TYPE="FAKE-INTERFACE"/>
<PROTOCOL NAME="gone" TYPE="NO-SUCH-PROTOCOL" INTERFACE="ok"><PROPERTY NAME="SEND-RESULT" VALUE="3"/></PROTOCOL>
<PROTOCOL NAME="p" TYPE="FAKE-PROTOCOL" INTERFACE="missing" INTERFACE2="ok"><PROPERTY NAME="ECHO" VALUE="4"/></PROTOCOL>
)"),
              ENvOk);
    // The interface "ok" and the protocol "p" exist. The PROPERTY inside the skipped protocol must
    // be passed over with it, as there is no object that it could be applied to.
    EXPECT_EQ(m_->objectCount, 2u);
    EXPECT_EQ(Protocol("p")->echo, 4u) << "properties apply although one attachment failed";
    // The unknown first interface leaves no gap: "ok", named second, is the one attachment.
    EXPECT_EQ(Protocol("p")->interfaceCount, 1u);

    // A failing INTERFACE is handled more strictly than a failing PROTOCOL: its status is returned
    // and the elements after it are not read.
    EXPECT_EQ(Configure(R"(<INTERFACE NAME="x" TYPE="DUMMY" CONTEXT="NOT-REGISTERED"/>
<INTERFACE NAME="after" TYPE="DUMMY"/>
)"),
              ENvDataNotFound);
    EXPECT_EQ(Find("x"), nullptr);
    EXPECT_EQ(Find("after"), nullptr) << "the read ends at the failed INTERFACE";
}

// A second protocol of a name would get the handler of a MESSAGE without
// PROTOCOL too, a binding that a saved configuration cannot name.
TEST_F(CommMgrTest, SecondObjectOfANameAndKindIsRefused) {
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(Configure(R"(<INTERFACE NAME="i" TYPE="FAKE-INTERFACE"/>
<PROTOCOL NAME="p" TYPE="FAKE-PROTOCOL" INTERFACE="i"/>
<PROTOCOL NAME="p" TYPE="FAKE-PROTOCOL" INTERFACE="i"/>
<MESSAGE NAME="COMMAND" TYPE="REQUEST" DIRECTION="INCOMING" HANDLER="RECORD"/>
)"),
              ENvOk);
    // The repeated protocol is skipped and the read continues, so the MESSAGE that follows still
    // sets the handler on the first "p".
    EXPECT_EQ(m_->objectCount, 2u);
    EXPECT_TRUE(log.Contains("Comm object \"p\" already exists"));
    EXPECT_EQ(Protocol("p")->handlers[ENvCommKeyCommand][1], RecordHandler);

    // The type differs from that of the existing "i", but both are interfaces. Name and kind
    // decide, not the type.
    EXPECT_EQ(NvCommCreateObject(m_, "i", "DUMMY", nullptr), ENvInvalidName)
        << "an interface of the name exists";
    EXPECT_EQ(NvCommCreateObject(m_, "p", "FAKE-PROTOCOL", nullptr), ENvInvalidName);
    EXPECT_EQ(m_->objectCount, 2u);
    EXPECT_EQ(NvCommCreateObject(m_, "i", "FAKE-PROTOCOL", nullptr), ENvOk)
        << "kinds are found apart";
}

TEST_F(CommMgrTest, WrittenConfigurationReadsBackTheSame) {
    char pattern[] = "/tmp/nvcommxml-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The fixture sets no device root, so this test sets its own for the file and resets it at the
    // end.
    ASSERT_EQ(NvOsDeviceRootSet(pattern), ENvOk);
    const std::string comm =
        R"(<INTERFACE NAME="out" TYPE="FAKE-INTERFACE"><PROPERTY NAME="OPEN-RESULT" VALUE="-2"/></INTERFACE>
<INTERFACE NAME="log &amp; file" TYPE="IFILE"><PROPERTY NAME="RELATIVE-PATH" VALUE="n.txt"/></INTERFACE>
<INTERFACE NAME="dummy" TYPE="DUMMY"/>
<PROTOCOL NAME="p" TYPE="FAKE-PROTOCOL" INTERFACE="out" INTERFACE2="dummy"><PROPERTY NAME="ECHO" VALUE="3"/></PROTOCOL>
<MESSAGE NAME="NAV-RESULT" PROTOCOL="p" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="COMMAND" PROTOCOL="p" TYPE="REQUEST" DIRECTION="INCOMING" HANDLER="RECORD"/>
)";
    ASSERT_EQ(Configure(comm), ENvOk);
    NvFile file = 0;
    ASSERT_EQ(NvFileOpen("\\comm.xml", &file, NV_FILE_TEXT, NV_FILE_WRITE), ENvOk);
    // The writer takes the address of a context pointer, so the manager is first stored in a
    // variable of that type.
    void* context = m_;
    EXPECT_EQ(NvXmlWriteNode(&NvCommMgrXmlCommNode[0], file, 1, &context, nullptr), ENvOk);
    // Closing writes out the buffered text, which the stream below then reads through the ordinary
    // file system.
    ASSERT_EQ(NvFileClose(&file), ENvOk);
    std::ifstream in(std::string(pattern) + "/comm.xml");
    std::stringstream text;
    text << in.rdbuf();
    // Properties are saved with their current values even if the configuration did not set them,
    // such as SLEEPTIME 1000. The ampersand in the name is escaped again. COMMAND, key 20, comes
    // before NAV-RESULT, key 22, although they were read in the opposite order.
    EXPECT_EQ(text.str(), R"(	<COMM>
		<INTERFACE NAME="out" TYPE="FAKE-INTERFACE">
			<PROPERTY NAME="OPEN-RESULT" VALUE="-2"/>
		</INTERFACE>
		<INTERFACE NAME="log &amp; file" TYPE="IFILE">
			<PROPERTY NAME="FULL-PATH" VALUE=""/>
			<PROPERTY NAME="RELATIVE-PATH" VALUE="n.txt"/>
			<PROPERTY NAME="SLEEPTIME" VALUE="1000"/>
			<PROPERTY NAME="FILEACCESS" VALUE="Append"/>
			<PROPERTY NAME="FLUSH" VALUE="FALSE"/>
		</INTERFACE>
		<INTERFACE NAME="dummy" TYPE="DUMMY"/>
		<PROTOCOL NAME="p" TYPE="FAKE-PROTOCOL" INTERFACE="out" INTERFACE2="dummy">
			<PROPERTY NAME="SEND-RESULT" VALUE="0"/>
			<PROPERTY NAME="ECHO" VALUE="3"/>
		</PROTOCOL>
		<MESSAGE NAME="COMMAND" PROTOCOL="p" TYPE="REQUEST" DIRECTION="INCOMING" HANDLER="RECORD"/>
		<MESSAGE NAME="NAV-RESULT" PROTOCOL="p" TYPE="DATA" DIRECTION="OUTGOING"/>
	</COMM>
)");

    // The saved text builds the same objects, links and routes.
    SNvCommManager* again = nullptr;
    ASSERT_EQ(NvCommCreate(&again, kHandlers), ENvOk);
    // The saved text starts at COMM, while the parser's table starts at the root element, so the
    // root is put around it.
    std::string saved = "<NORVELANT>" + text.str() + "</NORVELANT>";
    // The parser is given a writable, NUL-terminated buffer; the vector provides the memory and
    // the added byte the end.
    std::vector<char> buffer(saved.begin(), saved.end());
    buffer.push_back('\0');
    ASSERT_EQ(NvXmlParseText(buffer.data(), nvtest::kCommConfigRoot, again, nullptr), ENvOk);
    ASSERT_EQ(again->objectCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(again->objects[i]->name, m_->objects[i]->name);
        EXPECT_STREQ(again->objects[i]->typeName, m_->objects[i]->typeName);
    }
    // The three interfaces were saved first, which makes the protocol the object with index 3 and
    // the cast valid.
    auto* p = static_cast<nvtest::SFakeProtocol*>(again->objects[3]);
    EXPECT_EQ(p->echo, 3u);
    ASSERT_EQ(p->interfaceCount, 2u);
    EXPECT_STREQ(p->interfaces[1]->name, "dummy");
    EXPECT_EQ(again->routes[ENvCommKeyNavResult][0][0], p);
    EXPECT_EQ(p->handlers[ENvCommKeyCommand][1], RecordHandler);
    // The second manager is not known to TearDown and has to be destroyed here.
    EXPECT_EQ(NvCommDestroy(&again), ENvOk);
    NvOsDeviceRootSet(nullptr);
    std::filesystem::remove_all(pattern);
}

TEST(CommMessageKeys, TableNamesEveryKeyOnce) {
    uint32_t count = 0;
    ASSERT_EQ(NvLookupCount(ENvCommMessageKeyTable, &count), ENvOk);
    EXPECT_EQ(count, 31u);
    // One place for each value from 0 to 31, so a key is its own index. With 31 entries, values
    // limited to 1 to 31 and no repetition, each key has exactly one name.
    bool seen[32] = {};
    for (const SNvLookupEntry* e = ENvCommMessageKeyTable; e->name != nullptr; ++e) {
        ASSERT_GE(e->value, 1u);
        ASSERT_LE(e->value, 31u);
        EXPECT_FALSE(seen[e->value]) << e->name;
        seen[e->value] = true;
        // The name lookup has to ignore the request bit: both forms of a key share one name.
        EXPECT_STREQ(NvCommMessageKeyName(e->value | kNvCommRequestBit), e->name);
    }
    EXPECT_STREQ(NvCommMessageKeyName(ENvCommKeyXlog), "XLOG");
    EXPECT_EQ(NvCommMessageKeyName(0), nullptr);
}

TEST(CommTypeTable, NamesAreUniqueAndDescriptorsConsistent) {
    for (const SNvCommTypeEntry* a = NvCommTypeTable; a->name != nullptr; ++a) {
        SCOPED_TRACE(a->name);
        // Comparing the two null tests for inequality demands that one of the pointers is set and
        // the other is not.
        EXPECT_NE(a->interfaceType == nullptr, a->protocolType == nullptr)
            << "exactly one descriptor";
        if (a->interfaceType) {
            EXPECT_EQ(a->interfaceType->kind, ENvCommKindInterface);
        }
        if (a->protocolType) {
            EXPECT_EQ(a->protocolType->kind, ENvCommKindProtocol);
        }
        // Starting behind the current entry compares each pair once. Names have to be unique over
        // both kinds because one table serves interfaces and protocols.
        for (const SNvCommTypeEntry* b = a + 1; b->name != nullptr; ++b)
            EXPECT_STRNE(a->name, b->name);
    }
}

}  // namespace
