// SPDX-License-Identifier: BSD-2-Clause
// The noise profile as JSON, by the one JSON writer.
#include "profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text.h"

namespace vz::stream {

// Expects the object to be open already and leaves it open, so the caller can put other members
// beside the planes. Null profiles or an n of 0 add nothing.
void write_profile_planes(vz::json::Writer &w, const vzs_profile_t *profiles, int n) {
    // Profile values in six significant digits, null when there is none.
    const auto number = [&w](const char *key, double v, int valid = 1) {
        w.key(key);
        // JSON has no NaN or infinity, which "%.6g" would print as words, so such values become
        // null even when flagged valid.
        if (!valid || !std::isfinite(v)) {
            w.null();
            return;
        }
        // The longest text "%.6g" gives, such as -1.23457e-308, has 13 characters, so it fits with
        // room to spare.
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        w.raw(text);
    };
    for (int i = 0; profiles && i < n; i++) {
        const vzs_profile_t &p = profiles[i];
        w.key(vzs_plane_name(p.plane)).begin_object();
        w.key("bands").begin_array();
        for (int b = 0; b < p.n_bands; b++) {
            const vzs_profile_band_t &band = p.bands[b];
            w.begin_object();
            number("lo", band.lo);
            number("hi", band.hi);
            // Profile::result leaves sigma at 0 for a band of fewer than 100 kept blocks; null
            // keeps that apart from a band measured without noise. The samples are written either
            // way.
            number("sigma", band.sigma, band.has_sigma);
            w.key("samples").value(static_cast<int64_t>(band.samples));
            w.end_object();
        }
        // The key goes out before the branch, so both arms must write exactly one value.
        w.end_array().key("fit");
        if (p.has_fit) {
            w.begin_object();
            number("a", p.a);
            number("b", p.b);
            number("residual", p.residual);
            number("a_error", p.a_error);
            number("b_error", p.b_error);
            w.end_object();
        } else {
            w.null();
        }
        w.key("correlation").begin_array();
        for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
            const vzs_profile_lag_t &lag = p.lags[l];
            w.begin_object().key("dx").value(lag.dx).key("dy").value(lag.dy);
            // The lag's entry stays even without a rho, so positions in the array are fixed. A
            // block 3 pixels wide reaches lags up to 2, so (3, 0) has a null rho there.
            number("rho", lag.rho, p.has_correlation && lag.has_rho);
            w.end_object();
        }
        w.end_array();
        number("grain_size", p.grain_size, p.has_grain);
        number("sigma", p.sigma, p.has_sigma);
        number("sigma_pixel", p.sigma_pixel, p.has_sigma_pixel);
        // After the members above, so that they read as they always have.
        w.key("more_correlation").begin_array();
        // Sums of version 1 hold only the first of these lags, (-1, 1); the other six then read
        // null.
        for (int l = 0; l < VZS_PROFILE_MORE_LAGS; l++) {
            const vzs_profile_lag_t &lag = p.more_lags[l];
            w.begin_object().key("dx").value(lag.dx).key("dy").value(lag.dy);
            number("rho", lag.rho, p.has_correlation && lag.has_rho);
            w.end_object();
        }
        w.end_array();
        // Only a profile of keyframe pairs says where it came from: that of
        // the estimator's pairs reads as it always has.
        if (p.keyframes) w.key("source").value("keyframes");
        // Which reading sigma_pixel is of; null with it.
        w.key("sigma_pixel_source")
            .value(p.has_sigma_pixel ? vzs_pixel_source_name(p.sigma_pixel_source) : nullptr);
        w.end_object();
    }
}

} // namespace vz::stream

namespace {

// Both C entry points below take their text from here, so they differ only in how they hand it
// over and in the final newline.
std::string profile_object(const vzs_profile_t *profiles, int n) {
    vz::json::Writer w;
    w.begin_object();
    vz::stream::write_profile_planes(w, profiles, n);
    w.end_object();
    return w.text();
}

} // namespace

// The names are string literals, so callers must not free them.
extern "C" const char *vzs_pixel_source_name(vzs_pixel_source_t source) {
    switch (source) {
    case VZS_PIXEL_ESTIMATOR:
        return "estimator";
    case VZS_PIXEL_FINE:
        return "fine";
    case VZS_PIXEL_BANDS:
        return "bands";
    case VZS_PIXEL_NONE:
        break;
    }
    // Reached for VZS_PIXEL_NONE and for values outside the enumeration.
    return nullptr;
}

extern "C" int vzs_profile_json(const vzs_profile_t *profiles, int n, char *buf, size_t size) {
    return vz::stream::copy_out(profile_object(profiles, n) + "\n", buf, size);
}

// The caller owns the returned text and releases it with free, as it comes from malloc.
extern "C" char *vzs_profile_json_text(const vzs_profile_t *profiles, int n) {
    try {
        const std::string text = profile_object(profiles, n);
        char *out = static_cast<char *>(std::malloc(text.size() + 1));
        if (out) std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (const std::bad_alloc &) {
        // The same answer as when malloc fails, so a C caller has one sign of exhausted memory and
        // no exception to handle for it.
        return nullptr;
    }
}
