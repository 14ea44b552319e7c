# SPDX-License-Identifier: BSD-2-Clause
"""Shared helpers of the Python package's tests: the golden clips, the
textured test scene with Gaussian noise of known sigma, still or panning,
and the C library reached directly through ctypes."""

import ctypes
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("VZ_TEST_DATA", os.path.join(HERE, "..", "data"))
Q24 = 1 << 24
Q16 = 1 << 16

# The custom parameter record of the golden data, in natural units (each an
# exact multiple of 2^-24, so that it rounds to the same Q24 integers).
CUSTOM_RAW = dict(hist_bits=8, hist_fill=2, block_size=5, sat_margin=30, min_level=3000,
                  max_level=1677722, max_tries=41943040, smooth_win=3355443,
                  peak_height=6710886)
Q24_FIELDS = ("min_level", "max_level", "max_tries", "smooth_win", "peak_height")
CUSTOM = {k: (v / Q24 if k in Q24_FIELDS else v) for k, v in CUSTOM_RAW.items()}
GOLDEN_CLIPS = ("textured-64x48-s2", "textured-160x120-s0.7", "textured-97x61-s6")


def srandom(seed):
    """Seeds the process's random(), which shuffles an estimator's grid."""
    ctypes.CDLL(None).srandom(ctypes.c_uint(seed))


def read_y4m(path):
    """The frames of a mono y4m clip as a list of (H, W) uint8 arrays."""
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    fields = {t[:1]: t[1:] for t in header.split()[1:]}
    width, height = int(fields[b"W"]), int(fields[b"H"])
    frames = []
    while rest:
        tag, _, rest = rest.partition(b"\n")
        assert tag.startswith(b"FRAME"), tag
        frames.append(np.frombuffer(rest[: width * height], np.uint8).reshape(height, width))
        rest = rest[width * height:]
    return frames


def read_levels(path):
    """The level column of a golden csv."""
    with open(path) as f:
        next(f)
        return [int(line.split(",")[1]) for line in f if line.strip()]


def golden(clip, record, count):
    base = os.path.join(DATA, "golden", clip)
    return read_y4m(base + ".y4m"), read_levels(f"{base}.{record}.count{count}.csv")


