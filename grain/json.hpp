// SPDX-License-Identifier: BSD-2-Clause
// The profile's JSON as grain reads it: a tree of values built from the
// reading events of nlohmann's JSON library (strict JSON), members in the
// order written. Callers see this tree only, never nlohmann's types.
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

    // The member called key of an object (the first, if named twice), or
    // nullptr.
    const Value *find(std::string_view key) const;
};

// Parses text; false with *error when it is not JSON ("at byte N: ...") or
// nests arrays and objects deeper than 32 ("nested too deeply").
bool parse(std::string_view text, Value *out, std::string *error);

} // namespace vz::grain::json

#endif
