// SPDX-License-Identifier: BSD-2-Clause
// The share of a source's noise that a coded file's keyframes keep:
// consecutive intra pictures of the file against the same frames of the
// source (its lossless luma, frame by frame). For the keyframe tests and
// bench/keyframe_accuracy alike.
#ifndef VZ_TESTS_MEDIA_KEYFRAME_SHARE_H
#define VZ_TESTS_MEDIA_KEYFRAME_SHARE_H

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video_reader.h"

namespace vz::test {

// sqrt(mean squared difference of the file's consecutive keyframes /
// that of the same source frames); NaN without two keyframes.
inline double keyframe_share(const std::string &path,
                             const std::vector<std::vector<uint8_t>> &source) {
    vz::media::VideoReader reader(path, std::nullopt);
    reader.set_note([](const std::string &) {});
    vz::media::Picture p;
    std::vector<uint8_t> last;
    int64_t last_index = -1;
    double coded = 0.0, lossless = 0.0;
    while (reader.read(&p)) {
        if (!p.coding.intra) continue;
        const vz::media::Plane &y = p.planes[0];
        std::vector<uint8_t> luma;
        for (int r = 0; r < y.height; r++)
            luma.insert(luma.end(), y.data + static_cast<ptrdiff_t>(r) * y.stride,
                        y.data + static_cast<ptrdiff_t>(r) * y.stride + y.width);
        if (last_index >= 0 && p.index < static_cast<int64_t>(source.size())) {
            const std::vector<uint8_t> &a = source[static_cast<size_t>(last_index)];
            const std::vector<uint8_t> &b = source[static_cast<size_t>(p.index)];
            for (size_t i = 0; i < luma.size(); i++) {
                const double dc = static_cast<double>(luma[i]) - last[i];
                const double ds = static_cast<double>(b[i]) - a[i];
                coded += dc * dc;
                lossless += ds * ds;
            }
        }
        last = std::move(luma);
        last_index = p.index;
    }
    return lossless > 0.0 ? std::sqrt(coded / lossless) : NAN;
}

} // namespace vz::test

#endif
