// SPDX-License-Identifier: BSD-2-Clause
#include "fixture.h"

#include "vzstream.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vz::test {

namespace {

constexpr const char *kVersion = "0.1.0";
// The bands split brightness 0 to 256 evenly, 16 levels each: band 0 is 0 to 16, band 1 is 16 to
// 32. The bad-line tests look for these edges in the written text.
constexpr int kBands = 16;
constexpr double kBandWidth = 256.0 / kBands;
/* Variance per level of brightness in the made-up profile. */
constexpr double kSignalGain = 0.02;
constexpr double kWobble = 0.1;
constexpr int64_t kBandSamples = 800;
constexpr int64_t kSparseSamples = 40; /* below the profile's minimum: no sigma */

// Builds one profile per plane whose bands follow the same variance line that is given as the fit,
// so the two agree. The array has three places, so run.planes must not exceed 3.
std::string profile_json(const FixtureRun &run) {
    vzs_profile_t profiles[3] = {};
    for (int i = 0; i < run.planes; i++) {
        vzs_profile_t &p = profiles[i];
        const double sigma = fixture_sigma(run, i, run.frames - 1);
        p.plane = i;
        p.frames = run.frames;
        p.n_bands = kBands;
        for (int b = 0; b < kBands; b++) {
            vzs_profile_band_t &band = p.bands[b];
            band.lo = b * kBandWidth;
            band.hi = band.lo + kBandWidth;
            band.mean = band.lo + kBandWidth / 2;
            /* The darkest and brightest bands see too few blocks. */
            const bool sparse = b == 0 || b == kBands - 1;
            band.samples = sparse ? kSparseSamples : kBandSamples;
            band.has_sigma = !sparse;
            // Variance is the gain times the brightness plus the plane's own variance. With sigma
            // 2, band 1 has mean 24, so 0.02 * 24 + 4 = 4.48 and its sigma is about 2.117.
            band.sigma = std::sqrt(kSignalGain * band.mean + sigma * sigma);
        }
        p.has_fit = 1;
        p.a = kSignalGain;
        p.b = sigma * sigma;
        p.residual = 0.01;
        p.has_correlation = 1;
        const int lags[VZS_PROFILE_LAGS][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 0},
                                               {0, 2}, {3, 0}, {0, 3}};
        for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
            p.lags[l] = {lags[l][0], lags[l][1], 1, 0.6 / (1 + l)};
        }
        p.has_grain = 1;
        p.grain_size = 2.5;
        p.has_sigma = 1;
        p.sigma = sigma;
        p.has_sigma_pixel = 1;
        p.sigma_pixel = sigma * 1.2;
        p.keyframes = run.keyframe_profile;
        // The keyframe setting wins over the fine one. Only the label changes here: sigma_pixel
        // keeps the same value in all three cases.
        p.sigma_pixel_source = run.keyframe_profile ? VZS_PIXEL_BANDS
                               : run.fine           ? VZS_PIXEL_FINE
                                                    : VZS_PIXEL_ESTIMATOR;
    }
    // The qualifier is needed: without it the name finds this helper, which hides the one in vz.
    return vz::profile_json(profiles, run.planes);
}

} // namespace

// The plane must be 0, 1 or 2. With sigma 2, plane 0 at record 8 gives 2 * (1 + 0.1 * sin(1.6)),
// about 2.2. The tests call this again for their expected values, so the result may depend on the
// arguments alone.
double fixture_sigma(const FixtureRun &run, int plane, int record) {
    /* Chroma is quieter than luma, and its two planes differ a little. */
    constexpr double kChroma[] = {1.0, 0.5, 0.6};
    const double level = run.sigma * kChroma[plane];
    return level * (1 + kWobble * std::sin(record / 5.0));
}

double fixture_fine(const FixtureRun &run, int plane, int record) {
    constexpr double kFineGain = 0.97;
    return kFineGain * fixture_sigma(run, plane, record);
}

double fixture_keyframe(const FixtureRun &run, int plane, int record) {
    return run.keyframe_gain * fixture_sigma(run, plane, record);
}

vzs_codec_class_t fixture_codec(const std::string &coding) {
    if (coding == "lossless") return VZS_CODEC_LOSSLESS;
    if (coding == "intra") return VZS_CODEC_INTRA;
    if (coding == "inter") return VZS_CODEC_INTER;
    return VZS_CODEC_UNKNOWN;
}

