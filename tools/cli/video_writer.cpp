// SPDX-License-Identifier: BSD-2-Clause
#include "video_writer.h"

#include "errors.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/opt.h>
}

namespace vz::cli {
namespace {

constexpr int kFfv1Level = 3; /* version 3: slices with CRCs */
// Point sampling is enough where only the pixel format changes; the other two flags ask for exact
// rounding and for the same output on every machine.
constexpr int kScalerFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT;

bool is_named(const AVOutputFormat *format, const char *name) {
    return std::strcmp(format->name, name) == 0;
}

bool has_frame_pattern(const std::string &path) {
    char buffer[4096];
    return av_get_frame_filename(buffer, sizeof(buffer), path.c_str(), 1) == 0;
}

/* The container the name asks for and the codec it gets; throws
 * UsageFailure when there is none. */
const AVOutputFormat *choose_format(const WriterConfig &config, AVCodecID *codec_id) {
    const AVOutputFormat *format = config.path == "-"
                                       ? av_guess_format("yuv4mpegpipe", nullptr, nullptr)
                                       : av_guess_format(nullptr, config.path.c_str(), nullptr);
    if (!format)
        throw UsageFailure(config.option + ": cannot tell a container from the name '" +
                           config.path +
                           "' (use .y4m, .mkv, .avi, .nut, or an image name such as "
                           "frame_%03d.png)");

    if (is_named(format, "image2")) {
        *codec_id =
            av_guess_codec(format, nullptr, config.path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
        if (config.frames > 1 && !has_frame_pattern(config.path))
            throw UsageFailure(config.option +
                               ": an image file holds one frame; name a "
                               "sequence with a number pattern such as frame_%03d.png");
    } else if (is_named(format, "yuv4mpegpipe")) {
        *codec_id = format->video_codec;
    } else if (avformat_query_codec(format, AV_CODEC_ID_FFV1, FF_COMPLIANCE_NORMAL) == 1) {
        *codec_id = AV_CODEC_ID_FFV1;
    } else {
        throw UsageFailure(config.option + ": the " + std::string(format->name) +
                           " container cannot hold lossless FFV1 video (use .mkv, "
                           ".avi, .nut or .y4m)");
    }
    return format;
}

} // namespace

// The byte stream must go before the context that points to it. After finish() has closed it the
// pointer is null and the close does nothing. Formats with AVFMT_NOFILE manage their own files and
// have no stream here.
void VideoWriter::OutputCloser::operator()(AVFormatContext *p) const {
    if (!(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
}

void VideoWriter::check_name(const WriterConfig &config) {
    AVCodecID codec_id;
    choose_format(config, &codec_id);
}

VideoWriter::VideoWriter(const WriterConfig &config) : config_(config), packet_(make_packet()) {
    const bool to_stdout = config.path == "-";
    AVCodecID codec_id;
    const AVOutputFormat *format = choose_format(config, &codec_id);
    const bool image = is_named(format, "image2");
    const AVCodec *encoder = avcodec_find_encoder(codec_id);
    if (!encoder)
        throw RuntimeFailure(config.path + ": FFmpeg has no " + avcodec_get_name(codec_id) +
                             " encoder");

    AVPixelFormat stored = config.stored == AV_PIX_FMT_NONE ? config.format : config.stored;
    if (encoder->pix_fmts) {
        bool supported = false;
        for (const AVPixelFormat *p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
            supported = supported || *p == stored;
        if (!supported)
            stored = avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, stored, 0, nullptr);
    }
    /* The frames are converted to what is stored, so that must be a format
     * libswscale writes (not pal8 or a hardware one). */
    if (stored != config.format && !sws_isSupportedOutput(stored))
        throw UsageFailure(config.format_option + ": FFmpeg cannot convert frames to " +
                           pix_fmt_name(stored) + ", which " +
                           (to_stdout ? std::string("standard output") : config.path) +
                           " would store; choose another format, such as gray, yuv420p or "
                           "rgb24");

    /* A sequence's images are many files, each written whole by the muxer
     * (atomic_writing); everything else but standard output is one. */
    const bool sequence = image && has_frame_pattern(config.path);
    if (!to_stdout && !sequence) file_.emplace(config.path);
    const std::string url = to_stdout ? "pipe:1" : file_ ? file_->path() : config.path;
    AVFormatContext *context = nullptr;
    int error = avformat_alloc_output_context2(&context, format, nullptr, url.c_str());
    if (error < 0) fail("cannot create the output", error);
    output_.reset(context);
    stream_ = avformat_new_stream(context, nullptr);
    codec_.reset(avcodec_alloc_context3(encoder));
    if (!stream_ || !codec_) throw std::bad_alloc();
    codec_->codec_id = codec_id;
    codec_->width = config.width;
    codec_->height = config.height;
    codec_->pix_fmt = stored;
    codec_->time_base = AVRational{1, config.fps};
    codec_->framerate = AVRational{config.fps, 1};
    codec_->gop_size = 1; /* every frame stands alone */
    stream_->time_base = codec_->time_base;
    if (codec_id == AV_CODEC_ID_FFV1) {
        codec_->level = kFfv1Level;
        av_opt_set_int(codec_->priv_data, "slicecrc", 1, 0);
    }
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    error = avcodec_open2(codec_.get(), encoder, nullptr);
    if (error < 0) fail("cannot open the " + std::string(encoder->name) + " encoder", error);
    error = avcodec_parameters_from_context(stream_->codecpar, codec_.get());
    if (error < 0) fail("cannot set up the stream", error);

    if (!(output_->oformat->flags & AVFMT_NOFILE)) {
        error = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (error < 0) fail("cannot create the file", error);
    }
    AVDictionary *options = nullptr;
    if (image) {
        if (config.frames <= 1 && !has_frame_pattern(config.path))
            av_dict_set(&options, "update", "1", 0);
        av_dict_set_int(&options, "start_number", config.first_number, 0);
        if (sequence) av_dict_set(&options, "atomic_writing", "1", 0);
    }
    /* YUV4MPEG stores more than 8 bits per sample only by this leave. */
    if (is_named(format, "yuv4mpegpipe")) output_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    error = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (error < 0)
        fail("cannot start " + std::string(format->name) + " output of " + pix_fmt_name(stored) +
                 " frames",
             error);
    header_written_ = true;
}

// Does not call finish(): a writer dropped early, for example by an exception, closes its output
// without flushing, trailer or commit.
VideoWriter::~VideoWriter() = default;

// Never returns. An error of 0 means FFmpeg gave no code, and the message then ends after what.
void VideoWriter::fail(const std::string &what, int error) const {
    std::string message =
        (config_.path == "-" ? std::string("standard output") : config_.path) + ": " + what;
    if (error < 0) message += ": " + av_failure_reason(error);
    throw RuntimeFailure(message);
}

std::string VideoWriter::description() const {
    const char *codec = codec_->codec_id == AV_CODEC_ID_WRAPPED_AVFRAME
                            ? "uncompressed"
                            : avcodec_get_name(codec_->codec_id);
    return std::string(codec) + " in " + output_->oformat->name;
}

// Gives a frame in the configured input format, which may differ from the one the encoder stores;
// write() bridges the two.
FramePtr VideoWriter::new_frame() const {
    FramePtr frame = make_frame();
    frame->format = config_.format;
    frame->width = config_.width;
    frame->height = config_.height;
    const int error = av_frame_get_buffer(frame.get(), 0);
    if (error < 0) fail("cannot allocate a frame", error);
    return frame;
}

void VideoWriter::write(const AVFrame *frame) {
    FramePtr out = make_frame();
    if (codec_->pix_fmt == frame->format) {
        // Takes a new reference to the same pixels instead of a copy. The pts set below then lands
        // on this reference and the caller's frame stays untouched.
        int error = av_frame_ref(out.get(), frame);
        if (error < 0) fail("cannot reference a frame", error);
    } else {
        // The call reuses the old context if the parameters match and otherwise frees it and makes
        // a new one. Ownership must therefore be released first, or scaler_ would free it a second
        // time.
        SwsContext *scaler = sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                                  static_cast<AVPixelFormat>(frame->format),
                                                  codec_->width, codec_->height, codec_->pix_fmt,
                                                  kScalerFlags, nullptr, nullptr, nullptr);
        scaler_.reset(scaler);
        if (!scaler) fail("cannot convert to " + pix_fmt_name(codec_->pix_fmt), 0);
        out->format = codec_->pix_fmt;
        out->width = codec_->width;
        out->height = codec_->height;
        int error = av_frame_get_buffer(out.get(), 0);
        if (error < 0) fail("cannot allocate a frame", error);
        error = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out->data,
                          out->linesize);
        if (error < 0) fail("cannot convert to " + pix_fmt_name(codec_->pix_fmt), error);
    }
    // Any pts on the incoming frame is ignored; frames are numbered from the counter in the order
    // they are written.
    out->pts = next_pts_++;
    const int error = avcodec_send_frame(codec_.get(), out.get());
    if (error < 0) fail("encoding failed", error);
    drain(false);
}

// Takes out every packet the encoder has ready, as one frame need not give exactly one packet.
// flush only chooses the wording of a write error.
void VideoWriter::drain(bool flush) {
    for (;;) {
        int error = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means the encoder wants another frame first; EOF comes after the flush, when all
        // packets are out.
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
        if (error < 0) fail("encoding failed", error);
        // From frame counts to the muxer's units: with a stream base of 1/1000, pts 1 at 25 fps
        // becomes 40.
        av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // The muxer takes over the packet's data and leaves packet_ blank, ready for the next
        // round.
        error = av_interleaved_write_frame(output_.get(), packet_.get());
        if (error < 0) fail(flush ? "cannot finish writing" : "cannot write a frame", error);
    }
}

void VideoWriter::finish() {
    if (finished_) return;
    // Set before the work, so a second call after a failure returns at once instead of flushing
    // the encoder again.
    finished_ = true;
    // A null frame starts the flush; the packets still held must be written before the trailer.
    int error = avcodec_send_frame(codec_.get(), nullptr);
    if (error < 0 && error != AVERROR_EOF) fail("encoding failed", error);
    drain(true);
    error = av_write_trailer(output_.get());
    if (error < 0) fail("cannot finish writing", error);
    if (!(output_->oformat->flags & AVFMT_NOFILE)) {
        // Closing flushes the buffered bytes, so a write error can first show here. It has to
        // succeed before the commit below.
        error = avio_closep(&output_->pb);
        if (error < 0) fail("cannot close the file", error);
    }
    if (file_) file_->commit();
}

} // namespace vz::cli
