# SPDX-License-Identifier: BSD-2-Clause
"""The estimator as a stream of the stream layer: its settings table, the
record, sigma until and after the first estimate, settled, reset, instances
that were never initialised, the failure policy and the debug watch switched
while other threads measure."""

import os
import subprocess
import sys
import textwrap
import threading
import unittest

import numpy as np

import support
import vuzudovu
from support import GOLDEN_CLIPS, Q16, Q24


def signature_of(fn):
    """(name, default text) of each parameter from pybind11's signature line."""
    first = fn.__doc__.strip().splitlines()[0]
    inside = first[first.index("(") + 1: first.rindex(")")]
    out = []
    for part in (p.strip() for p in inside.split(",")):
        name, _, default = part.partition(" = ")
        out.append((name.split(":")[0], default or None))
    return out[1:]  # without self


class Table(unittest.TestCase):
    def test_keywords_are_the_table(self):
        expect = [("channel", "0"), ("*", None)]
        expect += [(p["key"], repr(p["default"])) for p in vuzudovu.PARAMETERS]
        self.assertEqual(signature_of(vuzudovu.Estimator.__init__), expect)
        self.assertEqual(list(vuzudovu.Estimator().params),
                         [p["key"] for p in vuzudovu.PARAMETERS])

    def test_entries(self):
        kinds = {"int": int, "real": float, "bool": bool}
        for p in vuzudovu.PARAMETERS:
            with self.subTest(key=p["key"]):
                self.assertEqual(set(p), {"key", "name", "kind", "unit", "default", "lo", "hi",
                                          "lo_open", "hi_open", "range", "help"})
                self.assertEqual(p["name"], p["key"].replace("_", "-"))
                self.assertIs(type(p["default"]), kinds[p["kind"]])
                self.assertLessEqual(p["lo"], p["default"])
                self.assertLessEqual(p["default"], p["hi"])
                # The docstring describes every setting with its range.
                self.assertIn(f'{p["key"]}: {p["help"]}', vuzudovu.Estimator.__doc__)
                self.assertIn(p["range"], vuzudovu.Estimator.__doc__)


class Record(unittest.TestCase):
    def setUp(self):
        self.frames, self.expect = support.golden(GOLDEN_CLIPS[1], "default", 8)

    def test_fields(self):
        record = vuzudovu.Estimator().feed(self.frames[0])
        self.assertEqual(tuple(record), vuzudovu.RECORD_FIELDS)
        self.assertEqual(vuzudovu.RECORD_FIELDS[:3], ("frame", "pts", "plane"))

    def test_channel_and_time(self):
        frame = np.zeros((48, 64, 3), np.uint8)
        for channel, plane in enumerate(("y", "u", "v")):
            with self.subTest(channel=channel):
                record = vuzudovu.Estimator(channel).feed(frame, pts=1.5)
                self.assertEqual((record["plane"], record["pts"]), (plane, 1.5))
        est = vuzudovu.Estimator()
        for bad, error in ((float("nan"), ValueError), (float("inf"), ValueError), ("1", TypeError)):
            with self.subTest(pts=bad), self.assertRaises(error):
                est.feed(frame, pts=bad)
        self.assertIsNone(est.last_record)

    def test_sigma_and_settled(self):
        support.srandom(1)
        est = vuzudovu.Estimator(count=8)
        self.assertEqual((est.sigma, est.settled, est.level_q24, est.last_record), (None, False, 0, None))
        est.estimate(self.frames[0])
        self.assertIsNone(est.sigma)  # nothing measured yet: None, not 0
        self.assertFalse(est.settled)
        for i, frame in enumerate(self.frames[1:], 1):
            est.estimate(frame)
            self.assertEqual(est.level_q24, self.expect[i])
            self.assertEqual(est.sigma, vuzudovu.sigma_of_level(self.expect[i]))
            self.assertEqual(est.settled, i >= 8)
            self.assertEqual(est.settled, est.last_record["settled"])

    def test_sigma_of_level(self):
        # Pixel levels in whole steps of 2^-16, within half a step of
        # 255 x level / 2^24.
        for level in (0, 1, 127, 128, 129, 65793, 197379, 1 << 23, Q24, 2 ** 31 - 1):
            with self.subTest(level=level):
                sigma = vuzudovu.sigma_of_level(level)
                self.assertEqual(sigma * Q16, round(sigma * Q16))
                self.assertLessEqual(abs(sigma - 255 * level / Q24), 0.5 / Q16)
        for bad, error in ((2 ** 31, ValueError), (1.0, TypeError)):
            with self.subTest(bad=bad), self.assertRaises(error):
                vuzudovu.sigma_of_level(bad)

    def test_reset(self):
        # After reset() the estimator is as new: the golden levels again.
        for align in (False, True):
            with self.subTest(align=align):
                est = vuzudovu.Estimator(align=align)
                for frame in self.frames[:5]:
                    est.estimate(frame)
                est.reset()
                self.assertEqual((est.sigma, est.settled, est.level, est.frame_shape, est.last_record,
                                  est.aligned_frames), (None, False, 0.0, None, None, 0))
                self.assertEqual(est.histogram.any(), False)
                support.srandom(1)
                records = [est.feed(f) for f in self.frames]
                self.assertEqual([r["level"] for r in records], self.expect)
                self.assertEqual((records[0]["frame"], records[0]["restart"]), (0, "started"))

    def test_count_takes_effect_at_the_next_frame(self):
        _, expect1 = support.golden(GOLDEN_CLIPS[1], "default", 1)
        support.srandom(1)
        est = vuzudovu.Estimator()
        est.estimate(self.frames[0])
        est.count = 1
        levels = [est.feed(f)["level"] for f in self.frames[1:]]
        self.assertEqual(levels, expect1[1:])
        self.assertEqual(est.last_record["restart"], "continued")


