# SPDX-License-Identifier: BSD-2-Clause
"""The program, the GStreamer element and the Python module on one 4:2:0
clip with every plane measured: the same per-frame levels of each plane,
with and without alignment. (tests/python/test_frontends.py compares whole
records and refusals on grey clips.)

Run with VZ_PROGRAM (the vuzudovu program), GST_PLUGIN_PATH (the element's
folder) and PYTHONPATH (the module's) set; ctest sets all three."""

import ctypes
import os
import re
import subprocess
import tempfile
import unittest

import numpy as np

import vuzudovu

PROGRAM = os.environ["VZ_PROGRAM"]
WIDTH, HEIGHT, FRAMES, FPS = 96, 64, 16, 25
PLANES = "yuv"


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def read_y4m_420(path):
    """Every frame of a 4:2:0 y4m clip as (y, u, v) arrays."""
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    fields = {t[:1]: t[1:] for t in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    cw, ch = (w + 1) // 2, (h + 1) // 2
    frames = []
    while rest:
        tag, _, rest = rest.partition(b"\n")
        assert tag.startswith(b"FRAME"), tag
        sizes = [(h, w), (ch, cw), (ch, cw)]
        planes = []
        for shape in sizes:
            n = shape[0] * shape[1]
            planes.append(np.frombuffer(rest[:n], np.uint8).reshape(shape))
            rest = rest[n:]
        frames.append(planes)
    return frames


class FrontEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.clip = os.path.join(cls.tmp.name, "pan.y4m")
        made = run([PROGRAM, "synth", "-o", cls.clip, "--motion", "pan", "--sigma", "3",
                    "--size", f"{WIDTH}x{HEIGHT}", "--frames", str(FRAMES), "--fps", str(FPS)])
        assert made.returncode == 0, made.stderr
        cls.frames = read_y4m_420(cls.clip)
        # The same pictures as raw I420 for rawvideoparse.
        cls.raw = os.path.join(cls.tmp.name, "pan.i420")
        with open(cls.raw, "wb") as f:
            for planes in cls.frames:
                for p in planes:
                    f.write(p.tobytes())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def program_levels(self, align, extra=()):
        cmd = [PROGRAM, "estimate", self.clip, "--plane", "all", "--format", "csv"]
        out = run(cmd + (["--align"] if align else []) + list(extra))
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        header = lines[0].split(",")
        col = {name: i for i, name in enumerate(header)}
        levels = {p: [0] * FRAMES for p in PLANES}
        for line in lines[1:]:
            f = line.split(",")
            levels[f[col["plane"]]][int(f[col["frame"]])] = int(f[col["level"]])
        return levels

    def element_levels(self, align):
        pipeline = (f"filesrc location={self.raw} ! rawvideoparse width={WIDTH} height={HEIGHT} "
                    f"format=i420 framerate={FPS}/1 ! noiseestimate plane=all interval=1 "
                    f"align={'true' if align else 'false'} ! fakesink")
        out = run(["gst-launch-1.0", "-m"] + pipeline.split())
        self.assertEqual(out.returncode, 0, out.stderr + out.stdout)
        levels = {p: [0] * FRAMES for p in PLANES}
        frame_ns = 10**9 // FPS
        for line in out.stdout.splitlines():
            if "noise-level" not in line:
                continue
            ts = int(re.search(r"timestamp=\(guint64\)(\d+)", line).group(1))
            found = re.search(r"\blevel=\(GValueArray\)<([^>]*)>", line).group(1)
            values = [int(v) for v in found.replace(" ", "").split(",")]
            for p, v in zip(PLANES, values):
                levels[p][round(ts / frame_ns)] = v
        return levels

    def module_levels(self, align):
        # Each program starts with random(), which shuffles the block grids,
        # in its initial state; so must this process, for every run.
        ctypes.CDLL(None).srandom(1)
        estimators = [vuzudovu.Estimator(align=align) for _ in PLANES]
        levels = {p: [] for p in PLANES}
        for planes in self.frames:
            for p, e, pixels in zip(PLANES, estimators, planes):
                e.estimate(pixels)
                levels[p].append(e.level_q24)
        return levels

    def test_same_levels(self):
        for align in (False, True):
            with self.subTest(align=align):
                program = self.program_levels(align)
                # Each plane measured, and the pan moved something.
                self.assertTrue(all(program[p][-1] > 0 for p in PLANES), program)
                self.assertEqual(self.element_levels(align), program)
                self.assertEqual(self.module_levels(align), program)


if __name__ == "__main__":
    unittest.main()
