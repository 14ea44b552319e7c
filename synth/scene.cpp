// SPDX-License-Identifier: BSD-2-Clause
/*
 * The synthetic scene. The clean picture is a function of scene coordinates
 * (u, v) = (x + pan, y): a band of panels of half the frame width, two rows
 * high, each panel one of four kinds (sine pattern, checkerboard, fine
 * texture, gradient with a dark inset), over a soft background gradient. The
 * panels' differing levels give sharp vertical and horizontal edges. Values
 * stay roughly between 30 and 210 so that the noise is rarely clipped.
 *
 * The photo-like picture is a function of continuous picture coordinates, so
 * that a camera may look at it from any sub-pixel position, scale and angle:
 * value noise at five scales with amplitudes falling with the scale, as in
 * natural images; objects (discs and tilted rectangles) brighter or darker
 * than their surroundings, whose edges ramp over one pixel as a camera's
 * pixel area would blur them; and patches of fine detail near the sampling
 * limit, like foliage or fabric.
 */
#include "scene.h"

#include "random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
#include <stdexcept>

namespace vz::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586476925;

/* Background: a vertical gradient and a slow horizontal undulation. */
constexpr double kBaseLevel = 80.0;
constexpr double kBaseVertical = 60.0;
constexpr double kBaseUndulation = 20.0;

/* Panel contents. */
constexpr int kPanelKinds = 4;
constexpr int kMinPanelWidth = 8;
constexpr double kSineAmplitude = 30.0;
constexpr double kSinePeriodX = 11.0;
constexpr double kSinePeriodY = 7.0;
constexpr int kCheckerCell = 8;
constexpr double kCheckerAmplitude = 30.0;
constexpr double kTextureAmplitude = 15.0;
constexpr double kGradientLow = 50.0;
constexpr double kGradientSpan = 130.0;
constexpr double kInsetLevel = 60.0;

/* The moving object: a bright disc covering this part of the frame. */
constexpr double kObjectArea = 0.15;
constexpr double kObjectSpeed = 3.0; /* pixels per frame */
constexpr double kObjectLevel = 195.0;
constexpr double kObjectRipple = 10.0;
constexpr double kObjectRipplePeriod = 9.0;
constexpr double kObjectBobPeriod = 50.0; /* frames */

/* The brightness ramp: a triangle wave of this amplitude and period. */
constexpr double kRampAmplitude = 20.0;
constexpr int kRampPeriod = 100; /* frames */

/* The photo-like picture. Octaves of value noise: wavelength (pixels) and
 * amplitude (levels). */
struct Octave {
    double wavelength, amplitude;
};
constexpr double kPhotoLevel = 120.0;
constexpr Octave kPhotoOctaves[] = {
    {128.0, 36.0}, {48.0, 22.0}, {20.0, 13.0}, {9.0, 8.0}, {4.5, 5.0}};
/* Fine detail: an octave near the sampling limit, strong only in patches. */
constexpr Octave kDetail = {2.7, 16.0};
constexpr double kDetailPatchWavelength = 70.0;
/* Objects: at most one per square cell, inside it, present with this chance. */
constexpr double kObjectCell = 44.0;
constexpr uint32_t kObjectChancePercent = 65;
constexpr double kObjectMinSize = 0.12; /* half size, fraction of the cell */
constexpr double kObjectMaxSize = 0.40;
constexpr double kObjectMinContrast = 20.0;
constexpr double kObjectMaxContrast = 55.0;
constexpr double kEdgeWidth = 1.0; /* pixels over which an edge ramps */
/* Where in the picture the frame's centre starts, away from its origin. */
constexpr double kPictureOrigin = 5000.0;
/* The shake's walk: velocity correlation from one frame to the next. */
constexpr double kShakeSmoothness = 0.6;
constexpr double kDegree = kTwoPi / 360.0;

/* A uniform value in [0, 1) from a hash. */
double unit(uint32_t h) {
    return static_cast<double>(h) / 4294967296.0;
}

uint32_t lattice_hash(int64_t i, int64_t j, uint32_t salt) {
    return hash32(static_cast<uint32_t>(i) * 0x9E3779B1u ^
                  hash32(static_cast<uint32_t>(j) * 0x85EBCA6Bu ^ hash32(salt)));
}

/* Value noise in -1..1 with lattice spacing wavelength: smooth (C1) between
 * random lattice values. */
