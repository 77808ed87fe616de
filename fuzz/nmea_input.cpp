// Bytes from any writer on the port into a running NMEA protocol of a real
// communication manager; everything the protocol writes back must be whole,
// checksummed sentences (or the banner).
#include <cstdio>
#include <cstring>
#include <string>

#include "CommSupport.h"
#include "FuzzSupport.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvLog.h"
#include "NvXmlParser.h"
#include "support/NvCommFakes.h"

namespace {

const char kConfig[] = R"(<NORVELANT><COMM>
<INTERFACE NAME="port" TYPE="FAKE-INTERFACE"/>
<PROTOCOL NAME="nmea" TYPE="NMEA" INTERFACE="port"/>
<MESSAGE NAME="STATUS" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="PROP-GET" PROTOCOL="nmea" TYPE="DATA" DIRECTION="OUTGOING"/>
<MESSAGE NAME="PROP-SET" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="PROP-GET" PROTOCOL="nmea" TYPE="REQUEST" HANDLER="RECORD"/>
<MESSAGE NAME="COMMAND" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="EPHEMERIS" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="TIME" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
<MESSAGE NAME="POSITION" PROTOCOL="nmea" TYPE="DATA" HANDLER="RECORD"/>
</COMM></NORVELANT>)";

// "$...*hh\r\n" with the right checksum, or the version banner.
bool ValidSentence(const std::string& s) {
    if (s.rfind("\r\n", 0) == 0) return true;  // banner
    if (s.size() < 6 || s[0] != '$' || s.compare(s.size() - 2, 2, "\r\n") != 0) return false;
    const size_t star = s.size() - 5;
    if (s[star] != '*') return false;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) {
        if (s[i] == '\r' || s[i] == '\n' || s[i] == '$') return false;
        sum ^= static_cast<uint8_t>(s[i]);
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return s.compare(star + 1, 2, hex) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NvLogSetLevel(0);
    static nvtest::NvCommFakes fakes;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NvContextTestReset();
    nvtest::NvCommRecorder::Get().Clear();
    SNvCommManager* m = nullptr;
    if (NvCommCreate(&m, nvfuzz::kCommHandlers) < 0) nvfuzz::Fail("create");
    if (nvfuzz::ReadComm(m, kConfig) < 0 || NvCommStart(m) < 0) nvfuzz::Fail("configure");
    SNvCommObject* port = nullptr;
    if (FindObject(m, "port", ENvCommKindInterface, &port) < 0) nvfuzz::Fail("find");
    // Deliver in the pieces a reader would see: the first byte sets the piece size.
    const size_t piece = size ? 1 + data[0] % 64 : 1;
    for (size_t at = size ? 1 : 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        NvCommReceiverDeliver(static_cast<SNvCommInterface*>(port), data + at,
                              static_cast<uint32_t>(n));
    }
    for (const std::string& w : nvtest::NvCommRecorder::Get().With("write port ")) {
        const std::string sentence = w.substr(std::strlen("write port "));
        if (!ValidSentence(sentence)) {
            std::fprintf(stderr, "not a sentence: %s\n", sentence.c_str());
            nvfuzz::Fail("answer is a sentence");
        }
    }
    NvCommStop(m);
    NvCommDestroy(&m);
    return 0;
}
