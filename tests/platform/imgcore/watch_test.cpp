// SPDX-License-Identifier: BSD-2-Clause
/* The debug watch registry. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgcore.h"

namespace {

/* Every test starts and ends with an empty registry. */
struct Watch : ::testing::Test {
    // Addresses to remove in TearDown, so that a test which stops at a failed ASSERT does not
    // leave entries for the next one.
    std::vector<void *> registered;

    void SetUp() override { ASSERT_EQ(ic_watch_count(), 0); }
    void TearDown() override {
        // The result is ignored: a test may have removed the address itself, or added it twice.
        for (void *a : registered) ic_watch_unregister(a);
        EXPECT_EQ(ic_watch_count(), 0);
    }
    // Notes the address before registering it, so it is cleaned up whatever the outcome. Tests
    // pass the type, name and, where they matter, line and file; the rest is fixed.
    int32_t add(void *address, int32_t type, const char *name, int32_t line = 1,
                const char *file = "src/watch_test.cpp") {
        registered.push_back(address);
        return ic_watch_register(address, type, 4, 0, 0, 1, line, file, name);
    }
};

// Lists the entries in the order the registry visits them, which the tests below expect to be the
// order of first registration.
std::vector<std::string> names_in_order() {
    std::vector<std::string> out;
    ic_watch_foreach(
        [](const ic_watch_entry_t *e, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(e->name);
            return 0;
        },
        &out);
    return out;
}

TEST_F(Watch, FlagIsOffByDefault) {
    EXPECT_EQ(ic_watch_debug, 0);
}

TEST_F(Watch, RegisterKeepsWhatWasPassed) {
    uint16_t hist[64];
    // Writable arrays rather than literals, so that they can be altered after the call.
    char file[] = "src/noise/lifecycle.cpp";
    char name[] = "noise->hist.sample";
    ASSERT_EQ(ic_watch_register(hist, IC_WATCH_BUFFER, 2, 64, 0, 1, 321, file, name), IC_OK);
    // Registered without add(), so it has to be noted here for TearDown.
    registered.push_back(hist);
    /* The strings were copied. */
    file[0] = 'X';
    name[0] = 'X';
    ic_watch_entry_t e;
    ASSERT_EQ(ic_watch_lookup(hist, &e), IC_OK);
    EXPECT_EQ(e.address, static_cast<void *>(hist));
    EXPECT_EQ(e.type, IC_WATCH_BUFFER);
    EXPECT_EQ(e.size, 2);
    EXPECT_EQ(e.count, 64);
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.line, 321);
    EXPECT_STREQ(e.file, "src/noise/lifecycle.cpp");
    EXPECT_STREQ(e.name, "noise->hist.sample");
    EXPECT_EQ(ic_watch_count(), 1);
    // With no place for the entry, lookup still tells whether the address is known.
    EXPECT_EQ(ic_watch_lookup(hist, nullptr), IC_OK);
}

TEST_F(Watch, InvalidRegistrations) {
    int32_t v = 0;
    // Address and name are required, and a refused call adds nothing. The file is optional: null
    // is stored as an empty string.
    EXPECT_EQ(ic_watch_register(nullptr, IC_WATCH_INT, 4, 0, 0, 1, 1, "f", "n"), IC_EINVAL);
    EXPECT_EQ(ic_watch_register(&v, IC_WATCH_INT, 4, 0, 0, 1, 1, "f", nullptr), IC_EINVAL);
    EXPECT_EQ(ic_watch_count(), 0);
    ASSERT_EQ(add(&v, IC_WATCH_INT, "v", 1, nullptr), IC_OK);
    ic_watch_entry_t e;
    ASSERT_EQ(ic_watch_lookup(&v, &e), IC_OK);
    EXPECT_STREQ(e.file, "");
}

TEST_F(Watch, LongStringsAreCut) {
    int32_t v = 0;
    const std::string file(400, 'f'), name(300, 'n');
    ASSERT_EQ(add(&v, IC_WATCH_INT, name.c_str(), 1, file.c_str()), IC_OK);
    ic_watch_entry_t e;
    ASSERT_EQ(ic_watch_lookup(&v, &e), IC_OK);
    // One byte of each array is left for the terminator, so the longest stored string is one
    // shorter than the array.
    EXPECT_EQ(std::string(e.file), file.substr(0, sizeof e.file - 1));
    EXPECT_EQ(std::string(e.name), name.substr(0, sizeof e.name - 1));
}

// The address is the key: registering b again changes its entry and keeps both the count and its
// place between a and c. The old name must no longer be found.
TEST_F(Watch, ReregistrationReplacesInPlace) {
    int32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(add(&a, IC_WATCH_INT, "a"), IC_OK);
    ASSERT_EQ(add(&b, IC_WATCH_Q24, "b"), IC_OK);
    ASSERT_EQ(add(&c, IC_WATCH_Q16, "c"), IC_OK);
    ASSERT_EQ(add(&b, IC_WATCH_IMAGE, "b2", 77), IC_OK);
    EXPECT_EQ(ic_watch_count(), 3);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"a", "b2", "c"}));
    ic_watch_entry_t e;
    ASSERT_EQ(ic_watch_lookup(&b, &e), IC_OK);
    EXPECT_EQ(e.type, IC_WATCH_IMAGE);
    EXPECT_EQ(e.line, 77);
    EXPECT_EQ(ic_watch_find("b", nullptr, nullptr), IC_EINVAL) << "old name gone";
}

