// SPDX-License-Identifier: BSD-2-Clause
#include "grain_e2e.h"

#include <cstdlib>
#include <filesystem>

namespace vz::grain::test {
namespace {

// A command the shell cannot find also counts as failure, since the shell then exits with a
// non-zero status.
bool run(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// Single quotes keep spaces and $ literal for the shell; s must hold no single quote itself, which
// would end the quoting early.
std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

} // namespace

Decoded round_trip(const Clip &clean, const std::string &dir, const std::string &options) {
    Decoded d;
    // CMake's find_program leaves a value ending in NOTFOUND when it finds no tool.
    for (const char *tool : {VZ_AOMENC, VZ_DAV1D})
        if (std::string(tool).find("NOTFOUND") != std::string::npos) {
            d.error = "aomenc or dav1d is missing: scripts/deps.sh installs them";
            return d;
        }
    std::filesystem::create_directories(dir);
    const std::string src = dir + "/clean.y4m", ivf = dir + "/coded.ivf", with = dir + "/with.y4m",
                      without = dir + "/without.y4m";
    // An existing file is reused without comparing it to clean, so one dir must serve one clip.
    if (!std::filesystem::exists(src)) write_y4m(src, clean);
    // options goes in unquoted so that the shell splits it into separate arguments.
    const std::string encode = std::string(VZ_AOMENC) + " " + kEncoderSettings +
                               " --limit=" + std::to_string(clean.frames.size()) + " " + options +
                               " -o " + quoted(ivf) + " " + quoted(src) + " 2>/dev/null";
    if (!run(encode)) {
        d.error = "encoding failed: " + encode;
        return d;
    }
    const std::string decode = std::string(VZ_DAV1D) + " -q -i " + quoted(ivf) + " -o ";
    // Both decodes read the same bitstream, so the two outputs differ only by the synthesised
    // grain.
    if (!run(decode + quoted(with)) || !run(decode + quoted(without) + " --filmgrain 0")) {
        d.error = "decoding failed: " + decode;
        return d;
    }
    if (!read_y4m(with, &d.with_grain) || !read_y4m(without, &d.without_grain))
        d.error = "the decoded clips are not 4:2:0 Y4M";
    return d;
}

} // namespace vz::grain::test
