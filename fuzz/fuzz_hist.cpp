// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of noise_hist_smooth and noise_hist_peak: arbitrary histograms,
// bin counts, windows and heights, also outside the routines' contract where
// they promise to stay inside their arrays (windows longer than the
// histogram or negative, no bins, negative heights, moments past 32 bits).
// Each result is checked against a direct evaluation of the definitions.
#include <cstdint>
#include <vector>

#include "input.h"
#include "noise.h"

namespace {

constexpr int32_t kMaxBins = 4100; // a little past the 4096 of 12 bits
constexpr uint16_t kFullBin = 0xFFFF;

// The window sum of every bin from prefix sums, bins outside counting as
// empty, divided through the Q31 reciprocal of the window length.
FUZZ_UNTRACED std::vector<uint16_t> smooth_reference(const std::vector<uint16_t> &src,
                                                     int32_t win) {
    const int64_t bins = static_cast<int64_t>(src.size());
    std::vector<uint16_t> out(src.size(), 0);
    if (win <= 0) return out;
    std::vector<int64_t> prefix(src.size() + 1, 0);
    for (size_t i = 0; i < src.size(); ++i) prefix[i + 1] = prefix[i] + src[i];
    const int64_t below = win / 2;
    const int64_t above = int64_t{win} - below - 1;
    const int64_t k = ((int64_t{1} << 31) + below) / win;
    for (int64_t j = 0; j < bins; ++j) {
        const int64_t lo = j - below < 0 ? 0 : j - below;
        const int64_t hi = j + above > bins - 1 ? bins - 1 : j + above;
        const int64_t s = lo <= hi ? prefix[hi + 1] - prefix[lo] : 0;
        out[static_cast<size_t>(j)] = static_cast<uint16_t>((((s * k) >> 30) + 1) >> 1);
    }
    return out;
}

// The centroid of the run of bins around the first maximum that reach the
// threshold, in Q8 bins, rounded half away from zero; 0 without a peak.
FUZZ_UNTRACED int32_t peak_reference(const std::vector<uint16_t> &src, int32_t height) {
    if (src.empty()) return 0;
    size_t p = 0;
    for (size_t i = 1; i < src.size(); ++i)
        if (src[i] > src[p]) p = i;
    const int64_t m = src[p];
    if (m == 0) return 0;
    const int64_t r = (((m * height) >> 15) + 1) >> 1;
    const int64_t t = m - r;
    if (t > m) return 0;
    size_t left = p;
    while (left > 0 && src[left - 1] >= t) --left;
    size_t right = p;
    while (right + 1 < src.size() && src[right + 1] >= t) ++right;
    int64_t w = 0;
    int64_t s = 0;
    for (size_t i = left; i <= right; ++i) {
        w += src[i];
        s += static_cast<int64_t>(i) * src[i];
    }
    if (w == 0) return 0;
    const int64_t d = s * 256;
    const int64_t q = (s >= 0 ? d + (w >> 1) : d - w / 2) / w;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q)));
}

enum class fill { input, full, sparse };

std::vector<uint16_t> make_histogram(vz::fuzz::Input &in, int32_t bins) {
    std::vector<uint16_t> h(static_cast<size_t>(bins > 0 ? bins : 0), 0);
    switch (static_cast<fill>(in.range(0, 2))) {
    case fill::input:
        for (uint16_t &v : h) v = static_cast<uint16_t>(in.u16());
        break;
    case fill::full:
        for (uint16_t &v : h) v = kFullBin;
        break;
    case fill::sparse:
        for (int n = in.range(0, 16); n > 0 && !h.empty(); --n) {
            const int32_t bin = in.range(0, bins - 1);
            h[static_cast<size_t>(bin)] = static_cast<uint16_t>(in.u16());
        }
        break;
    }
    return h;
}

int32_t pick_window(vz::fuzz::Input &in, int32_t bins) {
    switch (in.range(0, 3)) {
    case 0:
        return in.range(0, bins > 0 ? bins : 0); // within the contract
    case 1:
        return in.range(-3, 3);
    case 2:
        return bins + in.range(1, 8192); // longer than the histogram
    default:
        return in.i32();
    }
}

int32_t pick_height(vz::fuzz::Input &in) {
    return in.flag() ? in.range(-70000, 140000) : in.i32();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vz::fuzz::Input in(data, size);
    const int32_t bins = in.range(-2, kMaxBins);
    const int32_t win = pick_window(in, bins);
    const int32_t height = pick_height(in);
    const std::vector<uint16_t> src = make_histogram(in, bins);

    if (bins < 1) {
        // Nothing may be touched: hand over arrays the routines must not use.
        uint16_t guard[4] = {1, 2, 3, 4};
        noise_hist_smooth(guard, guard + 2, bins, win);
        FUZZ_CHECK(guard[0] == 1 && guard[1] == 2 && guard[2] == 3 && guard[3] == 4);
        FUZZ_CHECK(noise_hist_peak(guard, bins, height) == 0);
        return 0;
    }

    // Exactly sized arrays, so that the address sanitizer sees any stray access.
    const std::vector<uint16_t> before = src;
    std::vector<uint16_t> dst(src.size(), 0x5A5A);
    noise_hist_smooth(dst.data(), src.data(), bins, win);
    FUZZ_CHECK(src == before);
    FUZZ_CHECK(dst == smooth_reference(src, win));

    const int32_t peak = noise_hist_peak(src.data(), bins, height);
    FUZZ_CHECK(peak == peak_reference(src, height));
    const int32_t smoothed_peak = noise_hist_peak(dst.data(), bins, height);
    FUZZ_CHECK(smoothed_peak == peak_reference(dst, height));
    vz::fuzz::fold(static_cast<uint32_t>(peak));
    vz::fuzz::fold(static_cast<uint32_t>(smoothed_peak));
    for (uint16_t v : dst) vz::fuzz::fold(v);
    // A centroid lies within the histogram.
    FUZZ_CHECK(peak >= 0 && int64_t{peak} <= (int64_t{bins} - 1) * 256);
    return 0;
}
