// SPDX-License-Identifier: BSD-2-Clause
// Dividing a stream's profile into scenes: where a piece ends, whether it
// joins the open scene, and the scenes as JSON.
#include "scenes.h"
#include "text.h"

#include "vzstream.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace vz::stream {
namespace {

// Pairs of a piece: the stretch whose profile is compared with its scene's.
constexpr int64_t kPiecePairs = 12;
// A scene is not closed before it has gathered this many pairs.
constexpr int64_t kMinScenePairs = 12;

// Two profiles differ where a band's variance differs by more than this
// part, or an axis correlation by more than kCorrelationChange, beyond
// kErrors standard errors of the difference.
constexpr double kVarianceChange = 0.10;
constexpr double kCorrelationChange = 0.05;
constexpr double kErrors = 3.0;
// The degrees of freedom of a block's variance where a profile has no
// correlation to tell them: fewer than any block has, so wider errors.
constexpr double kFewestDof = 4.0;

} // namespace

bool PlaneProfile::create(const noise_param_t &param, int32_t bands, PlaneProfile *out) {
    out->run = Profile::create(param, bands);
    out->scene = Profile::create(param, bands);
    out->held = Profile::create(param, bands);
    out->piece = Profile::create(param, bands);
    out->pairs = 0;
    if (out->run && out->scene && out->held && out->piece) return true;
    *out = PlaneProfile();
    return false;
}

Profile PlaneProfile::run_so_far() const {
    Profile all = *run;
    all.merge(*piece);
    return all;
}

void PlaneProfile::run_result(int has_sigma, double sigma, const FineSum &fine,
                              vzs_profile_t *out) const {
    run_so_far().result(has_sigma, sigma, fine, out);
}

void PlaneProfile::scene_result(int has_sigma, double sigma, const FineSum &fine,
                                vzs_profile_t *out) const {
    Profile open = *scene;
    open.merge(*held);
    open.merge(*piece);
    open.result(has_sigma, sigma, fine, out);
}

std::string PlaneProfile::run_sums(int plane, const FineSum &fine) const {
    Profile all = run_so_far();
    all.set_fine(fine);
    return all.encode(plane);
}

bool profiles_differ(const vzs_profile_t &a, const vzs_profile_t &b) {
    const double dof = std::max(kFewestDof, std::min(a.dof, b.dof));
    for (int i = 0; i < std::min(a.n_bands, b.n_bands); i++) {
        const vzs_profile_band_t &x = a.bands[i], &y = b.bands[i];
        if (!x.has_sigma || !y.has_sigma || !(x.sigma > 0.0) || !(y.sigma > 0.0)) continue;
        // The log of a band's variance scatters by sqrt(2 / (dof samples)).
        const double error = std::sqrt(
            2.0 / dof *
            (1.0 / static_cast<double>(x.samples) + 1.0 / static_cast<double>(y.samples)));
        const double change = std::fabs(2.0 * std::log(x.sigma / y.sigma));
        if (change > std::log1p(kVarianceChange) + kErrors * error) return true;
    }
    if (a.has_correlation && b.has_correlation && a.blocks > 0 && b.blocks > 0) {
        const double error =
            std::sqrt(1.0 / static_cast<double>(a.blocks) + 1.0 / static_cast<double>(b.blocks));
        for (int l = 0; l < 2; l++) {
            if (!a.lags[l].has_rho || !b.lags[l].has_rho) continue;
            if (std::fabs(a.lags[l].rho - b.lags[l].rho) > kCorrelationChange + kErrors * error)
                return true;
        }
    }
    return false;
}

void Scenes::frame(const Frame &f, const PlaneState *planes, int n) {
    if (f.gathered) {
        // A cut: most of the blocks tested show another picture.
        const bool cut = f.shares.tested > 0 && 2 * f.shares.changed > f.shares.tested;
        if (piece_.pairs == 0) {
            piece_.first_frame = has_previous_ ? previous_index_ : f.index;
            piece_.has_time = has_previous_ ? previous_has_time_ : f.has_time;
            piece_.first_time = has_previous_ ? previous_time_ : f.time;
        }
        // The pair across a cut ends with the frame before it.
        piece_.last_frame = cut && has_previous_ ? previous_index_ : f.index;
        piece_.last_time = cut && has_previous_ ? previous_time_ : f.time;
        piece_.has_time = piece_.has_time && f.has_time;
        piece_.pairs++;
        if (cut || piece_.pairs >= kPiecePairs) end_piece(cut, planes, n);
    }
    has_previous_ = true;
    previous_index_ = f.index;
    previous_has_time_ = f.has_time;
    previous_time_ = f.time;
}

bool Scenes::differs(std::unique_ptr<Profile> PlaneProfile::*sums, const vzs_profile_t *piece,
                     const PlaneState *planes, int n) const {
    for (int i = 0; i < n; i++) {
        const PlaneProfile *p = planes[i].profile;
        if (!p || !*p) continue;
        vzs_profile_t x;
        (p->*sums)->result(0, 0.0, FineSum(), &x);
        if (profiles_differ(x, piece[i])) return true;
    }
    return false;
}

