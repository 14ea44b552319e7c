// SPDX-License-Identifier: BSD-2-Clause
#include "noise_pipeline.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace vz_gst_test {

namespace {

// Runs an appsrc, noiseestimate and fakesink pipeline for the tests and turns its bus messages
// into plain structs. The constructor sets the pipeline playing; set_format() must precede the
// first push(), because frames are made from info_. The test thread pushes while the streaming
// thread records what reaches the sink: pushed_ and handoffs_ are shared between them under
// mutex_, and handed_off_ wakes drain(). The bus is read in finish(), so messages, profiles,
// warnings and errors are empty until then.
constexpr GstClockTime kBusTimeout = 20 * GST_SECOND;
constexpr auto kHandoffTimeout = std::chrono::seconds(20);

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gst_init(nullptr, nullptr); }
};

// The variable exists for its initializer: registration happens during static initialization, so
// gst_init() runs before the first test. GoogleTest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment *const gst_environment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

/* GValueArray is deprecated in GLib, but it is what the message carries. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

const GValueArray *value_array(const GstStructure *s, const char *field) {
    const GValue *v = gst_structure_get_value(s, field);
    // The type is checked first because g_value_get_boxed() may only be called on a boxed value.
    if (!v || !G_VALUE_HOLDS(v, g_value_array_get_type())) return nullptr;
    // The array still belongs to the structure, so callers must copy what they need before the
    // message is released.
    return static_cast<const GValueArray *>(g_value_get_boxed(v));
}

/* The per-plane field as a vector; false when it is missing, holds another
 * type or has another number of entries than the planes. */
template <typename T, typename Get>
bool read_array(const GstStructure *s, const char *field, GType type, Get get, size_t n,
                std::vector<T> &out) {
    const GValueArray *arr = value_array(s, field);
    if (!arr || arr->n_values != n) return false;
    for (guint i = 0; i < arr->n_values; i++) {
        const GValue *v = &arr->values[i];
        if (!G_VALUE_HOLDS(v, type)) return false;
        // Values are appended as they are checked: a wrong type at index 2 returns false with two
        // entries already in out.
        out.push_back(get(v));
    }
    return true;
}

std::string string_of(const GValue *v) {
    const char *s = g_value_get_string(v);
    // A std::string cannot be built from a null pointer, so a null entry gets a visible text of
    // its own.
    return s ? s : "(null)";
}

bool bool_of(const GValue *v) {
    return g_value_get_boolean(v) != FALSE;
}

bool parse_arrays(const GstStructure *s, NoiseMessage &m) {
    const GValueArray *planes = value_array(s, "planes");
    if (!planes) return false;
    const size_t n = planes->n_values;
    // The length of "planes" is the length required of each other field. The chain stops at the
    // first failure and leaves the later vectors empty, so check well_formed before indexing them.
    bool ok = read_array(s, "planes", G_TYPE_STRING, string_of, n, m.planes) &&
              read_array(s, "level", G_TYPE_INT, g_value_get_int, n, m.levels) &&
              read_array(s, "sigma", G_TYPE_DOUBLE, g_value_get_double, n, m.sigmas) &&
              read_array(s, "has-estimate", G_TYPE_BOOLEAN, bool_of, n, m.has_estimate) &&
              read_array(s, "settled", G_TYPE_BOOLEAN, bool_of, n, m.settled) &&
              read_array(s, "samples", G_TYPE_INT, g_value_get_int, n, m.samples) &&
              read_array(s, "state", G_TYPE_STRING, string_of, n, m.states) &&
              read_array(s, "error", G_TYPE_STRING, string_of, n, m.errors);
    /* The alignment fields come all together or not at all. */
    const char *shift_fields[] = {"aligned", "dx", "dy", "confidence"};
    int present = 0;
    for (const char *f : shift_fields) present += gst_structure_has_field(s, f) ? 1 : 0;
    m.has_shift = present == 4;
    // With just dx and dy, present is 2: has_shift stays false and the message counts as
    // malformed. With none of the four, the result rests on the fields read above.
    if (present != 0 && present != 4) return false;
    if (m.has_shift)
        ok = ok && read_array(s, "aligned", G_TYPE_BOOLEAN, bool_of, n, m.aligned) &&
             read_array(s, "dx", G_TYPE_INT, g_value_get_int, n, m.dx) &&
             read_array(s, "dy", G_TYPE_INT, g_value_get_int, n, m.dy) &&
             read_array(s, "confidence", G_TYPE_DOUBLE, g_value_get_double, n, m.confidence);
    return ok;
}

