// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the motion aligner: a program of operations read from the input
// makes frames of any size (none, thin, up to a few hundred pixels), position,
// level of detail, channel count and pixel type, filled flat, with the
// input's bytes, or with a textured scene seen from any offset (so that
// consecutive frames are shifted copies of each other), near black or white
// or not, with noise; and calls vz_align_estimate, vz_align_next and
// vz_align_reference on them with any channel and shift, vz_align_reset,
// and a fresh aligner.
//
// Checked: the calls succeed exactly for the arguments their header accepts
// (8-bit channel present in both frames, equal sizes); a confidence lies in
// 0 .. VZ_ALIGN_CONFIDENCE_ONE, and a failed estimate leaves the shift zero;
// a reference has cur's size, position and level of detail, holds in its
// channel either black or the previous frame's pixel moved by the shift,
// and black in the channels below; vz_align_next gives no reference on the
// first frame or for a shift it is not confident of; no caller's image
// changes.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "align.h"
#include "imgcore.h"
#include "input.h"

namespace {

constexpr int kSlots = 3;
constexpr int kMaxOps = 40;
constexpr int32_t kSmallSide = 48;
constexpr int32_t kMediumSide = 200;
constexpr int32_t kThinSide = 8;
constexpr int32_t kLongSide = 700;
constexpr int32_t kMaxOffset = 48;   // scene offsets, past the search range
constexpr int32_t kMaxShift = 300;   // reference shifts, past every frame here
constexpr int32_t kMaxNoise = 8;     // noise amplitude in levels
constexpr uint8_t kDarkTop = 20;     // "near black" scenes stay at or below
constexpr uint8_t kBrightBase = 235; // "near white" ones at or above
constexpr int32_t kMaxPattern = 256; // input bytes a frame repeats

uint32_t hash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return h ^ (h >> 16);
}

// A scene with texture at several scales; (u, v) are scene coordinates.
int32_t scene(uint32_t seed, int32_t u, int32_t v) {
    const auto cell = [seed](int32_t a, int32_t b, int bits) {
        return static_cast<int32_t>(hash(seed ^ (static_cast<uint32_t>(a >> bits) * 0x9E3779B1u ^
                                                 static_cast<uint32_t>(b >> bits))) &
                                    31u);
    };
    return 60 + cell(u, v, 5) * 3 + cell(u, v, 2) + cell(u, v, 0);
}

enum class content { flat, bytes, scene, dark_or_bright, count };
enum class op { frame, estimate, next, reference, reset, recreate, count };

struct Geometry {
    int32_t width = 0, height = 0, xpos = 0, ypos = 0, lod = 0;
};

Geometry pick_geometry(vz::fuzz::Input &in, const Geometry &last) {
    Geometry g;
    switch (in.range(0, 3)) {
    case 0:
        g.width = in.range(0, kSmallSide);
        g.height = in.range(0, kSmallSide);
        break;
    case 1:
        g.width = in.range(0, kMediumSide);
        g.height = in.range(0, kMediumSide);
        break;
    case 2:
        g.width = in.range(1, kThinSide);
        g.height = in.range(0, kLongSide);
        if (in.flag()) std::swap(g.width, g.height);
        break;
    default:
        g.width = last.width; // the previous frame's size: a pair to align
        g.height = last.height;
        break;
    }
    g.xpos = in.range(-2, 2);
    g.ypos = in.range(-2, 2);
    g.lod = in.range(0, 1);
    return g;
}

// The choices of a channel's content, all read before any pixel is written
// so that an input means the same whatever the image turns out to be.
struct Fill {
    content kind = content::flat;
    uint8_t value = 0;
    const uint8_t *pattern = nullptr;
    size_t pattern_len = 0;
    uint32_t seed = 0, lcg = 0;
    int32_t ox = 0, oy = 0, noise = 0;
    bool bright = false;
};

