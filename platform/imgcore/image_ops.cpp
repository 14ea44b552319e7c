// SPDX-License-Identifier: BSD-2-Clause
/*
 * Pixel writes and whole-channel operations. Values are Q16 fractions of a
 * type's full scale; they become pixel levels by rounding half up.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image_internal.h"
#include "imgcore.h"

namespace {

constexpr int32_t kQ16One = 65536;
constexpr int32_t kQ16Half = 32768;
constexpr int kQ16Bits = 16;

constexpr uint32_t kMaxU8 = 0xff;
constexpr uint32_t kMaxU16 = 0xffff;

uint32_t type_max(int32_t type) {
    return type == IC_TYPE_U16 ? kMaxU16 : kMaxU8;
}

/* round(v * max / 65536) for a Q16 fraction v, clamped to 0..max. */
uint32_t q16_to_level(int32_t v, uint32_t max) {
    if (v <= 0) return 0;
    if (v >= kQ16One) return max;
    return static_cast<uint32_t>((uint64_t(uint32_t(v)) * max + kQ16Half) >> kQ16Bits);
}

uint32_t load(const uint8_t *p, int32_t type) {
    if (type == IC_TYPE_U8) return *p;
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(uint8_t *p, int32_t type, uint32_t v) {
    if (type == IC_TYPE_U8) {
        *p = static_cast<uint8_t>(v);
        return;
    }
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, sizeof w);
}

/* The new value of pixel p under a pixel operation with operand v. */
uint32_t apply_pixop(int32_t op, int32_t v, uint32_t p, uint32_t max) {
    if (op == IC_PIXOP_MUL) {
        if (v <= 0) return 0;
        const uint64_t r = (uint64_t{p} * uint32_t(v) + kQ16Half) >> kQ16Bits;
        return r > max ? max : static_cast<uint32_t>(r);
    }
    /* ADD and FADE: a signed step of whole levels. The operand is clamped
     * first so that negating it cannot overflow. */
    const int32_t clamped = v < -kQ16One ? -kQ16One : v > kQ16One ? kQ16One : v;
    int64_t step = q16_to_level(clamped < 0 ? -clamped : clamped, max);
    if ((clamped < 0) != (op == IC_PIXOP_FADE)) step = -step;
    const int64_t r = int64_t{p} + step;
    return r < 0 ? 0 : r > int64_t{max} ? max : static_cast<uint32_t>(r);
}

bool valid_pixop(int32_t op) {
    return op == IC_PIXOP_ADD || op == IC_PIXOP_FADE || op == IC_PIXOP_MUL;
}

bool valid_logic(int32_t op) {
    return op == IC_LOGIC_CLEAR || op == IC_LOGIC_SET || op == IC_LOGIC_NOT;
}

} // namespace

extern "C" {

int32_t ic_image_set_pixel_c(ic_image_t *image, int32_t channel, int32_t x, int32_t y,
                             int32_t value) {
    const vz_ic::Channel *ch = vz_ic::channel_of(image, channel);
    if (!ch || x < 0 || y < 0 || x >= image->width || y >= image->height) return IC_EINVAL;
    uint8_t *row = vz_ic::own_pixels(image, channel, true);
    if (!row) return IC_ENOMEM;
    row += size_t(y) * size_t(ch->stride);
    const int32_t bpp = vz_ic::bytes_per_pixel(ch->type);
    store(row + size_t(x) * size_t(bpp), ch->type, q16_to_level(value, type_max(ch->type)));
    return IC_OK;
}

int32_t ic_logic_single(ic_image_t *image, int32_t channel, int32_t op) {
    const vz_ic::Channel *ch = vz_ic::channel_of(image, channel);
    if (!ch || !valid_logic(op)) return IC_EINVAL;
    /* CLEAR and SET overwrite everything: shared pixels need no copying. */
    uint8_t *p = vz_ic::own_pixels(image, channel, op == IC_LOGIC_NOT);
    if (!p) return IC_ENOMEM;
    /* Bytewise is exact for both types: the maximum is all ones, and
     * inverting every byte inverts every 16-bit pixel. */
    const size_t row = size_t(image->width) * size_t(vz_ic::bytes_per_pixel(ch->type));
    for (int32_t y = 0; y < image->height; y++, p += ch->stride) {
        if (op == IC_LOGIC_NOT) {
            for (size_t i = 0; i < row; i++) p[i] = static_cast<uint8_t>(~p[i]);
        } else {
            std::memset(p, op == IC_LOGIC_SET ? 0xff : 0, row);
        }
    }
    return IC_OK;
}

int32_t ic_pixop_single(ic_image_t *image, int32_t channel, int32_t op, const int32_t *operand) {
    const vz_ic::Channel *ch = vz_ic::channel_of(image, channel);
    if (!ch || !operand || !valid_pixop(op)) return IC_EINVAL;
    const int32_t v = *operand;
    uint8_t *p = vz_ic::own_pixels(image, channel, true);
    if (!p) return IC_ENOMEM;
    const uint32_t max = type_max(ch->type);
    const int32_t w = image->width;

    if (ch->type == IC_TYPE_U8) {
        uint8_t lut[kMaxU8 + 1];
        for (uint32_t i = 0; i <= kMaxU8; i++)
            lut[i] = static_cast<uint8_t>(apply_pixop(op, v, i, max));
        for (int32_t y = 0; y < image->height; y++, p += ch->stride)
            for (int32_t x = 0; x < w; x++) p[x] = lut[p[x]];
        return IC_OK;
    }
    for (int32_t y = 0; y < image->height; y++, p += ch->stride) {
        for (int32_t x = 0; x < w; x++) {
            uint8_t *q = p + 2 * size_t(x);
            store(q, ch->type, apply_pixop(op, v, load(q, ch->type), max));
        }
    }
    return IC_OK;
}

} // extern "C"
