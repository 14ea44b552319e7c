/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vz_synth: a deterministic synthetic test scene with noise of known sigma.
 *
 * A Scene renders 8-bit frames of a procedurally textured picture and adds
 * fresh, independent Gaussian noise to every frame. The picture is either a
 * band of panels (sine pattern, checkerboard, fine fixed texture, gradients,
 * sharp edges) that moves as Motion says, or a photo-like picture (texture at
 * every scale, objects with sharp but anti-aliased edges, patches of fine
 * detail) seen by a camera that pans, shakes, zooms and rotates by any
 * fraction of a pixel. Frames depend only on the
 * configuration and the frame index, so they can be rendered in any order and
 * are the same on every platform: the generator and the Gaussian transform are
 * our own, not the standard library's.
 */
#ifndef VZ_SYNTH_SCENE_H
#define VZ_SYNTH_SCENE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vz::synth {

/* What changes from one frame to the next, apart from the noise. */
enum class Motion {
    none,   /* a still scene */
    object, /* a bright disc (~15% of the frame) moving ~3 px per frame */
    pan,    /* the whole scene pans left by 1 px per frame */
    ramp,   /* a slow global brightness ramp, up and down */
};

/* What the frames show. */
enum class Content {
    panels, /* the panel band, moved by Motion */
    photo,  /* the photo-like picture, moved by Camera */
};

/* How the camera looking at the photo-like picture moves. Frame i sees the
 * picture moved by i * (pan_x, pan_y) plus the shake's walk, magnified by
 * (1 + zoom)^i and rotated by i * rotation about the frame's centre. */
struct Camera {
    double pan_x = 0.0, pan_y = 0.0; /* content moves by this much per frame, pixels */
    double shake = 0.0;    /* rms length of a step of a smooth random walk, pixels per frame */
    double zoom = 0.0;     /* magnification per frame: 0.003 zooms in by 0.3%, < 0 zooms out */
    double rotation = 0.0; /* degrees per frame, clockwise on screen (y points down) */
};

struct SceneConfig {
    int width = 320;
    int height = 240;
    double sigma = 2.0;           /* standard deviation of the noise, pixel levels */
    Motion motion = Motion::none; /* for Content::panels */
    uint32_t seed = 1;            /* picks the noise; the clean scene does not depend on it */
    Content content = Content::panels;
    Camera camera;        /* for Content::photo */
    uint32_t picture = 1; /* picks the photo-like picture and the shake's walk */
    /* Brightness-dependent noise (the Gaussian form of the Poisson-Gaussian
     * sensor model): a pixel of clean value I gets noise of variance
     * signal_gain x I + sigma^2, in pixel levels squared. 0: sigma alone. */
    double signal_gain = 0.0;
    /* Spatially correlated noise: white noise through these kernels, along
     * x and then along y (empty: no filtering along that axis), rescaled
     * so that a pixel's noise keeps the standard deviation above. */
    std::vector<double> kernel_x, kernel_y;
};

/* A named camera motion of the photo-like picture. */
struct CameraScene {
    const char *name;
    Camera camera;
};

/* The camera motions the tests and the accuracy benchmark share: a still
 * camera, sub-pixel pans at several speeds and directions, hand-held shake,
 * slow zoom in and out, slow rotation, and a hand-held zoom that combines
 * them. */
const CameraScene *camera_scenes(int *count);
/* The camera of the scene of that name among them; null when none has it. */
const Camera *find_camera(const char *name);

/* Clean frames (before noise and rounding) of one scene, rendered once and
 * shared by Scenes whose configurations differ at most in sigma and seed:
 * the benchmark's many noise levels of one clip. */
struct CleanFrames {
    std::vector<std::vector<double>> frames; /* by frame index; empty: not yet rendered */
};

class Scene {
public:
    /* With a cache, clean frames are taken from it or rendered into it. */
    explicit Scene(const SceneConfig &config, std::shared_ptr<CleanFrames> cache = nullptr);

    /* Renders frame frame_index (>= 0) into dst, width x height bytes with
     * rows stride bytes apart: the clean scene plus noise, rounded and
     * clipped to 0..255. */
    void render(int frame_index, uint8_t *dst, int stride);

    /* sqrt(mean((Q - C)^2)) over the pixels of all frames rendered so far
     * whose noisy value did not need clipping, Q being the 8-bit output and C
     * the clean value: the noise actually present in the frames, rounding
     * included. 0 before the first frame. */
    double effective_sigma() const;

    const SceneConfig &config() const { return config_; }

private:
    double clean(int x, int y, int frame_index) const;
    double noise_sigma(double clean_value) const; /* of a pixel of this clean value */
    void clean_frame(int frame_index, std::vector<double> &out);

    /* Where the shake's walk has taken the camera by frame frame_index. */
    void shake_offset(int frame_index, double *x, double *y);

    SceneConfig config_;
    std::shared_ptr<CleanFrames> cache_;
    std::vector<double> walk_; /* x, y of the shake's walk, frame by frame */
    double sum_sq_ = 0.0;
    uint64_t samples_ = 0;
};

/* The normalised autocorrelation at a lag of white noise filtered by kernel
 * (1 at lag 0; an empty kernel is white): the correlation of the noise of a
 * scene along the kernel's axis, before rounding to 8 bits. */
double kernel_autocorrelation(const std::vector<double> &kernel, int lag);

/* "none", "object", "pan" or "ramp"; throws std::invalid_argument otherwise. */
Motion parse_motion(const std::string &name);

/* The name parse_motion accepts for motion. */
const char *motion_name(Motion motion);

} // namespace vz::synth

#endif
