/* SPDX-License-Identifier: BSD-2-Clause */
// Clips for the film-grain tests and benchmark: a clean 4:2:0 clip of the
// synthetic scene, the same with grain of known parameters, Y4M files, the
// grain's statistics per brightness band, and the noise profile the known
// parameters imply.
#ifndef VZ_TESTS_GRAIN_CLIP_H
#define VZ_TESTS_GRAIN_CLIP_H

#include <cstdint>
#include <string>
#include <vector>

#include "vzgrain.h"

namespace vz::grain::test {

struct Frame {
    std::vector<uint8_t> plane[VZG_PLANES]; // y full size, cb and cr half in x and y
};

struct Clip {
    int width = 0, height = 0;
    int fps = 25, fps_den = 1; // frames per second fps / fps_den
    std::vector<Frame> frames;
    int plane_width(int p) const { return p == 0 ? width : width / 2; }
    int plane_height(int p) const { return p == 0 ? height : height / 2; }
};

// The still synthetic scene without noise, chroma made of the same scene at
// half size (so that it has texture and edges too).
Clip clean_clip(int width, int height, int frames);

// Grain of one plane: a pixel of clean value I gets sigma(I) x (white noise
// through the separable kernel, scaled back to unit variance), with
// sigma(I)^2 = signal_gain x I + sigma^2 (pixel levels squared). sigma 0 and
// signal_gain 0: none.
struct PlaneGrain {
    double sigma = 0.0;
    double signal_gain = 0.0;
    std::vector<double> kernel; // empty: white
    // A kernel that is not separable, rows of taps (kernel is then not
    // read): noise whose correlation is not the product of its axes'.
    std::vector<std::vector<double>> taps = {};
    double variance(double clean) const { return signal_gain * clean + sigma * sigma; }
};

struct GrainKind {
    const char *name;
    PlaneGrain plane[VZG_PLANES];
    uint32_t seed = 7;
};

// clean with the grain added, rounded and clipped to 0..255.
Clip add_grain(const Clip &clean, const GrainKind &grain);

// The normalised autocorrelation at lag of white noise through kernel.
double kernel_rho(const std::vector<double> &kernel, int lag);
// The same at (dx, dy) of the plane's grain (its kernel or taps).
double grain_rho(const PlaneGrain &grain, int dx, int dy);

void write_y4m(const std::string &path, const Clip &clip);
// False when the file is not a 4:2:0 Y4M of the clip's kind.
bool read_y4m(const std::string &path, Clip *clip);

// Statistics of grain = with - without in one plane, binned by the value of
// `index` (the picture the decoder's scaling function looks at).
struct BandStats {
    int lo, hi;
    int64_t samples;
    double sigma;
};
struct GrainStats {
    std::vector<BandStats> bands;
    double sigma = 0.0;
    double rho10 = 0.0, rho01 = 0.0;
};
constexpr int kBands = 16;
GrainStats grain_stats(const Clip &with, const Clip &without, const Clip &index, int plane);
// The normalised autocorrelation of with - without in one plane at (dx, dy).
double grain_lag(const Clip &with, const Clip &without, int plane, int dx, int dy);

// A noise profile with its storage: what a measurement of a clip with this
// grain would report (rounding to 8 bits included), per plane.
struct Profile {
    std::vector<vzg_band_t> bands[VZG_PLANES];
    std::vector<vzg_lag_t> lags[VZG_PLANES];
    vzg_segment_t segment{};
};

// The profile the known parameters imply for clean content (whose pixels
// give the bands' sample counts).
void known_profile(const GrainKind &grain, const Clip &clean, Profile *out);

} // namespace vz::grain::test

#endif