// Removes entries from different places in turn: second of four, then the last, the first and
// finally the sole remaining one, checking the order or count of what is left.
TEST_F(Watch, Unregister) {
    int32_t vars[4] = {};
    const char *names[] = {"w", "x", "y", "z"};
    for (int i = 0; i < 4; i++) ASSERT_EQ(add(&vars[i], IC_WATCH_INT, names[i]), IC_OK);
    int32_t stranger = 0;
    EXPECT_EQ(ic_watch_unregister(&stranger), IC_EINVAL);
    EXPECT_EQ(ic_watch_unregister(nullptr), IC_EINVAL);
    EXPECT_EQ(ic_watch_count(), 4);

    EXPECT_EQ(ic_watch_unregister(&vars[1]), IC_OK);
    // A second removal of the same address is reported as an error and not ignored.
    EXPECT_EQ(ic_watch_unregister(&vars[1]), IC_EINVAL) << "only once";
    EXPECT_EQ(ic_watch_lookup(&vars[1], nullptr), IC_EINVAL);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"w", "y", "z"}));
    EXPECT_EQ(ic_watch_unregister(&vars[3]), IC_OK);
    EXPECT_EQ(ic_watch_unregister(&vars[0]), IC_OK);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(ic_watch_unregister(&vars[2]), IC_OK);
    EXPECT_EQ(ic_watch_count(), 0);
    /* Usable again once empty. */
    ASSERT_EQ(add(&vars[2], IC_WATCH_INT, "again"), IC_OK);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"again"}));
}

// Enough entries to show that order survives growth, then the removal of every other one: v1, v3,
// v5 and so on must remain in sequence.
TEST_F(Watch, ManyEntriesKeepTheirOrder) {
    static int32_t vars[300];
    std::vector<std::string> expect;
    for (int i = 0; i < 300; i++) {
        expect.push_back("v" + std::to_string(i));
        ASSERT_EQ(add(&vars[i], IC_WATCH_INT, expect.back().c_str()), IC_OK);
    }
    EXPECT_EQ(names_in_order(), expect);
    for (int i = 0; i < 300; i += 2) ASSERT_EQ(ic_watch_unregister(&vars[i]), IC_OK);
    std::vector<std::string> odd;
    for (int i = 1; i < 300; i += 2) odd.push_back(expect[size_t(i)]);
    EXPECT_EQ(names_in_order(), odd);
}

// All five entries share a name, which is allowed because the addresses differ.
TEST_F(Watch, ForeachStopsEarly) {
    int32_t vars[5] = {};
    for (int32_t &v : vars) ASSERT_EQ(add(&v, IC_WATCH_INT, "v"), IC_OK);
    struct Stop {
        int32_t at, seen;
    };
    // 1 and 3 stop midway, 5 stops at the last entry, and 6 is never reached, so that walk ends by
    // itself.
    for (int32_t at : {1, 3, 5, 6}) {
        Stop s{at, 0};
        const int32_t visited = ic_watch_foreach(
            [](const ic_watch_entry_t *, void *user) {
                auto *st = static_cast<Stop *>(user);
                // A nonzero result ends the walk. The entry that caused it is included in the
                // returned count: stopping at the third gives 3.
                return ++st->seen == st->at ? 1 : 0;
            },
            &s);
        const int32_t expect = at < 5 ? at : 5;
        EXPECT_EQ(visited, expect);
        EXPECT_EQ(s.seen, expect);
    }
    // Without a callback nothing is visited, whatever is registered.
    EXPECT_EQ(ic_watch_foreach(nullptr, nullptr), 0);
}

/* Two instances of one record register the same member names; a base
 * address picks the instance. */
struct Record {
    int32_t level;
    int32_t width;
};

TEST_F(Watch, FindByNameFromABase) {
    // An array, so the addresses rise in a known order: level then width of each record, record
    // after record.
    Record recs[3];
    /* Register out of address order so that "first" and "lowest" differ. */
    for (int i : {1, 2, 0}) {
        ASSERT_EQ(add(&recs[i].level, IC_WATCH_Q24, "rec->level"), IC_OK);
        ASSERT_EQ(add(&recs[i].width, IC_WATCH_INT, "rec->width"), IC_OK);
    }
    ic_watch_entry_t e;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // A base selects the lowest matching address at or above it. For record 0 all three levels
        // qualify, and its own must win although it was registered last.
        ASSERT_EQ(ic_watch_find("rec->level", &recs[i], &e), IC_OK);
        EXPECT_EQ(e.address, &recs[i].level);
        ASSERT_EQ(ic_watch_find("rec->width", &recs[i], &e), IC_OK);
        EXPECT_EQ(e.address, &recs[i].width);
        EXPECT_EQ(e.type, IC_WATCH_INT);
    }
    ASSERT_EQ(ic_watch_find("rec->level", nullptr, &e), IC_OK);
    // With no base the order of registration decides, and record 1 was registered first.
    EXPECT_EQ(e.address, &recs[1].level) << "first registered";
    // The width of the last record lies above all three levels, so no match is left.
    EXPECT_EQ(ic_watch_find("rec->level", &recs[2].width, &e), IC_EINVAL) << "none above";
    EXPECT_EQ(ic_watch_find("rec->depth", nullptr, &e), IC_EINVAL);
    EXPECT_EQ(ic_watch_find("rec->", nullptr, &e), IC_EINVAL) << "whole names only";
    EXPECT_EQ(ic_watch_find(nullptr, nullptr, &e), IC_EINVAL);
    // The entry pointer is optional here too.
    EXPECT_EQ(ic_watch_find("rec->width", &recs[0], nullptr), IC_OK);
}

// Unknown and null addresses give the same error, here with an empty registry.
TEST_F(Watch, LookupUnknown) {
    int32_t v = 0;
    ic_watch_entry_t e;
    EXPECT_EQ(ic_watch_lookup(&v, &e), IC_EINVAL);
    EXPECT_EQ(ic_watch_lookup(nullptr, &e), IC_EINVAL);
}

} // namespace