class Uninitialised(unittest.TestCase):
    FRAME = np.zeros((48, 64), np.uint8)

    def test_every_member_refuses(self):
        est = vuzudovu.Estimator.__new__(vuzudovu.Estimator)
        calls = {"estimate": (self.FRAME,), "feed": (self.FRAME,), "reset": ()}
        for name in (n for n in dir(vuzudovu.Estimator) if not n.startswith("_")):
            with self.subTest(member=name), self.assertRaises(TypeError) as caught:
                member = getattr(est, name)
                if name in calls:
                    member(*calls[name])
            self.assertIn("not initialised", str(caught.exception))
        with self.assertRaises(TypeError):
            repr(est)
        with self.assertRaises(TypeError):
            est.count = 4

    def test_init_afterwards(self):
        est = vuzudovu.Estimator.__new__(vuzudovu.Estimator)
        est.__init__(count=2)
        self.assertEqual(est.count, 2)
        self.assertEqual(est.estimate(self.FRAME), 0.0)

    def test_not_an_estimator(self):
        with self.assertRaises(TypeError):
            vuzudovu.Estimator.estimate(42, self.FRAME)


# Run in a child: a frame whose estimator cannot get the memory it needs, under a
# limit on the address space. The frame is wrapped without copying.
OUT_OF_MEMORY = textwrap.dedent("""
    import resource, sys, warnings, numpy as np, vuzudovu
    import support
    small = support.noisy_frames(support.clean_scene(64, 48), 2.0, 3, seed=1)[0]
    big = np.full((8192, 8192), 128, np.uint8)
    est = vuzudovu.Estimator()
    for f in small:
        est.estimate(f)
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[0])
    limit = pages * resource.getpagesize() + (8 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    try:
        est.estimate(big)
    except MemoryError as e:
        record = est.last_record
        print(record["state"], record["restart"], record["sigma"], est.frame_shape, sep="|")
        print(e)
    else:
        sys.exit(3)
    # feed() does not raise: the record and a warning say it.
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        record = est.feed(big)
    print(record["state"], record["restart"], record["error"], sep="|")
    print(*(str(w.message) for w in said), sep="|")
""")


class FailurePolicy(unittest.TestCase):
    def test_out_of_memory(self):
        # The record is kept first (state "failed", the estimator's message,
        # no estimate of the fresh estimator), then estimate() raises
        # MemoryError; feed() returns the record and warns with the layer's
        # message.
        if "LD_PRELOAD" in os.environ or "ASAN_OPTIONS" in os.environ:
            self.skipTest("address-space limits do not mix with sanitizers")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True,
                              text=True, cwd=support.HERE, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], "failed|resized|None|(8192, 8192)")
        self.assertEqual(lines[1], "noise_setup: Memory allocation failed")
        self.assertEqual(lines[2], "failed|continued|noise_setup: Memory allocation failed")
        self.assertEqual(lines[3], "frame 4: plane y: noise_setup: Memory allocation failed")


class DebugWatchSwitch(unittest.TestCase):
    def test_switched_while_other_threads_measure(self):
        # The switch waits for frames in progress; the levels are those of a
        # single thread whatever it does.
        clean = support.clean_scene(160, 120)
        streams = [support.noisy_frames(clean, s, 12, seed=60 + i)[0] for i, s in enumerate((1, 3))]

        def levels_of(ests):
            results = [None] * len(ests)

            def run(i):
                results[i] = [ests[i].estimate(f) for f in streams[i][1:]]

            workers = [threading.Thread(target=run, args=(i,)) for i in range(len(ests))]
            for w in workers:
                w.start()
            return workers, results

        def start_all():
            support.srandom(1)
            ests = [vuzudovu.Estimator() for _ in streams]
            for est, frames in zip(ests, streams):
                est.estimate(frames[0])
            return ests

        workers, expect = levels_of(start_all())
        for w in workers:
            w.join()
        self.addCleanup(vuzudovu.set_debug_watch, False)
        workers, got = levels_of(start_all())
        flips = 0
        while any(w.is_alive() for w in workers) or flips < 20:
            vuzudovu.set_debug_watch(flips % 2 == 0)
            flips += 1
        for w in workers:
            w.join()
        self.assertEqual(got, expect)


if __name__ == "__main__":
    unittest.main()
