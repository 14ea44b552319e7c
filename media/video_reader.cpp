#include "video_reader.h"

#include "failure.h"
#include "inputs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace vz::media {
namespace {

using Clock = std::chrono::steady_clock;

/* Same-size conversion: no filtering, exact rounding, the same result on
 * every machine. */
constexpr int kScalerFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT;

/* Demuxers whose packets tile the file, one complete frame each. */
bool frames_tile_the_file(const AVInputFormat *format) {
    return std::strcmp(format->name, "yuv4mpegpipe") == 0 ||
           std::strcmp(format->name, "rawvideo") == 0;
}

std::string frames_text(int64_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

bool parse_positive(const std::string &text, int max, int *value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > max) return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

void parse_size(const std::string &text, const std::string &option, int max, int *width,
                int *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos || !parse_positive(text.substr(0, x), max, width) ||
        !parse_positive(text.substr(x + 1), max, height))
        throw UsageFailure(option + ": '" + text + "' is not a size WxH with both sides in 1.." +
                           std::to_string(max));
}

RawFormat parse_raw_format(const std::string &text, const std::string &option) {
    constexpr int kMaxSide = 65535;
    RawFormat raw;
    const size_t colon = text.find(':');
    parse_size(text.substr(0, colon), option, kMaxSide, &raw.width, &raw.height);
    if (colon != std::string::npos) {
        raw.pix_fmt = text.substr(colon + 1);
        if (av_get_pix_fmt(raw.pix_fmt.c_str()) == AV_PIX_FMT_NONE)
            throw UsageFailure(option + ": unknown pixel format '" + raw.pix_fmt +
                               "' (FFmpeg's names: gray, yuv420p, nv12, rgb24, ...)");
    }
    return raw;
}

VideoReader::VideoReader(const std::string &path, const std::optional<RawFormat> &raw,
                         bool tolerate_errors)
    : path_(path == "-" ? "standard input" : printable_name(path)), packet_(make_packet()), frame_(make_frame()),
      tolerate_errors_(tolerate_errors) {
    const AVInputFormat *format = nullptr;
    AVDictionary *options = nullptr;
    if (raw) {
        format = av_find_input_format("rawvideo");
        if (!format) throw RuntimeFailure("FFmpeg has no rawvideo demuxer");
        const std::string size = std::to_string(raw->width) + "x" + std::to_string(raw->height);
        av_dict_set(&options, "video_size", size.c_str(), 0);
        av_dict_set(&options, "pixel_format", raw->pix_fmt.c_str(), 0);
        if (!raw->rate.empty()) av_dict_set(&options, "framerate", raw->rate.c_str(), 0);
    }
    const std::string url = path == "-" ? "pipe:0" : path;
    AVFormatContext *context = nullptr;
    int error = avformat_open_input(&context, url.c_str(), format, &options);
    av_dict_free(&options);
    if (error < 0) throw RuntimeFailure(path_ + ": cannot open: " + av_failure_reason(error));
    input_.reset(context);

    error = avformat_find_stream_info(context, nullptr);
    if (error < 0) fail("cannot read the stream information", error);
    const AVCodec *decoder = nullptr;
    stream_ = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND || (stream_ >= 0 && !decoder)) {
        for (unsigned i = 0; i < context->nb_streams; i++) {
            const AVCodecParameters *par = context->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO)
                throw RuntimeFailure(path_ + ": FFmpeg has no decoder for its " +
                                     avcodec_get_name(par->codec_id) + " video");
        }
    }
    if (stream_ < 0 || !decoder) throw RuntimeFailure(path_ + ": no video stream");
    const AVStream *stream = context->streams[stream_];
    for (unsigned i = 0; i < context->nb_streams; i++)
        if (static_cast<int>(i) != stream_) context->streams[i]->discard = AVDISCARD_ALL;

    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_) throw std::bad_alloc();
    error = avcodec_parameters_to_context(codec_.get(), stream->codecpar);
    if (error < 0) fail("cannot set up the decoder", error);
    codec_->thread_count = 0; /* as many as the machine has */
    /* Frame threads hold back a frame per thread before the first comes
     * out: on a pipe, which may be live, the records would lag the input
     * by that many frames. Slices keep each frame's record as prompt as
     * its data; the pictures are the same either way. */
    if (!context->pb || !(context->pb->seekable & AVIO_SEEKABLE_NORMAL))
        codec_->thread_type = FF_THREAD_SLICE;
    codec_->err_recognition |= AV_EF_CRCCHECK;
    codec_->pkt_timebase = stream->time_base;
    error = avcodec_open2(codec_.get(), decoder, nullptr);
    if (error < 0) fail("cannot open the decoder", error);
    coding_ = CodingTracker(stream->codecpar->codec_id);

    /* The frame count the container announces, for the progress line only:
     * its own count, or the stream's duration, or the file's when the
     * stream is alone in it. It is a hint, not a promise (an edit list, for
     * one, shows fewer frames than the track holds), so damage is judged by
     * what the demuxer and the decoder report, never by this count. */
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const bool has_rate = rate.num > 0 && rate.den > 0;
    if (stream->nb_frames > 0) {
        expected_frames_ = stream->nb_frames;
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && has_rate) {
        expected_frames_ = std::llround(static_cast<double>(stream->duration) *
                                        av_q2d(stream->time_base) * av_q2d(rate));
    } else if (context->duration > 0 && has_rate) {
        expected_frames_ =
            std::llround(static_cast<double>(context->duration) / AV_TIME_BASE * av_q2d(rate));
    }
    /* Damage met while probing: the decoder meets it again, but what the
     * demuxer drops is gone by then, so it is reported at the end. */
    probe_error_ = take_av_error();
    if (!probe_error_.empty() && tolerate_errors_) damaged("damaged data", probe_error_);
}

