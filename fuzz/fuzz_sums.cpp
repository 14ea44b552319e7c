// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the stream layer's profile sums: the line of text that carries a
// plane's profile between processes, parsed, added and made into a profile.
// The first byte picks where the text comes from:
// - even: the rest of the input is the text (at most kMaxText bytes).
// - odd: a small stream with the profile on runs over a few tiny frames the
//   input describes, and gives its first plane's sums; the input then edits
//   that text (a byte changed, inserted or deleted, the text cut short, a
//   number replaced, a cell written twice) and the edited text is parsed.
//
// Checked for every text: a refused one leaves a NUL-terminated message
// beginning "not a profile's sums"; an accepted one is made of the format's
// words alone and gives a profile whose reals are finite wherever they are
// flagged valid, with the header's bands, frames and blocks and no negative
// band samples; it adds to itself, doubling frames and blocks, but not to
// sums of another band count or plane. The stream's own text parses and,
// given the stream's sigma, gives vzs_stream_profile's profile to the bit.
// Only verdicts and integers enter the digest: the profile's reals come
// from floating point, which i386's x87 rounds otherwise.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diag.h"
#include "input.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace {

constexpr size_t kMaxText = 4096;
constexpr char kUnwritten = 'X';
constexpr char kRefused[] = "not a profile's sums";
// The estimator's sigma given with sums that no stream gave, pixel levels:
// so that the correction for the correlation is made as well.
constexpr double kSigma = 2.5;

// The format's words: "vzprofile", the version, nine header fields, the
// word "keyframes" for sums of keyframe pairs, in version 3 "fine" with the
// runs and the variance sum of the fine reading they carry, then per cell
// its index, blocks, brightness and one low:high pair per lag: fifteen in
// versions 3 and 2, nine in version 1, which is still read.
constexpr size_t kHeaderWords = 11;
FUZZ_UNTRACED size_t cell_words(const std::string &version) {
    return 3 + (version == "1" ? 9 : 15);
}
enum Field {
    plane = 2,
    block_width,
    block_height,
    sum_min,
    sum_max,
    diff_max,
    bands,
    frames,
    blocks
};

// Frames of the stream case: small, so that a run is quick (some 15
// milliseconds under the sanitizers).
constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxFrames = 8;
constexpr int32_t kAlignOneIn = 8;

using SumsPtr = std::unique_ptr<vzs_profile_sums_t, void (*)(vzs_profile_sums_t *)>;

SumsPtr parse(const std::string &text, char *msg) {
    return SumsPtr(vzs_profile_sums_parse(text.c_str(), msg), vzs_profile_sums_delete);
}

// A message buffer of exactly the documented size, so that the address
// sanitizer sees a longer write; filled so that a missing NUL shows.
struct Message {
    std::vector<char> text = std::vector<char>(VZS_MESSAGE_MAX, kUnwritten);
    char *get() { return text.data(); }
    bool terminated() const { return std::memchr(text.data(), '\0', text.size()) != nullptr; }
    bool refused() const {
        return terminated() && std::strncmp(text.data(), kRefused, sizeof kRefused - 1) == 0;
    }
    bool said() const { return terminated() && text[0] != '\0'; }
};

// The text split at its spaces, empty words dropped.
FUZZ_UNTRACED std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

FUZZ_UNTRACED bool is_digits(const std::string &w, size_t from = 0, size_t to = std::string::npos) {
    if (to == std::string::npos) to = w.size();
    if (from >= to) return false;
    for (size_t i = from; i < to; i++)
        if (w[i] < '0' || w[i] > '9') return false;
    return true;
}

// A lag sum: unsigned digits, ':', then an optional minus and digits.
FUZZ_UNTRACED bool is_lag(const std::string &w) {
    const size_t colon = w.find(':');
    if (colon == std::string::npos || !is_digits(w, 0, colon)) return false;
    return is_digits(w, colon + 1 + (colon + 1 < w.size() && w[colon + 1] == '-'));
}

