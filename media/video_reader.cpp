// SPDX-License-Identifier: BSD-2-Clause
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
#include <libavutil/opt.h>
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

/* A codec tag as its four characters where they print ("XVID"), else in hex. */
std::string fourcc_text(uint32_t tag) {
    std::string text = "tag ";
    bool printable = tag != 0;
    for (int i = 0; i < 4; i++) {
        const auto c = static_cast<char>((tag >> (8 * i)) & 0xff);
        printable = printable && c >= 0x20 && c < 0x7f;
        text += c;
    }
    if (printable) return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", tag);
    return std::string("tag ") + hex;
}

std::string frames_text(int64_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

bool parse_positive(const std::string &text, int max, int *value) {
    // Nine digits at most keep strtol from overflowing. The digit loop also refuses signs and
    // spaces, which strtol would accept.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > max) return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

// Splits at the first x, so "1920x1080" gives 1920 and 1080, while "1920x1080x2" fails because its
// second part is not all digits.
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
    // Without a colon, substr takes the whole text as the size and pix_fmt keeps the value
    // RawFormat starts with.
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
            if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (par->codec_id == AV_CODEC_ID_NONE)
                throw RuntimeFailure(path_ + ": the video stream's codec is unknown to FFmpeg (" +
                                     fourcc_text(par->codec_tag) + ")");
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
    /* As many threads as the machine has, one frame each; frame threads
     * give the same pictures as one thread, held back a frame per thread.
     * Two inputs decode on one thread instead. A pipe, which may be live:
     * the records would lag the input by that many frames. Damage that is
     * tolerated: the decoder conceals it, and frame threads conceal it
     * otherwise from run to run (they race for what of the reference is
     * decoded), slice threads otherwise than one thread (they leave
     * concealment out), so only one thread conceals it the same on every
     * machine. */
    const bool live = !context->pb || !(context->pb->seekable & AVIO_SEEKABLE_NORMAL);
    codec_->thread_count = live || tolerate_errors_ ? 1 : 0;
    codec_->err_recognition |= AV_EF_CRCCHECK;
    codec_->pkt_timebase = stream->time_base;
    decoder_log_.attach(codec_.get());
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
    if (!probe_error_.empty() && tolerate_errors_) damaged("damaged data", probe_error_, kNoPacket);
}

void VideoReader::damaged(const std::string &what, const std::string &cause, int64_t packet,
                          bool counted) {
    if (!tolerate_errors_) {
        /* The damage of the earliest packet is the one told, whichever
         * the reader heard of first. */
        if (!failure_ || packet < stop_packet_) failure_ = Failure{what, cause, counted};
        stop_packet_ = std::min(stop_packet_, packet);
        return;
    }
    if (damage_.first.empty()) damage_.first = cause.empty() ? what : cause;
    if (packet != kNoPacket) damaged_packets_.insert(packet);
}

void VideoReader::check_log(int64_t packet) {
    const std::string error = take_av_error();
    if (!error.empty()) damaged("damaged data", error, packet);
}

void VideoReader::check_decoder_log() {
    for (DecoderLog::Entry &entry : decoder_log_.take()) {
        /* Packets sent before a seek are behind us. */
        if (entry.packet >= 0 && entry.packet < first_packet_) continue;
        damaged("damaged data", entry.text, entry.packet >= 0 ? entry.packet : kNoPacket);
    }
}

VideoReader::~VideoReader() = default;

// Prefers the stream's own duration, in its time base, to the container's, in microseconds.
// *seconds is left alone when neither is known.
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

// Returns 0.0 when no usable rate is known.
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

int64_t VideoReader::seek_timestamp(double seconds) const {
    return std::llround((seconds + start_time()) / av_q2d(input_->streams[stream_]->time_base));
}

bool VideoReader::seek(double seconds) {
    if (!input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    if (av_seek_frame(input_.get(), stream_, seek_timestamp(seconds), AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(codec_.get());
    coding_.reset();
    /* What the demuxer logged while probing is behind us. */
    take_av_error();
    decoder_log_.take();
    first_packet_ = packets_sent_;
    /* Damage met beyond the last segment is met again if a segment reaches it. */
    failure_.reset();
    stop_packet_ = kNoPacket;
    input_ended_ = false;
    decoder_ended_ = false;
    finished_ = false;
    last_packet_end_ = -1;
    return true;
}

// Does not return. A negative error adds FFmpeg's reason; 0 leaves the message as given.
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
    if (got) return true;
    check_complete();
    if (failure_) {
        std::string what = failure_->what;
        if (failure_->counted) what += " after " + frames_text(frames_read_);
        if (!failure_->cause.empty()) what += ": " + failure_->cause;
        fail(what, 0);
    }
    return false;
}

bool VideoReader::receive(AVFrame *frame) {
    for (;;) {
        const int error = avcodec_receive_frame(codec_.get(), frame);
        check_decoder_log();
        if (error == AVERROR(EAGAIN)) return false;
        if (error == AVERROR_EOF) {
            decoder_ended_ = true;
            return false;
        }
        if (error < 0) {
            refused(error);
            continue;
        }
        const int64_t packet = frame->reordered_opaque;
        /* Concealment is left to the decoder's message, which every kind
         * of threading gives (the flag only some). */
        constexpr int kConcealed =
            FF_DECODE_ERROR_CONCEALMENT_ACTIVE | FF_DECODE_ERROR_DECODE_SLICES;
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || (frame->decode_error_flags & ~kConcealed))
            damaged("damaged frame",
                    std::string("the ") + avcodec_get_name(codec_->codec_id) +
                        " decoder marked a frame as damaged",
                    packet);
        if (packet >= stop_packet_) {
            av_frame_unref(frame);
            continue;
        }
        /* A frame that frame threads give out while a packet after the
         * damage is decoded would have come out of one thread with the
         * drain, without that packet's time to guess its own from. */
        if (stop_packet_ != kNoPacket && frame->pkt_dts != AV_NOPTS_VALUE &&
            frame->pkt_dts > dts_of(stop_packet_))
            frame->best_effort_timestamp = frame->pts;
        /* With tolerate_errors the frame is measured as FFmpeg concealed it. */
        damaged_frame_ = damaged_packets_.count(packet) != 0;
        if (damaged_frame_) damage_.frames++;
        return true;
    }
}

int64_t VideoReader::dts_of(int64_t packet) const {
    for (const auto &[number, dts] : sent_dts_)
        if (number == packet) return dts == AV_NOPTS_VALUE ? INT64_MAX : dts;
    return INT64_MAX;
}

void VideoReader::send(AVPacket *packet) {
    /* Frames in the decoder are a few per thread: the last packets' times
     * are all that is looked up. */
    constexpr size_t kKeptTimes = 1024;
    if (sent_dts_.size() == kKeptTimes) sent_dts_.pop_front();
    sent_dts_.emplace_back(packets_sent_, packet->dts);
    coding_.sent(packet, packets_sent_);
    codec_->reordered_opaque = packets_sent_;
    packets_sent_++;
    const int error = avcodec_send_packet(codec_.get(), packet);
    av_packet_unref(packet);
    check_decoder_log();
    if (error < 0 && error != AVERROR(EAGAIN)) refused(error);
}

void VideoReader::end_of_input() {
    input_ended_ = true;
    const int error = avcodec_send_packet(codec_.get(), nullptr);
    check_decoder_log();
    if (error < 0 && error != AVERROR_EOF) refused(error);
}

void VideoReader::refused(int error) {
    /* The decoder says why in its messages, which name the packet (taken
     * just before). Refusals come in the packets' order, so without such a
     * message what was given out before is all there is. */
    damaged("decoding failed", av_error_text(error), failure_ ? stop_packet_ : INT64_MIN);
    damage_.packets_dropped += tolerate_errors_;
}

void VideoReader::note_packet(const AVPacket *packet) {
    if (packet->dts != AV_NOPTS_VALUE && (last_dts_ == AV_NOPTS_VALUE || packet->dts > last_dts_)) {
        if (last_dts_ != AV_NOPTS_VALUE) last_step_ = packet->dts - last_dts_;
        last_dts_ = packet->dts;
    }
    if (first_pos_ < 0 && packet->pos >= 0) first_pos_ = packet->pos;
}

bool VideoReader::decode_next(AVFrame *frame) {
    const AVInputFormat *format = input_->iformat;
    for (;;) {
        if (receive(frame)) return true;
        if (decoder_ended_) return false;
        if (input_ended_) continue;
        /* Damage ends the input here: the frames of the packets before it
         * come out of the decoder, the later ones are not decoded. */
        if (failure_) {
            end_of_input();
            continue;
        }
        int error = av_read_frame(input_.get(), packet_.get());
        /* What the demuxer says while reading concerns the packet it gives. */
        check_log(packets_sent_);
        if (error == AVERROR_EOF) {
            check_container_length();
            end_of_input();
            continue;
        }
        if (error < 0) fail("reading failed after " + frames_text(frames_read_), error);
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_.get());
            continue;
        }
        note_packet(packet_.get());
        if (frames_tile_the_file(format)) {
            if (packet_size_ == 0) packet_size_ = packet_->size;
            if (packet_->size < packet_size_) {
                const int got = packet_->size;
                av_packet_unref(packet_.get());
                damaged("truncated: the frame after " + frames_text(frames_read_) + " has only " +
                            std::to_string(got) + " of its " + std::to_string(packet_size_) +
                            " bytes",
                        "", packets_sent_, false);
                damage_.packets_dropped += tolerate_errors_;
                continue;
            }
            if (packet_->pos >= 0) last_packet_end_ = packet_->pos + packet_->size;
        }
        /* Tolerated, a damaged packet goes to the decoder as FFmpeg's own
         * tools send it: it conceals what it can, and a damaged keyframe
         * does not cost the frames that refer to it. */
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            damaged("damaged data",
                    std::string("the ") + format->name + " demuxer marked a packet as damaged",
                    packets_sent_);
            if (!tolerate_errors_) {
                av_packet_unref(packet_.get());
                continue;
            }
        }
        send(packet_.get());
    }
}

