#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""The chart of --plot shows its curves uncovered: inside the frame of the
plot area there is nothing but the curves (no text, no legend), each
plane's curve in its colour.

  check_plot.py PROGRAM SCRATCH_DIR
"""
import struct
import subprocess
import sys
import zlib
from pathlib import Path

# The planes' colours (tools/cli/canvas.h), 0..255.
COLOURS = {"y": (26, 64, 178), "u": (26, 140, 51), "v": (191, 38, 26)}


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG"
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"{path}: depth {depth}, colour type {colour}"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def dark_grey(p):
    return max(p) < 160 and max(p) - min(p) < 24


def plot_area(width, height, rows):
    """The frame's inside: the longest dark runs across and down, less 3 px."""
    def longest(line):
        best = run = 0
        for p in line:
            run = run + 1 if dark_grey(p) else 0
            best = max(best, run)
        return best
    across = [longest(rows[y]) for y in range(height)]
    down = [longest([rows[y][x] for y in range(height)]) for x in range(width)]
    top_rows = [y for y in range(height) if across[y] > width // 2]
    side_columns = [x for x in range(width) if down[x] > height // 2]
    assert top_rows and side_columns, "no frame around the plot area"
    return min(side_columns) + 3, min(top_rows) + 3, max(side_columns) - 3, max(top_rows) - 3


def main():
    program, work = sys.argv[1], Path(sys.argv[2])
    work.mkdir(parents=True, exist_ok=True)
    clip, chart = work / "plot.y4m", work / "plot.png"
    # A steady noise: each curve runs flat near the top of the chart, across
    # the corner where a legend inside it would stand.
    subprocess.run([program, "synth", "-o", str(clip), "--sigma", "3", "--size", "160x120",
                    "--frames", "30"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([program, "estimate", str(clip), "--plane", "all", "--format", "summary",
                    "--plot", str(chart)], check=True, stdout=subprocess.DEVNULL)
    width, height, rows = read_png(chart)
    left, top, right, bottom = plot_area(width, height, rows)
    covered = [(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1)
               if dark_grey(rows[y][x])]
    ok = True
    if covered:
        print(f"FAIL: {len(covered)} pixels of text inside the plot area "
              f"({left}, {top})-({right}, {bottom}), e.g. {covered[:3]}")
        ok = False
    # Each plane's colour marks one curve: in every column of the plot area
    # its pixels are one run (gaps of a few anti-aliased pixels allowed). A
    # legend inside the area puts its sample line and its label, drawn in the
    # same colour, beside the curve.
    for name, colour in COLOURS.items():
        columns = extra = 0
        for x in range(left, right + 1):
            ys = [y for y in range(top, bottom + 1)
                  if max(abs(a - b) for a, b in zip(rows[y][x], colour)) < 60]
            columns += bool(ys)
            runs = 1 + sum(1 for a, b in zip(ys, ys[1:]) if b - a > 4) if ys else 0
            extra += runs > 1
        if columns < (right - left) // 2:
            print(f"FAIL: the curve of {name} is in {columns} columns of the plot area")
            ok = False
        if extra:
            print(f"FAIL: {extra} columns of the plot area show more than the curve of {name}")
            ok = False
    print(f"plot area ({left}, {top})-({right}, {bottom}) of {width}x{height}: "
          + ("only the curves" if ok else "covered"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
