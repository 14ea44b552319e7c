// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the estimator: a program of operations read from the input drives
// up to two estimators through creations with chosen or arbitrary
// parameters, frames of chosen sizes, positions, levels of detail, channel
// counts and pixel types, with and without `ref` images, arbitrary counts,
// debug-watch toggles, level queries and deletions.
//
// After every operation the record must be whole: the histogram counts the
// ring, every index lies in its range, the grid lies inside the frames it
// was laid out for, the level in pixel units follows the level, the watch
// holds the entries of the live estimators, and no caller's image changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diag.h"
#include "estimator.h"
#include "fixed.h"
#include "imgcore.h"
#include "input.h"
#include "noise.h"

namespace {

constexpr int kSlots = 2;
constexpr int kMaxOps = 48;
constexpr int32_t kWatchEntries = 17; // members each estimator registers
constexpr int32_t kMaxSide = 160;
constexpr int32_t kWideSide = 65600; // past the 16-bit block coordinates
using vz::kQ24One;
constexpr int32_t kMaxBlockSize = 64;
constexpr int64_t kMaxWork = int64_t{1} << 22; // pixels visited by one call

void quiet_reporter(int32_t, const char *, const char *, int32_t, const char *) {}

// Parameters: the defaults, values around the working range (bounded so that
// one call stays fast), or raw words, most of which creation refuses.
noise_param_t pick_params(vz::fuzz::Input &in) {
    noise_param_t p;
    if (in.flag()) {
        p.hist_bits = in.range(-1, 9);
        p.hist_fill = in.range(0, 24);
        p.block_size = in.range(0, 24);
        p.sat_margin = in.range(-8, 140);
        // Up to about 0.00003 the variance scale saturates; at 0.5 and above
        // the logarithmic scale no longer fits.
        switch (in.range(0, 2)) {
        case 0:
            p.min_level = in.range(1, 600);
            break;
        case 1:
            p.min_level = in.range(1, 4096);
            break;
        default:
            p.min_level = in.range(-1, kQ24One + 1);
            break;
        }
        p.max_level = in.range(-1000, kQ24One);
        p.max_tries = in.range(0, 6 * kQ24One);
        p.smooth_win = in.range(-1000, 2 * kQ24One);
        p.peak_height = in.range(-kQ24One, 2 * kQ24One);
    } else {
        p.hist_bits = in.i32();
        p.hist_fill = in.i32();
        p.block_size = in.i32();
        p.sat_margin = in.i32();
        p.min_level = in.i32();
        p.max_level = in.i32();
        p.max_tries = in.i32();
        p.smooth_win = in.i32();
        p.peak_height = in.i32();
    }
    return p;
}

// True when a record would make calls slower than a fuzzer can afford: the
// first sampling call makes up to ring x max_tries tries over blocks of about
// block_size^2 pixels.
bool too_slow(const noise_param_t &p) {
    if (p.block_size > kMaxBlockSize) return true;
    if (p.hist_bits < 0 || p.hist_bits > 8) return false;           // refused anyway
    const int64_t ring = (int64_t{1} << p.hist_bits) * p.hist_fill; // < 2^40
    const int64_t tries = p.max_tries / kQ24One + 1;                // < 2^8
    const int64_t area = int64_t{p.block_size + 3} * p.block_size;  // < 2^13
    return ring > 0 && tries > 0 && area > 0 && ring > kMaxWork / tries / area;
}

noise_t *create(vz::fuzz::Input &in) {
    const int32_t channel = in.range(-1, 3);
    if (in.range(0, 3) == 0) return noise_create(channel, nullptr);
    const noise_param_t p = pick_params(in);
    return noise_create(channel, too_slow(p) ? nullptr : &p);
}

struct Geometry {
    int32_t width = 32, height = 24;
    int32_t xpos = 0, ypos = 0, lod = 0;
    int32_t mask = 1;
    int32_t type = IC_TYPE_U8;
};

Geometry pick_geometry(vz::fuzz::Input &in) {
    Geometry g;
    if (in.range(0, 15) == 0) {
        // One very wide or very high frame of a few pixels across.
        g.width = in.flag() ? kWideSide : in.range(0, 8);
        g.height = g.width == kWideSide ? in.range(0, 8) : kWideSide;
    } else {
        g.width = in.range(0, kMaxSide);
        g.height = in.range(0, kMaxSide);
    }
    g.xpos = in.range(-2, 2);
    g.ypos = in.range(-2, 2);
    g.lod = in.range(0, 2);
    g.mask = in.range(1, 7);
    g.type = in.range(0, 7) == 0 ? IC_TYPE_U16 : IC_TYPE_U8;
    return g;
}

// A frame: a gradient and texture around a base level with pseudo-random
// noise of a chosen amplitude, the same for every channel.
FUZZ_UNTRACED ic_image_t *make_frame(vz::fuzz::Input &in, const Geometry &g) {
    ic_image_t *image = ic_image_create(g.xpos, g.ypos, g.mask, g.type, g.width, g.height, g.lod);
    if (!image) return nullptr;
    const int32_t base = in.range(0, 255);
    const int32_t slope = in.range(-3, 3);
    const int32_t noise = in.range(0, 40);
    uint32_t state = in.u32() | 1;
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) {
        int32_t stride = 0;
        uint8_t *p = ic_image_write_pixels_c(image, c, &stride);
        const int32_t row = g.type == IC_TYPE_U16 ? 2 * g.width : g.width;
        for (int32_t y = 0; y < g.height && p; ++y) {
            for (int32_t x = 0; x < row; ++x) {
                state = state * 1664525u + 1013904223u;
                const int32_t n =
                    noise ? static_cast<int32_t>((state >> 16) % (2 * noise + 1)) - noise : 0;
                const int32_t v = base + slope * ((x + y) % 64) + ((x ^ y) & 7) + n;
                p[static_cast<ptrdiff_t>(y) * stride + x] = static_cast<uint8_t>(v < 0     ? 0
                                                                                 : v > 255 ? 255
                                                                                           : v);
            }
        }
    }
    return image;
}

