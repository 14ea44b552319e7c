# SPDX-License-Identifier: BSD-2-Clause
"""Temporal noise estimation for 8-bit video frames held in numpy arrays.

An :class:`Estimator` measures the noise of one colour channel of a stream of
frames: hand it every frame in order with :meth:`Estimator.estimate` (or
:meth:`Estimator.feed`, which returns the frame's record) and read
:attr:`Estimator.sigma`, the noise's standard deviation in pixel levels (None
until there is an estimate). The settings are the stream layer's
(:data:`PARAMETERS`), and so is the record (:data:`RECORD_FIELDS`; see
stream/README.md).

>>> import numpy as np, vuzudovu
>>> est = vuzudovu.Estimator()
>>> est.sigma is None
True
>>> rng = np.random.default_rng(1)
>>> for _ in range(10):
...     frame = np.clip(128 + rng.normal(0, 2.0, (120, 160)), 0, 255).round().astype(np.uint8)
...     record = est.feed(frame)
>>> round(est.sigma), record["sigma"] == est.sigma, record["settled"]
(2, True, True)
"""

from ._vuzudovu import (
    PARAMETERS,
    RECORD_FIELDS,
    Estimator,
    __version__,
    get_debug_watch,
    hist_peak,
    hist_smooth,
    log_thresholds,
    set_debug_watch,
    sigma_of_level,
)

try:
    from .scan import scan
except ImportError:  # a module built without FFmpeg has no reader
    pass

__all__ = [
    "PARAMETERS",
    "RECORD_FIELDS",
    "Estimator",
    "get_debug_watch",
    "hist_peak",
    "hist_smooth",
    "log_thresholds",
    "set_debug_watch",
    "scan",
    "sigma_of_level",
]
