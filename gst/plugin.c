/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The vuzudovu GStreamer plugin: temporal noise measurement.
 */
#include <gst/gst.h>

#include "gstnoiseestimate.h"

#ifndef PACKAGE
/* GST_PLUGIN_DEFINE expands PACKAGE, so it needs a value here when the build sets none. */
#define PACKAGE "vuzudovu"
#endif

/* FALSE from a failed registration makes GStreamer reject the whole plugin. */
static gboolean plugin_init(GstPlugin *plugin) {
    return GST_ELEMENT_REGISTER(noiseestimate, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vuzudovu,
                  "Temporal noise measurement of video", plugin_init, VZ_GST_VERSION,
                  "BSD", "vuzudovu", VZ_GST_ORIGIN)
