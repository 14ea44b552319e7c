// SPDX-License-Identifier: BSD-2-Clause
// The C interface: per-stream state, the pair estimate and the stream call.
#include "align.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "motion.h"
#include "plane.h"
#include "pyramid.h"
#include "reference.h"
#include "search.h"
#include "warp.h"

struct vz_align {
    // Two pyramids take turns: one of the held frame, one being built.
    vz::align::Pyramid pyramid[2];
    int held_slot = 0;
    // The last cur, shared, and the plane its pyramid was built from.
    ic_image_t *held = nullptr;
    int32_t held_channel = -1;
    vz::align::Plane held_plane;
    std::vector<uint64_t> surface;
    std::vector<vz::align::TileMatch> tiles;
    // The last estimate's field.
    bool has_field = false;
    vz::align::Affine field;
    // The reference vz_align_next hands out, rewritten in place.
    ic_image_t *ref = nullptr;
    // Copies of the frames before the held one, the latest first, each with
    // the field to the frame after it, while every step since had a field:
    // further sources for the reference.
    struct Earlier {
        std::vector<uint8_t> pixels;
        vz::align::Plane plane;
        vz::align::Affine field;
    };
    Earlier earlier[VZ_ALIGN_HISTORY - 1];
    int earlier_count = 0;
};

