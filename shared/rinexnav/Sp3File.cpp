#include "Sp3File.h"

#include <cstdio>
#include <fstream>
#include <sstream>

bool ReadSp3Text(std::string_view text, std::vector<Sp3Epoch>* out, std::string* error) {
    out->clear();
    int number = 0;
    auto fail = [&](const char* what) {
        if (error) *error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.rfind("* ", 0) == 0) {
            Sp3Epoch e;
            if (std::sscanf(line.c_str() + 2, "%d %d %d %d %d %lf", &e.year, &e.month, &e.day,
                            &e.hour, &e.minute, &e.second) != 6)
                return fail("bad epoch line");
            out->push_back(std::move(e));
        } else if (line.rfind("PG", 0) == 0) {
            if (out->empty()) return fail("position before the first epoch");
            Sp3Satellite s;
            double clock = 0;
            const int n = std::sscanf(line.c_str() + 2, "%2d %lf %lf %lf %lf", &s.prn,
                                      &s.positionKm[0], &s.positionKm[1], &s.positionKm[2], &clock);
            if (n < 4) return fail("bad position line");
            if (s.positionKm[0] == 0 && s.positionKm[1] == 0 && s.positionKm[2] == 0)
                continue;  // no position for this satellite
            s.hasClock = n == 5 && clock < 999999.0;
            s.clockUs = s.hasClock ? clock : 0;
            out->back().satellites.push_back(s);
        }
    }
    return true;
}

bool ReadSp3(const std::string& path, std::vector<Sp3Epoch>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out->clear();
        if (error) *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ReadSp3Text(text.str(), out, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}
