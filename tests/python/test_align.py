# SPDX-License-Identifier: BSD-2-Clause
"""Estimator(align=True): a panning scene measured against the previous frame
shifted by the global motion; without it, and where nothing moves, the
levels are the plain estimator's."""

import unittest

import numpy as np

import support
import vuzudovu
from support import GOLDEN_CLIPS, Q24

TOLERANCE = 0.10  # of the true sigma
FRAMES = 40
WIDTH, HEIGHT = 320, 240


def levels_of(est, frames):
    return [round(est.estimate(frame) * Q24) for frame in frames]


class Pan(unittest.TestCase):
    def test_pan_by_whole_pixels(self):
        # Without alignment the moving texture reads as noise: that estimate
        # is printed for the record only.
        for sigma in (1.0, 2.0, 4.0):
            for step in (1, 3):
                with self.subTest(sigma=sigma, step=step):
                    frames, truth = support.panning_frames(WIDTH, HEIGHT, sigma, FRAMES, step, seed=5)
                    plain = vuzudovu.Estimator()
                    aligned = vuzudovu.Estimator(align=True)
                    for frame in frames:
                        plain.estimate(frame)
                        aligned.estimate(frame)
                    self.assertAlmostEqual(aligned.sigma, truth, delta=TOLERANCE * truth)
                    dx, dy, confidence = aligned.last_shift
                    self.assertEqual((dx, dy), (-step, 0))
                    self.assertGreaterEqual(confidence, 0.25)
                    self.assertLessEqual(confidence, 1.0)
                    self.assertEqual(aligned.aligned_frames, FRAMES - 1)
                    self.assertEqual(plain.aligned_frames, 0)
                    print(f"pan {step} px at sigma {truth:.4f}: {plain.sigma:.4f} plain, "
                          f"{aligned.sigma:.4f} aligned")

    def test_still_scene_gives_the_plain_levels(self):
        # Nothing moves: no shifted reference, the golden levels to the bit.
        # So does align=False, the default.
        for clip in GOLDEN_CLIPS:
            frames, expect = support.golden(clip, "default", 8)
            for kwargs in (dict(), dict(align=False), dict(align=True)):
                with self.subTest(clip=clip, **kwargs):
                    support.srandom(1)
                    est = vuzudovu.Estimator(**kwargs)
                    self.assertEqual(est.align, kwargs.get("align", False))
                    self.assertEqual(levels_of(est, frames), expect)
                    self.assertEqual(est.aligned_frames, 0)
                    if est.align:
                        self.assertEqual(est.last_shift[:2], (0, 0))
                    else:
                        self.assertIsNone(est.last_shift)

    def test_align_off_ignores_the_pan(self):
        # align=False compares in place even where aligning would matter:
        # the same levels as the C library called with no reference.
        lib = support.c_library_or_skip(self)
        frames, _ = support.panning_frames(160, 120, 2.0, 10, 1, seed=9)
        support.srandom(1)
        noise = lib.noise_create(0, None)
        self.addCleanup(lib.noise_delete, noise)
        expect = []
        for frame in frames:
            image = lib.image([frame])
            expect.append(lib.noise_estimate(noise, image, None, 8))
            lib.ic_image_delete(image)
        support.srandom(1)
        self.assertEqual(levels_of(vuzudovu.Estimator(align=False), frames), expect)

    def test_first_frame_and_repr(self):
        est = vuzudovu.Estimator(align=True)
        self.assertEqual(est.last_shift, (0, 0, 0.0))
        frames, _ = support.panning_frames(160, 120, 2.0, 2, 1, seed=3)
        self.assertEqual(est.estimate(frames[0]), 0.0)
        self.assertEqual(est.last_shift, (0, 0, 0.0))
        self.assertIn("align=True", repr(est))
        self.assertNotIn("align", repr(vuzudovu.Estimator()))


class Arguments(unittest.TestCase):
    def test_align_must_be_a_bool(self):
        for bad in (1, 0, "yes", None, 1.0):
            with self.subTest(align=bad), self.assertRaises(TypeError) as caught:
                vuzudovu.Estimator(align=bad)
            self.assertIn("align", str(caught.exception))
        self.assertTrue(vuzudovu.Estimator(align=np.bool_(True)).align)

    def test_ref_refused_with_align(self):
        frames, _ = support.panning_frames(160, 120, 2.0, 3, 1, seed=4)
        est = vuzudovu.Estimator(align=True)
        est.estimate(frames[0])
        with self.assertRaises(ValueError) as caught:
            est.estimate(frames[1], ref=frames[0])
        self.assertIn("align=True", str(caught.exception))
        # Refused before anything was touched: the stream goes on.
        est.estimate(frames[1])
        est.estimate(frames[2])
        self.assertEqual(est.aligned_frames, 2)

    def test_frame_not_measured_restarts_the_alignment(self):
        # A frame too small to measure reaches neither the estimator nor the
        # aligner; the next frame starts a fresh estimator and aligner.
        frames, _ = support.panning_frames(160, 120, 2.0, 3, 1, seed=6)
        est = vuzudovu.Estimator(align=True)
        with self.assertRaises(ValueError):
            est.estimate(np.zeros((3, 64), np.uint8))  # too small for one block
        self.assertEqual(est.last_shift, (0, 0, 0.0))
        with self.assertWarnsRegex(RuntimeWarning, "new estimators start here"):
            est.estimate(frames[0])
        for frame in frames[1:]:
            est.estimate(frame)
        self.assertEqual(est.aligned_frames, 2)

    def test_records_carry_the_shift(self):
        frames, _ = support.panning_frames(160, 120, 2.0, 4, 2, seed=7)
        est = vuzudovu.Estimator(align=True)
        records = [est.feed(f) for f in frames]
        # No shift on the first frame: nothing to compare it with.
        self.assertEqual([r["aligned"] for r in records], [None, True, True, True])
        self.assertEqual((records[0]["dx"], records[0]["confidence"]), (None, None))
        self.assertEqual([(r["dx"], r["dy"]) for r in records[1:]], [(-2, 0)] * 3)
        self.assertEqual(est.last_shift, (-2, 0, records[-1]["confidence"]))
        plain = vuzudovu.Estimator().feed(frames[0])
        self.assertEqual((plain["aligned"], plain["dx"], plain["dy"], plain["confidence"]),
                         (None,) * 4)


if __name__ == "__main__":
    unittest.main()
