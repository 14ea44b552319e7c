// SPDX-License-Identifier: BSD-2-Clause
#include "coding.h"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavcodec/version.h>
#include <libavutil/frame.h>
}

namespace vz::media {
namespace {

/* The decoder hands each frame the reordered_opaque of the packet it came
 * from; later FFmpeg drops the field, and the packet's dts stands in. */
#if LIBAVCODEC_VERSION_MAJOR < 60
constexpr bool kReorderedOpaque = true;
#else
constexpr bool kReorderedOpaque = false;
#endif

/* Keyframes remembered at most: far more than the pictures any open group
 * puts before its keyframe. */
constexpr size_t kMaxKeys = 64;

} // namespace

vzs_codec_class_t codec_class(AVCodecID id) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    if (!d) return VZS_CODEC_UNKNOWN;
    if ((d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY))
        return VZS_CODEC_LOSSLESS;
    if (d->props & AV_CODEC_PROP_INTRA_ONLY) return VZS_CODEC_INTRA;
    return VZS_CODEC_INTER;
}

void CodingTracker::sent(const AVPacket *packet, int64_t number) {
    const int64_t order = kReorderedOpaque ? number : packet->dts;
    if (!(packet->flags & AV_PKT_FLAG_KEY) || packet->pts == AV_NOPTS_VALUE ||
        order == AV_NOPTS_VALUE)
        return;
    keys_.push_back({order, packet->pts});
    if (keys_.size() > kMaxKeys) keys_.pop_front();
}

vzs_coding_t CodingTracker::facts(const AVFrame *frame) {
    vzs_coding_t c{};
    c.codec = codec_;
    c.has_type = frame->pict_type != AV_PICTURE_TYPE_NONE || frame->key_frame;
    c.key = frame->key_frame != 0;
    c.intra = c.key || frame->pict_type == AV_PICTURE_TYPE_I;
    c.picture_type = frame->pict_type != AV_PICTURE_TYPE_NONE
                         ? av_get_picture_type_char(frame->pict_type)
                         : (c.key ? 'I' : 0);
#if LIBAVCODEC_VERSION_MAJOR < 60
    const int64_t order = frame->reordered_opaque;
#else
    const int64_t order = frame->pkt_dts;
#endif
    c.has_decode_order = order != AV_NOPTS_VALUE;
    c.decode_order = c.has_decode_order ? order : 0;
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (!c.has_decode_order || pts == AV_NOPTS_VALUE) return c;
    /* A keyframe decoded before the picture but shown after it. */
    for (const Key &k : keys_)
        if (k.order < order && k.pts > pts && !c.intra) c.leading = 1;
    /* Keyframes shown by now lead nothing that comes later. */
    while (!keys_.empty() && keys_.front().pts <= pts && keys_.front().order <= order)
        keys_.pop_front();
    return c;
}

void CodingTracker::reset() {
    keys_.clear();
}

} // namespace vz::media
