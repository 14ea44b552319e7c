// SPDX-License-Identifier: BSD-2-Clause
#include "chart.h"

#include <cmath>
#include <cstdio>

namespace vz::report {

// The negated test also sends NaN to 1. For 37 the power is 10, and of 10, 20, 50 and 100 the
// first to reach it is 50.
double round_up(double value) {
    if (!(value > 0)) return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value * (1 - 1e-12)) return step * power;
    return 10.0 * power;
}

std::vector<Tick> axis_ticks(double lo, double hi, int wanted) {
    std::vector<Tick> ticks;
    if (!(hi > lo) || wanted < 1 || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
    // From 0 to 100 with 4 wanted, raw is 25 and the step becomes 50: ticks at 0, 50 and 100.
    const double raw = (hi - lo) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10.0 * power;
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power * (1 + 1e-12)) {
            step = m * power;
            break;
        }
    // A step of 0.05 gives 1.3, rounded up to 2 decimals; the 1e-9 keeps 0.01 from getting a
    // third.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    /* Counted in steps from the first, so that the values do not drift. */
    const double first = std::ceil(lo / step - 1e-9) * step;
    for (int i = 0;; i++) {
        const double v = first + step * i;
        // The slack keeps a last tick that rounding put just above hi.
        if (v > hi + step * 1e-9) break;
        char label[32];
        // Prints a tiny remainder as plain 0, not "-0".
        std::snprintf(label, sizeof label, "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
        ticks.push_back({v, label});
    }
    return ticks;
}

} // namespace vz::report
