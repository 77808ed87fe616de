// Snapshot position fix: the measurement table and the whole-Earth grid
// search that gives the iterative solution its start.
#include <array>
#include <cmath>

#include "NvLog.h"
#include "NvNcFix.h"
#include "NvSampleFormat.h"

namespace {

// Finds a rough receiver position without any prior one by trying points over the whole Earth. The
// coarse step first builds the measurement table from predicted states and prepared pseudoranges,
// then the search scores each grid point against that table, keeps the cheapest admissible one and
// refines it between its neighbours. Scoring works on spreads around the mean, so the receiver's
// unknown clock bias and drift drop out. The table must be filled before the search, and each
// scoring call overwrites the pad's grid scratch.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.3142;
constexpr double kPi = 3.14159265358979323846;
constexpr double kWavelength = 0.19029367279836487;  // L1, m
constexpr double kVisibilityRadius = 6400000.0;
// The grid starts at -87.5 degrees and steps by 5, giving 36 rows up to +87.5 and 72 columns from
// longitude 0 to 355. No row falls on a pole, where all columns would be the same point.
constexpr float kFirstLatitude = -1.5271631479263306f;
constexpr float kLatitudeEnd = 1.5707963705062866f;
constexpr float kLongitudeEnd = 6.2831854820251465f;
constexpr float kStep = 0.0872664600610733f;
constexpr int kSineEntries = 217;

#define FIX_TRACE(level, ...) NvLogTrace((level), NVLOG_MODULE_SP, __func__, __VA_ARGS__)

const std::array<double, 91>& RadiusTable() {
    static const std::array<double, 91> table = [] {
        std::array<double, 91> t{};
        for (int d = 0; d <= 90; ++d) {
            const double p = d * kPi / 180.0;
            const double c = std::cos(p), s = std::sin(p);
            const double num = (kA * kA * c) * (kA * kA * c) + (kB * kB * s) * (kB * kB * s);
            const double den = (kA * c) * (kA * c) + (kB * s) * (kB * s);
            // Distance from the Earth's centre to the ellipsoid surface at geodetic latitude d.
            // The two ends are then set to the exact semi-axes, free of rounding.
            t[d] = std::sqrt(num / den);
        }
        t[0] = kA;
        t[90] = kB;
        return t;
    }();
    return table;
}

// Five significant digits, as the table was written down.
float FiveDigits(double v) {
    // Sines that should be zero come out near 1e-16; they are cut to 0 here, which also keeps
    // log10 away from zero.
    if (std::fabs(v) < 1e-12) return 0.0f;
    const double e = std::floor(std::log10(std::fabs(v)));
    // Scales the leading digit to the ten-thousands place before rounding: 0.0436194 has e = -2,
    // scale 1e6, and becomes 43619 / 1e6 = 0.043619.
    const double scale = std::pow(10.0, 4.0 - e);
    return static_cast<float>(std::round(v * scale) / scale);
}

const std::array<float, kSineEntries>& SineTable() {
    static const std::array<float, kSineEntries> table = [] {
        std::array<float, kSineEntries> t{};
        for (int k = 0; k < kSineEntries; ++k)
            t[k] = FiveDigits(std::sin((-90.0 + 2.5 * k) * kPi / 180.0));
        return t;
    }();
    return table;
}

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

int32_t Rows(float firstLatitude, float latitudeEnd, float step) {
    // Adding 0.5 before truncation rounds to nearest. For the whole Earth, 177.5 / 5 = 35.5
    // becomes 36 rows.
    return static_cast<int32_t>((latitudeEnd - firstLatitude) / step + 0.5);
}

float RowLatitude(int32_t t, float step, float firstLatitude) {
    return static_cast<float>(t) * step + firstLatitude;
}

}  // namespace

double NvNcFixRadius(int32_t wholeDegree) {
    return RadiusTable()[wholeDegree < 0 ? 0 : wholeDegree > 90 ? 90 : wholeDegree];
}

float NvNcFixSine(int32_t k) {
    return SineTable()[k < 0 ? 0 : k >= kSineEntries ? kSineEntries - 1 : k];
}

int32_t NvNcFixRadiusIndex(float latitude) {
    const float degrees = static_cast<float>(std::fabs(latitude * 57.29577951308232));
    // Rounds to the nearest whole degree; the sign was dropped because the radius is the same
    // north and south. 0.75 rad is 42.97 degrees and gives 43.
    const int32_t index = static_cast<int32_t>(degrees + 0.5);
    return index > 90 ? 90 : index;
}

