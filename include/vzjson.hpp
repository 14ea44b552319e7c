// SPDX-License-Identifier: BSD-2-Clause
// The one JSON writer of the layer and of everything that writes what the
// layer measured (media, the program, the report): objects and arrays that
// place their own commas, numbers with their validity (null when there is
// none), and another writer's finished value nested whole.
#ifndef VZJSON_HPP
#define VZJSON_HPP

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vz::json {

// A text as a JSON string, quotes included: '"', '\' and control
// characters escaped, and U+2028 and U+2029 too, which end a line in
// JavaScript, so that the text can stand inside a page's script.
inline std::string quote(std::string_view s) {
    std::string q = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
            q += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

class Writer {
public:
    Writer &begin_object() { return open('{'); }
    Writer &end_object() { return close('}'); }
    Writer &begin_array() { return open('['); }
    Writer &end_array() { return close(']'); }

    // The member's name; its value follows.
    Writer &key(std::string_view name) {
        separate();
        out_ += quote(name);
        out_ += ':';
        after_key_ = true;
        return *this;
    }

    Writer &value(int64_t v) { return put(std::to_string(v)); }
    Writer &value(int v) { return value(static_cast<int64_t>(v)); }
    Writer &value(bool v) { return put(v ? "true" : "false"); }
    Writer &value(std::string_view text) { return put(quote(text)); }
    Writer &value(const char *text) { return text ? value(std::string_view(text)) : null(); }
    Writer &null() { return put("null"); }

    // A real with `decimals` digits after the point, or null when not valid
    // or not finite.
    Writer &number(double v, int decimals, bool valid = true) {
        if (!valid || !std::isfinite(v)) return null();
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return put(text);
    }
    // A real in all its 17 significant digits, or null when not finite.
    Writer &number(double v) {
        if (!std::isfinite(v)) return null();
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return put(text);
    }

    // A whole JSON value written elsewhere (another writer's text, such as a
    // line of a file), as it is; the whitespace that ends it is left out.
    // Empty text is null.
    Writer &raw(std::string_view value) {
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        return value.empty() ? null() : put(std::string(value));
    }

    const std::string &text() const { return out_; }

private:
    Writer &open(char bracket) {
        separate();
        out_ += bracket;
        first_.push_back(true);
        return *this;
    }
    Writer &close(char bracket) {
        out_ += bracket;
        if (!first_.empty()) first_.pop_back();
        return *this;
    }
    Writer &put(const std::string &v) {
        separate();
        out_ += v;
        return *this;
    }
    // A comma before every item of an object or array but its first; none
    // between a key and its value.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }

    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

} // namespace vz::json

#endif
