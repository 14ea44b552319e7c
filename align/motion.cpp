// SPDX-License-Identifier: BSD-2-Clause
// Coarse-to-fine camera motion (a similarity) from tile matches.
//
// On each level from the coarsest on, every tile of kTile x kTile pixels of
// the current frame is matched against the previous frame at the whole-pixel
// displacement that the field so far predicts for its centre, by one
// Gauss-Newton (Lucas-Kanade) step: with P the previous frame moved by that
// displacement, G its central differences and E = C - P the difference, the
// sub-pixel remainder f solves (sum G G^T) f = -2 sum G E.
//
// Noise in G makes sum G G^T larger by about 2 sigma^2 per pixel and so
// shortens f towards where the step starts, by 1 / (1 + sigma^2 / (2
// |grad|^2)). Tiles whose texture is not above the noise give no match (the
// noise's share shows in the squared residual after the step), and on the
// finest level steps from the whole pixels on both sides of the prediction
// measure the shortening and undo it (match_tile). The gradients of both
// frames would halve the shortening instead, but measured steps near half a
// pixel a fifth short on photo-like texture.
//
// Tiles too flat or with texture in one direction only (an edge) give no
// match. The field is fitted by least squares to the matches near the
// prediction, then again to those near the first fit, so that moving objects
// and other outliers do not pull it. Levels on which fewer than kMajority of
// the textured tiles agree with the fit leave the field as it was; on the
// finest level they leave no field, and so does a field that does not
// explain the matches significantly better than the whole-pixel shift.
// Everything is integer arithmetic.
#include "motion.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vz::align {
namespace {

constexpr int32_t kTile = 16;
// The finest level matched is the first at most this wide: finer levels
// cost more than they add to the precision.
constexpr int32_t kMaxMatchWidth = 1024;
// Levels wider than this match every other row of a tile.
constexpr int32_t kAllRowsWidth = 512;
// A tile's step must stay within one pixel of its level: beyond, the
// linearisation does not hold.
constexpr int32_t kMaxStep = 1 << kDisplacementBits;
// Fractions of a pixel (1/256) for which the finest level takes steps from
// both sides.
constexpr int32_t kFractionMask = (1 << kDisplacementBits) - 1;
constexpr int32_t kPairFrom = 64, kPairTo = 192;
// Shortenings (1/256) of the finest level's steps outside this range are
// not undone (the two steps then simply average).
constexpr int32_t kMinShortening = 64;
constexpr int32_t kMaxShortening = 320;
// Steps beyond this (1/256 pixel) mean no texture to speak of.
constexpr int64_t kMaxSolved = 8 * kMaxStep;
// Texture in one direction only: the smaller eigenvalue of sum G G^T below
// about 1/16 of the larger (det * kAperture < trace^2).
constexpr int64_t kAperture = 16;
// Flat tiles: the mean of |G|^2 below this (G is twice the gradient).
constexpr int64_t kMinGradientEnergy = 8;
// Sums are scaled down to below this before the products of the solve.
constexpr int64_t kSolveLimit = int64_t{1} << 24;
// A match takes part in a level's first fit within this many pixels of its
// level from the prediction, and in the second within kAgree of the first
// fit, in 1/256.
constexpr int32_t kNearPrediction = 160;
constexpr int32_t kAgree = 64;
// The field's parameters, and the variance ratio above which it counts as
// better than the plain shift.
constexpr int64_t kParameters = 4;
constexpr int64_t kSignificance = 10;
// A level's fit needs at least this many matches, and the finest level's
// agreeing matches must be at least 1 / kMinShare of its tiles.
constexpr size_t kMinTiles = 8;
constexpr size_t kMinShare = 4;
// The agreeing matches must be this share of the textured tiles: where much
// of the frame moves otherwise (a large moving object), no field.
constexpr struct { size_t num, den; } kMajority = {3, 4};
// Rounds of the fit, each parameter given the others.
constexpr int kFitRounds = 3;
// The slopes times half-pixel positions back to displacements.
constexpr int kSlopeShift = kSlopeBits + 1 - kDisplacementBits;

// a / b rounded to nearest, halves away from zero; b > 0.
int64_t div_round(int64_t a, int64_t b) {
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

int64_t slope_term(int32_t slope_u, int32_t slope_v, int32_t u2, int32_t v2) {
    const int64_t sum = int64_t{slope_u} * u2 + int64_t{slope_v} * v2;
    return (sum + (int64_t{1} << (kSlopeShift - 1))) >> kSlopeShift;
}

// The similarity (a translation, a zoom s and a rotation r) closest to the
// matches in [begin, end) by least squares:
//     dx = tx + s u - r v,  dy = ty + r u + s v.
// It is the camera's motion; a free affine field would also fit a stretch or
// a shear, which is what two differently moving halves of a frame look like.
// Solved parameter by parameter (the tile grid is nearly symmetric about the
// centre, so a few rounds converge).
Affine fit(const TileMatch *begin, const TileMatch *end, const Affine &start) {
    const int64_t n = end - begin;
    int64_t radius = 0; // sum of u^2 + v^2, half pixels squared
    for (const TileMatch *m = begin; m != end; ++m)
        radius += int64_t{m->u2} * m->u2 + int64_t{m->v2} * m->v2;
    Affine a = start;
    int32_t zoom = (start.xx + start.yy) / 2, turn = (start.yx - start.xy) / 2;
    for (int round = 0; round < kFitRounds; ++round) {
        int64_t sx = 0, sy = 0;
        for (const TileMatch *m = begin; m != end; ++m) {
            sx += m->dx - slope_term(zoom, -turn, m->u2, m->v2);
            sy += m->dy - slope_term(turn, zoom, m->u2, m->v2);
        }
        a.tx = static_cast<int32_t>(div_round(sx, n));
        a.ty = static_cast<int32_t>(div_round(sy, n));
        if (radius == 0) break;
        int64_t along = 0, across = 0;
        for (const TileMatch *m = begin; m != end; ++m) {
            const int64_t rx = m->dx - a.tx, ry = m->dy - a.ty;
            along += m->u2 * rx + m->v2 * ry;
            across += m->u2 * ry - m->v2 * rx;
        }
        zoom = static_cast<int32_t>(div_round(along * (int64_t{1} << kSlopeShift), radius));
        turn = static_cast<int32_t>(div_round(across * (int64_t{1} << kSlopeShift), radius));
    }
    a.xx = a.yy = zoom;
    a.xy = -turn;
    a.yx = turn;
    return a;
}

enum class Match {
    none,    // flat, texture in one direction only, or not inside prev
    outlier, // textured, but further than a pixel of the level from the prediction
    found,
};

// The Gauss-Newton step, in 1/256 pixel, that carries the n x n pixels at p
// (rows ps apart, with their neighbours readable) onto those at c.
Match step(const uint8_t *p, ptrdiff_t ps, const uint8_t *c, ptrdiff_t cs, int32_t n,
           int32_t row_step, int32_t *fx, int32_t *fy) {
    int32_t axx = 0, axy = 0, ayy = 0, bx = 0, by = 0, ee = 0;
    for (int32_t y = 0; y < n; y += row_step, p += ps * row_step, c += cs * row_step) {
        const uint8_t *up = p - ps, *down = p + ps;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t gx = int32_t{p[i + 1]} - p[i - 1];
            const int32_t gy = int32_t{down[i]} - up[i];
            const int32_t e = int32_t{c[i]} - p[i];
            axx += gx * gx;
            axy += gx * gy;
            ayy += gy * gy;
            bx += gx * e;
            by += gy * e;
            ee += e * e;
        }
    }
    const int64_t pixels = int64_t{n} * (n / row_step);
    int64_t sxx = axx, sxy = axy, syy = ayy, sbx = bx, sby = by;
    const int64_t trace = sxx + syy;
    if (trace < kMinGradientEnergy * pixels) return Match::none;
    while (std::max(sxx, syy) >= kSolveLimit) {
        sxx >>= 1;
        sxy >>= 1;
        syy >>= 1;
        sbx >>= 1;
        sby >>= 1;
    }
    const int64_t det = sxx * syy - sxy * sxy;
    const int64_t t = sxx + syy;
    if (det <= 0 || det * kAperture < t * t) return Match::none;
    // f = -2 A^-1 b, in 1/256.
    constexpr int64_t kScale = int64_t{2} << kDisplacementBits;
    const int64_t nx = -(syy * sbx - sxy * sby) * kScale;
    const int64_t ny = -(sxx * sby - sxy * sbx) * kScale;
    const int64_t sx = div_round(nx, det), sy = div_round(ny, det);
    if (std::abs(sx) > kMaxSolved || std::abs(sy) > kMaxSolved) return Match::none;
    // Texture above the noise: the noise adds to each diagonal term of
    // sum G G^T what it adds to the squared residual after the step
    // (sum E^2 - b^T A^-1 b = sum E^2 + b . f / 512), both differences of
    // two noisy pixels. Flat tiles under noise pass the plain test above.
    const int64_t residual = ee + (int64_t{bx} * sx + int64_t{by} * sy) / kScale;
    if (trace - 2 * std::max<int64_t>(residual, 0) < kMinGradientEnergy * pixels)
        return Match::none;
    if (std::abs(sx) > kMaxStep || std::abs(sy) > kMaxStep) return Match::outlier;
    *fx = static_cast<int32_t>(sx);
    *fy = static_cast<int32_t>(sy);
    return Match::found;
}

// Rounds a / 2^bits to nearest (any sign, arithmetic shifts).
int32_t round_shift(int64_t a, int bits) {
    return bits ? static_cast<int32_t>((a + (int64_t{1} << (bits - 1))) >> bits)
                : static_cast<int32_t>(a);
}

// One step of the tile at (x0, y0) of cur from prev moved by (ox, oy) whole
// pixels of the level; *dx, *dy is where it ends, 1/256 pixel of the level.
Match step_from(const Plane &prev, const Plane &cur, int32_t x0, int32_t y0, int32_t ox, int32_t oy,
                int32_t *dx, int32_t *dy) {
    // The previous frame's pixels and their neighbours must lie inside it.
    if (x0 - ox < 1 || y0 - oy < 1 || x0 + kTile - ox + 1 > prev.width ||
        y0 + kTile - oy + 1 > prev.height)
        return Match::none;
    int32_t fx = 0, fy = 0;
    // Wide levels have tiles enough for the fit with every other row.
    const int32_t row_step = cur.width > kAllRowsWidth ? 2 : 1;
    const Match m = step(prev.row(y0 - oy) + (x0 - ox), prev.stride, cur.row(y0) + x0, cur.stride,
                         kTile, row_step, &fx, &fy);
    *dx = ox * (1 << kDisplacementBits) + fx;
    *dy = oy * (1 << kDisplacementBits) + fy;
    return m;
}

// Undoes the shortening s of steps taken from o and from o + 1 (one pixel,
// 1/256 units) that end at e0 and e1: e0 = o + s (d - o) and
// e1 = o + 1 - s (o + 1 - d), so s = 1 - (e1 - e0) and d follows.
int32_t unshorten(int32_t o, int32_t e0, int32_t e1) {
    constexpr int32_t one = 1 << kDisplacementBits;
    const int32_t s = one - (e1 - e0);
    if (s < kMinShortening || s > kMaxShortening) return (e0 + e1) / 2;
    return o * one + static_cast<int32_t>(div_round(int64_t{e0 - o * one} * one, s));
}

// The displacement (1/256 pixel of level k) of the tile at (x0, y0) of cur
// from prev, near what the field predicts, (pdx, pdy) in 1/256 pixel at
// full resolution: one step from the nearest whole pixel. On the finest
// level, where the prediction lies between a quarter and three quarters of
// a pixel in x or y, the noise in the gradients would shorten the step
// towards where it starts (see above), by a factor that depends on the
// tile's texture and the noise; a second step from the whole pixel on the
// other side measures that factor. (Nearer to whole pixels the second step
// would be long enough for its own linearisation to err more than the
// shortening of the short one, at most a quarter of a pixel times it.)
Match match_tile(const Plane &prev, const Plane &cur, int k, bool finest, int32_t x0, int32_t y0,
                 int32_t pdx, int32_t pdy, int32_t *dx, int32_t *dy) {
    const int bits = kDisplacementBits + k;
    const auto start = [&](int32_t d, bool *pair) {
        const int32_t fraction = static_cast<int32_t>((int64_t{d} >> k) & kFractionMask);
        *pair = finest && fraction >= kPairFrom && fraction <= kPairTo;
        return *pair ? static_cast<int32_t>(int64_t{d} >> bits) : round_shift(d, bits);
    };
    bool pair_x, pair_y;
    const int32_t ox = start(pdx, &pair_x), oy = start(pdy, &pair_y);
    const Match m0 = step_from(prev, cur, x0, y0, ox, oy, dx, dy);
    if (m0 != Match::found || (!pair_x && !pair_y)) return m0;
    int32_t ex, ey;
    const Match m1 = step_from(prev, cur, x0, y0, ox + pair_x, oy + pair_y, &ex, &ey);
    if (m1 != Match::found) return m1;
    if (pair_x) *dx = unshorten(ox, *dx, ex);
    if (pair_y) *dy = unshorten(oy, *dy, ey);
    return Match::found;
}

// Moves the matches within limit (1/256 pixel, full resolution) of field in
// both coordinates to the front; returns the end of those kept.
TileMatch *keep_agreeing(TileMatch *begin, TileMatch *end, const Affine &field, int32_t limit) {
    TileMatch *kept = begin;
    for (TileMatch *m = begin; m != end; ++m) {
        int32_t fx, fy;
        displacement_at(field, m->u2, m->v2, &fx, &fy);
        if (std::abs(m->dx - fx) <= limit && std::abs(m->dy - fy) <= limit) *kept++ = *m;
    }
    return kept;
}

// Sum of squared residuals of the matches against field.
int64_t residual(const TileMatch *begin, const TileMatch *end, const Affine &field) {
    int64_t sum = 0;
    for (const TileMatch *m = begin; m != end; ++m) {
        int32_t fx, fy;
        displacement_at(field, m->u2, m->v2, &fx, &fy);
        sum += int64_t{m->dx - fx} * (m->dx - fx) + int64_t{m->dy - fy} * (m->dy - fy);
    }
    return sum;
}

// Whether field explains the matches significantly better than the plain
// shift: the variance ratio of the F test, (S_shift - S_field) / kParameters
// over S_field / (2 n - kParameters), above kSignificance. Matching noise
// alone gives a ratio of about one, so a still camera keeps no field.
bool significant(const TileMatch *begin, const TileMatch *end, const Affine &field,
                 const Shift &shift) {
    Affine whole;
    whole.tx = shift.dx * (1 << kDisplacementBits);
    whole.ty = shift.dy * (1 << kDisplacementBits);
    const int64_t freedom = 2 * (end - begin) - kParameters;
    if (freedom <= 0) return false;
    const int64_t s_field = residual(begin, end, field);
    const int64_t gain = residual(begin, end, whole) - s_field;
    return gain * freedom > kSignificance * kParameters * s_field;
}

// ---- Pictures far apart ----

// Whole pixels of the level that a far pair's tile searches either way
// around the prediction. On the coarsest level the prediction is the plain
// shift, and a zoom or a turn of 5% across a group moves the tiles near the
// corners of a 1080p frame's coarsest level (120 x 67) by up to 2.5 pixels;
// on the finer levels the field of the level above predicts each tile to
// well within a pixel of that level.
constexpr int32_t kFarReach = 3;
constexpr int32_t kFarRefine = 1;
// Rounds of matching a level again around the field fitted last; a level
// settles once no tile's prediction moves by kSettled (1/256 pixel of the
// level) or more.
constexpr int kFarRounds = 3;
constexpr int32_t kSettled = 32;
// A far pair's fit drops the matches off the fit of those kept so far by
// more than these limits in turn (1/256 pixel of the level): the search
// bounds every match's distance from the prediction, so a fit of all of
// them lies near the truth, and each round lies nearer. The last limit is
// half a pixel, not the stream's quarter: across a zoom of 4.6% a tile's
// own content spreads by 0.7 pixel, and at sigma 4 its step scatters so
// much more that only 60% of the photo-like picture's tiles came within a
// quarter of a pixel of the camera's motion (83% within half a pixel).
constexpr int32_t kFarTrim[] = {2 << kDisplacementBits, 1 << kDisplacementBits, kMaxStep / 2};

// The sum of absolute differences between the tile at (x0, y0) of cur and
// prev moved by (ox, oy) whole pixels, over the rows a step takes; false
// when those pixels and their neighbours are not all inside prev.
bool tile_cost(const Plane &prev, const Plane &cur, int32_t x0, int32_t y0, int32_t ox, int32_t oy,
               int32_t row_step, uint32_t *cost) {
    if (x0 - ox < 1 || y0 - oy < 1 || x0 + kTile - ox + 1 > prev.width ||
        y0 + kTile - oy + 1 > prev.height)
        return false;
    uint32_t sum = 0;
    for (int32_t y = 0; y < kTile; y += row_step) {
        const uint8_t *p = prev.row(y0 + y - oy) + (x0 - ox);
        const uint8_t *c = cur.row(y0 + y) + x0;
        for (int32_t i = 0; i < kTile; ++i) sum += static_cast<uint32_t>(std::abs(c[i] - p[i]));
    }
    *cost = sum;
    return true;
}

// A far pair's match of the tile at (x0, y0) of cur, predicted at
// (pdx, pdy) (1/256 pixel, full resolution): the whole pixel of least cost
// within reach of the prediction, a step from there, and on the finest
// level match_tile's steps from both sides around where that one ended.
Match far_tile(const Plane &prev, const Plane &cur, int k, bool finest, int32_t x0, int32_t y0,
               int32_t pdx, int32_t pdy, int32_t reach, int32_t *dx, int32_t *dy) {
    const int bits = kDisplacementBits + k;
    const int32_t cx = round_shift(pdx, bits), cy = round_shift(pdy, bits);
    const int32_t row_step = cur.width > kAllRowsWidth ? 2 : 1;
    bool any = false;
    uint32_t best = 0;
    int32_t bx = cx, by = cy;
    // Nearest first, so that a tie keeps the offset nearest the prediction.
    for (int32_t r = 0; r <= reach; ++r)
        for (int32_t oy = cy - r; oy <= cy + r; ++oy)
            for (int32_t ox = cx - r; ox <= cx + r; ++ox) {
                if (std::max(std::abs(ox - cx), std::abs(oy - cy)) != r) continue;
                uint32_t cost;
                if (!tile_cost(prev, cur, x0, y0, ox, oy, row_step, &cost)) continue;
                if (!any || cost < best) {
                    any = true;
                    best = cost;
                    bx = ox;
                    by = oy;
                }
            }
    if (!any) return Match::none;
    int32_t ex, ey;
    const Match m = step_from(prev, cur, x0, y0, bx, by, &ex, &ey);
    if (m != Match::found || !finest) {
        *dx = ex;
        *dy = ey;
        return m;
    }
    const int32_t unit = int32_t{1} << k;
    return match_tile(prev, cur, k, true, x0, y0, ex * unit, ey * unit, dx, dy);
}

// The largest change, in 1/256 pixel at full resolution, between the
// displacements of a and b at the frame's corners (both are affine).
int32_t field_change(const Affine &a, const Affine &b, int32_t width, int32_t height) {
    int32_t most = 0;
    for (const int32_t u2 : {1 - width, width - 1})
        for (const int32_t v2 : {1 - height, height - 1}) {
            int32_t ax, ay, bx, by;
            displacement_at(a, u2, v2, &ax, &ay);
            displacement_at(b, u2, v2, &bx, &by);
            most = std::max({most, std::abs(ax - bx), std::abs(ay - by)});
        }
    return most;
}

} // namespace

