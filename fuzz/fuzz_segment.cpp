// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of a segment's result as bytes (media/segment_result.h): what the
// program's workers and the Python module's cluster tasks hand on, read by
// SegmentResult::from_bytes. The first byte picks the bytes:
// - even (the tag's first byte among them): the whole input is the bytes;
//   the seeds are the bytes of real segments (the media tests check that
//   they still read).
// - odd: the rest of the input makes a result, field by field, of values
//   in range, at the ends of their ranges or past them (planes, states,
//   counts, NaN, infinities, negative reals, NUL in texts, records of too
//   many planes, sums of too many planes or that are not sums), written
//   with to_bytes: it must be read back exactly when every value is in
//   range, and refused otherwise.
//
// Checked for every input: a refused one says "not a segment result: " and
// why; an accepted one is written out again byte for byte, its marks are
// records of distinct planes (at most VZS_MAX_PLANES, the first mark
// starting one) with states and planes in range and finite sigmas, its
// counts in range and the failed and too small counts the marks', its
// reals finite, its texts free of NUL, its sums (at most one per plane)
// read by the stream layer, its profile present exactly with sums; and its
// records make a summary the way a file's summary is made. Only verdicts
// and integers enter the digest.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "input.h"
#include "segment_result.h"
#include "vzstream.h"

