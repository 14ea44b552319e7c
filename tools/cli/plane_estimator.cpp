/*
 * Runs one noise estimator over the successive frames of a plane and reads its inner state back
 * through the debug watch. feed() wraps the plane as an image without copying, asks the aligner,
 * if there is one, for a reference, and passes both to the estimator. Failures come back through
 * the log: record_message() stores the text in g_last_record, which the constructor and feed()
 * clear before their calls and read after them. That string is shared by all the estimators.
 */
#include "plane_estimator.h"

#include "diag.h"
#include "errors.h"
#include "imgcore.h"
#include "pxops.h"

#include <memory>
#include <string>

namespace vz::cli {
namespace {

/* Every plane is handed over as a one-channel image. */
constexpr int32_t kChannel = 0;

/* The last record the library logged, taken by the next feed(). */
std::string g_last_record;

void record_message(int32_t severity, const char *, const char *func, int32_t,
                    const char *message) {
    // Lower numbers are more severe, so this keeps errors and worse; a warning must not make
    // feed() throw. Of several records the last one stays.
    if (severity > DIAG_ERROR) return;
    g_last_record = std::string(message ? message : "") + " (" + (func ? func : "?") + ")";
}

struct ImageDeleter {
    void operator()(ic_image_t *image) const { ic_image_delete(image); }
};
using ImagePtr = std::unique_ptr<ic_image_t, ImageDeleter>;

// Called by the image library with the pointer that wrap() gave it; deleting this shared_ptr gives
// up the image's share in the pixels.
void release_owner(void *opaque) {
    delete static_cast<std::shared_ptr<const void> *>(opaque);
}

/* A zero-copy image of a plane that keeps the plane's pixels alive for as
 * long as the estimator holds on to them. */
ImagePtr wrap(const Plane &plane) {
    // The shared_ptr is copied to the heap because the library can carry only a plain pointer.
    // Once the image exists, release_owner() deletes the copy; if none was made, the branch below
    // does.
    auto *owner = new std::shared_ptr<const void>(plane.owner);
    ic_image_t *image =
        ic_image_wrap_u8(plane.data, plane.stride, plane.width, plane.height, release_owner, owner);
    if (!image) {
        delete owner;
        throw RuntimeFailure("cannot wrap a " + std::to_string(plane.width) + "x" +
                             std::to_string(plane.height) + " plane as an image");
    }
    return ImagePtr(image);
}

/* The address the watch registered for member name of estimator noise. */
void *watched(const noise_t *noise, const char *name) {
    ic_watch_entry_t entry;
    // The address is that of the member itself. For a member that is a pointer, callers must
    // therefore cast to a pointer to a pointer and read through it once more.
    if (ic_watch_find(name, noise, &entry) != IC_OK) return nullptr;
    return entry.address;
}

} // namespace

// Install this before the first estimator is made. Without it g_last_record stays empty, and
// feed() would return the level of a failed estimate as if it were good.
void install_diag_reporter() {
    diag_reporter = record_message;
}

PlaneEstimator::PlaneEstimator(const noise_param_t &param, int32_t count, bool align)
    : param_(param), count_(count) {
    g_last_record.clear();
    noise_ = noise_create(kChannel, &param_);
    if (!noise_)
        throw RuntimeFailure("cannot create an estimator: " + (g_last_record.empty()
                                                                   ? std::string("unknown failure")
                                                                   : g_last_record));
    const auto *width = static_cast<const int32_t *>(watched(noise_, "noise->block.width"));
    // Prefers the width the estimator really uses; when the watch does not know it, the width is
    // worked out from the block size.
    block_width_ = width ? *width : pxo_align(param_.block_size);
    if (align) {
        align_ = vz_align_create();
        if (!align_) {
            // A constructor that throws gets no destructor call, so the estimator is deleted by
            // hand.
            noise_delete(noise_);
            throw RuntimeFailure("cannot create a motion aligner: out of memory");
        }
    }
}

PlaneEstimator::~PlaneEstimator() {
    vz_align_delete(align_);
    noise_delete(noise_);
}

int32_t PlaneEstimator::feed(const Plane &plane) {
    ImagePtr image = wrap(plane);
    // Cleared before the aligner runs, so an error logged by either the aligner or the estimator
    // makes this call throw.
    g_last_record.clear();
    /* The aligner keeps its own shared copy of the frame; its reference,
     * when there is one, stays valid until its next call. */
    const ic_image_t *ref =
        align_ ? vz_align_next(align_, image.get(), kChannel, nullptr) : nullptr;
    if (ref) aligned_frames_++;
    const int32_t level = noise_estimate(noise_, image.get(), ref, count_);
    if (!g_last_record.empty()) throw RuntimeFailure("the estimator failed: " + g_last_record);
    return level;
}

std::vector<uint16_t> PlaneEstimator::smoothed_histogram() const {
    ic_watch_entry_t entry;
    if (ic_watch_find("noise->hist.smooth", noise_, &entry) != IC_OK || entry.count <= 0) return {};
    // The watch holds the address of the estimator's pointer to the bins, hence the extra
    // dereference. The bins are copied, so the result does not change with later frames.
    const uint16_t *bins = *static_cast<uint16_t *const *>(entry.address);
    if (!bins) return {};
    return std::vector<uint16_t>(bins, bins + entry.count);
}

double PlaneEstimator::histogram_peak(const std::vector<uint16_t> &histogram) const {
    if (histogram.empty()) return 0.0;
    // Shifts by 8 in two steps to round to nearest: 0.25 is 4194304 in Q24, then 32768, and
    // finally 16384 in Q16.
    const int32_t height = ((param_.peak_height >> 7) + 1) >> 1; /* Q24 to Q16 */
    const int32_t peak =
        noise_hist_peak(histogram.data(), static_cast<int32_t>(histogram.size()), height);
    // The peak comes in 1/256 of a bin, so 384 means 1.5 bins.
    return static_cast<double>(peak) / 256.0;
}

BlockMarks PlaneEstimator::block_marks() const {
    BlockMarks result;
    const auto *slot = static_cast<ic_image_t *const *>(watched(noise_, "noise->debug.update"));
    const ic_image_t *image = slot ? *slot : nullptr;
    int32_t stride = 0;
    const uint8_t *pixels = ic_image_read_pixels_c(image, 0, &stride);
    if (!pixels) return result;
    result.columns = ic_image_get_width(image);
    result.rows = ic_image_get_height(image);
    // The marks are packed without padding, while the image's rows lie stride bytes apart, so the
    // copy goes pixel by pixel with an index for each side.
    result.marks.resize(static_cast<size_t>(result.columns) * result.rows);
    for (int y = 0; y < result.rows; y++)
        for (int x = 0; x < result.columns; x++)
            result.marks[static_cast<size_t>(y) * result.columns + x] =
                pixels[static_cast<std::ptrdiff_t>(y) * stride + x];
    return result;
}

} // namespace vz::cli