void Scenes::join(std::unique_ptr<Profile> PlaneProfile::*from, Mark *mark,
                  const PlaneState *planes, int n) {
    if (mark->pairs == 0) return;
    for (int i = 0; i < n; i++) {
        const PlaneProfile *p = planes[i].profile;
        if (!p || !*p) continue;
        p->scene->merge(*(p->*from));
        (p->*from)->clear();
    }
    if (scene_.pairs == 0) {
        scene_ = *mark;
        scene_.start = next_start_;
    } else {
        scene_.last_frame = mark->last_frame;
        scene_.last_time = mark->last_time;
        scene_.has_time = scene_.has_time && mark->has_time;
        scene_.pairs += mark->pairs;
    }
    *mark = Mark();
}

// Starts m halfway through the stretch of `held`.
void Scenes::halfway(const Mark &held, Mark *m) {
    const int64_t span = held.last_frame - held.first_frame;
    m->first_frame = held.first_frame + span / 2;
    m->has_time = m->has_time && held.has_time;
    m->first_time = span > 0 ? held.first_time + (held.last_time - held.first_time) *
                                                     static_cast<double>(span / 2) /
                                                     static_cast<double>(span)
                             : held.first_time;
}

void Scenes::end_piece(bool cut, const PlaneState *planes, int n) {
    for (int i = 0; i < n; i++) {
        const PlaneProfile *p = planes[i].profile;
        if (p && *p) p->run->merge(*p->piece);
    }
    using P = PlaneProfile;
    // The piece's profile per plane, which every comparison below reads.
    vzs_profile_t piece[VZS_MAX_PLANES];
    const bool compared = held_.pairs > 0 || scene_.pairs >= kMinScenePairs;
    for (int i = 0; compared && i < n; i++) {
        const PlaneProfile *p = planes[i].profile;
        if (p && *p) p->piece->result(0, 0.0, FineSum(), &piece[i]);
    }
    if (held_.pairs > 0) {
        const Mark held = held_;
        bool changed_within = false;
        if (!differs(&P::held, piece, planes, n)) {
            // The noise changed: the held piece and this one open a scene.
            close_scene(planes, n);
            next_start_ = VZS_SCENE_CHANGE;
            join(&P::held, &held_, planes, n);
        } else if (!differs(&P::scene, piece, planes, n)) {
            join(&P::held, &held_, planes, n); // a blip
        } else {
            // The held piece saw the change itself: it enters neither
            // scene's profile (the run has it), and the new scene starts
            // halfway through it.
            for (int i = 0; i < n; i++) {
                const PlaneProfile *p = planes[i].profile;
                if (p && *p) p->held->clear();
            }
            held_ = Mark();
            close_scene(planes, n);
            next_start_ = VZS_SCENE_CHANGE;
            changed_within = true;
        }
        join(&P::piece, &piece_, planes, n);
        if (changed_within) halfway(held, &scene_);
    } else if (scene_.pairs >= kMinScenePairs && differs(&P::scene, piece, planes, n)) {
        for (int i = 0; i < n; i++) {
            const PlaneProfile *p = planes[i].profile;
            if (!p || !*p) continue;
            p->held->merge(*p->piece);
            p->piece->clear();
        }
        held_ = piece_;
        piece_ = Mark();
    } else {
        join(&P::piece, &piece_, planes, n);
    }
    if (cut) {
        // What is held back belongs to the shot that ends.
        join(&P::held, &held_, planes, n);
        if (scene_.pairs >= kMinScenePairs) {
            close_scene(planes, n);
            next_start_ = VZS_SCENE_CUT;
        }
    }
}

void Scenes::close_scene(const PlaneState *planes, int n) {
    if (scene_.pairs == 0) return;
    vzs_scene_t s;
    std::memset(&s, 0, sizeof s);
    fill(scene_, &s);
    for (int i = 0; i < n; i++) {
        const PlaneState &p = planes[i];
        if (!p.profile || !*p.profile) continue;
        vzs_profile_t &out = s.planes[s.n_planes++];
        p.profile->scene->result(p.has_sigma, p.sigma, p.fine, &out);
        out.plane = p.plane;
        p.profile->scene->clear();
    }
    closed_.push_back(s);
    scene_ = Mark();
}

void Scenes::fill(const Mark &m, vzs_scene_t *out) {
    out->start = m.start;
    out->first_frame = m.first_frame;
    out->last_frame = m.last_frame;
    out->has_time = m.has_time;
    out->first_time = m.first_time;
    out->last_time = m.last_time;
}

void Scenes::clear() {
    *this = Scenes();
}

int Scenes::count() const {
    return static_cast<int>(closed_.size()) +
           (scene_.pairs + held_.pairs + piece_.pairs > 0 ? 1 : 0);
}

