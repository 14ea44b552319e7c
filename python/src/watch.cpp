/*
 * Reads members of an estimator by their watch name: watch_entry finds the entry or throws, and
 * the other functions copy the bytes at its address into a typed value.
 */
#include "watch.h"

#include <cstring>
#include <string>

#include <stdexcept>

namespace vzpy {

ic_watch_entry_t watch_entry(const noise_t *noise, const char *name) {
    ic_watch_entry_t entry;
    if (ic_watch_find(name, noise, &entry) != IC_OK)
        throw std::runtime_error(std::string("the estimator has no watch entry ") + name);
    return entry;
}

int32_t watch_int(const noise_t *noise, const char *name) {
    const ic_watch_entry_t entry = watch_entry(noise, name);
    int32_t value;
    // The member's type isn't checked, so the name must belong to a 32-bit integer.
    std::memcpy(&value, entry.address, sizeof value);
    return value;
}

const ic_image_t *watch_image(const noise_t *noise, const char *name) {
    const ic_watch_entry_t entry = watch_entry(noise, name);
    const ic_image_t *image;
    std::memcpy(&image, entry.address, sizeof image);
    return image;
}

WatchBuffer watch_buffer(const noise_t *noise, const char *name) {
    const ic_watch_entry_t entry = watch_entry(noise, name);
    const void *data;
    // Copies the pointer, not the elements it points to.
    std::memcpy(&data, entry.address, sizeof data);
    return {data, entry.count};
}

} // namespace vzpy
