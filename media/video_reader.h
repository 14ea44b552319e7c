/* SPDX-License-Identifier: BSD-2-Clause */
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
#include <deque>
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
    int64_t packets_dropped = 0; /* packets the decoder refused, partial raw frames */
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
     * for undecodable or truncated data, once the frames of the packets
     * before the damage are out: what is read of a damaged file does not
     * depend on the machine. */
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
    /* The timestamp in the stream's time base (Picture::timestamp) that a
     * seek to the time aims at: it lands on the last keyframe at or before
     * it. */
    int64_t seek_timestamp(double seconds) const;

    /* Where the reader says what it does beside reading (a conversion of
     * the pixel format); stderr as "vuzudovu: ..." by default. */
    using Note = std::function<void(const std::string &)>;
    void set_note(Note note) { note_ = std::move(note); }

private:
    /* "Nothing of a packet": damage that no packet of the file carries. */
    static constexpr int64_t kNoPacket = INT64_MAX;

    bool decode_next(AVFrame *frame);
    bool receive(AVFrame *frame);
    /* Sends the packet read, numbered so that its frames and the decoder's
     * messages about it can be told. */
    void send(AVPacket *packet);
    /* The decoding time of a packet sent lately; INT64_MAX when unknown. */
    int64_t dts_of(int64_t packet) const;
    void end_of_input();
    /* A packet the decoder refused (error): with tolerate_errors counted
     * and passed over. */
    void refused(int error);
    void check_complete();
    void check_container_length();
    void check_log(int64_t packet);
    void check_decoder_log();
    void note_packet(const AVPacket *packet);
    /* Damage in packet (numbered as sent; kNoPacket for the input as a
     * whole): with tolerate_errors counted, else the failure (what, and
     * after how many frames when counted, and cause) the reader ends with
     * once every frame of the packets before it is out, however many
     * threads decode. */
    void damaged(const std::string &what, const std::string &cause, int64_t packet,
                 bool counted = true);
    Picture to_picture(const AVFrame *frame);
    [[noreturn]] void fail(const std::string &what, int error) const;

    struct Failure {
        std::string what, cause;
        bool counted = true; /* "after N frames" */
    };

    std::string path_;
    InputPtr input_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    ScalerPtr scaler_;
    DecoderLog decoder_log_;
    int stream_ = -1;
    bool tolerate_errors_ = false;
    bool input_ended_ = false;   /* no packet more is sent: the decoder is draining */
    bool decoder_ended_ = false; /* the decoder has given its last frame */
    bool finished_ = false;
    int64_t expected_frames_ = 0;
    int64_t frames_read_ = 0;
    int64_t last_packet_end_ = -1;
    int packet_size_ = 0;
    int64_t packets_sent_ = 0;
    int64_t first_packet_ = 0;                         /* the first sent since the last seek */
    std::deque<std::pair<int64_t, int64_t>> sent_dts_; /* the last packets sent: number, dts */
    /* What the demuxer gave of the stream, for the container's own length. */
    int64_t last_dts_ = AV_NOPTS_VALUE;
    int64_t last_step_ = 0; /* between the last two packets' times */
    int64_t first_pos_ = -1;
    double decode_seconds_ = 0.0;
    std::set<int> converted_formats_;
    std::set<int64_t> damaged_packets_; /* with tolerate_errors: packets whose frames are damaged */
    std::string probe_error_;
    std::optional<Failure> failure_;
    int64_t stop_packet_ = kNoPacket; /* frames of this packet and later are not given out */
    Damage damage_;
    Note note_;
    CodingTracker coding_;
    bool damaged_frame_ = false; /* the frame just received came from damaged data */
};

} // namespace vz::media

#endif
