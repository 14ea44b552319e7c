// SPDX-License-Identifier: BSD-2-Clause
// The keyframe reading: choosing the pairs and measuring each on its own.
#include "keyframes.h"

#include <utility>

namespace vz::stream {
namespace {

// A pair crosses a cut when more than half of its tiles that pass the
// saturation test changed beyond the block bounds: the pictures differ.
constexpr int64_t kMaxChangedShare = 2;

// The pair with the keyframe before spans a group: where the picture moves
// over it in a way the aligner cannot follow, the texture left reads as
// noise. The pair that straddles the keyframe spans a frame or a few and
// aligns, but the end of a group holds less noise than a keyframe. Over the
// benchmark's (bench/keyframe_accuracy) still and shaking scenes the first
// read at most 1.26 times the second, over its zoom (4.6% across a group,
// which vz_align_pair follows) at most 1.295 (x264 CRF 18: the
// end of its groups keeps the least). Beyond this ratio the straddling pair
// stands.
constexpr double kMisaligned = 1.3;

} // namespace

bool KeyframePairs::configure(const noise_param_t &param) {
    fine_ = Fine::create_pair_reader(param);
    return fine_ != nullptr;
}

KeyframePairs::~KeyframePairs() {
    clear();
    vz_align_delete(align_);
}

KeyframePairs::KeyframePairs(KeyframePairs &&o) noexcept
    : fine_(std::move(o.fine_)), align_(std::exchange(o.align_, nullptr)),
      last_(std::exchange(o.last_, Kept())), key_(std::exchange(o.key_, Kept())) {}

KeyframePairs &KeyframePairs::operator=(KeyframePairs &&o) noexcept {
    if (this != &o) {
        clear();
        vz_align_delete(align_);
        fine_ = std::move(o.fine_);
        align_ = std::exchange(o.align_, nullptr);
        last_ = std::exchange(o.last_, Kept());
        key_ = std::exchange(o.key_, Kept());
    }
    return *this;
}

void KeyframePairs::release(Kept &k) {
    ic_image_delete(k.image);
    k = Kept();
}

void KeyframePairs::clear() {
    release(last_);
    release(key_);
    vz_align_reset(align_);
}

// A shared copy of the frame: the caller's buffer stays unchanged until
// the next frame, so it serves that long; own() gives it pixels of its own
// when it must serve longer.
bool KeyframePairs::keep(Kept &k, const ic_image_t *image, int64_t index, const vzs_coding_t &c) {
    release(k);
    k.image = ic_image_copy(image, IC_LOD_SOURCE, 0);
    k.index = index;
    k.has_order = c.has_decode_order != 0;
    k.order = c.decode_order;
    return k.image != nullptr;
}

bool KeyframePairs::own(Kept &k) {
    if (!k.image || k.own) return true;
    int32_t stride = 0;
    if (!ic_image_write_pixels_c(k.image, 0, &stride)) {
        release(k);
        return false;
    }
    k.own = true;
    return true;
}

// The pair aligned when the picture moved: the aligner's reference for
// two pictures far apart (vz_align_pair: a group's zoom or turn moves the
// frame's edges by several pixels), which moves ref onto cur by a sub-pixel
// field where one is found, read by the fine reading's statistic on the
// pair alone (stream/README.md, "Keyframe reading"). The aligner holds
// neither picture when the call returns. With measured, *measured receives
// a shared copy of the reference the reading compared cur with (the moved
// one, or ref itself), for the profile to gather the pair as it was read
// without aligning it again; the caller releases it.
PairReading KeyframePairs::pair(const ic_image_t *ref, const ic_image_t *cur,
                                ic_image_t **measured) {
    // A set of estimators sees one size (the stream starts new ones when it
    // changes); pictures of two sizes make no pair.
    if (ic_image_get_width(ref) != ic_image_get_width(cur) ||
        ic_image_get_height(ref) != ic_image_get_height(cur))
        return PairReading();
    if (!align_) align_ = vz_align_create();
    const ic_image_t *moved = nullptr;
    Fine::Motion motion;
    if (align_) {
        vz_shift_t shift{};
        moved = vz_align_pair(align_, ref, cur, 0, &shift);
        motion.aligned = moved != nullptr;
        motion.has_field = moved && shift.confidence >= VZ_ALIGN_CONFIDENT &&
                           vz_align_field(align_, &motion.field);
        motion.dx = shift.dx;
        motion.dy = shift.dy;
    }
    const ic_image_t *from = moved ? moved : ref;
    PairReading r;
    const Fine::Single single = fine_->read_pair(from, cur, motion);
    r.valid = single.valid && single.changed * kMaxChangedShare <= single.tested;
    r.sigma = single.sigma;
    r.aligned = moved != nullptr;
    // The aligner rewrites its reference in place on the next pair: copy on
    // write keeps this copy as it is.
    if (measured && r.valid) *measured = ic_image_copy(from, IC_LOD_SOURCE, 0);
    return r;
}

bool KeyframePairs::frame(const ic_image_t *image, const vzs_coding_t &coding, int64_t index,
                          vzs_plane_record_t *out, Profile *profile) {
    // A lossless or intra-only codec codes every picture with its own
    // noise: the estimator's pairs are two samples of it already.
    if (coding.codec != VZS_CODEC_INTER) {
        clear();
        return true;
    }
    // A concealed picture is partly made up: it is no pair's picture, and
    // no later pair straddles it.
    if (coding.damaged) {
        release(last_);
        return true;
    }
    // A picture before a leading one must outlast the caller's buffer.
    bool ok = !coding.leading || own(last_);
    const auto before = [&coding](const Kept &k) {
        return k.image &&
               (!k.has_order || !coding.has_decode_order || k.order < coding.decode_order);
    };
    // The pairs are read with cells of their own, made with the stream's.
    if (coding.intra && !fine_) ok = false;
    if (coding.intra && fine_) {
        // Two samples of the noise intra pictures hold, from the keyframe
        // before; failing that (a cut, or motion the aligner could not
        // follow between them), the last picture of the group before.
        PairReading r, straddle;
        int64_t partner = 0;
        // The references the two readings used, kept for the profile.
        ic_image_t *key_ref = nullptr, *straddle_ref = nullptr;
        ic_image_t **const key_out = profile ? &key_ref : nullptr;
        ic_image_t **const straddle_out = profile ? &straddle_ref : nullptr;
        if (before(key_)) {
            r = pair(key_.image, image, key_out);
            partner = key_.index;
        }
        if (before(last_) && (!key_.image || last_.index != key_.index))
            straddle = pair(last_.image, image, straddle_out);
        const ic_image_t *measured = key_ref;
        if (straddle.valid && (!r.valid || r.sigma > kMisaligned * straddle.sigma)) {
            r = straddle;
            partner = last_.index;
            measured = straddle_ref;
        }
        if (r.valid) {
            out->has_keyframe = 1;
            out->keyframe_sigma = r.sigma;
            out->keyframe_partner = partner;
            // The profile takes the pair the reading chose, with the
            // reference it was read with.
            if (profile) {
                if (measured)
                    profile->add_whole(measured, image);
                else
                    ok = false; // the copy failed: memory
            }
        }
        ic_image_delete(key_ref);
        ic_image_delete(straddle_ref);
        ok = keep(key_, image, index, coding) && own(key_) && ok;
    }
    if (!coding.leading) ok = keep(last_, image, index, coding) && ok;
    return ok;
}

} // namespace vz::stream
