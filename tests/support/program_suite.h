// SPDX-License-Identifier: BSD-2-Clause
// The fixture of the program's test suites: a scratch folder of the suite's
// own, made before its first test and removed after its last, and the
// installed program run in it (VZ_CLI_PROGRAM, which each suite's build
// defines).
#ifndef VZ_TESTS_SUPPORT_PROGRAM_SUITE_H
#define VZ_TESTS_SUPPORT_PROGRAM_SUITE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner.h"

namespace vz::test {

// A fresh folder /tmp/vz-NAME-XXXXXX; empty when it cannot be made.
inline std::filesystem::path make_scratch(const std::string &name) {
    std::string pattern = "/tmp/vz-" + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

class ProgramSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        scratch() = make_scratch(suite ? suite->name() : "suite");
        ASSERT_FALSE(scratch().empty()) << "cannot make a scratch folder in /tmp";
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch(), ignored);
        scratch().clear();
    }

    // The suite's folder (one suite runs at a time in a test program).
    static std::filesystem::path &scratch() {
        static std::filesystem::path dir;
        return dir;
    }
    static std::filesystem::path path(const std::string &name) { return scratch() / name; }

    // The program with args in the scratch folder, standard input from
    // stdin_file (or /dev/null), standard output to stdout_file (or read
    // back into Result::out), files no larger than file_size_limit (0: any).
    static Result run(const std::vector<std::string> &args, const std::string &stdin_file = "",
                      const std::string &stdout_file = "", long file_size_limit = 0) {
        return run_program(VZ_CLI_PROGRAM, args, scratch(), stdin_file, stdout_file,
                           file_size_limit);
    }
};

} // namespace vz::test

#endif