// The pixels of every channel, for the check that the caller's images stay
// as they were.
FUZZ_UNTRACED uint64_t fingerprint(const ic_image_t *image) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) {
        int32_t stride = 0;
        const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
        const int32_t row =
            ic_image_get_width(image) * (ic_image_get_type_c(image, c) == IC_TYPE_U16 ? 2 : 1);
        for (int32_t y = 0; y < ic_image_get_height(image) && p; ++y)
            for (int32_t x = 0; x < row; ++x)
                h = (h ^ p[static_cast<ptrdiff_t>(y) * stride + x]) * 1099511628211ull;
    }
    return h;
}

int32_t pick_count(vz::fuzz::Input &in) {
    switch (in.range(0, 3)) {
    case 0:
        return in.range(-1, 2);
    case 1:
        return in.range(1, 64);
    case 2:
        return in.range(kQ24One, 4 * kQ24One); // around where the filter weight is 0
    default:
        return in.i32();
    }
}

FUZZ_UNTRACED void check_record(const noise_t *n) {
    const int32_t bins = n->hist.bins;
    FUZZ_CHECK(bins == 1 << n->param.hist_bits);
    FUZZ_CHECK(n->sample.len == bins * n->param.hist_fill);
    FUZZ_CHECK(n->sample.pos >= 0 && n->sample.pos < n->sample.len);
    std::vector<int32_t> counts(static_cast<size_t>(bins), 0);
    for (int32_t i = 0; i < n->sample.len; ++i) {
        FUZZ_CHECK(n->sample.buf[i] < bins);
        ++counts[n->sample.buf[i]];
    }
    for (int32_t b = 0; b < bins; ++b)
        FUZZ_CHECK(counts[static_cast<size_t>(b)] == n->hist.sample[b]);

    FUZZ_CHECK(n->level >= 0);
    FUZZ_CHECK(n->level_ulp == vz::level_in_pixels(n->level));
    FUZZ_CHECK(noise_get_level(n) == n->level);

    if (n->block.list) {
        FUZZ_CHECK(n->block.count >= 1 && n->block.count <= n->block.capacity);
        FUZZ_CHECK(n->block.pos >= 0 && n->block.pos < n->block.count);
        for (int32_t i = 0; i < n->block.count; ++i) {
            const noise_block_pos b = n->block.list[i];
            FUZZ_CHECK(b.x + n->block.width <= n->block.frame_width);
            FUZZ_CHECK(b.y + n->param.block_size <= n->block.frame_height);
        }
    }
    if (n->image) {
        // A stored reference exists only with the grid it was laid out with.
        FUZZ_CHECK(n->block.list != nullptr);
        FUZZ_CHECK(ic_image_get_type_c(n->image, n->channel) == IC_TYPE_U8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vz::fuzz::Input in(data, size);
    diag_reporter = quiet_reporter;
    diag_level = in.flag() ? DIAG_FATAL : DIAG_INFO;
    ic_watch_debug = 0;
    srandom(in.u32());

    noise_t *slot[kSlots] = {};
    Geometry geometry;
    for (int op = 0; op < kMaxOps && !in.empty(); ++op) {
        const int which = in.range(0, kSlots - 1);
        noise_t *&noise = slot[which];
        switch (in.range(0, 7)) {
        case 0: // create, or create anew
            noise_delete(noise);
            noise = create(in);
            TRACE("%d: create -> %s\n", which, noise ? "estimator" : "null");
            break;
        case 1:
            geometry = pick_geometry(in);
            TRACE("geometry %dx%d at (%d, %d) lod %d mask %d type %d\n", geometry.width,
                  geometry.height, geometry.xpos, geometry.ypos, geometry.lod, geometry.mask,
                  geometry.type);
            break;
        case 2:
            ic_watch_debug = static_cast<uint8_t>(in.byte() & 3);
            TRACE("debug watch %d\n", ic_watch_debug);
            break;
        case 3:
            noise_delete(noise);
            noise = nullptr;
            TRACE("%d: delete\n", which);
            break;
        default: { // a frame, with a ref of the same or another geometry, or none
            ic_image_t *frame = make_frame(in, geometry);
            ic_image_t *ref = nullptr;
            switch (in.range(0, 3)) {
            case 1:
                ref = make_frame(in, geometry);
                break;
            case 2:
                ref = make_frame(in, pick_geometry(in));
                break;
            default:
                break;
            }
            const uint64_t frame_print = fingerprint(frame);
            const uint64_t ref_print = fingerprint(ref);
            const int32_t count = pick_count(in);
            const int32_t level = noise_estimate(noise, frame, ref, count);
            TRACE("%d: estimate(ref %s, count %d) -> %d\n", which, ref ? "yes" : "no", count,
                  level);
            FUZZ_CHECK(fingerprint(frame) == frame_print);
            FUZZ_CHECK(fingerprint(ref) == ref_print);
            FUZZ_CHECK(level == 0 || (noise && level == noise->level));
            vz::fuzz::fold(static_cast<uint32_t>(level));
            ic_image_delete(frame);
            ic_image_delete(ref);
            break;
        }
        }
        int32_t live = 0;
        for (noise_t *n : slot) {
            vz::fuzz::fold(n != nullptr);
            if (!n) continue;
            ++live;
            check_record(n);
            vz::fuzz::fold(static_cast<uint32_t>(n->level_ulp));
            vz::fuzz::fold(n->seed);
            vz::fuzz::fold(static_cast<uint64_t>(static_cast<uint32_t>(n->sample.pos)) << 32 |
                           static_cast<uint32_t>(n->block.pos));
        }
        FUZZ_CHECK(ic_watch_count() == live * kWatchEntries);
    }
    for (noise_t *n : slot) noise_delete(n);
    FUZZ_CHECK(ic_watch_count() == 0);
    ic_watch_debug = 0;
    return 0;
}
