/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Small synthetic clips for the media tests: a YUV4MPEG file of grey
 * frames from vz_synth's scene, of known size, rate, length and noise.
 */
#ifndef VZ_TESTS_MEDIA_CLIP_H
#define VZ_TESTS_MEDIA_CLIP_H

#include "synth/scene.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vz::test {

struct ClipShape {
    int width = 64;
    int height = 48;
    int frames = 24;
    int rate = 24; /* frames per second */
    double sigma = 2.0;
    uint32_t seed = 1;
    bool chroma = false; /* 4:2:0 with noisy chroma planes of their own; else grey */
};

/* Writes the clip to path; throws when it cannot. */
inline void write_clip(const std::filesystem::path &path, const ClipShape &c) {
    synth::SceneConfig config;
    config.width = c.width;
    config.height = c.height;
    config.sigma = c.sigma;
    config.seed = c.seed;
    synth::Scene luma(config);
    synth::SceneConfig half = config;
    half.width = c.width / 2;
    half.height = c.height / 2;
    half.seed = c.seed + 1;
    synth::Scene cb(half);
    half.seed = c.seed + 2;
    synth::Scene cr(half);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 %s\n", c.width, c.height, c.rate,
                 c.chroma ? "C420jpeg" : "Cmono");
    std::vector<uint8_t> y(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    std::vector<uint8_t> uv(static_cast<size_t>(half.width) * static_cast<size_t>(half.height));
    for (int i = 0; i < c.frames; i++) {
        luma.render(i, y.data(), c.width);
        std::fputs("FRAME\n", f);
        std::fwrite(y.data(), 1, y.size(), f);
        if (!c.chroma) continue;
        for (synth::Scene *s : {&cb, &cr}) {
            s->render(i, uv.data(), half.width);
            std::fwrite(uv.data(), 1, uv.size(), f);
        }
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

/* A folder of its own under /tmp, removed with the object. */
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vz-media-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vz::test

#endif
