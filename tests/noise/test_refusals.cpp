// SPDX-License-Identifier: BSD-2-Clause
// Null arrays given to the histogram and threshold routines: refused with one
// log record, nothing read or written, no crash.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using vz::test::Image;
using vz::test::LogCapture;

constexpr int32_t kBins = 8;
constexpr uint16_t kUnwritten = 0xBEEF;
constexpr uint8_t kPixel = 77;
constexpr int32_t kQuarter = QM_ONE(QM_Q16) / 4; // a peak height

// The caller's arrays and image, which a refused call must leave alone.
struct Arguments {
    std::vector<uint16_t> src{0, 3, 9, 40, 9, 3, 0, 1};
    std::vector<uint16_t> dst = std::vector<uint16_t>(kBins, kUnwritten);
    Image image = vz::test::make_flat(8, 2, kPixel);

    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> out;
        int32_t stride = 0;
        const uint8_t *p = ic_image_read_pixels_c(image.get(), 0, &stride);
        for (int32_t y = 0; y < ic_image_get_height(image.get()); ++y)
            for (int32_t x = 0; x < ic_image_get_width(image.get()); ++x)
                out.push_back(p[y * stride + x]);
        return out;
    }
};

struct RefusalCase {
    const char *name;
    std::function<int32_t(Arguments &)> call;
    const char *func; // the reporting function; null: no record expected
    const char *file;
};
VZ_CASE_PRINTS(RefusalCase, name)

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneRecordNothingTouched) {
    const RefusalCase &c = GetParam();
    LogCapture log;
    Arguments args;
    const Arguments pristine;
    EXPECT_EQ(c.call(args), 0);
    if (c.func) {
        ASSERT_EQ(log.records().size(), 1u);
        const vz::test::LogRecord &r = log.records()[0];
        EXPECT_EQ(r.severity, DIAG_ERROR);
        EXPECT_EQ(r.func, c.func);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.message, "Invalid parameters");
    } else {
        EXPECT_TRUE(log.records().empty());
    }
    EXPECT_EQ(args.src, pristine.src);
    EXPECT_EQ(args.dst, pristine.dst);
    EXPECT_EQ(args.pixels(), pristine.pixels());
}

int32_t smooth(uint16_t *dst, const uint16_t *src, int32_t bins, int32_t win) {
    noise_hist_smooth(dst, src, bins, win);
    return 0;
}

int32_t thresholds(ic_image_t *image, int32_t offset, uint8_t *lut) {
    noise_compute_log_thresholds(image, 167772, QM_ONE(QM_Q16), offset, lut);
    return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(
        RefusalCase{"smooth_null_dst",
                    [](Arguments &a) { return smooth(nullptr, a.src.data(), kBins, 3); },
                    "noise_hist_smooth", "hist.cpp"},
        // A window of 0 would clear dst.
        RefusalCase{"smooth_null_dst_clearing_window",
                    [](Arguments &a) { return smooth(nullptr, a.src.data(), kBins, 0); },
                    "noise_hist_smooth", "hist.cpp"},
        RefusalCase{"smooth_null_src",
                    [](Arguments &a) { return smooth(a.dst.data(), nullptr, kBins, 3); },
                    "noise_hist_smooth", "hist.cpp"},
        RefusalCase{"smooth_both_null_no_bins",
                    [](Arguments &) { return smooth(nullptr, nullptr, 0, 3); }, "noise_hist_smooth",
                    "hist.cpp"},
        RefusalCase{"peak_null",
                    [](Arguments &) { return noise_hist_peak(nullptr, kBins, kQuarter); },
                    "noise_hist_peak", "hist.cpp"},
        RefusalCase{"peak_null_no_bins",
                    [](Arguments &) { return noise_hist_peak(nullptr, 0, kQuarter); },
                    "noise_hist_peak", "hist.cpp"},
        RefusalCase{"thresholds_null_lut",
                    [](Arguments &a) { return thresholds(a.image.get(), 0, nullptr); },
                    "noise_compute_log_thresholds", "thresholds.cpp"},
        // The table is checked before the offset.
        RefusalCase{"thresholds_null_lut_bad_offset",
                    [](Arguments &a) { return thresholds(a.image.get(), -1, nullptr); },
                    "noise_compute_log_thresholds", "thresholds.cpp"},
        // Without an image the routine returns at once, as it always has.
        RefusalCase{"thresholds_null_image_and_lut",
                    [](Arguments &) { return thresholds(nullptr, 0, nullptr); }, nullptr, nullptr}),
    vz::test::case_name);

// Below the error threshold a refusal writes nothing, like every other one.
TEST(Refusal, QuietBelowTheErrorThreshold) {
    LogCapture log;
    diag_level = DIAG_FATAL;
    Arguments args;
    noise_hist_smooth(nullptr, args.src.data(), kBins, 3);
    EXPECT_EQ(noise_hist_peak(nullptr, kBins, kQuarter), 0);
    noise_compute_log_thresholds(args.image.get(), 167772, QM_ONE(QM_Q16), 0, nullptr);
    EXPECT_TRUE(log.records().empty());
}

// Valid arguments still give their results (the peak of src above, a
// smoothed copy), with no record.
TEST(Refusal, ValidArgumentsAreNotRefused) {
    LogCapture log;
    Arguments args;
    noise_hist_smooth(args.dst.data(), args.src.data(), kBins, 1);
    EXPECT_EQ(args.dst, args.src);
    EXPECT_EQ(noise_hist_peak(args.src.data(), kBins, 0), 3 << 8);
    std::vector<uint8_t> lut(256, 0);
    noise_compute_log_thresholds(args.image.get(), 167772, QM_ONE(QM_Q16), 0, lut.data());
    EXPECT_EQ(args.pixels(), std::vector<uint8_t>(16, lut[kPixel]));
    EXPECT_TRUE(log.records().empty());
}

} // namespace
