// SPDX-License-Identifier: BSD-2-Clause
/*
 * The element's settings are the stream layer's: one property per table
 * entry, with the table's default and the layer's checks. A refused value
 * fails the pipeline before the first frame with exactly the message the
 * layer gives (and so the program and the Python module); every accepted
 * extreme runs.
 */
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "noise_pipeline.h"
#include "vzstream.h"

namespace {

using vz_gst_test::NoisePipeline;
using vz_gst_test::PlaneSigmas;

/* Every plane of a Y444 frame of this size holds a block of the largest
 * block size. */
constexpr int kSide = 192;
constexpr size_t kFrames = 4;
const PlaneSigmas kNoise = {3.0, 3.0, 3.0};
constexpr GstClockTime kOneFramePerMessage = 1;

const vzs_param_def_t &def(int id) {
    return *vzs_param_info(static_cast<vzs_param_id_t>(id));
}

/* A setting as gst-launch takes it: name=value, reals to the last bit. */
std::string prop(int id, double value) {
    const vzs_param_def_t &d = def(id);
    char text[96];
    switch (d.kind) {
    case VZS_INT:
        std::snprintf(text, sizeof text, "%s=%.0f", d.name, value);
        break;
    case VZS_REAL:
        std::snprintf(text, sizeof text, "%s=%.17g", d.name, value);
        break;
    case VZS_BOOL:
    default:
        std::snprintf(text, sizeof text, "%s=%s", d.name, value != 0.0 ? "true" : "false");
        break;
    }
    return text;
}

/* Settings and the same as element properties. */
struct Config {
    vzs_settings_t settings;
    std::string props;
    void set(int id, double value) {
        settings.value[id] = value;
        props += " " + prop(id, value);
    }
};

Config defaults() {
    Config c;
    vzs_settings_init(&c.settings);
    return c;
}

/* The value at an end of a setting's range, or one Q24 step inside an open
 * end (so that it stays inside once rounded), and the nearest value beyond. */
double inside(const vzs_param_def_t &d, bool high) {
    const double end = high ? d.hi : d.lo;
    if (!(high ? d.hi_open : d.lo_open)) return end;
    return end + (high ? -1.0 : 1.0) * std::ldexp(1.0, -24);
}

double outside(const vzs_param_def_t &d, bool high) {
    const double end = high ? d.hi : d.lo;
    if (high ? d.hi_open : d.lo_open) return end;
    const double step = d.kind == VZS_REAL ? std::ldexp(1.0, -24) : 1.0;
    return end + (high ? step : -step);
}

/* Settings at an accepted extreme; the longest sample ring per bin needs
 * the fewest bins. */
Config extreme(int id, bool high) {
    Config c = defaults();
    if (id == VZS_HIST_FILL && high) c.set(VZS_HIST_BITS, def(VZS_HIST_BITS).lo);
    c.set(id, inside(def(id), high));
    return c;
}

std::string layer_refusal(const vzs_settings_t &s) {
    char msg[VZS_MESSAGE_MAX] = "";
    EXPECT_FALSE(vzs_settings_check(&s, msg));
    return msg;
}

/* Refused settings: the ones users run into, NaN, and the nearest value
 * beyond each end of every setting a property can hold out of range. */
std::vector<Config> refused_settings() {
    std::vector<Config> cases;
    const std::vector<std::vector<std::pair<int, double>>> named = {
        {{VZS_MIN_LEVEL, 0.7}},
        {{VZS_MAX_TRIES, 0}},
        {{VZS_MAX_LEVEL, 0}},
        {{VZS_HIST_BITS, 8}, {VZS_HIST_FILL, 256}},
        {{VZS_HIST_BITS, 1}, {VZS_HIST_FILL, 32768}},
        {{VZS_MIN_LEVEL, std::nan("")}},
        {{VZS_PEAK_HEIGHT, std::nan("")}},
        {{VZS_SMOOTH_WIN, HUGE_VAL}},
        {{VZS_COUNT, -1}},
    };
    for (const auto &values : named) {
        Config c = defaults();
        for (const auto &[id, v] : values) c.set(id, v);
        cases.push_back(c);
    }
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        if (def(id).kind == VZS_BOOL) continue; /* a boolean holds nothing else */
        for (bool high : {false, true}) {
            Config c = defaults();
            c.set(id, outside(def(id), high));
            cases.push_back(c);
        }
    }
    return cases;
}

TEST(NoiseEstimateSettings, RefusedAtStartWithTheLayersMessage) {
    for (const Config &c : refused_settings()) {
        SCOPED_TRACE(c.props);
        const std::string expect = layer_refusal(c.settings);
        ASSERT_FALSE(expect.empty());
        /* No caps, no frame: only the start can refuse. */
        NoisePipeline p(c.props);
        p.finish();
        ASSERT_EQ(p.error_reports().size(), 1u);
        EXPECT_EQ(p.error_reports()[0].domain, GST_LIBRARY_ERROR);
        EXPECT_EQ(p.error_reports()[0].code, GST_LIBRARY_ERROR_SETTINGS);
        EXPECT_EQ(p.errors()[0], expect);
        EXPECT_TRUE(p.handoffs().empty());
        EXPECT_TRUE(p.messages().empty());
    }
}

