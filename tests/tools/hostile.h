/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The hostile-input suite's fixture: clips of every container the program
 * writes (and H.264 in MP4 where the ffmpeg program can make it), a scratch
 * folder for outputs, and the checks every case shares. Each family of cases
 * lives in a file of its own (test_hostile.cpp, hostile_*.cpp) linked into
 * one program.
 */
#ifndef VZ_TESTS_HOSTILE_H
#define VZ_TESTS_HOSTILE_H

#include <gtest/gtest.h>

#include "program_suite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vz::hostile {

namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

constexpr const char *kProgram = VZ_CLI_PROGRAM;
constexpr int kFrames = 8;
constexpr const char *kSize = "64x48";
constexpr const char *kCsvHeader =
    "frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,confidence,state,restart,error,"
    "sigma_fine,keyframe_sigma,keyframe_partner";
/* Exit statuses the program documents. */
constexpr int kOk = 0, kStopped = 1, kUsage = 2, kWithErrors = 3;

class Hostile : public vz::test::ProgramSuite {
protected:
    static void SetUpTestSuite() {
        ProgramSuite::SetUpTestSuite();
        fs::create_directories(scratch() / "in");
        containers_ = new std::vector<std::string>{"y4m", "mkv", "avi"};
        for (const std::string &container : *containers_) {
            const Result r = run({"synth", "-o", in("clip." + container).string(), "--size", kSize,
                                  "--frames", std::to_string(kFrames)});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        /* H.264 in MP4, the file users have most, when the ffmpeg program
         * can write it. */
        const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
        if (!ffmpeg.empty() &&
            vz::test::run_program(ffmpeg,
                                  {"-v", "error", "-y", "-i", in("clip.y4m").string(), "-c:v",
                                   "libx264", "-bf", "2", in("clip.mp4").string()},
                                  scratch())
                    .code == 0)
            containers_->push_back("mp4");
    }
    static void TearDownTestSuite() {
        delete containers_;
        containers_ = nullptr;
        ProgramSuite::TearDownTestSuite();
    }

    static fs::path in(const std::string &name) { return scratch() / "in" / name; }

    /* A fresh, empty folder for a case's outputs. */
    static fs::path fresh_outputs() {
        const fs::path out = scratch() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        return out;
    }

    /* The containers of the clips damaged: those users have. */
    static inline std::vector<std::string> *containers_ = nullptr;
};

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

/* The record is well formed: the header, then one line per frame, frames
 * numbered from 0 without a gap. Returns the number of frames. */
inline size_t check_record(const std::string &out) {
    const std::vector<std::string> lines = lines_of(out);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return 0;
    EXPECT_EQ(lines[0], kCsvHeader);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + ",", 0), 0u) << lines[i];
    return lines.size() - 1;
}

inline bool is_png(const fs::path &file) {
    return slurp(file).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

/* A small deterministic generator for the mutations. */
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

enum class Cut { truncate, flip, zero, junk, empty };

struct Mutation {
    const char *name;
    Cut cut;
    double at; /* where, as a fraction of the file */
};

inline std::string mutate(std::string bytes, const Mutation &m) {
    const size_t at = static_cast<size_t>(static_cast<double>(bytes.size()) * m.at);
    constexpr size_t kSpan = 64;
    Lcg lcg{static_cast<uint32_t>(at) + 1};
    switch (m.cut) {
    case Cut::truncate:
        return bytes.substr(0, at);
    case Cut::flip:
        for (size_t i = at; i < at + kSpan && i < bytes.size(); i++)
            bytes[i] = static_cast<char>(bytes[i] ^ static_cast<char>(lcg.next() >> 24));
        return bytes;
    case Cut::zero:
        for (size_t i = at; i < at + kSpan * 16 && i < bytes.size(); i++) bytes[i] = '\0';
        return bytes;
    case Cut::junk:
        for (size_t i = 0; i < kSpan * 16; i++) bytes += static_cast<char>(lcg.next() >> 24);
        return bytes;
    case Cut::empty:
        return "";
    }
    return bytes;
}

} // namespace vz::hostile

#endif
