# SPDX-License-Identifier: BSD-2-Clause
"""What the estimator holds on to: wrapped arrays until the library lets go
of them, copies of the rest; warnings, threads and the debug watch."""

import gc
import sys
import threading
import unittest
import warnings

import numpy as np

import support
import vuzudovu
from support import GOLDEN_CLIPS, Q24


class Holding(unittest.TestCase):
    def setUp(self):
        clean = support.clean_scene(64, 48)
        self.frames = support.noisy_frames(clean, 2.0, 3, seed=1)[0]

    def test_wrapped_frame_held_until_the_next_call(self):
        # With align the aligner keeps the same frame through the same
        # image: still one reference, let go at the same time.
        for align in (False, True):
            with self.subTest(align=align):
                est = vuzudovu.Estimator(align=align)
                first, second = self.frames[0].copy(), self.frames[1].copy()
                base1, base2 = sys.getrefcount(first), sys.getrefcount(second)
                est.estimate(first)
                self.assertEqual(sys.getrefcount(first), base1 + 1)  # the stored reference
                est.estimate(second)
                self.assertEqual(sys.getrefcount(first), base1)
                self.assertEqual(sys.getrefcount(second), base2 + 1)
                del est
                gc.collect()
                self.assertEqual(sys.getrefcount(second), base2)

    def test_ref_released_after_the_call(self):
        est = vuzudovu.Estimator()
        est.estimate(self.frames[0])
        ref = self.frames[0].copy()
        base = sys.getrefcount(ref)
        est.estimate(self.frames[1], ref=ref)
        self.assertEqual(sys.getrefcount(ref), base)

    def test_copied_layouts_not_held(self):
        est = vuzudovu.Estimator(1)
        pixels = np.stack([self.frames[0]] * 3, axis=-1)  # interleaved
        base = sys.getrefcount(pixels)
        est.estimate(pixels)
        self.assertEqual(sys.getrefcount(pixels), base)

    def test_frames_not_kept_are_not_held(self):
        # A frame refused before the stream (a ref of another size), and a
        # frame too small to measure, which the stream does not keep.
        est = vuzudovu.Estimator()
        est.estimate(self.frames[0])
        frame, small = self.frames[1].copy(), np.zeros((10, 10), np.uint8)
        base, base_small = sys.getrefcount(frame), sys.getrefcount(small)
        with self.assertRaises(ValueError):
            est.estimate(frame, ref=small)
        self.assertEqual((sys.getrefcount(frame), sys.getrefcount(small)), (base, base_small))
        tiny = np.zeros((3, 3), np.uint8)
        base_tiny = sys.getrefcount(tiny)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est.feed(tiny)
        self.assertEqual(sys.getrefcount(tiny), base_tiny)

    def test_reset_lets_go(self):
        est = vuzudovu.Estimator(align=True)
        frame = self.frames[0].copy()
        base = sys.getrefcount(frame)
        est.estimate(frame)
        self.assertGreater(sys.getrefcount(frame), base)
        est.reset()
        self.assertEqual(sys.getrefcount(frame), base)

    def test_frames_dropped_by_the_caller(self):
        # Each frame is a temporary that only the estimator keeps: the levels
        # are still the golden ones.
        frames, expect = support.golden(GOLDEN_CLIPS[1], "default", 8)
        support.srandom(1)
        est = vuzudovu.Estimator()
        levels = []
        for frame in frames:
            levels.append(round(est.estimate(frame.copy()) * Q24))
            gc.collect()
        self.assertEqual(levels, expect)


REUSED = "shares memory with an earlier frame that the estimator still keeps"


