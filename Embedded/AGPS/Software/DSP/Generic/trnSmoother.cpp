// The smoother works in a flat metric frame around its first epoch: north
// from the latitude, east from the longitude relative to the first epoch's.
#include "trnSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathUtiles.h"
#include "NvLog.h"

namespace {

// Smooths the position and heading from one epoch to the next, with the state kept in
// SNvFusionState between calls. NvNavSmoothPosition turns each position into north and east
// metres, stores it in a ring and decides from speed, trust and motion level whether the heading
// is filtered or a stored one is coasted on. The first twelve epochs are averaged or line-fitted;
// later ones are blended with a track that line-fit rates or the stored heading carry forward.
// Track a gives the fix and track b the output, which leads by the latency. A stationary hold can
// publish an anchor in place of both.
constexpr double kR = 6400000.0;
// The reciprocal of kR, used to turn north metres back into latitude; the two have to change
// together.
constexpr double kInvR = 1.5625e-7;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 57.29577951308232;
constexpr double kWeek = 604800.0;
// A line fit uses at most 12 epochs, one fewer than the ring has slots.
constexpr int kRing = 13;
constexpr int kHeadings = 5;
// 20 degrees in radians.
constexpr double kSharpTurn = 0.3490658503988659;
// m: how far the track may stray from the filter's position. The blend's rate
// is a line fit over up to a dozen epochs; through a turn at speed (70 m/s at
// 12 deg/s) it points the way the receiver went seconds ago, and with a small
// gain the track runs off by hundreds of metres and takes 20 s to come back.
// A filter's position noise stays well inside this.
constexpr double kTrackLeash = 25.0;

double WrapPi(double angle) {
    while (angle > kPi) angle -= 2.0 * kPi;
    while (angle < -kPi) angle += 2.0 * kPi;
    return angle;
}

// Folds only gaps within 50 s of a full week. From second 604799 to second 1 the raw gap is
// -604798 and becomes 2; a gap of -604700 stays negative and is left to the caller's check.
double WrapGap(double gap) {
    if (gap < -604750.0) gap += kWeek;
    if (gap > 604750.0) gap -= kWeek;
    return gap;
}

// The epoch must not be negative, as the remainder would be negative too. Epoch 14 shares slot 1
// with epoch 1.
SNvNavRingEpoch& Slot(SNvFusionState* s, int32_t epoch) {
    return s->ring[epoch % kRing];
}

// Wrapping the difference keeps east small when the track crosses the 180 degree meridian.
double EastOf(const SNvFusionState* s, double lon) {
    return WrapPi(lon - s->lon0) * s->cos_lat0 * kR;
}

// Latitude, longitude and the smoothed height of a flat-frame point.
void Geodetic(const SNvFusionState* s, double north, double east, double out[3]) {
    double c = s->cos_lat0;
    // Near a pole the cosine approaches zero; the floor of 1e-9 keeps the division below finite
    // and preserves the sign.
    if (std::fabs(c) < 1e-9) c = c >= 0.0 ? 1e-9 : -1e-9;
    out[0] = north * kInvR;
    out[1] = WrapPi(east / (c * kR) + s->lon0);
    out[2] = s->smoothed_height;
}

// Moves both tracks by the same step so that track a lies within the leash of
// the position; track b keeps its lead on track a.
void Leash(SNvFusionState* s, double north, double east) {
    const double dN = s->track_a[0] - north, dE = s->track_a[1] - east;
    const double d = std::hypot(dN, dE);
    if (!(d > kTrackLeash)) return;
    // The share of the offset to remove: at d = 100 m, k is 0.75, so the track moves 75 m and ends
    // 25 m from the position.
    const double k = 1.0 - kTrackLeash / d;
    for (double* track : {s->track_a, s->track_b}) {
        track[0] -= k * dN;
        track[1] -= k * dE;
    }
}

// Both tracks get the same point, so the latency lead is gone until the next blend or coast step.
void SetTracks(SNvFusionState* s, double north, double east) {
    s->track_a[0] = s->track_b[0] = north;
    s->track_a[1] = s->track_b[1] = east;
    s->track_a[2] = s->track_b[2] = s->smoothed_height;
}

void Plain(const double geodetic[3], double fix[3], double out[3]) {
    std::memcpy(fix, geodetic, 3 * sizeof(double));
    std::memcpy(out, geodetic, 3 * sizeof(double));
}

}  // namespace