bool Scenes::scene(int k, const PlaneState *planes, int n, vzs_scene_t *out) const {
    std::memset(out, 0, sizeof *out);
    if (k < 0 || k >= count()) return false;
    if (k < static_cast<int>(closed_.size())) {
        *out = closed_[static_cast<size_t>(k)];
        return true;
    }
    // The open scene: its pieces, the one held back and the open one.
    Mark m;
    m.start = next_start_;
    bool first = true;
    for (const Mark *part : {&scene_, &held_, &piece_}) {
        if (part->pairs == 0) continue;
        if (first) {
            m = *part;
            if (part != &scene_) m.start = next_start_;
            first = false;
            continue;
        }
        m.last_frame = part->last_frame;
        m.last_time = part->last_time;
        m.has_time = m.has_time && part->has_time;
    }
    fill(m, out);
    for (int i = 0; i < n; i++) {
        const PlaneState &p = planes[i];
        if (!p.profile || !*p.profile) continue;
        vzs_profile_t &profile = out->planes[out->n_planes++];
        p.profile->scene_result(p.has_sigma, p.sigma, p.fine, &profile);
        profile.plane = p.plane;
    }
    return true;
}

} // namespace vz::stream

namespace {

const char *start_name(vzs_scene_start_t s) {
    switch (s) {
    case VZS_SCENE_FIRST:
        return "first";
    case VZS_SCENE_CUT:
        return "cut";
    case VZS_SCENE_CHANGE:
        return "change";
    }
    return "first";
}

// Scene times to the microsecond.
constexpr int kTimeDecimals = 6;

// The frame rate num / den that rate is the double of, by continued
// fractions: the first convergent whose quotient is rate exactly. Rates are
// rationals (FFmpeg's 30000/1001 and the like) handed on as doubles; this
// gives the rational back, so that the frames' times can be reckoned in
// integers. False when no convergent of terms below 2^31 is rate (a rate
// beyond 2^31 or below 2^-31, say).
bool rational_rate(double rate, long long *num, long long *den) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return false;
    long long p0 = 0, q0 = 1, p1 = 1, q1 = 0; // convergents k-2 and k-1
    double x = rate;
    for (int k = 0; k < 64; k++) {
        const double a = std::floor(x);
        if (a > 2147483647.0) return false;
        const long long ai = static_cast<long long>(a);
        const long long p = ai * p1 + p0, q = ai * q1 + q0;
        if (p > 2147483647LL || q > 2147483647LL) return false;
        // rate is the double nearest p / q, within an ulp: tested without
        // dividing, whatever precision the machine works in (i386's x87
        // keeps quotients in 80 bits, where they are not the double).
        const double dq = static_cast<double>(q);
        if (std::fabs(static_cast<double>(p) - rate * dq) <= rate * dq * DBL_EPSILON) {
            *num = p;
            *den = q;
            return true;
        }
        if (x == a) return false;
        x = 1.0 / (x - a);
        p0 = p1, q0 = q1, p1 = p, q1 = q;
    }
    return false;
}

} // namespace

extern "C" int vzs_scenes_json(const vzs_scene_t *scenes, int n, double origin, double rate,
                               char *buf, size_t size) {
    if (n < 0 || (n > 0 && !scenes)) return -1;
    // When scene k starts, in seconds from origin.
    std::vector<double> starts(static_cast<size_t>(n), 0.0);
    for (int k = 1; k < n; k++) {
        const vzs_scene_t &s = scenes[k];
        if (s.has_time)
            starts[k] = s.first_time - origin;
        else if (rate > 0.0)
            starts[k] = static_cast<double>(s.first_frame) / rate;
        else
            return -1;
        if (!std::isfinite(starts[k]) || starts[k] <= starts[k - 1]) return -1;
    }
    vz::json::Writer w;
    w.begin_object().key("segments").begin_array();
    for (int k = 0; k < n; k++) {
        const vzs_scene_t &s = scenes[k];
        w.begin_object();
        w.key("start").number(starts[k], kTimeDecimals);
        w.key("end").number(k + 1 < n ? starts[k + 1] : 0.0, kTimeDecimals, k + 1 < n);
        w.key("first_frame").value(s.first_frame);
        w.key("last_frame").value(s.last_frame);
        w.key("began").value(start_name(s.start));
        vz::stream::write_profile_planes(w, s.planes, s.n_planes);
        w.end_object();
    }
    w.end_array();
    // The rate as a fraction: the encoder's times of the scenes' first
    // frames, which the table's entries start at, are reckoned from it.
    long long num = 0, den = 0;
    if (rational_rate(rate, &num, &den))
        w.key("frame_rate")
            .begin_object()
            .key("num")
            .value(static_cast<int64_t>(num))
            .key("den")
            .value(static_cast<int64_t>(den))
            .end_object();
    w.end_object();
    return vz::stream::copy_out(w.text() + "\n", buf, size);
}
