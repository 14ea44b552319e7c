// SPDX-License-Identifier: BSD-2-Clause
// The keyframe reading: choosing the pairs and measuring each on its own.
#include "keyframes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "params.h"

namespace vz::stream {
namespace {

// A pair's blocks are pooled in tiles of this many estimator blocks a side
// (16 x 16 pixels with the default block): a tile's variance has some 30 or
// more degrees of freedom even for the correlated noise of a compressed
// picture, so that its spread is small beside the outliers that the trim
// below takes out.
constexpr int32_t kTileBlocks = 4;

// A tile enters the reading when at least half of its pixels lie in blocks
// that passed the tests.
constexpr int32_t kTileShare = 2;

// Tiles whose variance exceeds this many times the median are outliers
// (texture that moved or changed between the pictures, a misaligned edge)
// and are left out. Of a tile variance with 30 degrees of freedom, the cut
// takes less than 1e-9 of the noise.
constexpr double kTrim = 4.0;

// A pair is a reading when this many tiles enter it ...
constexpr int64_t kMinTiles = 32;
// ... and no more than half of the blocks that passed the saturation test
// failed the mean-change test: beyond that the pictures differ (a cut).
constexpr int64_t kMaxChangedShare = 2;

// The pair with the keyframe before spans a group: where the picture zooms
// or turns over it, the aligner cannot lay the two on each other, and the
// texture left reads as noise. The pair that straddles the keyframe spans a
// frame or a few and aligns, but the end of a group holds less noise than a
// keyframe. Over the benchmark's still and shaking scenes (bench/
// keyframe_accuracy) the first read at most 1.21 times the second; where
// it could not be aligned, 1.45 times and more at sigma 4 and below. Beyond
// this ratio the straddling pair stands.
constexpr double kMisaligned = 1.3;

struct Tile {
    int64_t n = 0;  // pixels of passing blocks
    int64_t s = 0;  // their sum of differences
    int64_t ss = 0; // and of squared differences
};

} // namespace

bool PairMeter::configure(const noise_param_t &param) {
    derived_consts dc;
    const int32_t width = vzs_block_width(param.block_size);
    if (!derive_constants(param, width, &dc)) return false;
    width_ = width;
    height_ = param.block_size;
    sum_min_ = dc.sum_min;
    sum_max_ = dc.sum_max;
    diff_max_ = dc.diff_max;
    return true;
}

// The estimator's tests on each block: the saturation test on the pixel sum
// (of both pictures: a block clipped in either has lost noise) and the
// mean-change test on the sum of half-differences floor((r - c) / 2). The
// blocks that pass give their differences c - r to their tile; the reading
// is the pooled variance of the tiles within kTrim of the median, about the
// mean difference of all of them, halved: the variance of one picture's
// noise when the two are independent samples of it.
PairReading PairMeter::measure(const ic_image_t *ref, const ic_image_t *cur) const {
    PairReading out;
    int32_t rs = 0, cs = 0;
    const uint8_t *r = ic_image_read_pixels_c(ref, 0, &rs);
    const uint8_t *c = ic_image_read_pixels_c(cur, 0, &cs);
    if (!r || !c || width_ <= 0 || ic_image_get_width(ref) != ic_image_get_width(cur) ||
        ic_image_get_height(ref) != ic_image_get_height(cur))
        return out;
    const int32_t columns = ic_image_get_width(cur) / width_;
    const int32_t rows = ic_image_get_height(cur) / height_;
    const int32_t tile_columns = (columns + kTileBlocks - 1) / kTileBlocks;
    const int32_t tile_rows = (rows + kTileBlocks - 1) / kTileBlocks;
    std::vector<Tile> tiles(static_cast<size_t>(tile_columns) * static_cast<size_t>(tile_rows));
    std::vector<int32_t> tile_area(tiles.size(), 0);
    int64_t changed = 0;
    for (int32_t by = 0; by < rows; by++) {
        for (int32_t bx = 0; bx < columns; bx++) {
            const size_t t =
                static_cast<size_t>(by / kTileBlocks) * tile_columns + bx / kTileBlocks;
            tile_area[t] += width_ * height_;
            const uint8_t *rb = r + static_cast<ptrdiff_t>(by) * height_ * rs + bx * width_;
            const uint8_t *cb = c + static_cast<ptrdiff_t>(by) * height_ * cs + bx * width_;
            int32_t ref_sum = 0, cur_sum = 0, half = 0, sum = 0;
            int64_t squares = 0;
            for (int32_t y = 0; y < height_; y++) {
                const uint8_t *rr = rb + static_cast<ptrdiff_t>(y) * rs;
                const uint8_t *cr = cb + static_cast<ptrdiff_t>(y) * cs;
                for (int32_t x = 0; x < width_; x++) {
                    const int32_t d = cr[x] - rr[x];
                    ref_sum += rr[x];
                    cur_sum += cr[x];
                    half += ((rr[x] - cr[x] + 256) >> 1) - 128;
                    sum += d;
                    squares += d * d;
                }
            }
            if (ref_sum < sum_min_ || ref_sum > sum_max_ || cur_sum < sum_min_ ||
                cur_sum > sum_max_)
                continue;
            out.tested++;
            if (std::abs(half) >= diff_max_) {
                changed++;
                continue;
            }
            out.blocks++;
            Tile &tile = tiles[t];
            tile.n += width_ * height_;
            tile.s += sum;
            tile.ss += squares;
        }
    }
    if (out.tested == 0 || changed * kMaxChangedShare > out.tested) return out;

    int64_t n = 0, s = 0;
    std::vector<size_t> full;
    for (size_t t = 0; t < tiles.size(); t++) {
        if (tiles[t].n * kTileShare < tile_area[t]) continue;
        full.push_back(t);
        n += tiles[t].n;
        s += tiles[t].s;
    }
    if (static_cast<int64_t>(full.size()) < kMinTiles) return out;
    const double mean = static_cast<double>(s) / static_cast<double>(n);
    const auto centred = [&](const Tile &tile) {
        const double tn = static_cast<double>(tile.n);
        return static_cast<double>(tile.ss) - 2.0 * mean * static_cast<double>(tile.s) +
               tn * mean * mean;
    };
    std::vector<double> variance;
    variance.reserve(full.size());
    for (size_t t : full) variance.push_back(centred(tiles[t]) / static_cast<double>(tiles[t].n));
    std::vector<double> sorted = variance;
    const size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(mid), sorted.end());
    const double cut = kTrim * sorted[mid];
    double kept_ss = 0.0, kept_n = 0.0;
    for (size_t k = 0; k < full.size(); k++) {
        if (variance[k] > cut) continue;
        kept_ss += centred(tiles[full[k]]);
        kept_n += static_cast<double>(tiles[full[k]].n);
        out.tiles++;
    }
    if (out.tiles < kMinTiles || !(kept_n > 0.0)) return out;
    out.valid = true;
    out.sigma = std::sqrt(std::max(0.0, kept_ss / kept_n) / 2.0);
    return out;
}