Fill pick_fill(vz::fuzz::Input &in) {
    Fill f;
    f.kind = static_cast<content>(in.range(0, static_cast<int32_t>(content::count) - 1));
    if (f.kind == content::flat) {
        f.value = in.byte();
    } else if (f.kind == content::bytes) {
        f.pattern = in.bytes(static_cast<size_t>(in.range(1, kMaxPattern)), &f.pattern_len);
    } else {
        f.seed = in.u16();
        f.ox = in.range(-kMaxOffset, kMaxOffset);
        f.oy = in.range(-kMaxOffset, kMaxOffset);
        f.noise = in.range(0, kMaxNoise);
        f.lcg = in.u32();
        f.bright = in.flag();
    }
    return f;
}

FUZZ_UNTRACED uint8_t pixel(Fill &f, int32_t x, int32_t y, size_t k) {
    if (f.kind == content::flat) return f.value;
    if (f.kind == content::bytes) return f.pattern_len ? f.pattern[k % f.pattern_len] : 0;
    f.lcg = f.lcg * 1664525u + 1013904223u;
    int32_t v = scene(f.seed, x - f.ox, y - f.oy);
    if (f.noise) v += static_cast<int32_t>(f.lcg >> 24) % (2 * f.noise + 1) - f.noise;
    if (f.kind == content::dark_or_bright)
        v = f.bright ? kBrightBase + v % (256 - kBrightBase) : v % (kDarkTop + 1);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

FUZZ_UNTRACED void fill_channel(vz::fuzz::Input &in, ic_image_t *image, int32_t channel) {
    Fill f = pick_fill(in);
    int32_t stride = 0;
    uint8_t *p = ic_image_write_pixels_c(image, channel, &stride);
    const int32_t w = ic_image_get_width(image);
    const int32_t h = ic_image_get_height(image);
    // 16-bit channels get their bytes filled the same way.
    const int32_t row_bytes = ic_image_get_type_c(image, channel) == IC_TYPE_U16 ? 2 * w : w;
    if (!p) return;
    size_t k = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < row_bytes; ++x)
            p[static_cast<ptrdiff_t>(y) * stride + x] = pixel(f, x, y, k++);
}

// Null, or a new image of chosen geometry, channels and type.
ic_image_t *make_frame(vz::fuzz::Input &in, const Geometry &last, Geometry *made) {
    if (in.range(0, 15) == 0) return nullptr;
    const Geometry g = pick_geometry(in, last);
    const int32_t mask = in.range(1, 7);
    const int32_t type = in.range(0, 7) == 0 ? IC_TYPE_U16 : IC_TYPE_U8;
    ic_image_t *image = ic_image_create(g.xpos, g.ypos, mask, type, g.width, g.height, g.lod);
    if (!image) return nullptr;
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) fill_channel(in, image, c);
    *made = g;
    return image;
}

// Every channel's bytes, row by row without the padding.
FUZZ_UNTRACED std::vector<std::vector<uint8_t>> snapshot(const ic_image_t *image) {
    std::vector<std::vector<uint8_t>> planes;
    for (int32_t c = 0; c < ic_image_get_channels(image); ++c) {
        int32_t stride = 0;
        const uint8_t *p = ic_image_read_pixels_c(image, c, &stride);
        const int32_t w = ic_image_get_width(image);
        const int32_t row = ic_image_get_type_c(image, c) == IC_TYPE_U16 ? 2 * w : w;
        std::vector<uint8_t> plane;
        for (int32_t y = 0; p && y < ic_image_get_height(image); ++y)
            plane.insert(plane.end(), p + static_cast<ptrdiff_t>(y) * stride,
                         p + static_cast<ptrdiff_t>(y) * stride + row);
        planes.push_back(std::move(plane));
    }
    return planes;
}

bool is_8bit(const ic_image_t *image, int32_t channel) {
    return ic_image_get_type_c(image, channel) == IC_TYPE_U8;
}

// What the header accepts for a pair: both present, the channel 8-bit in
// both, equal sizes.
bool valid_pair(const ic_image_t *prev, const ic_image_t *cur, int32_t channel) {
    return prev && cur && is_8bit(prev, channel) && is_8bit(cur, channel) &&
           ic_image_get_width(prev) == ic_image_get_width(cur) &&
           ic_image_get_height(prev) == ic_image_get_height(cur);
}

