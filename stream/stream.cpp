// SPDX-License-Identifier: BSD-2-Clause
// The stream: one estimator (and with alignment one aligner) per plane, the
// failure policy and fresh estimators at every break in the sequence.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "align.h"
#include "fine.h"
#include "keyframes.h"
#include "log_capture.h"
#include "profile.h"
#include "scenes.h"
#include "vzstream.h"

namespace {

// Every plane reaches the estimator as a one-channel image.
constexpr int32_t kChannel = 0;

struct Plane {
    noise_t *noise = nullptr;
    vz_align_t *align = nullptr; // null unless alignment is on
    int64_t updates = 0;         // estimates made since the estimator started
    bool too_small = false;      // holds no whole block: never measured
    // The fine reading; with profiling on, the profile; and a shared copy
    // of the last frame measured, the reference of the next pair when
    // alignment gives none.
    std::unique_ptr<vz::stream::Fine> fine;
    vz::stream::FineSum fine_reading; // the last record's, as the profile takes it
    vz::stream::PlaneProfile profile;
    ic_image_t *previous = nullptr;
    // The pairs across keyframes of an inter-coded stream; with profiling
    // on, the profile of those pairs.
    vz::stream::KeyframePairs keyframes;
    std::unique_ptr<vz::stream::Profile> keyframe_profile;
    bool inter_coded = false; // a picture coded from others was measured