// Adds the records to a summary one by one, then has the writer turn it into text. A failed run
// adds no records and passes neither settings nor profile.
std::string fixture_line(const FixtureRun &run) {
    vzs_summary_t *summary = vzs_summary_create();
    if (!summary) throw std::bad_alloc();
    const bool failed = run.status == "failed";
    for (int i = 0; i < (failed ? 0 : run.frames); i++) {
        vzs_record_t r{};
        r.frame = i;
        r.n_planes = run.planes;
        // The first test keeps the modulo from dividing by zero. Record 0 is left out because it
        // has no partner n records earlier: 47 records with n = 15 give pairs at 15, 30 and 45.
        const bool keyframe = run.keyframe_every > 0 && i > 0 && i % run.keyframe_every == 0;
        r.coding.codec = fixture_codec(run.coding);
        r.coding.has_type = r.coding.codec != VZS_CODEC_UNKNOWN;
        r.coding.intra = r.coding.codec != VZS_CODEC_INTER || keyframe || i == 0;
        for (int p = 0; p < run.planes; p++) {
            vzs_plane_record_t &plane = r.planes[p];
            plane.plane = p;
            plane.state = VZS_MEASURED;
            plane.has_estimate = i > 0; /* the first frame has nothing to compare */
            plane.sigma = plane.has_estimate ? fixture_sigma(run, p, i) : 0.0;
            plane.settled = i >= run.settle_after;
            plane.aligned = run.aligned_every > 0 && i % run.aligned_every == 0;
            plane.has_fine = run.fine && plane.settled;
            plane.sigma_fine = plane.has_fine ? fixture_fine(run, p, i) : 0.0;
            plane.has_keyframe = keyframe;
            plane.keyframe_sigma = keyframe ? fixture_keyframe(run, p, i) : 0.0;
            plane.keyframe_partner = keyframe ? i - run.keyframe_every : 0;
        }
        vzs_summary_add(summary, &r);
    }
    vzs_settings_t settings;
    vzs_settings_init(&settings);
    vzs_summary_info_t info{};
    info.file = run.file.c_str();
    info.version = kVersion;
    info.status = run.status.c_str();
    info.error = run.error.empty() ? nullptr : run.error.c_str();
    info.has_duration = run.duration >= 0;
    info.duration = run.duration;
    info.frames_decoded = failed ? 0 : run.frames;
    info.frames_damaged = run.damaged;
    if (run.sampled) {
        info.segments = 4;
        info.segment_frames = run.frames / 4;
    }
    const std::string profile = run.profile && !failed ? profile_json(run) : "";
    // Null means no profile. Otherwise the pointer reads from the string above, which has to live
    // through both writer calls.
    const char *profile_text = profile.empty() ? nullptr : profile.c_str();
    const vzs_settings_t *used = failed ? nullptr : &settings;
    // The first call has no buffer and only returns the length. The extra byte is room for the
    // terminating null, which pop_back removes after the second call.
    std::string line(
        static_cast<size_t>(vzs_summary_json(summary, &info, used, profile_text, nullptr, 0)) + 1,
        '\0');
    vzs_summary_json(summary, &info, used, profile_text, line.data(), line.size());
    line.pop_back();
    vzs_summary_delete(summary);
    return line;
}

// The traits repeat with periods from 2 to 7, so they meet in changing mixes. In a folder of 14
// the files at i = 6 and i = 13 fail, and the latter also asks for a profile that fixture_line
// then leaves out.
std::vector<FixtureRun> fixture_folder(int n) {
    std::vector<FixtureRun> runs;
    for (int i = 0; i < n; i++) {
        FixtureRun run;
        run.file = "clips/take-" + std::to_string(1000 + i) + ".mkv";
        run.sigma = 0.8 + 4.0 * i / std::max(n, 1) + (i % 3) * 0.3;
        run.frames = 40 + (i * 37) % 200;
        run.duration = run.frames / 25.0;
        run.profile = i % 3 == 1;
        run.sampled = i % 5 == 4;
        // Adding 1 keeps the count above zero where i % 11 is 0, as at i = 11.
        run.damaged = i % 4 == 3 ? i % 11 + 1 : 0;
        run.aligned_every = i % 2 == 0 ? 2 : 0;
        run.planes = i % 6 == 5 ? 1 : 3;
        const char *codings[] = {"", "lossless", "inter", "inter"};
        run.coding = codings[i % 4];
        run.keyframe_every = run.coding == "inter" ? 15 : 0;
        run.keyframe_gain = i % 4 == 2 ? 1.6 : 0.8;
        run.fine = i % 2 == 0;
        if (i % 7 == 6) {
            run.status = "failed";
            /* As the program says it: the file's name first. */
            run.error = run.file + ": cannot open: Invalid data found when processing input";
            run.duration = -1;
        }
        runs.push_back(run);
    }
    return runs;
}

} // namespace vz::test