ProfileMessage parse_profile(const GstStructure *s, size_t after) {
    ProfileMessage m;
    m.after = after;
    const char *json = gst_structure_get_string(s, "json");
    if (json) m.json = json;
    const GValueArray *planes = value_array(s, "planes");
    // Without planes there is no length to check against; well_formed keeps its default of false,
    // though any JSON found is kept.
    if (!planes || !json) return m;
    const size_t n = planes->n_values;
    const auto real = g_value_get_double;
    m.well_formed =
        read_array(s, "planes", G_TYPE_STRING, string_of, n, m.planes) &&
        read_array(s, "frames", G_TYPE_UINT64, g_value_get_uint64, n, m.frames) &&
        read_array(s, "sigma", G_TYPE_DOUBLE, real, n, m.sigma) &&
        read_array(s, "sigma-pixel", G_TYPE_DOUBLE, real, n, m.sigma_pixel) &&
        read_array(s, "grain-size", G_TYPE_DOUBLE, real, n, m.grain_size) &&
        read_array(s, "fit-a", G_TYPE_DOUBLE, real, n, m.fit_a) &&
        read_array(s, "fit-b", G_TYPE_DOUBLE, real, n, m.fit_b) &&
        read_array(s, "fit-residual", G_TYPE_DOUBLE, real, n, m.fit_residual) &&
        read_array(s, "fit-a-error", G_TYPE_DOUBLE, real, n, m.fit_a_error) &&
        read_array(s, "fit-b-error", G_TYPE_DOUBLE, real, n, m.fit_b_error) &&
        read_array(s, "source", G_TYPE_STRING, string_of, n, m.source) &&
        read_array(s, "sigma-pixel-source", G_TYPE_STRING, string_of, n, m.sigma_pixel_source);
    return m;
}

G_GNUC_END_IGNORE_DEPRECATIONS

NoiseMessage parse_message(const GstStructure *s) {
    NoiseMessage m;
    const char *restart = gst_structure_get_string(s, "restart");
    if (restart) m.restart = restart;
    // Stops at the first missing field, leaving those after it at their defaults.
    const bool times = gst_structure_get_clock_time(s, "timestamp", &m.timestamp) &&
                       gst_structure_get_clock_time(s, "stream-time", &m.stream_time) &&
                       gst_structure_get_clock_time(s, "running-time", &m.running_time) &&
                       gst_structure_get_clock_time(s, "duration", &m.duration) &&
                       gst_structure_get_uint64(s, "frame", &m.frame) &&
                       gst_structure_get_clock_time(s, "pts", &m.pts);
    // parse_arrays() comes first in the condition so that the per-plane fields are filled even
    // when a time or the restart is missing.
    m.well_formed = parse_arrays(s, m) && times && restart;
    for (int i = 0; i < gst_structure_n_fields(s); i++)
        m.fields.push_back(gst_structure_nth_field_name(s, static_cast<guint>(i)));
    return m;
}

} // namespace

