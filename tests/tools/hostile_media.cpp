// SPDX-License-Identifier: BSD-2-Clause
/*
 * Damaged media as users meet it: H.264 made by the ffmpeg program in MP4,
 * MPEG-TS, AVI and Matroska, cut short or with a packet the decoder refuses.
 * What is measured of a damaged file is the same on one core as on many; a
 * cut that the container can tell is damage even where FFmpeg says nothing;
 * a correct file (an edit list among them) is not; every message names its
 * cause.
 */
#include "hostile.h"

#include <sched.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

constexpr int kMediaFrames = 40;
constexpr size_t kTsPacket = 188;
constexpr unsigned kVideoPid = 0x100; /* where the ffmpeg program puts the first stream */

/* A cut or mended copy of a file's bytes; "" when the file has no place for it. */
using Mend = std::string (*)(const std::string &);

std::string cut_at_55_percent(const std::string &b) {
    return b.substr(0, b.size() * 55 / 100);
}

/* Bytes flipped in a frame in the middle: damage the decoder conceals. */
std::string flip_at_51_percent(const std::string &b) {
    return mutate(b, {"middle flipped", Cut::flip, 0.51});
}

/* A transport stream cut 100 bytes into the packet where a video frame in
 * the middle begins: every frame before is whole, and the decoder is quiet. */
std::string cut_inside_ts_packet(const std::string &b) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + kTsPacket <= b.size(); i += kTsPacket) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(b[i + k]); };
        const unsigned pid = (byte(1) & 0x1fu) << 8 | byte(2);
        if (byte(0) == 0x47 && (byte(1) & 0x40) && pid == kVideoPid) starts.push_back(i);
    }
    return starts.size() < 2 ? "" : b.substr(0, starts[starts.size() / 2] + 100);
}

uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

/* Where the AVI's video chunks with data start, in the file's order. */
std::vector<size_t> avi_video_chunks(const std::string &b) {
    std::vector<size_t> chunks;
    const size_t movi = b.find("movi");
    if (movi == std::string::npos) return chunks;
    for (size_t i = movi + 4; i + 8 <= b.size() && b.compare(i, 4, "idx1") != 0;) {
        const uint32_t size = le32(b, i + 4);
        if (b.compare(i, 4, "00dc") == 0 && size > 0) chunks.push_back(i);
        i += 8 + size + (size & 1u);
    }
    return chunks;
}

/* An AVI cut just before a chunk in the middle: no packet is partial. */
std::string cut_at_avi_chunk(const std::string &b) {
    const std::vector<size_t> chunks = avi_video_chunks(b);
    return chunks.size() < 2 ? "" : b.substr(0, chunks[chunks.size() / 2]);
}

/* An AVI whose middle frame's first NAL unit claims more bytes than the
 * packet holds: the decoder refuses that packet, and only that one. */
std::string refuse_avi_chunk(const std::string &b) {
    const std::vector<size_t> chunks = avi_video_chunks(b);
    if (chunks.size() < 2) return "";
    std::string c = b;
    c.replace(chunks[chunks.size() / 2] + 8, 4, "\xff\xff\xff\x7f", 4);
    return c;
}

