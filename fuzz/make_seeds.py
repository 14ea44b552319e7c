#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the fuzzers' seed corpora (fuzz/corpus/<name>/).

Each seed is a small program in the fuzzers' input language (fuzz/input.h):
every choice takes as many bytes as its range needs, little-endian, as the
value minus the range's low end. The seeds walk the main roads (a default
estimator over a noisy clip, a custom record with the debug watch and refs,
two estimators, odd geometries; typical and extreme histograms and
threshold arguments; every setting at and beside its ends, NaN, infinite
and huge; a pan and far shifts through the aligner, refused and flat frames,
thin ones) so that the fuzzers start from deep states.

    fuzz/make_seeds.py            rewrite every seed file
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
Q24 = 1 << 24


class Program:
    def __init__(self):
        self.out = bytearray()

    def byte(self, v):
        self.out.append(v & 0xFF)

    def u16(self, v):
        self.out += struct.pack('<H', v & 0xFFFF)

    def u32(self, v):
        self.out += struct.pack('<I', v & 0xFFFFFFFF)

    def flag(self, v):
        self.byte(1 if v else 0)

    def range(self, lo, hi, v):
        assert lo <= v <= hi, (lo, hi, v)
        span = hi - lo
        if span <= 0xFF:
            self.byte(v - lo)
        elif span <= 0xFFFF:
            self.u16(v - lo)
        else:
            self.u32(v - lo)


# ---- fuzz_estimate ----

OP_CREATE, OP_GEOMETRY, OP_DEBUG, OP_DELETE, OP_FRAME = 0, 1, 2, 3, 4


def est_header(p, quiet=True, seed=1):
    p.flag(quiet)
    p.u32(seed)


def est_op(p, slot, op):
    p.range(0, 1, slot)
    p.range(0, 7, op)


def est_create(p, slot, channel=0, params=None, raw=None):
    est_op(p, slot, OP_CREATE)
    p.range(-1, 3, channel)
    if params is None and raw is None:
        p.range(0, 3, 0)
        return
    p.range(0, 3, 1)
    if raw is not None:
        p.flag(False)
        for v in raw:
            p.u32(v)
        return
    bits, fill, block, margin, min_level, max_level, tries, win, height = params
    p.flag(True)
    p.range(-1, 9, bits)
    p.range(0, 24, fill)
    p.range(0, 24, block)
    p.range(-8, 140, margin)
    if min_level <= 600:
        p.range(0, 2, 0)
        p.range(1, 600, min_level)
    else:
        p.range(0, 2, 1)
        p.range(1, 4096, min_level)
    p.range(-1000, Q24, max_level)
    p.range(0, 6 * Q24, tries)
    p.range(-1000, 2 * Q24, win)
    p.range(-Q24, 2 * Q24, height)


def est_geometry_fields(p, width, height, xpos=0, ypos=0, lod=0, mask=1, u16=False, wide=None):
    if wide is None:
        p.range(0, 15, 1)
        p.range(0, 160, width)
        p.range(0, 160, height)
    else:
        p.range(0, 15, 0)
        p.flag(wide == 'wide')
        p.range(0, 8, height if wide == 'wide' else width)
    p.range(-2, 2, xpos)
    p.range(-2, 2, ypos)
    p.range(0, 2, lod)
    p.range(1, 7, mask)
    p.range(0, 7, 0 if u16 else 1)


def est_geometry(p, slot, *args, **kw):
    est_op(p, slot, OP_GEOMETRY)
    est_geometry_fields(p, *args, **kw)


def est_frame_fields(p, base, noise, seed, slope=0):
    p.range(0, 255, base)
    p.range(-3, 3, slope)
    p.range(0, 40, noise)
    p.u32(seed)


