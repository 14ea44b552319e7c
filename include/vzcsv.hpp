// SPDX-License-Identifier: BSD-2-Clause
// CSV fields as the layer's records and the program's tables write them.
#ifndef VZCSV_HPP
#define VZCSV_HPP

#include <string>
#include <string_view>

namespace vz::csv {

// A text as a CSV field: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line break; as it is otherwise.
inline std::string field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

} // namespace vz::csv

#endif
