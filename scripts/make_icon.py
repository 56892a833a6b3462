#!/usr/bin/env python3
"""Draws the program's icon: a coil around a core on a teal disc. Plain Python,
no imaging library needed. At 64 pixels it is the window icon
resources/Logo_Icon.png; the build draws the other sizes of the desktop icon
theme from the same drawing.

Usage: make_icon.py [OUT.png] [SIZE]   (default resources/Logo_Icon.png, 64)"""
import math
import struct
import sys
import zlib

DRAWN_AT = 64  # the sizes below are given in pixels of the 64-pixel icon


def painter(size):
    s = size / DRAWN_AT
    cx = cy = (size - 1) / 2
    radius = 31 * s
    core_half_width = max(5 * s, 1.0)
    core_half_height = 22 * s
    # Small icons keep three windings that still show as separate lines.
    windings = range(-3, 4) if size >= 32 else range(-1, 2)
    pitch = 6 * s if size >= 32 else 12 * s
    wire_half_width = max(1.6 * s, 0.6)
    coil_half_width = 13 * s

    def pixel(x, y):
        r = math.hypot(x - cx, y - cy)
        if r > radius:
            return (0, 0, 0, 0)
        edge = max(0.0, min(1.0, radius - r))
        alpha = int(255 * edge)
        color = (20, 110, 120)
        # Iron core: a vertical bar.
        if abs(x - cx) < core_half_width and abs(y - cy) < core_half_height:
            color = (200, 205, 210)
        # Coil: slanted windings across the core.
        for k in windings:
            yy = cy + k * pitch + (x - cx) * 0.35
            if abs(y - yy) < wire_half_width and abs(x - cx) < coil_half_width:
                color = (235, 150, 40)
        return color + (alpha,)

    return pixel


def png(path, size=DRAWN_AT):
    pixel = painter(size)
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(size)) for y in range(size))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "resources/Logo_Icon.png",
        int(sys.argv[2]) if len(sys.argv) > 2 else DRAWN_AT)
