#!/usr/bin/env python3
# SPDX-License-Identifier: MPL-2.0
"""Writes examples/small: a 16 x 16 image of four regions and a small dictionary.

The curves follow a simple phase-cycled balanced SSFP shape (the profile of an
off-resonance sweep with T1/T2 weighting); they are meant to exercise the
matcher, not to model a scanner. Run it from the repository root.
"""
import math
import os
import random

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "small")
os.makedirs(out, exist_ok=True)

TR = 5.0  # ms


def curve(t1, t2, rozptyl, off, m0):
    e1 = math.exp(-TR / t1)
    e2 = math.exp(-TR / t2)
    samples = []
    for n in range(11):
        phase = 2.0 * math.pi * (n / 11.0 + off * TR / 1000.0)
        blur = math.exp(-rozptyl * TR / 1000.0)
        s = m0 * (1 - e1) * math.sqrt(e2) / (1 - (e1 - e2) * math.cos(phase) * blur - e1 * e2)
        samples.append(s)
    return samples


entries = []
for t1 in (300, 600, 900, 1200, 1500):
    for t2 in (40, 80, 120, 160):
        for rozptyl in (0, 10):
            for off in (-20, 0, 20):
                for m0 in (0.8, 1.0):
                    entries.append((curve(t1, t2, rozptyl, off, m0), (t1, t2, rozptyl, off, m0)))

with open(os.path.join(out, "Database.txt"), "w") as f:
    for samples, params in entries:
        f.write(" ".join(repr(v) for v in samples + list(params)) + "\n")

random.seed(7)
regions = [(600, 80, 0, 0, 1.0), (1200, 120, 10, 20, 0.8), (300, 40, 0, -20, 1.0), (1500, 160, 10, 0, 0.8)]
with open(os.path.join(out, "DicomData.txt"), "w") as f:
    size = 16
    for row in range(size):
        for col in range(size):
            region = regions[(row // 8) * 2 + col // 8]
            samples = [v + random.gauss(0.0, 0.0003) for v in curve(*region)]
            f.write(" ".join("%.6g" % v for v in samples) + " %d %d\n" % (row, col))
