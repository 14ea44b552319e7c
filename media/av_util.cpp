// SPDX-License-Identifier: BSD-2-Clause
#include "av_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace vz::media {
namespace {

constexpr int kLogLineSize = 1024;

std::mutex g_log_mutex;
std::string g_first_error;
bool g_verbose = false;

/* Where a message comes from: the codec of a codec context (whose own name
 * is "NULL" when it belongs to a parser), else the context's name. */
std::string source_of(void *context) {
    if (!context) return "";
    const AVClass *av_class = *static_cast<AVClass **>(context);
    if (!av_class) return "";
    if (av_class == avcodec_get_class()) {
        const auto *codec = static_cast<const AVCodecContext *>(context);
        return codec->codec_id == AV_CODEC_ID_NONE ? "" : avcodec_get_name(codec->codec_id);
    }
    const char *name = av_class->item_name ? av_class->item_name(context) : nullptr;
    return name && std::strcmp(name, "NULL") != 0 ? name : "";
}

/* The DecoderLog of the decoder that logs, or null. */
DecoderLog *decoder_log_of(void *context) {
    if (!context || *static_cast<AVClass **>(context) != avcodec_get_class()) return nullptr;
    const auto *codec = static_cast<const AVCodecContext *>(context);
    if (!codec->opaque || !codec->codec || !av_codec_is_decoder(codec->codec)) return nullptr;
    return static_cast<DecoderLog *>(codec->opaque);
}

/* libavcodec's error resilience says at information severity which frames
 * it concealed damage in; some decoders mark such frames in
 * decode_error_flags too, but not when frame threads decode. */
bool is_concealment(int level, const char *format) {
    return level <= AV_LOG_INFO && std::strncmp(format, "concealing ", 11) == 0;
}

void log_callback(void *context, int level, const char *format, va_list args) {
    DecoderLog *decoder = decoder_log_of(context);
    const bool concealment = decoder && is_concealment(level, format);
    if (level > AV_LOG_ERROR && !g_verbose && !concealment) return;
    if (level > AV_LOG_WARNING && !concealment) return;
    char line[kLogLineSize];
    int print_prefix = 0;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof(line), &print_prefix);
    va_end(copy);
    const std::string source = source_of(context);
    std::string text = source.empty() ? line : source + ": " + line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (decoder && (level <= AV_LOG_ERROR || concealment))
        decoder->add(static_cast<const AVCodecContext *>(context)->reordered_opaque, text);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_verbose && level <= AV_LOG_WARNING) std::fprintf(stderr, "%s\n", text.c_str());
    if (!decoder && level <= AV_LOG_ERROR && g_first_error.empty()) g_first_error = text;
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

void DecoderLog::add(int64_t packet, std::string text) {
    /* A decoder may complain of every packet of a long damaged file: the
     * reader takes them after each call, so a bound only guards against
     * a call that never ends. */
    constexpr size_t kMaxEntries = 4096;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < kMaxEntries) entries_.push_back({packet, std::move(text)});
}

std::vector<DecoderLog::Entry> DecoderLog::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> entries;
    entries.swap(entries_);
    return entries;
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
