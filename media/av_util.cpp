/*
 * Turns FFmpeg's failures into text and its allocations into owning pointers. Once capture_av_log
 * has installed log_callback, the first error logged from whichever thread waits in g_first_error,
 * under g_log_mutex, until take_av_error empties it; av_failure_reason prefers that text to the
 * error code's own.
 */
#include "av_util.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace vz::media {
namespace {

constexpr int kLogLineSize = 1024;

std::mutex g_log_mutex;
std::string g_first_error;
bool g_verbose = false;

void log_callback(void *context, int level, const char *format, va_list args) {
    if (level > AV_LOG_ERROR && !g_verbose) return;
    // Larger numbers are less severe: even when verbose, nothing below a warning gets past here.
    if (level > AV_LOG_WARNING) return;
    char line[kLogLineSize];
    int print_prefix = g_verbose ? 1 : 0;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof(line), &print_prefix);
    va_end(copy);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_verbose) std::fputs(line, stderr);
    if (level <= AV_LOG_ERROR && g_first_error.empty()) {
        std::string text;
        // Without verbose, print_prefix is 0 and the line lacks its origin, so the name is fetched
        // through the AVClass pointer that FFmpeg contexts hold as their first field.
        if (!g_verbose && context && *static_cast<AVClass **>(context))
            text = std::string((*static_cast<AVClass **>(context))->item_name(context)) + ": ";
        text += line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        g_first_error = text;
    }
}

} // namespace

void capture_av_log(bool verbose) {
    g_verbose = verbose;
    av_log_set_callback(log_callback);
}

std::string take_av_error() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string error;
    error.swap(g_first_error);
    return error;
}

std::string av_failure_reason(int error) {
    std::string logged = take_av_error();
    if (!logged.empty()) return logged;
    // A non-negative code with nothing logged gives an empty reason.
    return error < 0 ? av_error_text(error) : "";
}

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, text, sizeof(text));
    return text;
}

FramePtr make_frame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

PacketPtr make_packet() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

std::string pix_fmt_name(AVPixelFormat format) {
    const char *name = av_get_pix_fmt_name(format);
    return name ? name : "none";
}

} // namespace vz::media