NoisePipeline::NoisePipeline(const std::string &element_props) {
    gst_video_info_init(&info_);
    // max-bytes=0 lifts the byte limit on the source's queue, and sync=false lets the sink take
    // frames without waiting for the clock. With enable-last-sample=false the sink does not keep
    // its last buffer, which would otherwise add to the counts in pushed_refs().
    const std::string desc = "appsrc name=src format=time stream-type=seekable max-bytes=0 "
                             "! noiseestimate name=estimator " +
                             element_props +
                             " ! fakesink name=sink sync=false signal-handoffs=true "
                             "enable-last-sample=false";
    GError *error = nullptr;
    pipeline_ = gst_parse_launch(desc.c_str(), &error);
    // gst_parse_launch() can return an element together with an error, hence the unref. With
    // pipeline_ and src_ null, push(), seek(), finish() and stop() do nothing.
    if (error) {
        ADD_FAILURE() << "cannot build \"" << desc << "\": " << error->message;
        g_clear_error(&error);
        if (pipeline_) gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return;
    }
    // gst_bin_get_by_name() returns a new reference. Those on the source and estimator are held
    // until the destructor; the sink's is dropped at once, as the bin keeps the sink alive.
    src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    estimator_ = gst_bin_get_by_name(GST_BIN(pipeline_), "estimator");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), this);
    gst_object_unref(sink);
    g_signal_connect(src_, "seek-data", G_CALLBACK(on_seek_data), this);
    // Playing starts after both handlers are connected, so the first frame is recorded too.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

NoisePipeline::~NoisePipeline() {
    // Must come first: reaching NULL ends the streaming thread, which would otherwise call
    // on_handoff() on an object being destroyed.
    stop();
    if (src_) gst_object_unref(src_);
    if (estimator_) gst_object_unref(estimator_);
    if (pipeline_) gst_object_unref(pipeline_);
    for (GstBuffer *b : pushed_) gst_buffer_unref(b);
}

void NoisePipeline::stop() {
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

void NoisePipeline::set_format(GstVideoFormat format, int width, int height) {
    // This call reinitializes info_, so the frame rate has to be set after it.
    gst_video_info_set_format(&info_, format, static_cast<guint>(width),
                              static_cast<guint>(height));
    GST_VIDEO_INFO_FPS_N(&info_) = kFpsN;
    GST_VIDEO_INFO_FPS_D(&info_) = 1;
    if (!src_) return;
    GstCaps *caps = gst_video_info_to_caps(&info_);
    g_object_set(src_, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void NoisePipeline::push(const PlaneSigmas &sigma) {
    if (!src_) return;
    // The frame uses the offset before it is advanced: with a step of 2 the frames lie at 0, 2, 4.
    // A seek does not reset the offset.
    GstBuffer *buf = make_noisy_frame(info_, sigma, noise_, pan_, scene_);
    pan_ += pan_step_;
    ASSERT_NE(buf, nullptr);
    // The size before the append is this frame's index. After 15 frames and a seek, next_pts_
    // equals seek_pos_ for one frame, giving discont_ = {0, 15}; then next_pts_ moves past it.
    if (pushed_hashes_.empty() || next_pts_ == seek_pos_) discont_.push_back(pushed_hashes_.size());
    GST_BUFFER_PTS(buf) = next_pts_;
    GST_BUFFER_DURATION(buf) = kFrameDuration;
    next_pts_ += kFrameDuration;
    pushed_hashes_.push_back(buffer_hash(buf));
    pushed_pts_.push_back(GST_BUFFER_PTS(buf));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The extra reference is stored before the frame is queued, so on_handoff() finds it in
        // pushed_ however soon the sink gets it.
        pushed_.push_back(gst_buffer_ref(buf));
    }
    /* The source takes over this function's reference: once the frame is
     * queued nothing here holds it but pushed_, so the references the sink
     * sees do not depend on how far this thread got. (The "push-buffer"
     * signal would keep two more, the caller's and the signal argument's,
     * until it returns, which the streaming thread may or may not beat.) */
    EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src_), buf), GST_FLOW_OK);
}

void NoisePipeline::push_frames(size_t n, const PlaneSigmas &sigma) {
    for (size_t i = 0; i < n; i++) push(sigma);
}

void NoisePipeline::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The time limit turns a stalled pipeline into a test failure instead of a hang. With nothing
    // pushed it returns at once.
    const bool done = handed_off_.wait_for(lock, kHandoffTimeout,
                                           [this] { return handoffs_.size() >= pushed_.size(); });
    EXPECT_TRUE(done) << handoffs_.size() << " of " << pushed_.size() << " frames reached the sink";
}

