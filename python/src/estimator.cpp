// SPDX-License-Identifier: BSD-2-Clause
#include "estimator.h"

#include "vzstream.hpp"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>

#include "args.h"
#include "settings.h"

namespace vzpy {
namespace {

// The pixel format the stream is told: every frame is one 8-bit channel.
constexpr const char *kFormat = "u8";

// Frames are fed while this is held shared (the estimator reads the debug
// watch's switch then); the switch is written while it is held exclusively.
std::shared_mutex &watch_lock() {
    static std::shared_mutex lock;
    return lock;
}

[[noreturn]] void raise_no_memory(const char *text) {
    PyErr_SetString(PyExc_MemoryError, text);
    throw py::error_already_set();
}

// A plane's failure as Python raises it: by its cause, the text as said.
[[noreturn]] void raise_failure(const vzs_plane_record_t &p) {
    if (p.code == VZS_ERROR_NO_MEMORY) raise_no_memory(p.error);
    throw py::value_error(p.error);
}

void warn(const std::string &text) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) throw py::error_already_set();
}

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

void set_debug_watch(bool on) {
    // Waits for frames in progress without holding the GIL, which they may
    // need to finish.
    py::gil_scoped_release nogil;
    std::unique_lock<std::shared_mutex> lock(watch_lock());
    ic_watch_debug = on ? 1 : 0;
}

bool debug_watch() {
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> lock(watch_lock());
    return ic_watch_debug != 0;
}

Estimator::Busy::Busy(const Estimator &e) : flag_(e.busy_) {
    if (flag_.exchange(true)) throw std::runtime_error("the estimator is in use by another thread");
}

Estimator::Busy::~Busy() {
    flag_.store(false);
}

Estimator::Estimator(int32_t channel, const vzs_settings_t &settings) : channel_(channel) {
    char msg[VZS_MESSAGE_MAX] = "";
    if (!vzs_settings_check(&settings, msg)) throw py::value_error(msg);
    // Settings that pass the check fail only for lack of memory.
    stream_ = vzs_stream_create(&settings, &Estimator::log, this, msg);
    if (!stream_) raise_no_memory(msg);
}

Estimator::~Estimator() {
    // Runs with the GIL held; the arrays the stream held go last.
    DeferredReleases deferred;
    vzs_stream_delete(stream_);
}

void Estimator::log(void *opaque, const char *message) {
    // Called inside the layer, without the GIL: kept for report().
    try {
        static_cast<Estimator *>(opaque)->said_.emplace_back(message);
    } catch (const std::bad_alloc &) {
        // A message lost for lack of memory; the record still tells.
    }
}

const vzs_record_t *Estimator::last() const {
    return has_record_ ? &record_ : nullptr;
}

void Estimator::set_count(py::handle count) {
    vzs_settings_t s = settings();
    set_setting(s, VZS_COUNT, count);
    char msg[VZS_MESSAGE_MAX];
    if (!vzs_stream_set(stream_, VZS_COUNT, s.value[VZS_COUNT], msg)) refuse(msg);
}

void Estimator::feed(py::handle frame, py::handle ref, py::handle pts, bool strict) {
    if (align() && !ref.is_none())
        throw py::value_error("ref cannot be given to an estimator with align=True, which "
                              "makes its own reference from the previous frame");
    const Plane current = plane_of(frame, channel_, "frame");
    const bool has_ref = !ref.is_none();
    Plane reference{}; // unused without ref
    if (has_ref) {
        reference = plane_of(ref, channel_, "ref");
        if (reference.width != current.width || reference.height != current.height)
            throw py::value_error("ref is " + size_text(reference.width, reference.height) +
                                  ", frame is " + size_text(current.width, current.height) +
                                  " (width x height): a reference has the frame's size");
    }
    vzs_frame_t f{};
    if (!pts.is_none()) {
        f.has_time = 1;
        f.time = real_value(pts, "pts");
        if (!std::isfinite(f.time))
            throw py::value_error("pts must be a finite time in seconds, got " +
                                  std::string(py::repr(pts)));
    }

    // The stream compares the frame with memory it still shares: a frame in
    // that memory means an earlier frame was overwritten in place. With ref
    // the stored frame is not compared.
    if (!has_ref && held_.meets(current))
        warn("frame shares memory with an earlier frame that the estimator still keeps as its "
             "reference; a reader that fills one buffer in place needs estimate(frame.copy())");

    vz::ImagePtr image = image_of(current, held_);
    vz::ImagePtr ref_image;
    if (has_ref) ref_image = image_of(reference, held_);
    f.index = frames_;
    f.format = kFormat;
    f.n_planes = 1;
    f.plane[0] = channel_;
    f.image[0] = image.get();
    const ic_image_t *refs[VZS_MAX_PLANES] = {ref_image.get()};

    said_.clear();
    vzs_record_t r;
    int fed;
    {
        // The stream lets go of earlier frames here: the releases wait for
        // the GIL.
        DeferredReleases deferred;
        {
            py::gil_scoped_release nogil;
            std::shared_lock<std::shared_mutex> lock(watch_lock());
            fed = vzs_stream_feed_ref(stream_, &f, refs, &r);
        }
        image.reset();
        ref_image.reset();
    }
    if (fed < 0) throw std::runtime_error("the stream refused the frame");

    record_ = r;
    has_record_ = true;
    frames_++;
    width_ = current.width;
    height_ = current.height;
    const vzs_plane_record_t &p = r.planes[0];
    if (r.restart != VZS_CONTINUED) compared_ = false;
    if (p.state == VZS_MEASURED) {
        if (r.restart == VZS_CONTINUED) compared_ = true;
        if (p.aligned) aligned_frames_++;
    }
    report(strict);
}

