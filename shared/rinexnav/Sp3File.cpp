/*
 * Turns the text of an SP3 orbit file into a list of epochs with their GPS satellites. ReadSp3
 * loads a file and hands its text to ReadSp3Text, which walks it line by line: an epoch line
 * appends to the list, and a position line adds to the epoch appended last, so the order of lines
 * carries meaning. Lines of other kinds, headers among them, are passed over. The first bad line
 * ends the reading with false and a reason, and the epochs read before it stay in the list.
 */
#include "Sp3File.h"

#include <algorithm>
#include <tuple>

#include "CommandLine.h"
#include "InputFile.h"
#include "RinexNav.h"

namespace {

// The blank-separated words of a line; a CR of a CRLF file is a blank.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) return words;
        // The last word has no blank after it: find_first_of then gives npos, and the minimum
        // brings it back to the line's end, where the next search stops the loop.
        const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
}

// Positions and clocks are F14.6 fields: nothing larger fits.
constexpr double kFieldLimit = 1e7;

}  // namespace

bool ReadSp3Text(std::string_view text, std::vector<Sp3Epoch>* out, std::string* error) {
    out->clear();
    int number = 0;
    // Captures the line counter by reference, so the reason names the line being read at the time
    // of the call.
    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        std::string why;
        if (line.rfind("* ", 0) == 0) {
            const std::vector<std::string> w = Words(line.substr(2));
            if (w.size() != 6) return fail("bad epoch line");
            int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
            Sp3Epoch e;
            if (!toolfiles::ParseInteger("year", w[0], 1980, 2099, &year, &why) ||
                !toolfiles::ParseInteger("month", w[1], 1, 12, &month, &why) ||
                !toolfiles::ParseInteger("day", w[2], 1, 31, &day, &why) ||
                !toolfiles::ParseInteger("hour", w[3], 0, 23, &hour, &why) ||
                !toolfiles::ParseInteger("minute", w[4], 0, 59, &minute, &why) ||
                !toolfiles::ParseReal("second", w[5], 0, 60, &e.second, &why))
                return fail("epoch " + why);
            // Refuses 60 itself; written as a negated comparison, it would refuse a NaN too.
            if (!(e.second < 60)) return fail("epoch second: " + w[5] + " lies outside 0 to 60");
            if (!IsCalendarDate(int(year), int(month), int(day)))
                return fail("epoch " + w[0] + "-" + w[1] + "-" + w[2] + " is no date");
            e.year = int(year), e.month = int(month), e.day = int(day);
            e.hour = int(hour), e.minute = int(minute);
            // Orbits are interpolated between epochs: two at one time would
            // divide by zero.
            const auto when = [](const Sp3Epoch& x) {
                return std::tie(x.year, x.month, x.day, x.hour, x.minute, x.second);
            };
            // The tuples compare from year down to second, so an equal time fails here just as an
            // earlier one does.
            if (!out->empty() && !(when(out->back()) < when(e)))
                return fail("epoch does not follow the one before: epochs rise in time, each once");
            out->push_back(std::move(e));
        } else if (line.rfind("PG", 0) == 0) {
            if (out->empty()) return fail("position before the first epoch");
            // Four characters must be there before line[2] and substr(4) are used below.
            if (line.size() < 4) return fail("bad position line");
            const std::vector<std::string> w = Words(line.substr(4));
            if (w.size() < 3) return fail("bad position line");
            Sp3Satellite s;
            int64_t prn = 0;
            // "G05", or "G 5" as some writers pad it.
            const std::string id(line.substr(line[2] == ' ' ? 3 : 2, line[2] == ' ' ? 1 : 2));
            if (!toolfiles::ParseInteger("PRN", id, 1, 32, &prn, &why)) return fail(why);
            s.prn = int(prn);
            const std::string name = "PG" + std::string(line.substr(2, 2));
            static const char* const kAxes[] = {" x", " y", " z"};
            for (int a = 0; a < 3; ++a) {
                if (!toolfiles::ParseReal(name + kAxes[a], w[size_t(a)], -kFieldLimit, kFieldLimit,
                                          &s.positionKm[a], &why))
                    return fail(why);
            }
            // The clock column may be absent: with three words on the line this stays 0 and
            // hasClock becomes false.
            double clock = 0;
            if (w.size() > 3 && !toolfiles::ParseReal(name + " clock", w[3], -kFieldLimit,
                                                      kFieldLimit, &clock, &why))
                return fail(why);
            // Tested after the numbers are parsed, so a damaged line is still refused, and before
            // the search for duplicates, so a satellite at the origin does not count as given.
            if (s.positionKm[0] == 0 && s.positionKm[1] == 0 && s.positionKm[2] == 0)
                continue;  // no position for this satellite
            for (const Sp3Satellite& held : out->back().satellites) {
                if (held.prn == s.prn) return fail(name + " given twice in one epoch");
            }
            // A clock of 999999.999999 is not below the limit, so it is marked absent and stored
            // as 0.
            s.hasClock = w.size() > 3 && clock < 999999.0;
            s.clockUs = s.hasClock ? clock : 0;
            out->back().satellites.push_back(s);
        }
    }
    return true;
}

bool ReadSp3(const std::string& path, std::vector<Sp3Epoch>* out, std::string* error) {
    // Cleared here as well because a failed read returns before ReadSp3Text is reached.
    out->clear();
    // A FIFO is refused at once, a file far larger than any day's orbits
    // before it is read.
    constexpr size_t kMaxBytes = size_t(256) << 20;
    std::string bytes, why;
    std::string_view text;
    if (!toolfiles::ReadWholeFile(path, kMaxBytes, &bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    if (!toolfiles::TextOfBytes(bytes, &text, &why) || !ReadSp3Text(text, out, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}
