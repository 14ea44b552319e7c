// SPDX-License-Identifier: BSD-2-Clause
/* Image creation, copies, wrapping, geometry, null handling and
 * copy-on-write sharing. */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "imgcore.h"

/* "More than memory" below asks malloc for far too much: sanitizer builds
 * must let malloc return null as the C library does. */
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    // ASan's runtime looks this function up by its unmangled name at startup, which is why it has
    // C linkage and default visibility. Nothing here calls it, so "used" keeps it from being
    // dropped.
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// One set of creation arguments and its outcome. Mask and type are plain integers so that a row
// can hold values no constant names, such as type 7 or mask -1.
struct CreateCase {
    const char *what;
    int32_t mask, type, width, height;
    int32_t channels; /* 0: creation must fail */
};

// In the rows that succeed, the channel count is the position of the highest mask bit plus one:
// mask 2 is binary 10 and gives two channels, mask 4 gives three although bits 0 and 1 are clear.
// Zero sizes are valid, negative ones are not. The 16-bit "row too long" width is 1073741824
// pixels, which at 2 bytes each is 2147483648, one more than INT32_MAX. The last row has
// acceptable dimensions but would need 2^60 bytes.
const CreateCase kCreateCases[] = {
    {"one channel", 1, IC_TYPE_U8, 5, 3, 1},
    {"mask 2 gives two", 2, IC_TYPE_U8, 5, 3, 2},
    {"mask 3", 3, IC_TYPE_U8, 5, 3, 2},
    {"mask 4 gives three", 4, IC_TYPE_U16, 5, 3, 3},
    {"mask 7", 7, IC_TYPE_U8, 160, 120, 3},
    {"16 bits", 1, IC_TYPE_U16, 17, 2, 1},
    {"empty width", 7, IC_TYPE_U8, 0, 4, 3},
    {"empty height", 1, IC_TYPE_U8, 4, 0, 1},
    {"empty", 1, IC_TYPE_U16, 0, 0, 1},
    {"no channel", 0, IC_TYPE_U8, 4, 4, 0},
    {"bit 3", 8, IC_TYPE_U8, 4, 4, 0},
    {"bits above", 0xf, IC_TYPE_U8, 4, 4, 0},
    {"negative mask", -1, IC_TYPE_U8, 4, 4, 0},
    {"type none", 1, IC_TYPE_NONE, 4, 4, 0},
    {"type 4", 1, 4, 4, 4, 0},
    {"type 7", 1, 7, 4, 4, 0},
    {"negative width", 1, IC_TYPE_U8, -1, 4, 0},
    {"negative height", 1, IC_TYPE_U8, 4, -1, 0},
    {"row too long for 8 bits", 1, IC_TYPE_U8, INT32_MAX, 1, 0},
    {"row too long for 16 bits", 1, IC_TYPE_U16, INT32_MAX / 2 + 1, 1, 0},
    {"more than memory", 1, IC_TYPE_U8, 1 << 30, 1 << 30, 0},
};