def est_frame(p, slot, base=120, noise=6, seed=7, ref=None, count=4):
    """ref: None, ('same', base, noise, seed) or ('other', geometry kw, base, noise, seed)."""
    est_op(p, slot, OP_FRAME)
    est_frame_fields(p, base, noise, seed)
    if ref is None:
        p.range(0, 3, 0)
    elif ref[0] == 'same':
        p.range(0, 3, 1)
        est_frame_fields(p, *ref[1:])
    else:
        p.range(0, 3, 2)
        est_geometry_fields(p, **ref[1])
        est_frame_fields(p, *ref[2:])
    if 1 <= count <= 64:
        p.range(0, 3, 1)
        p.range(1, 64, count)
    elif -1 <= count <= 2:
        p.range(0, 3, 0)
        p.range(-1, 2, count)
    else:
        p.range(0, 3, 3)
        p.u32(count)


def est_debug(p, slot, on):
    est_op(p, slot, OP_DEBUG)
    p.byte(1 if on else 0)


def est_delete(p, slot):
    est_op(p, slot, OP_DELETE)


def estimate_seeds():
    seeds = {}

    p = Program()
    est_header(p)
    est_create(p, 0)
    est_geometry(p, 0, 64, 48)
    for i in range(10):
        est_frame(p, 0, base=110, noise=5, seed=100 + i, count=4)
    seeds['default-clip'] = p

    p = Program()
    est_header(p, seed=5)
    est_debug(p, 0, True)
    est_create(p, 0, channel=1, params=(8, 2, 5, 30, 3000, 1677722, 41943040, 3355443, 6710886))
    est_geometry(p, 0, 97, 61, mask=3)
    for i in range(8):
        ref = ('same', 100, 9, 500 + i) if i % 3 == 2 else None
        est_frame(p, 0, base=100, noise=9, seed=200 + i, ref=ref, count=2)
    est_debug(p, 0, False)
    est_frame(p, 0, base=100, noise=9, seed=300, count=8)
    seeds['custom-debug-refs'] = p

    p = Program()
    est_header(p, quiet=False, seed=9)
    est_create(p, 0)
    est_create(p, 1, channel=2, params=(5, 1, 3, 0, 1, Q24, Q24, Q24, 0))
    est_geometry(p, 0, 40, 30, mask=7)
    for i in range(4):
        est_frame(p, i % 2, base=60 + 40 * i, noise=3 + i, seed=i, count=1 + i)
    est_frame(p, 0, ref=('other', dict(width=40, height=30, lod=1, mask=7), 80, 4, 3))
    est_geometry(p, 0, 3, 2)  # too small
    est_frame(p, 1, count=0)
    est_delete(p, 0)
    est_geometry(p, 0, 40, 30, u16=True, mask=7)
    est_frame(p, 1)
    est_create(p, 0, channel=3)
    seeds['two-estimators'] = p

    p = Program()
    est_header(p, seed=3)
    est_create(p, 0, raw=(7, 4, 4, 16, 0x68E, 0xCCCCD, 0x4000000, 0x19999A, 0x400000))
    est_geometry(p, 0, 0, 4, wide='wide')
    est_frame(p, 0, count=1)
    est_frame(p, 0, count=1 << 25)
    est_create(p, 1, raw=(0x7FFFFFFF, 1, 1, 1, 1, 1, 1, 1, 1))
    seeds['raw-and-wide'] = p

    # A new frame size arrives with a ref of the same size: frame and ref
    # agree, but not with the grid.
    p = Program()
    est_header(p, seed=11)
    est_create(p, 0, params=(6, 2, 2, 8, 100, 1677722, 4 * Q24, 1677722, 4194304))
    est_geometry(p, 0, 64, 48)
    for i in range(3):
        est_frame(p, 0, base=90, noise=4, seed=40 + i, count=2)
    est_geometry(p, 0, 64, 40)
    est_frame(p, 0, ref=('same', 90, 4, 50), count=2)
    est_geometry(p, 0, 60, 48)
    est_frame(p, 0, ref=('same', 90, 4, 51), count=2)
    est_frame(p, 0, count=2)
    seeds['regrid-with-ref'] = p
    return seeds


