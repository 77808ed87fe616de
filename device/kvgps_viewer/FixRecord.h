// One fix as the viewer keeps it.
#pragma once

struct FixRecord {
    double latitude = 0;   // ddmm.mmmm, negative for south
    double longitude = 0;  // dddmm.mmmm, negative for west
    double altitude = 0;   // m
    double speed = 0;      // m/s
    double course = 0;     // degrees
};
