// SPDX-License-Identifier: BSD-2-Clause
#include "segment_result.h"
#include "failure.h"
#include "vzstream.hpp"

#include <cmath>
#include <cstring>
#include <memory>

namespace vz::media {
namespace {

/* Serialisation of segment results: a tag, then fixed-width integers and
 * doubles in the machine's order (the processes of one cluster share it),
 * strings with their length first. The reader refuses anything that is
 * not exactly such a result (RuntimeFailure "not a segment result: ..."):
 * the bytes come from other processes and machines. */
constexpr char kTag[] = "vzseg\x02"; /* the tag and the form's version */
constexpr size_t kTagSize = sizeof kTag - 1;
/* plane, state, flags, codec class, sigma, frame, fine and keyframe sigmas */
constexpr size_t kMarkSize = 4 + 3 * sizeof(double) + sizeof(int64_t);
/* The flags of a PlaneMark, a bit each: first, settled, aligned,
 * has_estimate, has_keyframe, of its coding has_type and intra, has_fine. */
/* Frames and packets a segment may count: far more than any input holds,
 * and the sum of millions of segments still fits in 64 bits. */
constexpr int64_t kMaxTally = int64_t{1} << 40;

[[noreturn]] void refuse(const std::string &why) {
    throw RuntimeFailure("not a segment result: " + why);
}

class Writer {
public:
    template <class T>
    void put(T v) {
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    void put_text(const std::string &s) {
        put<uint64_t>(s.size());
        bytes += s;
    }
    std::string bytes;
};

class Reader {
public:
    explicit Reader(const std::string &b) : bytes_(b) {}
    template <class T>
    T get(const char *what) {
        T v{};
        need(sizeof v, what);
        std::memcpy(&v, bytes_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    /* A count of items of item_size bytes each that the rest must hold. */
    uint64_t count(const char *what, uint64_t item_size) {
        const auto n = get<uint64_t>(what);
        if (n > left() / item_size)
            refuse(std::string(what) + ": " + std::to_string(n) + " would need more than the " +
                   std::to_string(left()) + " bytes left");
        return n;
    }
    /* A count of frames or packets: 0 .. kMaxTally. */
    int64_t tally(const char *what) {
        const auto v = get<int64_t>(what);
        if (v < 0 || v > kMaxTally)
            refuse(std::string(what) + " " + std::to_string(v) + " is out of range (0 .. " +
                   std::to_string(kMaxTally) + ")");
        return v;
    }
    /* Seconds: finite and not negative. */
    double seconds(const char *what) { return non_negative(get<double>(what), what); }
    bool flag(const char *what) {
        const auto v = get<uint8_t>(what);
        if (v > 1) refuse(std::string(what) + " is neither 0 nor 1 (" + std::to_string(v) + ")");
        return v != 0;
    }
    std::string text(const char *what) {
        const uint64_t n = count(what, 1);
        std::string s = bytes_.substr(at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        if (s.find('\0') != std::string::npos) refuse(std::string(what) + " holds a NUL byte");
        return s;
    }
    void tag() {
        if (bytes_.compare(0, kTagSize, kTag, kTagSize) != 0)
            refuse("no tag of this program's segment results (version 1)");
        at_ = kTagSize;
    }
    void end() const {
        if (left() > 0) refuse(std::to_string(left()) + " bytes after the end");
    }
    static double non_negative(double v, const char *what) {
        if (!(std::isfinite(v) && v >= 0.0))
            refuse(std::string(what) + " is not a finite number >= 0 (" + std::to_string(v) + ")");
        return v;
    }

private:
    size_t left() const { return bytes_.size() - at_; }
    void need(size_t n, const char *what) const {
        if (n > left()) refuse("cut short in " + std::string(what));
    }
    const std::string &bytes_;
    size_t at_ = 0;
};

/* The plane marks of a result: records of 1 to VZS_MAX_PLANES planes, each
 * started by a mark flagged first, each plane once. */
void read_marks(Reader &r, std::vector<PlaneMark> &marks) {
    const uint64_t n = r.count("the plane marks", kMarkSize);
    marks.reserve(static_cast<size_t>(n));
    unsigned seen = 0; /* the planes of the current record, a bit each */
    for (uint64_t i = 0; i < n; i++) {
        PlaneMark m;
        m.plane = r.get<uint8_t>("a plane mark");
        m.state = r.get<uint8_t>("a plane mark");
        const auto flags = r.get<uint8_t>("a plane mark");
        const auto codec = r.get<uint8_t>("a plane mark");
        m.sigma = r.get<double>("a plane mark");
        m.frame = r.get<int64_t>("a plane mark");
        m.sigma_fine = r.get<double>("a plane mark");
        m.keyframe_sigma = r.get<double>("a plane mark");
        const std::string which = "plane mark " + std::to_string(i);
        if (m.plane >= VZS_MAX_PLANES)
            refuse(which + ": plane " + std::to_string(m.plane) + " (0 .. " +
                   std::to_string(VZS_MAX_PLANES - 1) + ")");
        if (m.state > VZS_FAILED)
            refuse(which + ": state " + std::to_string(m.state) + " (0 .. " +
                   std::to_string(VZS_FAILED) + ")");
        m.first = flags & 1;
        m.settled = flags & 2;
        m.aligned = flags & 4;
        m.has_estimate = flags & 8;
        m.has_keyframe = flags & 16;
        m.coding.has_type = (flags & 32) != 0;
        m.coding.intra = (flags & 64) != 0;
        m.has_fine = flags & 128;
        if (codec > VZS_CODEC_INTER)
            refuse(which + ": codec class " + std::to_string(codec) + " (0 .. " +
                   std::to_string(VZS_CODEC_INTER) + ")");
        m.coding.codec = static_cast<vzs_codec_class_t>(codec);
        Reader::non_negative(m.keyframe_sigma, (which + ": keyframe sigma").c_str());
        Reader::non_negative(m.sigma_fine, (which + ": fine sigma").c_str());
        Reader::non_negative(m.sigma, (which + ": sigma").c_str());
        if (m.frame < 0 || m.frame > kMaxTally)
            refuse(which + ": frame " + std::to_string(m.frame) + " (0 .. " +
                   std::to_string(kMaxTally) + ")");
        if (i == 0 && !m.first) refuse(which + ": the first mark does not start a record");
        if (m.first) seen = 0;
        if (seen & 1u << m.plane)
            refuse(which + ": plane " + std::to_string(m.plane) + " twice in one record");
        seen |= 1u << m.plane;
        marks.push_back(m);
    }
}

/* The profile sums of a result, and its profile made of them: the JSON is
 * not in the bytes, so that it is always the sums' (and well formed). */
void read_profile(Reader &r, SegmentResult &s) {
    const uint64_t n = r.count("the planes' sums", 1 + 8 + 1 + sizeof(double));
    if (n > VZS_MAX_PLANES)
        refuse("sums of " + std::to_string(n) + " planes (at most " +
               std::to_string(VZS_MAX_PLANES) + ")");
    std::vector<vzs_profile_t> profiles;
    for (uint64_t i = 0; i < n; i++) {
        PlaneSums p;
        p.text = r.text("a plane's sums");
        p.has_sigma = r.flag("a plane's sums");
        p.sigma = Reader::non_negative(r.get<double>("a plane's sums"), "a plane's sigma");
        char msg[VZS_MESSAGE_MAX] = "";
        std::unique_ptr<vzs_profile_sums_t, void (*)(vzs_profile_sums_t *)> sums(
            vzs_profile_sums_parse(p.text.c_str(), msg), vzs_profile_sums_delete);
        if (!sums) refuse("plane " + std::to_string(i) + ": " + msg);
        profiles.emplace_back();
        vzs_profile_sums_result(sums.get(), p.has_sigma, p.sigma, &profiles.back());
        s.sums.push_back(std::move(p));
    }
    if (!profiles.empty()) s.profile_json = vz::profile_json(profiles);
    if (!s.scenes_json.empty() && s.sums.empty()) refuse("scenes without a profile");
}

} // namespace

std::string SegmentResult::to_bytes() const {
    Writer w;
    w.bytes.assign(kTag, kTagSize);
    w.put<uint64_t>(marks.size());
    for (const PlaneMark &m : marks) {
        w.put<uint8_t>(m.plane);
        w.put<uint8_t>(m.state);
        w.put<uint8_t>(static_cast<uint8_t>(m.first | m.settled << 1 | m.aligned << 2 |
                                            m.has_estimate << 3 | m.has_keyframe << 4 |
                                            (m.coding.has_type != 0) << 5 |
                                            (m.coding.intra != 0) << 6 | m.has_fine << 7));
        w.put<uint8_t>(static_cast<uint8_t>(m.coding.codec));
        w.put<double>(m.sigma);
        w.put<int64_t>(m.frame);
        w.put<double>(m.sigma_fine);
        w.put<double>(m.keyframe_sigma);
    }
    for (int64_t v :
         {frames_decoded, frames_damaged, packets_dropped, failed_planes, too_small_planes})
        w.put<int64_t>(v);
    w.put<uint8_t>(has_duration);
    for (double v : {duration, decode_seconds, estimator_seconds, start}) w.put<double>(v);
    for (const std::string *s : {&first_damage, &error, &description, &scenes_json}) w.put_text(*s);
    w.put<uint64_t>(sums.size());
    for (const PlaneSums &p : sums) {
        w.put_text(p.text);
        w.put<uint8_t>(p.has_sigma);
        w.put<double>(p.sigma);
    }
    return w.bytes;
}

SegmentResult SegmentResult::from_bytes(const std::string &bytes) {
    Reader r(bytes);
    SegmentResult s;
    r.tag();
    read_marks(r, s.marks);
    s.frames_decoded = r.tally("frames_decoded");
    s.frames_damaged = r.tally("frames_damaged");
    s.packets_dropped = r.tally("packets_dropped");
    s.failed_planes = r.tally("failed_planes");
    s.too_small_planes = r.tally("too_small_planes");
    /* What the marks tell again must agree with them. */
    int64_t records = 0, failed = 0, too_small = 0;
    for (const PlaneMark &m : s.marks) {
        records += m.first;
        failed += m.state == VZS_FAILED;
        too_small += m.state == VZS_TOO_SMALL;
    }
    if (s.frames_damaged > s.frames_decoded || records > s.frames_decoded)
        refuse(std::to_string(s.frames_decoded) + " frames decoded, but " +
               std::to_string(s.frames_damaged) + " damaged and " + std::to_string(records) +
               " measured");
    if (s.failed_planes != failed || s.too_small_planes != too_small)
        refuse("the failed and too small plane counts (" + std::to_string(s.failed_planes) + ", " +
               std::to_string(s.too_small_planes) + ") are not the marks' (" +
               std::to_string(failed) + ", " + std::to_string(too_small) + ")");
    s.has_duration = r.flag("has_duration");
    s.duration = r.seconds("duration");
    s.decode_seconds = r.seconds("decode_seconds");
    s.estimator_seconds = r.seconds("estimator_seconds");
    s.start = r.seconds("start");
    s.first_damage = r.text("first_damage");
    s.error = r.text("error");
    s.description = r.text("description");
    s.scenes_json = r.text("scenes_json");
    read_profile(r, s);
    r.end();
    return s;
}

} // namespace vz::media