// Passes the layer's messages on, and with `strict` raises for a plane not
// measured. The layer says that a plane is too small when it starts an
// estimator for it, after any word of the restart; a failure it says last.
void Estimator::report(bool strict) {
    const vzs_plane_record_t &p = record_.planes[0];
    const bool started = record_.restart != VZS_CONTINUED;
    if (started) too_small_ = p.state == VZS_TOO_SMALL && !said_.empty() ? said_.back() : "";
    const bool raises = strict && p.state != VZS_MEASURED;
    const bool said_last = p.state == VZS_FAILED || (p.state == VZS_TOO_SMALL && started);
    size_t warned = said_.size();
    if (raises && said_last && warned > 0) warned--;
    for (size_t i = 0; i < warned; i++) warn(said_[i]);
    if (!raises) return;
    if (p.state == VZS_FAILED) raise_failure(p);
    throw py::value_error(too_small_.empty() ? "the frame is too small to measure" : too_small_);
}

void Estimator::reset() {
    {
        DeferredReleases deferred;
        vzs_stream_reset(stream_);
    }
    record_ = vzs_record_t{};
    has_record_ = false;
    frames_ = 0;
    aligned_frames_ = 0;
    width_ = height_ = 0;
    compared_ = false;
    too_small_.clear();
}

py::object Estimator::frame_shape() const {
    if (width_ == 0) return py::none();
    return py::make_tuple(height_, width_);
}

py::array_t<uint16_t> Estimator::histogram() const {
    const int32_t bins = int32_t{1} << static_cast<int32_t>(settings().value[VZS_HIST_BITS]);
    py::array_t<uint16_t> out(bins);
    uint16_t *dst = out.mutable_data();
    std::memset(dst, 0, sizeof *dst * static_cast<size_t>(bins));
    // Nothing is smoothed before an estimator compares two frames.
    if (compared_) vzs_debug_histogram(vzs_stream_estimator(stream_, 0), dst, bins);
    return out;
}

py::object Estimator::profile() const {
    vzs_profile_t p;
    if (!vzs_stream_profile(stream_, 0, &p)) return py::none();
    // The layer's own JSON, parsed: the very numbers the program writes.
    py::dict planes = py::module_::import("json").attr("loads")(vz::profile_json(&p, 1));
    return planes[vzs_plane_name(p.plane)];
}

py::object Estimator::debug_image() const {
    const ic_image_t *image = vzs_debug_image(vzs_stream_estimator(stream_, 0));
    if (!image) return py::none();
    const py::ssize_t width = ic_image_get_width(image);
    const py::ssize_t height = ic_image_get_height(image);
    py::array_t<uint8_t> out({height, width});
    int32_t stride = 0;
    const uint8_t *src = ic_image_read_pixels_c(image, 0, &stride);
    uint8_t *dst = out.mutable_data();
    if (width > 0 && src)
        for (py::ssize_t y = 0; y < height; ++y)
            std::memcpy(dst + y * width, src + y * stride, static_cast<size_t>(width));
    return std::move(out);
}

} // namespace vzpy