/* Where the container says how long the stream is and the demuxer ended
 * before: damage that neither the demuxer nor the decoder reports. */
void VideoReader::check_container_length() {
    const AVStream *stream = input_->streams[stream_];
    const char *name = input_->iformat->name;
    /* An AVI header gives the stream's length in its time base, which the
     * packets' times follow (a dropped frame leaves a gap in them). */
    if (std::strcmp(name, "avi") == 0 && stream->nb_frames > 0 && last_dts_ != AV_NOPTS_VALUE) {
        const double rate = frame_rate();
        const double tick = av_q2d(stream->time_base);
        if (rate > 0.0 && tick > 0.0) {
            /* A frame lasts from its time to the next one's: the header's
             * rate may count ticks of which the frames take every other. */
            const int64_t per_frame =
                std::max<int64_t>({1, std::llround(1.0 / (tick * rate)), last_step_});
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            const int64_t end = last_dts_ + per_frame - start;
            if (end < stream->nb_frames)
                damaged("truncated",
                        "the file ends after " +
                            std::to_string(std::max<int64_t>(0, end) / per_frame) + " of the " +
                            frames_text(stream->nb_frames / per_frame) + " its AVI header lists",
                        kNoPacket, false);
        }
    }
    /* A transport stream is a sequence of packets of one size: a file that
     * ends inside one was cut. */
    int64_t ts_packet = 0;
    if (std::strcmp(name, "mpegts") == 0 && input_->pb && first_pos_ >= 0 &&
        av_opt_get_int(input_->priv_data, "ts_packetsize", 0, &ts_packet) >= 0 && ts_packet > 0) {
        const int64_t size = std::max(avio_tell(input_->pb), avio_size(input_->pb));
        const int64_t rest = (size - first_pos_ % ts_packet) % ts_packet;
        if (rest != 0)
            damaged("truncated",
                    "the file ends " + std::to_string(rest) + " bytes into a " +
                        std::to_string(ts_packet) + "-byte transport stream packet",
                    kNoPacket);
    }
}

