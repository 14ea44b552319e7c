/* SPDX-License-Identifier: BSD-2-Clause */
// The keyframe reading of one plane: the noise the pictures of an
// inter-coded stream hold, read from pairs of pictures that straddle an
// intra-coded one, apart from the estimator. stream/README.md ("Keyframe
// reading") describes the pairs and the statistic.
#ifndef VZSTREAM_KEYFRAMES_H
#define VZSTREAM_KEYFRAMES_H

#include <cstdint>
#include <vector>

#include "align.h"
#include "imgcore.h"
#include "noise.h"
#include "profile.h"
#include "vzstream.h"

namespace vz::stream {

// What one pair of pictures gave.
struct PairReading {
    bool valid = false;   // enough blocks passed: sigma is a reading
    double sigma = 0.0;   // of one picture's noise, pixel levels
    int64_t tiles = 0;    // tiles that entered it
    int64_t blocks = 0;   // blocks that passed the estimator's tests
    int64_t tested = 0;   // blocks that passed the saturation test
    bool aligned = false; // compared with a motion-aligned reference
};

// Measures a pair of one-channel 8-bit images of the same size with the
// estimator's blocks and tests of param; ref is the earlier picture.
class PairMeter {
public:
    // False when param gives no blocks (it passed vzs_settings_check, so
    // never in a working stream).
    bool configure(const noise_param_t &param);
    PairReading measure(const ic_image_t *ref, const ic_image_t *cur) const;

private:
    int32_t width_ = 0, height_ = 0; // the estimator's block
    int32_t sum_min_ = 0, sum_max_ = 0, diff_max_ = 0;
};

class KeyframePairs {
public:
    KeyframePairs() = default;
    ~KeyframePairs();
    KeyframePairs(const KeyframePairs &) = delete;
    KeyframePairs &operator=(const KeyframePairs &) = delete;
    KeyframePairs(KeyframePairs &&other) noexcept;
    KeyframePairs &operator=(KeyframePairs &&other) noexcept;

    bool configure(const noise_param_t &param) { return meter_.configure(param); }

    // One frame of the plane, in display order. On an intra-coded frame of
    // an inter-coded stream with a partner, the pair's reading is stored in
    // out (has_keyframe, keyframe_sigma, keyframe_partner); out is left
    // alone otherwise; with a profile, the pair (its reference aligned as
    // it was measured) is gathered into it whole. False when memory ran out
    // (the frame gives no pair, and the pairs start again at the next
    // keyframe).
    bool frame(const ic_image_t *image, const vzs_coding_t &coding, int64_t index,
               vzs_plane_record_t *out, Profile *profile = nullptr);

    // Forgets the pictures kept (a failed frame, a new set of estimators).
    void clear();

private:
    struct Kept {
        ic_image_t *image = nullptr;
        int64_t index = 0;
        bool has_order = false;
        int64_t order = 0;
        bool own = false; // holds pixels of its own, not the caller's buffer
    };
    static void release(Kept &k);
    static bool keep(Kept &k, const ic_image_t *image, int64_t index, const vzs_coding_t &c);
    static bool own(Kept &k);
    PairReading pair(const ic_image_t *ref, const ic_image_t *cur, Profile *profile = nullptr);

    PairMeter meter_;
    vz_align_t *align_ = nullptr;
    Kept last_; // the last picture shown that leads no group
    Kept key_;  // the last intra-coded picture
};

} // namespace vz::stream

#endif