TEST(NoiseEstimateSettings, EveryAcceptedExtremeRuns) {
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        for (bool high : {false, true}) {
            const Config c = extreme(id, high);
            SCOPED_TRACE(c.props);
            char msg[VZS_MESSAGE_MAX] = "";
            ASSERT_TRUE(vzs_settings_check(&c.settings, msg)) << msg;
            NoisePipeline p(c.props + " plane=all interval=" + std::to_string(kOneFramePerMessage));
            p.set_format(GST_VIDEO_FORMAT_Y444, kSide, kSide);
            p.push_frames(kFrames, kNoise);
            p.finish();
            EXPECT_TRUE(p.errors().empty()) << p.errors().front();
            EXPECT_TRUE(p.warnings().empty()) << p.warnings().front();
            ASSERT_EQ(p.messages().size(), kFrames);
            for (const auto &m : p.messages()) {
                EXPECT_TRUE(m.well_formed);
                for (const std::string &state : m.states) EXPECT_NE(state, "failed");
            }
            /* The property holds the value exactly. */
            GValue v = G_VALUE_INIT;
            g_object_get_property(G_OBJECT(p.estimator()), def(id).name, &v);
            double got = 0.0;
            if (G_VALUE_HOLDS_INT(&v)) got = g_value_get_int(&v);
            if (G_VALUE_HOLDS_DOUBLE(&v)) got = g_value_get_double(&v);
            if (G_VALUE_HOLDS_BOOLEAN(&v)) got = g_value_get_boolean(&v);
            g_value_unset(&v);
            EXPECT_EQ(got, c.settings.value[id]);
        }
    }
}

TEST(NoiseEstimateSettings, RefusedWhenTheStreamRestartsAfterAChange) {
    /* The frames before the change are measured; the first frame after it
     * meets the refusal, with the layer's message, and is not passed on. */
    const struct {
        const char *props; /* accepted */
        int id;
        double value; /* refused with props */
    } cases[] = {
        {"", VZS_MIN_LEVEL, 0.7},
        {"", VZS_MAX_TRIES, 0},
        {"hist-bits=8", VZS_HIST_FILL, 256},
    };
    for (const auto &c : cases) {
        Config refused = defaults();
        if (c.id == VZS_HIST_FILL) refused.set(VZS_HIST_BITS, 8);
        refused.set(c.id, c.value);
        SCOPED_TRACE(refused.props);
        NoisePipeline p(std::string(c.props) + " interval=1");
        p.set_format(GST_VIDEO_FORMAT_GRAY8, kSide, kSide);
        p.push_frames(kFrames, kNoise);
        p.drain();
        const std::string arg = prop(c.id, c.value);
        const size_t eq = arg.find('=');
        gst_util_set_object_arg(G_OBJECT(p.estimator()), arg.substr(0, eq).c_str(),
                                arg.substr(eq + 1).c_str());
        p.push(kNoise);
        p.finish();
        ASSERT_EQ(p.error_reports().size(), 1u);
        EXPECT_EQ(p.error_reports()[0].code, GST_LIBRARY_ERROR_SETTINGS);
        EXPECT_EQ(p.errors()[0], layer_refusal(refused.settings));
        EXPECT_EQ(p.messages().size(), kFrames);
        EXPECT_EQ(p.handoffs().size(), kFrames);
    }
}

#ifdef VZ_GST_LAUNCH
/* What gst-launch prints and its exit status. */
std::pair<std::string, int> gst_launch(const std::string &element) {
    const std::string cmd = std::string(VZ_GST_LAUNCH) +
                            " videotestsrc num-buffers=3 ! video/x-raw,format=I420 ! " + element +
                            " ! fakesink";
    gchar *out = nullptr;
    gchar *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    std::pair<std::string, int> r{"", -1};
    if (!g_spawn_command_line_sync(cmd.c_str(), &out, &err, &status, &error)) {
        ADD_FAILURE() << cmd << ": " << error->message;
        g_clear_error(&error);
        return r;
    }
    r.first = std::string(out ? out : "") + (err ? err : "");
    r.second = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    g_free(out);
    g_free(err);
    return r;
}

TEST(NoiseEstimateSettings, GstLaunchRefusesWithTheLayersMessage) {
    const struct {
        int id;
        double value;
    } cases[] = {{VZS_MIN_LEVEL, 0.7}, {VZS_MAX_TRIES, 0}, {VZS_MIN_LEVEL, std::nan("")}};
    for (const auto &c : cases) {
        Config refused = defaults();
        refused.set(c.id, c.value);
        SCOPED_TRACE(refused.props);
        const auto [text, status] = gst_launch("noiseestimate" + refused.props);
        EXPECT_NE(status, 0);
        EXPECT_NE(text.find(": " + layer_refusal(refused.settings) + "\n"), std::string::npos)
            << text;
    }
    const auto [text, status] = gst_launch("noiseestimate " + prop(VZS_MIN_LEVEL, 0.4));
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}
#endif

