// The truth of a recording: "seconds, latitude, longitude, height" rows
// (seconds from the first sample; WGS-84 degrees and metres above the
// ellipsoid), one row for a static receiver, many for a moving one. gpssim-sky
// writes it beside its recordings; the recording report, navreport and the
// tests read it here, one strict reader: blank lines and lines starting
// with '#' are passed over, every other line is four finite decimal numbers
// in range, the seconds rising, and the last line ends with its line end
// (without it the file was cut). Anything else is refused with the file, the
// line and the field.
//
//   std::vector<iq1conv::TruthRow> rows;
//   if (!iq1conv::ReadTruthFile("circle-dynamic-60s.truth.csv", &rows, &error)) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace iq1conv {

struct TruthRow {
    double seconds = 0;  // from the recording's first sample, 0 to 1e7
    double latitudeDeg = 0, longitudeDeg = 0;
    double heightM = 0;  // -100000 to 100000
};

// The truth file beside a recording: its stem with ".truth.csv" (beside the
// file a link leads to: toolfiles::SidecarToRead).
std::string TruthPath(const std::string& recording);

// The rows of text; false with why ("line 3: latitude \"4x.5\" is not a
// number") when a line is damaged or no row is there.
bool ReadTruthText(std::string_view text, std::vector<TruthRow>* rows, std::string* why);
// The same for a file (a regular one, at most 64 MB); why names it.
bool ReadTruthFile(const std::string& path, std::vector<TruthRow>* rows, std::string* why);

}  // namespace iq1conv
