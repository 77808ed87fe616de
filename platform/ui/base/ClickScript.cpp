/*
 * Turns the text of a click script into a list of clicks, cutting it at commas, then at "@" and
 * "/", and passing every number through one strict digit parser. The first malformed part rejects
 * the whole text.
 */
#include "ClickScript.h"

namespace nvui {

namespace {

// A decimal number of 1 to 6 digits within [low, high].
std::optional<int> Number(std::string_view text, int low, int high) {
    // Six digits are enough for 600000 and keep value far from overflow. Leading zeros count as
    // digits.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<ScriptedClick>> ParseClickScript(std::string_view text) {
    std::vector<ScriptedClick> clicks;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Without this check "5@0," would pass as one click, because the empty rest ends the loop.
        if (comma != std::string_view::npos && text.empty())
            return std::nullopt;  // a trailing comma
        const size_t at = item.find('@');
        if (at == std::string_view::npos) return std::nullopt;
        ScriptedClick click;
        const std::optional<int> ms = Number(item.substr(at + 1), 0, 600000);
        if (!ms) return std::nullopt;
        click.atMs = *ms;
        std::string_view path = item.substr(0, at);
        // "129/1000" yields 129, then 1000. An empty part, as in "129//5", fails in Number.
        for (;;) {
            const size_t slash = path.find('/');
            const std::optional<int> id = Number(path.substr(0, slash), 1, 65535);
            if (!id) return std::nullopt;
            click.path.push_back(*id);
            if (slash == std::string_view::npos) break;
            path = path.substr(slash + 1);
        }
        clicks.push_back(std::move(click));
    }
    if (clicks.empty()) return std::nullopt;
    return clicks;
}

}  // namespace nvui