NvStatus NvNavAccelerationGain(double acceleration, double* gain) {
    // No acceleration gives -0.11 and is raised to 0.1; 1 m/s² gives about 0.478; from roughly 2.5
    // m/s² the upper bound of 0.9 applies.
    const double g = std::pow(std::fabs(acceleration), 0.6) * 0.5882352941176471 - 0.11;
    *gain = std::clamp(g, 0.1, 0.9);
    return ENvOk;
}

NvStatus NvNavFilterHeading(double measured, double previous, double gain, double maxStepDeg,
                            double* out) {
    const double limit = maxStepDeg * kPi / 180.0;
    // The wrapped difference takes the short way round: from 170 to -170 degrees it is +20, not
    // -340.
    const double d = WrapPi(measured - previous);
    // From 0 towards 90 degrees with a 50 degree limit and gain 0.8, the target becomes 50 and the
    // result 40 degrees.
    if (std::fabs(d) > limit) measured = previous + (d >= 0.0 ? 1.0 : -1.0) * limit;
    *out = WrapPi(previous + gain * WrapPi(measured - previous));
    return ENvOk;
}

// The result lies from 0 up to but excluding the modulus, which must be positive for the loops to
// end.
double NvNavWrapPositive(double value, double modulus) {
    while (value < 0.0) value += modulus;
    while (value >= modulus) value -= modulus;
    return value;
}

NvStatus NvNavRingLineFit(SNvFusionState* state, int32_t window, int32_t axis, int32_t recentOnly,
                          double* slope, double* intercept) {
    if (window > kRing - 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fr,%i", window);
        window = kRing - 1;
    }
    const double newest = Slot(state, state->epoch).time;
    int32_t n = 0;
    for (int32_t e = state->epoch - window + 1; e <= state->epoch; ++e) {
        // The double remainder keeps the index within 0 to 12 even for negative epochs: -6 gives
        // slot 7.
        const SNvNavRingEpoch& r = state->ring[((e % kRing) + kRing) % kRing];
        // Times are taken relative to the newest epoch, so the intercept is the fitted coordinate
        // at that epoch. An older sample from before the week rollover, 604799 against a newest of
        // 1, gives 604798 and is folded to -2.
        double x = r.time - newest;
        if (x > 518400.0) x -= kWeek;
        if (x < -604700.0) x += kWeek;
        // With recentOnly set, epochs more than 8 s old are left out, so fewer points than the
        // window may reach the fit.
        if (recentOnly == 1 && x < -8.0) continue;
        state->fit_time[n] = x;
        state->fit_value[n] = axis == 1 ? r.north : r.east;
        ++n;
    }
    return NvLinearFit(state->fit_time, state->fit_value, n, intercept, slope);
}

