# SPDX-License-Identifier: BSD-2-Clause
"""Invalid parameters, frames and arguments raise TypeError or ValueError
with a message naming what is wrong, and leave the estimator usable."""

import unittest
import warnings

import numpy as np

import support
import vuzudovu
from support import GOLDEN_CLIPS, Q24

# The values the program and the element refuse as well, with the stream
# layer's message: the same text in every front-end.
REFUSED = [
    (dict(min_level=0.7), "min-level: 0.7 is out of range; it must lie in [3.05176e-05, 0.5)"),
    (dict(max_tries=0), "max-tries: 0 is out of range; it must lie in [1, 127]"),
    (dict(max_level=0), "max-level: 0 is out of range; it must lie in [0.00390625, 1]"),
    (dict(hist_fill=512), "hist-fill: 512 is out of range; it must lie in [1, 511] with "
                          "hist-bits 7 (a sample ring of at most 65535 entries)"),
    (dict(hist_bits=8, hist_fill=256), "hist-fill: 256 is out of range; it must lie in [1, 255] "
                                       "with hist-bits 8 (a sample ring of at most 65535 entries)"),
    (dict(min_level=float("nan")), "min-level: nan is out of range; it must lie in "
                                   "[3.05176e-05, 0.5)"),
    (dict(smooth_win=float("nan")), "smooth-win: nan is out of range; it must lie in [0, 1]"),
    (dict(max_level=float("inf")), "max-level: inf is out of range; it must lie in "
                                   "[0.00390625, 1]"),
    (dict(count=2 ** 40), "count: 1099511627776 is out of range; it must lie in [1, 1024]"),
    (dict(min_level=10 ** 400), "min-level: inf is out of range; it must lie in "
                                "[3.05176e-05, 0.5)"),
]

# (keyword arguments, text the TypeError contains)
WRONG_TYPES = [
    (dict(channel=1.0), "channel"),
    (dict(count="8"), "count"),
    (dict(hist_bits=True), "hist_bits"),
    (dict(hist_bits=7.0), "hist_bits"),
    (dict(block_size=None), "block_size"),
    (dict(min_level="0.1"), "min_level"),
    (dict(max_tries=True), "max_tries"),
    (dict(peak_height=[0.2]), "peak_height"),
    (dict(align=1), "align"),
]

Q24_STEP = 2.0 ** -24


def extreme(p, high, inside):
    """The value at an end of a setting's range, or just beyond it: one Q24
    step for reals (so that the rounded value stays on its side), one for
    whole numbers."""
    end, is_open = (p["hi"], p["hi_open"]) if high else (p["lo"], p["lo_open"])
    step = Q24_STEP if p["kind"] == "real" else 1
    if inside:
        value = end - step if (is_open and high) else end + step if is_open else end
    else:
        value = end if is_open else end + step if high else end - step
    return type(p["default"])(value)


def extreme_settings(p, high, inside):
    kwargs = {p["key"]: extreme(p, high, inside)}
    if p["key"] == "hist_fill" and high:
        kwargs["hist_bits"] = 1  # the longest ring per bin needs the fewest bins
    return kwargs
FRAME = np.full((48, 64), 128, np.uint8)
# (frame, channel, exception, text the message contains)
BAD_FRAMES = [
    ([[1, 2], [3, 4]], 0, TypeError, "numpy.ndarray"),
    (None, 0, TypeError, "numpy.ndarray"),
    (FRAME.astype(np.float32), 0, TypeError, "uint8"),
    (FRAME.astype(np.int8), 0, TypeError, "int8"),
    (FRAME.astype(np.uint16), 0, TypeError, "uint16"),
    (FRAME > 0, 0, TypeError, "bool"),
    (np.array(5, np.uint8), 0, ValueError, "2-D"),
    (FRAME[0], 0, ValueError, "2-D"),
    (FRAME[None, :, :, None], 0, ValueError, "2-D"),
    (FRAME, 1, ValueError, "one channel"),
    (np.zeros((48, 64, 2), np.uint8), 2, ValueError, "2 channels"),
    (np.zeros((0, 64), np.uint8), 0, ValueError, "empty"),
    (np.zeros((48, 0, 3), np.uint8), 0, ValueError, "empty"),
    (np.broadcast_to(np.uint8(9), (65536, 8)), 0, ValueError, "too large"),
]


