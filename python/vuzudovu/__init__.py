"""Temporal noise estimation for 8-bit video frames held in numpy arrays.

An :class:`Estimator` measures the noise of one colour channel of a stream of
frames: hand it every frame in order with :meth:`Estimator.estimate` and read
:attr:`Estimator.sigma` (pixel levels) or :attr:`Estimator.level` (fraction of
the full range 0..255).

>>> import numpy as np, vuzudovu
>>> est = vuzudovu.Estimator()
>>> rng = np.random.default_rng(1)
>>> for _ in range(10):
...     frame = np.clip(128 + rng.normal(0, 2.0, (120, 160)), 0, 255).round().astype(np.uint8)
...     level = est.estimate(frame)
>>> round(est.sigma)
2
"""

from ._vuzudovu import (
    Estimator,
    __version__,
    get_debug_watch,
    hist_peak,
    hist_smooth,
    log_thresholds,
    set_debug_watch,
)

__all__ = [
    "Estimator",
    "get_debug_watch",
    "hist_peak",
    "hist_smooth",
    "log_thresholds",
    "set_debug_watch",
]
