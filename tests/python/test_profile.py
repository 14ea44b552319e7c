# SPDX-License-Identifier: BSD-2-Clause
"""Estimator.profile: the stream layer's noise profile of the channel, None
when it is not measured, and numbers that follow the noise of the frames:
brightness-dependent noise in the bands and the fit, correlated noise in the
correlation, the grain size and sigma_pixel. (The program writes the same
dict: test_frontends.py.)"""

import math
import unittest

import numpy as np

import support
import vuzudovu

# The white noise of rounding frames to whole levels, levels squared.
ROUNDING = 1.0 / 12.0
# [1 2 1], normalised to keep the variance, along x and then y.
KERNEL = np.array([1.0, 2.0, 1.0]) / math.sqrt(6.0)


def kernel_rho(lag):
    """The correlation along one axis of white noise through KERNEL."""
    k = KERNEL
    return float(np.dot(k[: len(k) - lag], k[lag:])) if lag < len(k) else 0.0


def gradient(width, height):
    """Brightness from 40 to 215 across the frame."""
    return np.tile(40.0 + 175.0 * np.arange(width) / (width - 1), (height, 1))


def blurred(rng, shape):
    """Unit white noise through KERNEL along x and y."""
    m = len(KERNEL) - 1
    n = rng.normal(size=(shape[0] + m, shape[1] + m))
    n = sum(KERNEL[i] * n[:, i: i + shape[1]] for i in range(len(KERNEL)))
    return sum(KERNEL[i] * n[i: i + shape[0]] for i in range(len(KERNEL)))


def measure(clean, noise_of, frames, seed, **settings):
    """The profile of frames of a still scene with fresh noise each."""
    rng = np.random.default_rng(seed)
    est = vuzudovu.Estimator(profile=True, **settings)
    for _ in range(frames):
        est.feed(np.clip(np.rint(clean + noise_of(rng, clean)), 0, 255).astype(np.uint8))
    return est.profile


class Availability(unittest.TestCase):
    def test_none_unless_measured(self):
        frames, _ = support.noisy_frames(support.clean_scene(64, 48), 2.0, 3, seed=1)
        for profile in (False, True):
            with self.subTest(profile=profile):
                est = vuzudovu.Estimator(profile=profile)
                self.assertIsNone(est.profile)
                for frame in frames:
                    est.feed(frame)
                self.assertEqual(est.profile is not None, profile)
                est.reset()
                self.assertIsNone(est.profile)

    def test_bands_tile_the_pixel_range(self):
        frames, _ = support.noisy_frames(support.clean_scene(64, 48), 2.0, 12, seed=2)
        for bands in (1, 5, 16, 64):
            with self.subTest(bands=bands):
                est = vuzudovu.Estimator(profile=True, profile_bands=bands)
                for frame in frames:
                    est.feed(frame)
                got = est.profile["bands"]
                self.assertEqual(len(got), bands)
                self.assertEqual(got[0]["lo"], 0)
                self.assertEqual(got[-1]["hi"], 256)
                for a, b in zip(got, got[1:]):
                    self.assertEqual(a["hi"], b["lo"])
                # The estimator's sigma, as the layer's JSON writes it.
                self.assertEqual(est.profile["sigma"], float(f"{est.sigma:.6g}"))


class Noise(unittest.TestCase):
    def test_brightness_dependent_noise(self):
        # Variance a I + b, read back band by band and in the fit (whose b
        # holds the rounding too).
        a, b = 0.05, 1.0
        clean = gradient(256, 120)
        profile = measure(clean, lambda rng, c: rng.normal(size=c.shape) * np.sqrt(a * c + b),
                          40, seed=5, profile_bands=8)
        measured = [band for band in profile["bands"] if band["sigma"] is not None]
        self.assertGreaterEqual(len(measured), 5)
        for band in measured:
            with self.subTest(lo=band["lo"]):
                centre = (band["lo"] + band["hi"]) / 2
                truth = math.sqrt(a * centre + b + ROUNDING)
                self.assertAlmostEqual(band["sigma"] / truth, 1.0, delta=0.05)
                self.assertGreaterEqual(band["samples"], 100)
        for band in profile["bands"]:
            if band["sigma"] is None:
                self.assertLess(band["samples"], 100)
        self.assertAlmostEqual(profile["fit"]["a"] / a, 1.0, delta=0.1)
        self.assertAlmostEqual(profile["fit"]["b"] / (b + ROUNDING), 1.0, delta=0.2)
        self.assertLess(profile["fit"]["residual"], 0.05)

    def test_correlation_of_the_noise(self):
        # White and blurred noise of sigma 3 per pixel: rho at every lag,
        # the grain size and sigma_pixel.
        sigma = 3.0
        clean = np.full((120, 160), 120.0)
        scenes = [
            ("white", lambda rng, c: sigma * rng.normal(size=c.shape), lambda dx, dy: 0.0, 1.0),
            ("[1 2 1]", lambda rng, c: sigma * blurred(rng, c.shape),
             lambda dx, dy: kernel_rho(dx) * kernel_rho(dy),
             sum(kernel_rho(abs(d)) for d in range(-2, 3))),
        ]
        for name, noise, rho, grain in scenes:
            with self.subTest(noise=name):
                profile = measure(clean, noise, 30, seed=7)
                for lag in profile["correlation"]:
                    self.assertAlmostEqual(lag["rho"], rho(lag["dx"], lag["dy"]), delta=0.05,
                                           msg=lag)
                self.assertAlmostEqual(profile["grain_size"] / grain, 1.0, delta=0.05)
                truth = math.sqrt(sigma * sigma + ROUNDING)
                # The fine reading, settled, within 3% per pixel.
                self.assertEqual(profile["sigma_pixel_source"], "fine")
                self.assertAlmostEqual(profile["sigma_pixel"] / truth, 1.0, delta=0.03)
                self.assertIsNone(profile["fit"])  # one brightness: one band

    def test_which_reading_sigma_pixel_is_of(self):
        # The fine reading once it settled; a plane smaller than its tiles
        # never settles it, and keeps the estimator's sigma corrected.
        sigma = 3.0
        for shape, source in (((120, 160), "fine"), ((12, 12), "estimator")):
            with self.subTest(shape=shape):
                rng = np.random.default_rng(3)
                est = vuzudovu.Estimator(profile=True, count=4)
                clean = np.full(shape, 120.0)
                for _ in range(30):
                    noisy = clean + sigma * rng.normal(size=shape)
                    record = est.feed(np.clip(np.rint(noisy), 0, 255).astype(np.uint8))
                profile = est.profile
                self.assertEqual(profile["sigma_pixel_source"], source)
                self.assertEqual(record["sigma_fine"] is not None, source == "fine")
                if source == "fine":
                    self.assertEqual(profile["sigma_pixel"], float(f"{record['sigma_fine']:.6g}"))


if __name__ == "__main__":
    unittest.main()