void VideoReader::damaged(const std::string &what, const std::string &cause) {
    if (!tolerate_errors_) fail(what + (cause.empty() ? "" : ": " + cause), 0);
    if (damage_.first.empty()) damage_.first = cause.empty() ? what : cause;
    pending_damage_ = true;
}

void VideoReader::check_log() {
    const std::string error = take_av_error();
    if (!error.empty()) damaged("damaged data after " + frames_text(frames_read_), error);
}

VideoReader::~VideoReader() = default;

bool VideoReader::duration(double *seconds) const {
    const AVStream *stream = input_->streams[stream_];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        *seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        return true;
    }
    if (input_->duration > 0) {
        *seconds = static_cast<double>(input_->duration) / AV_TIME_BASE;
        return true;
    }
    return false;
}

double VideoReader::frame_rate() const {
    const AVStream *stream = input_->streams[stream_];
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
}

double VideoReader::start_time() const {
    const AVStream *stream = input_->streams[stream_];
    return stream->start_time != AV_NOPTS_VALUE
               ? static_cast<double>(stream->start_time) * av_q2d(stream->time_base)
               : 0.0;
}

bool VideoReader::seek(double seconds) {
    const AVStream *stream = input_->streams[stream_];
    if (!input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    const int64_t ts = std::llround((seconds + start_time()) / av_q2d(stream->time_base));
    if (av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec_.get());
    coding_.reset();
    /* What the demuxer logged while probing is behind us. */
    take_av_error();
    draining_ = false;
    finished_ = false;
    last_packet_end_ = -1;
    return true;
}

void VideoReader::fail(const std::string &what, int error) const {
    std::string message = path_ + ": " + what;
    if (error < 0) message += ": " + av_failure_reason(error);
    throw RuntimeFailure(message);
}

std::string VideoReader::description() const {
    const AVCodecParameters *par = input_->streams[stream_]->codecpar;
    return std::string(input_->iformat->name) + ", " + avcodec_get_name(par->codec_id) + ", " +
           std::to_string(par->width) + "x" + std::to_string(par->height) + " " +
           pix_fmt_name(static_cast<AVPixelFormat>(par->format));
}

bool VideoReader::read(Picture *picture) {
    if (finished_) return false;
    const auto start = Clock::now();
    const bool got = decode_next(frame_.get());
    if (got) {
        *picture = to_picture(frame_.get());
        av_frame_unref(frame_.get());
        frames_read_++;
    } else {
        finished_ = true;
    }
    decode_seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    if (!got) check_complete();
    return got;
}

bool VideoReader::receive(AVFrame *frame) {
    const int error = avcodec_receive_frame(codec_.get(), frame);
    if (error == AVERROR(EAGAIN)) return false;
    if (error == AVERROR_EOF) {
        draining_ = true;
        return false;
    }
    if (error < 0) fail("decoding failed after " + frames_text(frames_read_), error);
    check_log();
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags)
        damaged("damaged frame after " + frames_text(frames_read_), "");
    /* With tolerate_errors the frame is measured as FFmpeg concealed it. */
    if (pending_damage_) damage_.frames++;
    damaged_frame_ = pending_damage_;
    pending_damage_ = false;
    return true;
}

