/* SPDX-License-Identifier: BSD-2-Clause */
/* The inputs of a run: the names a user gives, folders expanded into their
 * video files, and the names fit for messages. The program and the Python
 * module's scan() both take their inputs from here, so that a folder means
 * the same files to both.
 *
 * The rules:
 *  - A name that is a folder stands for its video files (is_video_name): the
 *    regular files (links followed) in the order of their names, then, with
 *    recursive, each subfolder's in the order of their names. Names that
 *    start with a dot are left out, files and folders.
 *  - A file found in folders is taken once, by device and inode: through
 *    two links or two folders given it is measured once, and a file also
 *    named on its own (given or listed) is not taken again from a folder.
 *    Files named on their own stay as given, twice if named twice.
 *  - A folder that leads back to one of the folders it lies in (a link
 *    loop) is skipped with a note that names it; a folder reached a second
 *    way is not walked again.
 *  - Given names (the command line, scan()'s paths) go to FFmpeg as they
 *    are, streams and URLs included (pipe:0, rtsp://..., frame_%03d.png),
 *    unless an existing file or folder has that name: then the file is
 *    meant. Listed names (a list's lines) and found files always name files:
 *    a name FFmpeg would read as a protocol (concat:a|b, pipe:0) or "-" is
 *    opened as the file of that name, written ./pipe:0.
 */
#ifndef VZ_MEDIA_INPUTS_H
#define VZ_MEDIA_INPUTS_H

#include <string>
#include <vector>

namespace vz::media {

struct Inputs {
    std::vector<std::string> files; /* the names to open, in order */
    std::vector<std::string> notes; /* what was skipped and why, a line each */
    bool found = false;             /* some folder was expanded */
};

/* The given names, then the listed ones, as the rules above take them.
 * Throws UsageFailure when a folder cannot be listed. */
Inputs expand_inputs(const std::vector<std::string> &given, const std::vector<std::string> &listed,
                     bool recursive);

/* Whether a folder's file is taken as video: by its extension (.mp4, .mkv,
 * .mov, .mxf, .ts, .y4m, ...; any case). */
bool is_video_name(const std::string &path);

/* The name as a file: a relative name FFmpeg would read as a protocol or
 * standard input gets "./" in front, so that FFmpeg opens the file. */
std::string file_name(const std::string &name);

/* Whether a given name that is no file is an image sequence to FFmpeg:
 * its last part holds a frame number's place, %d, %Nd or %0Nd (%% is a
 * percent sign). */
bool is_sequence_pattern(const std::string &name);

/* Whether the file name (its last part) is one of the images of the
 * sequence pattern's last part: the places take a frame number (one or
 * more digits), the rest matches as it is. The folders are not compared. */
bool in_sequence(const std::string &pattern, const std::string &name);

/* A name for messages: control characters, bytes that are not UTF-8 and
 * the backslash as \xNN escapes (\\ for the backslash); the rest, UTF-8
 * letters included, as it is. */
std::string printable_name(const std::string &name);

} // namespace vz::media

#endif