namespace {

using vz::align::Affine;
using vz::align::Plane;

// The whole-pixel shift and, when found, the sub-pixel field refining it.
struct Motion {
    vz::align::Shift shift;
    bool has_field = false;
    Affine field;
};

constexpr int32_t kMaxChannel = IC_MAX_CHANNELS - 1;

bool same_plane(const Plane &a, const Plane &b) {
    return a.data == b.data && a.stride == b.stride && a.width == b.width && a.height == b.height;
}

void forget_held(vz_align_t *align) {
    align->earlier_count = 0;
    ic_image_delete(align->held);
    align->held = nullptr;
    align->held_channel = -1;
    align->held_plane = {};
    align->pyramid[0].clear();
    align->pyramid[1].clear();
}

// Holds a shared copy of cur, whose pyramid is in slot. Returns the frame
// held before, which the caller releases.
ic_image_t *hold(vz_align_t *align, const ic_image_t *cur, int32_t channel, int slot) {
    ic_image_t *old = align->held;
    align->held = ic_image_copy(cur, IC_LOD_SOURCE, 0);
    align->held_slot = slot;
    align->held_channel = channel;
    Plane held;
    // The copy shares cur's pixels, so the pyramid stays that of the held
    // frame; anything else and the pyramid is not kept.
    if (!align->held || !vz::align::plane_of(align->held, channel, &held) ||
        !same_plane(held, align->pyramid[slot].level(0))) {
        ic_image_delete(align->held);
        align->held = nullptr;
        align->held_channel = -1;
        held = {};
        align->pyramid[slot].clear();
    }
    align->held_plane = held;
    return old;
}

// vz_align_estimate, handing back the previously held frame (still valid:
// prev may be it) for the caller to release.
int32_t estimate(vz_align_t *align, const ic_image_t *prev, const ic_image_t *cur, int32_t channel,
                 Motion *motion, ic_image_t **retired) {
    *motion = {};
    vz::align::Shift *shift = &motion->shift;
    *retired = nullptr;
    Plane p, c;
    if (!align || channel < 0 || channel > kMaxChannel || !vz::align::plane_of(prev, channel, &p) ||
        !vz::align::plane_of(cur, channel, &c) || p.width != c.width || p.height != c.height)
        return VZ_ALIGN_EINVAL;

    const bool reuse = align->held && align->held_channel == channel &&
                       same_plane(p, align->held_plane) &&
                       !align->pyramid[align->held_slot].empty();
    const int prev_slot = reuse ? align->held_slot : 0;
    const int cur_slot = 1 - prev_slot;
    vz::align::Pyramid &pp = align->pyramid[prev_slot];
    vz::align::Pyramid &cp = align->pyramid[cur_slot];
    if ((!reuse && !pp.build(p)) || !cp.build(c) ||
        !vz::align::estimate_shift(pp, cp, VZ_ALIGN_RANGE, align->surface, shift)) {
        *shift = {};
        forget_held(align);
        return VZ_ALIGN_ENOMEM;
    }
    // The field only refines a shift that can be trusted.
    if (shift->confidence >= VZ_ALIGN_CONFIDENT)
        motion->has_field =
            vz::align::estimate_affine(pp, cp, *shift, align->tiles, &motion->field);
    pp.clear();
    *retired = hold(align, cur, channel, cur_slot);
    return VZ_ALIGN_OK;
}

// Hands the shift to the caller and keeps the field for vz_align_field.
void store(vz_align_t *align, vz_shift_t *out, const Motion &m) {
    if (align) {
        align->has_field = m.has_field;
        align->field = m.has_field ? m.field : Affine{};
    }
    if (out) *out = {m.shift.dx, m.shift.dy, m.shift.confidence};
}

// Displacements within this many 1/256 pixel of the whole-pixel shift over
// the whole frame: the shift alone aligns the frames.
constexpr int32_t kWholeTolerance = 1 << (VZ_ALIGN_FIELD_BITS - 4); // 1/16 pixel

// A pair far apart takes the wider search's field only where it moves some
// of the frame by at least a pixel off the whole-pixel shift: the stream's
// search follows fields up to about that (a zoom of 0.5% a frame at
// 320 x 240), so below it its verdict of no field stands. (On still
// keyframe pairs of x264 at sigma 8 the wider search found zooms of 0.1%,
// a quarter of a pixel at the corners, that the stream's search rightly
// refused.)
constexpr int32_t kFarTolerance = 1 << VZ_ALIGN_FIELD_BITS;

// Whether the field stays within tolerance (1/256 pixel) of the whole-pixel
// shift (dx, dy) everywhere: it is affine, so checking the corners suffices.
bool near_shift(const Affine &f, int32_t dx, int32_t dy, int32_t width, int32_t height,
                int32_t tolerance) {
    for (const int32_t u2 : {1 - width, width - 1})
        for (const int32_t v2 : {1 - height, height - 1}) {
            int32_t x, y;
            vz::align::displacement_at(f, u2, v2, &x, &y);
            if (std::abs(x - dx * (1 << VZ_ALIGN_FIELD_BITS)) > tolerance ||
                std::abs(y - dy * (1 << VZ_ALIGN_FIELD_BITS)) > tolerance)
                return false;
        }
    return true;
}

bool whole_pixels(const Affine &f, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    return near_shift(f, dx, dy, width, height, kWholeTolerance);
}

// The object's reference image, with cur's geometry and channels up to
// channel; null when memory runs out.
ic_image_t *reference_image(vz_align_t *align, const ic_image_t *cur, int32_t channel) {
    const int32_t width = ic_image_get_width(cur);
    const int32_t height = ic_image_get_height(cur);
    ic_image_t *ref = align->ref;
    if (!ref || ic_image_get_width(ref) != width || ic_image_get_height(ref) != height ||
        ic_image_get_channels(ref) <= channel) {
        ic_image_delete(ref);
        ref = ic_image_create(0, 0, 1 << channel, IC_TYPE_U8, width, height, 0);
        align->ref = ref;
    }
    if (ref)
        ic_image_set_geometry(ref, ic_image_get_xpos(cur), ic_image_get_ypos(cur),
                              ic_image_get_lod(cur));
    return ref;
}

// Keeps a copy of prev, whose field to the current frame is field, as the
// latest earlier frame (a wrapped buffer may be reused once the aligner lets
// go of it). False when memory runs out, and the earlier frames are dropped.
bool keep_earlier(vz_align_t *align, const Plane &prev, const Affine &field) {
    const int count = std::min(align->earlier_count + 1, VZ_ALIGN_HISTORY - 1);
    // The oldest buffer takes the new copy.
    std::rotate(align->earlier, align->earlier + count - 1, align->earlier + count);
    vz_align::Earlier &e = align->earlier[0];
    const size_t bytes = static_cast<size_t>(prev.width) * static_cast<size_t>(prev.height);
    try {
        e.pixels.resize(bytes);
    } catch (const std::bad_alloc &) {
        align->earlier_count = 0;
        return false;
    }
    for (int32_t y = 0; y < prev.height; ++y)
        std::memcpy(e.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(prev.width),
                    prev.row(y), static_cast<size_t>(prev.width));
    e.plane = {e.pixels.data(), prev.width, prev.width, prev.height};
    e.field = field;
    align->earlier_count = count;
    return true;
}

// The reference from prev and the earlier frames, moved by their fields.
void warp_reference(const vz_align_t *align, const Plane &prev, const Affine &field, uint8_t *dst,
                    int32_t stride) {
    vz::align::Source sources[VZ_ALIGN_HISTORY];
    sources[0] = {prev, field};
    for (int i = 0; i < align->earlier_count; ++i)
        sources[i + 1] = {align->earlier[i].plane,
                          vz::align::compose(sources[i].field, align->earlier[i].field)};
    vz::align::warp_sources(sources, align->earlier_count + 1, dst, stride);
}

// Whether cur continues the stream of the held frame: same channel, size,
// position and level of detail. A frame the estimator would not compare with
// its stored one must not get a reference that makes the comparison pass.
bool same_stream(const vz_align_t *align, const ic_image_t *cur, int32_t channel, const Plane &c) {
    const ic_image_t *held = align->held;
    return held && align->held_channel == channel && align->held_plane.width == c.width &&
           align->held_plane.height == c.height &&
           ic_image_get_xpos(held) == ic_image_get_xpos(cur) &&
           ic_image_get_ypos(held) == ic_image_get_ypos(cur) &&
           ic_image_get_lod(held) == ic_image_get_lod(cur);
}

} // namespace

