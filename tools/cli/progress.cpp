// SPDX-License-Identifier: BSD-2-Clause
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vz::cli {
namespace {

// Keeps the latest frame count of each file and draws their totals as one status line on stderr,
// at most every 200 ms. frames() and file_done() store their news before calling show(), so what
// arrives between two redraws appears in the next. finish() wipes the line, and the destructor
// calls it too.
constexpr std::chrono::milliseconds kInterval(200);
constexpr int kSecondsPerMinute = 60;

} // namespace

Progress::Progress(size_t files)
    : enabled_(isatty(STDERR_FILENO) != 0), files_(files), start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::frames(size_t file, int64_t frames, int64_t expected) {
    // An index past the end is ignored; this also means show() never divides by an empty list's
    // size.
    if (!enabled_ || file >= files_.size()) return;
    files_[file].frames = frames;
    files_[file].expected = expected;
    show();
}

void Progress::file_done(size_t file) {
    if (!enabled_ || file >= files_.size()) return;
    files_[file].done = true;
    show();
}

void Progress::show() {
    const Clock::time_point now = Clock::now();
    if (now - last_ < kInterval) return;
    last_ = now;
    /* The part done: whole files, and of the files running the part of
     * their frames the container announced. */
    int64_t frames = 0, done = 0;
    // A file of unknown length adds nothing until done. One file done and another at 50 of 100
    // frames give 1.5 / 2 = 0.75.
    double part = 0.0;
    for (const File &f : files_) {
        frames += f.frames;
        done += f.done;
        if (f.done)
            part += 1.0;
        else if (f.expected > 0)
            part += std::min(1.0, static_cast<double>(f.frames) / static_cast<double>(f.expected));
    }
    part /= static_cast<double>(files_.size());
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r");
    if (files_.size() > 1)
        std::fprintf(stderr, "files %lld of %zu, ", static_cast<long long>(done), files_.size());
    std::fprintf(stderr, "frames %lld, %.1f fps", static_cast<long long>(frames),
                 seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0);
    if (part > 0.0 && part < 1.0) {
        // Assumes the pace so far: 30 s at 25% leaves 30 * 0.75 / 0.25 = 90 s, shown as 1:30.
        const auto left = static_cast<long long>(seconds * (1.0 - part) / part);
        std::fprintf(stderr, ", %.0f%%, ETA %lld:%02lld", 100.0 * part, left / kSecondsPerMinute,
                     left % kSecondsPerMinute);
    }
    // Erases what a longer earlier line left behind.
    std::fprintf(stderr, "\033[K");
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

} // namespace vz::cli