// The index of the first cell's word, after the header's words, the word
// "keyframes" and a fine reading (which may run past the end).
FUZZ_UNTRACED size_t first_cell(const std::vector<std::string> &w) {
    size_t first = kHeaderWords;
    if (first < w.size() && w[first] == "keyframes") first++;
    if (w.size() > 1 && w[1] == "3" && first < w.size() && w[first] == "fine") first += 3;
    return first;
}

// Whether the words are those of the format: every number in decimal
// digits, the cells whole.
FUZZ_UNTRACED bool of_the_format(const std::vector<std::string> &w) {
    if (w.size() < kHeaderWords) return false;
    if (w[0] != "vzprofile" || (w[1] != "1" && w[1] != "2" && w[1] != "3")) return false;
    const size_t kCellWords = cell_words(w[1]);
    for (size_t i = plane; i < kHeaderWords; i++)
        if (!is_digits(w[i])) return false;
    const size_t first = first_cell(w);
    if (first > w.size()) return false;
    const bool fine = first >= kHeaderWords + 3 && w[first - 3] == "fine";
    if (fine && (!is_digits(w[first - 2]) || !is_digits(w[first - 1]))) return false;
    if ((w.size() - first) % kCellWords != 0) return false;
    for (size_t c = first; c < w.size(); c += kCellWords) {
        for (size_t i = 0; i < 3; i++)
            if (!is_digits(w[c + i])) return false;
        for (size_t i = 3; i < kCellWords; i++)
            if (!is_lag(w[c + i])) return false;
    }
    return true;
}

// Whether the text's frames and blocks are at most half their type's range,
// so that adding the sums to themselves cannot overflow (the cells' blocks
// add up to the header's).
FUZZ_UNTRACED bool doubles_safely(const std::vector<std::string> &w) {
    const auto half = [](const std::string &s) {
        return std::strtoll(s.c_str(), nullptr, 10) <= INT64_MAX / 2;
    };
    return half(w[frames]) && half(w[blocks]);
}

FUZZ_UNTRACED bool valid(int flag, double v) {
    return !flag || std::isfinite(v);
}

// The profile's reals are finite wherever they are flagged valid.
FUZZ_UNTRACED void check_finite(const vzs_profile_t &p) {
    for (int b = 0; b < p.n_bands; b++) {
        const vzs_profile_band_t &band = p.bands[b];
        FUZZ_CHECK(std::isfinite(band.lo) && std::isfinite(band.hi));
        FUZZ_CHECK(band.samples >= 0);
        FUZZ_CHECK(valid(band.has_sigma, band.sigma) && valid(band.has_sigma, band.mean));
    }
    FUZZ_CHECK(valid(p.has_fit, p.a) && valid(p.has_fit, p.b) && valid(p.has_fit, p.residual));
    FUZZ_CHECK(valid(p.has_fit, p.a_error) && valid(p.has_fit, p.b_error));
    for (const vzs_profile_lag_t &lag : p.lags)
        FUZZ_CHECK(valid(p.has_correlation && lag.has_rho, lag.rho));
    for (const vzs_profile_lag_t &lag : p.more_lags)
        FUZZ_CHECK(valid(p.has_correlation && lag.has_rho, lag.rho));
    FUZZ_CHECK(valid(p.has_correlation, p.kept_fraction) && valid(p.has_correlation, p.dof));
    FUZZ_CHECK(valid(p.has_grain, p.grain_size));
    FUZZ_CHECK(valid(p.has_sigma, p.sigma) && valid(p.has_sigma_pixel, p.sigma_pixel));
    // A source exactly with a sigma_pixel, and one of the list.
    FUZZ_CHECK((p.sigma_pixel_source != VZS_PIXEL_NONE) == (p.has_sigma_pixel != 0));
    FUZZ_CHECK(p.sigma_pixel_source == VZS_PIXEL_NONE ||
               vzs_pixel_source_name(p.sigma_pixel_source) != nullptr);
}

std::string json_of(const vzs_profile_t &p) {
    const int n = vzs_profile_json(&p, 1, nullptr, 0);
    FUZZ_CHECK(n > 0);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vzs_profile_json(&p, 1, text.data(), text.size());
    text.pop_back();
    return text;
}

