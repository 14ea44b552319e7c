// SPDX-License-Identifier: BSD-2-Clause
// A small JSON reader: enough for a noise profile (objects, arrays, numbers,
// strings without escapes beyond the simple ones, true, false, null).
#ifndef VZ_GRAIN_JSON_HPP
#define VZ_GRAIN_JSON_HPP

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::grain::json {

struct Value {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    double n = 0.0;
    std::string s;
    std::vector<Value> items;                          // array
    std::vector<std::pair<std::string, Value>> fields; // object, in order

    // The member called key of an object, or nullptr.
    const Value *find(std::string_view key) const;
};

// Parses text; false with *error ("at byte N: ...") when it is not JSON.
bool parse(std::string_view text, Value *out, std::string *error);

} // namespace vz::grain::json

#endif