double value_noise(double u, double v, double wavelength, uint32_t salt) {
    const double a = u / wavelength, b = v / wavelength;
    const double fi = std::floor(a), fj = std::floor(b);
    const auto i = static_cast<int64_t>(fi);
    const auto j = static_cast<int64_t>(fj);
    const auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    const double s = smooth(a - fi), t = smooth(b - fj);
    const auto at = [&](int64_t di, int64_t dj) {
        return 2.0 * unit(lattice_hash(i + di, j + dj, salt)) - 1.0;
    };
    const double top = at(0, 0) + s * (at(1, 0) - at(0, 0));
    const double bottom = at(0, 1) + s * (at(1, 1) - at(0, 1));
    return top + t * (bottom - top);
}

/* The object of the cell holding (u, v): how much of the pixel at (u, v) it
 * covers (0..1) and how much brighter it is. */
double object_offset(double u, double v, uint32_t picture) {
    const double ci = std::floor(u / kObjectCell), cj = std::floor(v / kObjectCell);
    uint32_t h = lattice_hash(static_cast<int64_t>(ci), static_cast<int64_t>(cj),
                              picture * 0x27D4EB2Fu + 0x165667B1u);
    const auto next = [&h] {
        h = hash32(h + 0x6A09E667u);
        return unit(h);
    };
    if (next() * 100.0 >= kObjectChancePercent) return 0.0;
    const bool disc = next() < 0.5;
    const double half_a =
        kObjectCell * (kObjectMinSize + (kObjectMaxSize - kObjectMinSize) * next());
    const double half_b =
        kObjectCell * (kObjectMinSize + (kObjectMaxSize - kObjectMinSize) * next());
    const double reach = disc ? half_a : std::sqrt(half_a * half_a + half_b * half_b);
    const double room = std::max(0.0, kObjectCell - 2.0 * reach);
    const double cx = ci * kObjectCell + std::min(reach, kObjectCell / 2) + room * next();
    const double cy = cj * kObjectCell + std::min(reach, kObjectCell / 2) + room * next();
    const double angle = kTwoPi * next();
    double contrast = kObjectMinContrast + (kObjectMaxContrast - kObjectMinContrast) * next();
    if (next() < 0.5) contrast = -contrast;
    const double du = u - cx, dv = v - cy;
    double distance; /* signed distance to the outline, negative inside */
    if (disc) {
        distance = std::sqrt(du * du + dv * dv) - half_a;
    } else {
        const double c = std::cos(angle), s = std::sin(angle);
        const double a = std::fabs(c * du + s * dv) - half_a;
        const double b = std::fabs(-s * du + c * dv) - half_b;
        distance = std::max(a, b);
    }
    const double cover = std::clamp(0.5 - distance / kEdgeWidth, 0.0, 1.0);
    return cover * contrast;
}

double photo(double u, double v, uint32_t picture) {
    double value = kPhotoLevel;
    uint32_t salt = picture * 0x9E3779B1u;
    for (const Octave &o : kPhotoOctaves)
        value += o.amplitude * value_noise(u, v, o.wavelength, ++salt);
    const double patch =
        std::clamp(2.0 * value_noise(u, v, kDetailPatchWavelength, ++salt), 0.0, 1.0);
    if (patch > 0.0)
        value += patch * kDetail.amplitude * value_noise(u, v, kDetail.wavelength, ++salt);
    return value + object_offset(u, v, picture);
}

/* Position 0..span bouncing back and forth along a segment of length span. */
double bounce(double travel, double span) {
    if (span <= 0.0) return 0.0;
    const double phase = std::fmod(travel, 2.0 * span);
    return phase <= span ? phase : 2.0 * span - phase;
}

double ramp_offset(int frame_index) {
    const double p = static_cast<double>(frame_index % kRampPeriod) / kRampPeriod;
    const double triangle = p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
    return kRampAmplitude * triangle;
}

/* Fixed texture value in -1..1 for scene pixel (u, v). */
double texture(int64_t u, int64_t v) {
    const uint32_t h = hash32(static_cast<uint32_t>(u) * 0x9E3779B1u ^
                              hash32(static_cast<uint32_t>(v) + 0x7F4A7C15u));
    return static_cast<double>(h) / 2147483647.5 - 1.0;
}

