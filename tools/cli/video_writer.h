/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Writing video and still images through FFmpeg. The container follows the
 * file name: .y4m gives YUV4MPEG, .mkv/.avi/.nut a lossless FFV1 stream, an
 * image name (frame_%03d.png for a sequence) the image's own codec. "-"
 * writes YUV4MPEG to standard output. Frames given in one format are
 * converted with libswscale when the encoder wants another. A file is
 * written as an OutputFile (under a temporary name, renamed by finish());
 * each image of a sequence is written whole under a temporary name of
 * FFmpeg's and then renamed.
 */
#ifndef VZ_CLI_VIDEO_WRITER_H
#define VZ_CLI_VIDEO_WRITER_H

#include "errors.h"
#include "av_util.h"
#include "output.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vz::cli {

struct WriterConfig {
    std::string path;
    std::string option = "--output";         /* the option that named path, for messages */
    std::string format_option = "--pix-fmt"; /* the option that chose stored */
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_YUV420P; /* of the frames given to write() */
    AVPixelFormat stored = AV_PIX_FMT_NONE;    /* wanted in the file; NONE: format */
    int fps = 25;
    int64_t frames = 1;       /* how many will be written (images need it) */
    int64_t first_number = 0; /* number of the first image of a sequence */
};

class VideoWriter {
public:
    /* Opens the output, or throws UsageFailure (unknown container, unusable
     * name) or RuntimeFailure. */
    explicit VideoWriter(const WriterConfig &config);
    /* The constructor's checks of the name alone (UsageFailure), for a
     * command to make before it reads its input. */
    static void check_name(const WriterConfig &config);
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    /* A frame to fill: config.format, width x height, writable. */
    FramePtr new_frame() const;
    /* Encodes and writes one frame (converting it if needed). */
    void write(const AVFrame *frame);
    /* Flushes the encoder, closes the file and puts it in place; throws
     * RuntimeFailure. Without it, the destructor leaves no file behind. */
    void finish();

    /* "ffv1 in matroska" */
    std::string description() const;
    /* The pixel format actually stored. */
    AVPixelFormat stored_format() const { return codec_->pix_fmt; }

private:
    void drain(bool flush);
    [[noreturn]] void fail(const std::string &what, int error) const;

    struct OutputCloser {
        void operator()(AVFormatContext *p) const;
    };

    WriterConfig config_;
    std::optional<OutputFile> file_; /* outlives the context that writes it */
    std::unique_ptr<AVFormatContext, OutputCloser> output_;
    CodecPtr codec_;
    PacketPtr packet_;
    ScalerPtr scaler_;
    AVStream *stream_ = nullptr;
    int64_t next_pts_ = 0;
    bool header_written_ = false;
    bool finished_ = false;
};

} // namespace vz::cli

#endif
