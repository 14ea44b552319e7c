// SPDX-License-Identifier: BSD-2-Clause
/* Concurrent use: the watch registry from many threads, and images in
 * different threads sharing one store. Bounded work, no timing. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "image_test_util.h"
#include "imgcore.h"

namespace {

constexpr int kThreads = 8;

// Each thread registers its own addresses under its own name in the one registry they share.
// Whatever the others do meanwhile, a thread must find its own entries complete.
TEST(Threads, WatchRegistry) {
    constexpr int kVars = 48;
    constexpr int kRounds = 40;
    // Static, so the lambda can use it without a capture. Each thread keeps to its own row, which
    // makes all 384 addresses distinct.
    static int32_t vars[kThreads][kVars];
    // Threads just count what goes wrong; the main thread checks the sum after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) {
        pool.emplace_back([t, &failures] {
            const std::string name = "thread" + std::to_string(t);
            for (int r = 0; r < kRounds; r++) {
                for (int i = 0; i < kVars; i++)
                    if (ic_watch_register(&vars[t][i], IC_WATCH_INT, 4, 0, 0, 1, r, "f",
                                          name.c_str()) != IC_OK)
                        failures++;
                /* Replace half, look all up, walk the registry. */
                for (int i = 0; i < kVars; i += 2)
                    ic_watch_register(&vars[t][i], IC_WATCH_Q24, 4, 0, 0, 1, -r, "f", name.c_str());
                // Even indexes were replaced and must now be Q24, odd ones must still be INT. The
                // name check catches an entry mixed up with another thread's.
                for (int i = 0; i < kVars; i++) {
                    ic_watch_entry_t e;
                    if (ic_watch_lookup(&vars[t][i], &e) != IC_OK || e.address != &vars[t][i] ||
                        e.type != (i % 2 ? IC_WATCH_INT : IC_WATCH_Q24) || name != e.name)
                        failures++;
                }
                ic_watch_entry_t first;
                // Searching from the start of the thread's own row must give its first variable.
                if (ic_watch_find(name.c_str(), &vars[t][0], &first) != IC_OK ||
                    first.address != &vars[t][0])
                    failures++;
                // Other threads add and remove entries during the walk, so the total is
                // unpredictable. Counting by name leaves a fixed number: 48, as replacing an entry
                // must not add one.
                int32_t mine = 0;
                struct Ctx {
                    const std::string *name;
                    int32_t *mine;
                } ctx{&name, &mine};
                ic_watch_foreach(
                    [](const ic_watch_entry_t *e, void *user) {
                        auto *c = static_cast<Ctx *>(user);
                        *c->mine += *c->name == e->name;
                        // Zero lets the walk go on to the next entry.
                        return 0;
                    },
                    &ctx);
                if (mine != kVars) failures++;
                // Clears the thread's row, so the next round registers new entries again instead
                // of replacing old ones.
                for (int i = 0; i < kVars; i++)
                    if (ic_watch_unregister(&vars[t][i]) != IC_OK) failures++;
            }
        });
    }
    for (std::thread &th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ic_watch_count(), 0);
}

// A global counter, since the wrap call below passes no opaque pointer. It is atomic because the
// last holder may go away in any thread.
std::atomic<int> g_released{0};
void on_release(void *) {
    g_released++;
}

TEST(Threads, SharedStorage) {
    constexpr int32_t kW = 37, kH = 11;
    constexpr int kRounds = 200;
    std::vector<uint8_t> buf(size_t(kW) * kH);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 13);
    const std::vector<uint8_t> original = buf;

    for (bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "wrapped" : "own");
        g_released = 0;
        // Both branches must be raw pointers, so the pattern image is released from its owner and
        // src takes it over.
        ImagePtr src(wrapped ? ic_image_wrap_u8(buf.data(), kW, kW, kH, on_release, nullptr)
                             : make_pattern_u8(kW, kH).release());
        const std::vector<uint8_t> expect = channel_bytes(src.get(), 0);
        /* Each thread gets its own handle; the store is shared by all. */
        std::vector<ic_image_t *> handles;
        // All handles are made before the first thread starts, so no thread needs src and it can
        // be deleted while they run.
        for (int t = 0; t < kThreads; t++)
            handles.push_back(ic_image_copy(src.get(), IC_LOD_SOURCE, 0));
        std::atomic<int> failures{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; t++) {
            // The references stay valid because the threads are joined inside this scope; t is
            // captured by value since the loop changes it.
            pool.emplace_back([&, t] {
                ImagePtr mine(handles[size_t(t)]);
                for (int r = 0; r < kRounds; r++) {
                    ImagePtr a(ic_image_copy(mine.get(), IC_LOD_SOURCE, 0));
                    ImagePtr b(ic_image_copy(a.get(), IC_LOD_SOURCE, 0));
                    // Writes in about a third of the rounds, with threads taking different turns.
                    // The write must move b to its own pixels and leave a as it was.
                    if (r % 3 == t % 3) ic_logic_single(b.get(), 0, IC_LOGIC_NOT);
                    if (channel_bytes(a.get(), 0) != expect) failures++;
                    // b is declared later and so normally destroyed first; resetting a in odd
                    // rounds reverses that.
                    if (r % 2) a.reset(); /* sometimes the newer copy goes last */
                }
                if (channel_bytes(mine.get(), 0) != expect) failures++;
            });
        }
        /* The source goes away while the threads still use its pixels. */
        src.reset();
        for (std::thread &th : pool) th.join();
        EXPECT_EQ(failures.load(), 0);
        // After the join no holder is left, so the wrapped buffer must have been released exactly
        // once.
        EXPECT_EQ(g_released.load(), wrapped ? 1 : 0);
        EXPECT_EQ(buf, original);
    }
}

} // namespace
