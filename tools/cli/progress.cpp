#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace vz::cli {
namespace {

constexpr std::chrono::milliseconds kInterval(200);

} // namespace

Progress::Progress(int64_t expected_frames)
    : enabled_(expected_frames > 0 && isatty(STDERR_FILENO)), expected_(expected_frames),
      start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::update(int64_t frames) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < kInterval) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double percent = 100.0 * static_cast<double>(frames) / static_cast<double>(expected_);
    std::fprintf(stderr, "\rframes %lld of %lld (%.0f%%), %.1f fps\033[K",
                 static_cast<long long>(frames), static_cast<long long>(expected_),
                 percent > 100.0 ? 100.0 : percent,
                 seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0);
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