void displacement_at(const Affine &a, int32_t u2, int32_t v2, int32_t *dx, int32_t *dy) {
    *dx = a.tx + static_cast<int32_t>(slope_term(a.xx, a.xy, u2, v2));
    *dy = a.ty + static_cast<int32_t>(slope_term(a.yx, a.yy, u2, v2));
}

Affine compose(const Affine &l, const Affine &e) {
    // With d(u) = t + S u: t = t_e + t_l + S_l t_e and S = S_e + S_l + S_l S_e.
    const auto slope_times = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        // (a b + c d) 2^-20, rounded, for slopes a, c and values b, d of any scale.
        return static_cast<int32_t>(
            (int64_t{a} * b + int64_t{c} * d + (int64_t{1} << (kSlopeBits - 1))) >> kSlopeBits);
    };
    Affine out;
    out.tx = e.tx + l.tx + slope_times(l.xx, e.tx, l.xy, e.ty);
    out.ty = e.ty + l.ty + slope_times(l.yx, e.tx, l.yy, e.ty);
    out.xx = e.xx + l.xx + slope_times(l.xx, e.xx, l.xy, e.yx);
    out.xy = e.xy + l.xy + slope_times(l.xx, e.xy, l.xy, e.yy);
    out.yx = e.yx + l.yx + slope_times(l.yx, e.xx, l.yy, e.yx);
    out.yy = e.yy + l.yy + slope_times(l.yx, e.xy, l.yy, e.yy);
    return out;
}