class Parameters(unittest.TestCase):
    def test_refused_with_the_layers_message(self):
        for kwargs, message in REFUSED:
            with self.subTest(**{k: repr(v) for k, v in kwargs.items()}):
                with self.assertRaises(ValueError) as caught:
                    vuzudovu.Estimator(**kwargs)
                self.assertEqual(str(caught.exception), message)

    def test_wrong_types(self):
        for kwargs, text in WRONG_TYPES:
            with self.subTest(**{k: repr(v) for k, v in kwargs.items()}):
                channel = kwargs.pop("channel", 0)
                with self.assertRaises(TypeError) as caught:
                    vuzudovu.Estimator(channel, **kwargs)
                self.assertIn(text, str(caught.exception))

    def test_channel(self):
        for bad in (3, -1):
            with self.subTest(channel=bad), self.assertRaises(ValueError) as caught:
                vuzudovu.Estimator(bad)
            self.assertIn("channel", str(caught.exception))

    def test_every_extreme_works_and_every_value_beyond_is_refused(self):
        # Each end of each setting's range in the layer's table makes an
        # estimator that measures frames; the value just beyond it is refused
        # with a message naming the setting and its range.
        # Frames large enough for the largest block.
        frames = support.noisy_frames(support.clean_scene(192, 192), 3.0, 4, seed=8)[0]
        for p in vuzudovu.PARAMETERS:
            if p["kind"] == "bool":
                continue  # True and False are the only values (wrong types above)
            for high in (False, True):
                inside = extreme_settings(p, high, True)
                with self.subTest(**{k: repr(v) for k, v in inside.items()}):
                    est = vuzudovu.Estimator(**inside)
                    for key, value in inside.items():
                        self.assertEqual(est.params[key], value)
                    states = [est.feed(f)["state"] for f in frames]
                    self.assertEqual(states, ["measured"] * len(frames))
                outside = extreme_settings(p, high, False)
                with self.subTest(**{k: repr(v) for k, v in outside.items()}):
                    with self.assertRaises(ValueError) as caught:
                        vuzudovu.Estimator(**outside)
                    message = str(caught.exception)
                    self.assertTrue(message.startswith(p["name"] + ": "), message)
                    self.assertIn(p["range"], message)

    def test_numpy_scalars(self):
        est = vuzudovu.Estimator(np.int64(1), hist_bits=np.int64(5), min_level=np.float32(0.001),
                                 align=np.bool_(False))
        self.assertEqual((est.channel, est.params["hist_bits"]), (1, 5))
        self.assertAlmostEqual(est.params["min_level"], 0.001, delta=1e-9)

    def test_parameters_are_keyword_only(self):
        with self.assertRaises(TypeError):
            vuzudovu.Estimator(0, 8)

    def test_count_setter(self):
        est = vuzudovu.Estimator()
        for bad, error, text in ((0, ValueError, "count: 0 is out of range; it must lie in [1, 1024]"),
                                 (1025, ValueError, "count: 1025 is out of range"),
                                 (1.5, TypeError, "count")):
            with self.subTest(count=bad), self.assertRaises(error) as caught:
                est.count = bad
            self.assertIn(text, str(caught.exception))
        self.assertEqual(est.count, 8)
        est.count = 1024
        self.assertEqual((est.count, est.params["count"]), (1024, 1024))