void check_confidence(const vz_shift_t &s) {
    FUZZ_CHECK(s.confidence >= 0 && s.confidence <= VZ_ALIGN_CONFIDENCE_ONE);
    vz::fuzz::fold(static_cast<uint32_t>(s.dx));
    vz::fuzz::fold(static_cast<uint32_t>(s.dy));
    vz::fuzz::fold(static_cast<uint32_t>(s.confidence));
}

bool same_geometry(const ic_image_t *a, const ic_image_t *b) {
    return ic_image_get_width(a) == ic_image_get_width(b) &&
           ic_image_get_height(a) == ic_image_get_height(b) &&
           ic_image_get_xpos(a) == ic_image_get_xpos(b) &&
           ic_image_get_ypos(a) == ic_image_get_ypos(b) &&
           ic_image_get_lod(a) == ic_image_get_lod(b);
}

// A reference has cur's geometry; its channel holds black or prev's pixel
// moved by (dx, dy) (prev given as the 8-bit plane of its channel), and the
// channels below it are black.
FUZZ_UNTRACED void check_reference(const ic_image_t *ref, const ic_image_t *cur,
                                   const std::vector<uint8_t> *prev_plane, int32_t channel,
                                   int32_t dx, int32_t dy) {
    FUZZ_CHECK(same_geometry(ref, cur));
    FUZZ_CHECK(is_8bit(ref, channel));
    const int32_t w = ic_image_get_width(ref);
    const int32_t h = ic_image_get_height(ref);
    uint64_t sum = 0;
    for (int32_t c = 0; c <= channel; ++c) {
        int32_t stride = 0;
        const uint8_t *p = ic_image_read_pixels_c(ref, c, &stride);
        FUZZ_CHECK(is_8bit(ref, c));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = p[static_cast<ptrdiff_t>(y) * stride + x];
                sum = sum * 31 + v;
                if (v == 0) continue;
                FUZZ_CHECK(c == channel);
                if (!prev_plane) continue;
                const int64_t sx = int64_t{x} - dx;
                const int64_t sy = int64_t{y} - dy;
                FUZZ_CHECK(sx >= 0 && sx < w && sy >= 0 && sy < h);
                FUZZ_CHECK(v == (*prev_plane)[static_cast<size_t>(sy * w + sx)]);
            }
    }
    vz::fuzz::fold(sum);
}

int32_t pick_shift(vz::fuzz::Input &in) {
    return in.flag() ? in.range(-kMaxShift, kMaxShift) : in.i32();
}

struct Harness {
    vz_align_t *align = vz_align_create();
    ic_image_t *slot[kSlots] = {};
    Geometry last;
    // The frame of the last vz_align_next call, while it was one the
    // aligner can keep (8-bit in its channel); null otherwise.
    bool fresh = true; // no frame given since creation or reset
    bool have_prev = false;
    ic_image_t *prev = nullptr;
    int32_t prev_channel = -1;

    ~Harness() {
        vz_align_delete(align);
        for (ic_image_t *s : slot) ic_image_delete(s);
        ic_image_delete(prev);
    }

    void forget() {
        fresh = true;
        have_prev = false;
        ic_image_delete(prev);
        prev = nullptr;
    }

    void estimate(vz::fuzz::Input &in) {
        const ic_image_t *a = slot[in.range(0, kSlots - 1)];
        const ic_image_t *b = slot[in.range(0, kSlots - 1)];
        const int32_t channel = in.range(-1, 3);
        const auto before_a = snapshot(a), before_b = snapshot(b);
        vz_shift_t s = {7, 7, 7};
        const int32_t rc = vz_align_estimate(align, a, b, channel, &s);
        TRACE("estimate(channel %d) -> %d, shift (%d, %d) confidence %d\n", channel, rc, s.dx, s.dy,
              s.confidence);
        vz::fuzz::fold(static_cast<uint32_t>(rc));
        if (valid_pair(a, b, channel))
            FUZZ_CHECK(rc == VZ_ALIGN_OK || rc == VZ_ALIGN_ENOMEM);
        else
            FUZZ_CHECK(rc == VZ_ALIGN_EINVAL);
        if (rc == VZ_ALIGN_OK)
            check_confidence(s);
        else
            FUZZ_CHECK(s.dx == 0 && s.dy == 0 && s.confidence == 0);
        FUZZ_CHECK(snapshot(a) == before_a && snapshot(b) == before_b);
        // The aligner now holds cur: a later vz_align_next may compare with it.
        have_prev = false;
        fresh = false;
    }

