# SPDX-License-Identifier: BSD-2-Clause
"""The module, the command-line program and the GStreamer element on the
same clips with the same settings: the same records frame by frame, with and
without alignment, and the same values refused with the same message."""

import json
import math
import os
import re
import subprocess
import tempfile
import unittest

import numpy as np

import support
import vuzudovu
from support import CUSTOM, GOLDEN_CLIPS

# Fields the JSON prints with four decimals.
ROUNDED = ("sigma", "confidence", "sigma_fine")

# Settings the program and the module both refuse, with the layer's message.
REFUSED = [
    dict(min_level=0.7),
    dict(max_tries=0),
    dict(max_level=0),
    dict(hist_fill=512),
    dict(hist_bits=8, hist_fill=256),
    dict(min_level=float("nan")),
    dict(count=0),
    dict(block_size=181),
]


def options(settings):
    """The program's options for keyword settings (but profile: the program's
    --profile names the file the profile goes to)."""
    names = {p["key"]: p["name"] for p in vuzudovu.PARAMETERS}
    out = []
    for key, value in settings.items():
        if key == "profile":
            continue
        if isinstance(value, bool):
            out += [f"--{names[key]}"] if value else []
        else:
            out += [f"--{names[key]}", repr(value)]
    return out


def write_y4m(path, frames):
    h, w = frames[0].shape
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 Cmono\n".encode())
        for frame in frames:
            f.write(b"FRAME\n" + frame.tobytes())


class Program(unittest.TestCase):
    def setUp(self):
        self.cli = os.environ.get("VZ_CLI")
        if not self.cli:
            self.skipTest("VZ_CLI not set (run through ctest with the program built)")

    def run_cli(self, *args):
        return subprocess.run([self.cli, "estimate", *args], capture_output=True, text=True,
                              timeout=120)

    def check_clip(self, path, frames, settings):
        done = self.run_cli(path, "--format", "json", *options(settings))
        self.assertEqual(done.returncode, 0, done.stderr)
        expect = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(len(expect), len(frames))
        support.srandom(1)  # the program's random() is in its initial state
        est = vuzudovu.Estimator(**settings)
        for want, frame in zip(expect, frames):
            got = est.feed(frame, pts=want["pts"])
            for key in ROUNDED:
                if got[key] is not None:
                    got[key] = float(f"{got[key]:.4f}")
            self.assertEqual(got, want)
        return expect

    def test_golden_clips(self):
        for clip in GOLDEN_CLIPS:
            path = os.path.join(support.DATA, "golden", clip + ".y4m")
            frames = support.read_y4m(path)
            for name, settings in (("default", {}), ("custom", CUSTOM)):
                for align in (False, True):
                    with self.subTest(clip=clip, settings=name, align=align):
                        self.check_clip(path, frames, dict(settings, align=align))

    def test_panning_clip(self):
        frames, _ = support.panning_frames(160, 120, 2.0, 12, 2, seed=11)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "pan.y4m")
            write_y4m(path, frames)
            for align in (False, True):
                with self.subTest(align=align):
                    records = self.check_clip(path, frames, dict(align=align))
                    if align:
                        self.assertEqual({(r["dx"], r["dy"]) for r in records[1:]}, {(-2, 0)})

    def test_same_profile(self):
        # The program's --profile file holds the module's profile of the
        # same frames under the plane's name, number for number.
        frames, _ = support.panning_frames(160, 120, 2.0, 16, 2, seed=12)
        cases = [dict(), dict(align=True), dict(profile_bands=5, block_size=6)]
        with tempfile.TemporaryDirectory() as tmp:
            clip = os.path.join(tmp, "pan.y4m")
            write_y4m(clip, frames)
            for settings in cases:
                with self.subTest(**settings):
                    out = os.path.join(tmp, "profile.json")
                    done = self.run_cli(clip, "--profile", out, *options(settings))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(out) as f:
                        written = json.load(f)
                    support.srandom(1)
                    est = vuzudovu.Estimator(profile=True, **settings)
                    for frame in frames:
                        est.feed(frame)
                    self.assertEqual(list(written), ["y"])
                    self.assertEqual(written["y"], est.profile)
                    self.assertIsNotNone(est.profile["sigma_pixel"])

    def test_same_refusals(self):
        path = os.path.join(support.DATA, "golden", GOLDEN_CLIPS[0] + ".y4m")
        for settings in REFUSED:
            with self.subTest(**{k: repr(v) for k, v in settings.items()}):
                with self.assertRaises(ValueError) as caught:
                    vuzudovu.Estimator(**settings)
                done = self.run_cli(path, *options(settings))
                self.assertEqual(done.returncode, 2)
                self.assertIn(f"usage error: {caught.exception}\n", done.stderr)


# A field of a noise-level message as gst-launch-1.0 -m prints it: a value,
# or a GValueArray of one plane's value.
MESSAGE_FIELD = re.compile(r'([\w-]+)=\((\w+)\)(?:< ?("[^"]*"|[^,>]*?) ?>|("[^"]*"|[^,;]*))')


# The JSON string of a noise-profile message, as gst-launch-1.0 -m escapes it.
PROFILE_JSON = re.compile(r'json=\(string\)"((?:[^"\\]|\\.)*)"')


def message_fields(line, message="noise-level"):
    out = {}
    rest = PROFILE_JSON.sub("", line.split(f": {message}, ", 1)[1])
    for name, kind, entry, value in MESSAGE_FIELD.findall(rest):
        text = entry if kind == "GValueArray" else value
        out[name] = text[1:-1] if text.startswith('"') else text
    return out


