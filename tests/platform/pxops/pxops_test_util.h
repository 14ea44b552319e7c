/* SPDX-License-Identifier: BSD-2-Clause */
// Helpers for the libpxops tests: rectangles in memory fenced by
// inaccessible pages, so that a read or write one byte outside the bytes a
// rectangle covers faults at once, and a seeded random source.
#ifndef VUZUDOVU_TESTS_PXOPS_TEST_UTIL_H
#define VUZUDOVU_TESTS_PXOPS_TEST_UTIL_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace pxotest {

// size bytes, flush against an inaccessible page at their end (or start).
class Fenced {
public:
    Fenced(size_t size, bool flush_end) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (size + page_ - 1) / page_ + 1;
        length_ = (pages + 2) * page_;
        void *m =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t *>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + (pages + 1) * page_, page_, PROT_NONE);
        data_ = flush_end ? base_ + (pages + 1) * page_ - size : base_ + page_;
    }
    ~Fenced() { munmap(base_, length_); }
    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;
    uint8_t *data() { return data_; }

private:
    size_t page_ = 0;
    size_t length_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
};

// h rows of w accessible bytes, stride bytes apart (any sign), in a fenced
// block that holds nothing else.
class Plane {
public:
    Plane(int32_t w, int32_t h, int32_t stride, bool flush_end)
        : w_(w), h_(h), stride_(stride),
          span_(static_cast<size_t>(h - 1) * static_cast<size_t>(std::abs(stride)) +
                static_cast<size_t>(w)),
          mem_(span_, flush_end) {
        origin_ = mem_.data() + (stride < 0 ? span_ - static_cast<size_t>(w) : 0);
    }
    uint8_t *origin() { return origin_; }
    int32_t stride() const { return stride_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    uint8_t *row(int32_t y) { return origin_ + static_cast<ptrdiff_t>(y) * stride_; }
    uint8_t &at(int32_t x, int32_t y) { return row(y)[x]; }
    // Every byte of the block, rows and the gaps between them alike.
    uint8_t *block() { return mem_.data(); }
    size_t block_size() const { return span_; }

private:
    int32_t w_, h_, stride_;
    size_t span_;
    Fenced mem_;
    uint8_t *origin_ = nullptr;
};

class Rng {
public:
    explicit Rng(uint32_t seed) : gen_(seed) {}
    // Uniform in lo..hi, both included.
    int32_t range(int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(gen_);
    }
    uint8_t byte() { return static_cast<uint8_t>(range(0, 255)); }
    bool coin() { return range(0, 1) != 0; }
    void fill(uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; i++) p[i] = byte();
    }
    void fill(Plane &pl) { fill(pl.block(), pl.block_size()); }

private:
    std::mt19937 gen_;
};

struct Shape {
    int32_t w, h, stride;
    bool flush_end;
};

// A random rectangle up to max_w x max_h: rows packed, with a gap, upside
// down (negative stride), or for read-only use all one row (stride 0).
inline Shape random_shape(Rng &rng, int32_t max_w, int32_t max_h, bool read_only) {
    Shape s{rng.range(1, max_w), rng.range(1, max_h), 0, rng.coin()};
    switch (rng.range(0, read_only ? 3 : 2)) {
    case 0:
        s.stride = s.w;
        break;
    case 1:
        s.stride = s.w + rng.range(1, 9);
        break;
    case 2:
        s.stride = -(s.w + rng.range(0, 9));
        break;
    default:
        s.stride = 0;
        break;
    }
    return s;
}

// Copies of a plane's whole block, to compare what changed.
inline std::vector<uint8_t> snapshot(Plane &pl) {
    return std::vector<uint8_t>(pl.block(), pl.block() + pl.block_size());
}

} // namespace pxotest

#endif
