// SPDX-License-Identifier: BSD-2-Clause
// The digest of a fuzzer's results (input.h): FNV-1a over 64-bit words.
#include <cstdint>

#include "input.h"

namespace {

uint64_t digest = 14695981039346656037ull;

} // namespace

namespace vz::fuzz {

FUZZ_UNTRACED void fold(uint64_t value) {
    for (int i = 0; i < 8; ++i) digest = (digest ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
}

} // namespace vz::fuzz

extern "C" uint64_t vz_fuzz_digest(void) {
    return digest;
}