class Warnings(unittest.TestCase):
    def test_buffer_reused_in_place(self):
        # A reader filling one array in place overwrites the reference the
        # estimator (and its aligner) keeps: it says so.
        for align in (False, True):
            with self.subTest(align=align):
                buf = np.full((48, 64), 100, np.uint8)
                est = vuzudovu.Estimator(align=align)
                est.estimate(buf)
                buf[:] = 101
                with self.assertWarnsRegex(RuntimeWarning, REUSED):
                    est.estimate(buf)
                # A view of the same memory, too.
                with self.assertWarnsRegex(RuntimeWarning, REUSED):
                    est.estimate(buf[1:, 2:])

    def test_alternating_buffers(self):
        # Two buffers filled in turn: each is free again when it is filled,
        # so nothing is said, and the levels are those of separate frames.
        frames, _ = support.panning_frames(160, 120, 2.0, 12, 1, seed=5)
        for align in (False, True):
            with self.subTest(align=align):
                support.srandom(1)
                expect = [vuzudovu.Estimator(align=align)]
                expect = [expect[0].estimate(f.copy()) for f in frames]
                support.srandom(1)
                est = vuzudovu.Estimator(align=align)
                buffers = [np.empty_like(frames[0]) for _ in range(2)]
                levels = []
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    for i, frame in enumerate(frames):
                        buffers[i % 2][:] = frame
                        levels.append(est.estimate(buffers[i % 2]))
                self.assertEqual(levels, expect)
                if align:
                    self.assertEqual(est.aligned_frames, len(frames) - 1)

    def test_fields_of_one_buffer(self):
        # The two fields of an interlaced frame, rows of one buffer in turn:
        # their spans overlap but no pixel of one is a pixel of the other.
        frames, _ = support.panning_frames(160, 60, 2.0, 8, 1, seed=3)
        buf = np.empty((60, 2, 160), np.uint8)
        fields = (buf[:, 0], buf[:, 1])
        est = vuzudovu.Estimator()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for i, frame in enumerate(frames):
                fields[i % 2][:] = frame
                est.estimate(fields[i % 2])
        # The field it keeps, and a view that reaches into its rows, are said.
        for view in (fields[1], buf.reshape(60, 320)[:, 100:260]):
            with self.subTest(view=view.strides), self.assertWarnsRegex(RuntimeWarning, REUSED):
                est.estimate(view)

    def test_buffer_free_after_a_restart(self):
        # After reset() or a change of size the stream keeps nothing of the
        # earlier frames: their memory may be used again.
        buf = np.full((48, 64), 100, np.uint8)
        est = vuzudovu.Estimator()
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            est.estimate(buf)
            est.reset()
            est.estimate(buf)
            est.estimate(np.full((40, 64), 100, np.uint8))
            est.estimate(buf)
        messages = [str(w.message) for w in said]
        self.assertEqual(len(messages), 2)
        self.assertTrue(all("frame size changes" in m for m in messages), messages)
        # The same frame again while it is the reference: said.
        with self.assertWarnsRegex(RuntimeWarning, REUSED):
            est.estimate(buf)

    def test_no_warning_for_separate_frames(self):
        est = vuzudovu.Estimator()
        video = np.full((4, 48, 64), 100, np.uint8)  # one array, frames apart
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for frame in video:
                est.estimate(frame)
            # With ref the stored reference is not used: no warning either.
            est.estimate(video[-1], ref=video[-2])


class Threads(unittest.TestCase):
    def test_estimators_in_threads_match_one_thread(self):
        clean = support.clean_scene(160, 120)
        streams = [support.noisy_frames(clean, s, 15, seed=40 + i)[0] for i, s in enumerate((1, 2, 3, 4))]

        def start_all():
            # The grids are shuffled one after another with random().
            support.srandom(1)
            ests = [vuzudovu.Estimator() for _ in streams]
            for est, frames in zip(ests, streams):
                est.estimate(frames[0])
            return ests

        serial = start_all()
        expect = [[est.estimate(f) for f in frames[1:]] for est, frames in zip(serial, streams)]

        threaded = start_all()
        results = [None] * len(streams)

        def run(i):
            results[i] = [threaded[i].estimate(f) for f in streams[i][1:]]

        workers = [threading.Thread(target=run, args=(i,)) for i in range(len(streams))]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(results, expect)


class DebugWatch(unittest.TestCase):
    def test_debug_image_only_with_the_watch_on(self):
        frames = support.noisy_frames(support.clean_scene(64, 48), 2.0, 3, seed=2)[0]
        self.assertFalse(vuzudovu.get_debug_watch())
        est = vuzudovu.Estimator(block_size=4)
        for f in frames:
            est.estimate(f)
        self.assertIsNone(est.debug_image)

        vuzudovu.set_debug_watch(True)
        self.addCleanup(vuzudovu.set_debug_watch, False)
        self.assertTrue(vuzudovu.get_debug_watch())
        est = vuzudovu.Estimator(block_size=4)
        for f in frames:
            est.estimate(f)
        image = est.debug_image
        self.assertEqual((image.dtype, image.shape), (np.uint8, (48 // 4, 64 // 4)))
        self.assertEqual(image.max(), 255)  # blocks examined by the last call
        image[:] = 0  # a copy: the estimator's own is untouched
        self.assertEqual(est.debug_image.max(), 255)

    def test_histogram_is_a_copy(self):
        frames = support.noisy_frames(support.clean_scene(64, 48), 2.0, 3, seed=2)[0]
        est = vuzudovu.Estimator()
        est.estimate(frames[0])
        self.assertFalse(est.histogram.any())  # nothing smoothed yet
        est.estimate(frames[1])
        hist = est.histogram
        self.assertTrue(hist.any())
        hist[:] = 0
        self.assertTrue(est.histogram.any())


if __name__ == "__main__":
    unittest.main()
