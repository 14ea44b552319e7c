/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Summary lines of made-up runs, written by the stream layer's own summary
 * writer, for the report's tests and benchmark: a folder of files with
 * failures, damaged frames, sampled runs and runs with and without a noise
 * profile, all decided by a few numbers.
 */
#ifndef VZ_TESTS_REPORT_FIXTURE_H
#define VZ_TESTS_REPORT_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

struct FixtureRun {
    std::string file;
    std::string status = "ok"; /* "failed": nothing measured, error says why */
    std::string error;         /* empty: null */
    int frames = 60;           /* records of the run */
    int planes = 3;            /* y only, or y, u and v */
    double sigma = 2.0;        /* of y; u and v have about half */
    int settle_after = 8;      /* records before the estimate settles */
    int aligned_every = 0;     /* every n-th record aligned; 0: none */
    int64_t damaged = 0;
    bool sampled = false; /* 4 segments of a quarter of the frames */
    bool profile = false;
    double duration = 2.4; /* seconds; negative: unknown */
    /* The coding the records say: none (unknown), "lossless", "intra" or
     * "inter". */
    std::string coding;
    bool fine = false;          /* a fine reading on the settled records */
    int keyframe_every = 0;     /* a keyframe pair every n-th record from the n-th; 0: none */
    double keyframe_gain = 1.5; /* the pairs' sigma over the temporal one */
    /* The profile's sigma_pixel: of the fine reading with one, else of the
     * estimator; of keyframe pairs (their bands) when set. */
    bool keyframe_profile = false;
};

/* The summary line of a run, ending in "\n". */
std::string fixture_line(const FixtureRun &run);

/* n runs of a varied folder: every seventh failed, every third with a
 * profile, every fifth sampled, every fourth with damaged frames, their
 * noise rising through the folder; of every four, one says no coding, one
 * is lossless, two inter-coded with keyframe pairs every 15 records (more
 * noise than the temporal reading in one, less in the other), every other
 * with a fine reading. */
std::vector<FixtureRun> fixture_folder(int n);

/* The y sigma of a record of a run: its level with a slow wobble, so a
 * chart has something to show and a test something to compare. */
double fixture_sigma(const FixtureRun &run, int plane, int record);
/* The fine reading and a keyframe pair's sigma of a record. */
double fixture_fine(const FixtureRun &run, int plane, int record);
double fixture_keyframe(const FixtureRun &run, int plane, int record);

} // namespace vz::test

#endif