// Whether two profiles hold the same numbers, to the bit.
FUZZ_UNTRACED bool same_bits(const vzs_profile_t &a, const vzs_profile_t &b) {
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    if (a.plane != b.plane || a.frames != b.frames || a.blocks != b.blocks ||
        a.n_bands != b.n_bands || a.has_fit != b.has_fit ||
        a.has_correlation != b.has_correlation || a.has_grain != b.has_grain ||
        a.has_sigma != b.has_sigma || a.has_sigma_pixel != b.has_sigma_pixel ||
        a.sigma_pixel_source != b.sigma_pixel_source)
        return false;
    for (int i = 0; i < a.n_bands; i++) {
        const vzs_profile_band_t &x = a.bands[i], &y = b.bands[i];
        if (!same(x.lo, y.lo) || !same(x.hi, y.hi) || x.samples != y.samples ||
            x.has_sigma != y.has_sigma || !same(x.sigma, y.sigma) || !same(x.mean, y.mean))
            return false;
    }
    for (int l = 0; l < VZS_PROFILE_LAGS; l++) {
        const vzs_profile_lag_t &x = a.lags[l], &y = b.lags[l];
        if (x.dx != y.dx || x.dy != y.dy || x.has_rho != y.has_rho || !same(x.rho, y.rho))
            return false;
    }
    return same(a.a, b.a) && same(a.b, b.b) && same(a.residual, b.residual) &&
           same(a.a_error, b.a_error) && same(a.b_error, b.b_error) &&
           same(a.grain_size, b.grain_size) && same(a.sigma, b.sigma) &&
           same(a.sigma_pixel, b.sigma_pixel) && same(a.kept_fraction, b.kept_fraction) &&
           same(a.dof, b.dof);
}

// Sums that cannot be added to those of the text: another band count, or
// another plane, and nothing gathered.
std::string other_sums(const std::vector<std::string> &w, bool other_plane) {
    std::string text = "vzprofile " + w[1];
    for (size_t i = plane; i < frames; i++) {
        long long v = std::strtoll(w[i].c_str(), nullptr, 10);
        if (other_plane && i == plane) v = (v + 1) % VZS_MAX_PLANES;
        if (!other_plane && i == bands) v = v % VZS_PROFILE_MAX_BANDS + 1;
        text += " " + std::to_string(v);
    }
    return text + " 0 0";
}

// Adding sums that do not fit: refused with a message.
void check_refused_add(vzs_profile_sums_t *into, const std::string &other) {
    Message msg;
    SumsPtr from = parse(other, msg.get());
    FUZZ_CHECK(from != nullptr);
    Message add_msg;
    FUZZ_CHECK(!vzs_profile_sums_add(into, from.get(), add_msg.get()));
    FUZZ_CHECK(add_msg.said());
}