bool NoisePipeline::seek(GstClockTime pos) {
    if (!pipeline_) return false;
    // A flush discards queued frames. One lost here would leave handoffs_ short and pair each
    // later handoff with the wrong entry of pushed_.
    drain();
    // The change to PLAYING completes once the sink has a frame, so wait for it before seeking;
    // push at least one frame first.
    gst_element_get_state(pipeline_, nullptr, nullptr, kBusTimeout);
    const bool ok = gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                            static_cast<gint64>(pos));
    next_pts_ = pos;
    seek_pos_ = pos;
    return ok;
}

void NoisePipeline::finish() {
    if (!pipeline_) return;
    GstFlowReturn ret = GST_FLOW_OK;
    // The end of stream queues behind the frames already pushed, so their messages come before EOS
    // on the bus.
    g_signal_emit_by_name(src_, "end-of-stream", &ret);
    GstBus *bus = gst_element_get_bus(pipeline_);
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS |
                                                   GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
    for (bool done = false; !done;) {
        // The time limit applies to each wait, not to the whole loop. Messages of other types are
        // dropped.
        GstMessage *msg = gst_bus_timed_pop_filtered(bus, kBusTimeout, types);
        if (!msg) {
            ADD_FAILURE() << "the stream did not end";
            break;
        }
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ELEMENT: {
            const GstStructure *s = gst_message_get_structure(msg);
            // This break leaves the switch, not the loop, so the message is still released below.
            if (GST_MESSAGE_SRC(msg) != GST_OBJECT(estimator_)) break;
            if (gst_structure_has_name(s, "noise-level")) messages_.push_back(parse_message(s));
            // Bus order gives the position: a profile read after three noise-level messages gets
            // after = 3.
            if (gst_structure_has_name(s, "noise-profile"))
                profiles_.push_back(parse_profile(s, messages_.size()));
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError *warning = nullptr;
            gst_message_parse_warning(msg, &warning, nullptr);
            warnings_.emplace_back(warning ? warning->message : "?");
            g_clear_error(&warning);
            break;
        }
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(msg, &error, nullptr);
            errors_.emplace_back(error ? error->message : "?");
            if (error) error_reports_.push_back({error->domain, error->code, error->message});
            g_clear_error(&error);
            // EOS may not follow an error, so reading stops here and later messages stay on the
            // bus.
            done = true;
            break;
        }
        default:
            done = true; /* EOS */
            break;
        }
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
}

bool NoisePipeline::after_discont(size_t i) const {
    return std::find(discont_.begin(), discont_.end(), i) != discont_.end();
}

std::vector<Handoff> NoisePipeline::handoffs() {
    // Returns a copy, since the streaming thread may append to handoffs_ while the caller reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return handoffs_;
}

std::vector<int> NoisePipeline::pushed_refs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> refs;
    // A count of 1 means that pushed_ holds the last reference.
    for (GstBuffer *b : pushed_) refs.push_back(GST_MINI_OBJECT_REFCOUNT_VALUE(b));
    return refs;
}

void NoisePipeline::on_handoff(GstElement *, GstBuffer *buffer, GstPad *, gpointer self) {
    auto *p = static_cast<NoisePipeline *>(self);
    Handoff h;
    // Hashing the frame before taking the lock keeps the test thread from waiting on it.
    h.hash = buffer_hash(buffer);
    h.pts = GST_BUFFER_PTS(buffer);
    std::lock_guard<std::mutex> lock(p->mutex_);
    // The n-th handoff is matched with the n-th push, which relies on frames arriving in order
    // with none dropped.
    const size_t i = p->handoffs_.size();
    if (i < p->pushed_.size()) {
        h.same_buffer = p->pushed_[i] == buffer;
        // Counts references to the pushed buffer, even when the sink received a copy of it.
        h.refs = GST_MINI_OBJECT_REFCOUNT_VALUE(p->pushed_[i]);
        if (i > 0) h.prev_refs = GST_MINI_OBJECT_REFCOUNT_VALUE(p->pushed_[i - 1]);
    }
    p->handoffs_.push_back(h);
    p->handed_off_.notify_all();
}

gboolean NoisePipeline::on_seek_data(GstElement *, guint64, gpointer) {
    return TRUE; /* frames are made on demand: any position will do */
}

} // namespace vz_gst_test