def clean_scene(width, height):
    """A textured scene away from black and white: sine waves, a checker
    board and a gradient, one per quarter."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    waves = 128 + 60 * np.sin(2 * np.pi * x / 23) * np.sin(2 * np.pi * y / 19)
    checker = np.where(((x // 8 + y // 8) % 2) == 1, 160.0, 96.0)
    gradient = 60 + 130 * (x / width + y / height) / 2
    top = np.where(x < width / 2, waves, checker)
    bottom = np.where(x < width / 2, gradient, waves[::-1])
    return np.where(y < height / 2, top, bottom)


def add_noise(cleans, sigma, seed):
    """Each clean frame with fresh Gaussian noise, rounded and clipped to
    bytes, and the noise actually in them (the rms of rounded minus clean
    over unclipped pixels)."""
    rng = np.random.default_rng(seed)
    out, sum_sq, samples = [], 0.0, 0
    for clean in cleans:
        q = np.rint(clean + rng.normal(0.0, sigma, clean.shape))
        kept = (q >= 0) & (q <= 255)
        sum_sq += float(np.sum((q[kept] - clean[kept]) ** 2))
        samples += int(kept.sum())
        out.append(np.clip(q, 0, 255).astype(np.uint8))
    return out, (sum_sq / samples) ** 0.5


def noisy_frames(clean, sigma, frames, seed):
    """Frames of a static scene with fresh Gaussian noise each, and the noise
    actually in them, as add_noise gives it."""
    return add_noise((clean for _ in range(frames)), sigma, seed)


def fine_texture(width, height, cell=4, seed=0):
    """A finer scene than clean_scene's, in which a shift of one pixel
    changes nearly every block: random levels 128 +- 50 on a lattice `cell`
    pixels apart, bilinear in between, over a gentle wave."""
    lattice = np.random.default_rng(seed).uniform(-1.0, 1.0, (height // cell + 2, width // cell + 2))
    y, x = np.mgrid[0:height, 0:width]
    i, j = y // cell, x // cell
    fy, fx = (y % cell) / cell, (x % cell) / cell
    top = lattice[i, j] * (1 - fx) + lattice[i, j + 1] * fx
    bottom = lattice[i + 1, j] * (1 - fx) + lattice[i + 1, j + 1] * fx
    return 128 + 50 * (top * (1 - fy) + bottom * fy) + 30 * np.sin(0.05 * x + 0.03 * y)


def panning_frames(width, height, sigma, frames, step, seed):
    """Frames of fine_texture moving left by `step` pixels per frame (content
    at x of one frame is at x - step of the next), fresh Gaussian noise in
    each, and the noise actually in them as add_noise gives it."""
    wide = fine_texture(width + step * (frames - 1), height)
    return add_noise((wide[:, i * step: i * step + width] for i in range(frames)), sigma, seed)


class WatchEntry(ctypes.Structure):
    _fields_ = [("address", ctypes.c_void_p), ("type", ctypes.c_int32), ("size", ctypes.c_int32),
                ("count", ctypes.c_int32), ("flag", ctypes.c_int32), ("line", ctypes.c_int32),
                ("file", ctypes.c_char * 256), ("name", ctypes.c_char * 128)]


class NoiseParam(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("hist_bits", "hist_fill", "block_size", "sat_margin", "min_level",
                 "max_level", "max_tries", "smooth_win", "peak_height")]


class CLibrary:
    """The shared library and libimgcore of the build, called directly."""

    IC_TYPE_U8 = 5

    def __init__(self):
        self.noise = ctypes.CDLL(os.environ["VUZUDOVU_LIBRARY"])
        self.ic = ctypes.CDLL(os.environ["VZ_IMGCORE_LIBRARY"])
        p, i32, u8p, u16p = ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p
        sig = {
            (self.noise, "noise_create"): (p, [i32, ctypes.POINTER(NoiseParam)]),
            (self.noise, "noise_delete"): (None, [p]),
            (self.noise, "noise_estimate"): (i32, [p, p, p, i32]),
            (self.noise, "noise_get_level"): (i32, [p]),
            (self.noise, "noise_hist_smooth"): (None, [u16p, u16p, i32, i32]),
            (self.noise, "noise_hist_peak"): (i32, [u16p, i32, i32]),
            (self.noise, "noise_compute_log_thresholds"): (None, [p, i32, i32, i32, u16p]),
            (self.ic, "ic_image_create"): (p, [i32] * 7),
            (self.ic, "ic_image_delete"): (None, [p]),
            (self.ic, "ic_image_write_pixels_c"): (p, [p, i32, ctypes.POINTER(i32)]),
            (self.ic, "ic_image_read_pixels_c"): (p, [p, i32, ctypes.POINTER(i32)]),
            (self.ic, "ic_image_get_width"): (i32, [p]),
            (self.ic, "ic_image_get_height"): (i32, [p]),
            (self.ic, "ic_watch_find"): (i32, [u8p, p, ctypes.POINTER(WatchEntry)]),
        }
        for (lib, name), (res, args) in sig.items():
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
            setattr(self, name, fn)

    def image(self, planes):
        """A new image with the given (H, W) uint8 planes as its channels."""
        h, w = planes[0].shape
        image = self.ic_image_create(0, 0, (1 << len(planes)) - 1, self.IC_TYPE_U8, w, h, 0)
        assert image
        for c, plane in enumerate(planes):
            stride = ctypes.c_int32()
            dst = self.ic_image_write_pixels_c(image, c, ctypes.byref(stride))
            for y in range(h):
                ctypes.memmove(dst + y * stride.value, np.ascontiguousarray(plane[y]).ctypes.data, w)
        return image

    def plane(self, image, channel=0):
        """Channel `channel` of an image as a new (H, W) uint8 array."""
        w, h = self.ic_image_get_width(image), self.ic_image_get_height(image)
        stride = ctypes.c_int32()
        src = self.ic_image_read_pixels_c(image, channel, ctypes.byref(stride))
        out = np.empty((h, w), np.uint8)
        for y in range(h):
            ctypes.memmove(out[y].ctypes.data, src + y * stride.value, w)
        return out

    def watch(self, noise, name):
        entry = WatchEntry()
        assert self.ic_watch_find(name.encode(), noise, ctypes.byref(entry)) == 0, name
        return entry

    def watch_int(self, noise, name):
        return ctypes.c_int32.from_address(self.watch(noise, name).address).value

    def watch_pointer(self, noise, name):
        return ctypes.c_void_p.from_address(self.watch(noise, name).address).value

    def smoothed(self, noise):
        entry = self.watch(noise, "noise->hist.smooth")
        data = ctypes.c_void_p.from_address(entry.address).value
        return np.ctypeslib.as_array((ctypes.c_uint16 * entry.count).from_address(data)).copy()


def c_library_or_skip(test):
    """The C library, or skips `test` when the build did not say where it is."""
    if "VUZUDOVU_LIBRARY" not in os.environ or "VZ_IMGCORE_LIBRARY" not in os.environ:
        test.skipTest("VUZUDOVU_LIBRARY / VZ_IMGCORE_LIBRARY not set (run through ctest)")
    return CLibrary()