/* Sum of k[i] k[i + lag] over the taps; an empty kernel is one tap of 1. */
double kernel_product(const std::vector<double> &k, int lag) {
    if (k.empty()) return lag == 0 ? 1.0 : 0.0;
    double sum = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < k.size(); i++) sum += k[i] * k[i + lag];
    return sum;
}

/* Filters the rows (stride `width`, `rows` of them) of src along x with
 * kernel k, writing rows of width - k.size() + 1 values to dst. */
std::vector<double> filter_rows(const std::vector<double> &src, int width, int rows,
                                const std::vector<double> &k) {
    const int taps = static_cast<int>(k.size());
    const int out_w = width - taps + 1;
    std::vector<double> dst(static_cast<size_t>(out_w) * rows);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < out_w; x++) {
            double sum = 0.0;
            for (int t = 0; t < taps; t++)
                sum += k[t] * src[static_cast<size_t>(y) * width + x + t];
            dst[static_cast<size_t>(y) * out_w + x] = sum;
        }
    return dst;
}

/* A width x height field of correlated deviates of unit variance: white
 * deviates from noise over a margin of the kernels' size, filtered along x
 * and y and divided by the root of the kernels' energy. */
std::vector<double> correlated_field(Gaussian &noise, int width, int height,
                                     const std::vector<double> &kx, const std::vector<double> &ky) {
    const std::vector<double> one = {1.0};
    const std::vector<double> &fx = kx.empty() ? one : kx;
    const std::vector<double> &fy = ky.empty() ? one : ky;
    const int wide = width + static_cast<int>(fx.size()) - 1;
    const int tall = height + static_cast<int>(fy.size()) - 1;
    std::vector<double> white(static_cast<size_t>(wide) * tall);
    for (double &v : white) v = noise.next();
    const std::vector<double> rows = filter_rows(white, wide, tall, fx);
    /* Along y: the transpose of filtering columns, done in place of rows. */
    std::vector<double> field(static_cast<size_t>(width) * height, 0.0);
    for (int y = 0; y < height; y++)
        for (int t = 0; t < static_cast<int>(fy.size()); t++)
            for (int x = 0; x < width; x++)
                field[static_cast<size_t>(y) * width + x] +=
                    fy[t] * rows[static_cast<size_t>(y + t) * width + x];
    const double gain = 1.0 / std::sqrt(kernel_product(fx, 0) * kernel_product(fy, 0));
    for (double &v : field) v *= gain;
    return field;
}

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

Scene::Scene(const SceneConfig &config, std::shared_ptr<CleanFrames> cache)
    : config_(config), cache_(std::move(cache)) {
    if (config.width <= 0 || config.height <= 0)
        throw std::invalid_argument("scene size must be positive");
    if (!(config.sigma >= 0.0)) throw std::invalid_argument("scene sigma must not be negative");
    if (!(config.signal_gain >= 0.0))
        throw std::invalid_argument("scene signal gain must not be negative");
    for (const std::vector<double> *k : {&config.kernel_x, &config.kernel_y})
        if (!k->empty() && !(kernel_product(*k, 0) > 0.0))
            throw std::invalid_argument("a noise kernel needs a tap other than 0");
    if (!(config.camera.zoom > -1.0)) throw std::invalid_argument("zoom must be above -1");
    walk_ = {0.0, 0.0};
}

double Scene::noise_sigma(double clean_value) const {
    if (config_.signal_gain == 0.0) return config_.sigma;
    return std::sqrt(
        std::max(0.0, config_.signal_gain * clean_value + config_.sigma * config_.sigma));
}

void Scene::shake_offset(int frame_index, double *x, double *y) {
    /* Velocities follow a first-order autoregression, so the walk is smooth:
     * each frame keeps part of the last frame's step. */
    const double deviation = config_.camera.shake / std::sqrt(2.0);
    const double fresh = std::sqrt(1.0 - kShakeSmoothness * kShakeSmoothness);
    while (walk_.size() < 2 * (static_cast<size_t>(frame_index) + 1)) {
        const size_t n = walk_.size() / 2;
        Gaussian g((static_cast<uint64_t>(config_.picture) << 32) ^ 0x5A4B3C2Du ^
                   (static_cast<uint64_t>(n) << 40));
        const double px = walk_[2 * n - 2], py = walk_[2 * n - 1];
        const double vx = n >= 2 ? px - walk_[2 * n - 4] : 0.0;
        const double vy = n >= 2 ? py - walk_[2 * n - 3] : 0.0;
        walk_.push_back(px + kShakeSmoothness * vx + fresh * deviation * g.next());
        walk_.push_back(py + kShakeSmoothness * vy + fresh * deviation * g.next());
    }
    *x = walk_[2 * static_cast<size_t>(frame_index)];
    *y = walk_[2 * static_cast<size_t>(frame_index) + 1];
}

