// SPDX-License-Identifier: BSD-2-Clause
// Creation, deletion and level query, with the debug-watch entries.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "estimator.h"
#include "params.h"
#include "pxops.h"
#include "report.h"

namespace {

enum class watch_count { single, bins, ring };

struct watch_member {
    size_t offset;
    int32_t type;
    int32_t elem_size; // 0: the member's own size (single values, images)
    watch_count count;
    const char *name;
};

#define NOISE_MEMBER(path) offsetof(noise_t, path)

// The members shown by the debug watch, in registration order.
const watch_member kWatchMembers[] = {
    {NOISE_MEMBER(param.hist_bits), IC_WATCH_INT, 0, watch_count::single, "noise->param.hist_bits"},
    {NOISE_MEMBER(param.hist_fill), IC_WATCH_INT, 0, watch_count::single, "noise->param.hist_fill"},
    {NOISE_MEMBER(param.block_size), IC_WATCH_INT, 0, watch_count::single,
     "noise->param.block_size"},
    {NOISE_MEMBER(param.sat_margin), IC_WATCH_INT, 0, watch_count::single,
     "noise->param.sat_margin"},
    {NOISE_MEMBER(param.min_level), IC_WATCH_Q24, 0, watch_count::single, "noise->param.min_level"},
    {NOISE_MEMBER(param.max_level), IC_WATCH_Q24, 0, watch_count::single, "noise->param.max_level"},
    {NOISE_MEMBER(param.max_tries), IC_WATCH_Q24, 0, watch_count::single, "noise->param.max_tries"},
    {NOISE_MEMBER(param.smooth_win), IC_WATCH_Q24, 0, watch_count::single,
     "noise->param.smooth_win"},
    {NOISE_MEMBER(param.peak_height), IC_WATCH_Q24, 0, watch_count::single,
     "noise->param.peak_height"},
    {NOISE_MEMBER(image), IC_WATCH_IMAGE, 0, watch_count::single, "noise->image"},
    {NOISE_MEMBER(level), IC_WATCH_Q24, 0, watch_count::single, "noise->level"},
    {NOISE_MEMBER(level_ulp), IC_WATCH_Q16, 0, watch_count::single, "noise->level_ulp"},
    {NOISE_MEMBER(hist.sample), IC_WATCH_BUFFER, sizeof(uint16_t), watch_count::bins,
     "noise->hist.sample"},
    {NOISE_MEMBER(hist.smooth), IC_WATCH_BUFFER, sizeof(uint16_t), watch_count::bins,
     "noise->hist.smooth"},
    {NOISE_MEMBER(block.width), IC_WATCH_INT, 0, watch_count::single, "noise->block.width"},
    {NOISE_MEMBER(sample.buf), IC_WATCH_BUFFER, sizeof(uint8_t), watch_count::ring,
     "noise->sample.buf"},
    {NOISE_MEMBER(debug.update), IC_WATCH_IMAGE, 0, watch_count::single, "noise->debug.update"},
};

// Sizes of the members registered with their own size.
static_assert(sizeof(noise_t::level) == 4 && sizeof(noise_param_t) == 36, "32-bit members");

void *member_address(noise_t *noise, const watch_member &m) {
    return reinterpret_cast<char *>(noise) + m.offset;
}

int32_t member_size(const watch_member &m) {
    if (m.elem_size) return m.elem_size;
    // Single values are 32-bit integers; image handles are pointers.
    return m.type == IC_WATCH_IMAGE ? static_cast<int32_t>(sizeof(ic_image_t *)) : 4;
}

int32_t member_count(const noise_t *noise, const watch_member &m) {
    switch (m.count) {
    case watch_count::bins:
        return noise->hist.bins;
    case watch_count::ring:
        return noise->sample.len;
    case watch_count::single:
        break;
    }
    return 0;
}

// A registration fails when the watch runs out of memory, and its result is
// dropped on purpose: the estimator never reads the watch, and neither
// does any front-end for its data. The stream layer looks entries up only
// for its debug output (stream/debug.cpp), which then shows nothing, so an
// estimator measures the same whether or not its entries made it in.
void register_watch(noise_t *noise) {
    for (const watch_member &m : kWatchMembers)
        ic_watch_register(member_address(noise, m), m.type, member_size(m), member_count(noise, m),
                          0, 1, __LINE__, __FILE__, m.name);
}

void unregister_watch(noise_t *noise) {
    for (const watch_member &m : kWatchMembers) ic_watch_unregister(member_address(noise, m));
}

void store_constants(noise_t *noise, const vz::derived_consts &d) {
    noise->hist.bins = d.hist_bins;
    noise->hist.win = d.hist_win;
    noise->sample.len = d.sample_len;
    noise->block.width = d.block_width;
    noise->block.sum_min = d.sum_min;
    noise->block.sum_max = d.sum_max;
    noise->block.diff_max = d.diff_max;
    noise->block.area_inv = d.area_inv;
    noise->block.var_scale = d.var_scale;
    noise->block.log_scale = d.log_scale;
    noise->block.dither = d.dither;
}

constexpr uint32_t kMaxChannel = 2;

// Reports the failed allocation and releases what was made; returns null.
noise_t *fail_allocation(noise_t *noise) {
    NOISE_REPORT(vz::kFnCreate, vz::kMsgNoMemory);
    noise_delete(noise);
    return nullptr;
}

} // namespace