double NvNcFixStdDev(const double* values, int32_t n) {
    if (n < 2) return 0.0;
    double mean = 0.0;
    for (int32_t k = 0; k < n; ++k) mean += values[k];
    mean /= n;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += (values[k] - mean) * (values[k] - mean);
    // Sample deviation with n - 1, so 1, 2, 3 gives 1. Subtracting the mean removes any offset
    // common to the values.
    return std::sqrt(sum / (n - 1));
}

NvStatus NvNcFixBuildMeasurementTable(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set) {
    pad->tableCount = 0;
    for (uint16_t m = 0; m < set->count && pad->tableCount < kNvNcFixMaxPrepared; ++m) {
        const SNvSvMeasurement& e = set->entries[m];
        if (e.prn < 1 || e.prn > 32) continue;
        int f = -1;
        for (int16_t j = 0; j < pad->preparedCount; ++j)
            if (pad->prepared[j].satellite == e.prn) f = j;
        const SNvSatState& s = pad->states[e.prn];
        const float sum = static_cast<float>(s.position[0] + s.position[1] + s.position[2] +
                                             s.velocity[0] + s.velocity[1] + s.velocity[2]);
        // One sum over position and velocity serves as a cheap sanity check: an all-zero state
        // falls below 1000, and a NaN fails both comparisons.
        const bool plausible = std::fabs(sum) >= 1000.0f && std::fabs(sum) <= 1e10f;
        if (s.usable == 0 || !plausible || f < 0 || pad->prepared[f].accepted == 0) continue;
        if (s.clockCorrection == 10000.0) continue;  // the service's mark of an unusable clock
        // The count grows only after the checks have passed, so the table has no gaps. Its order
        // follows the measurement set, not the prepared records, which is why the pseudorange is
        // fetched through f.
        SNvNcFixMeasurement& t = pad->table[pad->tableCount++];
        t = SNvNcFixMeasurement{};
        t.satellite = e.prn;
        t.inUse = 1;
        t.quality = e.level;
        t.doppler = e.doppler;
        t.pseudorange = pad->pseudoranges[f];
        t.clock = s.clockCorrection;
        for (int a = 0; a < 3; ++a) {
            t.position[a] = s.position[a];
            t.velocity[a] = s.velocity[a];
        }
    }
    if (pad->tableCount >= 3) return ENvOk;
    FIX_TRACE(NVLOG_FATAL, "a11v,%i", pad->tableCount);
    return kNvNcFixTooFew;
}

void NvNcFixGridPointPosition(float longitude, float latitude, double position[3]) {
    const double R = NvNcFixRadius(NvNcFixRadiusIndex(latitude));
    const double lat = latitude, lon = longitude;
    position[0] = R * std::cos(lat) * std::cos(lon);
    position[1] = R * std::cos(lat) * std::sin(lon);
    position[2] = R * std::sin(lat);
}

void NvNcFixGridCost(SNvNcFixWorkPad* pad, float latitude, int32_t row, int32_t column,
                     double* cost, float* meanRangeRate, double position[3],
                     int32_t* lowSatellite) {
    const double R = NvNcFixRadius(NvNcFixRadiusIndex(latitude));
    // The sine table runs in 2.5-degree steps from -90, so these indices hold only for a grid of
    // 5-degree steps starting at latitude -87.5 and longitude 0. Row 0 reads index 1, sin(-87.5),
    // and index 37, sin(2.5) = cos(-87.5). The latitude argument selects just the radius.
    const double sinLat = NvNcFixSine(2 * row + 1), cosLat = NvNcFixSine(2 * row + 37);
    const double sinLon = NvNcFixSine(2 * column + 36), cosLon = NvNcFixSine(2 * column + 72);
    position[0] = R * cosLat * cosLon;
    position[1] = R * cosLat * sinLon;
    position[2] = R * sinLat;
    double rangeRate[kNvNcFixMaxGridEntries];
    double visibility[kNvNcFixMaxGridEntries];
    const int32_t n = pad->tableCount;
    *lowSatellite = 0;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const SNvNcFixMeasurement& t = pad->table[k];
        const double d[3] = {t.position[0] - position[0], t.position[1] - position[1],
                             t.position[2] - position[2]};
        const double r = std::sqrt(Dot(d, d));
        // Roughly the sine of the elevation plus Earth radius over range. For GPS orbits the
        // horizon lies near 0.24, so the 0.15 limit admits satellites down to about 5 degrees
        // below it, leaving room for a receiver that sits between grid points.
        visibility[k] = Dot(t.position, position) / (r * kVisibilityRadius);
        if (visibility[k] < 0.15) *lowSatellite = 1;
        // Doppler falls as range grows, so the two terms cancel at the true place except for clock
        // drift: a satellite receding at 500 m/s shows about -2627.5 Hz, and the sum is near 0.
        rangeRate[k] = Dot(t.velocity, d) / r + kWavelength * t.doppler;
        sum += rangeRate[k];
        pad->gridScratch[k] = t.pseudorange - r;
    }
    *meanRangeRate = static_cast<float>(sum / n);
    *cost = NvNcFixStdDev(pad->gridScratch, n) * NvNcFixStdDev(rangeRate, n);
}

