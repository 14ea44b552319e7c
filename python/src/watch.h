// Members of an estimator read through the platform's debug watch, which
// every estimator registers its record with.
#ifndef VUZUDOVU_PYTHON_WATCH_H
#define VUZUDOVU_PYTHON_WATCH_H

#include <cstdint>

#include "imgcore.h"
#include "noise.h"

namespace vzpy {

// Watch names of the members read here.
constexpr const char *kWatchImage = "noise->image";
constexpr const char *kWatchLevelUlp = "noise->level_ulp";
constexpr const char *kWatchSmooth = "noise->hist.smooth";
constexpr const char *kWatchDebugUpdate = "noise->debug.update";

// The entry `name` of estimator `noise`; RuntimeError when there is none.
ic_watch_entry_t watch_entry(const noise_t *noise, const char *name);

// A 32-bit member's value.
int32_t watch_int(const noise_t *noise, const char *name);

// The image handle held by an image member (null for none).
const ic_image_t *watch_image(const noise_t *noise, const char *name);

// The pointer held by a buffer member and its element count.
struct WatchBuffer {
    const void *data;
    int32_t count;
};
WatchBuffer watch_buffer(const noise_t *noise, const char *name);

} // namespace vzpy

#endif
