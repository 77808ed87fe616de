// A whole sky as a receiver records it, standing or moving: every satellite
// of a RINEX 2 navigation file above the mask (or only the highest few), each
// with its code, carrier and LNAV bits timed from its orbit, its light time
// and the Earth's rotation (navsim) to where the receiver is at each instant,
// delayed by a standard troposphere, a C/N0 that falls towards the horizon,
// in complex white noise, cut to signs and written in the neutral .iq1 layout
// with its .time sidecar and truth file. The receiver's crystal is exact
// unless a drift is given; there is no ionosphere. Seeded: the same options
// give the same bytes.
//
//   gpssim::SkyOptions o;
//   o.rinexPath = "data/gps/brdc0010.22n";
//   o.latitudeDeg = 46.02; o.longitudeDeg = 7.75; o.heightM = 2850;
//   o.week = 2190; o.tow = 554400; o.seconds = 12; o.cn0ZenithDbHz = 50;
//   gpssim::WriteSkyRecording(o, "/tmp/alpine.iq1", &satellites, &error);
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace gpssim {

// One stretch of a receiver's path at its speed: straight (0) or turning at
// a steady rate, positive to the right.
struct Leg {
    double seconds = 0;
    double turnDegPerS = 0;
};

// A receiver's path from where it is at the first sample: constant speed and
// height above the start's tangent plane, the legs in order, then straight on.
struct Trajectory {
    double speedMs = 0;     // 0: static
    double headingDeg = 0;  // at the start, clockwise from north
    std::vector<Leg> legs;
};

// The path the sweep's moving receivers drive: 20 s straight, a half turn to
// the right at 12 deg/s for 15 s (at 25 m/s 240 m across, 5.2 m/s^2), then
// straight on.
Trajectory StraightAndTurn(double speedMs, double headingDeg);

struct SkyOptions {
    std::string rinexPath;
    double latitudeDeg = 0, longitudeDeg = 0, heightM = 0;  // WGS-84, the receiver at the start
    Trajectory motion;
    // The receiver's crystal error: its samples come (1 + ppm 1e-6) times as
    // often and its local oscillator as far off, so every carrier lies
    // ppm x 1575.42 Hz lower, as a device's crystal makes them.
    double driftPpm = 0;
    uint32_t week = 0, tow = 0;  // GPS time of the first sample
    uint32_t seconds = 10;       // length of the recording
    double elevationMaskDeg = 5.0;
    uint32_t maxSatellites = 32;  // the highest ones above the mask
    double cn0ZenithDbHz = 47.0;  // at zenith; 10 dB less at the horizon (sine of the elevation)
    uint32_t seed = 1;
    // A front end's low-pass filter before the sampler: its one-sided
    // bandwidth in Hz, a brick wall; 0 leaves the code's chips square.
    double frontEndHz = 0;
};

struct SkySatellite {
    int prn = 0;
    double elevationDeg = 0;  // at the first sample
    double cn0DbHz = 0;
    double troposphereM = 0;  // its signal's delay at the first sample
};

// The receiver and signal a sky may be made for, read as gpssim-sky reads
// them, for every tool that makes skies (one range each): LAT,LON,H
// (degrees -90..90, -180..180, metres -10000..100000), a time of week in
// whole seconds 0..604799, a zenith C/N0 of 0..100 dB-Hz. False with why
// naming the option ("--sky latitude: nan is not a finite number").
bool ParseSkyPosition(const std::string& option, const std::string& text, SkyOptions* o,
                      std::string* why);
bool ParseSkyTow(const std::string& option, const std::string& text, uint32_t* tow,
                 std::string* why);
bool ParseSkyCn0(const std::string& option, const std::string& text, double* cn0, std::string* why);
// The receiver's ECEF position (m) t seconds (GPS time) after the first sample.
void ReceiverAt(const SkyOptions& options, double t, long double ecef[3]);

// The sky's signals before noise and the sign cut.
class SkySignal {
public:
    SkySignal();
    ~SkySignal();
    SkySignal(const SkySignal&) = delete;
    SkySignal& operator=(const SkySignal&) = delete;
    // Orbits, bits and travel times of the satellites in view; false with a
    // message naming the navigation file when it cannot be read or has no
    // orbit for the time.
    bool Make(const SkyOptions& options, std::string* error);
    // The satellites in view, highest first.
    const std::vector<SkySatellite>& Satellites() const { return satellites_; }
    // Adds satellite i's signal (of Satellites()) over the recording's
    // millisecond ms (1024 samples) to out.
    void AddMillisecond(size_t i, uint64_t ms, std::complex<float>* out) const;

private:
    struct Emitter;
    SkyOptions options_;
    std::vector<SkySatellite> satellites_;
    std::vector<Emitter> emitters_;
    std::vector<float> pulse_;  // a filtered chip's shape, when filtered
    long double t0_ = 0;
};

// The truth file's rows: seconds from the first sample (GPS time), latitude,
// longitude (degrees) and height (m); one row for a static receiver, 10 a
// second for a moving one.
std::string TruthText(const SkyOptions& options);

// Writes path (.iq1), its .time sidecar and the truth file beside it
// (path's stem + ".truth.csv": seconds, latitude, longitude, height; one row
// for a static receiver, 10 a second for a moving one); the satellites it put
// in view, highest first. False with a message naming the file when the
// navigation file cannot be read, has no orbit for the time or a file cannot
// be written.
bool WriteSkyRecording(const SkyOptions& options, const std::string& path,
                       std::vector<SkySatellite>* satellites, std::string* error);

}  // namespace gpssim
