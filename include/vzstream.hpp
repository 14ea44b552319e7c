// SPDX-License-Identifier: BSD-2-Clause
// C++ conveniences over vzstream.h, for the program, the module and the
// tests.
#ifndef VZSTREAM_VZSTREAM_HPP
#define VZSTREAM_VZSTREAM_HPP

#include <string>
#include <vector>

#include "vzstream.h"

namespace vz {

// The noise profiles of a stream's measured planes, in order; none when
// the setting `profile` is off.
inline std::vector<vzs_profile_t> stream_profiles(const vzs_stream_t *stream) {
    std::vector<vzs_profile_t> profiles;
    for (int i = 0; i < VZS_MAX_PLANES; i++) {
        vzs_profile_t p;
        if (vzs_stream_profile(stream, i, &p)) profiles.push_back(p);
    }
    return profiles;
}

// What a writer that works as snprintf does (write(buf, size) gives the
// length it needs, also for a null buffer) writes, as a string; "" when it
// gives a negative length.
template <typename Write>
std::string text_of(Write write) {
    const int n = write(nullptr, 0);
    if (n < 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    write(text.data(), text.size());
    text.pop_back(); // the terminating NUL
    return text;
}

// vzs_profile_json of n profiles as a string, its final newline included.
inline std::string profile_json(const vzs_profile_t *profiles, int n) {
    return text_of(
        [&](char *buf, size_t size) { return vzs_profile_json(profiles, n, buf, size); });
}

inline std::string profile_json(const std::vector<vzs_profile_t> &profiles) {
    return profile_json(profiles.data(), static_cast<int>(profiles.size()));
}

// Plane i's profile sums as text; "" when it has none.
inline std::string profile_sums(const vzs_stream_t *stream, int i) {
    return text_of(
        [&](char *buf, size_t size) { return vzs_stream_profile_sums(stream, i, buf, size); });
}

// The stream's scenes so far, the open one last.
inline std::vector<vzs_scene_t> stream_scenes(const vzs_stream_t *stream) {
    std::vector<vzs_scene_t> scenes(static_cast<size_t>(vzs_stream_scenes(stream)));
    for (size_t k = 0; k < scenes.size(); k++)
        vzs_stream_scene(stream, static_cast<int>(k), &scenes[k]);
    return scenes;
}

// vzs_scenes_json of the scenes as a string; "" when they cannot be timed.
inline std::string scenes_json(const std::vector<vzs_scene_t> &scenes, double origin, double rate) {
    return text_of([&](char *buf, size_t size) {
        return vzs_scenes_json(scenes.data(), static_cast<int>(scenes.size()), origin, rate, buf,
                               size);
    });
}

} // namespace vz

#endif
