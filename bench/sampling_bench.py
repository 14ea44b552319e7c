#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Sampling against a full decode on a long H.264 1080p clip of known noise.

    bench/sampling_bench.py [PROGRAM] [--frames N] [--gop N] [--keep DIR]

Makes the clip (a 100-frame scene of `vuzudovu synth` with Gaussian noise,
looped to 1000 frames and encoded by the ffmpeg program with x264, then
that stream copied end to end to the length asked for: a long file made in
well under a minute, each copy starting at a keyframe), then measures it with
`vuzudovu estimate` twice: every frame, and with the default --sample.
Reports the wall time of each, their ratio, the median sigma of each with
their difference, and each one's keyframe reading (pairs across keyframes,
summary `keyframes`). A sampled segment starts at the keyframe before its
time and reads its warm-up and its frames, which hold keyframe pairs when
the GOP is shorter (--gop 30); where it is longer (x264's default of 250,
beyond the default segment of 24 + 96 frames) the segment reads on to the
next keyframe, and the frames it measured beyond its own tell the cost.
Goals: the sampled run in at most 5 % of the time of the full one, its
median within 5 % of the full run's.

Not a test: the times depend on the machine and its load. Both runs use
the same decoder threads (all cores).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = "1920x1080"
FPS = 25
SIGMA = 3.0
BASE_FRAMES = 100
ENCODED_FRAMES = 1000
# x264 as a film might be encoded for distribution: its default GOP (250
# frames, with scene cuts), "grain" keeping some of the noise it would
# otherwise remove.
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-tune", "grain"]
TIME_GOAL = 0.05
SIGMA_GOAL = 0.05
SAMPLED_RUNS = 3


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def summary(program, clip, extra):
    start = time.perf_counter()
    out = run([program, "estimate", clip, "--summary", "-", *extra]).stdout
    seconds = time.perf_counter() - start
    return seconds, json.loads(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_program = os.path.join(here, "..", "build", "tools", "cli", "vuzudovu")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?", default=default_program)
    parser.add_argument("--frames", type=int, default=36000,
                        help="frames of the long clip, a multiple of %d" % ENCODED_FRAMES)
    parser.add_argument("--gop", type=int, default=0,
                        help="x264's keyframe interval (default: its own, 250)")
    parser.add_argument("--keep", help="make (or reuse) the clip in this folder")
    a = parser.parse_args()
    if a.gop < 0 or (a.gop and a.gop % BASE_FRAMES == 0):
        # The clip loops a scene of BASE_FRAMES: keyframes a multiple of it
        # apart would pair a picture with its own copy.
        sys.exit(f"sampling_bench: --gop {a.gop}: give a positive number that is not a multiple "
                 f"of {BASE_FRAMES}, or none for x264's default")
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        sys.exit("sampling_bench: needs the ffmpeg program (scripts/deps.sh installs it)")

    work = a.keep or tempfile.mkdtemp(prefix="vz-sampling-")
    os.makedirs(work, exist_ok=True)
    clip = os.path.join(work, f"long-{a.frames}" + (f"-g{a.gop}" if a.gop else "") + ".mp4")
    x264 = X264 + (["-g", str(a.gop)] if a.gop else [])
    try:
        if not os.path.exists(clip):
            base = os.path.join(work, "base.y4m")
            start = time.perf_counter()
            made = run([a.program, "synth", "-o", base, "--size", SIZE, "--frames",
                        str(BASE_FRAMES), "--sigma", str(SIGMA), "--motion", "object",
                        "--fps", str(FPS)])
            part = os.path.join(work, "part.mp4")
            run([ffmpeg, "-v", "error", "-y", "-stream_loop", str(ENCODED_FRAMES // BASE_FRAMES - 1),
                 "-i", base, "-frames:v", str(ENCODED_FRAMES), *x264, part])
            parts = os.path.join(work, "parts.txt")
            with open(parts, "w") as f:
                f.write("file 'part.mp4'\n" * max(1, a.frames // ENCODED_FRAMES))
            run([ffmpeg, "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", parts,
                 "-c", "copy", clip])
            for f in (base, part, parts):
                os.remove(f)
            print(f"clip        {a.frames} frames of {SIZE} at {FPS} fps, H.264 "
                  f"({' '.join(x264[2:])}), {os.path.getsize(clip) / 1e6:.0f} MB, "
                  f"made in {time.perf_counter() - start:.0f} s")
            print(f"noise       {made.stdout.strip().splitlines()[-1]} before encoding")

        full_s, full = summary(a.program, clip, [])
        runs = [summary(a.program, clip, ["--sample"]) for _ in range(SAMPLED_RUNS)]
        sampled_s = statistics.median(s for s, _ in runs)
        sampled = runs[0][1]
        if any(r[1] != sampled for r in runs):
            sys.exit("sampling_bench: the sampled runs differ")

        fy, sy = full["planes"]["y"], sampled["planes"]["y"]
        ratio = sampled_s / full_s
        diff = sy["median"] / fy["median"] - 1.0
        seg = sampled["sampled"]
        print(f"full        {full_s:6.2f} s, {full['frames_decoded']} frames decoded, "
              f"median sigma {fy['median']:.4f} (p5 {fy['p5']:.4f}, p95 {fy['p95']:.4f})")
        own = seg["segments"] * (seg["frames"] + 3 * full["settings"]["count"])
        print(f"sampled     {sampled_s:6.2f} s (median of {SAMPLED_RUNS}), "
              f"{seg['segments']}x{seg['frames']}, {sampled['frames_decoded']} frames decoded, "
              f"{sampled['frames_measured']} measured ({sampled['frames_measured'] - own:+d} "
              f"read on for keyframe pairs), "
              f"median sigma {sy['median']:.4f} (p5 {sy['p5']:.4f}, p95 {sy['p95']:.4f})")
        for name, plane in (("full", fy), ("sampled", sy)):
            k = plane["keyframes"]
            print(f"keyframes   {name:8} {k['pairs']} pairs" +
                  (f", median {k['median']:.4f} (p5 {k['p5']:.4f}, p95 {k['p95']:.4f})"
                   if k["median"] is not None else ": no keyframe reading"))
        print(f"time ratio  {100 * ratio:.1f} % (goal <= {100 * TIME_GOAL:.0f} %): "
              f"{'met' if ratio <= TIME_GOAL else 'NOT met'}")
        print(f"sigma       {100 * diff:+.1f} % (goal within {100 * SIGMA_GOAL:.0f} %): "
              f"{'met' if abs(diff) <= SIGMA_GOAL else 'NOT met'}")
    finally:
        if not a.keep:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