extern "C" {

vz_align_t *vz_align_create(void) {
    return new (std::nothrow) vz_align;
}

void vz_align_delete(vz_align_t *align) {
    if (!align) return;
    ic_image_delete(align->held);
    ic_image_delete(align->ref);
    delete align;
}

void vz_align_reset(vz_align_t *align) {
    if (!align) return;
    forget_held(align);
    align->has_field = false;
    align->field = {};
}

int32_t vz_align_field(const vz_align_t *align, vz_field_t *out) {
    const bool has = align && align->has_field;
    const Affine f = has ? align->field : Affine{};
    if (out) *out = {f.tx, f.ty, f.xx, f.xy, f.yx, f.yy};
    return has ? 1 : 0;
}

int32_t vz_align_estimate(vz_align_t *align, const ic_image_t *prev, const ic_image_t *cur,
                          int32_t channel, vz_shift_t *out) {
    Motion motion;
    ic_image_t *retired = nullptr;
    const int32_t rc = estimate(align, prev, cur, channel, &motion, &retired);
    ic_image_delete(retired);
    store(align, out, motion);
    // A pair outside the stream ends the chain of earlier frames.
    if (align) align->earlier_count = 0;
    return rc;
}

ic_image_t *vz_align_reference(const ic_image_t *prev, const ic_image_t *cur, int32_t channel,
                               int32_t dx, int32_t dy) {
    Plane p, c;
    if (channel < 0 || channel > kMaxChannel || !vz::align::plane_of(prev, channel, &p) ||
        !vz::align::plane_of(cur, channel, &c) || p.width != c.width || p.height != c.height)
        return nullptr;
    ic_image_t *ref = ic_image_create(ic_image_get_xpos(cur), ic_image_get_ypos(cur), 1 << channel,
                                      IC_TYPE_U8, c.width, c.height, ic_image_get_lod(cur));
    int32_t stride = 0;
    uint8_t *dst = ic_image_write_pixels_c(ref, channel, &stride);
    if (!dst) {
        ic_image_delete(ref);
        return nullptr;
    }
    vz::align::shift_plane(p, dst, stride, dx, dy);
    return ref;
}

const ic_image_t *vz_align_next(vz_align_t *align, const ic_image_t *cur, int32_t channel,
                                vz_shift_t *out) {
    store(align, out, Motion{});
    if (!align) return nullptr;
    Plane c;
    if (channel < 0 || channel > kMaxChannel || !vz::align::plane_of(cur, channel, &c)) {
        forget_held(align);
        return nullptr;
    }
    if (!same_stream(align, cur, channel, c)) {
        // A new stream: only remember the frame and its pyramid.
        forget_held(align);
        if (align->pyramid[0].build(c)) ic_image_delete(hold(align, cur, channel, 0));
        return nullptr;
    }

    Motion motion;
    ic_image_t *prev = nullptr;
    if (estimate(align, align->held, cur, channel, &motion, &prev) != VZ_ALIGN_OK) {
        ic_image_delete(prev);
        return nullptr;
    }
    store(align, out, motion);
    const vz::align::Shift &shift = motion.shift;
    // The field where it moves some of the frame by more than a fraction of
    // a pixel off the whole-pixel shift; otherwise the shift alone, and no
    // reference at all for no shift, so that a still scene gets the plain
    // estimate to the bit.
    const bool use_field =
        motion.has_field && !whole_pixels(motion.field, shift.dx, shift.dy, c.width, c.height);
    const ic_image_t *result = nullptr;
    if ((use_field || shift.dx != 0 || shift.dy != 0) && shift.confidence >= VZ_ALIGN_CONFIDENT) {
        ic_image_t *ref = reference_image(align, cur, channel);
        Plane p;
        int32_t stride = 0;
        uint8_t *dst = ref ? ic_image_write_pixels_c(ref, channel, &stride) : nullptr;
        if (dst && vz::align::plane_of(prev, channel, &p)) {
            if (use_field)
                warp_reference(align, p, motion.field, dst, stride);
            else
                vz::align::shift_plane(p, dst, stride, shift.dx, shift.dy);
            result = ref;
        }
    }
    // The earlier frames stay sources while every step has a field.
    Plane p;
    if (!motion.has_field || shift.confidence < VZ_ALIGN_CONFIDENT ||
        !vz::align::plane_of(prev, channel, &p) || !keep_earlier(align, p, motion.field))
        align->earlier_count = 0;
    ic_image_delete(prev);
    return result;
}

const ic_image_t *vz_align_pair(vz_align_t *align, const ic_image_t *prev, const ic_image_t *cur,
                                int32_t channel, vz_shift_t *out) {
    store(align, out, Motion{});
    if (!align) return nullptr;
    forget_held(align);
    Plane p, c;
    if (channel < 0 || channel > kMaxChannel || !vz::align::plane_of(prev, channel, &p) ||
        !vz::align::plane_of(cur, channel, &c) || p.width != c.width || p.height != c.height)
        return nullptr;
    vz::align::Pyramid &pp = align->pyramid[0];
    vz::align::Pyramid &cp = align->pyramid[1];
    Motion motion;
    vz::align::Shift &shift = motion.shift;
    const bool built = pp.build(p) && cp.build(c) &&
                       vz::align::estimate_shift(pp, cp, VZ_ALIGN_RANGE, align->surface, &shift);
    // The stream's field where it finds one (a pair that moved little gets
    // what vz_align_estimate gives it, and the same reference); else, unless
    // its tiles agreed with the plain shift (a still pair), the wider
    // search's, whose reference moves every quarter of a tile.
    bool far = false;
    if (built && shift.confidence >= VZ_ALIGN_CONFIDENT) {
        bool still = false;
        motion.has_field =
            vz::align::estimate_affine(pp, cp, shift, align->tiles, &motion.field, &still);
        Affine wide;
        far = !motion.has_field && !still &&
              vz::align::estimate_affine_far(pp, cp, shift, align->tiles, &wide) &&
              !near_shift(wide, shift.dx, shift.dy, c.width, c.height, kFarTolerance);
        if (far) {
            motion.has_field = true;
            motion.field = wide;
        }
    }
    forget_held(align);
    if (!built) return nullptr;
    store(align, out, motion);
    const bool use_field =
        motion.has_field && !whole_pixels(motion.field, shift.dx, shift.dy, c.width, c.height);
    if ((!use_field && shift.dx == 0 && shift.dy == 0) || shift.confidence < VZ_ALIGN_CONFIDENT)
        return nullptr;
    ic_image_t *ref = reference_image(align, cur, channel);
    int32_t stride = 0;
    uint8_t *dst = ref ? ic_image_write_pixels_c(ref, channel, &stride) : nullptr;
    if (!dst) return nullptr;
    if (use_field && far)
        vz::align::warp_plane_quarters(p, dst, stride, motion.field);
    else if (use_field)
        vz::align::warp_plane(p, dst, stride, motion.field);
    else
        vz::align::shift_plane(p, dst, stride, shift.dx, shift.dy);
    return ref;
}

} // extern "C"
