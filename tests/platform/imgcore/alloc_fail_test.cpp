// SPDX-License-Identifier: BSD-2-Clause
/* Running out of memory: every allocation of every call may fail, and the
 * call must then fail cleanly and leave its arguments as they were.
 *
 * This program replaces malloc (glibc only) with one that can be told to
 * fail every allocation after the next n. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image_test_util.h"
#include "imgcore.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Selects the real tests below; without it a single skipped test takes their place. The sanitizers
// are excluded because they bring their own malloc.
#define VZ_CAN_FAIL_MALLOC 1

// The allocator inside glibc. The replacement has to call it by this name, as calling malloc would
// recurse.
extern "C" void *__libc_malloc(size_t size);

namespace {
std::atomic<int> g_allowed{-1}; /* -1: never fail */
}

// Takes one unit from g_allowed per allocation and returns null once it is 0, where it stays: with
// 2 allowed, the count goes 2, 1, 0 and the third and later calls fail. A negative count skips the
// loop. If another thread changes the count first, the exchange reloads left and the check is
// repeated, so no unit is spent twice.
extern "C" void *malloc(size_t size) {
    int left = g_allowed.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return nullptr;
        if (g_allowed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    return __libc_malloc(size);
}
#endif

namespace {

#ifdef VZ_CAN_FAIL_MALLOC
/* Runs call with n = 0, 1, ... allocations allowed until it succeeds; returns
 * how many runs failed. check(ok) is called after every run. */
int until_success(const std::function<bool()> &call, const std::function<void(bool)> &check) {
    // Run n fails at allocation n + 1, so each run gets one step further. As n starts at 0, its
    // value at the first success is also the number of failed runs. The limit of 64 stops a call
    // that never succeeds.
    for (int n = 0; n < 64; n++) {
        g_allowed = n;
        const bool ok = call();
        // The limit is lifted before check runs, because the checks allocate memory themselves.
        g_allowed = -1;
        check(ok);
        if (ok) return n;
    }
    ADD_FAILURE() << "never succeeded";
    // Callers that expect more than 0 failures fail on this value too.
    return -1;
}

TEST(OutOfMemory, Create) {
    ImagePtr img;
    const int failed = until_success(
        [&] {
            img.reset(ic_image_create(1, 2, 7, IC_TYPE_U8, 33, 9, 0));
            return img != nullptr;
        },
        [&](bool ok) {
            if (ok) {
                EXPECT_EQ(ic_image_get_channels(img.get()), 3);
            }
        });
    // A result of 0 would mean that the call succeeded with no allocation allowed, so no failure
    // had been tried at all.
    EXPECT_GT(failed, 0);
}

TEST(OutOfMemory, WrapLeavesTheBufferWithTheCaller) {
    const uint8_t buf[16] = {};
    int released = 0;
    ImagePtr img;
    until_success(
        [&] {
            // The lambda captures nothing so that it can be passed as a plain function pointer;
            // the counter reaches it through the user pointer.
            img.reset(ic_image_wrap_u8(
                buf, 4, 4, 4, [](void *p) { ++*static_cast<int *>(p); }, &released));
            return img != nullptr;
        },
        [&](bool) { EXPECT_EQ(released, 0); });
    img.reset();
    EXPECT_EQ(released, 1);
}

TEST(OutOfMemory, Copy) {
    ImagePtr src = make_pattern_u8(5, 5);
    ImagePtr copy;
    const int failed = until_success(
        [&] {
            copy.reset(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
            return copy != nullptr;
        },
        [](bool) {});
    EXPECT_GT(failed, 0);
    EXPECT_EQ(channel_bytes(copy.get(), 0), channel_bytes(src.get(), 0));
}

/* Writes to shared pixels need a copy; when it cannot be made, both images
 * keep sharing their unchanged pixels. */
TEST(OutOfMemory, WritesToSharedPixels) {
    const int32_t v = 65536;
    struct Case {
        const char *what;
        std::function<bool(ic_image_t *)> write;
    };
    const Case cases[] = {
        {"write access",
         [](ic_image_t *i) { return ic_image_write_pixels_c(i, 0, nullptr) != nullptr; }},
        {"set pixel",
         [&](ic_image_t *i) {
             const int32_t r = ic_image_set_pixel_c(i, 0, 1, 1, v);
             EXPECT_TRUE(r == IC_OK || r == IC_ENOMEM);
             return r == IC_OK;
         }},
        {"logic",
         [](ic_image_t *i) {
             const int32_t r = ic_logic_single(i, 0, IC_LOGIC_SET);
             EXPECT_TRUE(r == IC_OK || r == IC_ENOMEM);
             return r == IC_OK;
         }},
        {"pixop",
         [&](ic_image_t *i) {
             const int32_t r = ic_pixop_single(i, 0, IC_PIXOP_ADD, &v);
             EXPECT_TRUE(r == IC_OK || r == IC_ENOMEM);
             return r == IC_OK;
         }},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        // Each operation gets a fresh pair, since a successful write ends the sharing and a later
        // write would need no copy.
        ImagePtr src = make_pattern_u8(6, 4);
        ImagePtr copy(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
        const std::vector<uint8_t> before = channel_bytes(src.get(), 0);
        const int failed = until_success([&] { return t.write(copy.get()); },
                                         [&](bool ok) {
                                             // The source must keep its pixels in every run, also
                                             // in the successful one that changes the copy.
                                             EXPECT_EQ(channel_bytes(src.get(), 0), before);
                                             if (!ok) {
                                                 EXPECT_EQ(channel_bytes(copy.get(), 0), before);
                                             }
                                         });
        // At least one failed run shows that the write did allocate, so the pixels really were
        // shared.
        EXPECT_GT(failed, 0);
    }
}

TEST(OutOfMemory, WatchRegister) {
    // The registry is global; the counts of 0 and 1 expected below hold only if it starts empty.
    ASSERT_EQ(ic_watch_count(), 0);
    int32_t v = 0;
    const int failed = until_success(
        [&] {
            const int32_t r = ic_watch_register(&v, IC_WATCH_INT, 4, 0, 0, 1, 1, "f", "v");
            EXPECT_TRUE(r == IC_OK || r == IC_ENOMEM);
            return r == IC_OK;
        },
        [&](bool ok) { EXPECT_EQ(ic_watch_count(), ok ? 1 : 0); });
    EXPECT_GT(failed, 0);
    // Removes the entry before v goes out of scope, as the registry was given its address.
    EXPECT_EQ(ic_watch_unregister(&v), IC_OK);
}

#else

TEST(OutOfMemory, NeedsReplaceableMalloc) {
    GTEST_SKIP() << "malloc cannot be replaced here";
}

#endif

} // namespace