/* The type and range that keep GLib from refusing any value the type holds,
 * so that the layer does. */
void expect_wide(GParamSpec *property, const vzs_param_def_t &d) {
    switch (d.kind) {
    case VZS_INT: {
        ASSERT_TRUE(G_IS_PARAM_SPEC_INT(property));
        const GParamSpecInt *s = G_PARAM_SPEC_INT(property);
        EXPECT_EQ(s->minimum, G_MININT);
        EXPECT_EQ(s->maximum, G_MAXINT);
        EXPECT_EQ(s->default_value, d.def);
        break;
    }
    case VZS_REAL: {
        ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(property));
        const GParamSpecDouble *s = G_PARAM_SPEC_DOUBLE(property);
        EXPECT_EQ(s->minimum, -HUGE_VAL);
        EXPECT_EQ(s->maximum, HUGE_VAL);
        EXPECT_EQ(s->default_value, d.def);
        EXPECT_TRUE(property->flags & G_PARAM_LAX_VALIDATION); /* lets NaN through */
        break;
    }
    case VZS_BOOL:
        ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(property));
        EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(property)->default_value, d.def != 0.0);
        break;
    }
}

TEST(NoiseEstimateSettings, PropertiesAreTheLayersTable) {
    GstElement *e = gst_element_factory_make("noiseestimate", nullptr);
    ASSERT_NE(e, nullptr) << "plugin not found: is GST_PLUGIN_PATH set?";
    GObjectClass *klass = G_OBJECT_GET_CLASS(e);
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &d = def(id);
        SCOPED_TRACE(d.name);
        GParamSpec *property = g_object_class_find_property(klass, d.name);
        ASSERT_NE(property, nullptr);
        expect_wide(property, d);
        const std::string blurb = g_param_spec_get_blurb(property);
        EXPECT_NE(blurb.find(d.help), std::string::npos) << blurb;
        EXPECT_NE(blurb.find(d.unit), std::string::npos) << blurb;
        if (d.kind != VZS_BOOL) {
            EXPECT_NE(blurb.find(d.range), std::string::npos) << blurb;
        }
        EXPECT_EQ(property->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);
        EXPECT_TRUE(property->flags & GST_PARAM_MUTABLE_PLAYING);
        /* A new element holds the default. */
        GValue v = G_VALUE_INIT;
        g_value_init(&v, property->value_type);
        g_object_get_property(G_OBJECT(e), d.name, &v);
        EXPECT_TRUE(g_param_value_defaults(property, &v));
        g_value_unset(&v);
    }

    /* The element's own: the plane choice is the layer's, by name. */
    GParamSpec *plane = g_object_class_find_property(klass, "plane");
    ASSERT_NE(plane, nullptr);
    GEnumClass *planes = G_ENUM_CLASS(g_type_class_ref(plane->value_type));
    for (int c = VZS_PLANE_Y; c <= VZS_PLANE_ALL; c++) {
        const char *nick = vzs_plane_choice_name(static_cast<vzs_plane_choice_t>(c));
        const GEnumValue *value = g_enum_get_value_by_nick(planes, nick);
        ASSERT_NE(value, nullptr) << nick;
        EXPECT_EQ(value->value, c);
    }
    EXPECT_EQ(planes->n_values, static_cast<guint>(VZS_PLANE_ALL + 1));
    g_type_class_unref(planes);

    GParamSpec *sigma = g_object_class_find_property(klass, "sigma");
    ASSERT_NE(sigma, nullptr);
    EXPECT_FALSE(sigma->flags & G_PARAM_WRITABLE);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(sigma)->default_value, -1.0);
    for (const char *own : {"post-messages", "interval"})
        EXPECT_NE(g_object_class_find_property(klass, own), nullptr) << own;
    gst_object_unref(e);
}

/* The README's line for a setting, as its properties table writes it. */
std::string readme_row(const vzs_param_def_t &d) {
    char dflt[32];
    std::snprintf(dflt, sizeof dflt, "%g", d.def);
    const char *type = d.kind == VZS_INT ? "int" : d.kind == VZS_REAL ? "double" : "boolean";
    const std::string range = d.kind == VZS_BOOL ? "true, false" : d.range;
    const std::string shown = d.kind == VZS_BOOL ? (d.def != 0.0 ? "true" : "false") : dflt;
    return std::string("| `") + d.name + "` | " + type + " | " + range + " | " + shown + " | " +
           d.unit + " | " + d.help + " |";
}

TEST(NoiseEstimateSettings, ReadmeTableIsTheLayersTable) {
    std::ifstream in(VZ_GST_README);
    ASSERT_TRUE(in) << VZ_GST_README;
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = "\n" + text.str();
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const std::string row = readme_row(def(id));
        EXPECT_NE(readme.find("\n" + row + "\n"), std::string::npos) << "missing row:\n" << row;
    }
}

} // namespace
