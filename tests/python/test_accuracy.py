# SPDX-License-Identifier: BSD-2-Clause
"""The estimate against the noise actually put into synthetic frames."""

import unittest

import numpy as np

import support
import vuzudovu

TOLERANCE = 0.10  # of the true sigma, as for the C library's own accuracy test
FRAMES = 30


def measure(frames, channel=0):
    est = vuzudovu.Estimator(channel)
    for frame in frames:
        est.estimate(frame)
    return est


class KnownSigma(unittest.TestCase):
    def test_grey_frames(self):
        clean = support.clean_scene(320, 240)
        for sigma in (1.0, 2.0, 4.0, 8.0):
            with self.subTest(sigma=sigma):
                frames, truth = support.noisy_frames(clean, sigma, FRAMES, seed=7)
                est = measure(frames)
                self.assertAlmostEqual(est.sigma, truth, delta=TOLERANCE * truth)
                self.assertAlmostEqual(est.level * 255, est.sigma, delta=1e-3)

    def test_each_channel_of_interleaved_frames(self):
        # Three channels of different noise in one H x W x 3 array: each
        # estimator sees only its own.
        clean = support.clean_scene(320, 240)
        sigmas = (1.5, 3.0, 6.0)
        channels = [support.noisy_frames(clean, s, FRAMES, seed=11 + i) for i, s in enumerate(sigmas)]
        frames = [np.stack([c[0][i] for c in channels], axis=-1) for i in range(FRAMES)]
        for channel, (_, truth) in enumerate(channels):
            with self.subTest(channel=channel):
                est = measure(frames, channel)
                self.assertAlmostEqual(est.sigma, truth, delta=TOLERANCE * truth)

    def test_histogram_peak_at_the_level(self):
        # The level comes from the smoothed histogram's peak: more noise, a
        # peak further up the (logarithmic) bins.
        clean = support.clean_scene(160, 120)
        peaks = []
        for sigma in (1.0, 4.0):
            est = measure(support.noisy_frames(clean, sigma, FRAMES, seed=3)[0])
            hist = est.histogram
            self.assertEqual(hist.dtype, np.uint16)
            self.assertEqual(hist.shape, (128,))
            peaks.append(vuzudovu.hist_peak(hist, est.params["peak_height"]))
        self.assertGreater(peaks[1], peaks[0] + 1)


if __name__ == "__main__":
    unittest.main()
