// Ionospheric (broadcast Klobuchar model) and tropospheric (modified Hopfield)
// delays of one satellite, with the per-satellite cache that spreads their
// recomputation over the navigation cycles.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Broadcast ionosphere coefficients (member iono_model of the navigation record).
struct SNvIonoModel {
    uint16_t week;    // copied from the aiding record, not read here
    uint8_t time;     // copied from the aiding record, not read here
    double alpha[4];  // s, s/semicircle, s/semicircle^2, s/semicircle^3
    double beta[4];   // s, s/semicircle, s/semicircle^2, s/semicircle^3
};

// Standard atmosphere of the troposphere model (member tropo_model).
struct SNvTropoModel {
    double dry_refractivity;  // surface N_d0
    double wet_refractivity;  // surface N_w0
    double dry_height;        // km
    double wet_height;        // km
};

// One satellite's cached delays (member delay_cache, 33 entries by PRN).
struct SNvDelayCacheEntry {
    float iono;   // m
    float tropo;  // m
    double time;  // s of week of the computation; 0 = empty
};

constexpr int kNvDelayCacheEntries = 33;

// Fills the model for a relative humidity in percent; returns the wet height.
double NvTroposphereInit(SNvTropoModel* model, float humidity);
// geodetic: latitude, longitude (rad), height (m). -6 for a negative elevation
// (out untouched). horizontal and time are not used.
NvStatus NvTroposphereDelay(const double geodetic[3], const SNvTropoModel* model, float elevation,
                            float horizontal, double time, float* out);
// L1 delay in metres; azimuth clockwise from north, time in s of week.
NvStatus NvKlobucharDelay(const double geodetic[3], const SNvIonoModel* model, float elevation,
                          float azimuth, float horizontal, double time, float* out);
// Delays of the satellite whose prepared local position (north, east, up) is
// local[index], from the cache while it is at most prn + 100 s old (the age
// counted across the week's end), else recomputed and cached.
NvStatus NvNavAtmosphericDelays(const double local[][3], const double geodetic[3],
                                const SNvIonoModel* iono, const SNvTropoModel* tropo, double time,
                                SNvDelayCacheEntry cache[kNvDelayCacheEntries], int32_t noCache,
                                int32_t index, int32_t prn, float* ionoOut, float* tropoOut);
