/* SPDX-License-Identifier: BSD-2-Clause */
/* Helpers for the libqmath sweeps: a fixed pseudo-random sequence and a
 * tally that reports the first few mismatches of a long sweep. */
#ifndef VUZUDOVU_TESTS_QMATH_SWEEP_H
#define VUZUDOVU_TESTS_QMATH_SWEEP_H

#include <gtest/gtest.h>
#include <stdint.h>

#include "reference.h"

namespace qmtest {

/* splitmix64: the same sequence on every target. */
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    /* Uniform in [0, n), n > 0 (the bias is negligible for the sweeps). */
    uint32_t below(uint64_t n) { return (uint32_t)(next() % n); }
    /* A positive int32 whose bit length is uniform in 1..31, so that every
   * binade is visited as often. */
    int32_t positive() {
        const int bits = 1 + (int)below(31);
        const uint32_t top = (uint32_t)1 << (bits - 1);
        return (int32_t)(top | (below(top)));
    }

private:
    uint64_t state_;
};

/* Counts mismatches and reports the first kShown of them. */
class Tally {
public:
    explicit Tally(const char *what) : what_(what) {}
    ~Tally() { EXPECT_EQ(failures_, 0) << what_ << ": mismatches in total"; }
    Tally(const Tally &) = delete;
    Tally &operator=(const Tally &) = delete;

    void expect(int32_t got, const qmref::Rounded &want, int32_t x, int q) {
        ASSERT_TRUE(want.decided) << what_ << "(" << x << ", " << q
                                  << "): reference too close to a rounding boundary";
        if (got != want.value && ++failures_ <= kShown)
            ADD_FAILURE() << what_ << "(" << x << ", " << q << ") = " << got << ", expected "
                          << want.value;
    }
    void expect_true(bool ok, int32_t got, int32_t x, int q) {
        if (!ok && ++failures_ <= kShown)
            ADD_FAILURE() << what_ << "(" << x << ", " << q << ") = " << got
                          << " is not correctly rounded";
    }

private:
    static const int kShown = 8;
    const char *what_;
    int failures_ = 0;
};

} /* namespace qmtest */

#endif