def element_record(fields):
    """The record fields a message carries, as the module's record has them."""
    number = {"true": True, "false": False}
    record = {
        "frame": int(fields["frame"]),
        "plane": fields["planes"],
        "level": int(fields["level"]),
        "sigma": float(fields["sigma"]) if number[fields["has-estimate"]] else None,
        "settled": number[fields["settled"]],
        "samples": int(fields["samples"]),
        "state": fields["state"],
        "restart": fields["restart"],
        "error": fields["error"] or None,
    }
    shift = "dx" in fields
    record["aligned"] = number[fields["aligned"]] if shift else None
    record["dx"] = int(fields["dx"]) if shift else None
    record["dy"] = int(fields["dy"]) if shift else None
    record["confidence"] = float(fields["confidence"]) if shift else None
    fine = float(fields["sigma-fine"])
    record["sigma_fine"] = None if math.isnan(fine) else fine
    pair = "keyframe-sigma" in fields
    record["keyframe_sigma"] = float(fields["keyframe-sigma"]) if pair else None
    record["keyframe_partner"] = int(fields["keyframe-partner"]) if pair else None
    return record


class Element(unittest.TestCase):
    def setUp(self):
        self.launch = os.environ.get("VZ_GST_LAUNCH")
        self.plugins = os.environ.get("VZ_GST_PLUGIN_DIR")
        if not self.launch or not self.plugins:
            self.skipTest("VZ_GST_LAUNCH / VZ_GST_PLUGIN_DIR not set (run through ctest with the "
                          "element built)")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def run_pipeline(self, frames, properties):
        """gst-launch-1.0 on raw gray frames at 25 per second, a message per frame."""
        path = os.path.join(self.tmp.name, "clip.raw")
        h, w = frames[0].shape
        stride = (w + 3) // 4 * 4  # GStreamer's rows of GRAY8 start 4 bytes aligned
        with open(path, "wb") as f:
            for frame in frames:
                f.write(np.pad(frame, ((0, 0), (0, stride - w))).tobytes())
        env = dict(os.environ, GST_PLUGIN_PATH=self.plugins,
                   GST_REGISTRY=os.path.join(self.tmp.name, "registry.bin"))
        cmd = [self.launch, "-m", "filesrc", f"location={path}", "!", "rawvideoparse",
               "format=gray8", f"width={w}", f"height={h}", "framerate=25/1", "!",
               "noiseestimate", "interval=1", *properties, "!", "fakesink"]
        return subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=120)

    @staticmethod
    def properties(settings):
        names = {p["key"]: p["name"] for p in vuzudovu.PARAMETERS}
        return [f"{names[k]}={str(v).lower() if isinstance(v, bool) else repr(v)}"
                for k, v in settings.items()]

    def test_golden_clips(self):
        # Every field of the record but pts (a GStreamer time in messages)
        # to the bit: the element's doubles are printed in full.
        for clip in GOLDEN_CLIPS:
            frames = support.read_y4m(os.path.join(support.DATA, "golden", clip + ".y4m"))
            for name, settings in (("default", {}), ("custom", CUSTOM)):
                for align in (False, True):
                    with self.subTest(clip=clip, settings=name, align=align):
                        self.check(frames, dict(settings, align=align))

    def test_panning_clip(self):
        frames, _ = support.panning_frames(160, 120, 2.0, 12, 2, seed=11)
        for align in (False, True):
            with self.subTest(align=align):
                self.check(frames, dict(align=align))

    def check(self, frames, settings):
        done = self.run_pipeline(frames, self.properties(settings))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        got = [element_record(message_fields(line)) for line in done.stdout.splitlines()
               if ": noise-level, " in line]
        self.assertEqual(len(got), len(frames))
        support.srandom(1)
        est = vuzudovu.Estimator(**settings)
        for record, frame in zip(got, frames):
            expect = est.feed(frame)
            del expect["pts"]
            self.assertEqual(record, expect)

    def test_same_profile(self):
        # The noise-profile message at the end of the stream carries the
        # module's profile of the same frames: as the layer's JSON, and its
        # structured fields in full precision.
        frames, _ = support.panning_frames(160, 120, 2.0, 16, 2, seed=12)
        for settings in (dict(), dict(align=True, profile_bands=6)):
            with self.subTest(**settings):
                done = self.run_pipeline(frames, self.properties(dict(settings, profile=True)))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                lines = [line for line in done.stdout.splitlines() if ": noise-profile, " in line]
                self.assertEqual(len(lines), 1, done.stdout)
                text = PROFILE_JSON.search(lines[0]).group(1)
                got = json.loads(re.sub(r"\\(.)", r"\1", text))
                support.srandom(1)
                est = vuzudovu.Estimator(profile=True, **settings)
                for frame in frames:
                    est.feed(frame)
                self.assertEqual(got, {"y": est.profile})
                fields = message_fields(lines[0], "noise-profile")
                self.assertEqual(fields["planes"], "y")
                for field, key in (("sigma", "sigma"), ("sigma-pixel", "sigma_pixel"),
                                   ("grain-size", "grain_size")):
                    self.assertEqual(float(f"{float(fields[field]):.6g}"), est.profile[key])

    def test_same_refusals(self):
        frames = support.read_y4m(os.path.join(support.DATA, "golden", GOLDEN_CLIPS[0] + ".y4m"))
        for settings in REFUSED:
            with self.subTest(**{k: repr(v) for k, v in settings.items()}):
                with self.assertRaises(ValueError) as caught:
                    vuzudovu.Estimator(**settings)
                done = self.run_pipeline(frames[:2], self.properties(settings))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(f"noiseestimate0: {caught.exception}\n", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
