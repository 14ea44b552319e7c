/* SPDX-License-Identifier: BSD-2-Clause */
// Shared helpers of the estimator tests: images from byte arrays, captured
// log records, and the y4m clips of the golden data.
#ifndef VUZUDOVU_TESTS_NOISE_SUPPORT_H
#define VUZUDOVU_TESTS_NOISE_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag.h"
#include "image_ptr.h"
#include "imgcore.h"
#include "noise.h"
#include "qmath.h"

namespace vz::test {

struct NoiseDeleter {
    void operator()(noise_t *noise) const { noise_delete(noise); }
};
using Estimator = std::unique_ptr<noise_t, NoiseDeleter>;

// A one-channel 8-bit image holding pixels (row-major, width x height).
inline Image make_image(int32_t width, int32_t height, const std::vector<uint8_t> &pixels,
                        int32_t type = IC_TYPE_U8) {
    Image image(ic_image_create(0, 0, 1, type, width, height, 0));
    if (!image || type != IC_TYPE_U8) return image;
    int32_t stride = 0;
    uint8_t *dst = ic_image_write_pixels_c(image.get(), 0, &stride);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            dst[static_cast<ptrdiff_t>(y) * stride + x] =
                pixels[static_cast<size_t>(y * width + x)];
    return image;
}

inline Image make_flat(int32_t width, int32_t height, uint8_t value) {
    return make_image(width, height,
                      std::vector<uint8_t>(static_cast<size_t>(width * height), value));
}

struct LogRecord {
    int32_t severity;
    std::string file;
    std::string func;
    int32_t line;
    std::string message;
};

// Captures the log records written while it lives; restores the logging
// settings afterwards.
class LogCapture {
public:
    LogCapture() : level_(diag_level), reporter_(diag_reporter), backtrace_(diag_backtrace) {
        active() = this;
        diag_reporter = &LogCapture::report;
        diag_level = DIAG_INFO;
        diag_backtrace = 0;
    }
    ~LogCapture() {
        diag_level = level_;
        diag_reporter = reporter_;
        diag_backtrace = backtrace_;
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogRecord> &records() const { return records_; }
    void clear() { records_.clear(); }

    // The messages written so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogRecord &r : records_) out.push_back(r.message);
        return out;
    }

private:
    static LogCapture *&active() {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void report(int32_t severity, const char *file, const char *func, int32_t line,
                       const char *message) {
        if (active()) active()->records_.push_back({severity, file, func, line, message});
    }

    int32_t level_;
    diag_reporter_fn reporter_;
    int32_t backtrace_;
    std::vector<LogRecord> records_;
};

// A mono YUV4MPEG2 clip: the frames as images.
struct Clip {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

inline Clip read_y4m(const std::string &path) {
    Clip clip;
    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    std::istringstream fields(header);
    std::string field;
    while (fields >> field) {
        if (field[0] == 'W') clip.width = std::stoi(field.substr(1));
        if (field[0] == 'H') clip.height = std::stoi(field.substr(1));
    }
    std::string frame_line;
    while (std::getline(in, frame_line) && frame_line.rfind("FRAME", 0) == 0) {
        std::vector<uint8_t> pixels(static_cast<size_t>(clip.width * clip.height));
        in.read(reinterpret_cast<char *>(pixels.data()),
                static_cast<std::streamsize>(pixels.size()));
        if (!in) break;
        clip.frames.push_back(std::move(pixels));
    }
    return clip;
}

// The level column of a golden csv file (header frame,level,sigma).
inline std::vector<int32_t> read_levels(const std::string &path) {
    std::vector<int32_t> levels;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        levels.push_back(std::stoi(line.substr(a + 1, b - a - 1)));
    }
    return levels;
}

// GoogleTest prints a parameter it knows nothing of byte by byte, padding
// included; cases print their name instead. Use beside the case's struct.
#define VZ_CASE_PRINTS(Type, field)                                                                \
    [[maybe_unused]] void PrintTo(const Type &c, std::ostream *os) {                               \
        *os << c.field;                                                                            \
    }

// Test names of parameterised cases that carry a `name` member.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T> &tp) const {
        return tp.param.name;
    }
};
constexpr CaseName case_name{};

inline std::string data_path(const std::string &name) {
    return std::string(VZ_TEST_DATA) + "/" + name;
}

} // namespace vz::test

#endif
