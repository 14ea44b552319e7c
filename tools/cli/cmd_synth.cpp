// SPDX-License-Identifier: BSD-2-Clause
/*
 * `vuzudovu synth`: writes a clip of the synthetic scene with noise of known
 * sigma, each plane of its own size rendered by its own scene, and prints the
 * noise actually present.
 */
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "picture.h"
#include "synth/scene.h"
#include "video_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vz::cli {
namespace {

/* Spreads the seed over the planes, so that their noise is independent. */
constexpr uint32_t kPlaneSeedStep = 0x9E3779B9u;

// Standard output counts as YUV4MPEG. Other paths are matched by name alone, without opening the
// file; a name FFmpeg has no muxer for gives null, and so false.
bool names_y4m(const std::string &path) {
    if (path == "-") return true;
    const AVOutputFormat *format = av_guess_format(nullptr, path.c_str(), nullptr);
    return format && std::strcmp(format->name, "yuv4mpegpipe") == 0;
}

/* Whether YUV4MPEG stores frames of this format as they are (it converts
 * none), asked of its muxer as the writer would set it up: a header written
 * to memory. Empty when it does, else the muxer's reason. */
std::string y4m_refusal(AVPixelFormat format, const SynthOptions &options) {
    AVFormatContext *context = nullptr;
    const AVOutputFormat *y4m = av_guess_format("yuv4mpegpipe", nullptr, nullptr);
    if (!y4m || avformat_alloc_output_context2(&context, y4m, nullptr, nullptr) < 0)
        throw std::bad_alloc();
    // Frees the context on every way out, the throws below included. avformat_free_context leaves
    // pb alone, so the memory buffer must be closed and its bytes freed first; pb is still null if
    // the stream or the buffer could not be made.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> owner(
        context, [](AVFormatContext *c) {
            if (c->pb) {
                uint8_t *bytes = nullptr;
                avio_close_dyn_buf(c->pb, &bytes);
                av_free(bytes);
            }
            avformat_free_context(c);
        });
    AVStream *stream = avformat_new_stream(context, nullptr);
    if (!stream || avio_open_dyn_buf(&context->pb) < 0) throw std::bad_alloc();
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_WRAPPED_AVFRAME;
    stream->codecpar->format = format;
    stream->codecpar->width = options.width;
    stream->codecpar->height = options.height;
    // The time base is the inverse of the rate: 25 fps gives ticks of 1/25 s and a rate of 25/1.
    stream->time_base = AVRational{1, options.fps};
    stream->avg_frame_rate = AVRational{options.fps, 1};
    context->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL; /* as the writer sets it */
    take_av_error();
    // Writing the header is the whole test: no frame follows, and the bytes produced are dropped
    // by the owner.
    const int error = avformat_write_header(context, nullptr);
    return error < 0 ? av_failure_reason(error) : "";
}

// FFmpeg picks its image2 muxer by extension, as for out.png. Standard output is never an image
// here, which matches names_y4m claiming it.
bool names_an_image(const std::string &path) {
    if (path == "-") return false;
    const AVOutputFormat *format = av_guess_format(nullptr, path.c_str(), nullptr);
    return format && std::strcmp(format->name, "image2") == 0;
}

// The format the output is to hold. Without --pix-fmt it is gray for an image name and yuv420p for
// the rest, returned without asking the muxer. A named format must be known to FFmpeg and, for
// YUV4MPEG outputs only, pass y4m_refusal, so that a misfit is a usage error before anything is
// written.
AVPixelFormat stored_format(const SynthOptions &options) {
    if (options.pix_fmt.empty())
        return names_an_image(options.output) ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
    const AVPixelFormat format = av_get_pix_fmt(options.pix_fmt.c_str());
    if (format == AV_PIX_FMT_NONE)
        throw UsageFailure("--pix-fmt: unknown pixel format '" + options.pix_fmt +
                           "' (FFmpeg's names: gray, yuv420p, yuv444p, nv12, "
                           "yuv420p10le, rgb24, ...)");
    if (names_y4m(options.output)) {
        const std::string refusal = y4m_refusal(format, options);
        if (!refusal.empty())
            throw UsageFailure(
                "--pix-fmt: " +
                std::string(options.output == "-" ? "standard output" : "-o " + options.output) +
                " is YUV4MPEG, which cannot hold " + options.pix_fmt +
                " frames (use .mkv, .avi or .nut, which convert them); FFmpeg "
                "says: " +
                refusal);
    }
    return format;
}

} // namespace

