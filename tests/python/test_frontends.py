"""The module and the command-line program on the same clips with the same
settings: the same records frame by frame, with and without alignment, and
the same values refused with the same message."""

import json
import os
import subprocess
import tempfile
import unittest

import support
import vuzudovu
from support import CUSTOM, GOLDEN_CLIPS

# Fields the JSON prints with four decimals.
ROUNDED = ("sigma", "confidence")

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
    """The program's options for keyword settings."""
    names = {p["key"]: p["name"] for p in vuzudovu.PARAMETERS}
    out = []
    for key, value in settings.items():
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

    def test_same_refusals(self):
        path = os.path.join(support.DATA, "golden", GOLDEN_CLIPS[0] + ".y4m")
        for settings in REFUSED:
            with self.subTest(**{k: repr(v) for k, v in settings.items()}):
                with self.assertRaises(ValueError) as caught:
                    vuzudovu.Estimator(**settings)
                done = self.run_cli(path, *options(settings))
                self.assertEqual(done.returncode, 2)
                self.assertIn(f"usage error: {caught.exception}\n", done.stderr)


if __name__ == "__main__":
    unittest.main()