void VideoReader::check_complete() {
    /* Met while probing and tolerated, it was counted then. */
    if (!probe_error_.empty() && !tolerate_errors_)
        damaged("damaged data (" + frames_text(frames_read_) + " read)", probe_error_, kNoPacket,
                false);
    /* The yuv4mpeg demuxer ends quietly at a partial last frame; input that
     * goes on past the last whole frame has been cut short. What the demuxer
     * read counts as well as the file's size, so that a pipe, which has no
     * size, is judged the same as a file. */
    if (!frames_tile_the_file(input_->iformat) || last_packet_end_ < 0 || !input_->pb) return;
    const int64_t end = std::max(avio_tell(input_->pb), avio_size(input_->pb));
    if (end > last_packet_end_)
        damaged("truncated: " + std::to_string(end - last_packet_end_) +
                    " bytes after the last complete frame (" + frames_text(frames_read_) + " read)",
                "", kNoPacket, false);
}

Picture VideoReader::to_picture(const AVFrame *frame) {
    Picture picture;
    picture.index = frames_read_;
    picture.coding = coding_.facts(frame);
    picture.coding.damaged = damaged_frame_;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        picture.timestamp = frame->best_effort_timestamp;
        picture.pts =
            static_cast<double>(picture.timestamp) * av_q2d(input_->streams[stream_]->time_base);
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
