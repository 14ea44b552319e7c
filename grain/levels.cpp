// SPDX-License-Identifier: BSD-2-Clause
// What a table's levels came from, as one line of text for the programs
// that write tables to say.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vzgrain.h"

namespace {

// The planes as the profile names them.
constexpr const char *kPlaneNames[VZG_PLANES] = {"y", "u", "v"};

// The reading sigma_pixel is of, as a reader says it; "" when not named.
std::string reading(const char *source) {
    if (!std::strcmp(source, "fine")) return "the fine reading";
    if (!std::strcmp(source, "estimator")) return "the estimator's sigma corrected";
    if (!std::strcmp(source, "bands")) return "the keyframe pairs' bands pooled";
    return source;
}

std::string sigma_pixel(const char *source) {
    const std::string r = reading(source);
    return r.empty() ? "sigma_pixel" : "sigma_pixel (" + r + ")";
}

// One plane's levels over the table's entries.
std::string plane_text(const vzg_levels_t &l, int p) {
    const int32_t bands = l.from_bands[p], pixel = l.from_sigma_pixel[p];
    if (bands == 0 && pixel == 0) return "no grain";
    if (pixel == 0) return "the profile's bands";
    const std::string one = sigma_pixel(l.sigma_pixel_source[p]);
    if (bands == 0) return one + ", no band having enough blocks";
    return "the profile's bands in " + std::to_string(bands) + " of " + std::to_string(l.entries) +
           " entries, " + one + " in " + std::to_string(pixel);
}

} // namespace

extern "C" int vzg_levels_text(const vzg_levels_t *levels, char *buf, size_t size) {
    std::string text;
    if (levels) {
        // Planes that say the same, together: "u, v: no grain".
        std::vector<std::string> said(VZG_PLANES);
        for (int p = 0; p < VZG_PLANES; p++) said[p] = plane_text(*levels, p);
        std::vector<bool> done(VZG_PLANES, false);
        for (int p = 0; p < VZG_PLANES; p++) {
            if (done[p]) continue;
            std::string names;
            for (int q = p; q < VZG_PLANES; q++) {
                if (done[q] || said[q] != said[p]) continue;
                names += (names.empty() ? "" : ", ") + std::string(kPlaneNames[q]);
                done[q] = true;
            }
            text += (text.empty() ? "" : "; ") + names + ": " + said[p];
        }
    }
    return std::snprintf(buf, buf ? size : 0, "%s", text.c_str());
}
