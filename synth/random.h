/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Small deterministic generators for the synthetic scene: splitmix64 to
 * spread a seed, xoshiro256** for the stream, and a Box-Muller transform in
 * double precision. Unlike std::normal_distribution, the output is the same
 * with every standard library.
 */
#ifndef VZ_SYNTH_RANDOM_H
#define VZ_SYNTH_RANDOM_H

#include <cmath>
#include <cstdint>

namespace vz::synth {

/* One step of splitmix64: advances state and returns the next output. */
inline uint64_t splitmix64(uint64_t &state) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

/* A 32-bit integer hash (the murmur3 finaliser), for fixed textures. */
inline uint32_t hash32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

class Xoshiro256 {
public:
    explicit Xoshiro256(uint64_t seed) {
        for (uint64_t &word : s_) word = splitmix64(seed);
    }

    uint64_t next() {
        const uint64_t result = rotl(s_[1] * 5u, 7) * 9u;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t s_[4];
};

/* Standard normal deviates by the Box-Muller transform, two per draw. */
class Gaussian {
public:
    explicit Gaussian(uint64_t seed) : rng_(seed) {}

    double next() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        constexpr double kTwoPi = 6.283185307179586476925;
        constexpr double kUnit = 1.0 / 9007199254740992.0; /* 2^-53 */
        /* u1 in (0, 1] keeps the logarithm finite; u2 in [0, 1). */
        const double u1 = static_cast<double>((rng_.next() >> 11) + 1) * kUnit;
        const double u2 = static_cast<double>(rng_.next() >> 11) * kUnit;
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(kTwoPi * u2);
        has_spare_ = true;
        return r * std::cos(kTwoPi * u2);
    }

private:
    Xoshiro256 rng_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

} // namespace vz::synth

#endif
