"""Invalid parameters, frames and arguments raise TypeError or ValueError
with a message naming what is wrong, and leave the estimator usable."""

import unittest

import numpy as np

import support
import vuzudovu
from support import GOLDEN_CLIPS, Q24

# (keyword arguments, exception, text the message contains)
BAD_PARAMETERS = [
    (dict(channel=3), ValueError, "channel"),
    (dict(channel=-1), ValueError, "channel"),
    (dict(channel=1.0), TypeError, "channel"),
    (dict(count=0), ValueError, "count"),
    (dict(count=-8), ValueError, "count"),
    (dict(count=2 ** 40), ValueError, "count"),
    (dict(count="8"), TypeError, "count"),
    (dict(hist_bits=9), ValueError, "hist_bits must be an integer in 0..8"),
    (dict(hist_bits=-1), ValueError, "hist_bits"),
    (dict(hist_bits=True), TypeError, "hist_bits"),
    (dict(hist_bits=7.0), TypeError, "hist_bits"),
    (dict(hist_fill=0), ValueError, "hist_fill"),
    (dict(hist_fill=512), ValueError, "hist_fill must be in 1..511"),
    (dict(hist_bits=8, hist_fill=256), ValueError, "1..255"),
    (dict(block_size=0), ValueError, "block_size"),
    (dict(block_size=181), ValueError, "block_size must be in 1..180"),
    (dict(block_size=None), TypeError, "block_size"),
    (dict(sat_margin=-1), ValueError, "sat_margin"),
    (dict(sat_margin=128), ValueError, "sat_margin"),
    (dict(min_level=0.0), ValueError, "min_level"),
    (dict(min_level=0.5), ValueError, "min_level"),
    (dict(min_level=1e-9), ValueError, "resolution"),
    (dict(min_level=float("nan")), ValueError, "min_level"),
    (dict(min_level="0.1"), TypeError, "min_level"),
    (dict(min_level=10 ** 400), ValueError, "min_level"),
    (dict(max_level=0.0), ValueError, "max_level"),
    (dict(max_level=128.0), ValueError, "max_level"),
    (dict(max_level=float("inf")), ValueError, "max_level"),
    (dict(max_level=128.0 - 2.0 ** -26), ValueError, "max_level"),
    (dict(max_tries=-1.0), ValueError, "max_tries"),
    (dict(smooth_win=1.5), ValueError, "smooth_win"),
    (dict(smooth_win=-0.1), ValueError, "smooth_win"),
    (dict(peak_height=1.01), ValueError, "peak_height"),
    (dict(peak_height=[0.2]), TypeError, "peak_height"),
]

# Parameters at the edges of their ranges, all accepted by the library.
EDGE_PARAMETERS = [
    dict(hist_bits=0, hist_fill=65535),
    dict(hist_bits=8, hist_fill=255),
    dict(block_size=1),
    dict(block_size=180),
    dict(sat_margin=0),
    dict(sat_margin=127),
    dict(min_level=2.0 ** -24),
    dict(min_level=0.5 - 2.0 ** -24),
    dict(max_level=127.99),
    dict(max_tries=2.0 ** -24),
    dict(smooth_win=0.0, peak_height=0.0),
    dict(smooth_win=1.0, peak_height=1.0),
    dict(count=2 ** 31 - 1, hist_bits=np.int64(5), min_level=np.float32(0.001)),
]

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
    (np.zeros((3, 64), np.uint8), 0, ValueError, "Input image too small"),
    (np.zeros((48, 3), np.uint8), 0, ValueError, "Input image too small"),
]


class Parameters(unittest.TestCase):
    def test_invalid(self):
        for kwargs, error, text in BAD_PARAMETERS:
            with self.subTest(**{k: repr(v) for k, v in kwargs.items()}):
                channel = kwargs.pop("channel", 0)
                with self.assertRaises(error) as caught:
                    vuzudovu.Estimator(channel, **kwargs)
                self.assertIn(text, str(caught.exception))

    def test_edges_accepted(self):
        for kwargs in EDGE_PARAMETERS:
            with self.subTest(**{k: repr(v) for k, v in kwargs.items()}):
                est = vuzudovu.Estimator(**kwargs)
                for key, value in kwargs.items():
                    if key != "count":
                        self.assertAlmostEqual(est.params[key], value, delta=2.0 ** -25)

    def test_parameters_are_keyword_only(self):
        with self.assertRaises(TypeError):
            vuzudovu.Estimator(0, 8)

    def test_count_setter(self):
        est = vuzudovu.Estimator()
        for bad, error in ((0, ValueError), (-1, ValueError), (1.5, TypeError)):
            with self.subTest(count=bad), self.assertRaises(error):
                est.count = bad
        self.assertEqual(est.count, 8)


class Frames(unittest.TestCase):
    def test_invalid_frames(self):
        for frame, channel, error, text in BAD_FRAMES:
            with self.subTest(frame=getattr(frame, "shape", type(frame).__name__), channel=channel):
                est = vuzudovu.Estimator(channel)
                with self.assertRaises(error) as caught:
                    est.estimate(frame)
                self.assertIn(text, str(caught.exception))
                self.assertIsNone(est.frame_shape)
                # The same estimator still takes a valid first frame.
                self.assertEqual(est.estimate(np.zeros((48, 64, 3), np.uint8)), 0.0)
                self.assertEqual(est.frame_shape, (48, 64))

    def test_invalid_ref(self):
        est = vuzudovu.Estimator()
        est.estimate(FRAME)
        for ref, error, text in ((FRAME.astype(np.int16), TypeError, "ref"),
                                 (FRAME[:, :32], ValueError, "Incompatible image: ref"),
                                 ("frame", TypeError, "ref")):
            with self.subTest(ref=getattr(ref, "shape", ref)), self.assertRaises(error) as caught:
                est.estimate(FRAME, ref=ref)
            self.assertIn(text, str(caught.exception))

    def test_size_change_leaves_the_stream_alone(self):
        # A frame of another size is refused and the stream goes on exactly
        # as if it had never been offered.
        frames, expect = support.golden(GOLDEN_CLIPS[0], "default", 8)
        support.srandom(1)
        est = vuzudovu.Estimator(count=8)
        levels = []
        for i, frame in enumerate(frames):
            if i in (1, 5):
                for other in (frame[:-1], frame[:, :-4], np.zeros((100, 100), np.uint8)):
                    with self.assertRaises(ValueError) as caught:
                        est.estimate(other)
                    self.assertIn("Incompatible image", str(caught.exception))
                with self.assertRaises(ValueError):
                    est.estimate(frame, ref=frames[0][:, :-1])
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