double Scene::clean(int x, int y, int frame_index) const {
    const int width = config_.width;
    const int height = config_.height;
    const int64_t u = config_.motion == Motion::pan ? static_cast<int64_t>(x) + frame_index
                                                    : static_cast<int64_t>(x);
    const int64_t v = y;
    const double du = static_cast<double>(u);
    const double dv = static_cast<double>(v);

    const int64_t panel_w = std::max(kMinPanelWidth, width / 2);
    const int64_t panel_h = std::max(1, height / 2);
    const int64_t column = floor_div(u, panel_w);
    const int64_t row = std::min<int64_t>(v / panel_h, 1);
    const int kind = static_cast<int>((column + row * 2) % kPanelKinds);

    double value = kBaseLevel + kBaseVertical * dv / height +
                   kBaseUndulation * std::sin(kTwoPi * du / (4.0 * panel_w));
    switch (kind) {
    case 0:
        value += kSineAmplitude * std::sin(kTwoPi * du / kSinePeriodX) *
                 std::sin(kTwoPi * dv / kSinePeriodY);
        break;
    case 1: {
        const bool odd = ((floor_div(u, kCheckerCell) + v / kCheckerCell) & 1) != 0;
        value += odd ? kCheckerAmplitude : -kCheckerAmplitude;
        break;
    }
    case 2:
        value += kTextureAmplitude * texture(u, v);
        break;
    default: {
        const int64_t pu = u - column * panel_w;
        const int64_t pv = v - row * panel_h;
        const bool inset =
            pu >= panel_w / 4 && pu < panel_w * 3 / 4 && pv >= panel_h / 4 && pv < panel_h * 3 / 4;
        value = inset ? kInsetLevel
                      : kGradientLow + kGradientSpan * 0.5 *
                                           (static_cast<double>(pu) / panel_w +
                                            static_cast<double>(pv) / panel_h);
        break;
    }
    }

    if (config_.motion == Motion::object) {
        const double radius = std::sqrt(kObjectArea * width * height / (kTwoPi / 2.0));
        const double cx = radius + bounce(kObjectSpeed * frame_index, width - 2.0 * radius);
        const double cy = height / 2.0 + 0.5 * std::max(0.0, height / 2.0 - radius) *
                                             std::sin(kTwoPi * frame_index / kObjectBobPeriod);
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        if (dx * dx + dy * dy <= radius * radius)
            value = kObjectLevel + kObjectRipple * std::sin(kTwoPi * dx / kObjectRipplePeriod);
    } else if (config_.motion == Motion::ramp) {
        value += ramp_offset(frame_index);
    }
    return value;
}

void Scene::clean_frame(int frame_index, std::vector<double> &out) {
    out.resize(static_cast<size_t>(config_.width) * static_cast<size_t>(config_.height));
    double *c = out.data();
    if (config_.content == Content::panels) {
        for (int y = 0; y < config_.height; y++)
            for (int x = 0; x < config_.width; x++) *c++ = clean(x, y, frame_index);
        return;
    }
    /* The photo's camera: screen point p (from the frame's centre) shows
     * picture point origin + R(-angle) (p - moved) / scale. */
    const Camera &cam = config_.camera;
    double walk_x = 0.0, walk_y = 0.0;
    shake_offset(frame_index, &walk_x, &walk_y);
    const double f = static_cast<double>(frame_index);
    const double moved_x = cam.pan_x * f + walk_x, moved_y = cam.pan_y * f + walk_y;
    const double inverse_scale = std::pow(1.0 + cam.zoom, -f);
    const double angle = cam.rotation * kDegree * f;
    const double rc = std::cos(angle) * inverse_scale, rs = std::sin(angle) * inverse_scale;
    const double origin = kPictureOrigin + kObjectCell * (config_.picture % 97u);
    for (int y = 0; y < config_.height; y++) {
        const double py = y + 0.5 - 0.5 * config_.height - moved_y;
        for (int x = 0; x < config_.width; x++) {
            const double px = x + 0.5 - 0.5 * config_.width - moved_x;
            *c++ = photo(origin + rc * px + rs * py, origin - rs * px + rc * py, config_.picture);
        }
    }
}