KeyframePairs::~KeyframePairs() {
    clear();
    vz_align_delete(align_);
}

KeyframePairs::KeyframePairs(KeyframePairs &&o) noexcept
    : meter_(o.meter_), align_(std::exchange(o.align_, nullptr)),
      last_(std::exchange(o.last_, Kept())), key_(std::exchange(o.key_, Kept())) {}

KeyframePairs &KeyframePairs::operator=(KeyframePairs &&o) noexcept {
    if (this != &o) {
        clear();
        vz_align_delete(align_);
        meter_ = o.meter_;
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

// The pair aligned when the picture moved: a fresh run of the aligner over
// the two pictures, whose reference moves ref onto cur (by a sub-pixel
// field where one is found). The aligner lets go of both before the call
// returns. With a profile, the pair as measured is gathered into it.
PairReading KeyframePairs::pair(const ic_image_t *ref, const ic_image_t *cur, Profile *profile) {
    if (!align_) align_ = vz_align_create();
    const ic_image_t *moved = nullptr;
    if (align_) {
        vz_align_reset(align_);
        vz_align_next(align_, ref, 0, nullptr);
        moved = vz_align_next(align_, cur, 0, nullptr);
    }
    const ic_image_t *from = moved ? moved : ref;
    PairReading r = meter_.measure(from, cur);
    r.aligned = moved != nullptr;
    if (profile) profile->add_whole(from, cur);
    vz_align_reset(align_);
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
    if (coding.intra) {
        // Two samples of the noise intra pictures hold, from the keyframe
        // before; failing that (a cut, or motion the aligner could not
        // follow between them), the last picture of the group before.
        PairReading r, straddle;
        int64_t partner = 0;
        const ic_image_t *partner_image = nullptr;
        if (before(key_)) {
            r = pair(key_.image, image);
            partner = key_.index;
            partner_image = key_.image;
        }
        if (before(last_) && (!key_.image || last_.index != key_.index))
            straddle = pair(last_.image, image);
        if (straddle.valid && (!r.valid || r.sigma > kMisaligned * straddle.sigma)) {
            r = straddle;
            partner = last_.index;
            partner_image = last_.image;
        }
        if (r.valid) {
            out->has_keyframe = 1;
            out->keyframe_sigma = r.sigma;
            out->keyframe_partner = partner;
            // The profile takes the pair the reading chose, aligned again
            // as it was (the aligner is deterministic).
            if (profile) pair(partner_image, image, profile);
        }
        ok = keep(key_, image, index, coding) && own(key_) && ok;
    }
    if (!coding.leading) ok = keep(last_, image, index, coding) && ok;
    return ok;
}

} // namespace vz::stream