// Only the first call sets up the state; each later call with a new time adds one epoch. The two
// early returns publish the unsmoothed position and leave coastingOut and the published heading as
// they were.
NvStatus NvNavSmoothPosition(SNvNavRecord* nav, SNvFusionState* s, int32_t, uint32_t seconds,
                             uint32_t nanoseconds, const double ecefPosition[3],
                             const SNvNavSolution* vel, double M, double T, int32_t cycleCount,
                             double fixGeodetic[3], double outputGeodetic[3], double* coastingOut,
                             double latency) {
    const double vN = vel->value[3], vE = vel->value[4];
    const double vs = std::sqrt(vN * vN + vE * vE);
    // The angle is counted from east towards north, which is why the coasting step below uses the
    // sine for north and the cosine for east.
    double a = std::atan2(vN, vE);
    double geo[3];
    NvEcefToGeodetic(ecefPosition, geo);
    const double t = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    const int32_t stamp = cycleCount - 1;
    const int32_t P = nav->platform_type;
    double w = 0.5;
    // Lower trust values mean a better velocity and a stronger heading gain: 0.25 gives w = 0.5
    // and gain 0.75, while 0.95 gives w = 0.85 and gain 0.225.
    if (T < 1.2) w = (std::clamp(T, 0.25, 0.95) + 0.75) * 0.5;
    const double headingGain = std::min(1.5 * (1.0 - w), 0.95);
    NvStatus status = ENvOk;

    // A repeated time adds no epoch, since a second sample at the same instant would bring the
    // line fits no new information about the rate.
    if (s->initialised >= 1 && std::fabs(WrapGap(t - Slot(s, s->epoch).time)) < 1e-12) {
        SetTracks(s, geo[0] * kR, EastOf(s, geo[1]));
        Plain(geo, fixGeodetic, outputGeodetic);
        return ENvOk;
    }

    double north = 0.0, east = 0.0, gE = 0.1, gN = 0.1, dte = 0.0, dtl = 0.0;
    if (s->initialised < 1) {
        std::memset(s->ring, 0, sizeof s->ring);
        s->epoch = 1;
        s->east_window = s->north_window = 5.0;
        s->cos_lat0 = std::cos(geo[0]);
        s->lon0 = geo[1];
        north = geo[0] * kR;
        east = 0.0;
        s->ring[1] = {t, east, north};
        for (double* track : {s->track_a, s->track_a_last, s->track_a_hold, s->track_b,
                              s->track_b_last, s->track_b_hold}) {
            track[0] = north;
            track[1] = east;
            track[2] = 0.0;
        }
        s->smoothed_height = geo[2];
        s->height_countdown = 0;
        s->speed_estimate = 0.5 * vs;
        // Every heading slot gets the current heading, so the turn test and a coast have a defined
        // value before any heading is confirmed.
        for (SNvNavHeadingSlot& h : s->headings) h = {a, stamp};
        nav->last_heading = s->filtered_heading = a;
        s->heading_slot = 1;
        s->turn_block = 0.0;
        s->coasting = 0.0;
        s->confirm_countdown = 5.0;
        s->coast_budget = 0.0;
        s->hold_countdown = 0;
        s->initialised = 1;
    } else {
        north = geo[0] * kR;
        east = EastOf(s, geo[1]);
        ++s->epoch;
        if (s->epoch >= (1 << 30)) s->epoch = s->epoch % 50 + 51;
        Slot(s, s->epoch) = {t, east, north};
        // Both axes from the whole horizontal acceleration: on a turn it swings
        // from one axis to the other, and an axis passing through none of it
        // would get the long window whose straight-line rate, that of the
        // window's middle, lags the turn by metres.
        NvNavAccelerationGain(std::hypot(vel->value[6], vel->value[7]), &gE);
        gN = gE;

        // With a motion level above 0 the velocity's direction is replaced by the filtered
        // heading, so the heading filter sees no step.
        if (M > 0.0) a = s->filtered_heading;
        dte = WrapGap(Slot(s, s->epoch).time - Slot(s, s->epoch - 1).time);
        if (dte > 302400.0 || dte < 0.0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fp,%i", static_cast<int>(seconds));
            // In this branch a gap below 60 s can only be negative: time ran backwards, and
            // smoothing is skipped with an error. A gap above half a week is traced and processing
            // goes on.
            if (dte < 60.0) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fo,%i",
                           static_cast<int>(seconds));
                SetTracks(s, north, east);
                Plain(geo, fixGeodetic, outputGeodetic);
                return ENvGeneralError;
            }
        }
        dtl = dte + latency;
        double candidate = 0.0;
        // A trial heading for the turn test only; the filtered heading itself is not changed here.
        NvNavFilterHeading(a, s->filtered_heading, 0.8, 50.0, &candidate);
        s->confirm_countdown -= 1.0;
        // Only slots stored within the last five cycles take part in the comparison.
        double u = 0.0;
        for (const SNvNavHeadingSlot& h : s->headings)
            if (h.stamp >= cycleCount - 6)
                u = std::max(u, NvNavWrapPositive(std::fabs(candidate - h.heading), kPi));
        // The block runs down with speed: at 2 m/s a value of 3.0 lasts three epochs, while
        // standing still does not shorten it. Until it reaches 0 no new coast can begin.
        s->turn_block -= 0.5 * vs;
        if (!(s->turn_block > 0.0)) s->turn_block = 0.0;
        if (u > kSharpTurn && T < 0.5 && vs > 1.5 && M == 0.0) {
            s->coasting = 0.0;
            s->turn_block = 3.0;
        }
        if (P == 1 && (nav->platform_mode == 0 || nav->platform_mode == 2)) {
            nav->platform_mode = 1;
            s->coasting = 0.0;
        }
        // Coasting starts when the receiver slows below 2 m/s soon after a confirmed heading.
        // Confirmation sets the countdown to 5 and each epoch takes 1 off, so the heading may be
        // at most four epochs old.
        if (vs < 2.0 && vs < s->speed_estimate && s->confirm_countdown > 0.0 &&
            s->turn_block == 0.0 && (P == 0 || P == 2)) {
            s->coast_budget = 8.0;
            s->coasting = 1.0;
            s->confirm_countdown = 0.0;
            s->speed_estimate = vs;
        } else if (s->coasting > 0.0) {
            if (vs > 1.5) {
                NvNavFilterHeading(a, s->filtered_heading, headingGain, 50.0, &s->filtered_heading);
                if (M < 1.0) {
                    // The budget is roughly the metres travelled at one epoch per second. At 2.6
                    // m/s it falls from 8 to 5, 2 and -1, ending the coast in the third epoch; at
                    // 1.5 m/s or less it is refilled.
                    s->coast_budget -= std::round(vs);
                    if (s->coast_budget <= 0.0) {
                        s->coasting = 0.0;
                        s->confirm_countdown = 0.0;
                    }
                }
            } else {
                s->coast_budget = 8.0;
            }
        } else {
            NvNavFilterHeading(a, s->filtered_heading, headingGain, 50.0, &s->filtered_heading);
        }
        s->speed_estimate = 0.65 * s->speed_estimate + 0.35 * vs;
        const double dh = NvNavWrapPositive(std::fabs(a - s->filtered_heading), kPi) * kDegrees;
        const double se = s->speed_estimate;
        // The faster the receiver, the weaker the trust that still confirms a heading: below 0.45
        // at 3 m/s, 0.65 at 4 m/s and 0.75 at 6 m/s. A coast follows the slot stored last.
        if (((se > 2.5 && T < 0.45) || (se > 3.5 && T < 0.65) || (se > 5.0 && T < 0.75)) &&
            dh < 15.0) {
            s->heading_slot = static_cast<int16_t>((s->heading_slot + 1) % kHeadings);
            s->headings[s->heading_slot] = {s->filtered_heading, stamp};
            s->confirm_countdown = 5.0;
        }
    }

    bool bothFits = false;
    double rN = 0.0, rE = 0.0;
    if (s->epoch <= 12) {
        // Only a receiver at rest is averaged: a moving one's mean of two
        // epochs lies half an epoch behind the newest, whose time it carries.
        if (M > 0.0 || s->epoch < 2) {
            double sumN = 0.0, sumE = 0.0;
            for (int32_t e = 1; e <= s->epoch; ++e) {
                sumN += s->ring[e].north;
                sumE += s->ring[e].east;
            }
            Geodetic(s, sumN / s->epoch, sumE / s->epoch, fixGeodetic);
        } else {
            const int32_t k = std::min(s->epoch, 6);
            double slope = 0.0, fitN = north, fitE = east;
            // An axis whose fit fails keeps the newest epoch's coordinate.
            if (NvNavRingLineFit(s, k, 1, nav->wide_screen, &slope, &fitN) < 0) fitN = north;
            status = NvNavRingLineFit(s, k, 0, nav->wide_screen, &slope, &fitE);
            if (status < 0) fitE = east;
            s->smoothed_height = 0.5 * (geo[2] + s->smoothed_height);
            Geodetic(s, fitN, fitE, fixGeodetic);
        }
        std::memcpy(outputGeodetic, fixGeodetic, 3 * sizeof(double));
        // The tracks sit on the newest epoch during this phase, so blending starts from there at
        // epoch 13.
        SetTracks(s, north, east);
        std::memcpy(s->track_a_last, s->track_a, sizeof s->track_a);
        s->track_b_last[0] = s->track_b[0];
        s->track_b_last[1] = s->track_b[1];
    } else {
        // Blending runs in a stationary hold too: the track must go on
        // following a solution that is still converging.
        int32_t kE = 7, kN = 7;
        if (T < 1.2) {
            auto window = [](double gain, double* stored) {
                // A gain of 0.1 asks for 11 epochs, 0.9 for 2. The stored window shrinks at once
                // but grows by only 0.5 per epoch: from 5.0 a request for 11 gives 5 and then 6.
                int32_t k = static_cast<int32_t>(1.0 / gain + 1.5);
                if (k > *stored) {
                    *stored += 0.5;
                    k = static_cast<int32_t>(*stored);
                } else {
                    *stored = k;
                }
                return k;
            };
            kE = window(gE, &s->east_window);
            kN = window(gN, &s->north_window);
        } else {
            gE = gN = 0.2;
        }
        double unused = 0.0;
        status = NvNavRingLineFit(s, kN, 1, nav->wide_screen, &rN, &unused);
        if (status < 0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fl");
            rN = rE = 0.0;
        } else {
            status = NvNavRingLineFit(s, kE, 0, nav->wide_screen, &rE, &unused);
            if (status < 0) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fm");
                rE = 0.0;
            } else {
                bothFits = true;
            }
        }
        if (std::fabs(s->track_a[0]) < 1e-9 || std::fabs(s->track_a[1]) < 1e-9) {
            s->track_a[0] = s->track_b[0] = north;
            s->track_a[1] = s->track_b[1] = east;
        }
        const bool stationary = M >= 1.0 && P == 2;
        if (s->coasting < 1.0 || P == 0 || stationary) {
            // The old track a is saved first because both new tracks start from it. With track
            // 100, rate 10, dte 1, latency 0.5, gain 0.2 and a new coordinate of 112, track a
            // becomes 110.4 and track b 114.4.
            const double aN = s->track_a[0], aE = s->track_a[1];
            s->track_a[0] = (1.0 - gN) * (aN + rN * dte) + gN * north;
            s->track_a[1] = (1.0 - gE) * (aE + rE * dte) + gE * east;
            s->track_b[0] = (1.0 - gN) * (aN + rN * dtl) + gN * north;
            s->track_b[1] = (1.0 - gE) * (aE + rE * dtl) + gE * east;
            Leash(s, north, east);
        } else {
            const double c = s->headings[s->heading_slot].heading, sp = s->speed_estimate;
            s->track_a[0] += std::sin(c) * sp * dte;
            s->track_a[1] += std::cos(c) * sp * dte;
            // track_a already holds the epoch's travel: the latency alone is
            // left to carry.
            s->track_b[0] = s->track_a[0] + std::sin(c) * sp * latency;
            s->track_b[1] = s->track_a[1] + std::cos(c) * sp * latency;
        }
        // A stationary hold anchors where the track was last published and
        // keeps that anchor until the hold ends.
        if (stationary && s->hold_countdown < 1) {
            std::memcpy(s->track_a_hold, s->track_a_last, sizeof s->track_a_last);
            std::memcpy(s->track_b_hold, s->track_b_last, sizeof s->track_b_last);
        }
        const double D =
            std::hypot(s->track_a_hold[0] - s->track_a[0], s->track_a_hold[1] - s->track_a[1]);
        // A stationary epoch reloads 20 after this decrement, so the hold can outlast the stop by
        // 19 epochs while the track stays within 3 m of the anchor.
        --s->hold_countdown;
        if (stationary) s->hold_countdown = 20;
        if (D < 3.0 && s->hold_countdown > 0 && P == 2) {
            if (stationary) {
                // The held height still converges, slowly.
                s->smoothed_height = 0.2 * geo[2] + 0.8 * s->smoothed_height;
                s->height_countdown = 15;
            }
            Geodetic(s, s->track_a_hold[0], s->track_a_hold[1], fixGeodetic);
            Geodetic(s, s->track_b_hold[0], s->track_b_hold[1], outputGeodetic);
        } else {
            // For 15 published epochs after a hold the new height weighs 0.2, then 0.5: from 100 m
            // towards 110 m that is 102 against 105.
            if (s->height_countdown < 1) {
                s->smoothed_height = 0.5 * (geo[2] + s->smoothed_height);
            } else {
                s->smoothed_height = 0.2 * geo[2] + 0.8 * s->smoothed_height;
                --s->height_countdown;
            }
            s->track_a[2] = s->track_b[2] = s->smoothed_height;
            Geodetic(s, s->track_a[0], s->track_a[1], fixGeodetic);
            Geodetic(s, s->track_b[0], s->track_b[1], outputGeodetic);
            // The track left its anchor: a stationary hold starts again here.
            s->hold_countdown = stationary ? 20 : 0;
            // Saved only when the track itself is published, so a later hold anchors at a point
            // that was really output.
            std::memcpy(s->track_a_last, s->track_a, sizeof s->track_a);
            std::memcpy(s->track_b_last, s->track_b, sizeof s->track_b);
            if (stationary) {
                std::memcpy(s->track_a_hold, s->track_a, sizeof s->track_a);
                std::memcpy(s->track_b_hold, s->track_b, sizeof s->track_b);
            }
        }
        // A hold reports no fit and leaves the speed estimate alone.
        if (stationary) {
            bothFits = false;
            status = ENvOk;
        }
    }

    // A coast publishes the stored heading and a trusted velocity the filtered one. Otherwise the
    // fitted rates turn the last heading by at most a third of 25 degrees. A nonzero motion level
    // overrides all three and keeps the last heading.
    double H = a;
    if (s->coasting == 1.0) {
        H = s->headings[s->heading_slot].heading;
    } else if (T < 1.2) {
        H = s->filtered_heading;
    } else if (bothFits) {
        NvNavFilterHeading(std::atan2(rN, rE), nav->last_heading, 0.33, 25.0, &H);
        s->speed_estimate = 0.7 * s->speed_estimate + 0.3 * std::sqrt(rN * rN + rE * rE);
    }
    if (M != 0.0) H = nav->last_heading;
    nav->last_heading = H;
    s->raw_heading = a;
    *coastingOut = s->coasting;
    return status;
}