void Scene::render(int frame_index, uint8_t *dst, int stride) {
    if (frame_index < 0) throw std::invalid_argument("frame index must not be negative");
    std::vector<double> own;
    std::vector<double> *clean_values = &own;
    if (cache_) {
        if (cache_->frames.size() <= static_cast<size_t>(frame_index))
            cache_->frames.resize(static_cast<size_t>(frame_index) + 1);
        clean_values = &cache_->frames[static_cast<size_t>(frame_index)];
    }
    if (clean_values->empty()) clean_frame(frame_index, *clean_values);
    /* Each frame's noise comes from its own stream, so that frames are
     * independent of the order in which they are rendered. */
    Gaussian noise((static_cast<uint64_t>(config_.seed) << 32) ^
                   static_cast<uint64_t>(static_cast<uint32_t>(frame_index)));
    const bool correlated = !config_.kernel_x.empty() || !config_.kernel_y.empty();
    const std::vector<double> field = correlated
                                          ? correlated_field(noise, config_.width, config_.height,
                                                             config_.kernel_x, config_.kernel_y)
                                          : std::vector<double>();
    const double *c = clean_values->data();
    for (int y = 0; y < config_.height; y++) {
        uint8_t *row = dst + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < config_.width; x++, c++) {
            const double g =
                correlated ? field[static_cast<size_t>(y) * config_.width + x] : noise.next();
            const double q = std::nearbyint(*c + noise_sigma(*c) * g);
            if (q < 0.0) {
                row[x] = 0;
            } else if (q > 255.0) {
                row[x] = 255;
            } else {
                row[x] = static_cast<uint8_t>(q);
                sum_sq_ += (q - *c) * (q - *c);
                samples_++;
            }
        }
    }
}

double Scene::effective_sigma() const {
    return samples_ ? std::sqrt(sum_sq_ / static_cast<double>(samples_)) : 0.0;
}

double kernel_autocorrelation(const std::vector<double> &kernel, int lag) {
    if (lag < 0) lag = -lag;
    return kernel_product(kernel, lag) / kernel_product(kernel, 0);
}

const Camera *find_camera(const char *name) {
    int count = 0;
    const CameraScene *scenes = camera_scenes(&count);
    for (int i = 0; i < count; i++)
        if (std::strcmp(scenes[i].name, name) == 0) return &scenes[i].camera;
    return nullptr;
}

const CameraScene *camera_scenes(int *count) {
    static const CameraScene scenes[] = {
        {"photo still", {}},
        {"subpan 0.3", {-0.3, 0.0, 0.0, 0.0, 0.0}},
        {"subpan 0.6 diag", {0.45, -0.4, 0.0, 0.0, 0.0}},
        {"subpan 1.35 up", {0.2, -1.35, 0.0, 0.0, 0.0}},
        {"shake 0.5", {0.0, 0.0, 0.5, 0.0, 0.0}},
        {"shake 1.2", {0.0, 0.0, 1.2, 0.0, 0.0}},
        {"zoom in 0.3%", {0.0, 0.0, 0.0, 0.003, 0.0}},
        {"zoom in 0.5%", {0.0, 0.0, 0.0, 0.005, 0.0}},
        {"zoom out 0.15%", {0.0, 0.0, 0.0, -0.0015, 0.0}},
        {"rotate 0.03deg", {0.0, 0.0, 0.0, 0.0, 0.03}},
        {"rotate -0.06deg", {0.0, 0.0, 0.0, 0.0, -0.06}},
        {"handheld zoom", {0.15, 0.1, 0.5, 0.002, 0.02}},
    };
    *count = static_cast<int>(std::size(scenes));
    return scenes;
}

Motion parse_motion(const std::string &name) {
    for (Motion m : {Motion::none, Motion::object, Motion::pan, Motion::ramp})
        if (name == motion_name(m)) return m;
    throw std::invalid_argument("unknown motion '" + name + "' (none, object, pan or ramp)");
}

const char *motion_name(Motion motion) {
    switch (motion) {
    case Motion::none:
        return "none";
    case Motion::object:
        return "object";
    case Motion::pan:
        return "pan";
    case Motion::ramp:
        return "ramp";
    }
    return "none";
}

} // namespace vz::synth
