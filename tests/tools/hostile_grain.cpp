// SPDX-License-Identifier: BSD-2-Clause
/*
 * Film-grain tables: tables whose entries leave frames between them without
 * grain, or give a frame two entries, refused by `grain --check` with the
 * times at fault; and tables that would be measured on unaligned references
 * refused before any work.
 */
#include "hostile.h"

namespace vz::hostile {
namespace {

/* An entry of no grain that updates its parameters, from start to end. */
std::string entry(const std::string &start, const std::string &end) {
    return "E " + start + " " + end +
           " 1 7 1\n\tp 0 6 0 8 0 1 128 192 256 128 192 256\n\tsY 0\n\tsCb 0\n\tsCr 0\n\tcY\n"
           "\tcCb 0\n\tcCr 0\n";
}

TEST_F(Hostile, GrainTablesWithGapsOrOverlapsAreRefusedWithTheTimes) {
    const fs::path out = fresh_outputs();
    const struct Case {
        const char *name;
        std::string text;
        const char *message; /* a part of it */
    } cases[] = {
        {"a gap of one tick", entry("0", "13346666") + entry("13346667", "26693333"),
         "line 10, field start_time: 13346667: the entry starts after the previous one ends "
         "(13346666), leaving the frames between without grain"},
        {"a gap of a second", entry("0", "10000000") + entry("20000000", "9223372036854775807"),
         "line 10, field start_time: 20000000: the entry starts after the previous one ends "
         "(10000000)"},
        {"a gap before the third", entry("0", "5") + entry("5", "10") + entry("11", "12"),
         "line 18, field start_time: 11: the entry starts after"},
        {"an overlap of one tick", entry("0", "13346670") + entry("13346669", "26693333"),
         "line 10, field start_time: 13346669: the entry starts before the previous one ends "
         "(13346670)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path table = out / "t.tbl";
        std::ofstream(table) << "filmgrn1\n" << c.text;
        const Result r = run({"grain", "--check", table.string()});
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find(table.string() + ": " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Hostile, GrainTablesOfUnalignedReferencesAreRefusedBeforeAnyWork) {
    const std::string clip = in("clip.y4m").string();
    const fs::path out = fresh_outputs();
    const std::string table = (out / "t.tbl").string();
    const std::vector<std::string> cases[] = {
        {"estimate", clip, "--grain-table", table},
        {"estimate", clip, "--no-align", "--plane", "all", "--grain-table", table},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string line;
        for (const std::string &a : args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(args);
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find("--grain-table needs --align"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(names_in(out).empty());
    }
    // grain always aligns: it has no --no-align to give.
    const Result r = run({"grain", clip, "--no-align", "-o", table});
    EXPECT_EQ(r.code, kUsage) << r.err;
    EXPECT_NE(r.err.find("--no-align"), std::string::npos) << r.err;
    EXPECT_TRUE(names_in(out).empty());
}

} // namespace
} // namespace vz::hostile