extern "C" NOISE_API noise_t *noise_create(int32_t channel, const noise_param_t *param) {
    if (static_cast<uint32_t>(channel) > kMaxChannel) {
        NOISE_REPORT(vz::kFnCreate, vz::kMsgInvalidChannel);
        return nullptr;
    }
    const noise_param_t &p = param ? *param : vz::kDefaultParams;
    vz::derived_consts d;
    if (!vz::derive_constants(p, p.block_size > 0 ? pxo_align(p.block_size) : 0, &d)) {
        NOISE_REPORT(vz::kFnCreate, vz::kMsgInvalidParameters);
        return nullptr;
    }

    auto *noise = static_cast<noise_t *>(std::malloc(sizeof(noise_t)));
    if (!noise) return fail_allocation(nullptr);
    std::memset(noise, 0, sizeof *noise);

    const size_t area = static_cast<size_t>(d.block_width) * static_cast<size_t>(p.block_size);
    const size_t hist_bytes = sizeof(uint16_t) * static_cast<size_t>(d.hist_bins);
    const size_t ring_bytes = static_cast<size_t>(d.sample_len);
    noise->block.buf = static_cast<uint8_t *>(pxo_malloc(area, 0));
    if (!noise->block.buf) return fail_allocation(noise);
    noise->hist.sample = static_cast<uint16_t *>(std::malloc(hist_bytes));
    noise->hist.smooth = static_cast<uint16_t *>(std::malloc(hist_bytes));
    if (!noise->hist.sample || !noise->hist.smooth) return fail_allocation(noise);
    noise->sample.buf = static_cast<uint8_t *>(std::malloc(ring_bytes));
    if (!noise->sample.buf) return fail_allocation(noise);

    // Every ring entry starts in bin 0, and the histogram says so.
    std::memset(noise->hist.sample, 0, hist_bytes);
    std::memset(noise->sample.buf, 0, ring_bytes);
    noise->hist.sample[0] = static_cast<uint16_t>(d.sample_len);

    noise->param = p;
    noise->channel = channel;
    store_constants(noise, d);
    register_watch(noise);
    return noise;
}

extern "C" NOISE_API void noise_delete(noise_t *noise) {
    if (!noise) return;
    unregister_watch(noise);
    ic_image_delete(noise->image);
    ic_image_delete(noise->debug.update);
    pxo_free(noise->block.buf);
    std::free(noise->block.list);
    std::free(noise->hist.sample);
    std::free(noise->hist.smooth);
    std::free(noise->sample.buf);
    std::free(noise);
}

extern "C" NOISE_API int32_t noise_get_level(const noise_t *noise) {
    return noise ? noise->level : 0;
}
