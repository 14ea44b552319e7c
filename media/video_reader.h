/*
 * Reading video through FFmpeg: any file, stream or image sequence that
 * libavformat and libavcodec open, "-" for standard input, and raw frames
 * through the rawvideo demuxer. Frames come out as 8-bit planes; formats that
 * are not 8-bit planar or semi-planar YUV or grey are converted with
 * libswscale, which is said once per source format on stderr.
 */
#ifndef VZ_MEDIA_VIDEO_READER_H
#define VZ_MEDIA_VIDEO_READER_H

#include "coding.h"
#include "picture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vz::media {

/* Raw input: frames of width x height pixels in format pix_fmt. */
struct RawFormat {
    int width = 0;
    int height = 0;
    std::string pix_fmt = "gray";
    std::string
        rate; /* frames per second as FFmpeg reads it ("25", "30000/1001"); "" its default */
};

/* Parses "WxH" or "WxH:pixfmt"; throws UsageFailure naming option. */
RawFormat parse_raw_format(const std::string &text, const std::string &option);

/* Parses "WxH" with both sides in 1..max; throws UsageFailure. */
void parse_size(const std::string &text, const std::string &option, int max, int *width,
                int *height);

/* Damage met and passed over with tolerate_errors. */
struct Damage {
    int64_t frames = 0;          /* frames decoded from damaged data (concealed) */
    int64_t packets_dropped = 0; /* damaged packets the demuxer flagged, skipped */
    std::string first;           /* FFmpeg's word on the first damage, if any */
    bool any() const { return frames > 0 || packets_dropped > 0 || !first.empty(); }
};

class VideoReader {
public:
    /* Opens path ("-" for standard input) and its first video stream, or
     * throws RuntimeFailure. Errors that FFmpeg logs while decoding (damaged
     * data it conceals), damaged packets and frames are failures too unless
     * tolerate_errors; then they are counted in damage(). */
    VideoReader(const std::string &path, const std::optional<RawFormat> &raw,
                bool tolerate_errors = false);
    ~VideoReader();
    VideoReader(const VideoReader &) = delete;
    VideoReader &operator=(const VideoReader &) = delete;

    /* The next frame; false at the end of the stream. Throws RuntimeFailure
     * for undecodable or truncated data. */
    bool read(Picture *picture);

    /* What was passed over with tolerate_errors (nothing without it: damage
     * is a failure then). */
    const Damage &damage() const { return damage_; }
    /* Frames the container announces, 0 when unknown: a hint for the
     * progress line, not a promise. */
    int64_t expected_frames() const { return expected_frames_; }
    int64_t frames_read() const { return frames_read_; }
    /* "matroska,webm, ffv1, 160x120 yuv420p" */
    std::string description() const;
    /* Time spent reading, decoding and converting, in seconds. */
    double decode_seconds() const { return decode_seconds_; }

    /* Seconds of the input the container announces; false when unknown. */
    bool duration(double *seconds) const;
    /* The stream's frame rate, 0 when unknown. */
    double frame_rate() const;
    /* The time of the stream's first frame, seconds (0 when unknown). */
    double start_time() const;
    /* Moves to the last keyframe at or before the time (seconds from the
     * start of the stream): the next frame read comes from there. False
     * when the input cannot seek (a pipe) or the demuxer refuses. */
    bool seek(double seconds);

    /* Where the reader says what it does beside reading (a conversion of
     * the pixel format); stderr as "vuzudovu: ..." by default. */
    using Note = std::function<void(const std::string &)>;
    void set_note(Note note) { note_ = std::move(note); }

private:
    bool decode_next(AVFrame *frame);
    bool receive(AVFrame *frame);
    void check_complete();
    void check_log();
    /* Damage: a failure (what: cause), or with tolerate_errors counted. */
    void damaged(const std::string &what, const std::string &cause);
    Picture to_picture(const AVFrame *frame);
    [[noreturn]] void fail(const std::string &what, int error) const;

    std::string path_;
    InputPtr input_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    ScalerPtr scaler_;
    int stream_ = -1;
    bool tolerate_errors_ = false;
    bool draining_ = false;
    bool finished_ = false;
    int64_t expected_frames_ = 0;
    int64_t frames_read_ = 0;
    int64_t last_packet_end_ = -1;
    int packet_size_ = 0;
    double decode_seconds_ = 0.0;
    std::set<int> converted_formats_;
    std::string probe_error_;
    Damage damage_;
    Note note_;
    CodingTracker coding_;
    bool pending_damage_ = false; /* the next frame comes from damaged data */
    bool damaged_frame_ = false;  /* the frame just received came from damaged data */
};

} // namespace vz::media

#endif
