/* SPDX-License-Identifier: BSD-2-Clause */
// The noise profile of one plane: what the stream measures beside the
// estimator when the setting `profile` is on. stream/README.md ("Noise
// profile") describes the quantities and how they are derived.
#ifndef VZSTREAM_PROFILE_H
#define VZSTREAM_PROFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imgcore.h"
#include "noise.h"
#include "vzjson.hpp"
#include "vzstream.h"

namespace vz::stream {

// A signed sum of 64-bit terms that cannot overflow in any stream: two words
// with carry, so that the sums are exact on 32- and 64-bit machines alike.
struct Sum128 {
    uint64_t lo = 0;
    int64_t hi = 0;

    void add(int64_t v) {
        const uint64_t before = lo;
        lo += static_cast<uint64_t>(v);
        hi += (lo < before ? 1 : 0) - (v < 0 ? 1 : 0);
    }
    void add(const Sum128 &s) {
        const uint64_t before = lo;
        lo += s.lo;
        hi += s.hi + (lo < before ? 1 : 0);
    }
    double value() const;
};

// The lags whose products the profile gathers: the origin, the seven it
// reports in lags, then those it reports in more_lags: (-1, 1), the other
// diagonal, and the lags of 2 in x and 1 or 2 in y or the other way round.
// Noise whose correlation leans one way has them far from the product of
// the axes' correlations, which the model takes for the lags it does not
// gather, and the lags it solves for follow them. Sums of the first
// version hold the first kFirstVersionLags.
constexpr int kGatheredLags = 15;
constexpr int kFirstVersionLags = 9;
constexpr int kDiagonalLag = 8; // index of (-1, 1)
struct Lag {
    int32_t dx, dy;
};
constexpr Lag kLags[kGatheredLags] = {{0, 0},  {1, 0}, {0, 1},  {1, 1},  {2, 0},
                                      {0, 2},  {3, 0}, {0, 3},  {-1, 1}, {2, 1},
                                      {-2, 1}, {1, 2}, {-1, 2}, {2, 2},  {-2, 2}};
static_assert(kGatheredLags >= 2 + VZS_PROFILE_LAGS, "the reported lags are indices 1..7");
static_assert(kGatheredLags - 1 - VZS_PROFILE_LAGS == VZS_PROFILE_MORE_LAGS &&
                  kDiagonalLag == 1 + VZS_PROFILE_LAGS,
              "the lags beyond them, from index 8, are more_lags");

// The fine readings (stream/fine.h) that a profile's sums carry: how many
// runs gave one, and the sum of their variances in units of 2^-32 level^2,
// so that sums added carry the mean of their runs' variances. Both the
// stream's own profile and its sums read the reading through this form, so
// that the two give sigma_pixel to the bit.
struct FineSum {
    static constexpr int kFraction = 32; // bits below the level^2
    // A variance above this (a sigma of 256) is no 8-bit noise.
    static constexpr uint64_t kMaxVariance = uint64_t{1} << (16 + kFraction);

    uint64_t readings = 0;
    uint64_t variance = 0;

    // One run's reading, sigma pixel levels; none when not settled.
    static FineSum of(bool settled, double sigma);
    // False, and nothing added, when the sums would overflow.
    bool add(const FineSum &other);
    // The root of the mean variance; 0 without readings.
    double sigma() const;
};

class Profile {
public:
    // A profile for the estimator's blocks and tests of param, with bands
    // brightness bands; null when memory runs out.
    static std::unique_ptr<Profile> create(const noise_param_t &param, int32_t bands);

    // What one pair's blocks showed: those that passed the saturation test,
    // and of them those whose mean changed by 12 levels or more, as at a cut.
    struct PairShares {
        int64_t tested = 0, changed = 0;
    };

    // Gathers one frame pair: the blocks of a fixed subset that pass the
    // estimator's saturation and mean-change tests. Both images have one
    // 8-bit channel and the same size. `pair` numbers the pairs of a run
    // of estimators from 0 and picks the subset.
    PairShares add(const ic_image_t *ref, const ic_image_t *cur, int64_t pair);
    // Gathers every block of one pair: a keyframe pair, of which a stream
    // has few.
    PairShares add_whole(const ic_image_t *ref, const ic_image_t *cur);

