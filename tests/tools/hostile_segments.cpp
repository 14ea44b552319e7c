// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile sampling: --sample over ranges that a clip cannot fill (shorter
 * than one segment, a --duration past its end, a --start at its end), in
 * every container the suite has. Every segment stays inside the clip, a
 * short clip is measured whole from its start, and an empty range fails
 * with the file's name and says why.
 */
#include "hostile.h"

namespace vz::hostile {
namespace {

struct SamplingCase {
    const char *name;
    std::vector<std::string> options;
    int code;
    const char *says;  /* on stderr; "" none */
    size_t records;    /* frames of plane y printed */
    const char *field; /* in the summary line */
    size_t inter;      /* the same of the inter-coded clip (mp4); 0: records */
};

/* The clips hold kFrames (8) frames; count 1 makes a segment of 4 frames
 * read 3 + 4, and that of the inter-coded clip, of one keyframe, read on to
 * its end for a keyframe pair. */
const std::vector<SamplingCase> kSampling = {
    {"a clip shorter than one segment: whole, from its start",
     {"--sample", "2x4"},
     kOk,
     "",
     kFrames,
     "\"sampled\":{\"segments\":1,\"frames\":4}",
     0},
    {"--duration past the end: the segment inside the clip",
     {"--sample", "2x4", "--count", "1", "--duration", "100"},
     kOk,
     "",
     7,
     "\"sampled\":{\"segments\":1,\"frames\":4}",
     kFrames},
    {"--start at the end: refused with the file",
     {"--sample", "2x4", "--start", "0.32"},
     kStopped,
     "the range starts at or after the end",
     0,
     "\"status\":\"failed\"",
     0},
};

TEST_F(Hostile, SamplingStaysInsideTheClip) {
    for (const std::string &container : *containers_)
        for (const SamplingCase &c : kSampling) {
            SCOPED_TRACE(container + ": " + c.name);
            const fs::path out = fresh_outputs();
            const std::string input = in("clip." + container).string();
            std::vector<std::string> args{"estimate", input,       "--format",
                                          "csv",      "--summary", (out / "s.jsonl").string()};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Result r = run(args);
            EXPECT_EQ(r.code, c.code) << r.err;
            if (*c.says) {
                EXPECT_NE(r.err.find(input + ": " + c.says), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
            const size_t records = container == "mp4" && c.inter ? c.inter : c.records;
            EXPECT_EQ(records == 0 ? lines_of(r.out).size() : check_record(r.out), records)
                << r.out;
            /* A stopped run keeps the earlier summary file; what it wrote
             * lies beside it. */
            const fs::path summary = out / (c.code == kStopped ? "s.jsonl.partial" : "s.jsonl");
            EXPECT_NE(slurp(summary).find(c.field), std::string::npos) << slurp(summary);
            if (c.code == kStopped) {
                EXPECT_FALSE(fs::exists(out / "s.jsonl"));
            }
        }
}

} // namespace
} // namespace vz::hostile