// Rows that must fail end at the null check. The others have their attributes, row layout and
// initial contents checked channel by channel.
TEST(ImageCreate, Table) {
    for (const CreateCase &t : kCreateCases) {
        SCOPED_TRACE(t.what);
        // The handle goes straight into an owner, so leaving an iteration early frees it. Position
        // -3, 9 and level 2 are nonzero so that a field left at zero shows up below.
        ImagePtr img(ic_image_create(-3, 9, t.mask, t.type, t.width, t.height, 2));
        if (!t.channels) {
            EXPECT_EQ(img, nullptr);
            continue;
        }
        // An ASSERT returns from the whole test, so later rows are not run. It is needed because
        // the pixel reads below make no sense without an image.
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(ic_image_get_channels(img.get()), t.channels);
        EXPECT_EQ(ic_image_get_width(img.get()), t.width);
        EXPECT_EQ(ic_image_get_height(img.get()), t.height);
        EXPECT_EQ(ic_image_get_xpos(img.get()), -3);
        EXPECT_EQ(ic_image_get_ypos(img.get()), 9);
        EXPECT_EQ(ic_image_get_lod(img.get()), 2);
        const int32_t bpp = t.type == IC_TYPE_U16 ? 2 : 1;
        // Runs past the image's own channels up to the limit, so that absent channels are checked
        // as well as present ones.
        for (int32_t c = 0; c < IC_MAX_CHANNELS; c++) {
            SCOPED_TRACE(c);
            // Starts at -1 so that the zero expected for an absent channel must have been stored
            // by the call.
            int32_t stride = -1;
            const uint8_t *p = ic_image_read_pixels_c(img.get(), c, &stride);
            if (c >= t.channels) {
                EXPECT_EQ(ic_image_get_type_c(img.get(), c), IC_TYPE_NONE);
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(stride, 0);
                continue;
            }
            EXPECT_EQ(ic_image_get_type_c(img.get(), c), t.type);
            // Holds for the empty images too: a channel that exists has a non-null pointer even
            // when it has no pixels.
            ASSERT_NE(p, nullptr);
            // Stride counts bytes, not pixels. The 17-pixel 16-bit row needs at least 34 bytes,
            // and the next check wants that rounded to a multiple of IC_ROW_ALIGN.
            EXPECT_GE(stride, t.width * bpp);
            EXPECT_EQ(stride % IC_ROW_ALIGN, 0);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % IC_ROW_ALIGN, 0u);
            const std::vector<uint8_t> bytes = channel_bytes(img.get(), c);
            // The expected vector takes its length from the bytes read, so this checks their
            // values and not their number. For an empty image both sides are empty.
            EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0)) << "cleared";
        }
    }
}

// Position and level can be changed after creation; size and channel count must come through
// unchanged.
TEST(ImageGeometry, SetGeometry) {
    ImagePtr img(ic_image_create(0, 0, 1, IC_TYPE_U8, 4, 4, 0));
    EXPECT_EQ(ic_image_set_geometry(img.get(), 12, -8, 5), IC_OK);
    EXPECT_EQ(ic_image_get_xpos(img.get()), 12);
    EXPECT_EQ(ic_image_get_ypos(img.get()), -8);
    EXPECT_EQ(ic_image_get_lod(img.get()), 5);
    EXPECT_EQ(ic_image_get_width(img.get()), 4);
    EXPECT_EQ(ic_image_get_channels(img.get()), 1);
}

