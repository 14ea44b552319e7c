/* SPDX-License-Identifier: BSD-2-Clause */
// The profiles of a stream's planes over time: the whole run's, and the
// run divided into scenes (vzstream.h, "Scenes"; stream/README.md).
//
// Pairs are gathered into a piece of at most kPiecePairs pairs. When a piece
// ends (it is full, or a cut follows it), it joins the open scene if its
// profile is like the scene's; else it is held back, and the next piece
// decides: like the held one, the two open the next scene; like the scene,
// the held piece was a blip and both join the scene; like neither, the held
// piece saw the change itself and enters neither scene's profile, the next
// opening another halfway through it. So a change of the noise gives one
// new scene, starting within half a piece of where it happened. Every piece is added to the run; every pair is
// gathered once, into the piece, and the comparisons cost a few profile
// results per plane and piece.
#ifndef VZSTREAM_SCENES_H
#define VZSTREAM_SCENES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "profile.h"
#include "vzstream.h"

namespace vz::stream {

// One plane's sums: the run's closed pieces, the open scene's, a piece
// held back (it differed from the scene: the start of another, or a blip),
// the open piece.
struct PlaneProfile {
    std::unique_ptr<Profile> run, scene, held, piece;
    int64_t pairs = 0; // pairs gathered since the estimators started

    static bool create(const noise_param_t &param, int32_t bands, PlaneProfile *out);
    explicit operator bool() const { return piece != nullptr; }
    // The run so far, or the open scene so far: closed sums, the piece held
    // back and the open piece; with the estimator's sigma and the fine
    // reading (Profile::result).
    void run_result(int has_sigma, double sigma, const FineSum &fine, vzs_profile_t *out) const;
    void scene_result(int has_sigma, double sigma, const FineSum &fine, vzs_profile_t *out) const;
    // The run's sums so far as text (Profile::encode), carrying the fine
    // reading.
    std::string run_sums(int plane, const FineSum &fine) const;

private:
    Profile run_so_far() const;
};

// What the scenes read of a plane at a frame.
struct PlaneState {
    // Null: the plane gathers nothing. The scenes merge and clear the sums
    // it owns through their pointers, which stay writable through a const
    // PlaneProfile; a const stream lends its planes to read them.
    const PlaneProfile *profile;
    int plane;     // 0 y, 1 u, 2 v
    int has_sigma; // the estimator has a level
    double sigma;
    FineSum fine; // the fine reading, once settled
};

class Scenes {
public:
    // A frame measured: its index and time, and what the first plane's pair
    // showed (gathered: it gathered a pair at all).
    struct Frame {
        int64_t index;
        int has_time;
        double time;
        bool gathered;
        Profile::PairShares shares;
    };
    void frame(const Frame &f, const PlaneState *planes, int n);
    void clear();

    int count() const;
    // Scene k, the open one last.
    bool scene(int k, const PlaneState *planes, int n, vzs_scene_t *out) const;

private:
    struct Mark {
        vzs_scene_start_t start = VZS_SCENE_FIRST;
        int64_t first_frame = 0, last_frame = 0;
        int has_time = 0;
        double first_time = 0.0, last_time = 0.0;
        int64_t pairs = 0;
    };
    void end_piece(bool cut, const PlaneState *planes, int n);
    // Whether any plane's sums (a member of PlaneProfile) differ from the
    // piece's profile of that plane.
    bool differs(std::unique_ptr<Profile> PlaneProfile::*sums, const vzs_profile_t *piece,
                 const PlaneState *planes, int n) const;
    // Adds the sums from (a member of PlaneProfile) to the scene's, and
    // its mark to the scene's; clears them.
    void join(std::unique_ptr<Profile> PlaneProfile::*from, Mark *mark, const PlaneState *planes,
              int n);
    void close_scene(const PlaneState *planes, int n);
    static void fill(const Mark &m, vzs_scene_t *out);
    static void halfway(const Mark &held, Mark *m);

    std::vector<vzs_scene_t> closed_;
    Mark scene_, held_, piece_;
    vzs_scene_start_t next_start_ = VZS_SCENE_FIRST;
    // The frame before the current one: the earlier frame of its pair.
    bool has_previous_ = false;
    int64_t previous_index_ = 0;
    int previous_has_time_ = 0;
    double previous_time_ = 0.0;
};

// Whether two profiles of one plane describe different noise (the test
// that ends a scene).
bool profiles_differ(const vzs_profile_t &a, const vzs_profile_t &b);

} // namespace vz::stream

#endif
