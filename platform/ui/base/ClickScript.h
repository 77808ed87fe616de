// Clicks scripted for a test that runs a program with a window as a process
// (NV_UI_CLICKS), as NV_UI_ANSWER scripts its message boxes:
//
//   NV_UI_CLICKS="129/1000@500,129/1002@1500"
//
// clicks control 1000 inside control 129 half a second after the program's
// event loop starts, then control 1002 inside 129 a second later. Ids are those of
// SetControlId (1..65535); times are milliseconds (at most 600000).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace nvui {

struct ScriptedClick {
    std::vector<int> path;  // control ids, outermost first
    int atMs = 0;
};

// The clicks in the order given; nullopt for text that is not such a list.
std::optional<std::vector<ScriptedClick>> ParseClickScript(std::string_view text);

}  // namespace nvui