class Frames(unittest.TestCase):
    def test_invalid_frames(self):
        # Refused before they reach the stream: the estimator is as new.
        for frame, channel, error, text in BAD_FRAMES:
            with self.subTest(frame=getattr(frame, "shape", type(frame).__name__), channel=channel):
                est = vuzudovu.Estimator(channel)
                with self.assertRaises(error) as caught:
                    est.estimate(frame)
                self.assertIn(text, str(caught.exception))
                self.assertIsNone(est.frame_shape)
                self.assertIsNone(est.last_record)
                # The same estimator still takes a valid first frame.
                self.assertEqual(est.estimate(np.zeros((48, 64, 3), np.uint8)), 0.0)
                self.assertEqual(est.frame_shape, (48, 64))
                self.assertEqual(est.last_record["frame"], 0)

    def test_invalid_ref(self):
        est = vuzudovu.Estimator()
        est.estimate(FRAME)
        for ref, error, text in ((FRAME.astype(np.int16), TypeError, "ref"),
                                 (FRAME[:, :32], ValueError, "ref is 32x48, frame is 64x48"),
                                 ("frame", TypeError, "ref")):
            with self.subTest(ref=getattr(ref, "shape", ref)), self.assertRaises(error) as caught:
                est.estimate(FRAME, ref=ref)
            self.assertIn(text, str(caught.exception))
        self.assertEqual(est.last_record["frame"], 0)

    def test_too_small(self):
        # A frame without one whole block is not measured: estimate() raises
        # with the layer's word for it, feed() says so in the record (and the
        # layer once, when the estimator starts, in a warning).
        message = "plane y is 3x64, smaller than one block of 4x4 pixels: not measured"
        tiny = np.zeros((64, 3), np.uint8)
        est = vuzudovu.Estimator()
        for _ in range(2):
            with self.assertRaises(ValueError) as caught:
                est.estimate(tiny)
            self.assertEqual(str(caught.exception), message)
            self.assertEqual(est.last_record["state"], "too-small")
        est.reset()
        with self.assertWarns(RuntimeWarning) as caught:
            record = est.feed(tiny)
        self.assertEqual(str(caught.warning), message)
        self.assertEqual((record["state"], record["sigma"], record["error"]), ("too-small", None, None))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            self.assertEqual(est.feed(tiny)["state"], "too-small")

    def test_size_change_starts_a_fresh_estimator(self):
        # A frame of another size starts a fresh estimator, with the layer's
        # word in a RuntimeWarning and in the record; going back to the first
        # size starts one more, which gives the golden levels again.
        frames, expect = support.golden(GOLDEN_CLIPS[0], "default", 8)
        support.srandom(1)
        est = vuzudovu.Estimator(count=8)
        for frame in frames[:5]:
            est.estimate(frame)
        self.assertIsNotNone(est.sigma)
        with self.assertWarns(RuntimeWarning) as caught:
            record = est.feed(frames[5][:, :-4])
        self.assertEqual(str(caught.warning),
                         "frame 5: the frame size changes from 64x48 to 60x48; new estimators "
                         "start here")
        self.assertEqual((record["restart"], record["sigma"], record["level"]), ("resized", None, 0))
        self.assertEqual(est.frame_shape, (48, 60))
        self.assertIsNone(est.sigma)
        support.srandom(1)
        levels = []
        for i, frame in enumerate(frames):
            if i == 0:
                with self.assertWarnsRegex(RuntimeWarning, "from 60x48 to 64x48"):
                    levels.append(round(est.estimate(frame) * Q24))
            else:
                levels.append(round(est.estimate(frame) * Q24))
        self.assertEqual(levels, expect)
        self.assertEqual(est.frame_shape, frames[0].shape)


class Functions(unittest.TestCase):
    HIST = np.arange(16, dtype=np.uint16)

    def test_hist_arguments(self):
        cases = [
            (vuzudovu.hist_smooth, (list(range(4)), 3), TypeError, "numpy.ndarray"),
            (vuzudovu.hist_smooth, (self.HIST.astype(np.int32), 3), TypeError, "uint16"),
            (vuzudovu.hist_smooth, (self.HIST.astype(">u2"), 3), TypeError, "native"),
            (vuzudovu.hist_smooth, (self.HIST.reshape(4, 4), 3), ValueError, "1-D"),
            (vuzudovu.hist_smooth, (self.HIST, 0), ValueError, "win"),
            (vuzudovu.hist_smooth, (self.HIST, 2.0), TypeError, "win"),
            (vuzudovu.hist_peak, (self.HIST, 1.5), ValueError, "height"),
            (vuzudovu.hist_peak, (self.HIST, -0.1), ValueError, "height"),
            (vuzudovu.hist_peak, (self.HIST.astype(np.float64), 0.25), TypeError, "uint16"),
            (vuzudovu.log_thresholds, (1.5, 1.0, 0.0), ValueError, "level"),
            (vuzudovu.log_thresholds, (-0.1, 1.0, 0.0), ValueError, "level"),
            (vuzudovu.log_thresholds, (0.1, 128.0, 0.0), ValueError, "factor"),
            (vuzudovu.log_thresholds, (0.1, 1.0, 255.0), ValueError, "offset"),
            (vuzudovu.log_thresholds, (0.1, 1.0, 255.0 - 2.0 ** -18), ValueError, "resolution"),
            (vuzudovu.log_thresholds, (0.1, 1.0, -1.0), ValueError, "offset"),
            (vuzudovu.log_thresholds, ("0.1", 1.0, 0.0), TypeError, "level"),
        ]
        for fn, args, error, text in cases:
            with self.subTest(fn=fn.__name__, args=repr(args)[:60]):
                with self.assertRaises(error) as caught:
                    fn(*args)
                self.assertIn(text, str(caught.exception))

    def test_empty_histograms(self):
        empty = np.zeros(0, np.uint16)
        self.assertEqual(vuzudovu.hist_smooth(empty, 3).shape, (0,))
        self.assertEqual(vuzudovu.hist_peak(empty, 0.25), 0.0)
        self.assertEqual(vuzudovu.hist_peak(np.zeros(8, np.uint16), 0.25), 0.0)


if __name__ == "__main__":
    unittest.main()