NvStatus NvNcFixGridSearch(SNvNcFixWorkPad* pad, float firstLongitude, float longitudeEnd,
                           float firstLatitude, float latitudeEnd, float step, double position[3],
                           double* bestCost) {
    // The table holds 9 entries at most; more would not fit the scratch.
    if (pad->tableCount > kNvNcFixMaxGridEntries || pad->tableCount > kNvNcFixMaxPrepared)
        return kNvNcFixFailed;
    position[0] = position[1] = position[2] = 0.0;
    const int32_t rows = Rows(firstLatitude, latitudeEnd, step);
    const int32_t columns = static_cast<int32_t>((longitudeEnd - firstLongitude) / step + 0.5);
    float best = 1e10f;
    int32_t bestRow = -1, bestColumn = -1;
    double c0 = 0.0;
    double point[3];
    for (int32_t t = 0; t < rows; ++t) {
        const float latitude = RowLatitude(t, step, firstLatitude);
        for (int32_t i = 0; i < columns; ++i) {
            double cost = 0.0;
            float mean = 0.0f;
            int32_t low = 0;
            NvNcFixGridCost(pad, latitude, t, i, &cost, &mean, point, &low);
            // One low satellite is enough to refuse the point. The strict comparison keeps the
            // first of equal costs, and a NaN cost can never win.
            if (std::fabs(mean) < kNvNcFixGridMaxRangeRate && low == 0 && cost < best) {
                best = static_cast<float>(cost);
                bestRow = t;
                bestColumn = i;
                c0 = cost;
                position[0] = point[0];
                position[1] = point[1];
                position[2] = point[2];
            }
        }
    }
    if (bestRow < 0) {
        FIX_TRACE(NVLOG_WARNING, "a10E");
        return kNvNcFixFailed;
    }
    *bestCost = c0;
    // Neighbours are scored without the drift and visibility limits, so a point refused by the
    // scan can still shape the refinement.
    auto costAt = [&](int32_t t, int32_t i) {
        double cost = 0.0;
        float mean = 0.0f;
        int32_t low = 0;
        NvNcFixGridCost(pad, RowLatitude(t, step, firstLatitude), t, i, &cost, &mean, point, &low);
        return cost;
    };
    float dp = 0.0f;
    // Rows do not wrap at the poles, so an edge row has a single neighbour and cannot use the
    // parabola. It shifts toward that neighbour by its share of the two costs: 100 against 300
    // gives a quarter row, or 1.25 degrees.
    if (bestRow > 0 && bestRow < rows - 1) {
        dp =
            NvParabolicOffset(costAt(bestRow - 1, bestColumn), c0, costAt(bestRow + 1, bestColumn));
    } else if (bestRow == rows - 1) {
        dp = static_cast<float>(-c0 / (c0 + costAt(bestRow - 1, bestColumn)));
    } else {
        dp = static_cast<float>(c0 / (c0 + costAt(1, bestColumn)));
    }
    // Longitude wraps: the western neighbour of column 0 is column 71, and the eastern neighbour
    // of column 71 is column 0.
    const double west = costAt(bestRow, bestColumn == 0 ? columns - 1 : bestColumn - 1);
    const double east = costAt(bestRow, (bestColumn + 1) % columns);
    const float dl = NvParabolicOffset(west, c0, east);
    const float latitude = (static_cast<float>(bestRow) + dp) * step + firstLatitude;
    const float longitude = (static_cast<float>(bestColumn) + dl) * step;
    // The refined point lies between grid nodes, so it is computed with real sines and cosines
    // instead of the table.
    NvNcFixGridPointPosition(longitude, latitude, position);
    return ENvOk;
}

NvStatus NvNcFixCoarsePosition(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set,
                               SNvNcFixSolution* solution) {
    if (NvNcFixBuildMeasurementTable(pad, set) == kNvNcFixTooFew) {
        FIX_TRACE(NVLOG_FATAL, "a10K");
        solution->x = solution->y = solution->z = -1.0;
        return kNvNcFixTooFew;
    }
    double position[3] = {0.0, 0.0, 0.0};
    double best = 0.0;
    const NvStatus status = NvNcFixGridSearch(pad, 0.0f, kLongitudeEnd, kFirstLatitude,
                                              kLatitudeEnd, kStep, position, &best);
    // Copied even when the search failed; the position is then the Earth's centre, so callers must
    // check the status first.
    solution->x = position[0];
    solution->y = position[1];
    solution->z = position[2];
    return status;
}
