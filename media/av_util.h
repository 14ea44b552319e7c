/* SPDX-License-Identifier: BSD-2-Clause */
/* Small helpers around FFmpeg's C API: owning pointers and error texts. */
#ifndef VZ_MEDIA_AV_UTIL_H
#define VZ_MEDIA_AV_UTIL_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vz::media {

/* The text of an FFmpeg error code. */
std::string av_error_text(int error);

struct InputCloser {
    void operator()(AVFormatContext *p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext *p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
    void operator()(AVFrame *p) const { av_frame_free(&p); }
};
struct PacketFreer {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext *p) const { sws_freeContext(p); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

/* New empty frame or packet; throw std::bad_alloc when memory runs out. */
FramePtr make_frame();
PacketPtr make_packet();

/* Routes FFmpeg's log through us: messages of error severity are kept for
 * take_av_error(), or for the DecoderLog of the decoder that logged them
 * (and printed too when verbose), others are printed only when verbose.
 * Each message is named by its source ("h264: ...", "mpegts: ..."). Safe
 * to call from FFmpeg's threads. */
void capture_av_log(bool verbose);

/* What one decoder logs at error severity (and the damage it conceals,
 * which it logs as information), from whichever of its threads
 * decodes: each message with the number of the packet being decoded, the
 * number the reader puts in reordered_opaque before sending the packet
 * (a frame thread takes it with the packet). So a message is tied to its
 * packet however many threads decode and whenever the reader hears of it. */
class DecoderLog {
public:
    struct Entry {
        int64_t packet = -1;
        std::string text;
    };
    /* The decoder's messages come here from now on (before avcodec_open2,
     * so that its threads inherit it). */
    void attach(AVCodecContext *codec) { codec->opaque = this; }
    void add(int64_t packet, std::string text);
    /* The messages since the last call, oldest first. */
    std::vector<Entry> take();

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

/* The first error FFmpeg logged since the last call, or "" when none. */
std::string take_av_error();

/* Why a call failed with error: what FFmpeg logged about it (its own words,
 * "Picture size 0x240 is invalid"), or else the error code's text, which is
 * often generic ("Input/output error"). Takes the logged error. */
std::string av_failure_reason(int error);

/* The name of a pixel format, "none" for an unknown one. */
std::string pix_fmt_name(AVPixelFormat format);

} // namespace vz::media

#endif