// Options are checked first, then one scene is made per plane, and only then is the writer set up.
// Frames are rendered and written in order, and the sigma report comes last.
int run_synth(const SynthOptions &options) {
    synth::Motion motion;
    try {
        motion = synth::parse_motion(options.motion);
    } catch (const std::invalid_argument &e) {
        throw UsageFailure(std::string("--motion: ") + e.what());
    }
    const AVPixelFormat wanted = stored_format(options);
    PlaneLayout layout;
    AVPixelFormat rendered = wanted;
    // Each scene fills a whole plane of its own, which interleaved chroma such as nv12's does not
    // allow. Such formats, and those with no native layout, are rendered in a substitute format,
    // and layout is filled again to describe that one; everything below must use this second
    // layout.
    if (!native_layout(wanted, &layout) || layout.semi_planar) {
        rendered = conversion_target(wanted);
        native_layout(rendered, &layout);
    }

    std::vector<std::unique_ptr<synth::Scene>> scenes;
    for (int p = 0; p < layout.planes; p++) {
        synth::SceneConfig config;
        // Sizes are per plane: with yuv420p, a 640x480 clip has 320x240 chroma planes.
        config.width = plane_width(layout, p, options.width);
        config.height = plane_height(layout, p, options.height);
        config.sigma = options.sigma;
        config.signal_gain = options.signal_gain;
        config.kernel_x = options.kernel;
        config.kernel_y = options.kernel;
        config.motion = motion;
        // Plane 0 keeps the seed as given. The product is unsigned 32-bit and wraps, which is well
        // defined: for plane 2, twice 0x9E3779B9 is 0x3C6EF372.
        config.seed = options.seed + static_cast<uint32_t>(p) * kPlaneSeedStep;
        scenes.push_back(std::make_unique<synth::Scene>(config));
    }

    WriterConfig config;
    config.path = options.output;
    config.width = options.width;
    config.height = options.height;
    // These two differ when a substitute was chosen above: format is what the frames handed over
    // are in, stored is what the output should hold.
    config.format = rendered;
    config.stored = wanted;
    config.fps = options.fps;
    config.frames = options.frames;
    config.first_number = options.first;
    VideoWriter writer(config);
    for (int64_t i = 0; i < options.frames; i++) {
        FramePtr frame = writer.new_frame();
        for (int p = 0; p < layout.planes; p++) {
            // Scenes are kept in y, u, v order, while the layout says which data pointer holds
            // each, so p picks the scene and index the memory.
            const int index = p == 0 ? layout.luma_plane : p == 1 ? layout.u_plane : layout.v_plane;
            // Scenes are rendered by clip number, not loop count: first 10 with 3 frames renders
            // 10, 11 and 12.
            scenes[static_cast<size_t>(p)]->render(static_cast<int>(options.first + i),
                                                   frame->data[index], frame->linesize[index]);
        }
        writer.write(frame.get());
    }
    // Must come before the report, so that a failure thrown here leaves no "wrote" line behind.
    writer.finish();

    std::string report =
        "wrote " + (options.output == "-" ? std::string("standard output") : options.output) +
        ": " + std::to_string(options.frames) + " frames of " + std::to_string(options.width) +
        "x" + std::to_string(options.height) + " " + pix_fmt_name(writer.stored_format()) + ", " +
        writer.description() + "\ntrue sigma";
    // Indexed by plane in the order the scenes were made, so it covers at most three planes.
    static const char *const kNames[] = {"y", "u", "v"};
    for (size_t p = 0; p < scenes.size(); p++) {
        char sigma[48];
        // The comma goes before every entry but the first, giving text like "true sigma 5.0000
        // (y), 4.9000 (u)".
        std::snprintf(sigma, sizeof(sigma), "%s %.4f (%s)", p ? "," : "",
                      scenes[p]->effective_sigma(), kNames[p]);
        report += sigma;
    }
    // The figures come from the scenes, so they describe the rendered frames. If the writer stores
    // another format, the report says so, as conversion can change the noise.
    if (writer.stored_format() != rendered)
        report += ", of the " + pix_fmt_name(rendered) + " frames before their conversion to " +
                  pix_fmt_name(writer.stored_format());
    report += "\n";
    /* With the clip on standard output, the report goes to stderr. */
    if (options.output == "-")
        std::fputs(report.c_str(), stderr);
    else
        standard_output().write(report);
    return kExitOk;
}

} // namespace vz::cli