# ---- fuzz_hist ----

FILL_INPUT, FILL_FULL, FILL_SPARSE = 0, 1, 2


def hist_seed(bins, win_case, win, height, fill, counts=()):
    p = Program()
    p.range(-2, 4100, bins)
    p.range(0, 3, win_case)
    if win_case == 0:
        p.range(0, max(bins, 0), win)
    elif win_case == 1:
        p.range(-3, 3, win)
    elif win_case == 2:
        p.range(1, 8192, win - bins)
    else:
        p.u32(win)
    if -70000 <= height <= 140000:
        p.flag(True)
        p.range(-70000, 140000, height)
    else:
        p.flag(False)
        p.u32(height)
    p.range(0, 2, fill)
    if fill == FILL_INPUT:
        for c in counts:
            p.u16(c)
    elif fill == FILL_SPARSE:
        p.range(0, 16, len(counts))
        for i, c in counts:
            p.range(0, bins - 1, i)
            p.u16(c)
    return p


def hist_seeds():
    bell = [int(4000 * 2.718 ** (-((i - 40) / 9.0) ** 2)) for i in range(128)]
    return {
        'estimator-like': hist_seed(128, 0, 13, 16384, FILL_INPUT, bell),
        'full-long-window': hist_seed(512, 2, 700, 65536, FILL_FULL),
        'no-bins': hist_seed(0, 1, 1, 16384, FILL_INPUT),
        'negative-window': hist_seed(16, 1, -2, -100, FILL_SPARSE, [(3, 100), (9, 100)]),
        'even-window': hist_seed(8, 0, 4, 0, FILL_SPARSE, [(3, 100)]),
        'wide-moments': hist_seed(4096, 3, 0x7FFFFFFF, 0x7FFFFFFF, FILL_FULL),
    }


# ---- fuzz_thresholds ----

SRC_NONE, SRC_CREATED, SRC_SHARED, SRC_WRAPPED = 0, 1, 2, 3


def thr_seed(level, factor, offset, kind, width=16, height=8, mask=1, u16=False, stride_pad=3):
    p = Program()
    for v in (level, factor):
        if 0 <= v <= Q24:
            p.flag(True)
            p.range(0, Q24, v)
        else:
            p.flag(False)
            p.u32(v)
    p.range(0, 3, 3)
    p.u32(offset)
    p.range(0, 3, kind)
    p.range(0, 300, width)
    p.range(0, 300, height)
    if kind in (SRC_CREATED, SRC_SHARED):
        p.range(1, 7, mask)
        p.flag(u16)
        p.range(-8, 8, 0)
        p.range(-8, 8, 0)
        p.range(0, 3, 0)
        p.byte(17)
    elif kind == SRC_WRAPPED:
        p.range(0, 17, stride_pad)
        for i in range(64):
            p.byte(i * 5)
    return p


def threshold_seeds():
    return {
        'level-0.01': thr_seed(167772, 65536, 0, SRC_CREATED),
        'factor-3': thr_seed(167772, 196608, 0, SRC_SHARED, mask=7),
        'offset-128': thr_seed(335544, 65536, 8388608, SRC_WRAPPED),
        'full-level-u16': thr_seed(Q24, 65536, 0, SRC_CREATED, u16=True, mask=5),
        'null-image': thr_seed(167772, 65536, 0, SRC_NONE),
        'offset-at-end': thr_seed(167772, 65536, 0xFF0000, SRC_CREATED),
        'huge-amplitude': thr_seed(0x7FFFFFFF, 0x7FFFFFFF, 0xFEFFFF, SRC_CREATED, width=0),
    }


# ---- fuzz_settings ----