// Every check on one text; the sums when it is accepted, and their profile
// with the sigma given in *out.
SumsPtr check_text(const std::string &text, int has_sigma, double sigma, vzs_profile_t *out) {
    Message msg;
    SumsPtr sums = parse(text, msg.get());
    vz::fuzz::fold(sums != nullptr);
    TRACE("sums: %s\n", sums ? "accepted" : msg.get());
    if (!sums) {
        FUZZ_CHECK(msg.refused());
        return sums;
    }
    const std::vector<std::string> w = words_of(text);
    FUZZ_CHECK(of_the_format(w));
    const auto header = [&](Field f) { return std::strtoll(w[f].c_str(), nullptr, 10); };

    // Sums that do not fit are refused, and leave the sums as they were:
    // the profile below has the header's numbers.
    check_refused_add(sums.get(), other_sums(w, false));
    check_refused_add(sums.get(), other_sums(w, true));

    vzs_profile_t &p = *out;
    vzs_profile_sums_result(sums.get(), has_sigma, sigma, &p);
    check_finite(p);
    FUZZ_CHECK(p.plane == header(plane) && p.n_bands == header(bands));
    FUZZ_CHECK(p.frames == header(frames) && p.blocks == header(blocks));
    FUZZ_CHECK(p.has_sigma == (has_sigma != 0) && p.sigma == (has_sigma ? sigma : 0.0));
    // Whether the sums carry a fine reading is theirs to say; whether the
    // estimator's or the bands' sigma per pixel is valid, floating point's.
    vz::fuzz::fold(p.sigma_pixel_source == VZS_PIXEL_FINE);
    vz::fuzz::fold(static_cast<uint64_t>(p.n_bands));
    vz::fuzz::fold(static_cast<uint64_t>(p.frames));
    vz::fuzz::fold(static_cast<uint64_t>(p.blocks));
    for (int b = 0; b < p.n_bands; b++) vz::fuzz::fold(static_cast<uint64_t>(p.bands[b].samples));

    // Added to themselves: every count doubles (the outliers a band leaves
    // out lie above the same median octave).
    SumsPtr twice = parse(text, msg.get());
    FUZZ_CHECK(twice != nullptr);
    Message add_msg;
    const int added = vzs_profile_sums_add(twice.get(), sums.get(), add_msg.get());
    vz::fuzz::fold(static_cast<uint64_t>(added));
    const bool safe = doubles_safely(w);
    if (safe) FUZZ_CHECK(added);
    if (!added) {
        FUZZ_CHECK(add_msg.said());
        return sums;
    }
    vzs_profile_t doubled;
    vzs_profile_sums_result(twice.get(), 0, 0.0, &doubled);
    check_finite(doubled);
    FUZZ_CHECK(doubled.frames == 2 * p.frames && doubled.blocks == 2 * p.blocks);
    FUZZ_CHECK(doubled.n_bands == p.n_bands);
    // The fine reading the sums carry is the mean of the runs': the same.
    if (p.sigma_pixel_source == VZS_PIXEL_FINE)
        FUZZ_CHECK(doubled.sigma_pixel_source == VZS_PIXEL_FINE &&
                   doubled.sigma_pixel == p.sigma_pixel);
    for (int b = 0; safe && b < p.n_bands; b++)
        FUZZ_CHECK(doubled.bands[b].samples == 2 * p.bands[b].samples);
    return sums;
}

// The stream's text with its fine reading's variance made that of sigma 1
// a run: the variance is the reading's sigma squared, which floating point
// gives (i386's x87 rounds otherwise), so that what the digest folds and
// the edits start from is the same on every target.
std::string with_fixed_fine_variance(std::string text) {
    const size_t at = text.find(" fine ");
    if (at == std::string::npos) return text;
    const size_t runs = text.find(' ', at + 6);
    if (runs == std::string::npos) return text;
    const size_t end = text.find(' ', runs + 1);
    const unsigned long long readings = std::strtoull(text.c_str() + at + 6, nullptr, 10);
    const std::string fixed = std::to_string(readings << 32);
    text.replace(runs + 1, end == std::string::npos ? std::string::npos : end - runs - 1, fixed);
    return text;
}

// ---- The stream case ----

// What a frame shows: one level, a gradient, or the input's bytes; with
// noise of an amplitude the input picks.
enum class Fill { flat, gradient, bytes, count };

struct Frames {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pixels;
};

uint8_t clamp(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A small linear congruential generator: the same numbers on every target.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

FUZZ_UNTRACED void fill_frame(vz::fuzz::Input &in, const Frames &f, std::vector<uint8_t> *out) {
    const Fill fill = static_cast<Fill>(in.range(0, static_cast<int32_t>(Fill::count) - 1));
    const int32_t base = in.byte();
    const int32_t gx = in.range(-8, 8), gy = in.range(-8, 8);
    const int32_t amplitude = in.range(0, 24);
    Lcg lcg{in.u32()};
    size_t got = 0;
    const uint8_t *bytes = fill == Fill::bytes ? in.bytes(in.range(1, 64), &got) : nullptr;
    out->resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    for (int32_t y = 0; y < f.height; y++)
        for (int32_t x = 0; x < f.width; x++) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(f.width) + x;
            int32_t v = base;
            if (fill == Fill::gradient) v += gx * x + gy * y;
            if (fill == Fill::bytes && got) v = bytes[i % got];
            if (amplitude)
                v += static_cast<int32_t>(lcg.next() % (2 * static_cast<uint32_t>(amplitude) + 1)) -
                     amplitude;
            (*out)[i] = clamp(v);
        }
}