TEST(ImageGeometry, MissingChannels) {
    ImagePtr img(ic_image_create(0, 0, 1, IC_TYPE_U8, 4, 4, 0));
    // Full scale for a pixel value: in this file it reads back as 255 from an 8-bit channel and as
    // 65535 from a 16-bit one.
    const int32_t one = 65536;
    // Channels 1 and 2 can exist in other images but not in this one-channel image. The rest are
    // outside the range of every image, and the two extremes would expose index arithmetic done
    // before the range check.
    for (int32_t c : {-1, 1, 2, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(c);
        int32_t stride = -1;
        EXPECT_EQ(ic_image_get_type_c(img.get(), c), IC_TYPE_NONE);
        EXPECT_EQ(ic_image_read_pixels_c(img.get(), c, &stride), nullptr);
        EXPECT_EQ(stride, 0);
        // Set back to -1 because the read above has just stored 0, which would hide a write call
        // that leaves the stride alone.
        stride = -1;
        EXPECT_EQ(ic_image_write_pixels_c(img.get(), c, &stride), nullptr);
        EXPECT_EQ(stride, 0);
        EXPECT_EQ(ic_image_set_pixel_c(img.get(), c, 0, 0, one), IC_EINVAL);
        EXPECT_EQ(ic_logic_single(img.get(), c, IC_LOGIC_SET), IC_EINVAL);
        EXPECT_EQ(ic_pixop_single(img.get(), c, IC_PIXOP_ADD, &one), IC_EINVAL);
    }
    // None of the refused calls may have landed in the one channel that exists: 4 x 4 pixels of
    // one byte, all still zero.
    EXPECT_EQ(channel_bytes(img.get(), 0), std::vector<uint8_t>(16, 0));
    /* A stride pointer is optional. */
    EXPECT_NE(ic_image_read_pixels_c(img.get(), 0, nullptr), nullptr);
    EXPECT_NE(ic_image_write_pixels_c(img.get(), 0, nullptr), nullptr);
}

// Null images give neutral results: zero from the number getters, IC_EINVAL from calls that would
// modify, null from calls that return a pointer. A stride pointer passed along is still set to 0.
TEST(ImageNull, EveryFunction) {
    int32_t stride = -1;
    const int32_t one = 65536;
    const uint8_t byte = 0;
    EXPECT_EQ(ic_image_copy(nullptr, IC_LOD_SOURCE, 0), nullptr);
    EXPECT_EQ(ic_image_copy(nullptr, 0, 0), nullptr);
    // There is no result to check; the test passes this point by not crashing.
    ic_image_delete(nullptr);
    EXPECT_EQ(ic_image_set_geometry(nullptr, 1, 2, 3), IC_EINVAL);
    EXPECT_EQ(ic_image_get_type_c(nullptr, 0), IC_TYPE_NONE);
    EXPECT_EQ(ic_image_get_channels(nullptr), 0);
    EXPECT_EQ(ic_image_get_lod(nullptr), 0);
    EXPECT_EQ(ic_image_get_xpos(nullptr), 0);
    EXPECT_EQ(ic_image_get_ypos(nullptr), 0);
    EXPECT_EQ(ic_image_get_width(nullptr), 0);
    EXPECT_EQ(ic_image_get_height(nullptr), 0);
    EXPECT_EQ(ic_image_read_pixels_c(nullptr, 0, &stride), nullptr);
    EXPECT_EQ(stride, 0);
    stride = -1;
    EXPECT_EQ(ic_image_write_pixels_c(nullptr, 0, &stride), nullptr);
    EXPECT_EQ(stride, 0);
    EXPECT_EQ(ic_image_read_pixels_c(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(ic_image_set_pixel_c(nullptr, 0, 0, 0, one), IC_EINVAL);
    EXPECT_EQ(ic_logic_single(nullptr, 0, IC_LOGIC_CLEAR), IC_EINVAL);
    EXPECT_EQ(ic_pixop_single(nullptr, 0, IC_PIXOP_FADE, &one), IC_EINVAL);
    EXPECT_EQ(ic_image_wrap_u8(nullptr, 4, 4, 4, nullptr, nullptr), nullptr);
    // The temporary owner deletes the image at the end of the statement, while the wrapped byte is
    // still alive. It shows that the null result above came from the pixels and not from the
    // missing release function.
    EXPECT_NE(ImagePtr(ic_image_wrap_u8(&byte, 1, 1, 1, nullptr, nullptr)), nullptr);
}

// A requested level and whether a copy of a level 3 source must succeed with it.
struct CopyLodCase {
    int32_t lod;
    bool ok;
};

TEST(ImageCopy, LevelOfDetailAndFlags) {
    ImagePtr src(ic_image_create(4, -2, 7, IC_TYPE_U16, 6, 5, 3));
    // Marks the last pixel of the last channel, so the byte comparisons below have something other
    // than zeros to match, at the far end of the storage.
    ASSERT_EQ(ic_image_set_pixel_c(src.get(), 2, 5, 4, 65536), IC_OK);
    // A copy never rescales: the request must be the source's own level, 3, or IC_LOD_SOURCE. The
    // neighbours of both accepted values are included to catch a loose comparison.
    const CopyLodCase cases[] = {
        {IC_LOD_SOURCE, true},      {3, true}, {0, false}, {2, false}, {4, false}, {-1, false},
        {IC_LOD_SOURCE + 1, false},
    };
    for (const CopyLodCase &t : cases) {
        SCOPED_TRACE(t.lod);
        ImagePtr copy(ic_image_copy(src.get(), t.lod, 0));
        if (!t.ok) {
            EXPECT_EQ(copy, nullptr);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        // The copy holds the real level, 3, even when it was requested through IC_LOD_SOURCE.
        EXPECT_EQ(ic_image_get_lod(copy.get()), 3);
        EXPECT_EQ(ic_image_get_xpos(copy.get()), 4);
        EXPECT_EQ(ic_image_get_ypos(copy.get()), -2);
        EXPECT_EQ(ic_image_get_width(copy.get()), 6);
        EXPECT_EQ(ic_image_get_height(copy.get()), 5);
        EXPECT_EQ(ic_image_get_channels(copy.get()), 3);
        for (int32_t c = 0; c < 3; c++) {
            EXPECT_EQ(ic_image_get_type_c(copy.get(), c), IC_TYPE_U16);
            EXPECT_EQ(channel_bytes(copy.get(), c), channel_bytes(src.get(), c));
            /* Shared until written. */
            EXPECT_EQ(ic_image_read_pixels_c(copy.get(), c, nullptr),
                      ic_image_read_pixels_c(src.get(), c, nullptr));
        }
        EXPECT_EQ(pixel_at(copy.get(), 2, 5, 4), 65535u);
    }
    // The last argument must be 0; here the level is acceptable, so the 1 alone causes the
    // refusal.
    EXPECT_EQ(ic_image_copy(src.get(), IC_LOD_SOURCE, 1), nullptr);
}

// Passes the pixels along a chain of copies, deleting each image once the next one exists. The
// expected bytes are taken first, as no earlier image is left to compare with at the end.
TEST(ImageCopy, CopiesOutliveTheirSource) {
    ImagePtr src = make_pattern_u8(9, 7);
    const std::vector<uint8_t> expect = channel_bytes(src.get(), 0);
    ImagePtr a(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
    src.reset();
    // Level 0 is accepted because the pattern image was created at level 0 and its copy kept that.
    ImagePtr b(ic_image_copy(a.get(), 0, 0));
    a.reset();
    EXPECT_EQ(channel_bytes(b.get(), 0), expect);
}

/* One way of writing to an image, as callers do. */
struct Writer {
    // Name used in the failure trace, next to the direction of the write.
    const char *what;
    std::function<void(ic_image_t *)> write;
};

// Each writer must change at least one pixel of channel 0, because the tests compare the contents
// before and after. That relies on images at least 4 pixels wide and 2 high whose pixels are
// neither all 0 nor all 255.
const Writer kWriters[] = {
    {"write access",
     [](ic_image_t *img) {
         // A failing ASSERT in here leaves the lambda and not the test that called it; the caller
         // then goes on and reports the lost write.
         int32_t stride = 0;
         uint8_t *p = ic_image_write_pixels_c(img, 0, &stride);
         ASSERT_NE(p, nullptr);
         // Row 1, column 2. Adding one always changes the byte, since 255 wraps to 0.
         p[stride + 2] = static_cast<uint8_t>(p[stride + 2] + 1);
     }},
    {"set pixel",
     [](ic_image_t *img) {
         // Picks an extreme that differs from the present value. In the pattern image pixel (3, 1)
         // is 3 * 7 + 31 + 3 = 55, so 65536 is written and it becomes 255.
         const int32_t v = pixel_at(img, 0, 3, 1) == 255 ? 0 : 65536;
         EXPECT_EQ(ic_image_set_pixel_c(img, 0, 3, 1, v), IC_OK);
     }},
    {"logic not", [](ic_image_t *img) { EXPECT_EQ(ic_logic_single(img, 0, IC_LOGIC_NOT), IC_OK); }},
    {"logic set", [](ic_image_t *img) { EXPECT_EQ(ic_logic_single(img, 0, IC_LOGIC_SET), IC_OK); }},
    {"logic clear",
     [](ic_image_t *img) { EXPECT_EQ(ic_logic_single(img, 0, IC_LOGIC_CLEAR), IC_OK); }},
    {"pixop add",
     [](ic_image_t *img) {
         // A sixteenth of full scale, about 16 steps of an 8-bit pixel, so the sum differs visibly
         // from the original.
         const int32_t v = 4096;
         EXPECT_EQ(ic_pixop_single(img, 0, IC_PIXOP_ADD, &v), IC_OK);
     }},
    {"pixop fade",
     [](ic_image_t *img) {
         const int32_t v = 4096;
         EXPECT_EQ(ic_pixop_single(img, 0, IC_PIXOP_FADE, &v), IC_OK);
     }},
};

// Runs each writer against the source and against the copy, since either holder of shared pixels
// may be the one that writes.
TEST(ImageCopyOnWrite, BothDirections) {
    for (const Writer &w : kWriters) {
        for (bool write_copy : {false, true}) {
            SCOPED_TRACE(std::string(w.what) +
                         (write_copy ? ", copy written" : ", source written"));
            // A fresh pair for each round: the first write ends the sharing, so an old pair would
            // no longer test it.
            ImagePtr src = make_pattern_u8(7, 3);
            ImagePtr copy(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
            const std::vector<uint8_t> before = channel_bytes(src.get(), 0);
            ic_image_t *written = write_copy ? copy.get() : src.get();
            ic_image_t *other = write_copy ? src.get() : copy.get();
            // Noted before the write. Afterwards the unwritten image must still be at this address
            // and the written one must have moved away from it.
            const uint8_t *other_pixels = ic_image_read_pixels_c(other, 0, nullptr);

            w.write(written);
            EXPECT_EQ(channel_bytes(other, 0), before) << "the other image changed";
            EXPECT_NE(channel_bytes(written, 0), before) << "the write was lost";
            EXPECT_EQ(ic_image_read_pixels_c(other, 0, nullptr), other_pixels);
            EXPECT_NE(ic_image_read_pixels_c(written, 0, nullptr), other_pixels);

            /* Both now own their pixels: a second write copies nothing. */
            const std::vector<uint8_t> after = channel_bytes(written, 0);
            w.write(other);
            EXPECT_EQ(channel_bytes(written, 0), after);
        }
    }
}

// Sharing is tracked per channel: a write to channel 1 separates that channel and leaves 0 and 2
// at the same addresses in both images.
TEST(ImageCopyOnWrite, OnlyTheWrittenChannelIsCopied) {
    ImagePtr src(ic_image_create(0, 0, 7, IC_TYPE_U8, 4, 4, 0));
    ImagePtr copy(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
    ASSERT_EQ(ic_image_set_pixel_c(copy.get(), 1, 0, 0, 65536), IC_OK);
    // The source still has its initial zero, so the write went to the copy's own channel.
    EXPECT_EQ(pixel_at(src.get(), 1, 0, 0), 0u);
    EXPECT_EQ(pixel_at(copy.get(), 1, 0, 0), 255u);
    for (int32_t c : {0, 2})
        EXPECT_EQ(ic_image_read_pixels_c(copy.get(), c, nullptr),
                  ic_image_read_pixels_c(src.get(), c, nullptr));
}

// Having been shared once must not force a copy later. When the other holder is gone, write access
// has to return the same pointer and stride as before.
TEST(ImageCopyOnWrite, SoleOwnerWritesInPlace) {
    ImagePtr img = make_pattern_u8(5, 5);
    int32_t s1 = 0, s2 = 0;
    uint8_t *p1 = ic_image_write_pixels_c(img.get(), 0, &s1);
    ImagePtr copy(ic_image_copy(img.get(), IC_LOD_SOURCE, 0));
    copy.reset(); /* shared for a moment, then alone again */
    uint8_t *p2 = ic_image_write_pixels_c(img.get(), 0, &s2);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(s1, s2);
}

/* ---- Wrapped buffers ---- */

void count_release(void *opaque) {
    // The opaque pointer is the int counter handed to the wrap call, so a test can tell one
    // release from none or two.
    ++*static_cast<int *>(opaque);
}

// A flag stands in for the buffer pointer because the buffer is local to the test and cannot be
// named in a type declared out here.
struct WrapArgsCase {
    const char *what;
    bool null_pixels;
    int32_t stride, width, height;
};

// A refused wrap does not take the buffer over: no image comes back and the release function is
// not called, so the caller still has to dispose of the buffer.
TEST(ImageWrap, InvalidArguments) {
    const uint8_t buf[64] = {};
    const WrapArgsCase cases[] = {
        {"null pixels", true, 8, 8, 8},       {"stride below width", false, 7, 8, 1},
        {"negative width", false, 8, -1, 1},  {"negative height", false, 8, 8, -1},
        {"negative stride", false, -8, 8, 1},
    };
    for (const WrapArgsCase &t : cases) {
        SCOPED_TRACE(t.what);
        int released = 0;
        ImagePtr img(ic_image_wrap_u8(t.null_pixels ? nullptr : buf, t.stride, t.width, t.height,
                                      count_release, &released));
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(released, 0);
    }
}

/* A caller's buffer of 6 x 4 pixels in rows of 10 bytes. */
struct WrapFixture : ::testing::Test {
    // Four padding bytes follow each row. Code that confuses stride and width reads wrong pixels
    // from the second row on.
    static constexpr int32_t kW = 6, kH = 4, kStride = 10;
    uint8_t buf[kStride * kH];
    uint8_t original[kStride * kH];
    int released = 0;

    void SetUp() override {
        // The values run from 1 to 39 * 5 + 1 = 196 without wrapping, so all 40 bytes differ and a
        // misplaced read cannot match by chance.
        for (int32_t i = 0; i < kStride * kH; i++) buf[i] = static_cast<uint8_t>(i * 5 + 1);
        std::memcpy(original, buf, sizeof buf);
    }
    // The caller owns the returned image. Each image made here counts its release in the same
    // counter, so tests that wrap repeatedly must reset it.
    ic_image_t *wrap() { return ic_image_wrap_u8(buf, kStride, kW, kH, count_release, &released); }
    // Compares the padding as well as the pixels.
    bool untouched() const { return std::memcmp(buf, original, sizeof buf) == 0; }
};

TEST_F(WrapFixture, ReadsTheBufferInPlace) {
    ImagePtr img(wrap());
    ASSERT_NE(img, nullptr);
    int32_t stride = 0;
    // Same address and the caller's stride of 10: wrapping neither copies nor realigns.
    EXPECT_EQ(ic_image_read_pixels_c(img.get(), 0, &stride), buf);
    EXPECT_EQ(stride, kStride);
    EXPECT_EQ(ic_image_get_type_c(img.get(), 0), IC_TYPE_U8);
    EXPECT_EQ(ic_image_get_channels(img.get()), 1);
    EXPECT_EQ(ic_image_get_width(img.get()), kW);
    EXPECT_EQ(ic_image_get_height(img.get()), kH);
    EXPECT_EQ(ic_image_get_xpos(img.get()), 0);
    EXPECT_EQ(ic_image_get_ypos(img.get()), 0);
    EXPECT_EQ(ic_image_get_lod(img.get()), 0);
    img.reset();
    // The image was the last holder, so deleting it releases the buffer at once.
    EXPECT_EQ(released, 1);
}

/* Orders in which the wrapped image and a copy of it go away. */
TEST_F(WrapFixture, ReleasedOnceWhenTheLastHolderGoes) {
    // The enumerators are the events that can end a holder's use of the buffer: deletion, or a
    // write that moves it to pixels of its own.
    enum Step { kDeleteImage, kDeleteCopy, kWriteImage, kWriteCopy };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<int> released_after; /* count after each step */
    };
    // Traced for "copy written first": the write moves the copy to its own pixels, but the image
    // still holds the buffer, so the count is 0. Deleting the image brings it to 1, and deleting
    // the copy frees private pixels and leaves it at 1. In "both written" the second write is what
    // gives the buffer up, before any deletion.
    const Case cases[] = {
        {"image then copy", {kDeleteImage, kDeleteCopy}, {0, 1}},
        {"copy then image", {kDeleteCopy, kDeleteImage}, {0, 1}},
        {"copy written first", {kWriteCopy, kDeleteImage, kDeleteCopy}, {0, 1, 1}},
        {"image written first", {kWriteImage, kDeleteCopy, kDeleteImage}, {0, 1, 1}},
        {"both written", {kWriteImage, kWriteCopy, kDeleteImage, kDeleteCopy}, {0, 1, 1, 1}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        // The fixture object serves the whole table, so the count has to start over for each case.
        released = 0;
        ImagePtr img(wrap());
        ImagePtr copy(ic_image_copy(img.get(), IC_LOD_SOURCE, 0));
        ASSERT_NE(copy, nullptr);
        for (size_t i = 0; i < t.steps.size(); i++) {
            switch (t.steps[i]) {
            case kDeleteImage:
                img.reset();
                break;
            case kDeleteCopy:
                copy.reset();
                break;
            case kWriteImage:
                // NOT is used because it has to change pixels, so it cannot be satisfied without
                // taking a private copy.
                ASSERT_EQ(ic_logic_single(img.get(), 0, IC_LOGIC_NOT), IC_OK);
                break;
            case kWriteCopy:
                ASSERT_EQ(ic_logic_single(copy.get(), 0, IC_LOGIC_NOT), IC_OK);
                break;
            }
            EXPECT_EQ(released, t.released_after[i]) << "after step " << i;
        }
        // Checked after both images are gone, so it covers the writes and the clean-up.
        EXPECT_TRUE(untouched());
    }
}

// The buffer is passed as const and belongs to the caller. A write must therefore go to new
// storage, even when the image being written is the wrapped one itself.
TEST_F(WrapFixture, WritesNeverReachTheBuffer) {
    for (const Writer &w : kWriters) {
        for (bool through_copy : {false, true}) {
            SCOPED_TRACE(std::string(w.what) + (through_copy ? ", copy" : ", image"));
            released = 0;
            ImagePtr img(wrap());
            ImagePtr copy(ic_image_copy(img.get(), IC_LOD_SOURCE, 0));
            ic_image_t *target = through_copy ? copy.get() : img.get();
            const std::vector<uint8_t> before = channel_bytes(target, 0);
            w.write(target);
            EXPECT_TRUE(untouched());
            EXPECT_NE(channel_bytes(target, 0), before);
            EXPECT_EQ(ic_image_get_width(target), kW);
            EXPECT_EQ(ic_image_get_height(target), kH);
            /* The image that was not written still shows the buffer. */
            ic_image_t *other = through_copy ? img.get() : copy.get();
            // The other image must still point at the buffer itself, not at an equal copy.
            EXPECT_EQ(ic_image_read_pixels_c(other, 0, nullptr), buf);
            img.reset();
            copy.reset();
            // One release whichever image was written: the writer had left the buffer already, and
            // the other gave it up when deleted.
            EXPECT_EQ(released, 1);
        }
    }
}

// Asking for write access is enough to leave the buffer, before any byte is stored. As no copy
// shares it, the release comes during that call and not at deletion. The stride changes from 10 to
// an aligned one, so rows must be moved one by one: pixel (2, 1) has to come from byte 12 of the
// buffer, value 61.
TEST_F(WrapFixture, OwnCopyKeepsPixelsOfPaddedRows) {
    ImagePtr img(wrap());
    int32_t stride = 0;
    ASSERT_NE(ic_image_write_pixels_c(img.get(), 0, &stride), nullptr);
    EXPECT_EQ(stride % IC_ROW_ALIGN, 0);
    EXPECT_EQ(released, 1);
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++)
            EXPECT_EQ(pixel_at(img.get(), 0, x, y), original[y * kStride + x]) << x << "," << y;
}

// Without a release function the last holder must simply let go of the buffer. Writing the copy
// first makes the image the last holder.
TEST_F(WrapFixture, WithoutReleaseFunction) {
    ImagePtr img(ic_image_wrap_u8(buf, kStride, kW, kH, nullptr, nullptr));
    ImagePtr copy(ic_image_copy(img.get(), IC_LOD_SOURCE, 0));
    ASSERT_EQ(ic_logic_single(copy.get(), 0, IC_LOGIC_SET), IC_OK);
    img.reset();
    copy.reset();
    EXPECT_TRUE(untouched());
}

TEST_F(WrapFixture, GeometryCanBeSet) {
    ImagePtr img(wrap());
    EXPECT_EQ(ic_image_set_geometry(img.get(), 64, 32, 1), IC_OK);
    // A wrapped image starts at level 0; after the change a copy must be requested at level 1, and
    // the old level is refused at the end.
    ImagePtr copy(ic_image_copy(img.get(), 1, 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ic_image_get_xpos(copy.get()), 64);
    EXPECT_EQ(ic_image_get_ypos(copy.get()), 32);
    EXPECT_EQ(ic_image_copy(img.get(), 0, 0), nullptr);
}

} // namespace