bool VideoReader::decode_next(AVFrame *frame) {
    const AVInputFormat *format = input_->iformat;
    for (;;) {
        if (receive(frame)) return true;
        if (draining_) return false;
        int error = av_read_frame(input_.get(), packet_.get());
        check_log();
        if (error == AVERROR_EOF) {
            error = avcodec_send_packet(codec_.get(), nullptr);
            if (error < 0 && error != AVERROR_EOF)
                fail("decoding failed after " + frames_text(frames_read_), error);
            continue;
        }
        if (error < 0) fail("reading failed after " + frames_text(frames_read_), error);
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_.get());
            continue;
        }
        if (frames_tile_the_file(format)) {
            if (packet_size_ == 0) packet_size_ = packet_->size;
            if (packet_->size < packet_size_) {
                const int got = packet_->size;
                av_packet_unref(packet_.get());
                damaged("truncated: the frame after " + frames_text(frames_read_) + " has only " +
                            std::to_string(got) + " of its " + std::to_string(packet_size_) +
                            " bytes",
                        "");
                damage_.packets_dropped++;
                continue;
            }
            if (packet_->pos >= 0) last_packet_end_ = packet_->pos + packet_->size;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet_.get());
            damaged("damaged data after " + frames_text(frames_read_), "");
            damage_.packets_dropped++;
            continue;
        }
        coding_.sent(codec_.get(), packet_.get());
        error = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (error < 0 && error != AVERROR(EAGAIN))
            fail("decoding failed after " + frames_text(frames_read_), error);
        check_log();
    }
}

void VideoReader::check_complete() {
    /* Met while probing and tolerated, it was counted then. */
    if (!probe_error_.empty() && !tolerate_errors_)
        damaged("damaged data (" + frames_text(frames_read_) + " read)", probe_error_);
    /* The yuv4mpeg demuxer ends quietly at a partial last frame; input that
     * goes on past the last whole frame has been cut short. What the demuxer
     * read counts as well as the file's size, so that a pipe, which has no
     * size, is judged the same as a file. */
    if (!frames_tile_the_file(input_->iformat) || last_packet_end_ < 0 || !input_->pb) return;
    const int64_t end = std::max(avio_tell(input_->pb), avio_size(input_->pb));
    if (end > last_packet_end_)
        damaged("truncated: " + std::to_string(end - last_packet_end_) +
                    " bytes after the last complete frame (" + frames_text(frames_read_) + " read)",
                "");
}

Picture VideoReader::to_picture(const AVFrame *frame) {
    Picture picture;
    picture.index = frames_read_;
    picture.coding = coding_.facts(frame);
    picture.coding.damaged = damaged_frame_;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        picture.pts = static_cast<double>(frame->best_effort_timestamp) *
                      av_q2d(input_->streams[stream_]->time_base);
        picture.has_pts = true;
    }
    const auto format = static_cast<AVPixelFormat>(frame->format);
    PlaneLayout layout;
    if (native_layout(format, &layout)) {
        picture.format = format;
        picture.planes = planes_of(frame, layout);
        return picture;
    }

    const AVPixelFormat target = conversion_target(format);
    if (converted_formats_.insert(frame->format).second) {
        const std::string note = "converting " + pix_fmt_name(format) + " frames to " +
                                 pix_fmt_name(target) + " (8-bit) with libswscale";
        if (note_)
            note_(note);
        else
            std::fprintf(stderr, "vuzudovu: %s\n", note.c_str());
    }
    SwsContext *scaler =
        sws_getCachedContext(scaler_.release(), frame->width, frame->height, format, frame->width,
                             frame->height, target, kScalerFlags, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) fail("cannot convert " + pix_fmt_name(format) + " to " + pix_fmt_name(target), 0);
    FramePtr converted = make_frame();
    converted->format = target;
    converted->width = frame->width;
    converted->height = frame->height;
    int error = av_frame_get_buffer(converted.get(), 0);
    if (error < 0) fail("cannot allocate a frame", error);
    error = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, converted->data,
                      converted->linesize);
    if (error < 0)
        fail("cannot convert " + pix_fmt_name(format) + " to " + pix_fmt_name(target), error);
    native_layout(target, &layout);
    picture.format = target;
    picture.planes = planes_of(converted.get(), layout);
    return picture;
}

} // namespace vz::media
