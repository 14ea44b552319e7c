#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Draws source against synthesised grain sigma per brightness band, one
panel per kind of grain, from the lines the round-trip test prints:

    build/tests/grain/grain_e2e_test | grain/doc/plot_bands.py > grain/doc/bands.svg
"""
import re
import sys

LINE = re.compile(r"^(\S+)\s+plane (\d) band\s+(\d+)\.\.\s*(\d+): source ([\d.]+) synthesised ([\d.]+)")
W, H, PAD = 300, 220, 40  # one panel, and its margin for the axes


def panel(name, rows, x0):
    top = max(max(s, y) for _, s, y in rows) * 1.15
    sx = lambda v: x0 + PAD + v / 256.0 * (W - PAD - 10)
    sy = lambda v: H - PAD - v / top * (H - PAD - 30)
    out = [f'<text x="{x0 + W / 2}" y="18" text-anchor="middle" font-weight="bold">{name}</text>',
           f'<line x1="{sx(0)}" y1="{sy(0)}" x2="{sx(256)}" y2="{sy(0)}" stroke="black"/>',
           f'<line x1="{sx(0)}" y1="{sy(0)}" x2="{sx(0)}" y2="{sy(top)}" stroke="black"/>']
    for v in range(0, 257, 64):
        out.append(f'<text x="{sx(v)}" y="{sy(0) + 14}" text-anchor="middle">{v}</text>')
    step = 0.5 if top < 4 else 1.0
    v = 0.0
    while v <= top:
        out.append(f'<text x="{sx(0) - 4}" y="{sy(v) + 4}" text-anchor="end">{v:g}</text>')
        v += step
    out.append(f'<text x="{x0 + W / 2}" y="{H - 6}" text-anchor="middle">brightness (pixel level)</text>')
    out.append(f'<text x="{x0 + 10}" y="{H / 2}" transform="rotate(-90 {x0 + 10} {H / 2})" '
               f'text-anchor="middle">σ (pixel levels)</text>')
    src = " ".join(f"{sx(m)},{sy(s)}" for m, s, _ in rows)
    out.append(f'<polyline points="{src}" fill="none" stroke="#1f77b4" stroke-width="2"/>')
    for m, _, y in rows:
        out.append(f'<circle cx="{sx(m)}" cy="{sy(y)}" r="3.5" fill="#d62728"/>')
    return out


def main():
    cases = {}
    for line in sys.stdin:
        m = LINE.match(line)
        if m and m[2] == "0":
            mid = (int(m[3]) + int(m[4])) / 2
            cases.setdefault(m[1], []).append((mid, float(m[5]), float(m[6])))
    n = len(cases)
    body = []
    for i, (name, rows) in enumerate(cases.items()):
        body += panel(name, rows, i * W)
    body.append(f'<line x1="{PAD}" y1="{H + 12}" x2="{PAD + 20}" y2="{H + 12}" stroke="#1f77b4" stroke-width="2"/>')
    body.append(f'<text x="{PAD + 26}" y="{H + 16}">source grain</text>')
    body.append(f'<circle cx="{PAD + 150}" cy="{H + 12}" r="3.5" fill="#d62728"/>')
    body.append(f'<text x="{PAD + 158}" y="{H + 16}">synthesised by dav1d from the table (luma)</text>')
    print(f'<svg xmlns="http://www.w3.org/2000/svg" width="{n * W}" height="{H + 26}" '
          f'font-family="sans-serif" font-size="11">')
    print(f'<rect width="{n * W}" height="{H + 26}" fill="white"/>')
    print("\n".join(body))
    print("</svg>")


main()
