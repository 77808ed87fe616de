/*
 * Reads position rows from comma-separated text and stops at the first line that breaks the
 * format. The file reader loads the bytes under a size limit and hands them to the text reader,
 * which splits lines and fields, parses and range-checks the numbers and tests the time order.
 * Rows gather in a local vector that replaces the caller's only once the whole text has passed.
 */
#include "TruthFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "InputFile.h"
#include "OutputFile.h"

namespace iq1conv {

namespace {

// Cuts spaces and tabs from both ends; text made of nothing else gives an empty string.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last + 1 - first));
}

// A decimal number, whole text, finite: no hex, "nan" or "inf", which
// strtod would also take.
bool Decimal(const std::string& text, double* value) {
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // The end test refuses text that is a number only at its start, such as "1.2.3", where strtod
    // stops after "1.2". The finite test refuses "1e999", which overflows to infinity.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

std::string TruthPath(const std::string& recording) {
    const size_t slash = recording.rfind('/');
    const size_t dot = recording.rfind('.');
    // Only a dot in the last path part counts: "a.d/rec" has no extension and gives
    // "a.d/rec.truth.csv". A dot right after the slash starts a hidden name and is not one either.
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return toolfiles::SidecarToRead(
        recording, (hasExtension ? recording.substr(0, dot) : recording) + ".truth.csv");
}

bool ReadTruthText(std::string_view text, std::vector<TruthRow>* rows, std::string* why) {
    struct Field {
        const char* name;
        double lo, hi;
    };
    // The order matches the columns and the values array below, which share the index. Both bounds
    // are allowed values.
    static const Field kFields[4] = {{"seconds", 0, 1e7},
                                     {"latitude", -90, 90},
                                     {"longitude", -180, 180},
                                     {"height", -100000, 100000}};
    std::vector<std::string_view> lines;
    if (!toolfiles::SplitTextLines(text, &lines, why)) return false;
    std::vector<TruthRow> out;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::string where = "line " + std::to_string(index + 1) + ": ";
        const std::string trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // Starting with one part keeps empty fields in the count: "1,2,,4" splits into four, so
        // the message names the missing longitude, not a wrong number of fields.
        std::vector<std::string> parts(1);
        for (char c : line) {
            if (c == ',')
                parts.emplace_back();
            else
                parts.back() += c;
        }
        if (parts.size() != 4) {
            *why = where + std::to_string(parts.size()) +
                   " fields, not the 4 of \"seconds, latitude, longitude, height\"" +
                   (parts.size() > 4 ? " (a decimal comma?)" : "");
            return false;
        }
        TruthRow r;
        // Pointers into r, so each parsed number lands directly in its member.
        double* values[4] = {&r.seconds, &r.latitudeDeg, &r.longitudeDeg, &r.heightM};
        for (int i = 0; i < 4; ++i) {
            const std::string field = Trimmed(parts[size_t(i)]);
            if (field.empty()) {
                *why = where + kFields[i].name + " is missing";
                return false;
            }
            if (!Decimal(field, values[i])) {
                *why = where + kFields[i].name + " \"" + field + "\" is not a number";
                return false;
            }
            if (*values[i] < kFields[i].lo || *values[i] > kFields[i].hi) {
                char range[64];
                std::snprintf(range, sizeof range, "%g to %g", kFields[i].lo, kFields[i].hi);
                *why = where + kFields[i].name + " " + field + " lies outside " + range;
                return false;
            }
        }
        // An equal time is refused as well as an earlier one. The first row has nothing before it
        // to compare with.
        if (!out.empty() && !(r.seconds > out.back().seconds)) {
            *why = where + "seconds " + Trimmed(parts[0]) + " does not follow the row before (" +
                   std::to_string(out.back().seconds) + "): rows rise in time, each once";
            return false;
        }
        out.push_back(r);
    }
    if (out.empty()) {
        *why = "no truth row (\"seconds, latitude, longitude, height\")";
        return false;
    }
    *rows = std::move(out);
    return true;
}

bool ReadTruthFile(const std::string& path, std::vector<TruthRow>* rows, std::string* why) {
    std::string bytes;
    // A failure here returns the loader's own message; the path is put in front only of the
    // parser's messages, which know just the line.
    if (!toolfiles::ReadWholeFile(path, size_t(64) << 20, &bytes, why)) return false;
    if (!ReadTruthText(bytes, rows, why)) {
        *why = path + ": " + *why;
        return false;
    }
    return true;
}

}  // namespace iq1conv