    // The profile the outputs take: of the keyframe pairs once there are
    // enough of them in a stream of inter-coded pictures. A stream whose
    // every picture was intra-coded keeps that of the estimator's pairs,
    // each of them two samples of the noise already.
    bool by_keyframes() const {
        return inter_coded && keyframe_profile &&
               keyframe_profile->frames() >= VZS_KEYFRAME_MIN_PAIRS;
    }
};

// The sigma of the plane's estimator now, if it has a level.
void estimator_sigma(const Plane &p, int *has_sigma, double *sigma) {
    const int32_t level = p.noise ? noise_get_level(p.noise) : 0;
    *has_sigma = level != 0;
    *sigma = level != 0 ? vzs_sigma_of_level(level) : 0.0;
}

// The shape of the frames the estimators were made for.
struct Layout {
    std::string format;
    int n_planes = 0;
    int plane[VZS_MAX_PLANES] = {};
    int32_t width[VZS_MAX_PLANES] = {};
    int32_t height[VZS_MAX_PLANES] = {};
};

void say(const vzs_log_fn log, void *opaque, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void say(const vzs_log_fn log, void *opaque, const char *format, ...) {
    if (!log) return;
    char text[2 * VZS_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(opaque, text);
}

Layout layout_of(const vzs_frame_t &f) {
    Layout l;
    l.format = f.format ? f.format : "";
    l.n_planes = f.n_planes;
    for (int i = 0; i < f.n_planes; i++) {
        l.plane[i] = f.plane[i];
        l.width[i] = ic_image_get_width(f.image[i]);
        l.height[i] = ic_image_get_height(f.image[i]);
    }
    return l;
}

bool same_planes(const Layout &a, const Layout &b) {
    if (a.format != b.format || a.n_planes != b.n_planes) return false;
    for (int i = 0; i < a.n_planes; i++)
        if (a.plane[i] != b.plane[i]) return false;
    return true;
}

bool same_sizes(const Layout &a, const Layout &b) {
    for (int i = 0; i < a.n_planes; i++)
        if (a.width[i] != b.width[i] || a.height[i] != b.height[i]) return false;
    return true;
}

bool valid(const vzs_frame_t *f) {
    if (!f || f->n_planes < 1 || f->n_planes > VZS_MAX_PLANES) return false;
    for (int i = 0; i < f->n_planes; i++)
        if (!f->image[i] || f->plane[i] < 0 || f->plane[i] >= VZS_MAX_PLANES) return false;
    return true;
}

} // namespace

struct vzs_stream {
    vzs_settings_t settings;
    noise_param_t param;
    int32_t count;
    int32_t ring; // sample-ring entries of each estimator
    bool align;
    bool profile;
    int32_t profile_bands;
    vzs_log_fn log;
    void *opaque;

    bool open = false; // estimators exist for `layout`
    Layout layout;
    Plane planes[VZS_MAX_PLANES];
    // With profiling: the run's scenes, and what the first plane's pair of
    // the frame being measured showed.
    vz::stream::Scenes scenes;
    bool gathered = false;
    vz::stream::Profile::PairShares shares;

    void configure(const vzs_settings_t &s);
    void close();
    void start(const Layout &l);
    void measure(int i, const vzs_frame_t &frame, const ic_image_t *given_ref,
                 vzs_plane_record_t *out);
    bool create(Plane &p, vzs_plane_record_t *out);
    int feed(const vzs_frame_t *frame, const ic_image_t *const ref[VZS_MAX_PLANES],
             vzs_record_t *out);
    void gather(int i, const ic_image_t *image, const ic_image_t *ref,
                const vzs_plane_record_t &out);
    void read_fine(Plane &p, const ic_image_t *image, const ic_image_t *ref,
                   const vz_shift_t &shift, vzs_plane_record_t *out);
    // What the scenes read of the planes now (n of them).
    int plane_states(vz::stream::PlaneState states[VZS_MAX_PLANES]) const;
};

// Takes settings that passed vzs_settings_check.
void vzs_stream::configure(const vzs_settings_t &s) {
    settings = s;
    vzs_settings_to_noise(&s, &param);
    count = static_cast<int32_t>(s.value[VZS_COUNT]);
    ring = (int32_t{1} << param.hist_bits) * param.hist_fill;
    align = s.value[VZS_ALIGN] != 0.0;
    profile = s.value[VZS_PROFILE] != 0.0;
    profile_bands = static_cast<int32_t>(s.value[VZS_PROFILE_BANDS]);
}

void vzs_stream::close() {
    for (Plane &p : planes) {
        vz_align_delete(p.align);
        noise_delete(p.noise);
        ic_image_delete(p.previous);
        p = Plane();
    }
    scenes.clear();
    open = false;
}

void vzs_stream::start(const Layout &l) {
    close();
    layout = l;
    open = true;
    const int32_t block_w = vzs_block_width(param.block_size);
    for (int i = 0; i < l.n_planes; i++) {
        if (l.width[i] >= block_w && l.height[i] >= param.block_size) continue;
        planes[i].too_small = true;
        say(log, opaque,
            "plane %s is %ldx%ld, smaller than one block of %ldx%ld pixels: not measured",
            vzs_plane_name(l.plane[i]), static_cast<long>(l.width[i]),
            static_cast<long>(l.height[i]), static_cast<long>(block_w),
            static_cast<long>(param.block_size));
    }
}

// Makes the plane's estimator and aligner; false (with the record failed)
// when one cannot be made. The next frame tries again.
bool vzs_stream::create(Plane &p, vzs_plane_record_t *out) {
    vz::stream::LogCapture capture;
    p.noise = noise_create(kChannel, &param);
    if (p.noise && align) p.align = vz_align_create();
    if (p.noise) p.fine = vz::stream::Fine::create(param);
    // The estimator took the same settings: they give blocks.
    if (p.noise) p.keyframes.configure(param);
    if (p.noise && profile) p.keyframe_profile = vz::stream::Profile::create(param, profile_bands);
    if (p.keyframe_profile) p.keyframe_profile->set_keyframes();
    const bool profiled =
        !profile || (p.noise && p.keyframe_profile &&
                     vz::stream::PlaneProfile::create(param, profile_bands, &p.profile));
    if (p.noise && (!align || p.align) && p.fine && profiled) return true;
    out->state = VZS_FAILED;
    out->code = capture.failed() ? capture.code() : VZS_ERROR_NO_MEMORY;
    const char *what = capture.failed()    ? capture.message()
                       : align && !p.align ? "cannot create a motion aligner: out of memory"
                       : !p.fine           ? "cannot create the fine reading: out of memory"
                                           : "cannot create a noise profile: out of memory";
    std::snprintf(out->error, sizeof out->error, "%s", what);
    vz_align_delete(p.align);
    noise_delete(p.noise);
    p.align = nullptr;
    p.noise = nullptr;
    p.fine.reset();
    p.profile = vz::stream::PlaneProfile();
    p.keyframe_profile.reset();
    return false;
}

// given_ref, when not null, replaces the previous frame (alignment is off).
void vzs_stream::measure(int i, const vzs_frame_t &frame, const ic_image_t *given_ref,
                         vzs_plane_record_t *out) {
    const ic_image_t *image = frame.image[i];
    Plane &p = planes[i];
    std::memset(out, 0, sizeof *out);
    out->plane = layout.plane[i];
    if (p.too_small) {
        out->state = VZS_TOO_SMALL;
        return;
    }
    if (!p.noise && !create(p, out)) return;

    vz::stream::LogCapture capture;
    vz_shift_t shift{};
    const ic_image_t *ref = p.align ? vz_align_next(p.align, image, kChannel, &shift) : given_ref;
    const int32_t before = noise_get_level(p.noise);
    const int32_t level = noise_estimate(p.noise, image, ref, count);
    if (capture.failed()) {
        // The next frame must not be compared with a shift of this one.
        vz_align_reset(p.align);
        p.fine->break_chain();
        ic_image_delete(p.previous);
        p.previous = nullptr;
        p.keyframes.clear();
        out->state = VZS_FAILED;
        out->code = capture.code();
        std::snprintf(out->error, sizeof out->error, "%s", capture.message());
        out->level = before;
    } else {
        out->state = VZS_MEASURED;
        out->level = level;
        if (level != 0) {
            // While there is no estimate the estimator gathers a whole ring.
            const int32_t c = before == 0 ? 1 : count;
            out->samples = ring / c > 0 ? ring / c : 1;
            p.updates++;
        }
        // A shift exists once the frame was compared with a previous one.
        out->has_shift = align && level != 0;
        out->aligned = p.align && ref != nullptr;
        out->dx = shift.dx;
        out->dy = shift.dy;
        out->confidence = static_cast<double>(shift.confidence) / VZ_ALIGN_CONFIDENCE_ONE;
    }
    out->has_estimate = out->level != 0;
    out->sigma = out->has_estimate ? vzs_sigma_of_level(out->level) : 0.0;
    out->updates = p.updates;
    out->settled = vzs_stream_settled(p.updates, count);
    if (out->state != VZS_MEASURED) return;
    read_fine(p, image, ref, shift, out);
    if (p.profile) gather(i, image, ref, *out);
    // The keyframe profile gathers once a picture coded from others was
    // seen: a stream of intra-coded pictures alone keeps the estimator's
    // profile, and gathering each of its pictures whole would cost several
    // times the estimator's profile.
    if (frame.coding.codec == VZS_CODEC_INTER && !frame.coding.intra && !frame.coding.damaged)
        p.inter_coded = true;
    vz::stream::Profile *keyframe_profile = p.inter_coded ? p.keyframe_profile.get() : nullptr;
    if (!p.keyframes.frame(image, frame.coding, frame.index, out, keyframe_profile))
        say(log, opaque, "frame %lld: plane %s: out of memory for the keyframe pairs",
            static_cast<long long>(frame.index), vzs_plane_name(out->plane));
    ic_image_delete(p.previous);
    p.previous = ic_image_copy(image, IC_LOD_SOURCE, 0);
}

// The fine reading and the profile take the pair the estimator compared:
// the frame with the aligned reference when there is one, else with the
// previous frame, of which the stream keeps its own shared copy, reading
// nothing of the estimator's.
void vzs_stream::read_fine(Plane &p, const ic_image_t *image, const ic_image_t *ref,
                           const vz_shift_t &shift, vzs_plane_record_t *out) {
    const ic_image_t *pair = ref ? ref : p.previous;
    if (pair && out->samples > 0) {
        vz::stream::Fine::Motion m;
        m.aligned = ref != nullptr;
        m.has_field =
            p.align && shift.confidence >= VZ_ALIGN_CONFIDENT && vz_align_field(p.align, &m.field);
        m.dx = shift.dx;
        m.dy = shift.dy;
        m.sigma = out->sigma;
        p.fine->add(pair, image, m, count);
    }
    out->has_fine = p.fine->read(count, &out->sigma_fine);
    p.fine_reading = vz::stream::FineSum::of(out->has_fine, out->sigma_fine);
}

void vzs_stream::gather(int i, const ic_image_t *image, const ic_image_t *ref,
                        const vzs_plane_record_t &out) {
    Plane &p = planes[i];
    const ic_image_t *pair = ref ? ref : p.previous;
    if (out.settled && out.samples > 0 && pair) {
        const auto s = p.profile.piece->add(pair, image, p.profile.pairs++);
        if (i == 0) {
            gathered = true;
            shares = s;
        }
    }
}

int vzs_stream::feed(const vzs_frame_t *frame, const ic_image_t *const ref[VZS_MAX_PLANES],
                     vzs_record_t *out) {
    const Layout l = layout_of(*frame);
    vzs_restart_t restart = VZS_CONTINUED;
    if (!open)
        restart = VZS_STARTED;
    else if (!same_planes(l, layout))
        restart = VZS_REFORMATTED;
    else if (!same_sizes(l, layout))
        restart = VZS_RESIZED;

    const long long index = static_cast<long long>(frame->index);
    if (restart == VZS_RESIZED)
        say(log, opaque,
            "frame %lld: the frame size changes from %ldx%ld to %ldx%ld; new estimators start "
            "here",
            index, static_cast<long>(layout.width[0]), static_cast<long>(layout.height[0]),
            static_cast<long>(l.width[0]), static_cast<long>(l.height[0]));
    else if (restart == VZS_REFORMATTED)
        say(log, opaque,
            "frame %lld: the pixel format changes from %s to %s; new estimators start here", index,
            layout.format.c_str(), l.format.c_str());
    if (restart != VZS_CONTINUED) start(l);

    out->frame = frame->index;
    out->has_time = frame->has_time;
    out->time = frame->has_time ? frame->time : 0.0;
    out->restart = restart;
    out->n_planes = frame->n_planes;
    out->coding = frame->coding;
    int failed = 0;
    gathered = false;
    for (int i = 0; i < frame->n_planes; i++) {
        measure(i, *frame, ref ? ref[i] : nullptr, &out->planes[i]);
        if (out->planes[i].state == VZS_FAILED) {
            say(log, opaque, "frame %lld: plane %s: %s", index,
                vzs_plane_name(out->planes[i].plane), out->planes[i].error);
            failed++;
        }
    }
    if (profile) {
        vz::stream::PlaneState states[VZS_MAX_PLANES];
        const int n = plane_states(states);
        scenes.frame({frame->index, frame->has_time, frame->time, gathered, shares}, states, n);
    }
    return failed;
}

int vzs_stream::plane_states(vz::stream::PlaneState states[VZS_MAX_PLANES]) const {
    for (int i = 0; i < layout.n_planes; i++) {
        const Plane &p = planes[i];
        states[i] = {p.profile ? &p.profile : nullptr, layout.plane[i], 0, 0.0, p.fine_reading};
        estimator_sigma(p, &states[i].has_sigma, &states[i].sigma);
    }
    return layout.n_planes;
}

extern "C" {

vzs_stream_t *vzs_stream_create(const vzs_settings_t *s, vzs_log_fn log, void *opaque,
                                char msg[VZS_MESSAGE_MAX]) {
    if (!s || !vzs_settings_check(s, msg)) return nullptr;
    auto *stream = new (std::nothrow) vzs_stream;
    if (!stream) {
        if (msg) std::snprintf(msg, VZS_MESSAGE_MAX, "out of memory");
        return nullptr;
    }
    stream->configure(*s);
    stream->log = log;
    stream->opaque = opaque;
    return stream;
}

void vzs_stream_delete(vzs_stream_t *stream) {
    if (!stream) return;
    stream->close();
    delete stream;
}

void vzs_stream_reset(vzs_stream_t *stream) {
    if (stream) stream->close();
}

int vzs_stream_feed(vzs_stream_t *stream, const vzs_frame_t *frame, vzs_record_t *out) {
    if (!stream || !out || !valid(frame)) return -1;
    return stream->feed(frame, nullptr, out);
}

int vzs_stream_feed_ref(vzs_stream_t *stream, const vzs_frame_t *frame,
                        const ic_image_t *const ref[VZS_MAX_PLANES], vzs_record_t *out) {
    if (!stream || !out || !valid(frame)) return -1;
    for (int i = 0; ref && i < frame->n_planes; i++) {
        if (!ref[i]) continue;
        // The estimator would take a reference of another size as its own
        // and refuse every later frame.
        if (stream->align || ic_image_get_width(ref[i]) != ic_image_get_width(frame->image[i]) ||
            ic_image_get_height(ref[i]) != ic_image_get_height(frame->image[i]))
            return -1;
    }
    return stream->feed(frame, ref, out);
}

int vzs_stream_set(vzs_stream_t *stream, vzs_param_id_t id, double value,
                   char msg[VZS_MESSAGE_MAX]) {
    if (!stream) return 0;
    vzs_settings_t s = stream->settings;
    if (!vzs_settings_set(&s, id, value, msg) || !vzs_settings_check(&s, msg)) return 0;
    stream->configure(s);
    // The estimators and aligners were made for the other settings; the
    // count is passed with every frame.
    if (id != VZS_COUNT) stream->close();
    return 1;
}

int vzs_stream_settled(int64_t updates, int32_t count) {
    return updates >= count;
}

const vzs_settings_t *vzs_stream_settings(const vzs_stream_t *stream) {
    return stream ? &stream->settings : nullptr;
}

const noise_t *vzs_stream_estimator(const vzs_stream_t *stream, int i) {
    if (!stream || i < 0 || i >= stream->layout.n_planes || !stream->open) return nullptr;
    return stream->planes[i].noise;
}

int vzs_stream_profile(const vzs_stream_t *stream, int i, vzs_profile_t *out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    if (!stream || !stream->profile || !stream->open || i < 0 || i >= stream->layout.n_planes)
        return 0;
    const Plane &p = stream->planes[i];
    int has_sigma = 0;
    double sigma = 0.0;
    estimator_sigma(p, &has_sigma, &sigma);
    if (p.by_keyframes())
        p.keyframe_profile->result(has_sigma, sigma, vz::stream::FineSum(), out);
    else if (p.profile)
        p.profile.run_result(has_sigma, sigma, p.fine_reading, out);
    out->plane = stream->layout.plane[i];
    return 1;
}

int vzs_stream_profile_sums(const vzs_stream_t *stream, int i, char *buf, size_t size) {
    if (!stream || !stream->profile || !stream->open || i < 0 || i >= stream->layout.n_planes)
        return -1;
    const Plane &p = stream->planes[i];
    const int plane = stream->layout.plane[i];
    const std::string text = p.by_keyframes() ? p.keyframe_profile->encode(plane)
                             : p.profile      ? p.profile.run_sums(plane, p.fine_reading)
                                              : std::string();
    if (text.empty()) return -1;
    return std::snprintf(buf, buf ? size : 0, "%s", text.c_str());
}

int vzs_stream_scenes(const vzs_stream_t *stream) {
    return stream && stream->profile && stream->open ? stream->scenes.count() : 0;
}

int vzs_stream_scene(const vzs_stream_t *stream, int k, vzs_scene_t *out) {
    if (!out) return 0;
    if (!stream || !stream->profile || !stream->open) {
        std::memset(out, 0, sizeof *out);
        return 0;
    }
    vz::stream::PlaneState states[VZS_MAX_PLANES];
    const int n = stream->plane_states(states);
    return stream->scenes.scene(k, states, n, out);
}

} // extern "C"