class HostileMedia : public Hostile {
protected:
    static void SetUpTestSuite() {
        Hostile::SetUpTestSuite();
        const std::string source = in("media.mp4").string();
        made_ = ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v",
                        std::to_string(kMediaFrames), "-c:v", "libx264", "-threads", "1", "-bf",
                        "2", "-movflags", "+faststart", source}) &&
                ffmpeg({"-i", source, "-c", "copy", in("moov-at-end.mp4").string()}) &&
                /* An edit list: the track holds frames before the start it shows. */
                ffmpeg({"-ss", "0.3", "-i", in("moov-at-end.mp4").string(), "-c", "copy",
                        in("edit-list.mp4").string()});
        for (const char *container : {"ts", "avi", "mkv"})
            made_ = made_ &&
                    ffmpeg({"-i", source, "-c", "copy", in(std::string("media.") + container)});
    }

    void SetUp() override {
        if (!made_) GTEST_SKIP() << "the ffmpeg program cannot make H.264 files here";
    }

    static bool ffmpeg(std::vector<std::string> args) {
        const std::string program = VZ_FFMPEG_PROGRAM;
        if (program.empty()) return false;
        args.insert(args.begin(), {"-v", "error", "-y"});
        return vz::test::run_program(program, args, scratch()).code == 0;
    }

    /* The frames the ffmpeg program decodes of a file, damaged ones too. */
    static size_t ffmpeg_frames(const fs::path &file) {
        const Result r = vz::test::run_program(
            VZ_FFMPEG_PROGRAM, {"-v", "quiet", "-i", file.string(), "-f", "framemd5", "-"}, scratch());
        size_t frames = 0;
        for (const std::string &line : lines_of(r.out)) frames += !line.empty() && line[0] != '#';
        return frames;
    }

    /* A copy of media.<container> made by mend, as bad.<container>. */
    static fs::path mended(const std::string &container, Mend mend) {
        const std::string bytes = mend(slurp(in("media." + container)));
        EXPECT_FALSE(bytes.empty()) << "media." << container << " has no place for the damage";
        const fs::path file = in("bad." + container);
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    /* The program pinned to cpus ("0", "0,1,2"): FFmpeg decodes with a
     * thread per core it may use. */
    static Result on_cpus(const std::string &cpus, const std::vector<std::string> &args) {
        std::vector<std::string> sh{"-c", "exec taskset -c \"$0\" \"$@\"", cpus, kProgram};
        sh.insert(sh.end(), args.begin(), args.end());
        return vz::test::run_program("/bin/sh", sh, scratch());
    }

    static inline bool made_ = false;
};

/* The cores this process may use, as taskset lists them. */
std::vector<std::string> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<std::string> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set)) cpus.push_back(std::to_string(i));
    return cpus;
}

TEST_F(HostileMedia, DamagedFilesMeasureTheSameOnOneCoreAsOnMany) {
    const std::vector<std::string> cpus = usable_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "one core: nothing to compare";
    std::string all = cpus[0];
    for (size_t i = 1; i < cpus.size(); i++) all += "," + cpus[i];
    struct Case {
        const char *container;
        Mend mend;
        bool tolerate; /* the frames FFmpeg conceals measured too */
    };
    const Case cases[] = {
        {"mp4", cut_at_55_percent, false}, {"mkv", cut_at_55_percent, false},
        {"avi", cut_at_55_percent, false}, {"ts", cut_at_55_percent, false},
        {"avi", refuse_avi_chunk, false},  {"mkv", flip_at_51_percent, false},
        {"mkv", flip_at_51_percent, true}, {"avi", flip_at_51_percent, true},
        {"mp4", flip_at_51_percent, true}, {"ts", cut_at_55_percent, true},
    };
    for (const Case &c : cases) {
        const fs::path file = mended(c.container, c.mend);
        SCOPED_TRACE(file.string() + (c.tolerate ? ", --tolerate-errors" : ""));
        std::vector<std::string> args{"estimate", file.string()};
        if (c.tolerate) args.push_back("--tolerate-errors");
        const Result one = on_cpus(cpus[0], args);
        const Result many = on_cpus(all, args);
        EXPECT_EQ(one.code, c.tolerate ? kWithErrors : kStopped) << one.err;
        if (!c.tolerate) {
            EXPECT_NE(one.err.find("vuzudovu: error: " + file.string() + ": "), std::string::npos)
                << one.err;
        }
        check_record(one.out);
        EXPECT_EQ(many.code, one.code);
        EXPECT_EQ(many.out, one.out) << "records on 1 core and on " << cpus.size();
        EXPECT_EQ(many.err, one.err);
    }
}

