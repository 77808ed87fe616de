#include "FileFilter.h"

namespace nvui {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t bar = text.find('|');
        const std::string_view field = text.substr(0, bar);
        if (field.empty()) break;
        fields.push_back(field);
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    std::vector<FileFilter> filters;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        FileFilter filter{std::string(fields[i]), {}};
        std::string_view list = fields[i + 1];
        for (;;) {
            const size_t semi = list.find(';');
            const std::string_view pattern = Trim(list.substr(0, semi));
            if (!pattern.empty()) filter.patterns.emplace_back(pattern);
            if (semi == std::string_view::npos) break;
            list.remove_prefix(semi + 1);
        }
        if (!filter.patterns.empty()) filters.push_back(std::move(filter));
    }
    return filters;
}

std::string HostPattern(std::string_view pattern) {
    return pattern == "*.*" ? "*" : std::string(pattern);
}

}  // namespace nvui
