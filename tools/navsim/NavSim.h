// Synthetic GPS skies for navigation tests, computed apart from the engine's
// own code: long-double IS-GPS-200 orbits from RINEX 2 broadcast ephemeris or
// interpolated precise (SP3) orbits and clocks, signal travel time with the
// Earth's rotation, a receiver clock and seeded noise. Emits snapshot
// observations: code phase, bit phase, Doppler, predicted travel time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace navsim {

using Real = long double;

constexpr Real kC = 299792458.0L;
constexpr Real kL1 = 1575.42e6L;
constexpr Real kWeekSeconds = 604800.0L;

// Seconds since the GPS epoch of a GPS calendar time.
Real GpsSeconds(int year, int month, int day, int hour, int minute, Real second);
Real GpsSeconds(int week, Real secondsOfWeek);

// WGS-84, own arithmetic (radians, metres).
void GeodeticToEcef(Real latitude, Real longitude, Real height, Real ecef[3]);
void EcefToGeodetic(const Real ecef[3], Real* latitude, Real* longitude, Real* height);

class Sky {
public:
    // False with a message naming the file when it cannot be read.
    bool LoadRinex(const std::string& path, std::string* error);
    bool LoadSp3(const std::string& path, std::string* error);
    // ECEF position (m) and clock offset (s) at GPS time t (seconds since the
    // epoch) from the loaded source; false when it has nothing for that time.
    bool State(int prn, Real t, Real position[3], Real* clock) const;
    std::vector<int> Satellites() const;

private:
    struct Broadcast {
        int prn;
        Real toe, toc;  // seconds since the GPS epoch
        Real af0, af1, af2, crs, deltaN, m0, cuc, e, cus, sqrtA, cic, omega0, cis, i0, crc, omega,
            omegaDot, idot, tgd;
        bool healthy;
    };
    struct PreciseEpoch {
        Real t;
        std::vector<int> prns;
        std::vector<Real> xyz;    // 3 per PRN, m
        std::vector<Real> clock;  // s, NaN when missing
    };
    bool BroadcastState(const Broadcast& b, Real t, Real position[3], Real* clock) const;
    bool PreciseState(int prn, Real t, Real position[3], Real* clock) const;

    std::vector<Broadcast> broadcast_;
    std::vector<PreciseEpoch> precise_;
};

struct Receiver {
    double latitudeDeg = 0, longitudeDeg = 0, height = 0;  // WGS-84
    double clockBias = 0;                                  // s, receiver time minus GPS time
    double clockDrift = 0;                                 // s/s
};

struct SnapshotOptions {
    double elevationMaskDeg = 5.0;
    double codeNoiseM = 0.0;         // one sigma on each pseudo travel time
    double dopplerNoiseHz = 0.0;     // one sigma
    double commonErrorMs = 0.0;      // added to every predicted travel time
    double predictionOffsetM = 0.0;  // predicted travel times from a point this far north
    double observationSpacingS =
        0.0;  // satellite k observed k x spacing before the measurement time
    uint32_t seed = 1;
    int maxSatellites = 32;
};

// Options with the given noise, observations 2 ms apart.
SnapshotOptions Noisy(double codeNoiseM, double dopplerNoiseHz, double commonErrorMs,
                      uint32_t seed);

struct Observation {
    int prn = 0;
    uint16_t week = 0;  // of the observation time (receiver clock)
    uint32_t seconds = 0, nanoseconds = 0;
    double codePhaseChips = 0;  // fractional millisecond of the pseudo travel time
    double bitPhaseMs = 0;      // the same within the 20-ms bit
    double dopplerHz = 0;
    double predictedMs = 0;  // predicted travel time with the clock bias and the common error
    double referenceBitPhaseMs = 0;  // the prediction within the 20-ms bit
    double elevationDeg = 0;
    double pseudoTravelS = 0;  // the truth behind the code and bit phases
};

struct Snapshot {
    uint16_t week = 0;  // measurement time (receiver clock)
    uint32_t seconds = 0, nanoseconds = 0;
    double truthEcef[3] = {};
    std::vector<Observation> observations;  // highest first
};

// What a receiver at rx (ECEF, m) with an exact clock receives at GPS time t
// (seconds since the GPS epoch) from prn: the pseudo travel time (geometric
// travel with the Earth's rotation during the flight, less the satellite
// clock term; the signal left when the satellite's clock read t - travel)
// and the satellite's elevation (rad). False when the sky has no orbit of
// prn for that time.
bool PseudoTravelTime(const Sky& sky, int prn, Real t, const Real rx[3], Real* travel,
                      Real* elevation);

// The slant delay (m) of a standard troposphere for a receiver at heightM
// (m) and a satellite at elevation (rad): a zenith delay of 2.3 m at sea
// level falling with the height, mapped by a common elevation mapping. Not
// the engine's model, as a real atmosphere is not.
double TroposphereDelayM(double heightM, double elevation);

// Observations of every satellite above the mask at the measurement time
// (week, seconds of week on the receiver's clock).
Snapshot MakeSnapshot(const Sky& sky, const Receiver& receiver, int week, Real secondsOfWeek,
                      const SnapshotOptions& options);

}  // namespace navsim
