/* SPDX-License-Identifier: BSD-2-Clause */
// The fine reading of a plane's noise, sigma_fine: the noise's standard
// deviation per pixel from the pooled variance of the frame difference over
// the flattest tiles of accepted blocks, beside the estimator's histogram
// level. stream/README.md ("The fine reading") gives the definitions.
#ifndef VZSTREAM_FINE_H
#define VZSTREAM_FINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "align.h"
#include "imgcore.h"
#include "noise.h"

namespace vz::stream {

class Fine {
public:
    // A reading for the estimator's blocks and tests of param: the
    // stream's, or one for pairs read on their own (read_pair). Null when
    // memory runs out or param cannot be derived.
    static std::unique_ptr<Fine> create(const noise_param_t &param);
    static std::unique_ptr<Fine> create_pair_reader(const noise_param_t &param);

    // What the aligner did for a pair.
    struct Motion {
        bool aligned = false;   // ref is the aligner's reference
        bool has_field = false; // the aligner found a confident sub-pixel field
        vz_field_t field{};     // (vz_align_field)
        int32_t dx = 0, dy = 0; // the whole-pixel shift
        double sigma = 0.0;     // the estimator's sigma now (0: none yet)
    };

    // Gathers one frame pair (both one-channel 8-bit images of one size).
    // count is the stream's time constant: what was gathered before decays
    // by 1 - 1/count a pair, as the estimator renews its sample ring.
    void add(const ic_image_t *ref, const ic_image_t *cur, const Motion &motion, int32_t count);

    // The chain of warped references was broken (a refused frame): the
    // aligner no longer draws tiles from earlier frames.
    void break_chain() { history_ = 0; }

    // The reading once it has settled: count pairs gathered and enough flat
    // tiles pooled. False (and *sigma untouched) before.
    bool read(int32_t count, double *sigma);

    // What one pair read on its own gave.
    struct Single {
        bool valid = false;  // enough tiles pooled: sigma is a reading
        double sigma = 0.0;  // of one picture's noise, pixel levels
        double tiles = 0.0;  // the chosen tiles
        int64_t tested = 0;  // tiles that passed the saturation test
        int64_t changed = 0; // of those, tiles whose blocks changed beyond the bounds
    };

    // One pair on its own, as the keyframe reading takes it (a pair
    // reader's way of choosing tiles, create_pair_reader): every tile of
    // it, nothing of what was gathered before (which it forgets), the
    // motion of the pair's own aligner run. motion.sigma is only a start:
    // a first reading of a subset of the tiles sets the bounds (the block
    // bound, the rounding of a warped reference) of the reading of all.
    Single read_pair(const ic_image_t *ref, const ic_image_t *cur, Motion motion);

    // What a reading pooled.
    struct Pooled {
        double tiles = 0.0;              // the chosen tiles' weight
        double all_tiles = 0.0;          // every accepted tile's weight
        double rho_x = 0.0, rho_y = 0.0; // the difference's lag-1 correlations
        double keep = 0.0;               // the part of the variance the tile mean leaves
        double rounding = 0.0;           // the re-rounded reference's mean variance, chosen tiles
    };

    // Tiles of this many blocks along x and along y.
    static constexpr int32_t kTileBlocks = 4;

private:
    // What the tiles of one brightness band and one step of texture gave,
    // each pair's share decayed by the time constant.
    struct Cell {
        double tiles = 0.0;
        double delayed = 0.0;            // the re-rounding's variance, summed over the tiles
        double squares = 0.0;            // sum of squared deviations from the tile mean
        double lag_x = 0.0, lag_y = 0.0; // mean-removed lag-1 products
    };
    // Of a cell's tiles of pairs whose reference was not warped, for the
    // texture fit: their weight, texture and squares.
    struct Plain {
        double tiles = 0.0, texture = 0.0, squares = 0.0;
    };
    struct Tile {
        bool accepted = false;
        bool clipped = false; // a block failed the saturation test
        int32_t band = 0, step = 0, ratio = 0;
        double texture = 0.0; // what the tile is chosen by
        double squares = 0.0, lag_x = 0.0, lag_y = 0.0;
    };

    struct Choice;
    explicit Fine(const Choice &choice) : choice_(choice) {}
    static std::unique_ptr<Fine> make(const noise_param_t &param, const Choice &choice);
    void forget();
    Tile measure(const uint8_t *ref, int32_t ref_stride, const uint8_t *cur, int32_t cur_stride);
    double rounding(const vz_field_t &field, int32_t x0, int32_t y0, int32_t width, int32_t height,
                    double variance) const;
    static int32_t median_step(const Cell *view, double share);
    void drop_bumps(double beta, const double *squares, double *tiles, double *all) const;
    double noise_texture(double variance, double rho_x, double rho_y) const;
    // The chosen cells, pooled per band and over all.
    bool pool(double *variance, Pooled *out);
    static size_t at(int32_t band, int32_t step, int32_t ratio) {
        return static_cast<size_t>((band * kSteps + step) * kRatios + ratio);
    }
    const Cell &cell(int32_t band, int32_t step, int32_t ratio) const {
        return cells_[at(band, step, ratio)];
    }

    static constexpr int32_t kBands = 8;
    static constexpr int32_t kSteps = 80;  // half octaves of texture (kCoarseNoise)
    static constexpr int32_t kRatios = 16; // half octaves of variance over activity

    int32_t block_w_ = 0, block_h_ = 0, tile_w_ = 0, tile_h_ = 0;
    int32_t sum_min_ = 0, sum_max_ = 0; // the estimator's saturation test
    int64_t pairs_ = 0;
    bool whole_ = false; // a pair visits every tile
    // How the reading chooses among the tiles gathered: the stream's way,
    // or that of a pair read on its own (fine.cpp: kStreamChoice,
    // kPairChoice).
    struct Choice {
        double share;    // of each band, the least textured tiles pooled
        bool band_tests; // a band far above the others, or off their line, left out
        bool texture_fit; // the squares' growth with texture taken back to the noise's
    };
    static const Choice kStreamChoice, kPairChoice;
    const Choice choice_;
    int64_t tested_ = 0, changed_ = 0; // a whole pair's tiles (Single)
    // The weight of the next pair's tiles: it grows by count / (count - 1)
    // a pair instead of the cells decaying, and the cells are scaled down
    // with it now and then.
    double weight_ = 1.0;
    std::vector<Cell> cells_;   // kBands x kSteps x kRatios
    std::vector<Cell> view_;    // kBands x kSteps: the cells a reading takes
    std::vector<Plain> plain_;  // as cells_, with the texture fit only
    std::vector<Plain> plain_view_; // as view_, with the texture fit only
    std::vector<int32_t> row_d_, row_s_;
    int32_t diff_max_ = 0;       // the estimator's mean-change bound
    int32_t block_bound_ = 0;    // this pair's bound on a block's difference sum
    double coarse_weight_ = 0.0; // this pair's weight of the coarse activity
    // The last reading: the noise's variance and correlation.
    struct Last {
        bool valid = false;
        double variance = 0.0, rho_x = 0.0, rho_y = 0.0;
    } last_;
    std::vector<int32_t> block_ref_;  // a row of blocks' reference sums
    std::vector<int32_t> block_diff_; // and difference sums
    std::vector<int32_t> block_sum_;  // and sums of s
    std::vector<int32_t> above_sum_;  // the row above's sums of s
    // The fields of the last pairs, latest first, while every pair had one:
    // the aligner's earlier frames.
    vz_field_t earlier_[VZ_ALIGN_HISTORY - 1] = {};
    int history_ = 0;
};

} // namespace vz::stream

#endif
