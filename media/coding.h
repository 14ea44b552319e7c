/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The coding facts of decoded pictures: how the decoder says each picture
 * was coded (key, intra, its type), the order it was decoded in, whether it
 * leads an open group (decoded after a keyframe that is displayed after
 * it), and the class of the codec (lossless, intra-only, inter). The stream
 * layer pairs pictures across keyframes with them (vzs_coding_t).
 */
#ifndef VZ_MEDIA_CODING_H
#define VZ_MEDIA_CODING_H

#include "av_util.h"
#include "vzstream.h"

#include <cstdint>
#include <deque>

namespace vz::media {

/* The class of a codec from its descriptor: lossless when it can only be
 * lossless, intra when it codes every picture on its own, else inter;
 * unknown for a codec FFmpeg does not describe. */
vzs_codec_class_t codec_class(AVCodecID id);

/* Follows the packets sent to a decoder and tells the facts of the frames
 * that come out of it. */
class CodingTracker {
public:
    explicit CodingTracker(AVCodecID id = AV_CODEC_ID_NONE) : codec_(codec_class(id)) {}

    /* Before packet is sent: its number in decode order, which the reader
     * gives the decoder as the packet's reordered_opaque (where FFmpeg has
     * it; the packet's dts stands in elsewhere); notes it when it holds a
     * keyframe. */
    void sent(const AVPacket *packet, int64_t number);
    /* The facts of a frame the decoder gave. */
    vzs_coding_t facts(const AVFrame *frame);
    /* After a seek: the packets before are gone. */
    void reset();

private:
    struct Key {
        int64_t order; /* decode order of the keyframe's packet */
        int64_t pts;   /* its display time, the stream's time base */
    };
    vzs_codec_class_t codec_;
    std::deque<Key> keys_; /* keyframes sent whose leading pictures may still come */
};

} // namespace vz::media

#endif
