// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the film-grain library's two readers. The first byte picks the
// reader, the rest is its text:
// - even: a table for vzg_table_check. Checked: a table it accepts reads
//   back, written out again, to the same text, which it accepts too; one it
//   refuses names a line within the text (or the one after it).
// - odd: a profile for vzg_table_from_json (up to kMaxProfile bytes: each
//   correlated plane costs a fit of some milliseconds). Checked: a table it
//   writes passes vzg_table_check.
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
    const vzg_status_t status =
        vzg_table_from_json(json.data(), json.size(), nullptr, &text, message, sizeof message);
    vz::fuzz::fold(static_cast<uint64_t>(status));
    if (status != VZG_OK) {
        FUZZ_CHECK(text == nullptr);
        FUZZ_CHECK(status == VZG_BAD_JSON || status == VZG_BAD_INPUT);
        return;
    }
    vzg_check_t r;
    const vzg_status_t check = vzg_table_check(text, std::strlen(text), &r);
    vzg_free(text);
    FUZZ_CHECK(check == VZG_OK);
    vz::fuzz::fold(static_cast<uint64_t>(r.entries));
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
