// SPDX-License-Identifier: BSD-2-Clause
#include "seams.h"

#include <cstdlib>

#include "diag.h"
#include "pxops.h"

namespace seam {

// Forwards intercepted allocation, image and random calls to the real functions, with one shared
// State deciding what is counted, recorded or made to fail. A test sets its switches there, runs
// the code, then reads the live set or the recorded calls. The wrappers consult the state as each
// call arrives, so switches may change between calls. Nothing locks it, so calls must not overlap
// between threads.
State &state() {
    static State s;
    return s;
}

void reset() {
    // Assigns over the one object, so references from state() stay valid. Blocks still in live are
    // forgotten, not freed.
    state() = State();
}

std::vector<Call> calls_named(const std::string &name) {
    std::vector<Call> out;
    for (const Call &c : state().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

namespace {

void record(const char *name, const void *image, std::vector<int64_t> args = {}) {
    // Only the address of the image is kept, so an entry can outlast its image: compare it, do not
    // dereference it.
    if (state().record) state().calls.push_back({name, image, std::move(args)});
}

// True when this allocation is to fail.
bool next_alloc_fails() {
    State &s = state();
    if (!s.armed) return false;
    // The counter moves before the comparison: with fail_alloc_at 3, the third call fails and the
    // fourth succeeds again. At 0 nothing matches, as the first value compared is 1.
    return ++s.alloc_calls == s.fail_alloc_at;
}

void track(void *p) {
    if (state().armed && p) state().live.insert(p);
}

void untrack(void *p) {
    // Does not depend on armed, so a block made while armed and freed after disarming still leaves
    // the set. Unknown and null pointers change nothing.
    state().live.erase(p);
}

} // namespace
} // namespace seam

extern "C" {

void *__real_malloc(size_t size);
void __real_free(void *p);
void *__real_pxo_malloc(size_t size, int32_t flags);
void __real_pxo_free(void *p);
int32_t __real_pxo_align(int32_t n);
long __real_random(void);
ic_image_t *__real_ic_image_copy(const ic_image_t *image, int32_t lod, int32_t flags);
ic_image_t *__real_ic_image_create(int32_t xpos, int32_t ypos, int32_t mask, int32_t type,
                                   int32_t w, int32_t h, int32_t lod);
void __real_ic_image_delete(ic_image_t *image);
int32_t __real_ic_image_get_lod(const ic_image_t *image);
int32_t __real_ic_image_get_xpos(const ic_image_t *image);
int32_t __real_ic_image_get_ypos(const ic_image_t *image);
int32_t __real_ic_image_get_width(const ic_image_t *image);
int32_t __real_ic_image_get_height(const ic_image_t *image);
int32_t __real_ic_logic_single(ic_image_t *image, int32_t channel, int32_t op);
int32_t __real_ic_pixop_single(ic_image_t *image, int32_t channel, int32_t op, const int32_t *v);
int32_t __real_ic_image_set_pixel_c(ic_image_t *image, int32_t channel, int32_t x, int32_t y,
                                    int32_t v);
int32_t __real_diag_backtrace_stderr(void);

void *__wrap_malloc(size_t size) {
    if (seam::next_alloc_fails()) return nullptr;
    void *p = __real_malloc(size);
    seam::track(p);
    return p;
}

// The compiler may turn malloc + memset(0) into calloc.
void *__real_calloc(size_t n, size_t size);
void *__wrap_calloc(size_t n, size_t size) {
    if (seam::next_alloc_fails()) return nullptr;
    void *p = __real_calloc(n, size);
    seam::track(p);
    return p;
}

void __wrap_free(void *p) {
    // Comes before the real free, after which the pointer value may no longer be used and the
    // address may be handed out again.
    seam::untrack(p);
    __real_free(p);
}

void *__wrap_pxo_malloc(size_t size, int32_t flags) {
    if (seam::next_alloc_fails()) return nullptr;
    void *p = __real_pxo_malloc(size, flags);
    seam::track(p);
    return p;
}

void __wrap_pxo_free(void *p) {
    seam::untrack(p);
    __real_pxo_free(p);
}

int32_t __wrap_pxo_align(int32_t n) {
    return seam::state().align ? seam::state().align : __real_pxo_align(n);
}

long __wrap_random(void) {
    seam::State &s = seam::state();
    // Once the list is used up the real generator takes over. A new list needs random_next back at
    // 0, or its first values are skipped.
    if (s.random_next < s.random_values.size()) return s.random_values[s.random_next++];
    return __real_random();
}

ic_image_t *__wrap_ic_image_copy(const ic_image_t *image, int32_t lod, int32_t flags) {
    seam::State &s = seam::state();
    // Recorded before the failure check, so a copy made to fail still shows up in calls.
    seam::record("copy", image, {lod, flags});
    if (++s.copy_calls == s.fail_copy_at) return nullptr;
    return __real_ic_image_copy(image, lod, flags);
}

ic_image_t *__wrap_ic_image_create(int32_t xpos, int32_t ypos, int32_t mask, int32_t type,
                                   int32_t w, int32_t h, int32_t lod) {
    seam::State &s = seam::state();
    seam::record("create", nullptr, {xpos, ypos, mask, type, w, h, lod});
    if (++s.create_calls == s.fail_create_at) return nullptr;
    ic_image_t *image = __real_ic_image_create(xpos, ypos, mask, type, w, h, lod);
    // The entry was pushed with a null image because none existed yet. A creation made to fail
    // returns earlier and keeps the null.
    if (s.record) s.calls.back().image = image;
    return image;
}

void __wrap_ic_image_delete(ic_image_t *image) {
    seam::record("delete", image);
    __real_ic_image_delete(image);
}

#define SEAM_GETTER(prop)                                                                          \
    int32_t __wrap_ic_image_get_##prop(const ic_image_t *image) {                                  \
        seam::record(#prop, image);                                                                \
        return __real_ic_image_get_##prop(image);                                                  \
    }
SEAM_GETTER(lod)
SEAM_GETTER(xpos)
SEAM_GETTER(ypos)
SEAM_GETTER(width)
SEAM_GETTER(height)
#undef SEAM_GETTER

int32_t __wrap_ic_logic_single(ic_image_t *image, int32_t channel, int32_t op) {
    seam::record("logic", image, {channel, op});
    return __real_ic_logic_single(image, channel, op);
}

int32_t __wrap_ic_pixop_single(ic_image_t *image, int32_t channel, int32_t op, const int32_t *v) {
    // Only the first value behind v is recorded; a null v is logged as -1.
    seam::record("pixop", image, {channel, op, v ? *v : -1});
    return __real_ic_pixop_single(image, channel, op, v);
}

int32_t __wrap_ic_image_set_pixel_c(ic_image_t *image, int32_t channel, int32_t x, int32_t y,
                                    int32_t v) {
    seam::record("set_pixel", image, {channel, x, y, v});
    return __real_ic_image_set_pixel_c(image, channel, x, y, v);
}

int32_t __wrap_diag_backtrace_stderr(void) {
    // Does not go on to the real function, so no backtrace is printed.
    seam::record("backtrace", nullptr);
    return 0;
}

} // extern "C"
