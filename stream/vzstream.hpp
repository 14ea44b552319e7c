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

// vzs_profile_json of n profiles as a string, its final newline included.
inline std::string profile_json(const vzs_profile_t *profiles, int n) {
    std::string json(static_cast<size_t>(vzs_profile_json(profiles, n, nullptr, 0)) + 1, '\0');
    vzs_profile_json(profiles, n, json.data(), json.size());
    json.pop_back(); // the terminating NUL
    return json;
}

inline std::string profile_json(const std::vector<vzs_profile_t> &profiles) {
    return profile_json(profiles.data(), static_cast<int>(profiles.size()));
}

} // namespace vz

#endif
