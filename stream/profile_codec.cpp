// SPDX-License-Identifier: BSD-2-Clause
// The noise profile's sums as one line of text and back: what a profile
// measured in another process or on another machine carries, read strictly.
#include "profile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vz::stream {

// The line: "vzprofile 3", the plane, the block and its tests, the bands,
// the frames and blocks gathered, the word "keyframes" for sums of
// keyframe pairs, "fine", the runs and their variance sum (FineSum) where
// the sums carry a fine reading, then per non-empty cell its index,
// blocks, brightness sum and the lag sums as low:high words, one per lag
// of kLags. Version 2 carried no fine reading, version 1 besides only the
// first kFirstVersionLags lags; sums of those lags are written as version
// 1 still.
std::string Profile::encode(int plane) const {
    std::string t;
    char word[64];
    const bool first = lags_ != kGatheredLags;
    std::snprintf(word, sizeof word, "vzprofile %d %d %d %d %d %d %d %d %lld %lld", first ? 1 : 3,
                  plane, width_, height_, sum_min_, sum_max_, diff_max_, bands_,
                  static_cast<long long>(frames_), static_cast<long long>(blocks_));
    t += word;
    if (keyframes_) t += " keyframes";
    if (!first && fine_.readings > 0) {
        std::snprintf(word, sizeof word, " fine %llu %llu",
                      static_cast<unsigned long long>(fine_.readings),
                      static_cast<unsigned long long>(fine_.variance));
        t += word;
    }
    for (size_t i = 0; i < cells_.size(); i++) {
        const Cell &c = cells_[i];
        if (!c.blocks) continue;
        std::snprintf(word, sizeof word, " %zu %llu %llu", i,
                      static_cast<unsigned long long>(c.blocks),
                      static_cast<unsigned long long>(c.brightness));
        t += word;
        for (int k = 0; k < lags_; k++) {
            std::snprintf(word, sizeof word, " %llu:%lld",
                          static_cast<unsigned long long>(c.lag[k].lo),
                          static_cast<long long>(c.lag[k].hi));
            t += word;
        }
    }
    return t;
}

namespace {

// Reads the next whitespace-separated integer of text, in [lo, hi]; false
// at the end or at anything else.
bool next_integer(const char *&text, long long lo, long long hi, long long *out) {
    while (*text == ' ') text++;
    // Digits, after a minus where the range allows one: strtoll alone would
    // also take other white space and a plus sign.
    const char *digits = text + (lo < 0 && *text == '-');
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno || v < lo || v > hi) return false;
    text = end;
    *out = v;
    return true;
}

bool next_unsigned(const char *&text, unsigned long long *out, char stop = ' ') {
    while (*text == ' ') text++;
    if (*text < '0' || *text > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || errno || (*end != stop && !(stop == ' ' && *end == '\0'))) return false;
    text = end;
    *out = v;
    return true;
}

} // namespace

std::unique_ptr<Profile> Profile::decode(const char *text, int *plane, std::string *why) {
    auto refuse = [&](const char *what) {
        *why = std::string("not a profile's sums: ") + what;
        return nullptr;
    };
    int lags = 0;
    bool carries_fine = false;
    if (text && std::strncmp(text, "vzprofile 3 ", 12) == 0) {
        lags = kGatheredLags;
        carries_fine = true;
    } else if (text && std::strncmp(text, "vzprofile 2 ", 12) == 0) {
        lags = kGatheredLags;
    } else if (text && std::strncmp(text, "vzprofile 1 ", 12) == 0) {
        lags = kFirstVersionLags;
    } else {
        return refuse("no header");
    }
    text += 12;
    long long v[9];
    const long long lo[9] = {0, 1, 1, 0, 0, 0, 1, 0, 0};
    const long long hi[9] = {
        VZS_MAX_PLANES - 1,    1 << 15,   1 << 15,  INT32_MAX, INT32_MAX, INT32_MAX,
        VZS_PROFILE_MAX_BANDS, INT64_MAX, INT64_MAX};
    for (int k = 0; k < 9; k++)
        if (!next_integer(text, lo[k], hi[k], &v[k])) return refuse("a bad header field");
    if (v[1] * v[2] > 32767) return refuse("a block too large");
    const auto field = [&](int k) { return static_cast<int32_t>(v[k]); };
    std::unique_ptr<Profile> p = make(field(1), field(2), field(3), field(4), field(5), field(6));
    if (!p) return refuse("out of memory");
    *plane = field(0);
    p->lags_ = lags;
    p->frames_ = v[7];
    p->blocks_ = v[8];
    // Sums of keyframe pairs say so after the header.
    while (*text == ' ') text++;
    if (std::strncmp(text, "keyframes", 9) == 0 && (text[9] == ' ' || text[9] == '\0')) {
        p->keyframes_ = true;
        text += 9;
    }
    // Then, from version 3, the fine reading the sums carry: at least one
    // run, and no more variance than that many 8-bit noises hold.
    while (*text == ' ') text++;
    if (carries_fine && std::strncmp(text, "fine ", 5) == 0) {
        text += 5;
        unsigned long long readings = 0, variance = 0;
        if (!next_unsigned(text, &readings) || !next_unsigned(text, &variance) || readings == 0 ||
            variance / readings > FineSum::kMaxVariance ||
            (variance / readings == FineSum::kMaxVariance && variance % readings))
            return refuse("a bad fine reading");
        p->fine_.readings = readings;
        p->fine_.variance = variance;
    }
    // Every block gathered is in one cell, so the cells' blocks add up to
    // the header's; the sums over cells that a profile forms then fit in
    // their words (a block's product sums lie in [-2^63, 2^63), so a cell
    // of b blocks has a high word in [-b, b)).
    long long previous = -1, index = 0;
    uint64_t unplaced = static_cast<uint64_t>(p->blocks_);
    while (next_integer(text, previous + 1, static_cast<long long>(p->cells_.size()) - 1, &index)) {
        Cell &c = p->cells_[static_cast<size_t>(index)];
        unsigned long long blocks = 0, brightness = 0;
        if (!next_unsigned(text, &blocks) || !next_unsigned(text, &brightness) || !blocks ||
            blocks > unplaced)
            return refuse("a bad cell");
        unplaced -= blocks;
        c.blocks = blocks;
        c.brightness = brightness;
        for (int k = 0; k < lags; k++) {
            Sum128 &l = c.lag[k];
            unsigned long long low = 0;
            long long high = 0;
            if (!next_unsigned(text, &low, ':')) return refuse("a bad lag sum");
            text++; // the high word follows the colon directly
            const auto most = static_cast<long long>(blocks);
            if (*text == ' ' || !next_integer(text, -most, most - 1, &high))
                return refuse("a bad lag sum");
            l.lo = low;
            l.hi = high;
        }
        previous = index;
    }
    while (*text == ' ') text++;
    if (*text) return refuse("cells out of order or trailing text");
    if (unplaced) return refuse("cells of fewer blocks than the header's");
    return p;
}

} // namespace vz::stream