    void reference(vz::fuzz::Input &in) {
        const ic_image_t *a = slot[in.range(0, kSlots - 1)];
        const ic_image_t *b = slot[in.range(0, kSlots - 1)];
        const int32_t channel = in.range(-1, 3);
        const int32_t dx = pick_shift(in), dy = pick_shift(in);
        const auto before_a = snapshot(a), before_b = snapshot(b);
        ic_image_t *ref = vz_align_reference(a, b, channel, dx, dy);
        TRACE("reference(channel %d, %d, %d) -> %s\n", channel, dx, dy, ref ? "image" : "null");
        if (!valid_pair(a, b, channel)) FUZZ_CHECK(ref == nullptr);
        if (ref) {
            const std::vector<uint8_t> plane = before_a[static_cast<size_t>(channel)];
            check_reference(ref, b, &plane, channel, dx, dy);
        }
        FUZZ_CHECK(snapshot(a) == before_a && snapshot(b) == before_b);
        ic_image_delete(ref);
    }

    void next(vz::fuzz::Input &in) {
        const ic_image_t *cur = slot[in.range(0, kSlots - 1)];
        const int32_t channel = in.range(-1, 3);
        const auto before = snapshot(cur);
        vz_shift_t s = {7, 7, 7};
        const ic_image_t *ref = vz_align_next(align, cur, channel, &s);
        TRACE("next(channel %d) -> %s, shift (%d, %d) confidence %d\n", channel,
              ref ? "reference" : "null", s.dx, s.dy, s.confidence);
        check_confidence(s);
        if (fresh) {
            FUZZ_CHECK(ref == nullptr);
            FUZZ_CHECK(s.dx == 0 && s.dy == 0 && s.confidence == 0);
        }
        if (ref) {
            FUZZ_CHECK(s.confidence >= VZ_ALIGN_CONFIDENT);
            FUZZ_CHECK(s.dx != 0 || s.dy != 0);
            FUZZ_CHECK(cur && is_8bit(cur, channel));
            // Against the previous frame when the harness knows which one
            // the aligner compared with.
            const bool known = have_prev && prev_channel == channel && same_geometry(prev, cur);
            std::vector<uint8_t> plane;
            if (known) plane = snapshot(prev)[static_cast<size_t>(channel)];
            check_reference(ref, cur, known ? &plane : nullptr, channel, s.dx, s.dy);
        }
        FUZZ_CHECK(snapshot(cur) == before);
        fresh = false;
        ic_image_delete(prev);
        prev = nullptr;
        have_prev = cur && is_8bit(cur, channel);
        if (have_prev) prev = ic_image_copy(cur, IC_LOD_SOURCE, 0);
        have_prev = prev != nullptr;
        prev_channel = channel;
    }

    void run(vz::fuzz::Input &in) {
        for (int n = 0; n < kMaxOps && !in.empty() && align; ++n) {
            switch (static_cast<op>(in.range(0, static_cast<int32_t>(op::count) - 1))) {
            case op::frame: {
                const int i = in.range(0, kSlots - 1);
                ic_image_delete(slot[i]);
                slot[i] = make_frame(in, last, &last);
                TRACE("frame %d: %dx%d, %d channels, type %d\n", i, ic_image_get_width(slot[i]),
                      ic_image_get_height(slot[i]), ic_image_get_channels(slot[i]),
                      ic_image_get_type_c(slot[i], 0));
                break;
            }
            case op::estimate:
                estimate(in);
                break;
            case op::next:
                next(in);
                break;
            case op::reference:
                reference(in);
                break;
            case op::reset:
                vz_align_reset(align);
                TRACE("reset\n");
                forget();
                break;
            case op::recreate:
            case op::count:
                vz_align_delete(align);
                align = vz_align_create();
                TRACE("new aligner\n");
                forget();
                break;
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vz::fuzz::Input in(data, size);
    Harness h;
    h.run(in);
    return 0;
}
