// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the film-grain library's two readers. The first byte picks the
// reader, the rest is its text:
// - even: a table for vzg_table_check. Checked: a table it accepts reads
//   back, written out again, to the same text, which it accepts too; one it
//   refuses names a line within the text (or the one after it).
// - odd: a profile for vzg_table_from_json_levels (up to kMaxProfile bytes:
//   each correlated plane costs a fit of some milliseconds). Checked: a
//   table it writes passes vzg_table_check, and its levels count the
//   table's entries, no plane in more of them than there are, with names
//   that end within their arrays and a line of text of the length it says;
//   a refused profile leaves the levels zero.
// Only the verdicts go into the digest: the tables themselves come from
// fits in floating point.
#include <cstdint>
#include <cstring>
#include <string>

#include "input.h"
#include "table.hpp"
#include "vzgrain.h"

namespace {

constexpr size_t kMaxProfile = 4096;

int lines_of(const std::string &s) {
    int n = 1;
    for (char c : s) n += c == '\n';
    return n;
}

void table(const std::string &text) {
    vzg_check_t r;
    const vzg_status_t status = vzg_table_check(text.data(), text.size(), &r);
    vz::fuzz::fold(static_cast<uint64_t>(status));
    vz::fuzz::fold(static_cast<uint64_t>(r.line));
    vz::fuzz::fold(static_cast<uint64_t>(r.entries));
    if (status != VZG_OK) {
        FUZZ_CHECK(status == VZG_BAD_TABLE);
        FUZZ_CHECK(r.line >= 1 && r.line <= lines_of(text) + 1);
        FUZZ_CHECK(std::strlen(r.message) > 0);
        return;
    }
    FUZZ_CHECK(r.line == 0);
    vz::grain::Table t;
    FUZZ_CHECK(vz::grain::parse_table(text, &t, nullptr));
    const std::string once = vz::grain::write_table(t);
    vz::grain::Table again;
    FUZZ_CHECK(vz::grain::parse_table(once, &again, nullptr));
    FUZZ_CHECK(vz::grain::write_table(again) == once);
}

void profile(const std::string &json) {
    if (json.size() > kMaxProfile) return;
    char *text = nullptr;
    char message[256];
    vzg_levels_t levels;
    std::memset(&levels, 0x5a, sizeof levels);
    const vzg_status_t status = vzg_table_from_json_levels(json.data(), json.size(), nullptr, &text,
                                                           &levels, message, sizeof message);
    vz::fuzz::fold(static_cast<uint64_t>(status));
    if (status != VZG_OK) {
        FUZZ_CHECK(text == nullptr);
        FUZZ_CHECK(status == VZG_BAD_JSON || status == VZG_BAD_INPUT);
        const vzg_levels_t none{};
        FUZZ_CHECK(std::memcmp(&levels, &none, sizeof levels) == 0);
        return;
    }
    vzg_check_t r;
    const vzg_status_t check = vzg_table_check(text, std::strlen(text), &r);
    vzg_free(text);
    FUZZ_CHECK(check == VZG_OK);
    vz::fuzz::fold(static_cast<uint64_t>(r.entries));
    FUZZ_CHECK(levels.entries == r.entries);
    for (int p = 0; p < VZG_PLANES; p++) {
        FUZZ_CHECK(levels.from_bands[p] >= 0 && levels.from_sigma_pixel[p] >= 0);
        FUZZ_CHECK(levels.from_bands[p] + levels.from_sigma_pixel[p] <= levels.entries);
        FUZZ_CHECK(std::memchr(levels.sigma_pixel_source[p], '\0',
                               sizeof levels.sigma_pixel_source[p]) != nullptr);
        vz::fuzz::fold(static_cast<uint64_t>(levels.from_bands[p]));
        vz::fuzz::fold(static_cast<uint64_t>(levels.from_sigma_pixel[p]));
    }
    const int length = vzg_levels_text(&levels, nullptr, 0);
    FUZZ_CHECK(length > 0);
    std::string said(static_cast<size_t>(length) + 1, 'X');
    FUZZ_CHECK(vzg_levels_text(&levels, said.data(), said.size()) == length);
    FUZZ_CHECK(said[static_cast<size_t>(length)] == '\0' &&
               std::strlen(said.c_str()) == static_cast<size_t>(length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        table(text);
    else
        profile(text);
    return 0;
}