void quiet_reporter(int32_t, const char *, const char *, int32_t, const char *) {}

// The run's sums of its first plane, or "" when it has none; checks that
// they give the stream's profile.
std::string run_stream(vz::fuzz::Input &in) {
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[VZS_PROFILE] = 1;
    s.value[VZS_COUNT] = in.range(1, 3);
    if (in.flag()) s.value[VZS_BLOCK_SIZE] = in.range(1, 8);
    if (in.flag()) {
        s.value[VZS_HIST_BITS] = in.range(1, 7);
        s.value[VZS_HIST_FILL] = in.range(1, 8);
    }
    s.value[VZS_PROFILE_BANDS] = in.range(1, VZS_PROFILE_MAX_BANDS);
    // Alignment only now and then: the aligner has a fuzzer of its own, and
    // here it would take most of the time.
    s.value[VZS_ALIGN] = in.range(0, kAlignOneIn - 1) == kAlignOneIn - 1;
    const int plane = in.range(0, VZS_MAX_PLANES - 1);
    srandom(in.u32());

    Message msg;
    std::unique_ptr<vzs_stream_t, void (*)(vzs_stream_t *)> stream(
        vzs_stream_create(&s, nullptr, nullptr, msg.get()), vzs_stream_delete);
    FUZZ_CHECK(stream != nullptr);

    Frames f;
    f.width = in.range(1, kMaxSide);
    f.height = in.range(1, kMaxSide);
    const int32_t n = in.range(2, kMaxFrames);
    // Every frame's pixels stay until the run ends: the stream keeps shared
    // copies of wrapped buffers.
    f.pixels.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++) {
        fill_frame(in, f, &f.pixels[static_cast<size_t>(k)]);
        vz::ImagePtr image =
            vz::wrap_plane({f.pixels[static_cast<size_t>(k)].data(), f.width, f.width, f.height},
                           nullptr, nullptr);
        FUZZ_CHECK(image != nullptr);
        const vzs_frame_t frame = {
            k, 0, 0.0, "gray", 1, {plane, 0, 0}, {image.get(), nullptr, nullptr}, {}};
        vzs_record_t r;
        FUZZ_CHECK(vzs_stream_feed(stream.get(), &frame, &r) == 0);
    }

    vzs_profile_t own;
    const int profiled = vzs_stream_profile(stream.get(), 0, &own);
    const int length = vzs_stream_profile_sums(stream.get(), 0, nullptr, 0);
    vz::fuzz::fold(static_cast<uint64_t>(profiled));
    // A plane too small for a block is profiled (with nothing valid) but
    // has no sums.
    FUZZ_CHECK(length < 0 || profiled);
    TRACE("stream: %dx%d, %d frames: %d characters of sums\n", f.width, f.height, n, length);
    if (length < 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    FUZZ_CHECK(vzs_stream_profile_sums(stream.get(), 0, text.data(), text.size()) == length);
    text.pop_back();
    vzs_profile_t read;
    FUZZ_CHECK(check_text(text, own.has_sigma, own.sigma, &read) != nullptr);
    FUZZ_CHECK(json_of(read) == json_of(own));
    FUZZ_CHECK(same_bits(read, own));
    const std::string fixed = with_fixed_fine_variance(text);
    for (char c : fixed) vz::fuzz::fold(static_cast<uint8_t>(c));
    return fixed;
}

// ---- Edits of the stream's text ----

enum class Edit { change, insert, remove, truncate, number, cell, count };

// Bytes an edit writes: mostly those of the format, sometimes any.
FUZZ_UNTRACED char edit_byte(vz::fuzz::Input &in) {
    static constexpr char kAlphabet[] = "0123456789 :-+\t\nx";
    const uint8_t b = in.byte();
    return b < 0xC0 ? kAlphabet[b % (sizeof kAlphabet - 1)] : static_cast<char>(b);
}

