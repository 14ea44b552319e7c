// SPDX-License-Identifier: BSD-2-Clause
// The C interface to a profile's sums: parsed from their text, added, and
// made into a profile.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "profile.h"
#include "vzstream.h"

// Holds one plane's profile sums behind an opaque C handle. Text is decoded into a handle, one
// handle is added into another, and the total is written out as a plain struct. Parsing hands out
// a handle only after its profile is set, so later calls check the handle and not the profile
// inside it. The caller owns each handle and must end it with the delete call.
struct vzs_profile_sums {
    int plane = 0;
    std::unique_ptr<vz::stream::Profile> profile;
};

namespace {

void say(char msg[VZS_MESSAGE_MAX], const std::string &what) {
    if (msg) std::snprintf(msg, VZS_MESSAGE_MAX, "%s", what.c_str());
}

} // namespace

extern "C" {

vzs_profile_sums_t *vzs_profile_sums_parse(const char *text, char msg[VZS_MESSAGE_MAX]) {
    std::string why;
    int plane = 0;
    std::unique_ptr<vz::stream::Profile> p = vz::stream::Profile::decode(text, &plane, &why);
    if (!p) {
        say(msg, why);
        return nullptr;
    }
    // The nothrow form turns exhaustion into a null pointer, so it can be reported by message; p
    // still owns the decoded profile and frees it on that return.
    auto *sums = new (std::nothrow) vzs_profile_sums;
    if (!sums) {
        say(msg, "out of memory");
        return nullptr;
    }
    sums->plane = plane;
    sums->profile = std::move(p);
    return sums;
}

void vzs_profile_sums_delete(vzs_profile_sums_t *sums) {
    delete sums;
}

int vzs_profile_sums_add(vzs_profile_sums_t *into, const vzs_profile_sums_t *from,
                         char msg[VZS_MESSAGE_MAX]) {
    if (!into || !from) {
        say(msg, "no sums to add");
        return 0;
    }
    if (into->plane != from->plane) {
        say(msg, std::string("the sums are of planes ") + vzs_plane_name(into->plane) + " and " +
                     vzs_plane_name(from->plane));
        return 0;
    }
    if (!into->profile->same_blocks(*from->profile)) {
        say(msg, "the sums are of other blocks or bands");
        return 0;
    }
    // The keyframe pairs' sums stand for the pictures' noise wherever a
    // part of the run had them; the frame pairs' then add nothing.
    const bool key_into = into->profile->keyframes(), key_from = from->profile->keyframes();
    // Counts as success although nothing is added: into already holds the better kind of sums.
    if (key_into && !key_from) return 1;
    if (key_from && !key_into) {
        // The frame pairs' sums go before the merge, so the total holds from's keyframe sums
        // alone. Two sides of the same kind skip this and merge directly.
        into->profile->clear();
        into->profile->set_keyframes();
    }
    if (!into->profile->merge(*from->profile)) {
        say(msg, "the sums are too large to add");
        return 0;
    }
    return 1;
}

void vzs_profile_sums_result(const vzs_profile_sums_t *sums, int has_sigma, double sigma,
                             vzs_profile_t *out) {
    if (!out) return;
    // Zeroed first, so null sums leave an all-zero result instead of whatever the caller's memory
    // held.
    std::memset(out, 0, sizeof *out);
    if (!sums) return;
    sums->profile->result(has_sigma, sigma, sums->profile->fine(), out);
    out->plane = sums->plane;
}

} // extern "C"
