#pragma once

// Precise orbit files (SP3-c): epochs with each satellite's position and
// clock as the file gives them, so that every user converts time and units
// in its own way.
#include <string>
#include <string_view>
#include <vector>

struct Sp3Satellite {
    int prn = 0;            // GPS satellites only ("PG" lines)
    double positionKm[3];   // Earth-fixed, km
    double clockUs = 0;     // microseconds
    bool hasClock = false;  // false where the file gives 999999.999999
};

struct Sp3Epoch {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    std::vector<Sp3Satellite> satellites;  // satellites at the origin left out
};

// Text of a whole file; false with the reason (line number and field) on a
// line that cannot be read: every number whole and finite, a date that
// exists, GPS numbers 1 to 32 once an epoch, epochs rising in time.
bool ReadSp3Text(std::string_view text, std::vector<Sp3Epoch>* out, std::string* error = nullptr);

// A file: as ReadSp3Text; the reason names the file.
bool ReadSp3(const std::string& path, std::vector<Sp3Epoch>* out, std::string* error = nullptr);
