/* SPDX-License-Identifier: BSD-2-Clause */
// The keyframe reading of one plane: the noise the pictures of an
// inter-coded stream hold, read from pairs of pictures that straddle an
// intra-coded one, apart from the estimator. stream/README.md ("Keyframe
// reading") describes the pairs and the statistic.
#ifndef VZSTREAM_KEYFRAMES_H
#define VZSTREAM_KEYFRAMES_H

#include <cstdint>
#include <memory>

#include "align.h"
#include "fine.h"
#include "imgcore.h"
#include "noise.h"
#include "profile.h"
#include "vzstream.h"

namespace vz::stream {

// What one pair of pictures gave.
struct PairReading {
    bool valid = false;   // a reading: sigma holds it
    double sigma = 0.0;   // of one picture's noise, pixel levels
    bool aligned = false; // compared with a motion-aligned reference
};

class KeyframePairs {
public:
    KeyframePairs() = default;
    ~KeyframePairs();
    KeyframePairs(const KeyframePairs &) = delete;
    KeyframePairs &operator=(const KeyframePairs &) = delete;
    KeyframePairs(KeyframePairs &&other) noexcept;
    KeyframePairs &operator=(KeyframePairs &&other) noexcept;

    // False when memory ran out or param gives no blocks (it passed
    // vzs_settings_check, so never for want of blocks in a working stream).
    bool configure(const noise_param_t &param);

    // One frame of the plane, in display order. On an intra-coded frame of
    // an inter-coded stream with a partner, the pair's reading is stored in
    // out (has_keyframe, keyframe_sigma, keyframe_partner); out is left
    // alone otherwise; with a profile, the pair (with the reference its
    // reading used) is gathered into it whole. False when memory ran out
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
    PairReading pair(const ic_image_t *ref, const ic_image_t *cur, ic_image_t **measured);

    std::unique_ptr<Fine> fine_; // reads each pair on its own
    vz_align_t *align_ = nullptr;
    Kept last_; // the last picture shown that leads no group
    Kept key_;  // the last intra-coded picture
};

} // namespace vz::stream

#endif
