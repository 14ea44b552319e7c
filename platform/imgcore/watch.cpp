// SPDX-License-Identifier: BSD-2-Clause
/*
 * The debug watch: a registry of variables of running code, keyed by
 * address and kept in registration order. One mutex guards it; entries live
 * in one array from malloc that is grown by doubling and released when the
 * last entry goes.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "imgcore.h"

extern "C" {
volatile uint8_t ic_watch_debug = 0;
}

namespace {

constexpr int32_t kFirstCapacity = 32;

// Not recursive: a thread that already holds it must not enter another function here that locks
// it.
std::mutex g_lock;
// The first g_count of g_capacity slots are live; the pointer is null exactly when g_capacity is
// 0.
ic_watch_entry_t *g_entries = nullptr; /* guarded by g_lock */
int32_t g_count = 0;
int32_t g_capacity = 0;

/* Index of the entry for address, or -1. Caller holds g_lock. */
int32_t index_of(const void *address) {
    for (int32_t i = 0; i < g_count; i++)
        if (g_entries[i].address == address) return i;
    return -1;
}

/* Room for one more entry. Caller holds g_lock. */
bool reserve_one() {
    if (g_count < g_capacity) return true;
    // Tested before doubling, since the doubled capacity would overflow int32_t.
    if (g_capacity > INT32_MAX / 2) return false;
    const int32_t capacity = g_capacity ? 2 * g_capacity : kFirstCapacity;
    const uint64_t bytes = uint64_t(uint32_t(capacity)) * sizeof(ic_watch_entry_t);
    if (bytes > SIZE_MAX) return false;
    // The old array stays in place until the new one exists, so a failed allocation leaves the
    // registry as it was.
    auto *grown = static_cast<ic_watch_entry_t *>(std::malloc(size_t(bytes)));
    if (!grown) return false;
    if (g_count) std::memcpy(grown, g_entries, size_t(g_count) * sizeof(ic_watch_entry_t));
    std::free(g_entries);
    g_entries = grown;
    g_capacity = capacity;
    return true;
}

/* Copies src into dst of n bytes, cut to fit, always terminated. */
void copy_text(char *dst, size_t n, const char *src) {
    // A null src gives an empty string. n must be at least 1, or n - 1 wraps around.
    size_t len = src ? std::strlen(src) : 0;
    if (len > n - 1) len = n - 1;
    if (len) std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// Compared as integers because < on pointers into unrelated objects has no specified result.
uintptr_t address_value(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

extern "C" {

int32_t ic_watch_register(void *address, int32_t type, int32_t size, int32_t count,
                          int32_t reserved, int32_t flag, int32_t line, const char *file,
                          const char *name) {
    (void)reserved;
    if (!address || !name) return IC_EINVAL;
    ic_watch_entry_t e;
    std::memset(&e, 0, sizeof e);
    e.address = address;
    e.type = type;
    e.size = size;
    e.count = count;
    e.flag = flag;
    e.line = line;
    copy_text(e.file, sizeof e.file, file);
    copy_text(e.name, sizeof e.name, name);

    // The entry is built before locking, so the lock covers only the search and the store.
    std::lock_guard<std::mutex> hold(g_lock);
    const int32_t i = index_of(address);
    if (i >= 0) {
        // Registering a known address again replaces its entry in place, keeping its position and
        // needing no memory.
        g_entries[i] = e;
        return IC_OK;
    }
    if (!reserve_one()) return IC_ENOMEM;
    g_entries[g_count++] = e;
    return IC_OK;
}

int32_t ic_watch_unregister(void *address) {
    std::lock_guard<std::mutex> hold(g_lock);
    const int32_t i = address ? index_of(address) : -1;
    if (i < 0) return IC_EINVAL;
    // Closing the gap by shifting, not by moving the last entry in, preserves registration order.
    std::memmove(&g_entries[i], &g_entries[i + 1],
                 size_t(g_count - i - 1) * sizeof(ic_watch_entry_t));
    if (--g_count == 0) {
        std::free(g_entries);
        g_entries = nullptr;
        g_capacity = 0;
    }
    return IC_OK;
}

int32_t ic_watch_count(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_count;
}

int32_t ic_watch_foreach(ic_watch_visit_fn fn, void *user) {
    if (!fn) return 0;
    // Held during the callbacks, so fn must not call ic_watch functions; the entry pointer it gets
    // may go stale once the registry changes.
    std::lock_guard<std::mutex> hold(g_lock);
    int32_t visited = 0;
    while (visited < g_count)
        if (fn(&g_entries[visited++], user)) break;
    // The entry that stopped the walk is counted: stopping at the third returns 3.
    return visited;
}

int32_t ic_watch_find(const char *name, const void *base, ic_watch_entry_t *out) {
    if (!name) return IC_EINVAL;
    std::lock_guard<std::mutex> hold(g_lock);
    const ic_watch_entry_t *best = nullptr;
    for (int32_t i = 0; i < g_count; i++) {
        const ic_watch_entry_t &e = g_entries[i];
        if (std::strcmp(e.name, name) != 0) continue;
        // Without a base the earliest registered match wins. Otherwise it is the lowest address
        // not below base: for base 0x1000 and matches at 0x0f00, 0x1040 and 0x1010, the last.
        if (!base) {
            best = &e;
            break;
        }
        if (address_value(e.address) >= address_value(base) &&
            (!best || address_value(e.address) < address_value(best->address)))
            best = &e;
    }
    if (!best) return IC_EINVAL;
    // Copied under the lock, so the caller's entry outlives later changes; a null out only tests
    // for existence.
    if (out) *out = *best;
    return IC_OK;
}

int32_t ic_watch_lookup(const void *address, ic_watch_entry_t *out) {
    std::lock_guard<std::mutex> hold(g_lock);
    const int32_t i = address ? index_of(address) : -1;
    if (i < 0) return IC_EINVAL;
    if (out) *out = g_entries[i];
    return IC_OK;
}

} // extern "C"
