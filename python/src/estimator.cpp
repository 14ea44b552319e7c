#include "estimator.h"

#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "log_capture.h"
#include "pxops.h"
#include "watch.h"

namespace vzpy {
namespace {

// The library measures channel 0 of the one-channel images that estimate()
// makes of the caller's channel.
constexpr int32_t kImageChannel = 0;

std::string size_text(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

Estimator::Busy::Busy(const Estimator &e) : flag_(e.busy_) {
    if (flag_.exchange(true)) throw std::runtime_error("the estimator is in use by another thread");
}

Estimator::Busy::~Busy() {
    flag_.store(false);
}

Estimator::Estimator(int32_t channel, int32_t count, const noise_param_t &param, bool align)
    : noise_(nullptr), channel_(channel), count_(count), param_(param) {
    LogCapture log;
    noise_ = noise_create(kImageChannel, &param_);
    if (!noise_) {
        log.raise_if_any();
        throw py::value_error("the library refused the parameters");
    }
    if (align) {
        align_ = vz_align_create();
        if (!align_) {
            noise_delete(noise_);
            throw std::bad_alloc();
        }
    }
}

Estimator::~Estimator() {
    // Runs with the GIL held; the reference frame's array goes last.
    DeferredReleases deferred;
    vz_align_delete(align_);
    noise_delete(noise_);
}

py::object Estimator::last_shift() const {
    Busy busy(*this);
    if (!align_) return py::none();
    return py::make_tuple(shift_.dx, shift_.dy,
                          static_cast<double>(shift_.confidence) / VZ_ALIGN_CONFIDENCE_ONE);
}

bool Estimator::has_reference() const {
    return watch_image(noise_, kWatchImage) != nullptr;
}

void Estimator::check_size(const Plane &plane, const char *what) const {
    const ic_image_t *reference = watch_image(noise_, kWatchImage);
    const int32_t width = ic_image_get_width(reference);
    const int32_t height = ic_image_get_height(reference);
    if (plane.width != width || plane.height != height)
        throw py::value_error(std::string("Incompatible image: ") + what + " is " +
                              size_text(plane.width, plane.height) + ", the stream's frames are " +
                              size_text(width, height) + " (width x height)");
}

int32_t Estimator::estimate(py::handle frame, py::handle ref) {
    Busy busy(*this);
    if (align_ && !ref.is_none())
        throw py::value_error("ref cannot be given to an estimator with align=True, which "
                              "makes its own reference from the previous frame");
    const Plane current = plane_of(frame, channel_, "frame");
    std::optional<Plane> reference;
    if (!ref.is_none()) {
        reference = plane_of(ref, channel_, "ref");
        if (reference->width != current.width || reference->height != current.height)
            throw py::value_error("Incompatible image: ref is " +
                                  size_text(reference->width, reference->height) + ", frame is " +
                                  size_text(current.width, current.height) + " (width x height)");
    }
    const bool had_reference = has_reference();
    if (had_reference) check_size(current, "frame");

    // The stored reference shares a wrapped array's memory: a frame in the
    // same memory means the previous frame was overwritten in place.
    if (had_reference && !reference && reference_.overlaps(current.span())) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning,
                         "frame shares memory with the previous frame, which the estimator "
                         "keeps as its reference until this call; a reader that fills one "
                         "buffer in place needs estimate(frame.copy())",
                         1) < 0)
            throw py::error_already_set();
    }

    bool wrapped = false;
    bool ref_wrapped = false;
    Image current_image = image_of(current, &wrapped);
    Image reference_image;
    if (reference) reference_image = image_of(*reference, &ref_wrapped);

    LogCapture log;
    int32_t level;
    bool aligned = false;
    {
        // The aligner lets go of the previous frame here, as the estimator
        // does: both releases wait for the GIL.
        DeferredReleases deferred;
        py::gil_scoped_release nogil;
        const ic_image_t *compare = reference_image.get();
        if (align_) {
            compare = vz_align_next(align_, current_image.get(), kImageChannel, &shift_);
            aligned = compare != nullptr;
        }
        level = noise_estimate(noise_, current_image.get(), compare, count_);
    }
    current_image.reset();
    reference_image.reset();
    if (align_) {
        if (log.count() == 0) {
            if (aligned) ++aligned_frames_;
        } else {
            // The estimator did not take the frame: nor may the aligner, or
            // the next frame would be compared with a shift of this one.
            DeferredReleases deferred;
            vz_align_reset(align_);
            shift_ = vz_shift_t{};
        }
    }

    if (log.count() == 0) {
        reference_ = wrapped ? current.span() : Span{};
        if (had_reference) smoothed_ = true;
    }
    if (!has_reference()) reference_ = Span{};

    const std::string context =
        "frame is " + size_text(current.width, current.height) + ", blocks are " +
        size_text(pxo_align(param_.block_size), param_.block_size) + " (width x height)";
    log.raise_if_any(context.c_str());
    return level;
}

int32_t Estimator::level_q24() const {
    Busy busy(*this);
    return noise_get_level(noise_);
}

int32_t Estimator::level_ulp() const {
    Busy busy(*this);
    return watch_int(noise_, kWatchLevelUlp);
}

py::array_t<uint16_t> Estimator::histogram() const {
    Busy busy(*this);
    const py::ssize_t bins = py::ssize_t{1} << param_.hist_bits;
    py::array_t<uint16_t> out(bins);
    uint16_t *dst = out.mutable_data();
    if (!smoothed_) {
        std::memset(dst, 0, sizeof *dst * static_cast<size_t>(bins));
        return out;
    }
    const WatchBuffer smooth = watch_buffer(noise_, kWatchSmooth);
    if (smooth.count != bins) throw std::runtime_error("unexpected histogram length");
    std::memcpy(dst, smooth.data, sizeof *dst * static_cast<size_t>(bins));
    return out;
}

py::object Estimator::debug_image() const {
    Busy busy(*this);
    const ic_image_t *image = watch_image(noise_, kWatchDebugUpdate);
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

py::object Estimator::frame_shape() const {
    Busy busy(*this);
    const ic_image_t *reference = watch_image(noise_, kWatchImage);
    if (!reference) return py::none();
    return py::make_tuple(ic_image_get_height(reference), ic_image_get_width(reference));
}

} // namespace vzpy