namespace {

using vz::media::PlaneMark;
using vz::media::SegmentResult;

constexpr char kRefused[] = "not a segment result: ";
constexpr int64_t kMaxTally = int64_t{1} << 40;

bool finite_non_negative(double v) {
    return std::isfinite(v) && v >= 0.0;
}

FUZZ_UNTRACED void check_marks(const std::vector<PlaneMark> &marks) {
    unsigned planes = 0;
    for (size_t i = 0; i < marks.size(); i++) {
        const PlaneMark &m = marks[i];
        FUZZ_CHECK(m.plane < VZS_MAX_PLANES);
        FUZZ_CHECK(m.state <= VZS_FAILED);
        FUZZ_CHECK(finite_non_negative(m.sigma));
        FUZZ_CHECK(finite_non_negative(m.keyframe_sigma));
        FUZZ_CHECK(finite_non_negative(m.sigma_fine));
        FUZZ_CHECK(m.coding.codec >= 0 && m.coding.codec <= VZS_CODEC_INTER);
        FUZZ_CHECK(i > 0 || m.first);
        if (m.first) planes = 0;
        FUZZ_CHECK(!(planes & 1u << m.plane));
        planes |= 1u << m.plane;
    }
}

FUZZ_UNTRACED void check_counts(const SegmentResult &s) {
    int64_t records = 0, failed = 0, too_small = 0;
    for (const PlaneMark &m : s.marks) {
        records += m.first;
        failed += m.state == VZS_FAILED;
        too_small += m.state == VZS_TOO_SMALL;
    }
    for (int64_t v : {s.frames_decoded, s.frames_damaged, s.packets_dropped})
        FUZZ_CHECK(v >= 0 && v <= kMaxTally);
    FUZZ_CHECK(s.frames_damaged <= s.frames_decoded);
    FUZZ_CHECK(records <= s.frames_decoded);
    FUZZ_CHECK(s.failed_planes == failed);
    FUZZ_CHECK(s.too_small_planes == too_small);
    for (double v : {s.duration, s.decode_seconds, s.estimator_seconds, s.start})
        FUZZ_CHECK(finite_non_negative(v));
}

FUZZ_UNTRACED void check_texts(const SegmentResult &s) {
    for (const std::string *t :
         {&s.first_damage, &s.error, &s.description, &s.profile_json, &s.scenes_json})
        FUZZ_CHECK(t->find('\0') == std::string::npos);
    FUZZ_CHECK(s.sums.size() <= VZS_MAX_PLANES);
    FUZZ_CHECK(s.profile_json.empty() == s.sums.empty());
    FUZZ_CHECK(s.scenes_json.empty() || !s.sums.empty());
    for (const vz::media::PlaneSums &p : s.sums) {
        FUZZ_CHECK(finite_non_negative(p.sigma));
        char msg[VZS_MESSAGE_MAX] = "";
        vzs_profile_sums_t *sums = vzs_profile_sums_parse(p.text.c_str(), msg);
        FUZZ_CHECK(sums != nullptr);
        vzs_profile_sums_delete(sums);
    }
}

// The records again, as the file's summary reads them (media/measure.cpp).
FUZZ_UNTRACED void summarize(const SegmentResult &s) {
    std::unique_ptr<vzs_summary_t, void (*)(vzs_summary_t *)> summary(vzs_summary_create(),
                                                                      vzs_summary_delete);
    FUZZ_CHECK(summary != nullptr);
    vzs_record_t record{};
    int64_t frame = 0;
    const auto add = [&] {
        if (record.n_planes > 0) FUZZ_CHECK(vzs_summary_add(summary.get(), &record));
        record.n_planes = 0;
        record.frame = frame++;
    };
    for (const PlaneMark &m : s.marks) {
        if (m.first) add();
        FUZZ_CHECK(record.n_planes < VZS_MAX_PLANES);
        vzs_plane_record_t &p = record.planes[record.n_planes++];
        p.plane = m.plane;
        p.state = static_cast<vzs_plane_state_t>(m.state);
        p.settled = m.settled;
        p.aligned = m.aligned;
        p.has_estimate = m.has_estimate;
        p.sigma = m.sigma;
    }
    add();
    vzs_settings_t settings;
    vzs_settings_init(&settings);
    vzs_summary_info_t info{};
    info.file = "fuzz";
    info.version = "fuzz";
    info.status = "ok";
    info.error = s.error.empty() ? nullptr : s.error.c_str();
    info.has_duration = s.has_duration;
    info.duration = s.duration;
    info.frames_decoded = s.frames_decoded;
    info.frames_damaged = s.frames_damaged;
    const char *profile = s.profile_json.empty() ? nullptr : s.profile_json.c_str();
    const int n = vzs_summary_json(summary.get(), &info, &settings, profile, nullptr, 0);
    FUZZ_CHECK(n > 0);
    std::string line(static_cast<size_t>(n) + 1, '\0');
    FUZZ_CHECK(
        vzs_summary_json(summary.get(), &info, &settings, profile, line.data(), line.size()) == n);
    FUZZ_CHECK(line[static_cast<size_t>(n) - 1] == '\n');
    vz::fuzz::fold(static_cast<uint64_t>(vzs_summary_frames(summary.get())));
    vz::fuzz::fold(static_cast<uint64_t>(vzs_summary_planes(summary.get())));
}

const double kReals[] = {0.0,
                         1.5,
                         2.0e-300,
                         1.0e300,
                         -1.0,
                         -0.0,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()};
const int64_t kTallies[] = {0, 1, 7, kMaxTally, kMaxTally + 1, -1, INT64_MAX, INT64_MIN};

// A result made of the input's choices, and whether every value is in range.
FUZZ_UNTRACED SegmentResult make_result(vz::fuzz::Input &in, bool *valid) {
    SegmentResult s;
    bool ok = true;
    const auto real = [&](bool *fine) {
        const double v = kReals[in.range(0, 7)];
        *fine = *fine && std::isfinite(v) && v >= 0.0;
        return v;
    };
    const int n = in.range(0, 12);
    unsigned planes = 0;
    int64_t records = 0, failed = 0, too_small = 0;
    for (int i = 0; i < n; i++) {
        PlaneMark m;
        m.plane = static_cast<uint8_t>(in.range(0, VZS_MAX_PLANES));
        m.state = static_cast<uint8_t>(in.range(0, VZS_FAILED + 1));
        const uint8_t flags = in.byte();
        m.first = i == 0 ? !(flags & 0x10) : (flags & 1);
        m.settled = flags & 2;
        m.aligned = flags & 4;
        m.has_estimate = flags & 8;
        m.has_keyframe = flags & 0x20;
        m.coding.has_type = (flags & 0x40) != 0;
        m.coding.intra = (flags & 0x80) != 0;
        // A class beyond the list cannot be held here (the raw bytes try it).
        m.coding.codec = static_cast<vzs_codec_class_t>(in.range(0, VZS_CODEC_INTER));
        m.keyframe_sigma = real(&ok);
        m.has_fine = in.flag();
        m.sigma_fine = real(&ok);
        m.sigma = real(&ok);
        // Frames in range, at its ends and past them.
        const int64_t frames[] = {0, 7, int64_t{1} << 40, (int64_t{1} << 40) + 1, -1};
        m.frame = frames[in.range(0, 4)];
        ok = ok && m.frame >= 0 && m.frame <= int64_t{1} << 40;
        ok = ok && m.plane < VZS_MAX_PLANES && m.state <= VZS_FAILED && (i > 0 || m.first);
        if (m.first) planes = 0;
        ok = ok && m.plane < VZS_MAX_PLANES && !(planes & 1u << m.plane);
        if (m.plane < VZS_MAX_PLANES) planes |= 1u << m.plane;
        records += m.first;
        failed += m.state == VZS_FAILED;
        too_small += m.state == VZS_TOO_SMALL;
        s.marks.push_back(m);
    }
    s.frames_decoded = in.flag() ? records + in.range(0, 3) : kTallies[in.range(0, 7)];
    s.frames_damaged = in.flag() ? 0 : kTallies[in.range(0, 7)];
    s.packets_dropped = kTallies[in.range(0, 7)];
    for (int64_t v : {s.frames_decoded, s.frames_damaged, s.packets_dropped})
        ok = ok && v >= 0 && v <= kMaxTally;
    ok = ok && s.frames_damaged <= s.frames_decoded && records <= s.frames_decoded;
    s.failed_planes = failed + in.range(0, 1) - (in.flag() ? 1 : 0);
    s.too_small_planes = too_small + (in.range(0, 7) == 7 ? 1 : 0);
    ok = ok && s.failed_planes == failed && s.too_small_planes == too_small;
    s.has_duration = in.flag();
    s.duration = real(&ok);
    s.decode_seconds = real(&ok);
    s.estimator_seconds = real(&ok);
    s.start = real(&ok);
    for (std::string *t : {&s.first_damage, &s.error, &s.description, &s.scenes_json}) {
        const int length = in.range(0, 6);
        for (int i = 0; i < length; i++) *t += static_cast<char>(in.range(0, 3) == 0 ? 0 : 'a' + i);
        ok = ok && t->find('\0') == std::string::npos;
    }
    // Sums: none, or texts the stream layer refuses (real ones come from the
    // seeds).
    const int sums = in.range(0, 4);
    for (int i = 0; i < sums; i++) {
        vz::media::PlaneSums p;
        p.text = in.flag() ? "" : "sums";
        p.has_sigma = in.flag();
        p.sigma = real(&ok);
        s.sums.push_back(p);
    }
    ok = ok && sums == 0 && s.scenes_json.empty();
    *valid = ok;
    return s;
}

FUZZ_UNTRACED void check_built(vz::fuzz::Input &in) {
    bool valid = false;
    const SegmentResult made = make_result(in, &valid);
    const std::string bytes = made.to_bytes();
    TRACE("made %zu marks, %zu sums: %s\n", made.marks.size(), made.sums.size(),
          valid ? "valid" : "invalid");
    SegmentResult back;
    try {
        back = SegmentResult::from_bytes(bytes);
    } catch (const vz::media::RuntimeFailure &e) {
        TRACE("refused: %s\n", e.what());
        FUZZ_CHECK(!valid);
        FUZZ_CHECK(std::strncmp(e.what(), kRefused, sizeof kRefused - 1) == 0);
        vz::fuzz::fold(2);
        return;
    }
    FUZZ_CHECK(valid);
    FUZZ_CHECK(back.to_bytes() == bytes);
    FUZZ_CHECK(back.marks.size() == made.marks.size());
    for (size_t i = 0; i < made.marks.size(); i++) {
        const PlaneMark &a = made.marks[i], &b = back.marks[i];
        FUZZ_CHECK(a.plane == b.plane && a.state == b.state && a.first == b.first &&
                   a.settled == b.settled && a.aligned == b.aligned &&
                   a.has_estimate == b.has_estimate && a.frame == b.frame &&
                   a.has_keyframe == b.has_keyframe && a.coding.codec == b.coding.codec &&
                   a.has_fine == b.has_fine &&
                   std::memcmp(&a.sigma_fine, &b.sigma_fine, sizeof a.sigma_fine) == 0 &&
                   a.coding.has_type == b.coding.has_type && a.coding.intra == b.coding.intra &&
                   std::memcmp(&a.keyframe_sigma, &b.keyframe_sigma, sizeof a.keyframe_sigma) == 0 &&
                   std::memcmp(&a.sigma, &b.sigma, sizeof a.sigma) == 0);
    }
    FUZZ_CHECK(back.frames_decoded == made.frames_decoded &&
               back.frames_damaged == made.frames_damaged &&
               back.packets_dropped == made.packets_dropped &&
               back.has_duration == made.has_duration && back.error == made.error &&
               back.description == made.description && back.first_damage == made.first_damage);
    vz::fuzz::fold(3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0 && (data[0] & 1)) {
        vz::fuzz::Input in(data + 1, size - 1);
        check_built(in);
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    SegmentResult s;
    try {
        s = SegmentResult::from_bytes(bytes);
    } catch (const vz::media::RuntimeFailure &e) {
        TRACE("refused: %s\n", e.what());
        FUZZ_CHECK(std::strncmp(e.what(), kRefused, sizeof kRefused - 1) == 0);
        FUZZ_CHECK(std::strlen(e.what()) > sizeof kRefused - 1);
        vz::fuzz::fold(0);
        return 0;
    }
    TRACE("accepted: %zu marks, %zu sums\n", s.marks.size(), s.sums.size());
    vz::fuzz::fold(1);
    FUZZ_CHECK(s.to_bytes() == bytes);
    check_marks(s.marks);
    check_counts(s);
    check_texts(s);
    summarize(s);
    vz::fuzz::fold(s.marks.size());
    vz::fuzz::fold(s.sums.size());
    for (int64_t v : {s.frames_decoded, s.frames_damaged, s.packets_dropped})
        vz::fuzz::fold(static_cast<uint64_t>(v));
    return 0;
}