PICK_DEFAULT, PICK_END, PICK_INSIDE, PICK_SMALL_INT, PICK_SPECIAL, PICK_RAW = range(6)
# Indices into the fuzzer's list of special values.
SPECIAL_NAN, SPECIAL_INF, SPECIAL_HUGE = 0, 2, 9
# Steps from a range's end: one ulp, one Q24 step, half of one, one.
STEP_ULP, STEP_Q24, STEP_HALF_Q24, STEP_ONE = range(4)
SETTINGS = 11  # count, the estimator's nine parameters, align


def set_default(p):
    p.range(0, 5, PICK_DEFAULT)


def set_end(p, high, step=None, up=False):
    """The range's high or low end, or a step beside it."""
    p.range(0, 5, PICK_END)
    p.flag(high)
    p.flag(step is None)
    if step is not None:
        p.range(0, 3, step)
        p.flag(up)


def set_inside(p, fraction):
    p.range(0, 5, PICK_INSIDE)
    p.u16(round(fraction * 65536))


def set_small_int(p, v):
    p.range(0, 5, PICK_SMALL_INT)
    p.range(-3, 300, v)


def set_special(p, index):
    p.range(0, 5, PICK_SPECIAL)
    p.range(0, 13, index)


def set_raw(p, value):
    p.range(0, 5, PICK_RAW)
    bits = struct.unpack('<Q', struct.pack('<d', value))[0]
    p.u32(bits & 0xFFFFFFFF)
    p.u32(bits >> 32)


def settings_seed(picks):
    """picks: a function per setting in table order (defaults for the rest)."""
    p = Program()
    for i in range(SETTINGS):
        (picks[i] if i < len(picks) else set_default)(p)
    return p


def settings_seeds():
    d = set_default
    return {
        'defaults': settings_seed([]),
        'highest-ends': settings_seed([lambda p: set_end(p, True)] * SETTINGS),
        'lowest-ends': settings_seed([lambda p: set_end(p, False)] * SETTINGS),
        # min-level just below its open end at 0.5: half a Q24 step rounds
        # onto the end, one Q24 step stays below it.
        'min-level-half-step': settings_seed(
            [d] * 5 + [lambda p: set_end(p, True, STEP_HALF_Q24)]),
        'min-level-one-step': settings_seed([d] * 5 + [lambda p: set_end(p, True, STEP_Q24)]),
        'max-level-ulp-below': settings_seed(
            [d] * 6 + [lambda p: set_end(p, False, STEP_ULP, up=False)]),
        'nan-count': settings_seed([lambda p: set_special(p, SPECIAL_NAN)]),
        'inf-max-tries': settings_seed([d] * 7 + [lambda p: set_special(p, SPECIAL_INF)]),
        'huge-block-size': settings_seed([d] * 3 + [lambda p: set_special(p, SPECIAL_HUGE)]),
        # 256 bins of 256 entries: a ring one longer than the histogram counts.
        'ring-too-long': settings_seed([d, lambda p: set_end(p, True),
                                        lambda p: set_small_int(p, 256)]),
        'inside-every-range': settings_seed([lambda p: set_inside(p, 0.37)] * SETTINGS),
        'fraction-of-int': settings_seed([lambda p: set_raw(p, 7.5)]),
        'raw-negative-zero': settings_seed([d] * 8 + [lambda p: set_raw(p, -0.0)]),
    }


# ---- fuzz_align ----

OP_A_FRAME, OP_A_ESTIMATE, OP_A_NEXT, OP_A_REFERENCE, OP_A_RESET, OP_A_RECREATE = range(6)
SIZE_SMALL, SIZE_MEDIUM, SIZE_THIN, SIZE_LAST = range(4)
FILL_FLAT, FILL_BYTES, FILL_SCENE, FILL_DARK_OR_BRIGHT = range(4)


def al_op(p, op):
    p.range(0, 5, op)


