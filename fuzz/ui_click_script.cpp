// The clicks a test scripts for a program with a window (NV_UI_CLICKS): any
// text. A script accepted holds ids and times within their ranges and is
// the text it came from.
#include <string>

#include "ClickScript.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto clicks = nvui::ParseClickScript(text);
    if (!clicks) return 0;
    NV_FUZZ_CHECK(!clicks->empty());
    std::string again;
    for (const nvui::ScriptedClick& click : *clicks) {
        NV_FUZZ_CHECK(!click.path.empty() && click.atMs >= 0 && click.atMs <= 600000);
        std::string path;
        for (int id : click.path) {
            NV_FUZZ_CHECK(id >= 1 && id <= 65535);
            path += (path.empty() ? "" : "/") + std::to_string(id);
        }
        again += (again.empty() ? "" : ",") + path + "@" + std::to_string(click.atMs);
    }
    // Leading zeros are the one difference a script may have from its reading.
    const auto reread = nvui::ParseClickScript(again);
    NV_FUZZ_CHECK(reread && reread->size() == clicks->size());
    for (size_t i = 0; i < clicks->size(); ++i)
        NV_FUZZ_CHECK((*reread)[i].path == (*clicks)[i].path &&
                      (*reread)[i].atMs == (*clicks)[i].atMs);
    return 0;
}
