/* SPDX-License-Identifier: BSD-2-Clause */
// A fuzzer's input read as a stream of choices. Every read succeeds: past the
// end of the data the stream yields zeros, so that any input is a complete
// program of operations and short inputs take the simplest choices.
#ifndef VUZUDOVU_FUZZ_INPUT_H
#define VUZUDOVU_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Marks the harness's own bulk loops (making frames, checking results) as
// not worth coverage feedback: tracing their comparisons would cost most of
// the run time and guide the fuzzer nowhere.
#if defined(__clang__)
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_UNTRACED
#endif

namespace vz::fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - pos_; }

    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

    // Little-endian unsigned integers of 1, 2 and 4 bytes.
    uint32_t u16() { return byte() | static_cast<uint32_t>(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    int32_t i32() { return static_cast<int32_t>(u32()); }

    bool flag() { return byte() & 1; }

    // A value in [lo, hi] (inclusive, lo <= hi), from as few bytes as the
    // range needs.
    int32_t range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(int64_t{hi} - lo);
        uint32_t v = 0;
        if (span <= 0xFF)
            v = byte();
        else if (span <= 0xFFFF)
            v = u16();
        else
            v = u32();
        const uint64_t width = uint64_t{span} + 1;
        return static_cast<int32_t>(int64_t{lo} + static_cast<int64_t>(v % width));
    }

    // The next n bytes (fewer at the end of the data).
    const uint8_t *bytes(size_t n, size_t *got) {
        const size_t take = n < remaining() ? n : remaining();
        const uint8_t *p = data_ + pos_;
        pos_ += take;
        *got = take;
        return p;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Folds a result into the digest of everything the inputs of this process
// computed. Replays print it (replay_main.cpp), so that builds for different
// targets can be shown to compute the same bits.
void fold(uint64_t value);

// Stops the process when a property of the code under test does not hold;
// libFuzzer keeps the input that did it.
[[noreturn]] inline void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

} // namespace vz::fuzz

// FUZZ_TRACE=1 in the environment makes a fuzzer print every operation it
// performs (for reading what a failing input does).
inline bool fuzz_tracing() {
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    return on;
}
#define TRACE(...)                                                                                 \
    do {                                                                                           \
        if (fuzz_tracing()) std::fprintf(stderr, __VA_ARGS__);                                     \
    } while (0)

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::vz::fuzz::fail(__FILE__, __LINE__, #cond);                                  \
    } while (0)

#endif