def al_frame(p, slot, size=SIZE_MEDIUM, width=120, height=90, xpos=0, ypos=0, lod=0, mask=1,
             u16=False, fill=FILL_SCENE, scene=7, offset=(0, 0), noise=3, seed=1, bright=False,
             value=128, pattern=b'', null=False, swap=False):
    al_op(p, OP_A_FRAME)
    p.range(0, 2, slot)
    if null:
        p.range(0, 15, 0)
        return
    p.range(0, 15, 1)
    p.range(0, 3, size)
    if size == SIZE_SMALL:
        p.range(0, 48, width)
        p.range(0, 48, height)
    elif size == SIZE_MEDIUM:
        p.range(0, 200, width)
        p.range(0, 200, height)
    elif size == SIZE_THIN:
        p.range(1, 8, width)
        p.range(0, 700, height)
        p.flag(swap)
    p.range(-2, 2, xpos)
    p.range(-2, 2, ypos)
    p.range(0, 1, lod)
    p.range(1, 7, mask)
    p.range(0, 7, 0 if u16 else 1)
    channels = mask.bit_length()
    for _ in range(channels):
        p.range(0, 3, fill)
        if fill == FILL_FLAT:
            p.byte(value)
        elif fill == FILL_BYTES:
            p.range(1, 256, len(pattern))
            p.out += pattern
        else:
            p.u16(scene)
            p.range(-48, 48, offset[0])
            p.range(-48, 48, offset[1])
            p.range(0, 8, noise)
            p.u32(seed)
            p.flag(bright)


def al_estimate(p, prev, cur, channel=0):
    al_op(p, OP_A_ESTIMATE)
    p.range(0, 2, prev)
    p.range(0, 2, cur)
    p.range(-1, 3, channel)


def al_next(p, cur, channel=0):
    al_op(p, OP_A_NEXT)
    p.range(0, 2, cur)
    p.range(-1, 3, channel)


def al_reference(p, prev, cur, channel=0, dx=0, dy=0):
    al_op(p, OP_A_REFERENCE)
    p.range(0, 2, prev)
    p.range(0, 2, cur)
    p.range(-1, 3, channel)
    for v in (dx, dy):
        if -300 <= v <= 300:
            p.flag(True)
            p.range(-300, 300, v)
        else:
            p.flag(False)
            p.u32(v)


def align_seeds():
    seeds = {}

    # A pan of (-3, 2) per frame through vz_align_next, as a stream calls it.
    p = Program()
    for i in range(5):
        al_frame(p, i % 2, offset=(-3 * i, 2 * i), seed=10 + i)
        al_next(p, i % 2)
    al_reference(p, 0, 1, dx=-3, dy=2)
    seeds['pan-next'] = p

    # A pair shifted far, then the same pair at other channels and sizes.
    p = Program()
    al_frame(p, 0, mask=7, offset=(0, 0), seed=1)
    al_frame(p, 1, size=SIZE_LAST, mask=7, offset=(20, -17), seed=2)
    for channel in (0, 2, 3, -1):
        al_estimate(p, 0, 1, channel)
    al_reference(p, 0, 1, channel=2, dx=20, dy=-17)
    al_reference(p, 0, 1, dx=1000, dy=-1000)
    al_reference(p, 0, 1, dx=-0x80000000, dy=0x7FFFFFFF)
    seeds['far-shift-channels'] = p

    # Frames the aligner must refuse or cannot trust: flat, near white,
    # 16-bit, null, different sizes, empty.
    p = Program()
    al_frame(p, 0, fill=FILL_FLAT, value=90)
    al_frame(p, 1, size=SIZE_LAST, fill=FILL_FLAT, value=90)
    al_estimate(p, 0, 1)
    al_frame(p, 1, size=SIZE_LAST, fill=FILL_DARK_OR_BRIGHT, bright=True, offset=(4, 4))
    al_estimate(p, 0, 1)
    al_frame(p, 2, size=SIZE_LAST, u16=True)
    al_estimate(p, 0, 2)
    al_reference(p, 2, 0)
    al_frame(p, 2, null=True)
    al_estimate(p, 2, 0)
    al_next(p, 2)
    al_frame(p, 2, size=SIZE_SMALL, width=0, height=0)
    al_estimate(p, 2, 2)
    al_reference(p, 2, 2, dx=1, dy=1)
    al_estimate(p, 0, 2)
    seeds['refused-and-flat'] = p

    # Thin and small frames, position and level-of-detail changes, resets.
    p = Program()
    al_frame(p, 0, size=SIZE_THIN, width=3, height=650, offset=(0, 0))
    al_frame(p, 1, size=SIZE_LAST, offset=(1, -30))
    al_estimate(p, 0, 1)
    al_next(p, 0)
    al_next(p, 1)
    al_frame(p, 2, size=SIZE_LAST, xpos=1, lod=1, offset=(1, -31))
    al_next(p, 2)
    al_op(p, OP_A_RESET)
    al_next(p, 1)
    al_frame(p, 0, size=SIZE_SMALL, width=9, height=5, fill=FILL_BYTES, pattern=bytes(range(0, 250, 7)))
    al_frame(p, 1, size=SIZE_LAST, fill=FILL_BYTES, pattern=bytes(range(3, 250, 7)))
    al_estimate(p, 0, 1)
    al_op(p, OP_A_RECREATE)
    al_next(p, 0)
    al_next(p, 1)
    seeds['thin-small-resets'] = p
    return seeds


