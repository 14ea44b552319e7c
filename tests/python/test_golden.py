# SPDX-License-Identifier: BSD-2-Clause
"""Bit-exact agreement with the C library's golden level sequences, whatever
the layout of the frames in memory."""

import unittest

import numpy as np

import support
import vuzudovu
from support import CUSTOM, GOLDEN_CLIPS, Q24


def contiguous(frame):
    return frame.copy()


def padded_rows(frame):
    h, w = frame.shape
    buf = np.zeros((h, w + 13), np.uint8)
    buf[:, :w] = frame
    return buf[:, :w]


def read_only(frame):
    view = frame.copy()
    view.setflags(write=False)
    return view


def column_step(frame):
    h, w = frame.shape
    buf = np.zeros((h, 2 * w), np.uint8)
    buf[:, ::2] = frame
    return buf[:, ::2]


def column_major(frame):
    return np.asfortranarray(frame)


def bottom_up(frame):
    return frame[::-1].copy()[::-1]


def planar(channel):
    def layout(frame):
        planes = np.full((3,) + frame.shape, 77, np.uint8)
        planes[channel] = frame
        return planes.transpose(1, 2, 0)
    return layout


def interleaved(channel, channels=3):
    def layout(frame):
        pixels = np.full(frame.shape + (channels,), 200, np.uint8)
        pixels[..., channel] = frame
        return pixels
    return layout


# (name, channel, layout): the first ones are used without copying, the
# others copied by the binding.
LAYOUTS = [
    ("contiguous", 0, contiguous),
    ("padded rows", 0, padded_rows),
    ("read-only", 0, read_only),
    ("planar channel 2", 2, planar(2)),
    ("interleaved channel 1", 1, interleaved(1)),
    ("RGBA channel 0", 0, interleaved(0, 4)),
    ("column step 2", 0, column_step),
    ("column major", 0, column_major),
    ("bottom-up rows", 0, bottom_up),
]


def golden_cases():
    for clip in GOLDEN_CLIPS:
        for record in ("default", "custom"):
            for count in (1, 8):
                yield clip, record, count


def new_estimator(record, count, channel=0):
    support.srandom(1)  # the grid shuffle draws from random() in its initial state
    params = CUSTOM if record == "custom" else {}
    return vuzudovu.Estimator(channel, count=count, **params)


class Golden(unittest.TestCase):
    def check(self, est, levels, expect):
        self.assertEqual([round(level * Q24) for level in levels], expect)
        self.assertEqual(est.level_q24, expect[-1])
        self.assertEqual(est.level, expect[-1] / Q24)
        self.assertEqual(est.sigma, vuzudovu.sigma_of_level(expect[-1]))
        self.assertEqual(est.last_record["level"], expect[-1])

    def test_level_sequences(self):
        for clip, record, count in golden_cases():
            frames, expect = support.golden(clip, record, count)
            with self.subTest(clip=clip, record=record, count=count):
                est = new_estimator(record, count)
                self.check(est, [est.estimate(f) for f in frames], expect)

    def test_records(self):
        # feed() gives the same levels in its records, sigma from the first
        # estimate on (None before, never 0), settled from count estimates on.
        for clip, record, count in golden_cases():
            frames, expect = support.golden(clip, record, count)
            with self.subTest(clip=clip, record=record, count=count):
                est = new_estimator(record, count)
                records = [est.feed(f, pts=i / 25) for i, f in enumerate(frames)]
                self.assertEqual([r["level"] for r in records], expect)
                estimates = 0
                for i, r in enumerate(records):
                    self.assertEqual((r["frame"], r["pts"], r["state"]), (i, i / 25, "measured"))
                    self.assertEqual(r["restart"], "started" if i == 0 else "continued")
                    if r["level"] == 0:
                        self.assertIsNone(r["sigma"])
                    else:
                        estimates += 1
                        self.assertEqual(r["sigma"], vuzudovu.sigma_of_level(r["level"]))
                    self.assertEqual(r["settled"], estimates >= count)
                self.assertIsNone(records[0]["sigma"])
                self.assertEqual(est.last_record, records[-1])

    def test_every_layout(self):
        for name, channel, layout in LAYOUTS:
            for clip, record, count in golden_cases():
                frames, expect = support.golden(clip, record, count)
                with self.subTest(layout=name, clip=clip, record=record, count=count):
                    est = new_estimator(record, count, channel)
                    self.check(est, [est.estimate(layout(f)) for f in frames], expect)

    def test_previous_frame_as_ref(self):
        # Handing the previous frame as ref compares the same pixels.
        for clip, record, count in golden_cases():
            frames, expect = support.golden(clip, record, count)
            with self.subTest(clip=clip, record=record, count=count):
                est = new_estimator(record, count)
                levels = [est.estimate(frames[0])]
                levels += [est.estimate(f, ref=padded_rows(p)) for p, f in zip(frames, frames[1:])]
                self.check(est, levels, expect)

    def test_count_changed_midway(self):
        # A count set after the first frame applies from the next call on:
        # a count-8 estimator switched to 1 gives the count-1 sequence.
        frames, expect1 = support.golden(GOLDEN_CLIPS[0], "default", 1)
        _, expect8 = support.golden(GOLDEN_CLIPS[0], "default", 8)
        est = new_estimator("default", 8)
        est.estimate(frames[0])
        est.count = 1
        self.assertEqual(est.count, 1)
        levels = [round(est.estimate(f) * Q24) for f in frames[1:]]
        self.assertEqual(levels, expect1[1:])
        self.assertNotEqual(expect1, expect8)


if __name__ == "__main__":
    unittest.main()
