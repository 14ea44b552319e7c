# SPDX-License-Identifier: BSD-2-Clause
"""The binding against the C library called directly through ctypes: the
histogram routines, the threshold table, and an estimator's level, sigma,
smoothed histogram and debug image after every frame."""

import ctypes
import unittest

import numpy as np

import support
import vuzudovu
from support import CUSTOM, CUSTOM_RAW, Q16, Q24, NoiseParam


def c_pointer(array):
    return ctypes.c_void_p(array.ctypes.data)


class HistogramRoutines(unittest.TestCase):
    def setUp(self):
        self.c = support.c_library_or_skip(self)
        rng = np.random.default_rng(5)
        self.histograms = [
            np.zeros(1, np.uint16),
            np.array([65535] * 4, np.uint16),
            rng.integers(0, 65536, 7, dtype=np.uint16),
            rng.integers(0, 40, 128, dtype=np.uint16),
            (1000 * np.exp(-((np.arange(256) - 90.3) / 6.0) ** 2)).astype(np.uint16),
        ]

    def test_hist_smooth(self):
        for hist in self.histograms:
            for win in (1, 2, 3, 13, 27, len(hist), len(hist) + 1, 3 * len(hist)):
                with self.subTest(bins=len(hist), win=win):
                    expect = np.empty_like(hist)
                    self.c.noise_hist_smooth(c_pointer(expect), c_pointer(hist), len(hist), win)
                    got = vuzudovu.hist_smooth(hist, win)
                    self.assertEqual(got.dtype, np.uint16)
                    np.testing.assert_array_equal(got, expect)
                    # Any strides: a reversed view of a reversed copy.
                    np.testing.assert_array_equal(vuzudovu.hist_smooth(hist[::-1].copy()[::-1], win), expect)

    def test_hist_peak(self):
        for hist in self.histograms:
            for height in (0.0, 0.1, 0.25, 0.5, 0.999, 1.0):
                with self.subTest(bins=len(hist), height=height):
                    expect = self.c.noise_hist_peak(c_pointer(hist), len(hist), round(height * Q16))
                    self.assertEqual(vuzudovu.hist_peak(hist, height), expect / 256)

    def test_log_thresholds(self):
        scratch = self.c.image([np.zeros((1, 1), np.uint8)])
        try:
            for level in (0.0, 0.001, 0.0123, 0.2, 1.0):
                for factor in (0.0, 0.5, 1.0, 3.25, 127.0):
                    for offset in (0.0, 17.5, 128.0, 254.99):
                        with self.subTest(level=level, factor=factor, offset=offset):
                            expect = np.empty(256, np.uint8)
                            self.c.noise_compute_log_thresholds(
                                scratch, round(level * Q24), round(factor * Q16),
                                round(offset * Q16), c_pointer(expect))
                            got = vuzudovu.log_thresholds(level, factor, offset)
                            self.assertEqual((got.dtype, got.shape), (np.uint8, (256,)))
                            np.testing.assert_array_equal(got, expect)
        finally:
            self.c.ic_image_delete(scratch)


class EstimatorState(unittest.TestCase):
    """One stream through a Python estimator and through the C library."""

    def setUp(self):
        self.c = support.c_library_or_skip(self)
        vuzudovu.set_debug_watch(True)
        self.addCleanup(vuzudovu.set_debug_watch, False)

    def run_c(self, planes_per_frame, channel, raw, count):
        support.srandom(1)
        param = NoiseParam(**raw) if raw else None
        noise = self.c.noise_create(channel, ctypes.byref(param) if param else None)
        self.assertTrue(noise)
        states = []
        try:
            for planes in planes_per_frame:
                image = self.c.image(planes)
                level = self.c.noise_estimate(noise, image, None, count)
                self.c.ic_image_delete(image)
                debug = self.c.watch_pointer(noise, "noise->debug.update")
                states.append((level, self.c.watch_int(noise, "noise->level_ulp"),
                               self.c.smoothed(noise), self.c.plane(debug)))
        finally:
            self.c.noise_delete(noise)
        return states

    def run_python(self, frames, channel, params, count):
        support.srandom(1)
        est = vuzudovu.Estimator(channel, count=count, **params)
        states = []
        for frame in frames:
            level = est.estimate(frame)
            sigma = None if est.sigma is None else round(est.sigma * Q16)
            states.append((round(level * Q24), sigma, est.histogram, est.debug_image))
        return states

    def compare(self, py_states, c_states):
        self.assertEqual(len(py_states), len(c_states))
        for i, (py, c) in enumerate(zip(py_states, c_states)):
            with self.subTest(frame=i):
                self.assertEqual(py[0], c[0])
                # No sigma where the library has no level yet, else its own.
                self.assertEqual(py[1], None if c[0] == 0 else c[1])
                if i > 0:  # the smoothed histogram exists from the second frame on
                    np.testing.assert_array_equal(py[2], c[2])
                else:
                    self.assertFalse(py[2].any())
                np.testing.assert_array_equal(py[3], c[3])

    def test_grey_stream(self):
        clean = support.clean_scene(200, 150)
        frames, _ = support.noisy_frames(clean, 2.5, 12, seed=21)
        for record, params, raw in (("default", {}, None), ("custom", CUSTOM, CUSTOM_RAW)):
            with self.subTest(record=record):
                self.compare(self.run_python(frames, 0, params, 4),
                             self.run_c([[f] for f in frames], 0, raw, 4))

    def test_colour_channels(self):
        # The binding measures one channel of an H x W x 3 array; the library
        # measures the same channel of a three-channel image.
        clean = support.clean_scene(120, 96)
        noisy = [support.noisy_frames(clean, s, 10, seed=30 + i)[0] for i, s in enumerate((1.0, 2.0, 5.0))]
        planes = [[noisy[c][i] for c in range(3)] for i in range(10)]
        frames = [np.stack(p, axis=-1) for p in planes]
        for channel in range(3):
            with self.subTest(channel=channel):
                self.compare(self.run_python(frames, channel, {}, 8),
                             self.run_c(planes, channel, None, 8))


if __name__ == "__main__":
    unittest.main()
