// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile inputs: folders with link loops, files reached twice, FIFOs named
 * like video, lists of garbage and of names FFmpeg would read as URLs, and
 * file names that are not fit to print. Each case runs in a folder of its
 * own making (the names are relative to it) under a time limit, so that a
 * walk that never ends fails instead of hanging the suite.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
namespace fs = std::filesystem;
using vz::test::Result;

/* Ample for the few small clips of a case; a walk of a link loop takes
 * longer than any of them. */
constexpr const char *kTimeLimit = "120";

/* The value of the "file" member of a summary line, its escapes undone
 * (those below U+0080, which is all a case's printable names need). */
std::string file_of(const std::string &line) {
    const std::string key = "{\"file\":\"";
    if (line.rfind(key, 0) != 0) return "";
    std::string name;
    for (size_t i = key.size(); i < line.size() && line[i] != '"'; i++) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            name += line[i];
            continue;
        }
        const char c = line[++i];
        if (c == 'u' && i + 4 < line.size()) {
            name += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            name += c;
        }
    }
    return name;
}

/* The control characters in text, but its line ends. */
size_t controls_in(const std::string &text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) n++;
    return n;
}

struct Case {
    const char *name;
    std::vector<std::string> args; /* after estimate --summary - */
    std::string list;              /* the lines of ./list, when --files-from list is given */
    const char *stdin_file;        /* in the case's folder, or "" for /dev/null */
    int status;
    /* The files of the summary lines, in order; "?": a line of a name that
     * is not printable, not compared. */
    std::vector<std::string> files;
    std::vector<std::string> err; /* what stderr must say */
};

TEST_F(Hostile, FoldersListsAndNamesTakeEachFileOnceAndAsAFile) {
    const fs::path work = scratch() / "inputs";
    fs::remove_all(work);
    const auto clip = [&](const std::string &name) {
        fs::create_directories((work / name).parent_path());
        fs::copy_file(in("clip.y4m"), work / name);
    };
    const auto link = [&](const std::string &to, const std::string &name) {
        fs::create_directories((work / name).parent_path());
        fs::create_symlink(to, work / name);
    };
    clip("loop/x.y4m");
    link(".", "loop/self");
    clip("maze/x.y4m");
    link(".", "maze/l1");
    link(".", "maze/l2");
    clip("tree/a.y4m");
    clip("tree/B.MKV");
    clip("tree/.hidden.mkv");
    clip("tree/dir.mkv/c.mkv");
    clip("tree/sub/d.y4m");
    link("..", "tree/sub/up");
    std::ofstream(work / "tree/notes.txt") << "not a video";
    clip("dup/a.y4m");
    link("a.y4m", "dup/b.mkv");
    link("a.y4m", "dup/c.mp4");
    clip("fifo/y.y4m");
    ASSERT_EQ(mkfifo((work / "fifo/x.ts").c_str(), 0644), 0);
    clip("pipe:0");
    clip("-");
    clip("stdin.y4m");

    const Case cases[] = {
        {"a link to its own folder",
         {"loop", "-r"},
         "",
         "",
         kOk,
         {"loop/x.y4m"},
         {"vuzudovu: loop/self: skipped: a loop, it leads back to loop, which holds it"}},
        {"two links to their folder",
         {"maze", "-r"},
         "",
         "",
         kOk,
         {"maze/x.y4m"},
         {"maze/l1: skipped: a loop", "maze/l2: skipped: a loop"}},
        {"a link to the folder above, hidden, upper-case and other files",
         {"tree", "--recursive"},
         "",
         "",
         kOk,
         {"tree/B.MKV", "tree/a.y4m", "tree/dir.mkv/c.mkv", "tree/sub/d.y4m"},
         {"tree/sub/up: skipped: a loop, it leads back to tree, which holds it"}},
        {"a file through two links", {"dup"}, "", "", kOk, {"dup/a.y4m"}, {}},
        {"a file named and found in its folder",
         {"dup/b.mkv", "dup"},
         "",
         "",
         kOk,
         {"dup/b.mkv"},
         {}},
        {"a folder named twice", {"dup", "dup/"}, "", "", kOk, {"dup/a.y4m"}, {}},
        {"a file named twice stays twice",
         {"dup/a.y4m", "dup/a.y4m"},
         "",
         "",
         kOk,
         {"dup/a.y4m", "dup/a.y4m"},
         {}},
        {"a FIFO named like video in a folder", {"fifo"}, "", "", kOk, {"fifo/y.y4m"}, {}},
        {"a listed pipe:0 is the file", {}, "pipe:0\n", "stdin.y4m", kOk, {"./pipe:0"}, {}},
        {"a listed - is the file", {}, "-\n", "stdin.y4m", kOk, {"./-"}, {}},
        {"a listed concat: is a file that is not there",
         {},
         "concat:loop/x.y4m|maze/x.y4m\n",
         "",
         kStopped,
         {"./concat:loop/x.y4m|maze/x.y4m"},
         {"vuzudovu: error: ./concat:loop/x.y4m|maze/x.y4m: cannot open"}},
        {"a given pipe:0 that is a file is the file", {"pipe:0"}, "", "", kOk, {"./pipe:0"}, {}},
        {"a given - is standard input",
         {"-", "dup/a.y4m"},
         "",
         "stdin.y4m",
         kOk,
         {"-", "dup/a.y4m"},
         {}},
        {"control characters in a listed name",
         {},
         "\x1b]0;owned\x07\x1b[2J.mkv\n\xc2\x9b"
         "31m.mkv\n",
         "",
         kStopped,
         {"?", "?"},
         {"vuzudovu: error: \\x1b]0;owned\\x07\\x1b[2J.mkv: cannot open",
          "vuzudovu: error: \\xc2\\x9b31m.mkv: cannot open"}},
        {"bytes that are not UTF-8, and UTF-8",
         {},
         "caf\xe9\\.mkv\ncaf\xc3\xa9 \xe2\x80\x94 \xe6\x98\xa0\xe7\x94\xbb.mkv\n",
         "",
         kStopped,
         {"?", "?"},
         {"vuzudovu: error: caf\\xe9\\\\.mkv: cannot open",
          "vuzudovu: error: caf\xc3\xa9 \xe2\x80\x94 \xe6\x98\xa0\xe7\x94\xbb.mkv: cannot open"}},
        {"a NUL byte in a list",
         {},
         std::string("dup/a.y4m\0junk\n", 15),
         "",
         kUsage,
         {},
         {"--files-from list: line 1 holds a NUL byte"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-C",       work.string(), "timeout",  "-s",        "KILL",
                                      kTimeLimit, kProgram,      "estimate", "--summary", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.list.empty()) {
            std::ofstream(work / "list", std::ios::binary) << c.list;
            args.insert(args.end(), {"--files-from", "list"});
        }
        const std::string stdin_file = *c.stdin_file ? (work / c.stdin_file).string() : "";
        const Result r = vz::test::run_program("/usr/bin/env", args, scratch(), stdin_file);
        EXPECT_EQ(r.code, c.status) << r.err;
        std::vector<std::string> files;
        for (const std::string &line : lines_of(r.out)) files.push_back(file_of(line));
        for (size_t i = 0; i < files.size() && i < c.files.size(); i++)
            if (c.files[i] == "?") files[i] = "?";
        EXPECT_EQ(files, c.files) << r.err;
        for (const std::string &said : c.err)
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(controls_in(r.err), 0u) << r.err;
    }
}

} // namespace
