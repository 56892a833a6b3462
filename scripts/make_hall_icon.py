#!/usr/bin/env python3
"""Draws the hall's icon: three coils side by side on the console's teal disc,
the supplies of a hall at a glance. Plain Python, drawn by the PNG writer of
make_icon.py. At 64 pixels it is the hall's window icon
resources/kestrane-hall.png; the build draws the other sizes of the desktop
icon theme from the same drawing.

Usage: make_hall_icon.py [OUT.png] [SIZE]   (default resources/kestrane-hall.png, 64)"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_icon  # noqa: E402


def hall_painter(size):
    s = size / make_icon.DRAWN_AT
    cx = cy = (size - 1) / 2
    radius = 31 * s
    centres = (cx - 15 * s, cx, cx + 15 * s)
    core_half_width = max(2.5 * s, 0.8)
    core_half_height = 16 * s
    coil_half_width = 6 * s
    pitch = 6 * s if size >= 32 else 10 * s
    wire_half_width = max(1.4 * s, 0.6)
    windings = range(-2, 3) if size >= 32 else range(-1, 2)

    def pixel(x, y):
        r = math.hypot(x - cx, y - cy)
        if r > radius:
            return (0, 0, 0, 0)
        alpha = int(255 * max(0.0, min(1.0, radius - r)))
        color = (20, 110, 120)
        for c in centres:
            if abs(x - c) < core_half_width and abs(y - cy) < core_half_height:
                color = (200, 205, 210)
            for k in windings:
                yy = cy + k * pitch + (x - c) * 0.35
                if abs(y - yy) < wire_half_width and abs(x - c) < coil_half_width:
                    color = (235, 150, 40)
        return color + (alpha,)

    return pixel


if __name__ == "__main__":
    make_icon.painter = hall_painter
    make_icon.png(sys.argv[1] if len(sys.argv) > 1 else "resources/kestrane-hall.png",
                  int(sys.argv[2]) if len(sys.argv) > 2 else make_icon.DRAWN_AT)