# ---- fuzz_sums ----

FILL_S_FLAT, FILL_S_GRADIENT, FILL_S_BYTES = range(3)
EDIT_CHANGE, EDIT_INSERT, EDIT_REMOVE, EDIT_TRUNCATE, EDIT_NUMBER, EDIT_CELL = range(6)
EDIT_NUMBERS = 20  # the fuzzer's table of numbers; two more picks step the old one
SUMS_ALIGN_ONE_IN = 8  # a stream aligns at one pick in this many


def lag_word(v):
    """A lag sum as the text writes it: the low word unsigned, the high signed."""
    return '%d:%d' % (v & (2**64 - 1), v >> 64)


def sums_text(text):
    p = Program()
    p.flag(False)
    p.out += text.encode()
    return p


def sums_stream(p, count=1, block=None, hist=None, bands=16, align=False, plane=0, seed=1,
                width=64, height=64, frames=()):
    """A stream run; frames are (fill, base, gx, gy, amplitude, seed, pattern)."""
    p.flag(True)
    p.range(1, 3, count)
    p.flag(block is not None)
    if block is not None:
        p.range(1, 8, block)
    p.flag(hist is not None)
    if hist is not None:
        p.range(1, 7, hist[0])
        p.range(1, 8, hist[1])
    p.range(1, 64, bands)
    p.range(0, SUMS_ALIGN_ONE_IN - 1, SUMS_ALIGN_ONE_IN - 1 if align else 0)
    p.range(0, 2, plane)
    p.u32(seed)
    p.range(1, 64, width)
    p.range(1, 64, height)
    p.range(2, 8, len(frames))
    for fill, base, gx, gy, amplitude, noise_seed, pattern in frames:
        p.range(0, 2, fill)
        p.byte(base)
        p.range(-8, 8, gx)
        p.range(-8, 8, gy)
        p.range(0, 24, amplitude)
        p.u32(noise_seed)
        if fill == FILL_S_BYTES:
            p.range(1, 64, len(pattern))
            p.out += pattern


def sums_edits(p, edits):
    """Edits of the stream's text: (kind, position, argument)."""
    p.range(0, 4, len(edits))
    for kind, at, arg in edits:
        p.range(0, 5, kind)
        p.u16(at)
        if kind in (EDIT_CHANGE, EDIT_INSERT, EDIT_NUMBER):
            p.byte(arg)
        elif kind == EDIT_CELL:
            p.flag(arg)


