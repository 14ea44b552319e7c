// SPDX-License-Identifier: BSD-2-Clause
// Frames of synthetic scenes as a stream takes them. A stream keeps the
// previous frame, sharing its pixels, until the next: so each frame is
// rendered into a buffer of its own, two taking turns, as a front-end that
// reuses buffers must do.
#ifndef VZ_TESTS_SUPPORT_SCENE_FRAMES_H
#define VZ_TESTS_SUPPORT_SCENE_FRAMES_H

#include <cstdint>
#include <vector>

#include "synth/scene.h"
#include "vzimage.hpp"
#include "vzstream.h"

namespace vz::test {

class SceneFrames {
public:
    // One scene a plane: one for a grey picture, three (y, u, v) for a
    // picture of three planes. The scenes must outlive this.
    explicit SceneFrames(std::vector<vz::synth::Scene *> planes) : planes_(std::move(planes)) {}
    explicit SceneFrames(vz::synth::Scene &grey) : planes_{&grey} {}
    SceneFrames() = default;

    // Frames of another scene from now on, in the same buffers: the stream
    // still shares the last frame's pixels.
    void use(vz::synth::Scene &grey) { planes_ = {&grey}; }

    // Scene frame `scene_frame` as the stream's frame `index`, with a time
    // when has_time; valid until the next call but one.
    const vzs_frame_t &frame(int64_t index, int64_t scene_frame, bool has_time = false,
                             double time = 0.0) {
        const int n = static_cast<int>(planes_.size());
        vzs_frame_t &f = frames_[index % 2];
        f = {index, has_time ? 1 : 0, time, n == 1 ? "gray" : "yuv420p", n, {0, 1, 2}, {}, {}};
        for (int p = 0; p < n; p++) {
            const vz::synth::SceneConfig &c = planes_[p]->config();
            std::vector<uint8_t> &b = buffers_[index % 2][p];
            b.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
            planes_[p]->render(static_cast<int>(scene_frame), b.data(), c.width);
            images_[index % 2][p] =
                vz::wrap_plane({b.data(), c.width, c.width, c.height}, nullptr, nullptr);
            f.image[p] = images_[index % 2][p].get();
        }
        return f;
    }
    const vzs_frame_t &frame(int64_t index) { return frame(index, index); }

private:
    std::vector<vz::synth::Scene *> planes_;
    std::vector<uint8_t> buffers_[2][VZS_MAX_PLANES];
    vz::ImagePtr images_[2][VZS_MAX_PLANES];
    vzs_frame_t frames_[2] = {};
};

} // namespace vz::test

#endif
