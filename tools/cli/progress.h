/* SPDX-License-Identifier: BSD-2-Clause */
/* A progress bar on stderr, shown only when stderr is a terminal: files
 * done, frames measured and the time left. */
#ifndef VZ_CLI_PROGRESS_H
#define VZ_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <vector>

namespace vz::cli {

class Progress {
public:
    explicit Progress(size_t files);
    ~Progress();

    /* File i has measured frames of about expected (0: unknown). */
    void frames(size_t file, int64_t frames, int64_t expected);
    void file_done(size_t file);
    /* Clears the line. */
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    struct File {
        int64_t frames = 0, expected = 0;
        bool done = false;
    };
    void show();

    bool enabled_;
    std::vector<File> files_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

} // namespace vz::cli

#endif
