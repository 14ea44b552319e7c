// SPDX-License-Identifier: BSD-2-Clause
/*
 * Writes the summary of a made-up folder of N files, for the browser test
 * and the report benchmark:  report_fixture N OUT.jsonl
 */
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char **argv) {
    if (argc != 3 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: report_fixture N OUT.jsonl\n");
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    for (const vz::test::FixtureRun &run : vz::test::fixture_folder(std::atoi(argv[1])))
        out << vz::test::fixture_line(run);
    out.close();
    if (!out) {
        std::fprintf(stderr, "report_fixture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