    // A profile of keyframe pairs (stream/keyframes.h) rather than of the
    // estimator's frame pairs: its sums say so, and so does its result.
    void set_keyframes() { keyframes_ = true; }
    bool keyframes() const { return keyframes_; }
    int64_t frames() const { return frames_; }

    // Whether other gathers the same blocks, with the same tests, in the
    // same bands: whether the two can be added.
    bool same_blocks(const Profile &other) const;
    // Adds the sums of a profile of the same blocks and bands, the fine
    // readings they carry too (false, and nothing added, when they are not
    // or the counts would overflow).
    bool merge(const Profile &other);
    void clear();

    // The profile so far, with the estimator's sigma (has_sigma 0: none)
    // and the fine reading (no readings: none), which sigma_pixel takes
    // when there is one (vzs_profile_t.sigma_pixel_source).
    void result(int has_sigma, double sigma, const FineSum &fine, vzs_profile_t *out) const;

    // The fine reading the sums carry: none in a stream's own profile,
    // whose reading the stream holds; set before encode, and read from
    // decoded sums.
    void set_fine(const FineSum &fine) { fine_ = fine; }
    const FineSum &fine() const { return fine_; }

    // The sums as one line of text, and back: what a profile measured in
    // another process carries. decode gives null, and why, for text that
    // is not such a line.
    std::string encode(int plane) const;
    static std::unique_ptr<Profile> decode(const char *text, int *plane, std::string *why);

private:
    // What the blocks of one band and one octave of block variance gave.
    struct Cell {
        uint64_t blocks = 0;
        uint64_t brightness = 0; // sum of the blocks' reference pixel sums
        Sum128 lag[kGatheredLags];
    };

    Profile() = default;
    // A profile of no pairs yet for blocks of width x height, their tests
    // and bands; null when memory runs out.
    static std::unique_ptr<Profile> make(int32_t width, int32_t height, int32_t sum_min,
                                         int32_t sum_max, int32_t diff_max, int32_t bands);
    enum class BlockTest { saturated, kept, changed };
    template <int32_t W, int32_t H>
    BlockTest add_block(const uint8_t *ref, int32_t ref_stride, const uint8_t *cur,
                        int32_t cur_stride);
    Cell &cell(int32_t band, int32_t octave) { return cells_[band * kOctaves + octave]; }
    const Cell &cell(int32_t band, int32_t octave) const {
        return cells_[band * kOctaves + octave];
    }

    // Octaves of a block's sum of squared deviations (its bit length).
    static constexpr int32_t kOctaves = 64;
    // Pixel levels of the brightness scale the bands divide.
    static constexpr int32_t kLevels = 256;

    int32_t width_ = 0, height_ = 0, area_ = 0; // block size and N
    int32_t sum_min_ = 0, sum_max_ = 0;         // the estimator's saturation test
    int32_t diff_max_ = 0;                      // and its mean-change test
    int32_t bands_ = 0;
    int lags_ = kGatheredLags; // lags of kLags with sums: fewer in sums of version 1
    PairShares add_runs(const ic_image_t *ref, const ic_image_t *cur, int64_t first, int64_t step);

    int64_t frames_ = 0, blocks_ = 0;
    bool keyframes_ = false;
    FineSum fine_;
    std::vector<Cell> cells_;   // bands x kOctaves
    std::vector<int32_t> dev_;  // one block's N x (difference - mean)
    std::vector<int32_t> diff_; // one block's differences
};

// The planes' profiles as members of the open JSON object, one per plane
// by its name: what vzs_profile_json writes inside its braces, and a
// scene's profiles in the scenes' JSON.
void write_profile_planes(vz::json::Writer &w, const vzs_profile_t *profiles, int n);

} // namespace vz::stream

#endif
