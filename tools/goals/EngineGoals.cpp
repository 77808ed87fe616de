/*
 * Picks the first-fix limit a start is held to and prints the goals as wrapped text.
 * FirstFixLimitS and TableLines work on the Goals they are handed, such as the shared one from
 * Table. The rows in TableLines say in words what the switch in FirstFixLimitS decides, so a
 * changed rule must be changed in both. Names and enumerators are translated both ways through
 * kStarts, while the rows spell their labels out again.
 */
#include "EngineGoals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace enginegoals {

namespace {

struct Named {
    Start start;
    const char* name;
};
// An enumerator without a row here is named "?" by StartName and cannot be read back by
// StartFromName.
constexpr Named kStarts[] = {
    {Start::Aided, "aided"},
    {Start::Autonomous, "autonomous"},
    {Start::Hot, "hot"},
    {Start::AutoAided, "auto-aided"},
    {Start::AutoHot, "auto-hot"},
    {Start::NextHot, "next-hot"},
    {Start::MidAided, "mid-aided"},
};

// All four figures are passed on and printf ignores those the format does not use. A row with
// five, as the aided one, joins two calls. Text beyond 255 characters would be cut.
std::string Text(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace

const char* StartName(Start start) {
    for (const Named& n : kStarts)
        if (n.start == start) return n.name;
    return "?";
}

std::optional<Start> StartFromName(const std::string& name) {
    for (const Named& n : kStarts)
        if (name == n.name) return n.start;
    return std::nullopt;
}

const Goals& Table() {
    static const Goals goals;
    return goals;
}

double FirstFixLimitS(const Goals& g, Start start, double unknownDriftPpm) {
    // The sign is dropped and a window's edge counts as inside: by the default table an aided
    // start at -0.95 ppm gets 12 s, while a hot one there is past its 0.9 and gets 50 s.
    const double drift = std::fabs(unknownDriftPpm);
    switch (start) {
        case Start::Autonomous:
            return g.autonomousFirstFixS;
        case Start::Aided:
        case Start::AutoAided:
            return drift <= g.aidedWindowPpm ? g.aidedFirstFixS : g.fallbackFirstFixS;
        case Start::Hot:
        case Start::AutoHot:
            // Exactly zero stands for a drift the engine holds; 0.001 ppm already moves the limit
            // from 3 s to 5 s.
            if (drift == 0.0) return g.hotFirstFixS;
            return drift <= g.hotWindowPpm ? g.hotUnknownDriftFirstFixS : g.fallbackFirstFixS;
        case Start::NextHot:
            // The start before learnt the drift; all the engine cannot know
            // is how far the crystal moved since (temperature, ageing).
            if (drift == 0.0) return g.hotFirstFixS;
            return drift <= g.hotWindowPpm ? g.hotUnknownDriftFirstFixS : g.fallbackFirstFixS;
        case Start::MidAided:
            // Beyond the window the fallback's limit counts from the signal's
            // start, as the aided start's does: the search ran all along.
            return drift <= g.aidedWindowPpm ? g.handOverS + g.aidedFirstFixS : g.fallbackFirstFixS;
    }
    // Reached by a value outside the enumerators; without a default case the compiler can warn
    // when a new start is not handled.
    return g.autonomousFirstFixS;
}

bool HeldToAidedMedians(Start start) {
    return start == Start::Aided || start == Start::AutoAided;
}

std::vector<std::string> TableLines(const Goals& g) {
    const std::pair<const char*, std::string> rows[] = {
        {"aided",
         Text("first fix within %.0f~s of signal on a drift within +-%.2f~ppm, else "
              "within %.0f~s (by falling back); horizontal median within %.0f~m, ",
              g.aidedFirstFixS, g.aidedWindowPpm, g.fallbackFirstFixS, g.aidedHorizontalMedianM) +
             Text("vertical within %.0f~m", g.aidedVerticalMedianM)},
        {"autonomous", Text("first fix within %.0f~s", g.autonomousFirstFixS)},
        {"hot",
         Text("first fix within %.0f~s on the crystal the state was saved with, within "
              "%.0f~s on an unknown drift within +-%.1f~ppm, else within %.0f~s (by "
              "falling back)",
              g.hotFirstFixS, g.hotUnknownDriftFirstFixS, g.hotWindowPpm, g.fallbackFirstFixS)},
        {"auto-aided", "as aided"},
        {"auto-hot", "as hot"},
        {"next-hot",
         "after a start that fixed, a hot start from what it saved (the drift it "
         "learnt among it) as hot, the crystal's move since as its unknown drift"},
        {"mid-aided",
         Text("given nothing, then an aided start's aiding %.0f~s after the start: first "
              "fix within %.0f~s of the hand-over on a drift within +-%.2f~ppm, else within "
              "%.0f~s of signal (by falling back)",
              g.handOverS, g.aidedFirstFixS, g.aidedWindowPpm, g.fallbackFirstFixS)},
        {"every start", Text("no published fix more than %.0f~m (3-D) from the truth; a moving "
                             "receiver's along-track errors average within +-%.0f~m; at any "
                             "drift within +-%.0f~ppm",
                             g.maxErrorM, g.alongTrackMeanM, g.driftRangePpm)},
        {"resources", Text("CPU at most %.2f of the peer receiver's on the same recording, peak "
                           "memory at most %.0f~MB",
                           g.cpuShareOfPeer, g.peakMemoryMb)},
    };
    // Each row's text wrapped under its own column, 76 characters in all; a
    // figure keeps its unit (~) on its line.
    constexpr size_t kIndent = 12, kWidth = 76;
    std::vector<std::string> lines;
    for (const auto& [start, goal] : rows) {
        std::string line = start;
        // Pads the label to the text column. resize would also cut a label longer than 12
        // characters; the longest, "every start", has 11.
        line.resize(kIndent, ' ');
        size_t at = 0;
        bool first = true;
        while (at < goal.size()) {
            size_t end = goal.find(' ', at);
            if (end == std::string::npos) end = goal.size();
            const std::string word = goal.substr(at, end - at);
            // The 1 is the joining space: a line of 70 takes a word of 5 (76) but not one of 6
            // (77). The first word of a line is not wrapped, so one too long for the column stands
            // alone instead of leaving a blank line.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                lines.push_back(line);
                line.assign(kIndent, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            // Done after the split at spaces, so "12~s" has already been placed as one word; the
            // swap keeps the length that the width check counts.
            std::replace(line.begin(), line.end(), '~', ' ');
            first = false;
            at = end + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace enginegoals
