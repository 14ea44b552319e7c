/* Small helpers around FFmpeg's C API: owning pointers and error texts. */
#ifndef VZ_MEDIA_AV_UTIL_H
#define VZ_MEDIA_AV_UTIL_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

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
 * take_av_error() (and printed too when verbose), others are printed only
 * when verbose. Safe to call from FFmpeg's threads. */
void capture_av_log(bool verbose);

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