def noisy(n, base=40, gx=2, gy=1, amplitude=6):
    return [(FILL_S_GRADIENT, base, gx, gy, amplitude, 100 + i, b'') for i in range(n)]


def sums_seeds():
    seeds = {'empty': Program()}
    # Two cells of a default 4 x 4 block in 16 bands, and a header alone.
    cell = ' '.join(lag_word(v * 4096) for v in (9, -2, -1, 0, 1, 0, 0, 0, 1))
    seeds['text-two-cells'] = sums_text(
        'vzprofile 1 0 4 4 256 3824 3213 16 5 200 '
        '326 120 24000 ' + cell + ' 390 80 20480 ' + cell)
    seeds['text-header-only'] = sums_text('vzprofile 1 2 8 8 1024 15296 12851 64 0 0')
    # Version 3: fifteen lags a cell and the fine reading of two runs (of
    # variances 4 and 5, in 2^-32 level^2), after the word keyframes too.
    cell15 = ' '.join(lag_word(v * 4096) for v in (9, -2, -1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0))
    seeds['text-fine'] = sums_text(
        'vzprofile 3 0 4 4 256 3824 3213 16 5 200 fine 2 %d '
        '326 120 24000 %s 390 80 20480 %s' % (9 << 32, cell15, cell15))
    seeds['text-keyframes-fine'] = sums_text(
        'vzprofile 3 1 4 4 256 3824 3213 16 3 120 keyframes fine 1 %d '
        '326 120 24000 %s' % (4 << 32, cell15))

    p = Program()
    sums_stream(p, frames=noisy(6))
    sums_edits(p, [])
    seeds['stream-gradient'] = p

    p = Program()
    sums_stream(p, count=2, block=8, bands=64, align=True, plane=1, width=48, height=40,
                frames=noisy(4, base=120, gx=-1, gy=3, amplitude=12) +
                [(FILL_S_BYTES, 0, 0, 0, 4, 7, bytes(range(30, 220, 5)))])
    sums_edits(p, [])
    seeds['stream-block8-aligned'] = p

    # Frames thinner than a block: a stream with nothing to profile.
    p = Program()
    sums_stream(p, width=3, height=64, frames=noisy(3))
    sums_edits(p, [])
    seeds['stream-too-small'] = p

    p = Program()
    sums_stream(p, hist=(4, 2), bands=4, frames=[(FILL_S_FLAT, 128, 0, 0, 3, 5 + i, b'')
                                                 for i in range(5)])
    sums_edits(p, [])
    seeds['stream-flat-small-ring'] = p

    # Every kind of edit, on the text of the first stream.
    for name, edits in (('change', [(EDIT_CHANGE, 30, 0)]),
                        ('insert', [(EDIT_INSERT, 60, 10)]),
                        ('remove', [(EDIT_REMOVE, 12, 0)]),
                        ('truncate', [(EDIT_TRUNCATE, 100, 0)]),
                        ('number', [(EDIT_NUMBER, 7, 9), (EDIT_NUMBER, 20, EDIT_NUMBERS)]),
                        ('cell', [(EDIT_CELL, 0, True), (EDIT_CELL, 1, False)])):
        p = Program()
        sums_stream(p, frames=noisy(6))
        sums_edits(p, edits)
        seeds['edit-' + name] = p
    return seeds


def write(name, seeds):
    folder = os.path.join(HERE, 'corpus', name)
    os.makedirs(folder, exist_ok=True)
    for seed, program in seeds.items():
        with open(os.path.join(folder, seed), 'wb') as f:
            f.write(bytes(program.out))


def main():
    write('estimate', estimate_seeds())
    write('hist', hist_seeds())
    write('thresholds', threshold_seeds())
    write('settings', settings_seeds())
    write('align', align_seeds())
    write('sums', sums_seeds())


if __name__ == '__main__':
    main()