// Numbers an edit puts in place of one: near the ends of the fields' types
// and ranges, or beside the number that was there.
std::string edit_number(vz::fuzz::Input &in, const std::string &was) {
    static const char *const kNumbers[] = {"0",
                                           "1",
                                           "-1",
                                           "64",
                                           "4096",
                                           "32767",
                                           "32768",
                                           "2147483647",
                                           "2147483648",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "4611686018427387904",
                                           "0:0",
                                           "1:-1",
                                           "18446744073709551615:9223372036854775807",
                                           "0:-9223372036854775808"};
    constexpr int32_t kCount = sizeof kNumbers / sizeof kNumbers[0];
    const int32_t pick = in.range(0, kCount + 1);
    if (pick < kCount) return kNumbers[pick];
    // Stepped in unsigned arithmetic: past an end it wraps to the other.
    const auto v = static_cast<unsigned long long>(std::strtoll(was.c_str(), nullptr, 10));
    return std::to_string(static_cast<long long>(pick == kCount ? v + 1 : v - 1));
}

// The spans of the text's words: [start, end) each.
FUZZ_UNTRACED std::vector<std::pair<size_t, size_t>> spans_of(const std::string &text) {
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        const size_t end = std::min(text.find(' ', i), text.size());
        spans.emplace_back(i, end);
        i = end;
    }
    return spans;
}

void edit(vz::fuzz::Input &in, std::string *text) {
    const Edit e = static_cast<Edit>(in.range(0, static_cast<int32_t>(Edit::count) - 1));
    const size_t at = text->empty() ? 0 : in.u16() % (text->size() + 1);
    switch (e) {
    case Edit::change:
        if (at < text->size()) (*text)[at] = edit_byte(in);
        break;
    case Edit::insert:
        text->insert(at, 1, edit_byte(in));
        break;
    case Edit::remove:
        if (at < text->size()) text->erase(at, 1);
        break;
    case Edit::truncate:
        text->resize(at);
        break;
    case Edit::number: {
        const auto spans = spans_of(*text);
        if (spans.empty()) break;
        const auto [start, end] = spans[at % spans.size()];
        text->replace(start, end - start, edit_number(in, text->substr(start, end - start)));
        break;
    }
    case Edit::cell: {
        // A cell written again after itself (or after the last cell).
        const auto spans = spans_of(*text);
        const std::vector<std::string> words = words_of(*text);
        const size_t kCellWords = cell_words(words.size() > 1 ? words[1] : "1");
        const size_t header = first_cell(words);
        if (spans.size() < header + kCellWords) break;
        const size_t cells = (spans.size() - header) / kCellWords;
        const size_t first = header + at % cells * kCellWords;
        const size_t start = spans[first].first, end = spans[first + kCellWords - 1].second;
        const size_t after = in.flag() ? end : text->size();
        text->insert(after, " " + text->substr(start, end - start));
        break;
    }
    case Edit::count:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A plane too small or an estimator refused is logged by the library;
    // the harness only wants the results.
    diag_reporter_fn reporter = diag_reporter;
    diag_reporter = quiet_reporter;

    vz::fuzz::Input in(data, size);
    if (!in.flag()) {
        size_t got = 0;
        const uint8_t *bytes = in.bytes(kMaxText, &got);
        // The text ends at its first NUL, as the C interface reads it.
        const std::string text(reinterpret_cast<const char *>(bytes), got);
        vzs_profile_t p;
        check_text(text.c_str(), 1, kSigma, &p);
    } else {
        std::string text = run_stream(in);
        const int32_t edits = in.range(0, 4);
        for (int32_t k = 0; k < edits && !text.empty(); k++) edit(in, &text);
        TRACE("edited: %s\n", text.c_str());
        vzs_profile_t p;
        if (edits) check_text(text.c_str(), 1, kSigma, &p);
    }
    diag_reporter = reporter;
    return 0;
}
