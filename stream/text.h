/* SPDX-License-Identifier: BSD-2-Clause */
// Text helpers of the layer's CSV and JSON writers.
#ifndef VZSTREAM_TEXT_H
#define VZSTREAM_TEXT_H

#include <cstdio>
#include <cstring>
#include <string>

#include "vzjson.hpp"

namespace vz::stream {

// A text as a JSON string, quotes included (the one JSON writer's quoting).
inline std::string json_text(const char *s) {
    return vz::json::quote(s);
}

// Copies text into buf (cut to size - 1 bytes, NUL-terminated) and returns
// its whole length, as snprintf does.
inline int copy_out(const std::string &text, char *buf, size_t size) {
    if (buf && size > 0) {
        const size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(text.size());
}

} // namespace vz::stream

#endif
