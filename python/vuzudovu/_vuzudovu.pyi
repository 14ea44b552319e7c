# SPDX-License-Identifier: BSD-2-Clause
"""Type stubs of the extension module (see the docstrings for details)."""

from typing import List, Optional, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

class _Parameter(TypedDict):
    key: str
    name: str
    kind: str
    unit: str
    default: Union[int, float, bool]
    lo: Union[int, float, bool]
    hi: Union[int, float, bool]
    lo_open: bool
    hi_open: bool
    range: str
    help: str

class _Settings(TypedDict):
    count: int
    hist_bits: int
    hist_fill: int
    block_size: int
    sat_margin: int
    min_level: float
    max_level: float
    max_tries: float
    smooth_win: float
    peak_height: float
    align: bool
    profile: bool
    profile_bands: int

class _Record(TypedDict):
    frame: int
    pts: Optional[float]
    plane: str
    level: int
    sigma: Optional[float]
    settled: bool
    samples: int
    aligned: Optional[bool]
    dx: Optional[int]
    dy: Optional[int]
    confidence: Optional[float]
    state: str
    restart: str
    error: Optional[str]
    sigma_fine: Optional[float]
    keyframe_sigma: Optional[float]
    keyframe_partner: Optional[int]

class _ProfileBand(TypedDict):
    lo: float
    hi: float
    sigma: Optional[float]
    samples: int

class _ProfileFit(TypedDict):
    a: float
    b: float
    residual: float
    a_error: float
    b_error: float

class _ProfileLag(TypedDict):
    dx: int
    dy: int
    rho: Optional[float]

class _Profile(TypedDict):
    bands: List[_ProfileBand]
    fit: Optional[_ProfileFit]
    correlation: List[_ProfileLag]
    grain_size: Optional[float]
    sigma: Optional[float]
    sigma_pixel: Optional[float]
    more_correlation: List[_ProfileLag]
    sigma_pixel_source: Optional[str]

PARAMETERS: Tuple[_Parameter, ...]
RECORD_FIELDS: Tuple[str, ...]

class Estimator:
    """Noise estimator for one colour channel of a stream of 8-bit frames."""

    def __init__(
        self,
        channel: int = 0,
        *,
        count: int = 8,
        hist_bits: int = 7,
        hist_fill: int = 4,
        block_size: int = 4,
        sat_margin: int = 16,
        min_level: float = 0.0001,
        max_level: float = 0.05,
        max_tries: float = 4.0,
        smooth_win: float = 0.1,
        peak_height: float = 0.25,
        align: bool = False,
        profile: bool = False,
        profile_bands: int = 16,
    ) -> None: ...
    def estimate(
        self, frame: npt.NDArray[np.uint8], ref: Optional[npt.NDArray[np.uint8]] = None
    ) -> float:
        """Feeds the next frame; the new level, fraction of full scale."""
    def feed(
        self,
        frame: npt.NDArray[np.uint8],
        ref: Optional[npt.NDArray[np.uint8]] = None,
        *,
        pts: Optional[float] = None,
    ) -> _Record:
        """Feeds the next frame; its record."""
    def reset(self) -> None:
        """Forgets the frames seen: the next frame starts a fresh estimator."""
    @property
    def last_record(self) -> Optional[_Record]:
        """The record of the last frame, or None."""
    @property
    def level(self) -> float:
        """The current level, fraction of full scale."""
    @property
    def level_q24(self) -> int:
        """The current level as the library's Q24 integer."""
    @property
    def sigma(self) -> Optional[float]:
        """The noise's standard deviation in pixel levels, None until there is an estimate."""
    @property
    def settled(self) -> bool:
        """Whether the estimate has settled."""
    @property
    def histogram(self) -> npt.NDArray[np.uint16]:
        """Debug output: a copy of the smoothed histogram."""
    @property
    def debug_image(self) -> Optional[npt.NDArray[np.uint8]]:
        """Debug output: a copy of the debug image, or None."""
    @property
    def profile(self) -> Optional[_Profile]:
        """The noise profile with profile=True (the program's --profile JSON of the plane), or None."""
    @property
    def frame_shape(self) -> Optional[Tuple[int, int]]:
        """(H, W) of the current estimator's frames, or None."""
    @property
    def channel(self) -> int:
        """The colour channel measured."""
    @property
    def align(self) -> bool:
        """Whether frames are compared with the previous frame shifted by the global motion."""
    @property
    def last_shift(self) -> Optional[Tuple[int, int, float]]:
        """(dx, dy, confidence) alignment found for the last frame, or None without align."""
    @property
    def aligned_frames(self) -> int:
        """How many frames were compared with the shifted previous frame."""
    @property
    def count(self) -> int:
        """The filter's time constant in frames."""
    @count.setter
    def count(self, value: int) -> None: ...
    @property
    def params(self) -> _Settings:
        """The settings in force, keyed as in PARAMETERS."""

def hist_smooth(hist: npt.NDArray[np.uint16], win: int) -> npt.NDArray[np.uint16]:
    """Box-filters a histogram with a window of win bins."""

def hist_peak(hist: npt.NDArray[np.uint16], height: float = 0.25) -> float:
    """Centre of the dominant peak of a histogram, in bins."""

def log_thresholds(level: float, factor: float = 1.0, offset: float = 0.0) -> npt.NDArray[np.uint8]:
    """The 256 noise thresholds of logarithmically coded pixel values."""

def sigma_of_level(level_q24: int) -> float:
    """The noise's standard deviation in pixel levels of a Q24 level."""

def set_debug_watch(enabled: bool) -> None:
    """Switches the platform's debug watch on or off (at any time, between frames)."""

def get_debug_watch() -> bool:
    """Whether the platform's debug watch is on."""
