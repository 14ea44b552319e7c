// Text helpers of the layer's CSV and JSON writers.
#ifndef VZSTREAM_TEXT_H
#define VZSTREAM_TEXT_H

#include <cstdio>
#include <cstring>
#include <string>

namespace vz::stream {

// A text as a JSON string, quotes included.
inline std::string json_text(const char *s) {
    std::string q = "\"";
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(s); *c; c++) {
        if (*c == '"' || *c == '\\') {
            q += '\\';
            q += static_cast<char>(*c);
        } else if (*c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", *c);
            q += esc;
        } else {
            q += static_cast<char>(*c);
        }
    }
    return q + "\"";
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