TEST_F(HostileMedia, ToleratedDamageGoesOnAsFFmpegDoes) {
    struct Case {
        const char *container;
        Mend mend;
    };
    const Case cases[] = {
        {"avi", refuse_avi_chunk},  {"avi", cut_at_55_percent}, {"mp4", cut_at_55_percent},
        {"mkv", cut_at_55_percent}, {"ts", cut_at_55_percent},
    };
    for (const Case &c : cases) {
        const fs::path file = mended(c.container, c.mend);
        SCOPED_TRACE(file.string());
        const Result r = run({"estimate", file.string(), "--tolerate-errors"});
        EXPECT_EQ(r.code, kWithErrors) << r.err;
        EXPECT_EQ(check_record(r.out), ffmpeg_frames(file)) << r.err;
        EXPECT_NE(r.err.find("completed with errors: damaged input (first: "), std::string::npos)
            << r.err;
        /* Always a cause. */
        EXPECT_EQ(r.err.find("(first: )"), std::string::npos) << r.err;
    }
}

TEST_F(HostileMedia, CutsTheContainerCanTellAreDamageAndWholeFilesAreNot) {
    struct Case {
        const char *container;
        Mend mend;       /* null: the file as made */
        bool pipe;       /* read from standard input */
        const char *cut; /* what the message says; null for a whole file */
    };
    const std::string listed =
        "of the " + std::to_string(kMediaFrames) + " frames its AVI header lists";
    const Case cases[] = {
        {"ts", cut_inside_ts_packet, false, "bytes into a 188-byte transport stream packet"},
        {"ts", cut_inside_ts_packet, true, "bytes into a 188-byte transport stream packet"},
        {"avi", cut_at_avi_chunk, false, listed.c_str()},
        {"mp4", nullptr, false, nullptr},
        {"ts", nullptr, false, nullptr},
        {"ts", nullptr, true, nullptr},
        {"avi", nullptr, false, nullptr},
        {"mkv", nullptr, false, nullptr},
    };
    for (const Case &c : cases) {
        const fs::path file =
            c.mend ? mended(c.container, c.mend) : in(std::string("media.") + c.container);
        SCOPED_TRACE(file.string() + (c.pipe ? " on a pipe" : ""));
        const Result r =
            c.pipe ? run({"estimate", "-"}, file.string()) : run({"estimate", file.string()});
        const size_t frames = check_record(r.out);
        if (!c.cut) {
            EXPECT_EQ(r.code, kOk) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(frames, static_cast<size_t>(kMediaFrames));
            continue;
        }
        EXPECT_EQ(r.code, kStopped) << r.err;
        const std::string name = c.pipe ? "standard input" : file.string();
        EXPECT_NE(r.err.find("vuzudovu: error: " + name + ": truncated"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.cut), std::string::npos) << r.err;
        EXPECT_LT(frames, static_cast<size_t>(kMediaFrames));
    }
    /* An edit list shows fewer frames than its track holds, and is whole. */
    for (const char *name : {"edit-list.mp4", "moov-at-end.mp4"}) {
        SCOPED_TRACE(name);
        const Result r = run({"estimate", in(name).string()});
        EXPECT_EQ(r.code, kOk) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(check_record(r.out), ffmpeg_frames(in(name)));
    }
}

TEST_F(HostileMedia, MessagesNameTheirCause) {
    /* An AVI of a codec FFmpeg does not know. */
    std::string unknown = slurp(in("clip.avi"));
    for (size_t at = unknown.find("FFV1"); at != std::string::npos; at = unknown.find("FFV1"))
        unknown.replace(at, 4, "QQQQ");
    std::ofstream(in("unknown.avi"), std::ios::binary) << unknown;
    const std::string cut_mp4 = mended("mp4", cut_at_55_percent).string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says, never;
    };
    const Case cases[] = {
        {{"estimate", in("unknown.avi").string()},
         kStopped,
         in("unknown.avi").string() + ": the video stream's codec is unknown to FFmpeg (tag QQQQ)",
         "none video"},
        {{"estimate", cut_mp4}, kStopped, cut_mp4 + ": damaged data after ", "NULL"},
        {{"estimate", cut_mp4, "--tolerate-errors"}, kWithErrors, "(first: h264: ", "NULL"},
        {{"estimate", in("media.mp4").string(), "--duration", "0"},
         kUsage,
         "--duration: 0 is out of range; it must lie in (0, ",
         "error: " + in("media.mp4").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
    }
}

} // namespace