namespace {

// A level's grid of tiles, centred on it, and where tile (i, j) lies: its
// corner on the level, and in its match its centre in half pixels of full
// resolution from the frame's centre.
struct Grid {
    int32_t cols, rows, left, top, unit; // unit: full-resolution pixels per level pixel
    Grid(const Plane &level, int k)
        : cols(level.width / kTile), rows(level.height / kTile),
          left((level.width - cols * kTile) / 2), top((level.height - rows * kTile) / 2),
          unit(int32_t{1} << k) {}
    TileMatch tile(int32_t i, int32_t j, int32_t width, int32_t height, int32_t *x0,
                   int32_t *y0) const {
        *x0 = left + i * kTile;
        *y0 = top + j * kTile;
        TileMatch m{};
        m.u2 = (2 * *x0 + kTile) * unit - width;
        m.v2 = (2 * *y0 + kTile) * unit - height;
        return m;
    }
};

// The start of a field's search: the shift as a field (in *out too), the
// finest level tiles are matched on, and room for a match per tile of the
// full-resolution grid. False when memory runs out.
bool start_field(const Pyramid &prev, const Shift &shift, std::vector<TileMatch> &tiles,
                 Affine *field, Affine *out, int *finest) {
    const int32_t width = prev.level(0).width, height = prev.level(0).height;
    *field = Affine{};
    field->tx = shift.dx * (1 << kDisplacementBits);
    field->ty = shift.dy * (1 << kDisplacementBits);
    *out = *field;
    *finest = 0;
    while (*finest < prev.levels() && (width >> *finest) > kMaxMatchWidth) ++*finest;
    const size_t most =
        static_cast<size_t>(width / kTile + 1) * static_cast<size_t>(height / kTile + 1);
    if (tiles.size() < most) {
        try {
            tiles.resize(most);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

} // namespace

bool estimate_affine(const Pyramid &prev, const Pyramid &cur, const Shift &shift,
                     std::vector<TileMatch> &tiles, Affine *out, bool *still) {
    if (still) *still = false;
    const int32_t width = prev.level(0).width, height = prev.level(0).height;
    Affine field;
    int finest = 0;
    if (!start_field(prev, shift, tiles, &field, out, &finest)) return false;
    for (int k = prev.levels(); k >= finest; --k) {
        const Plane &p = prev.level(k), &c = cur.level(k);
        const Grid g(c, k);
        const int32_t cols = g.cols, rows = g.rows, unit = g.unit;
        size_t n = 0, textured = 0;
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < cols; ++i) {
                int32_t x0, y0;
                TileMatch m = g.tile(i, j, width, height, &x0, &y0);
                int32_t pdx, pdy; // the field's displacement at the centre, full resolution
                displacement_at(field, m.u2, m.v2, &pdx, &pdy);
                int32_t dx, dy;
                const Match found = match_tile(p, c, k, k == finest, x0, y0, pdx, pdy, &dx, &dy);
                textured += found != Match::none;
                if (found != Match::found) continue;
                m.dx = dx * unit;
                m.dy = dy * unit;
                tiles[n++] = m;
            }
        const size_t grid = static_cast<size_t>(cols) * static_cast<size_t>(rows);
        const bool last = k == finest;
        // Outliers out twice: first the matches far from the prediction
        // (a moving object would pull a fit of them all), then those off
        // the fit of the rest.
        TileMatch *begin = tiles.data();
        TileMatch *kept = keep_agreeing(begin, begin + n, field, kNearPrediction * unit);
        if (static_cast<size_t>(kept - begin) < kMinTiles) {
            if (last) return false;
            continue;
        }
        const Affine first = fit(begin, kept, field);
        kept = keep_agreeing(begin, kept, first, kAgree * unit);
        const size_t agreeing = static_cast<size_t>(kept - begin);
        if (agreeing < kMinTiles || agreeing * kMajority.den < textured * kMajority.num ||
            (last && agreeing * kMinShare < grid)) {
            if (last) return false;
            continue;
        }
        field = fit(begin, kept, first);
        if (last && !significant(begin, kept, field, shift)) {
            if (still) *still = true;
            return false;
        }
    }
    *out = field;
    return true;
}

bool estimate_affine_far(const Pyramid &prev, const Pyramid &cur, const Shift &shift,
                         std::vector<TileMatch> &tiles, Affine *out) {
    const int32_t width = prev.level(0).width, height = prev.level(0).height;
    Affine field;
    int finest = 0;
    if (!start_field(prev, shift, tiles, &field, out, &finest)) return false;
    // The field of the finest level whose tiles agreed on one; where the
    // finest level's steps scatter too much to agree (sigma 8 on a 16 x 16
    // tile), the level above it, whose pixels average four and hold half
    // the noise, stands in for it.
    Affine found;
    bool has_found = false;
    for (int k = prev.levels(); k >= finest; --k) {
        const Plane &p = prev.level(k), &c = cur.level(k);
        const Grid g(c, k);
        const int32_t cols = g.cols, rows = g.rows, unit = g.unit;
        const bool last = k == finest;
        // The coarsest level's few tiles place the next level's search, but
        // stand for no field.
        const bool stands = last || k < prev.levels();
        const int32_t reach = k == prev.levels() ? kFarReach : kFarRefine;
        const size_t grid = static_cast<size_t>(cols) * static_cast<size_t>(rows);
        for (int round = 0; round < kFarRounds; ++round) {
            size_t n = 0, textured = 0;
            for (int32_t j = 0; j < rows; ++j)
                for (int32_t i = 0; i < cols; ++i) {
                    int32_t x0, y0;
                    TileMatch m = g.tile(i, j, width, height, &x0, &y0);
                    int32_t pdx, pdy;
                    displacement_at(field, m.u2, m.v2, &pdx, &pdy);
                    int32_t dx, dy;
                    const Match match = far_tile(p, c, k, last, x0, y0, pdx, pdy, reach, &dx, &dy);
                    textured += match != Match::none;
                    if (match != Match::found) continue;
                    m.dx = dx * unit;
                    m.dy = dy * unit;
                    tiles[n++] = m;
                }
            TileMatch *begin = tiles.data(), *kept = begin + n;
            if (n < kMinTiles) break;
            Affine f = fit(begin, kept, field);
            for (const int32_t limit : kFarTrim) {
                kept = keep_agreeing(begin, kept, f, limit * unit);
                if (static_cast<size_t>(kept - begin) < kMinTiles) break;
                f = fit(begin, kept, f);
            }
            const size_t agreeing = static_cast<size_t>(kept - begin);
            if (agreeing < kMinTiles || agreeing * kMajority.den < textured * kMajority.num) break;
            const bool settled = field_change(f, field, width, height) < kSettled * unit;
            field = f;
            if (stands && agreeing * kMinShare >= grid) {
                // The finest level that agrees decides, with the F test,
                // whether there is a field at all.
                has_found = significant(begin, kept, field, shift);
                found = field;
                if (last && !has_found) return false;
            }
            if (settled) break;
        }
    }
    if (!has_found) return false;
    *out = found;
    return true;
}

} // namespace vz::align
