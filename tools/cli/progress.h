/* A progress line on stderr, shown only while the length of the input is
 * known and stderr is a terminal. */
#ifndef VZ_CLI_PROGRESS_H
#define VZ_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace vz::cli {

class Progress {
public:
    explicit Progress(int64_t expected_frames);
    ~Progress();

    void update(int64_t frames);
    /* Clears the line. */
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    int64_t expected_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

} // namespace vz::cli

#endif
