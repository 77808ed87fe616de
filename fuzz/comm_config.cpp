// The COMM section on any text: read, written back, read again; the second
// read must build the same objects as the first.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommSupport.h"
#include "FuzzSupport.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvFile.h"
#include "NvLog.h"
#include "NvXmlParser.h"
#include "support/NvCommFakes.h"

namespace {

std::string Write(SNvCommManager* m) {
    NvFile file = 0;
    if (NvFileOpen("\\comm.xml", &file, NV_FILE_TEXT, NV_FILE_WRITE) < 0)
        nvfuzz::Fail("open comm.xml");
    void* context = m;
    NvXmlWriteNode(&NvCommMgrXmlCommNode[0], file, 1, &context, nullptr);
    NvFileClose(&file);
    std::ifstream in(nvfuzz::DeviceRoot() / "comm.xml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each kind's objects in order: lookups always name the kind, and a written
// COMM lists the interfaces first, so an interface made by a later element
// moves ahead of the protocols.
std::string Objects(const SNvCommManager* m) {
    std::string out;
    for (const uint32_t kind : {ENvCommKindInterface, ENvCommKindProtocol}) {
        for (uint32_t i = 0; i < m->objectCount; ++i) {
            if (m->objects[i]->kind == kind)
                out += std::string(m->objects[i]->name) + "/" + m->objects[i]->typeName + ";";
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NvLogSetLevel(0);
    nvfuzz::DeviceRoot();
    static nvtest::NvCommFakes fakes;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NvContextTestReset();
    const std::string comm(reinterpret_cast<const char*>(data), size);
    SNvCommManager* first = nullptr;
    if (NvCommCreate(&first, nvfuzz::kCommHandlers) < 0) nvfuzz::Fail("create");
    if (nvfuzz::ReadComm(first, "<NORVELANT><COMM>" + comm.substr(0, comm.find('\0')) +
                                    "</COMM></NORVELANT>") >= 0) {
        const std::string saved = Write(first);
        SNvCommManager* second = nullptr;
        if (NvCommCreate(&second, nvfuzz::kCommHandlers) < 0) nvfuzz::Fail("create");
        NV_FUZZ_CHECK(nvfuzz::ReadComm(second, "<NORVELANT>" + saved + "</NORVELANT>") >= 0);
        NV_FUZZ_CHECK(Objects(first) == Objects(second));
        NV_FUZZ_CHECK(Write(second) == saved);
        NvCommDestroy(&second);
    }
    NvCommDestroy(&first);
    return 0;
}
